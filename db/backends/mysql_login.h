#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <optional>

// The rules of a MySQL login that need no client library: which authentication methods the
// program answers and how, and what it says when it refuses one. The MySQL backend's own
// authentication plugins and its Connect follow them.

// The methods the program answers; each proves the password without handing it over
// (mysql_native_password, client_ed25519, caching_sha2_password's fast path), or hands it over
// only inside TLS or through a local socket (caching_sha2_password's full path,
// sha256_password).
inline constexpr char NATIVE_PASSWORD_METHOD[] = "mysql_native_password";
inline constexpr char ED25519_METHOD[] = "client_ed25519";
inline constexpr char CACHING_SHA2_METHOD[] = "caching_sha2_password";
inline constexpr char SHA256_METHOD[] = "sha256_password";
// The methods refused whatever the connection: they send the password as typed.
inline constexpr char CLEAR_PASSWORD_METHOD[] = "mysql_clear_password";
inline constexpr char DIALOG_METHOD[] = "dialog";

// caching_sha2_password's answer to the server's challenge (its fast path):
// SHA-256(password) XOR SHA-256(SHA-256(SHA-256(password)) + challenge). It proves the password
// to a server that holds the account in its cache, and reveals nothing of it.
QByteArray caching_sha2_answer(const QByteArray &password, const QByteArray &challenge);

// The refusal of a method that would send the password as typed, whatever the connection.
QString refusal_of_clear_text_method(const QString &method);
// The refusal to hand the password over on a connection that is neither TLS nor a local
// socket, where the method (caching_sha2_password's full path, sha256_password) wants it:
// what the server's administrator can do about it.
QString refusal_without_tls(const QString &method);
// The refusal of a method that the program does not answer; an empty name where the library
// did not tell which one the server asked for.
QString refusal_of_unknown_method(const QString &method);
// The method named in Connector/C's refusal of a method off the allowed list ("Authentication
// plugin 'NAME' couldn't be found in restricted_auth plugin list."), where the name can be the
// refused one: after a switch of methods the library names the first method of the login,
// which was allowed (on the comma-separated list), or garbage.
std::optional<QString> method_in_library_refusal(const QString &library_message,
                                                 const QByteArray &allowed);

// Whether a profile's host names this machine over TCP ("localhost", an address of the
// loopback): a server there may also take logins through its local socket.
bool is_local_host(const QString &host);
// The line that a denied login to this machine adds: how to log in through the local socket.
QString local_socket_hint();
