#include "profiles/store/credential_keys.h"

#include "common/database_kind.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QUrl>

#include <map>

namespace {

// One part of a key: text as it stands, any other JSON value as its JSON text, percent-encoded.
QString key_part(const ConnectionProfile &profile, const char *key)
{
    const ConnectionProfile::Json &object = profile.json();
    const auto it = object.find(key);
    if (it == object.end())
        return {};
    const std::string text = it->is_string() ? it->get<std::string>() : it->dump();
    return QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(text)));
}

// The server's identity, read as a URL in a keyring viewer; nothing for a SQLite profile or
// one of no known kind.
std::optional<QString> identity(const ConnectionProfile &profile)
{
    const auto kind = kind_from_name(profile.text("type").value_or(QString()));
    if (kind != DatabaseKind::MySQL && kind != DatabaseKind::PostgreSQL)
        return std::nullopt;
    // Put together piece by piece: QString::arg would read the escapes as placeholders.
    return kind_name(*kind) + QStringLiteral("://") + key_part(profile, "username")
        + QLatin1Char('@') + key_part(profile, "host") + QLatin1Char(':')
        + key_part(profile, "port") + QLatin1Char('/') + key_part(profile, "database");
}

// Calls `make` with each server profile's identity and ordinal.
template<typename Make>
std::vector<std::optional<QString>> keys_by(const std::vector<ConnectionProfile> &profiles,
                                            const Make &make)
{
    std::vector<std::optional<QString>> keys;
    keys.reserve(profiles.size());
    std::map<QString, int> seen;
    for (const ConnectionProfile &profile : profiles) {
        const auto id = identity(profile);
        if (id)
            keys.emplace_back(make(*id, ++seen[*id]));
        else
            keys.emplace_back();
    }
    return keys;
}

} // namespace

std::vector<std::optional<QString>> credential_keys(const std::vector<ConnectionProfile> &profiles)
{
    return keys_by(profiles, [](const QString &id, int ordinal) {
        return id + QLatin1Char('#') + QString::number(ordinal);
    });
}

QString credential_tag(const std::vector<ConnectionProfile> &profiles)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const auto keys = credential_keys(profiles);
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        if (!keys[i])
            continue;
        ConnectionProfile::Json object = profiles[i].json();
        object.erase("password");
        // One line each: neither a key nor JSON text holds a line feed.
        hash.addData(keys[i]->toUtf8());
        hash.addData(QByteArrayView(" "));
        hash.addData(QByteArray::fromStdString(object.dump(-1, ' ', true)));
        hash.addData(QByteArrayView("\n"));
    }
    return QString::fromLatin1(hash.result().toHex().left(32));
}
