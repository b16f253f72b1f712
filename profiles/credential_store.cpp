/*
 * Keeps the passwords of server profiles in the platform's credential store, apart from the
 * profile list. credential_keys derives one key per profile from its connection details, and
 * ProfilePasswords uses those keys to read, write and remove entries through a CredentialStore.
 * known_ is the state they share: fill records what each read gave, store uses that to skip
 * needless or harmful writes, and remove_stale uses it to find entries whose profile is gone. Off
 * Windows, each store operation is a QtKeychain job that run turns into a blocking call.
 */
#include "profiles/credential_store.h"

#include "app/constants.h"
#include "db/database_backend.h"

// On Windows the store is the Credential Manager (windows_credential_store.cpp).
#ifndef Q_OS_WIN
#include <qt6keychain/keychain.h>
#endif

#include <QtCore/QEventLoop>
#include <QtCore/QUrl>

#include <set>

namespace {

#ifndef Q_OS_WIN
// QtKeychain's jobs finish asynchronously; each runs to its own finished signal in a local
// loop. User input waits meanwhile, so that no other command starts half-way through a save.
void run(QKeychain::Job &job)
{
    // The callers keep their jobs on the stack and read the result after this returns, so a job
    // must not delete itself when it finishes.
    job.setAutoDelete(false);
    // Without a usable keychain the job then fails instead of keeping the password in plain text.
    job.setInsecureFallback(false);
    bool finished = false;
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    job.start();
    // A job may finish inside start(). The quit() then comes before the loop runs and has no
    // effect, so entering exec() would wait for a signal that has already gone by.
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
}

class KeychainStore final : public CredentialStore
{
public:
    Read read(const QString &key) override
    {
        QKeychain::ReadPasswordJob job(service_);
        job.setKey(key);
        run(job);
        switch (job.error()) {
        case QKeychain::NoError:
            return {Read::Found, job.textData(), {}};
        // Kept apart from a failure because fill records the two differently: an absent entry can
        // be forgotten later, an unreadable one cannot.
        case QKeychain::EntryNotFound:
            return {Read::NotFound, {}, {}};
        default:
            return {Read::Failed, {}, job.errorString()};
        }
    }

    std::optional<QString> write(const QString &key, const QString &password) override
    {
        QKeychain::WritePasswordJob job(service_);
        job.setKey(key);
        job.setTextData(password);
        run(job);
        if (job.error() == QKeychain::NoError)
            return std::nullopt;
        return job.errorString();
    }

    std::optional<QString> remove(const QString &key) override
    {
        QKeychain::DeletePasswordJob job(service_);
        job.setKey(key);
        run(job);
        // An entry that is already gone counts as removed, so repeating a removal does no harm.
        if (job.error() == QKeychain::NoError || job.error() == QKeychain::EntryNotFound)
            return std::nullopt;
        return job.errorString();
    }

private:
    // Entries are found by service and key together, so a changed APP_NAME would leave the
    // existing ones out of reach.
    const QString service_ = QString::fromUtf8(APP_NAME);
};
#endif

// One part of a key: text as it stands, any other JSON value as its JSON text, percent-encoded
// so that no value can pass for the separators around it.
QString key_part(const ConnectionProfile &profile, const char *key)
{
    const ConnectionProfile::Json &object = profile.json();
    const auto it = object.find(key);
    if (it == object.end())
        return {};
    // A port gives the same part as the number 5432 or as the text "5432". A missing member gives
    // an empty part, just as empty text does.
    const std::string text = it->is_string() ? it->get<std::string>() : it->dump();
    return QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(text)));
}

QString profile_name(const ConnectionProfile &profile)
{
    return profile.text("name").value_or(QString());
}

} // namespace

#ifndef Q_OS_WIN
std::unique_ptr<CredentialStore> make_platform_credential_store()
{
    return std::make_unique<KeychainStore>();
}
#endif

// The result has one element per profile, at the same index, which fill and store rely on.
std::vector<std::optional<QString>> credential_keys(const std::vector<ConnectionProfile> &profiles)
{
    std::vector<std::optional<QString>> keys;
    keys.reserve(profiles.size());
    std::map<QString, int> seen;
    for (const ConnectionProfile &profile : profiles) {
        const auto kind = kind_from_name(profile.text("type").value_or(QString()));
        // An unknown type gives no kind, which differs from both values, so it also takes this
        // branch.
        if (kind != DatabaseKind::MySQL && kind != DatabaseKind::PostgreSQL) {
            keys.emplace_back();
            continue;
        }
        // Read as a URL in a keyring viewer: PostgreSQL://app@db.example:5432/shop#1
        const QString identity = QStringLiteral("%1://%2@%3:%4/%5")
                                     .arg(kind_name(*kind), key_part(profile, "username"),
                                          key_part(profile, "host"), key_part(profile, "port"),
                                          key_part(profile, "database"));
        // The count starts at 1: two profiles with the same identity get ordinals 1 and 2. Their
        // order matters, since removing the first makes the second number 1.
        const int ordinal = ++seen[identity];
        keys.emplace_back(QStringLiteral("%1#%2").arg(identity).arg(ordinal));
    }
    return keys;
}

ProfilePasswords::ProfilePasswords(std::unique_ptr<CredentialStore> store)
    : store_(std::move(store))
{
}

// Each outcome is recorded under the profile's key before the password is set. A missing or
// unreadable entry both show as an empty password, and only known_ still tells them apart.
void ProfilePasswords::fill(std::vector<ConnectionProfile> &profiles)
{
    const auto keys = credential_keys(profiles);
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        // A password from the file is the profile's own; it moves to the store at the next save.
        if (!keys[i] || profiles[i].text("password"))
            continue;
        const CredentialStore::Read read = store_->read(*keys[i]);
        switch (read.status) {
        case CredentialStore::Read::Found:
            known_[*keys[i]] = {Entry::Holds, read.password};
            break;
        case CredentialStore::Read::NotFound:
            known_[*keys[i]] = {Entry::Absent, {}};
            break;
        case CredentialStore::Read::Failed:
            known_[*keys[i]] = {Entry::Unreadable, {}};
            break;
        }
        profiles[i].set_text("password", read.password);
    }
}

// Writes only what differs from known_. A key with no record is written even when its password is
// empty. One failure does not stop the others; it adds a line to the result.
QStringList ProfilePasswords::store(const std::vector<ConnectionProfile> &profiles)
{
    QStringList errors;
    const auto keys = credential_keys(profiles);
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        if (!keys[i])
            continue;
        const QString password = profiles[i].text("password").value_or(QString());
        const auto known = known_.find(*keys[i]);
        if (known != known_.end()) {
            const Entry &entry = known->second;
            // Clearing a password that the store holds does not match here, so the empty text is
            // written over it.
            if (entry.state == Entry::Holds && entry.password == password)
                continue;
            // The empty password only stands for an absent or unreadable entry. Writing it could
            // wipe a real password that the store failed to give.
            if (entry.state != Entry::Holds && password.isEmpty())
                continue;
        }
        if (const auto error = store_->write(*keys[i], password)) {
            errors << QStringLiteral("Could not store the password of \"%1\": %2")
                          .arg(profile_name(profiles[i]), *error);
        } else {
            // Recorded only after a successful write, so a failed one is tried again at the next
            // call.
            known_[*keys[i]] = {Entry::Holds, password};
        }
    }
    return errors;
}

// Looks only at keys in known_, so entries this object has neither read nor written stay
// untouched.
QStringList ProfilePasswords::remove_stale(const std::vector<ConnectionProfile> &profiles)
{
    QStringList errors;
    std::set<QString> current;
    for (const auto &key : credential_keys(profiles)) {
        if (key)
            current.insert(*key);
    }
    for (auto it = known_.begin(); it != known_.end();) {
        // An unreadable entry may still hold a password, so it is left in the store and its record
        // stays.
        if (current.count(it->first) != 0 || it->second.state == Entry::Unreadable) {
            ++it;
            continue;
        }
        if (it->second.state == Entry::Holds) {
            if (const auto error = store_->remove(it->first)) {
                errors << QStringLiteral("Could not remove the password of a profile gone from "
                                         "the list (%1): %2")
                              .arg(it->first, *error);
                // The record stays, so that a later call tries the removal again.
                ++it;
                continue;
            }
        }
        // Reached for an absent entry too, which needs no call to the store. erase gives the next
        // position, so the loop does not advance by itself.
        it = known_.erase(it);
    }
    return errors;
}
