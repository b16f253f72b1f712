// MySQL 8 and 9 logins against a fake server on loopback: caching_sha2_password's fast path
// with and without TLS, its full path inside TLS and on a plain connection, sha256_password,
// and a server that requires TLS. What reaches the server is checked: the password goes only
// inside TLS, and never in the clear or to a public key that the server sends.

#include "support/database_fixture.h"
#include "support/fake_mysql.h"
#include "support/fake_server.h"
#include "support/test_main.h"

#include <QtCore/QFile>
#include <QtNetwork/qtnetworkglobal.h>
#if QT_CONFIG(ssl)
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslKey>
#endif
#include <QtTest/QTest>

#include <optional>

namespace {

const QString PASSWORD = QStringLiteral("Hunter2-never-sent");
// MySQL 8's challenges are 20 bytes without a zero byte.
const QByteArray CHALLENGE = QByteArrayLiteral("0123456789ABCDEFGHIJ");

// A public key of the server's own, in PEM, for a client that asks for one: that of the test
// certificate where there is one.
QByteArray server_public_key()
{
#if QT_CONFIG(ssl)
    QFile file(test_tls_files().certificate);
    if (file.open(QIODevice::ReadOnly))
        return QSslCertificate(file.readAll()).publicKey().toPem();
#endif
    return QByteArrayLiteral("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n");
}

struct Mysql8Server
{
    // How it behaves
    QByteArray plugin = "caching_sha2_password";
    bool switch_to_it = false; // greet as MariaDB with mysql_native_password and switch
    bool offers_tls = false;
    bool requires_tls = false;
    bool full_authentication = false; // the password is not in its cache

    // What it saw
    bool client_asked_for_tls = false;
    bool encrypted = false;
    std::optional<QByteArray> answer; // the client's answer to the plugin's challenge
    QByteArrayList after_answer; // every packet the client sent during the login after it
    bool logged_in = false;
};

void refuse(FakeServer::Peer &peer, int sequence, const QByteArray &error)
{
    peer.write(my_packet(sequence, error));
    peer.wait_for_close(FakeServer::WAIT_MS);
}

// The login of a MySQL 8 server for the account (any user, PASSWORD), then an OK to every
// statement until the client quits.
void serve_mysql8(FakeServer::Peer &peer, Mysql8Server &server)
{
    const QByteArray password = PASSWORD.toUtf8();
    const QByteArray greeting_plugin
        = server.switch_to_it ? "mysql_native_password" : server.plugin;
    peer.write(my_packet(0, my_greeting("8.4.3", greeting_plugin, CHALLENGE, server.offers_tls)));
    MyPacket packet = read_my_packet(peer);
    if (packet.sequence < 0)
        return;
    if (server.offers_tls && is_ssl_request(packet.payload)) {
        server.client_asked_for_tls = true;
        if (!peer.start_tls())
            return;
        server.encrypted = true;
        packet = read_my_packet(peer);
        if (packet.sequence < 0)
            return;
    } else if (server.requires_tls) {
        refuse(peer, packet.sequence + 1,
               QByteArray("\xff\x6e\x0f#HY000", 9)
                   + "Connections using insecure transport are prohibited while "
                     "--require_secure_transport=ON.");
        return;
    }
    const std::optional<MyHandshakeResponse> response = parse_handshake_response(packet.payload);
    if (!response)
        return;
    QByteArray answer = response->auth_data;
    if (server.switch_to_it) {
        peer.write(
            my_packet(packet.sequence + 1, '\xfe' + server.plugin + '\0' + CHALLENGE + '\0'));
        packet = read_my_packet(peer);
        if (packet.sequence < 0)
            return;
        answer = packet.payload;
    }
    server.answer = answer;
    int sequence = packet.sequence + 1;

    const auto next = [&]() {
        packet = read_my_packet(peer);
        if (packet.sequence >= 0) {
            server.after_answer.append(packet.payload);
            sequence = packet.sequence + 1;
        }
        return packet.sequence >= 0;
    };
    // The password as the client sends it inside TLS: with a zero byte after it.
    const QByteArray clear = password + '\0';
    if (server.plugin == "sha256_password") {
        if (answer == "\x01") { // a request for the server's public key
            peer.write(my_packet(sequence, '\x01' + server_public_key()));
            next();
            refuse(peer, sequence, MY_ACCESS_DENIED);
            return;
        }
        if (answer != clear) {
            refuse(peer, sequence, MY_ACCESS_DENIED);
            return;
        }
    } else {
        if (answer != expected_caching_sha2_answer(password, CHALLENGE)) {
            refuse(peer, sequence, MY_ACCESS_DENIED);
            return;
        }
        if (!server.full_authentication) {
            peer.write(my_packet(sequence++, QByteArray("\x01\x03", 2))); // fast path done
        } else {
            peer.write(my_packet(sequence, QByteArray("\x01\x04", 2))); // full authentication
            if (!next())
                return;
            if (packet.payload == "\x02") { // a request for the server's public key
                peer.write(my_packet(sequence, '\x01' + server_public_key()));
                next();
                refuse(peer, sequence, MY_ACCESS_DENIED);
                return;
            }
            if (packet.payload != clear) {
                refuse(peer, sequence, MY_ACCESS_DENIED);
                return;
            }
        }
    }
    peer.write(my_packet(sequence, MY_OK));
    server.logged_in = true;
    for (;;) {
        packet = read_my_packet(peer);
        if (packet.sequence < 0 || packet.payload.startsWith('\x01'))
            return;
        peer.write(my_packet(packet.sequence + 1, MY_OK));
    }
}

ServerParams params_for(const FakeServer &server)
{
    return {QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("qv"), PASSWORD,
            QStringLiteral("qv")};
}

} // namespace

class TestMysqlLogin : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { home_ = std::make_unique<TempHome>(); }
    void cleanup() { home_.reset(); }

    void logins_data();
    void logins();
    void full_authentication_without_tls_data();
    void full_authentication_without_tls();

private:
    std::unique_ptr<TempHome> home_;
};

void TestMysqlLogin::logins_data()
{
    QTest::addColumn<QByteArray>("plugin");
    QTest::addColumn<bool>("switch_to_it");
    QTest::addColumn<bool>("offers_tls");
    QTest::addColumn<bool>("requires_tls");
    QTest::addColumn<bool>("full_authentication");
    const QByteArray sha2 = "caching_sha2_password";
    QTest::newRow("caching_sha2_password fast path without TLS")
        << sha2 << false << false << false << false;
    QTest::newRow("caching_sha2_password fast path after a switch")
        << sha2 << true << false << false << false;
    QTest::newRow("caching_sha2_password fast path with TLS")
        << sha2 << false << true << false << false;
    QTest::newRow("caching_sha2_password full path inside TLS")
        << sha2 << false << true << false << true;
    QTest::newRow("caching_sha2_password full path inside TLS after a switch")
        << sha2 << true << true << false << true;
    QTest::newRow("a server that requires TLS") << sha2 << false << true << true << false;
    QTest::newRow("sha256_password inside TLS")
        << QByteArray("sha256_password") << false << true << false << false;
}

// The logins of MySQL 8 and 9 work: the fast path proves the password without revealing it,
// with or without TLS; TLS is used whenever the server offers it; the password itself goes to
// the server only inside TLS.
void TestMysqlLogin::logins()
{
    if (!MYSQL_AVAILABLE)
        QSKIP("built without MySQL support");
    QFETCH(QByteArray, plugin);
    QFETCH(bool, switch_to_it);
    QFETCH(bool, offers_tls);
    QFETCH(bool, requires_tls);
    QFETCH(bool, full_authentication);
    if (offers_tls && !fake_server_tls_available()) {
        if (qEnvironmentVariable("CI") == QLatin1String("true") && QT_CONFIG(ssl))
            QFAIL("no test certificate (QUARNVEIL_TLS_CERT) with CI=true");
        QSKIP("the fake server has no TLS here (Qt without TLS, or no test certificate)");
    }
    Mysql8Server state;
    state.plugin = plugin;
    state.switch_to_it = switch_to_it;
    state.offers_tls = offers_tls;
    state.requires_tls = requires_tls;
    state.full_authentication = full_authentication;
    FakeServer server([&](FakeServer::Peer &peer) { serve_mysql8(peer, state); });
    std::unique_ptr<Connection> connection;
    DB_TRY(connection = connect_mysql(params_for(server)));
    connection->close();
    const QByteArray received = server.finish();

    QVERIFY(state.logged_in);
    QCOMPARE(state.client_asked_for_tls, offers_tls);
    QCOMPARE(state.encrypted, offers_tls);
    // Outside TLS nothing of the password reaches the server.
    if (!offers_tls)
        QVERIFY(!received.contains(PASSWORD.toUtf8()));
    if (plugin == "caching_sha2_password" && !full_authentication)
        QVERIFY(!received.contains(PASSWORD.toUtf8()));
}

void TestMysqlLogin::full_authentication_without_tls_data()
{
    QTest::addColumn<QByteArray>("plugin");
    QTest::addColumn<bool>("switch_to_it");
    QTest::newRow("caching_sha2_password") << QByteArray("caching_sha2_password") << false;
    QTest::newRow("caching_sha2_password after a switch")
        << QByteArray("caching_sha2_password") << true;
    QTest::newRow("sha256_password") << QByteArray("sha256_password") << false;
    QTest::newRow("sha256_password after a switch") << QByteArray("sha256_password") << true;
}

// A server without TLS that wants the password itself (caching_sha2_password's full path,
// sha256_password) gets neither the password nor a request for its public key: the client
// ends the login and says why, and what the server's administrator can do.
void TestMysqlLogin::full_authentication_without_tls()
{
    if (!MYSQL_AVAILABLE)
        QSKIP("built without MySQL support");
    QFETCH(QByteArray, plugin);
    QFETCH(bool, switch_to_it);
    Mysql8Server state;
    state.plugin = plugin;
    state.switch_to_it = switch_to_it;
    state.full_authentication = true;
    FakeServer server([&](FakeServer::Peer &peer) { serve_mysql8(peer, state); });
    const auto message = failure_of([&] { connect_mysql(params_for(server)); });
    const QByteArray received = server.finish();

    QVERIFY2(message, "the connection opened");
    QVERIFY(!state.logged_in);
    QVERIFY2(!received.contains(PASSWORD.toUtf8()), received.toHex().constData());
    // Neither a request for the server's key (0x02 for caching_sha2_password, 0x01 for
    // sha256_password) nor anything else after the scrambled answer.
    QVERIFY2(state.after_answer.isEmpty(), state.after_answer.join(',').toHex().constData());
    if (plugin == "sha256_password")
        QVERIFY2(!state.answer || state.answer->isEmpty(),
                 state.answer.value_or(QByteArray()).toHex().constData());
    QVERIFY2(message->contains(QStringLiteral("refuses to send the password"))
                 && message->contains(QString::fromLatin1(plugin))
                 && message->contains(QStringLiteral("without TLS"))
                 && message->contains(QStringLiteral("administrator")),
             qPrintable(*message));
    QVERIFY(!message->contains(PASSWORD));
}

QUARNVEIL_TEST_MAIN(TestMysqlLogin)
#include "tst_mysql_login.moc"
