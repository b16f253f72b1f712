/*
 * Locks or unlocks one fixed collection by blocking calls on the session bus, sent through one
 * helper that turns an error reply into text. Locking takes a single call. Unlocking takes two, in
 * order: the first opens a session, whose path must then go into the secret that carries the
 * password in the second. Builds without QUARNVEIL_SECRET_SERVICE get versions that fail with a
 * fixed message.
 */
#include "support/keyring_control.h"

#ifdef QUARNVEIL_SECRET_SERVICE

#include <QtDBus/QDBusArgument>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusMetaType>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusVariant>

namespace {

const QString SERVICE = QStringLiteral("org.freedesktop.secrets");
const QString SERVICE_PATH = QStringLiteral("/org/freedesktop/secrets");
const QString LOGIN = QStringLiteral("/org/freedesktop/secrets/collection/login");

// A secret as the Secret Service passes it: (session, parameters, value, content type).
struct Secret
{
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString content_type;
};

// The field order here is the wire format: a path, two byte arrays and a string give the D-Bus
// signature (oayays). The reader below must take them in the same order.
QDBusArgument &operator<<(QDBusArgument &argument, const Secret &secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.content_type;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, Secret &secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.content_type;
    argument.endStructure();
    return argument;
}

// Waits up to 10000 ms for the answer. `error` is written only on failure and must not be null;
// `reply` is overwritten either way.
bool call(QDBusMessage message, QDBusMessage *reply, QString *error)
{
    *reply = QDBusConnection::sessionBus().call(message, QDBus::Block, 10000);
    if (reply->type() == QDBusMessage::ReplyMessage)
        return true;
    *error = QStringLiteral("%1: %2").arg(reply->errorName(), reply->errorMessage());
    return false;
}

} // namespace

Q_DECLARE_METATYPE(Secret)

bool lock_test_keyring(QString *error)
{
    QDBusMessage lock = QDBusMessage::createMethodCall(
        SERVICE, SERVICE_PATH, QStringLiteral("org.freedesktop.Secret.Service"),
        QStringLiteral("Lock"));
    lock << QVariant::fromValue(QList<QDBusObjectPath> {QDBusObjectPath(LOGIN)});
    QDBusMessage reply;
    return call(lock, &reply, error);
}

bool unlock_test_keyring(QString *error)
{
    // Without this registration QtDBus cannot marshal the struct inside a QVariant, and the second
    // call could not be sent.
    qDBusRegisterMetaType<Secret>();
    // A plain session: the password travels as it is, on the test's own bus.
    QDBusMessage open = QDBusMessage::createMethodCall(
        SERVICE, SERVICE_PATH, QStringLiteral("org.freedesktop.Secret.Service"),
        QStringLiteral("OpenSession"));
    open << QStringLiteral("plain") << QVariant::fromValue(QDBusVariant(QString()));
    QDBusMessage reply;
    if (!call(open, &reply, error))
        return false;
    // The answer holds the algorithm's output at 0 and the session path at 1; with no second value
    // this gives an empty path.
    const auto session = reply.arguments().value(1).value<QDBusObjectPath>();
    // gnome-keyring's own way to unlock with the password, without a prompt.
    QDBusMessage unlock = QDBusMessage::createMethodCall(
        SERVICE, SERVICE_PATH,
        QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"),
        QStringLiteral("UnlockWithMasterPassword"));
    const Secret password {
        session, {}, qgetenv("QUARNVEIL_TEST_KEYRING_PASSWORD"), QStringLiteral("text/plain")};
    unlock << QVariant::fromValue(QDBusObjectPath(LOGIN)) << QVariant::fromValue(password);
    return call(unlock, &reply, error);
}

#else

bool lock_test_keyring(QString *error)
{
    *error = QStringLiteral("no Secret Service on this platform");
    return false;
}

bool unlock_test_keyring(QString *error)
{
    *error = QStringLiteral("no Secret Service on this platform");
    return false;
}

#endif
