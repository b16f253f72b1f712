#pragma once

#include "support/fake_server.h"

#include <QtCore/QByteArray>

#include <optional>

// The MySQL client-server protocol, as much as a fake server needs for a login: packets, the
// server's greeting and the client's answers to it.

// Capability flags of the protocol.
namespace mysql_capability {
inline constexpr quint32 LONG_PASSWORD = 0x1; // MySQL's own servers set it; MariaDB's do not
inline constexpr quint32 CONNECT_WITH_DB = 0x8;
inline constexpr quint32 PROTOCOL_41 = 0x200;
inline constexpr quint32 SSL = 0x800;
inline constexpr quint32 TRANSACTIONS = 0x2000;
inline constexpr quint32 SECURE_CONNECTION = 0x8000;
inline constexpr quint32 MULTI_STATEMENTS = 0x10000;
inline constexpr quint32 MULTI_RESULTS = 0x20000;
inline constexpr quint32 PLUGIN_AUTH = 0x80000;
inline constexpr quint32 PLUGIN_AUTH_LENENC_CLIENT_DATA = 0x200000;
} // namespace mysql_capability

// One packet: its sequence number and payload; sequence -1 when the client sent none.
struct MyPacket
{
    int sequence = -1;
    QByteArray payload;
};

QByteArray my_packet(int sequence, const QByteArray &payload);
MyPacket read_my_packet(FakeServer::Peer &peer);

// A greeting (protocol 10) of a server of that version that asks for the plugin with the
// 20-byte challenge, offering TLS when `tls`.
QByteArray my_greeting(const QByteArray &version, const QByteArray &plugin,
                       const QByteArray &challenge, bool tls);
// A MariaDB 10.11 greeting without TLS, with the challenge MY_CHALLENGE.
QByteArray my_mariadb_greeting(const QByteArray &plugin);
inline const QByteArray MY_CHALLENGE = QByteArrayLiteral("abcdefghijklmnopqrst");

inline const QByteArray MY_OK = QByteArray("\x00\x00\x00\x02\x00\x00\x00", 7);
inline const QByteArray MY_ACCESS_DENIED = QByteArray("\xff\x15\x04#28000", 8) + "Access denied";

// The client's handshake response, read from its payload.
struct MyHandshakeResponse
{
    quint32 capabilities = 0;
    QByteArray user;
    QByteArray auth_data;
    QByteArray plugin;
};
// The response in a payload; nothing when the payload is too short to be one. An SSL request
// is the first 32 bytes of a response alone: is_ssl_request tells it.
std::optional<MyHandshakeResponse> parse_handshake_response(const QByteArray &payload);
bool is_ssl_request(const QByteArray &payload);

// What caching_sha2_password's fast path answers for the password and the challenge:
// SHA-256(password) XOR SHA-256(SHA-256(SHA-256(password)) + challenge).
QByteArray expected_caching_sha2_answer(const QByteArray &password, const QByteArray &challenge);
