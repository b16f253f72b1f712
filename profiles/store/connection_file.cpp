#include "profiles/store/connection_file.h"

#include "common/database_kind.h"

#include <QtCore/QDir>
#include <QtCore/QStringDecoder>

#include <optional>
#include <set>
#include <string>

namespace connection_file {

namespace {

using Json = ConnectionProfile::Json;

// Deeper nesting than this is no profile a person wrote, and writing it back would recurse
// that deep.
constexpr int MAX_DEPTH = 256;

// The bytes as UTF-8, the text's own encoding; the locale's encoding serves only bytes that
// are no UTF-8 (a file saved by a Windows editor in its code page).
std::optional<std::string> utf8_text(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringConverter::Utf8);
    // The decoder runs when its result becomes a QString; only then does it know of errors.
    const QString checked = utf8.decode(bytes);
    if (!utf8.hasError())
        return bytes.toStdString();
    QStringDecoder locale(QStringConverter::System);
    const QString as_locale = locale.decode(bytes);
    if (locale.hasError())
        return std::nullopt;
    return as_locale.toStdString();
}

// Sees what a parse into JSON values would drop: a key given twice in one object keeps only
// one value, and an integer beyond 64 bits turns into an approximate float. Fails on syntax
// errors and on nesting beyond MAX_DEPTH.
class LossCheck : public nlohmann::json_sax<Json>
{
public:
    bool lossless = true;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t &text) override
    {
        if (text.find_first_of(".eE") == string_t::npos)
            lossless = false;
        return true;
    }
    bool string(string_t &) override { return true; }
    bool binary(binary_t &) override { return true; }
    bool start_object(std::size_t) override
    {
        keys_.emplace_back();
        return open();
    }
    bool key(string_t &key) override
    {
        if (!keys_.back().insert(key).second)
            lossless = false;
        return true;
    }
    bool end_object() override
    {
        keys_.pop_back();
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override { return open(); }
    bool end_array() override
    {
        --depth_;
        return true;
    }
    bool parse_error(std::size_t, const std::string &,
                     const nlohmann::detail::exception &error) override
    {
        failure = QString::fromUtf8(error.what());
        return false;
    }

    QString failure; // why the parse stopped

private:
    bool open()
    {
        if (++depth_ <= MAX_DEPTH)
            return true;
        failure = QStringLiteral("values nest deeper than %1 levels").arg(MAX_DEPTH);
        return false;
    }

    int depth_ = 0;
    std::vector<std::set<string_t>> keys_;
};

std::optional<DatabaseKind> kind_of(const Json &object)
{
    const auto type = object.find("type");
    if (type == object.end() || !type->is_string())
        return std::nullopt;
    return kind_from_name(QString::fromStdString(type->get<std::string>()));
}

bool is_server_profile(const Json &object)
{
    const auto kind = kind_of(object);
    return kind == DatabaseKind::MySQL || kind == DatabaseKind::PostgreSQL;
}

Content unusable(const QString &why)
{
    return {{}, false, why};
}

} // namespace

QString path_in(const QString &directory)
{
    return QDir(directory).filePath(QString::fromLatin1(FILE_NAME));
}

LineEnd platform_line_end()
{
#ifdef Q_OS_WIN
    return LineEnd::CRLF;
#else
    return LineEnd::LF;
#endif
}

QByteArray encode(const std::vector<ConnectionProfile> &profiles, LineEnd line_end)
{
    if (profiles.empty())
        return QByteArrayLiteral("[]");
    Json list = Json::array();
    for (const ConnectionProfile &profile : profiles) {
        Json object = profile.json();
        // What a profile of no known kind holds is not the program's to move or drop.
        if (kind_of(object))
            object.erase("password");
        list.push_back(std::move(object));
    }
    // Escaped output is ASCII, so every line break in the text is one of the layout's own.
    QByteArray bytes
        = QByteArray::fromStdString(list.dump(2, ' ', true, Json::error_handler_t::replace));
    if (line_end == LineEnd::CRLF)
        bytes.replace("\n", "\r\n");
    return bytes;
}

Content decode(const QByteArray &bytes)
{
    // The parser takes a NUL byte for the end of its input: what follows it would be lost.
    const qsizetype nul = bytes.indexOf('\0');
    const std::optional<std::string> text = utf8_text(nul < 0 ? bytes : bytes.left(nul));
    if (!text)
        return unusable(QStringLiteral("it is no text in UTF-8 or in the system's encoding"));
    LossCheck check;
    if (!Json::sax_parse(*text, &check))
        return unusable(QStringLiteral("it is no valid JSON (%1)").arg(check.failure));
    Json value = Json::parse(*text, nullptr, false);
    if (!value.is_array())
        return unusable(QStringLiteral("it holds no list of profiles"));

    Content content;
    content.used_whole = check.lossless;
    if (!check.lossless)
        content.why = QStringLiteral("a key is given twice in one object, or a number is too "
                                     "large to keep");
    if (nul >= 0) {
        content.used_whole = false;
        content.why
            = QStringLiteral("bytes that are no JSON follow the list, from byte %1 on").arg(nul);
    }
    for (Json &element : value) {
        const auto name = element.is_object() ? element.find("name") : element.end();
        if (!element.is_object() || name == element.end() || !name->is_string()) {
            content.used_whole = false;
            content.why = QStringLiteral("an element of the list is no profile (an object with "
                                         "a text \"name\")");
            continue;
        }
        // A server profile's password is text; anything else there is no password it could
        // use, and the credential store's entry takes its place.
        const auto password = element.find("password");
        if (password != element.end() && !password->is_string() && is_server_profile(element))
            element.erase(password);
        content.profiles.emplace_back(std::move(element));
    }
    return content;
}

} // namespace connection_file
