/*
 * Builds and reads the packets of a MySQL login for scripts that run on a FakeServer::Peer. A
 * script sends a greeting wrapped by my_packet, takes the answer with read_my_packet and passes
 * its payload to is_ssl_request or parse_handshake_response. Nothing is kept between calls, so the
 * script itself has to count the sequence numbers.
 */
#include "support/fake_mysql.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QtEndian>

QByteArray my_packet(int sequence, const QByteArray &payload)
{
    QByteArray header(4, '\0');
    // Fills all four bytes; the sequence then replaces the highest one, so a payload must stay
    // below 2^24 bytes. 300 bytes with sequence 2 give 2c 01 00 02.
    qToLittleEndian(quint32(payload.size()), header.data());
    header[3] = char(sequence);
    return header + payload;
}

MyPacket read_my_packet(FakeServer::Peer &peer)
{
    const QByteArray header = peer.read(4);
    if (header.size() < 4)
        return {};
    const quint32 length = qFromLittleEndian<quint32>(header.constData()) & 0xffffff;
    return {int(quint8(header[3])), peer.read(length)};
}

QByteArray my_greeting(const QByteArray &version, const QByteArray &plugin,
                       const QByteArray &challenge, bool tls)
{
    using namespace mysql_capability;
    quint32 capabilities = CONNECT_WITH_DB | PROTOCOL_41 | TRANSACTIONS | SECURE_CONNECTION
        | MULTI_STATEMENTS | MULTI_RESULTS | PLUGIN_AUTH | PLUGIN_AUTH_LENENC_CLIENT_DATA;
    if (!version.contains("MariaDB"))
        capabilities |= LONG_PASSWORD;
    if (tls)
        capabilities |= SSL;
    QByteArray greeting;
    greeting += char(10);
    greeting += version + '\0';
    greeting += QByteArray("\x07\x00\x00\x00", 4); // connection id
    // The challenge travels in two parts: of MY_CHALLENGE, "abcdefgh" goes here and "ijklmnopqrst"
    // after the ten zero bytes. The length sent between them counts the closing zero too, 21 for
    // 20 bytes.
    greeting += challenge.left(8) + '\0';
    greeting += char(capabilities & 0xff);
    greeting += char((capabilities >> 8) & 0xff);
    greeting += char(45); // utf8mb4
    greeting += QByteArray("\x02\x00", 2); // autocommit
    greeting += char((capabilities >> 16) & 0xff);
    greeting += char((capabilities >> 24) & 0xff);
    greeting += char(challenge.size() + 1);
    greeting += QByteArray(10, '\0');
    greeting += challenge.mid(8) + '\0';
    greeting += plugin + '\0';
    return greeting;
}

QByteArray my_mariadb_greeting(const QByteArray &plugin)
{
    return my_greeting("5.5.5-10.11.0-MariaDB", plugin, MY_CHALLENGE, false);
}

bool is_ssl_request(const QByteArray &payload)
{
    return payload.size() == 32
        && (qFromLittleEndian<quint32>(payload.constData()) & mysql_capability::SSL) != 0;
}

std::optional<MyHandshakeResponse> parse_handshake_response(const QByteArray &payload)
{
    // 32 fixed bytes and at least the zero that ends the user name.
    if (payload.size() < 33)
        return std::nullopt;
    MyHandshakeResponse response;
    response.capabilities = qFromLittleEndian<quint32>(payload.constData());
    qsizetype at = 32;
    const auto zero_ended = [&]() {
        const qsizetype end = payload.indexOf('\0', at);
        // Without an ending zero the field takes the rest and `at` moves to the end, which leaves
        // later fields empty.
        const QByteArray field = payload.mid(at, end < 0 ? -1 : end - at);
        at = end < 0 ? payload.size() : end + 1;
        return field;
    };
    response.user = zero_ended();
    if (at < payload.size()) {
        // A length of one byte: the answers of a login are all shorter than 251 bytes.
        const int length = quint8(payload[at]);
        response.auth_data = payload.mid(at + 1, length);
        at += 1 + length;
    }
    // The database name is dropped, but it must be read past, or it would be taken for the plugin.
    if (response.capabilities & mysql_capability::CONNECT_WITH_DB)
        zero_ended();
    if (response.capabilities & mysql_capability::PLUGIN_AUTH)
        response.plugin = zero_ended();
    return response;
}

QByteArray expected_caching_sha2_answer(const QByteArray &password, const QByteArray &challenge)
{
    const auto sha256 = [](const QByteArray &bytes) {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    };
    const QByteArray first = sha256(password);
    // Both hashes are 32 bytes long, so the size of `first` bounds the index into `mix` as well.
    const QByteArray mix = sha256(sha256(first) + challenge);
    QByteArray answer(first.size(), '\0');
    for (qsizetype i = 0; i < first.size(); ++i)
        answer[i] = char(first[i] ^ mix[i]);
    return answer;
}
