#pragma once

#include "profiles/connection_profile.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <map>
#include <memory>
#include <optional>
#include <vector>

// A store of secrets by key. Each operation runs to completion before it returns. Error texts
// are the store's own and never hold a secret.
class CredentialStore
{
public:
    struct Read
    {
        enum Status { Found, NotFound, Failed };
        Status status = NotFound;
        QString password; // when Found
        QString error;    // when Failed
    };

    virtual ~CredentialStore() = default;
    virtual Read read(const QString &key) = 0;
    // Both give the store's error text, or nothing on success. Removing a key that has no entry
    // succeeds.
    virtual std::optional<QString> write(const QString &key, const QString &password) = 0;
    virtual std::optional<QString> remove(const QString &key) = 0;
};

// The platform's credential store (Secret Service, macOS Keychain, Windows Credential
// Manager), with the entries under the service name APP_NAME. It never falls back to a store
// in the clear: when the platform's store cannot be used, each operation fails.
std::unique_ptr<CredentialStore> make_platform_credential_store();

// The key of each profile's entry, in list order; nothing for a profile that is no server
// profile. A key is made of the server's identity (kind, host, port, database, user name) and
// the profile's ordinal among the profiles of the list with that same identity, so that
// profiles with equal names never share an entry, a rename keeps the entry, and a
// hand-reordered file does not hand one server's password to another.
std::vector<std::optional<QString>> credential_keys(const std::vector<ConnectionProfile> &profiles);

// The passwords of the profile list, kept in a credential store. It remembers what this run
// read from the store and wrote to it, so that a save touches only what it must and removes
// only entries that this run knew.
class ProfilePasswords
{
public:
    explicit ProfilePasswords(std::unique_ptr<CredentialStore> store);

    // Gives each server profile without a text "password" its password from the store: the
    // entry's, or empty text when there is none or it cannot be read. A password that cannot
    // be read is then never overwritten with empty text or removed by this run.
    void fill(std::vector<ConnectionProfile> &profiles);

    // Writes the password of each server profile of the list to its entry, where the entry
    // does not hold it already. Gives one line per failure, naming the profile.
    QStringList store(const std::vector<ConnectionProfile> &profiles);

    // Removes the entries that this run read or wrote and that no profile of the list has now.
    // Gives one line per failure.
    QStringList remove_stale(const std::vector<ConnectionProfile> &profiles);

private:
    struct Entry
    {
        enum State { Holds, Absent, Unreadable };
        State state = Absent;
        QString password; // when Holds
    };

    std::unique_ptr<CredentialStore> store_;
    std::map<QString, Entry> known_;
};
