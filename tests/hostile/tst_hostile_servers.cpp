// Connect against fake servers on loopback that misbehave: a PostgreSQL server that accepts the
// login and then stalls or closes at the first query, and MySQL servers that ask for
// authentication plugins that would hand them the password or read the terminal.

#include "support/database_fixture.h"
#include "support/fake_mysql.h"
#include "support/fake_server.h"
#include "support/test_main.h"

#include <QtCore/QMap>
#include <QtCore/QtEndian>
#include <QtTest/QTest>

#include <cstdio>
#include <optional>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// --- PostgreSQL's protocol, as much as a login needs

QByteArray pg_int32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

QByteArray pg_message(char type, const QByteArray &body)
{
    return type + pg_int32(quint32(body.size() + 4)) + body;
}

struct PgLogin
{
    QMap<QByteArray, QByteArray> parameters; // of the startup message
    QByteArray after_login; // the type of each message that came after it
};

// Answers the encryption requests with "no", takes the startup message and logs the client
// in without a password; then, at the first message, closes the connection or stalls.
void serve_pg_login(FakeServer::Peer &peer, bool close_at_first_query, PgLogin &login)
{
    constexpr quint32 SSL_REQUEST = 80877103;
    constexpr quint32 GSS_REQUEST = 80877104;
    constexpr quint32 PROTOCOL_3 = 196608;
    for (;;) {
        const QByteArray length = peer.read(4);
        if (length.size() < 4)
            return;
        const QByteArray body = peer.read(qFromBigEndian<quint32>(length.constData()) - 4);
        if (body.size() < 4)
            return;
        const quint32 code = qFromBigEndian<quint32>(body.constData());
        if (code == SSL_REQUEST || code == GSS_REQUEST) {
            peer.write("N");
            continue;
        }
        if (code != PROTOCOL_3)
            return;
        const QList<QByteArray> fields = body.mid(4).split('\0');
        for (qsizetype i = 0; i + 1 < fields.size(); i += 2) {
            if (!fields[i].isEmpty())
                login.parameters.insert(fields[i], fields[i + 1]);
        }
        break;
    }
    QByteArray reply = pg_message('R', pg_int32(0)); // authentication done
    for (const auto &[name, value] : {std::pair {"server_version", "15.0"},
                                      {"server_encoding", "UTF8"},
                                      {"client_encoding", "UTF8"},
                                      {"DateStyle", "ISO, MDY"},
                                      {"integer_datetimes", "on"},
                                      {"standard_conforming_strings", "on"}})
        reply += pg_message('S', QByteArray(name) + '\0' + value + '\0');
    reply += pg_message('K', pg_int32(4242) + pg_int32(77));
    reply += pg_message('Z', "I");
    peer.write(reply);

    const QByteArray type = peer.read(1);
    if (type.isEmpty())
        return;
    login.after_login += type;
    if (type == "X") // Terminate: the client closed the connection
        return;
    if (!close_at_first_query)
        peer.wait_for_close(3000);
}

struct MyLogin
{
    QByteArray plugin;
    bool switch_to_it = false; // otherwise the greeting asks for it
    QByteArray switch_data; // what the switch request hands the plugin
    bool accept = false; // let a client that answers in
    std::optional<QByteArray> answer; // the client's answer to the plugin's request
};

void serve_my_login(FakeServer::Peer &peer, MyLogin &login)
{
    peer.write(my_packet(
        0, my_mariadb_greeting(login.switch_to_it ? "mysql_native_password" : login.plugin)));
    MyPacket packet = read_my_packet(peer);
    if (packet.sequence < 0)
        return;
    if (login.switch_to_it) {
        peer.write(
            my_packet(packet.sequence + 1, '\xfe' + login.plugin + '\0' + login.switch_data));
        packet = read_my_packet(peer);
        if (packet.sequence < 0)
            return;
    }
    login.answer = packet.payload;
    if (!login.accept) {
        peer.write(my_packet(packet.sequence + 1, MY_ACCESS_DENIED));
        peer.wait_for_close(FakeServer::WAIT_MS);
        return;
    }
    peer.write(my_packet(packet.sequence + 1, MY_OK));
    // Every statement succeeds, until the client quits.
    for (;;) {
        packet = read_my_packet(peer);
        if (packet.sequence < 0 || packet.payload.startsWith('\x01'))
            return;
        peer.write(my_packet(packet.sequence + 1, MY_OK));
    }
}

#ifdef Q_OS_UNIX
// Puts a pipe that holds a typed line in place of standard input, and a pipe in place of
// standard output, until restore(); then tells what was left unread of the one and what was
// written to the other.
class StandardStreams
{
public:
    static constexpr char TYPED[] = "typed answer\n";

    StandardStreams()
    {
        std::fflush(stdout);
        saved_in_ = ::dup(0);
        saved_out_ = ::dup(1);
        int in[2];
        int out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0)
            return;
        ok_ = ::write(in[1], TYPED, sizeof TYPED - 1) == qsizetype(sizeof TYPED - 1);
        ::close(in[1]);
        in_ = in[0];
        out_ = out[0];
        ::dup2(in_, 0);
        ::dup2(out[1], 1);
        ::close(out[1]);
        ::fcntl(in_, F_SETFL, O_NONBLOCK);
        ::fcntl(out_, F_SETFL, O_NONBLOCK);
    }
    ~StandardStreams()
    {
        restore();
        for (int fd : {in_, out_, saved_in_, saved_out_}) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    bool ok() const { return ok_; }

    void restore()
    {
        if (restored_)
            return;
        restored_ = true;
        std::fflush(stdout);
        ::dup2(saved_in_, 0);
        ::dup2(saved_out_, 1);
        std::clearerr(stdin);
        unread_ = drain(in_);
        written_ = drain(out_);
    }
    const QByteArray &unread() const { return unread_; }
    const QByteArray &written() const { return written_; }

private:
    static QByteArray drain(int fd)
    {
        QByteArray bytes;
        char buffer[4096];
        for (;;) {
            const auto got = ::read(fd, buffer, sizeof buffer);
            if (got <= 0)
                return bytes;
            bytes.append(buffer, got);
        }
    }

    int saved_in_ = -1;
    int saved_out_ = -1;
    int in_ = -1;
    int out_ = -1;
    bool ok_ = false;
    bool restored_ = false;
    QByteArray unread_;
    QByteArray written_;
};
#endif

const QString PASSWORD = QStringLiteral("Hunter2-never-sent");

} // namespace

class TestHostileServers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { home_ = std::make_unique<TempHome>(); }
    void cleanup() { home_.reset(); }

    void postgres_connect_sends_nothing_after_login_data();
    void postgres_connect_sends_nothing_after_login();
    void postgres_clear_text_password_without_tls();
    void mysql_refuses_plugins_that_reveal_the_password_data();
    void mysql_refuses_plugins_that_reveal_the_password();
    void mysql_plugins_that_keep_the_password_connect_data();
    void mysql_plugins_that_keep_the_password_connect();

private:
    std::unique_ptr<TempHome> home_;
};

void TestHostileServers::postgres_connect_sends_nothing_after_login_data()
{
    QTest::addColumn<bool>("close_at_first_query"); // otherwise it stalls there
    QTest::newRow("a server that stalls at the first query") << false;
    QTest::newRow("a server that closes at the first query") << true;
}

// Connect asks for its session settings (UTF-8, ISO dates) in the startup message, inside
// libpq's connect time-out, and sends no statement after the login: a server that stalls or
// closes at the first query does not stop it.
void TestHostileServers::postgres_connect_sends_nothing_after_login()
{
    if (!POSTGRES_AVAILABLE)
        QSKIP("built without PostgreSQL support");
    QFETCH(bool, close_at_first_query);
    PgLogin login;
    FakeServer server(
        [&](FakeServer::Peer &peer) { serve_pg_login(peer, close_at_first_query, login); });
    const ServerParams params {QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("qv"),
                               PASSWORD, QStringLiteral("qv")};
    std::unique_ptr<Connection> connection;
    DB_TRY(connection = connect_postgres(params));
    connection->close();
    const QByteArray received = server.finish();

    QCOMPARE(login.after_login, QByteArray("X"));
    QCOMPARE(login.parameters.value("client_encoding"), QByteArray("UTF8"));
    // Each setting as a startup parameter of its own, as poolers such as PgBouncer take them;
    // they refuse "options".
    QCOMPARE(login.parameters.value("datestyle"), QByteArray("ISO"));
    QVERIFY2(!login.parameters.contains("options"), login.parameters.value("options").constData());
    QVERIFY(!received.contains(PASSWORD.toUtf8()));
}

// A server that declines TLS and asks for the password in the clear (AuthenticationCleartext-
// Password) receives it: libpq 15 has no way to refuse it (libpq 16's require_auth would).
// Measured here, so that a libpq that refuses it shows up as an unexpected pass.
void TestHostileServers::postgres_clear_text_password_without_tls()
{
    if (!POSTGRES_AVAILABLE)
        QSKIP("built without PostgreSQL support");
    bool asked = false;
    QByteArray answer;
    FakeServer server([&](FakeServer::Peer &peer) {
        constexpr quint32 SSL_REQUEST = 80877103;
        constexpr quint32 GSS_REQUEST = 80877104;
        for (;;) {
            const QByteArray length = peer.read(4);
            if (length.size() < 4)
                return;
            const QByteArray body = peer.read(qFromBigEndian<quint32>(length.constData()) - 4);
            if (body.size() < 4)
                return;
            const quint32 code = qFromBigEndian<quint32>(body.constData());
            if (code != SSL_REQUEST && code != GSS_REQUEST)
                break;
            peer.write("N");
        }
        peer.write(pg_message('R', pg_int32(3))); // the password, in the clear
        asked = true;
        const QByteArray type = peer.read(1);
        const QByteArray length = peer.read(4);
        if (type != "p" || length.size() < 4)
            return;
        answer = peer.read(qFromBigEndian<quint32>(length.constData()) - 4);
        peer.write(pg_message('E', "SFATAL\0C28P01\0Mpassword authentication failed\0\0"));
    });
    const ServerParams params {QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("qv"),
                               PASSWORD, QStringLiteral("qv")};
    const auto message = failure_of([&] { connect_postgres(params); });
    server.finish();
    QVERIFY(asked);
    QVERIFY(message);
    QEXPECT_FAIL("",
                 "libpq 15 has no require_auth: it sends the password to a server that asks "
                 "for it in the clear",
                 Continue);
    QVERIFY2(!answer.contains(PASSWORD.toUtf8()), answer.constData());
}

void TestHostileServers::mysql_refuses_plugins_that_reveal_the_password_data()
{
    QTest::addColumn<QByteArray>("plugin");
    QTest::addColumn<bool>("switch_to_it");
    QTest::addColumn<QByteArray>("switch_data");
    QTest::addColumn<QString>("refusal"); // what the message says
    const QString send = QStringLiteral("refuses to send the password to a server that asks for ");
    for (const bool switching : {false, true}) {
        const QByteArray how = switching ? " by a switch" : " in the greeting";
        QTest::newRow("mysql_clear_password" + how)
            << QByteArray("mysql_clear_password") << switching << QByteArray()
            << send + QStringLiteral("mysql_clear_password");
        QTest::newRow("dialog asking for the password" + how)
            << QByteArray("dialog") << switching << QByteArray("\x04Password: ")
            << send + QStringLiteral("dialog");
    }
    QTest::newRow("dialog asking a question of its own")
        << QByteArray("dialog") << true << QByteArray("\x02What is your name? ")
        << send + QStringLiteral("dialog");
    // A plugin that the client does not know is not tried either.
    QTest::newRow("a plugin it does not know")
        << QByteArray("auth_gssapi_client") << false << QByteArray()
        << QStringLiteral("refuses to log in with auth_gssapi_client");
}

// A server that asks for a plugin that would hand it the password in the clear or ask the user
// on the terminal, or for one that the client does not know, gets no answer at all: the client
// refuses the plugin on purpose and says so, sends nothing for it, and neither reads standard
// input nor writes to standard output.
void TestHostileServers::mysql_refuses_plugins_that_reveal_the_password()
{
    if (!MYSQL_AVAILABLE)
        QSKIP("built without MySQL support");
    QFETCH(QByteArray, plugin);
    QFETCH(bool, switch_to_it);
    QFETCH(QByteArray, switch_data);
    QFETCH(QString, refusal);
    MyLogin login {plugin, switch_to_it, switch_data, false, std::nullopt};
    FakeServer server([&](FakeServer::Peer &peer) { serve_my_login(peer, login); });
    const ServerParams params {QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("qv"),
                               PASSWORD, QStringLiteral("qv")};
    std::optional<QString> failure;
    {
#ifdef Q_OS_UNIX
        StandardStreams streams;
        QVERIFY(streams.ok());
#endif
        try {
            connect_mysql(params);
        } catch (const DatabaseError &error) {
            failure = error.message();
        }
#ifdef Q_OS_UNIX
        streams.restore();
        QCOMPARE(streams.unread(), QByteArray(StandardStreams::TYPED));
        QCOMPARE(streams.written(), QByteArray());
#endif
    }
    const QByteArray received = server.finish();

    QVERIFY2(failure, "the connection opened");
    QVERIFY2(
        !login.answer || login.answer->isEmpty(),
        qPrintable(QStringLiteral("the client answered the plugin with %1")
                       .arg(QString::fromLatin1(login.answer.value_or(QByteArray()).toHex()))));
    QVERIFY(!received.contains(PASSWORD.toUtf8()));
    QVERIFY2(!failure->contains(PASSWORD), qPrintable(*failure));
    QVERIFY2(failure->contains(refusal) && failure->contains(QStringLiteral("on purpose")),
             qPrintable(*failure));
}

void TestHostileServers::mysql_plugins_that_keep_the_password_connect_data()
{
    QTest::addColumn<QByteArray>("plugin");
    QTest::addColumn<QByteArray>("switch_data");
    QTest::addColumn<int>("answer_size");
    QTest::newRow("mysql_native_password") << QByteArray("mysql_native_password")
                                           << QByteArray("abcdefghijklmnopqrst", 20) + '\0' << 20;
    QTest::newRow("client_ed25519")
        << QByteArray("client_ed25519") << QByteArray("abcdefghijklmnopqrstuvwxyz012345") << 64;
}

// The plugins that prove the password without handing it over still log in.
void TestHostileServers::mysql_plugins_that_keep_the_password_connect()
{
    if (!MYSQL_AVAILABLE)
        QSKIP("built without MySQL support");
    QFETCH(QByteArray, plugin);
    QFETCH(QByteArray, switch_data);
    QFETCH(int, answer_size);
    MyLogin login {plugin, true, switch_data, true, std::nullopt};
    FakeServer server([&](FakeServer::Peer &peer) { serve_my_login(peer, login); });
    const ServerParams params {QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("qv"),
                               PASSWORD, QStringLiteral("qv")};
    std::unique_ptr<Connection> connection;
    DB_TRY(connection = connect_mysql(params));
    connection->close();
    const QByteArray received = server.finish();
    QVERIFY(login.answer);
    QCOMPARE(login.answer->size(), answer_size);
    QVERIFY(!received.contains(PASSWORD.toUtf8()));
}

QUARNVEIL_TEST_MAIN(TestHostileServers)
#include "tst_hostile_servers.moc"
