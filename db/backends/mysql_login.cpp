#include "db/backends/mysql_login.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QRegularExpression>

namespace {

QByteArray sha256(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

const QString ANSWERED_METHODS = QStringLiteral(
    "mysql_native_password, client_ed25519, caching_sha2_password or sha256_password");

} // namespace

QByteArray caching_sha2_answer(const QByteArray &password, const QByteArray &challenge)
{
    const QByteArray first = sha256(password);
    const QByteArray mix = sha256(sha256(first) + challenge);
    QByteArray answer(first.size(), '\0');
    for (qsizetype i = 0; i < first.size(); ++i)
        answer[i] = char(first[i] ^ mix[i]);
    return answer;
}

QString refusal_of_clear_text_method(const QString &method)
{
    return QStringLiteral("Quarnveil refuses to send the password to a server that asks for %1: "
                          "that method would hand it the password as typed. This is on purpose. "
                          "Log in with an account that uses %2.")
        .arg(method, ANSWERED_METHODS);
}

QString refusal_without_tls(const QString &method)
{
    return QStringLiteral(
               "Quarnveil refuses to send the password to a server that asks for %1 on a "
               "connection without TLS: the password would travel in the clear, or encrypted "
               "with a key that the server itself sends. This is on purpose. The server's "
               "administrator can enable TLS on the server (ssl_cert and ssl_key); the password "
               "then travels inside TLS. A server on this machine can also be reached through "
               "its local socket: give the socket's path as the host.")
        .arg(method);
}

QString refusal_of_unknown_method(const QString &method)
{
    const QString which = method.isEmpty()
        ? QStringLiteral("the authentication method that the server asks for")
        : method + QStringLiteral(", the authentication method that the server asks for");
    return QStringLiteral("Quarnveil refuses to log in with %1. This is on purpose: it logs in "
                          "only with %2, which never hand the password over outside TLS.")
        .arg(which, ANSWERED_METHODS);
}

std::optional<QString> method_in_library_refusal(const QString &library_message,
                                                 const QByteArray &allowed)
{
    static const QRegularExpression pattern(
        QStringLiteral("^Authentication plugin '([a-z0-9_]{1,64})' couldn't be found in "
                       "restricted_auth plugin list"));
    const QRegularExpressionMatch match = pattern.match(library_message);
    if (!match.hasMatch())
        return std::nullopt;
    const QString method = match.captured(1);
    if (allowed.split(',').contains(method.toLatin1()))
        return std::nullopt;
    return method;
}

bool is_local_host(const QString &host)
{
    static const QRegularExpression loopback(
        QStringLiteral("^(localhost|127(\\.[0-9]{1,3}){3}|::1)$"),
        QRegularExpression::CaseInsensitiveOption);
    return loopback.match(host).hasMatch();
}

QString local_socket_hint()
{
    return QStringLiteral("To log in through the server's local socket, give the socket's path "
                          "as the host, such as /run/mysqld/mysqld.sock.");
}
