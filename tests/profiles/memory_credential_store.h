#pragma once

#include "profiles/store/credential_store.h"

#include <QtCore/QSet>
#include <QtCore/QStringList>

#include <QtCore/QThread>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

// A credential store in memory whose contents outlive the store object, with keys that can be
// made to fail, and the whole store made to lock, stop answering or fail from a given change
// on, for the cases a real keyring does not produce on demand.
struct MemoryVault
{
    std::map<QString, QString> entries;
    QSet<QString> unreadable; // reads fail
    QSet<QString> refusing; // writes and removals fail
    bool locked = false; // every request fails as a locked keyring's do
    bool silent = false; // no request is answered before its deadline
    int changes_left = -1; // writes and removals that succeed before all later ones fail
    std::chrono::microseconds delay {0}; // each request takes this long, within its deadline
    QStringList reads; // every key read, in order
    QStringList writes; // every key written or refused a write, in order
    QStringList removals; // every key removed or refused a removal, in order
    std::function<void()> after_change; // called after each write or removal that succeeded
};

class MemoryCredentialStore final : public CredentialStore
{
public:
    explicit MemoryCredentialStore(std::shared_ptr<MemoryVault> vault)
        : vault_(std::move(vault)) { }

protected:
    Result read_entry(const QString &key, QDeadlineTimer deadline) override
    {
        vault_->reads << key;
        if (!answers_before(deadline))
            return Result {Status::TimedOut, {}, QStringLiteral("no answer")};
        if (const auto failure = fails(false))
            return *failure;
        if (vault_->unreadable.contains(key))
            return {Status::Failed, {}, QStringLiteral("the vault cannot read it")};
        const auto it = vault_->entries.find(key);
        if (it == vault_->entries.end())
            return {Status::NotFound, {}, {}};
        return {Status::Ok, it->second, {}};
    }

    Result write_entry(const QString &key, const QString &password,
                       QDeadlineTimer deadline) override
    {
        vault_->writes << key;
        if (!answers_before(deadline))
            return Result {Status::TimedOut, {}, QStringLiteral("no answer")};
        if (const auto failure = fails(true))
            return *failure;
        if (vault_->refusing.contains(key))
            return {Status::Failed, {}, QStringLiteral("the vault refused")};
        vault_->entries[key] = password;
        changed();
        return {};
    }

    Result remove_entry(const QString &key, QDeadlineTimer deadline) override
    {
        vault_->removals << key;
        if (!answers_before(deadline))
            return Result {Status::TimedOut, {}, QStringLiteral("no answer")};
        if (const auto failure = fails(true))
            return *failure;
        if (vault_->refusing.contains(key))
            return {Status::Failed, {}, QStringLiteral("the vault refused")};
        vault_->entries.erase(key);
        changed();
        return {};
    }

private:
    // Takes the vault's delay, or gives up at the deadline when that comes first.
    bool answers_before(QDeadlineTimer deadline) const
    {
        if (vault_->delay.count() == 0)
            return true;
        const auto wait = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::nanoseconds(deadline.remainingTimeNSecs()));
        if (!deadline.isForever() && wait < vault_->delay) {
            QThread::usleep(std::max<qint64>(0, wait.count()));
            return false;
        }
        QThread::usleep(vault_->delay.count());
        return true;
    }

    std::optional<Result> fails(bool change)
    {
        if (vault_->silent)
            return Result {Status::TimedOut, {}, QStringLiteral("no answer")};
        if (vault_->locked)
            return Result {Status::Locked, {}, QStringLiteral("the vault is locked")};
        if (change && vault_->changes_left == 0)
            return Result {Status::Failed, {}, QStringLiteral("the vault went away")};
        if (change && vault_->changes_left > 0)
            --vault_->changes_left;
        return std::nullopt;
    }

    void changed()
    {
        if (vault_->after_change)
            vault_->after_change();
    }

    std::shared_ptr<MemoryVault> vault_;
};
