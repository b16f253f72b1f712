#include "profiles/keychain_credential_store.h"

#include <qt6keychain/keychain.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>

#ifdef QUARNVEIL_SECRET_SERVICE
#include <QtCore/QLibrary>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVariant>
#endif

#include <algorithm>
#include <chrono>
#include <memory>

namespace {

using Result = CredentialStore::Result;
using Status = CredentialStore::Status;

// QtKeychain's jobs finish asynchronously; each runs to its finished signal in a local loop.
// User input waits meanwhile, so that no other command starts half-way through a save. A store
// that does not answer (its daemon stopped) would hold the loop for as long as D-Bus waits, so
// the wait ends at the deadline: this timer, scoped to the one wait, is the only one the
// program has. Gives false when the deadline came first; the job is then left running, deletes
// itself once the store answers and goes with the application if it never does.
bool run(std::unique_ptr<QKeychain::Job> &job, QDeadlineTimer deadline)
{
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    if (deadline.hasExpired())
        return false;
    bool finished = false;
    QEventLoop loop;
    QObject::connect(job.get(), &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer deadline_timer;
    deadline_timer.setSingleShot(true);
    QObject::connect(&deadline_timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    job->start();
    if (!finished) {
        if (!deadline.isForever())
            deadline_timer.start(
                std::chrono::milliseconds(std::max<qint64>(0, deadline.remainingTime())));
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (finished)
        return true;
    QKeychain::Job *abandoned = job.release();
    abandoned->setAutoDelete(true);
    abandoned->setParent(QCoreApplication::instance());
    return false;
}

Result timed_out()
{
    return {Status::TimedOut, {}, QStringLiteral("the credential store did not answer in time")};
}

#ifdef QUARNVEIL_SECRET_SERVICE

// libsecret, which QtKeychain uses for the Secret Service, keeps one connection to the service
// for the whole process, with a session that the service opened for it. A service that was
// restarted since knows no such session, and every request with a secret then fails ("The
// session does not exist", "The session wrapping the secret does not exist"). Dropping that
// connection makes the next request open a new one with a new session.
void reconnect_secret_service()
{
    QLibrary libsecret(QStringLiteral("secret-1"), 0);
    using Disconnect = void (*)();
    if (const auto disconnect
        = reinterpret_cast<Disconnect>(libsecret.resolve("secret_service_disconnect")))
        disconnect();
}

enum class Lock { Open, Locked, NoAnswer };

// Whether the Secret Service's default collection, where QtKeychain keeps its entries, is
// locked. libsecret searches a locked collection as if it were empty, so a read from it
// reports no entry.
Lock default_collection_lock(QDeadlineTimer deadline)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return Lock::Open;
    QDBusMessage get = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.secrets"),
        QStringLiteral("/org/freedesktop/secrets/aliases/default"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    const int timeout = deadline.isForever()
        ? -1
        : int(std::clamp<qint64>(deadline.remainingTime(), 1, 60 * 60 * 1000));
    const QDBusMessage reply = bus.call(get, QDBus::Block, timeout);
    if (reply.type() == QDBusMessage::ErrorMessage
        && reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply"))
        return Lock::NoAnswer;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return Lock::Open;
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool() ? Lock::Locked
                                                                                   : Lock::Open;
}

#endif

class KeychainStore final : public CredentialStore
{
public:
    explicit KeychainStore(const QString &service) : service_(service) { }

protected:
    Result read_entry(const QString &key, QDeadlineTimer deadline) override
    {
        Result result = with_reconnect([&] {
            auto job = std::make_unique<QKeychain::ReadPasswordJob>(service_);
            job->setKey(key);
            std::unique_ptr<QKeychain::Job> running = std::move(job);
            if (!run(running, deadline))
                return timed_out();
            const auto &read = static_cast<const QKeychain::ReadPasswordJob &>(*running);
            if (read.error() == QKeychain::NoError)
                return Result {Status::Ok, read.textData(), {}};
            return failure(read);
        });
#ifdef QUARNVEIL_SECRET_SERVICE
        if (result.status == Status::NotFound) {
            switch (default_collection_lock(deadline)) {
            case Lock::Open:
                break;
            case Lock::Locked:
                return {Status::Locked, {}, QStringLiteral("the keyring is locked")};
            case Lock::NoAnswer:
                return timed_out();
            }
        }
#endif
        return result;
    }

    Result write_entry(const QString &key, const QString &password,
                       QDeadlineTimer deadline) override
    {
        return with_reconnect([&] {
            std::unique_ptr<QKeychain::Job> job
                = std::make_unique<QKeychain::WritePasswordJob>(service_);
            job->setKey(key);
            static_cast<QKeychain::WritePasswordJob &>(*job).setTextData(password);
            if (!run(job, deadline))
                return timed_out();
            return job->error() == QKeychain::NoError ? Result {} : failure(*job);
        });
    }

    Result remove_entry(const QString &key, QDeadlineTimer deadline) override
    {
        return with_reconnect([&] {
            std::unique_ptr<QKeychain::Job> job
                = std::make_unique<QKeychain::DeletePasswordJob>(service_);
            job->setKey(key);
            if (!run(job, deadline))
                return timed_out();
            if (job->error() == QKeychain::NoError || job->error() == QKeychain::EntryNotFound)
                return Result {};
            return failure(*job);
        });
    }

private:
    static Result failure(const QKeychain::Job &job)
    {
        switch (job.error()) {
        case QKeychain::EntryNotFound:
            return {Status::NotFound, {}, {}};
        case QKeychain::AccessDenied:
        case QKeychain::AccessDeniedByUser:
            // A locked collection takes no new item until the user unlocks it.
            return {Status::Locked, {}, job.errorString()};
        default:
            return {Status::Failed, {}, job.errorString()};
        }
    }

    // A request that failed for a reason QtKeychain does not name is tried once more over a
    // new connection to the store, in case the store was restarted under the old one.
    template<typename Request> static Result with_reconnect(const Request &request)
    {
        Result result = request();
#ifdef QUARNVEIL_SECRET_SERVICE
        if (result.status == Status::Failed) {
            reconnect_secret_service();
            result = request();
        }
#endif
        return result;
    }

    const QString service_;
};

} // namespace

std::unique_ptr<CredentialStore> make_keychain_credential_store(const QString &service)
{
    return std::make_unique<KeychainStore>(service);
}
