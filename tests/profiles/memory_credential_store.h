#pragma once

#include "profiles/credential_store.h"

#include <QtCore/QSet>

#include <map>
#include <memory>

// A credential store in memory whose contents outlive the store object, with keys that can be
// made to fail, for the cases a real keyring does not produce on demand.
struct MemoryVault
{
    std::map<QString, QString> entries;
    QSet<QString> unreadable; // reads fail
    QSet<QString> refusing;   // writes and removals fail
    QStringList reads;        // every key read, in order
    QStringList writes;       // every key written or refused a write, in order
    QStringList removals;     // every key removed or refused a removal, in order
};

class MemoryCredentialStore final : public CredentialStore
{
public:
    explicit MemoryCredentialStore(std::shared_ptr<MemoryVault> vault) : vault_(std::move(vault))
    {
    }

    Read read(const QString &key) override
    {
        vault_->reads << key;
        if (vault_->unreadable.contains(key))
            return {Read::Failed, {}, QStringLiteral("the vault is locked")};
        const auto it = vault_->entries.find(key);
        if (it == vault_->entries.end())
            return {Read::NotFound, {}, {}};
        return {Read::Found, it->second, {}};
    }

    std::optional<QString> write(const QString &key, const QString &password) override
    {
        vault_->writes << key;
        if (vault_->refusing.contains(key))
            return QStringLiteral("the vault refused");
        vault_->entries[key] = password;
        return std::nullopt;
    }

    std::optional<QString> remove(const QString &key) override
    {
        vault_->removals << key;
        if (vault_->refusing.contains(key))
            return QStringLiteral("the vault refused");
        vault_->entries.erase(key);
        return std::nullopt;
    }

private:
    std::shared_ptr<MemoryVault> vault_;
};
