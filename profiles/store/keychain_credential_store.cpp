#include "profiles/store/keychain_credential_store.h"

#include <qt6keychain/keychain.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>

#ifdef QUARNVEIL_SECRET_SERVICE
#include <QtCore/QLibrary>
#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusObjectPath>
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

const QString SECRETS = QStringLiteral("org.freedesktop.secrets");
const QString SERVICE_PATH = QStringLiteral("/org/freedesktop/secrets");
const QString SERVICE_INTERFACE = QStringLiteral("org.freedesktop.Secret.Service");
const QString PROMPT_INTERFACE = QStringLiteral("org.freedesktop.Secret.Prompt");
const QString DEFAULT_ALIAS = QStringLiteral("/org/freedesktop/secrets/aliases/default");

int timeout_of(QDeadlineTimer deadline)
{
    return deadline.isForever()
        ? -1
        : int(std::clamp<qint64>(deadline.remainingTime(), 1, 60 * 60 * 1000));
}

bool no_reply(const QDBusMessage &reply)
{
    return reply.type() == QDBusMessage::ErrorMessage
        && reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply");
}

// A prompt of the Secret Service's own (an unlock dialog, or one that asks for the password of
// a new keyring) that the service shows on the user's screen, and its answer: whether the
// user dismissed it.
class Prompt : public QObject
{
    Q_OBJECT

public:
    // Asks the service to show the prompt, within the deadline of a request, and waits for
    // its answer as long as it is on screen, up to the limit. Nothing when the service did not
    // answer or the user did not within the limit (the prompt is then dismissed).
    static std::optional<bool> answer(const QString &path, QDeadlineTimer deadline,
                                      std::chrono::milliseconds limit)
    {
        QDBusConnection bus = QDBusConnection::sessionBus();
        Prompt prompt;
        // QtDBus connects to a bus signal by its signature only.
        bus.connect(SECRETS, path, PROMPT_INTERFACE, QStringLiteral("Completed"), &prompt,
                    SLOT(completed(bool, QDBusVariant)));
        QDBusMessage show = QDBusMessage::createMethodCall(SECRETS, path, PROMPT_INTERFACE,
                                                           QStringLiteral("Prompt"));
        show << QString();
        const QDBusMessage reply = bus.call(show, QDBus::Block, timeout_of(deadline));
        if (reply.type() != QDBusMessage::ReplyMessage)
            return std::nullopt;
        if (!prompt.done_) {
            QEventLoop loop;
            prompt.loop_ = &loop;
            QTimer limit_timer;
            limit_timer.setSingleShot(true);
            QObject::connect(&limit_timer, &QTimer::timeout, &loop, &QEventLoop::quit);
            limit_timer.start(limit);
            loop.exec(QEventLoop::ExcludeUserInputEvents);
            prompt.loop_ = nullptr;
        }
        if (!prompt.done_) {
            bus.call(QDBusMessage::createMethodCall(SECRETS, path, PROMPT_INTERFACE,
                                                    QStringLiteral("Dismiss")),
                     QDBus::Block, timeout_of(QDeadlineTimer(std::chrono::seconds(1))));
            return std::nullopt;
        }
        return prompt.dismissed_;
    }

private Q_SLOTS:
    void completed(bool dismissed, const QDBusVariant &)
    {
        done_ = true;
        dismissed_ = dismissed;
        if (loop_)
            loop_->quit();
    }

private:
    bool done_ = false;
    bool dismissed_ = true;
    QEventLoop *loop_ = nullptr;
};

// Makes the default collection, where QtKeychain keeps its entries, ready before a request,
// as libsecret would, but waiting for the service's prompt as long as it is on screen instead
// of the request's time limit: unlocks it when it is locked, and, for a change, has it made
// when there is none (a desktop's first use). What the service cannot be asked about is left
// to the request itself.
CredentialStore::Result open_default_collection(bool to_change, QDeadlineTimer deadline,
                                                std::chrono::milliseconds prompt_limit, bool *shown)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return {};
    const auto ask = [&](const QString &path, const QString &interface, const QString &method,
                         const QVariantList &arguments) {
        QDBusMessage call = QDBusMessage::createMethodCall(SECRETS, path, interface, method);
        call.setArguments(arguments);
        return bus.call(call, QDBus::Block, timeout_of(deadline));
    };
    const auto prompted = [&](const QDBusMessage &reply) -> std::optional<Result> {
        const QString path = reply.arguments().value(1).value<QDBusObjectPath>().path();
        if (path.isEmpty() || path == QLatin1String("/"))
            return std::nullopt;
        *shown = true;
        const std::optional<bool> dismissed = Prompt::answer(path, deadline, prompt_limit);
        if (!dismissed) {
            return Result {Status::TimedOut,
                           {},
                           QStringLiteral("the keyring's prompt was not answered in time")};
        }
        if (*dismissed)
            return Result {Status::Locked, {}, QStringLiteral("the keyring is locked")};
        return std::nullopt;
    };

    const QDBusMessage alias = ask(SERVICE_PATH, SERVICE_INTERFACE, QStringLiteral("ReadAlias"),
                                   {QStringLiteral("default")});
    if (no_reply(alias))
        return timed_out();
    if (alias.type() != QDBusMessage::ReplyMessage || alias.arguments().isEmpty())
        return {};
    if (alias.arguments().constFirst().value<QDBusObjectPath>().path() == QLatin1String("/")) {
        if (!to_change)
            return {};
        QVariantMap properties;
        properties.insert(QStringLiteral("org.freedesktop.Secret.Collection.Label"),
                          QStringLiteral("Login"));
        const QDBusMessage made
            = ask(SERVICE_PATH, SERVICE_INTERFACE, QStringLiteral("CreateCollection"),
                  {properties, QStringLiteral("default")});
        if (no_reply(made))
            return timed_out();
        if (made.type() != QDBusMessage::ReplyMessage)
            return {};
        return prompted(made).value_or(Result {});
    }
    const QDBusMessage locked = ask(
        DEFAULT_ALIAS, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
        {QStringLiteral("org.freedesktop.Secret.Collection"), QStringLiteral("Locked")});
    if (no_reply(locked))
        return timed_out();
    if (locked.type() != QDBusMessage::ReplyMessage || locked.arguments().isEmpty()
        || !locked.arguments().constFirst().value<QDBusVariant>().variant().toBool())
        return {};
    const QDBusMessage unlocked
        = ask(SERVICE_PATH, SERVICE_INTERFACE, QStringLiteral("Unlock"),
              {QVariant::fromValue(QList<QDBusObjectPath> {QDBusObjectPath(DEFAULT_ALIAS)})});
    if (no_reply(unlocked))
        return timed_out();
    if (unlocked.type() != QDBusMessage::ReplyMessage)
        return {};
    return prompted(unlocked).value_or(Result {});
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
    KeychainStore(const QString &service, std::chrono::milliseconds prompt_limit)
        : service_(service), prompt_limit_(prompt_limit)
    { }

protected:
    Result read_entry(const QString &key, QDeadlineTimer deadline) override
    {
        if (const std::optional<Result> closed = open(false, deadline))
            return *closed;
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
        if (const std::optional<Result> closed = open(true, deadline))
            return *closed;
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
        if (const std::optional<Result> closed = open(true, deadline))
            return *closed;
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
    // Before a request: the store's entries made ready, through its prompt where it shows one
    // (open_default_collection). Reads look once, and again after the store was found locked;
    // changes look each time, being few. Gives why the request cannot be made, if it cannot.
    // The request's own time limit starts again after a prompt.
    std::optional<Result> open([[maybe_unused]] bool to_change,
                               [[maybe_unused]] QDeadlineTimer &deadline)
    {
#ifdef QUARNVEIL_SECRET_SERVICE
        if (!to_change && opened_)
            return std::nullopt;
        const qint64 limit = deadline.remainingTime();
        bool shown = false;
        const Result result = open_default_collection(to_change, deadline, prompt_limit_, &shown);
        opened_ = result.status == Status::Ok;
        if (result.status != Status::Ok)
            return result;
        if (shown && !deadline.isForever())
            deadline = QDeadlineTimer(limit);
#endif
        return std::nullopt;
    }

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
    const std::chrono::milliseconds prompt_limit_;
    bool opened_ = false;
};

} // namespace

std::unique_ptr<CredentialStore>
make_keychain_credential_store(const QString &service, std::chrono::milliseconds prompt_limit)
{
    return std::make_unique<KeychainStore>(service, prompt_limit);
}

#ifdef QUARNVEIL_SECRET_SERVICE
#include "keychain_credential_store.moc"
#endif
