// The statement scan held against the servers' own clients on real scripts: for each script,
// the statements that psql or the mariadb client sends for it are the statements that the scan
// finds. The clients talk to a fake server on loopback that takes every statement and answers
// it with success, so nothing of the scripts runs anywhere.
//
// The scripts: the SQL files of PostgreSQL's regression suite (from Debian's postgresql-15
// source package, which the suite's sql_corpus service fetches once per machine and hands over
// as QUARNVEIL_PG_REGRESS_SQL), and the SQL scripts that Debian's MariaDB server installs
// (/usr/share/mysql/*.sql, or QUARNVEIL_MYSQL_SCRIPTS).
//
// What is the clients' own, and so not the program's to follow: psql's meta-commands (a line
// that begins with a backslash, \gset and the like after a statement, the data of COPY FROM
// stdin), which are left out of what both see; and the mariadb client's DELIMITER, which only
// that client reads (the server takes statements ended by semicolons): for a script that sets
// one, the program is given the client's statements each ended by a semicolon, as a user would
// write them in the editor, and must find the same statements again.

#include "db/sql/sql_statements.h"
#include "support/database_fixture.h"
#include "support/fake_server.h"
#include "support/test_main.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>
#include <QtCore/QStringList>
#include <QtCore/QtEndian>
#include <QtTest/QTest>

#include <optional>

namespace {

QByteArray be32(quint32 value)
{
    QByteArray bytes(4, '\0');
    qToBigEndian(value, bytes.data());
    return bytes;
}

quint32 read_be32(const QByteArray &bytes)
{
    return bytes.size() < 4 ? 0 : qFromBigEndian<quint32>(bytes.constData());
}

// A PostgreSQL backend message: its type, its length, its body.
QByteArray pg_message(char type, const QByteArray &body)
{
    return type + be32(quint32(body.size() + 4)) + body;
}

// Whether the statement sets standard_conforming_strings for the session, and to what.
std::optional<bool> sets_conforming_strings(const QByteArray &statement)
{
    static const QRegularExpression set(
        QStringLiteral(
            "^\\s*(SET\\s+(SESSION\\s+)?standard_conforming_strings\\s*(=|TO)\\s*'?(on|off|"
            "true|false|default)'?|RESET\\s+(standard_conforming_strings|ALL))\\s*;?\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = set.match(QString::fromUtf8(statement));
    if (!match.hasMatch())
        return std::nullopt;
    const QString value = match.captured(4).toLower();
    return value != QLatin1String("off") && value != QLatin1String("false");
}

// The fake PostgreSQL server: no encryption, no password, every query a success. Gives the
// text of each query that came.
void serve_postgres(FakeServer::Peer &peer, QList<QByteArray> &queries)
{
    for (;;) {
        const quint32 length = read_be32(peer.read(4));
        const QByteArray body = peer.read(qsizetype(length) - 4);
        if (length < 8 || body.size() != qsizetype(length) - 4)
            return;
        const quint32 code = read_be32(body);
        if (code == 80877103 || code == 80877104) { // SSLRequest, GSSENCRequest
            peer.write("N");
            continue;
        }
        break; // the startup message
    }
    QByteArray hello = pg_message('R', be32(0));
    const char *parameters[][2]
        = {{"server_version", "15.0"},  {"server_encoding", "UTF8"},
           {"client_encoding", "UTF8"}, {"standard_conforming_strings", "on"},
           {"DateStyle", "ISO, MDY"},   {"integer_datetimes", "on"}};
    for (const auto &parameter : parameters)
        hello += pg_message('S', QByteArray(parameter[0]) + '\0' + parameter[1] + '\0');
    hello += pg_message('K', be32(4242) + be32(4343));
    hello += pg_message('Z', "I");
    peer.write(hello);
    for (;;) {
        const QByteArray type = peer.read(1);
        const quint32 length = read_be32(peer.read(4));
        if (type.size() != 1 || length < 4)
            return;
        QByteArray body = peer.read(qsizetype(length) - 4);
        if (type == "X")
            return;
        if (type != "Q")
            continue;
        body.chop(1); // its NUL
        queries.append(body);
        // As a server does, it reports the new value of a setting that the client follows.
        QByteArray answer = pg_message('C', QByteArray("SELECT 0") + '\0');
        if (const std::optional<bool> conforming = sets_conforming_strings(body))
            answer += pg_message('S',
                                 QByteArray("standard_conforming_strings") + '\0'
                                     + (*conforming ? "on" : "off") + '\0');
        peer.write(answer + pg_message('Z', "I"));
    }
}

// A MySQL packet of the given sequence number.
QByteArray my_packet(quint8 sequence, const QByteArray &payload)
{
    QByteArray packet(4, '\0');
    const quint32 size = quint32(payload.size());
    packet[0] = char(size & 0xff);
    packet[1] = char((size >> 8) & 0xff);
    packet[2] = char((size >> 16) & 0xff);
    packet[3] = char(sequence);
    return packet + payload;
}

// One payload from the client, its parts joined when it spans packets; empty at the end.
QByteArray my_read(FakeServer::Peer &peer)
{
    QByteArray payload;
    for (;;) {
        const QByteArray header = peer.read(4);
        if (header.size() != 4)
            return {};
        const quint32 size
            = quint8(header[0]) | (quint8(header[1]) << 8) | (quint32(quint8(header[2])) << 16);
        const QByteArray part = peer.read(qsizetype(size));
        if (part.size() != qsizetype(size))
            return {};
        payload += part;
        if (size < 0xffffff)
            return payload;
    }
}

QByteArray my_ok(quint8 sequence)
{
    return my_packet(sequence, QByteArray("\x00\x00\x00\x02\x00\x00\x00", 7));
}

// The fake MySQL server: a MariaDB greeting without TLS, any login taken, every statement a
// success. Gives the text of each statement that came.
void serve_mysql(FakeServer::Peer &peer, QList<QByteArray> &queries)
{
    // LONG_PASSWORD, FOUND_ROWS, LONG_FLAG, CONNECT_WITH_DB, PROTOCOL_41, TRANSACTIONS,
    // SECURE_CONNECTION, MULTI_STATEMENTS, MULTI_RESULTS, PLUGIN_AUTH.
    const quint32 capabilities
        = 0x1 | 0x2 | 0x4 | 0x8 | 0x200 | 0x2000 | 0x8000 | 0x10000 | 0x20000 | 0x80000;
    QByteArray greeting;
    greeting += '\x0a';
    greeting += QByteArray("5.5.5-10.11.0-MariaDB") + '\0';
    greeting += QByteArray("\x01\x00\x00\x00", 4); // connection id
    greeting += "abcdefgh";
    greeting += '\0';
    greeting += char(capabilities & 0xff);
    greeting += char((capabilities >> 8) & 0xff);
    greeting += '\x2d'; // utf8mb4
    greeting += QByteArray("\x02\x00", 2); // autocommit
    greeting += char((capabilities >> 16) & 0xff);
    greeting += char((capabilities >> 24) & 0xff);
    greeting += char(21);
    greeting += QByteArray(10, '\0');
    greeting += QByteArray("ijklmnopqrst") + '\0';
    greeting += QByteArray("mysql_native_password") + '\0';
    peer.write(my_packet(0, greeting));
    if (my_read(peer).isEmpty())
        return;
    peer.write(my_ok(2));
    for (;;) {
        const QByteArray command = my_read(peer);
        if (command.isEmpty() || command[0] == '\x01') // COM_QUIT
            return;
        if (command[0] == '\x03') { // COM_QUERY
            queries.append(command.mid(1));
        } else if (command[0] == '\x02') {
            // COM_INIT_DB: the client's "use", a command of its own with a query of its own
            // before it; the server takes the same as the statement USE.
            if (!queries.isEmpty() && queries.back() == "SELECT DATABASE()")
                queries.removeLast();
            queries.append("use " + command.mid(1));
        }
        peer.write(my_ok(1));
    }
}

// What psql sends for the text, or nothing when it could not run.
std::optional<QStringList> psql_statements(const QString &text, QString &why)
{
    QList<QByteArray> queries;
    FakeServer server([&queries](FakeServer::Peer &peer) { serve_postgres(peer, queries); });
    QProcess psql;
    psql.setStandardOutputFile(QProcess::nullDevice());
    psql.setStandardErrorFile(QProcess::nullDevice());
    psql.start(QStringLiteral("psql"),
               {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-f"),
                QStringLiteral("-"),
                QStringLiteral("host=127.0.0.1 port=%1 user=corpus dbname=corpus sslmode=disable "
                               "gssencmode=disable connect_timeout=5")
                    .arg(server.port())});
    if (!psql.waitForStarted()) {
        why = QStringLiteral("psql does not start: ") + psql.errorString();
        return std::nullopt;
    }
    psql.write(text.toUtf8());
    psql.closeWriteChannel();
    if (!psql.waitForFinished(60000)) {
        psql.kill();
        psql.waitForFinished();
        why = QStringLiteral("psql did not finish");
        return std::nullopt;
    }
    server.finish();
    QStringList statements;
    for (const QByteArray &query : queries)
        statements.append(QString::fromUtf8(query));
    return statements;
}

// What the mariadb client sends for the text, or nothing when it could not run.
std::optional<QStringList> mariadb_statements(const QString &text, QString &why)
{
    QList<QByteArray> queries;
    FakeServer server([&queries](FakeServer::Peer &peer) { serve_mysql(peer, queries); });
    QProcess client;
    client.setStandardOutputFile(QProcess::nullDevice());
    client.setStandardErrorFile(QProcess::nullDevice());
    client.start(QStringLiteral("mariadb"),
                 {QStringLiteral("--no-defaults"), QStringLiteral("--host=127.0.0.1"),
                  QStringLiteral("--port=%1").arg(server.port()), QStringLiteral("--user=corpus"),
                  QStringLiteral("--skip-ssl"), QStringLiteral("--comments"),
                  QStringLiteral("--force"), QStringLiteral("--batch"),
                  QStringLiteral("--connect-timeout=5")});
    if (!client.waitForStarted()) {
        why = QStringLiteral("mariadb does not start: ") + client.errorString();
        return std::nullopt;
    }
    client.write(text.toUtf8());
    client.closeWriteChannel();
    if (!client.waitForFinished(60000)) {
        client.kill();
        client.waitForFinished();
        why = QStringLiteral("mariadb did not finish");
        return std::nullopt;
    }
    server.finish();
    QStringList statements;
    for (const QByteArray &query : queries)
        statements.append(QString::fromUtf8(query));
    return statements;
}

// The text of a script as the program would be given it from psql's: psql's meta-commands
// left out (a line of one becomes an empty line, one after a statement ends it), and the data
// lines of a COPY FROM stdin with them.
QString without_psql_commands(const QString &script)
{
    static const QRegularExpression copy_from_stdin(QStringLiteral("\\bFROM\\s+stdin\\b[^;]*;"),
                                                    QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression variable(
        QStringLiteral("(?<!:):(['\"])([A-Za-z_][A-Za-z0-9_]*)\\1"));
    // The meta-commands that send the statement before them.
    static const QRegularExpression sending_command(
        QStringLiteral("\\\\(g|gx|gset|gexec|gdesc|crosstabview|watch)\\b.*$"));
    QStringList lines = script.split(QLatin1Char('\n'));
    bool copy_data = false;
    for (QString &line : lines) {
        if (copy_data) {
            copy_data = line != QLatin1String("\\.");
            line.clear();
            continue;
        }
        if (line.trimmed().startsWith(QLatin1Char('\\'))) {
            line = line.contains(sending_command) ? QStringLiteral(";") : QString();
            continue;
        }
        line.replace(sending_command, QStringLiteral(";"));
        // psql puts the values of its variables in place of :'name' and :"name"; those of its
        // own (LAST_ERROR_MESSAGE, say) are set however the script goes.
        line.replace(variable, QStringLiteral("\\1\\2\\1"));
        line.replace(QStringLiteral("\\;"), QStringLiteral(";"));
        copy_data = line.contains(copy_from_stdin);
    }
    return lines.join(QLatin1Char('\n'));
}

// A statement as both sides are compared: without the comments before it and without its white
// space (the mariadb client puts a space after a comment that it keeps), the semicolon after it
// left out.
QString normal(DatabaseKind kind, QStringView text)
{
    qsizetype i = 0;
    for (;;) {
        while (i < text.size() && text[i].isSpace())
            ++i;
        const QStringView rest = text.sliced(i);
        if (rest.startsWith(u"--") || (kind == DatabaseKind::MySQL && rest.startsWith(u"#"))) {
            while (i < text.size() && text[i] != u'\n')
                ++i;
        } else if (rest.startsWith(u"/*") && !rest.startsWith(u"/*!")
                   && !rest.startsWith(u"/*M!")) {
            // PostgreSQL nests block comments.
            int depth = 0;
            do {
                if (text.sliced(i).startsWith(u"/*")) {
                    depth += kind == DatabaseKind::PostgreSQL || depth == 0 ? 1 : 0;
                    i += 2;
                } else if (text.sliced(i).startsWith(u"*/")) {
                    --depth;
                    i += 2;
                } else {
                    ++i;
                }
            } while (depth > 0 && i < text.size());
        } else {
            break;
        }
    }
    QString code;
    for (const QChar c : text.sliced(i)) {
        if (!c.isSpace())
            code += c;
    }
    while (code.endsWith(QLatin1Char(';')))
        code.chop(1);
    return code;
}

// Statements as compared (keys) and as they stand (texts), side by side.
struct Statements
{
    QStringList keys;
    QStringList texts;
    void add(DatabaseKind kind, QStringView text)
    {
        const QString key = normal(kind, text);
        if (key.isEmpty())
            return; // comments alone
        keys.append(key);
        texts.append(text.toString());
    }
};

void add_scanned(DatabaseKind kind, QStringView text, std::optional<bool> escapes, Statements &out)
{
    const std::vector<SqlStatement> statements = split_statements(kind, text, escapes);
    for (const SqlStatement &statement : statements) {
        const QStringView code
            = text.sliced(statement.code_start, statement.end - statement.code_start);
        out.add(kind, code);
        // The program scans each Execute's text with the session's setting as it is then: a
        // text after one that changes it is scanned the new way.
        if (kind != DatabaseKind::PostgreSQL || !statement.has_code())
            continue;
        if (const std::optional<bool> conforming = sets_conforming_strings(code.toUtf8())) {
            if (statement.end < text.size())
                add_scanned(kind, text.sliced(statement.end + 1), !*conforming, out);
            return;
        }
    }
}

// The statements that the scan finds in the text.
Statements scanned(DatabaseKind kind, const QString &text)
{
    Statements out;
    add_scanned(kind, text, std::nullopt, out);
    return out;
}

Statements normalised(DatabaseKind kind, const QStringList &sent)
{
    Statements out;
    for (const QString &statement : sent)
        out.add(kind, statement);
    return out;
}

// The first statement where the two lists differ, for the failure message: where in it they
// part, with some text around.
QString first_difference(const QStringList &client, const QStringList &program)
{
    qsizetype k = 0;
    while (k < client.size() && k < program.size() && client[k] == program[k])
        ++k;
    const QString a = k < client.size() ? client[k] : QString();
    const QString b = k < program.size() ? program[k] : QString();
    qsizetype at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at])
        ++at;
    const qsizetype from = qMax(qsizetype(0), at - 120);
    return QStringLiteral("%1 statements against the client's %2; statement %3 differs at "
                          "character %4:\nclient:  \"%5\"\nprogram: \"%6\"")
        .arg(program.size())
        .arg(client.size())
        .arg(k + 1)
        .arg(at)
        .arg(a.mid(from, 240), b.mid(from, 240));
}

// A statement of the program's that the client sent in pieces, and the first of those.
struct Cut
{
    QString statement;
    QString piece;
};

// Empty when the client's statements are the program's, but for statements that the client
// sent in pieces (each of them noted); otherwise where they first differ.
QString align(const Statements &client, const Statements &program, QList<Cut> &cuts)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < client.keys.size() && j < program.keys.size()) {
        if (client.keys[i] == program.keys[j]) {
            ++i;
            ++j;
            continue;
        }
        QString joined = client.keys[i];
        qsizetype k = i + 1;
        while (joined != program.keys[j] && joined.size() < program.keys[j].size()
               && k < client.keys.size())
            joined += QLatin1Char(';') + client.keys[k++];
        if (joined != program.keys[j])
            return first_difference(client.keys.mid(i), program.keys.mid(j));
        cuts.append({program.texts[j], client.texts[i]});
        i = k;
        ++j;
    }
    if (i < client.keys.size() || j < program.keys.size())
        return first_difference(client.keys.mid(i), program.keys.mid(j));
    return {};
}

// How the server answers the statement: nothing when it runs, else its failure's cause.
std::optional<FailureCause> cause_of(Connection &connection, const QString &statement)
{
    try {
        run(connection, statement);
        connection.rollback();
    } catch (const DatabaseError &error) {
        return error.cause();
    }
    return std::nullopt;
}

bool sets_delimiter(const QString &script)
{
    static const QRegularExpression delimiter(QStringLiteral("^\\s*DELIMITER\\s"),
                                              QRegularExpression::CaseInsensitiveOption
                                                  | QRegularExpression::MultilineOption);
    return script.contains(delimiter);
}

// The scripts of a corpus directory, one data row each; none when it is not there.
void add_script_rows(const QString &directory, const QString &source)
{
    QTest::addColumn<QString>("path");
    const QDir dir(directory);
    const QStringList names = dir.entryList({QStringLiteral("*.sql")}, QDir::Files, QDir::Name);
    for (const QString &name : names)
        QTest::newRow(qPrintable(name)) << dir.filePath(name);
    if (names.isEmpty())
        QTest::newRow(qPrintable(QStringLiteral("no scripts: ") + source)) << QString();
}

QString read_script(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

bool corpus_required()
{
    return qEnvironmentVariable("CI") == QLatin1String("true");
}

} // namespace

class TestScanCorpus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void postgres_regression_scripts_data();
    void postgres_regression_scripts();
    void mariadb_installed_scripts_data();
    void mariadb_installed_scripts();
};

void TestScanCorpus::postgres_regression_scripts_data()
{
    add_script_rows(qEnvironmentVariable("QUARNVEIL_PG_REGRESS_SQL"),
                    QStringLiteral("QUARNVEIL_PG_REGRESS_SQL names no directory of scripts"));
}

void TestScanCorpus::postgres_regression_scripts()
{
    QFETCH(QString, path);
    if (path.isEmpty()) {
        if (corpus_required())
            QFAIL("no PostgreSQL regression scripts (CI=true); scripts/test fetches them");
        QSKIP("no PostgreSQL regression scripts; scripts/test fetches them");
    }
    if (QStandardPaths::findExecutable(QStringLiteral("psql")).isEmpty())
        QSKIP("no psql");
    if (path.endsWith(QLatin1String("/psql.sql")))
        QSKIP("psql.sql tests psql's own commands: \\if blocks whose inactive branches it never "
              "sends, and \\\\ within a line");
    const QString text = without_psql_commands(read_script(path));
    QString why;
    const std::optional<QStringList> sent = psql_statements(text, why);
    QVERIFY2(sent, qPrintable(why));
    const QStringList client = normalised(DatabaseKind::PostgreSQL, *sent).keys;
    const QStringList program = scanned(DatabaseKind::PostgreSQL, text).keys;
    QVERIFY2(!client.isEmpty(), "psql sent nothing");
    QVERIFY2(client == program, qPrintable(first_difference(client, program)));
}

void TestScanCorpus::mariadb_installed_scripts_data()
{
    QString directory = qEnvironmentVariable("QUARNVEIL_MYSQL_SCRIPTS");
    if (directory.isEmpty())
        directory = QStringLiteral("/usr/share/mysql");
    add_script_rows(directory, QStringLiteral("no SQL scripts in ") + directory);
}

void TestScanCorpus::mariadb_installed_scripts()
{
    QFETCH(QString, path);
    if (path.isEmpty()) {
        if (corpus_required())
            QFAIL("no MariaDB scripts (CI=true); the mariadb-server package installs them");
        QSKIP("no MariaDB scripts; the mariadb-server package installs them");
    }
    if (QStandardPaths::findExecutable(QStringLiteral("mariadb")).isEmpty())
        QSKIP("no mariadb client");
    const QString script = read_script(path);
    QString why;
    const std::optional<QStringList> sent = mariadb_statements(script, why);
    QVERIFY2(sent, qPrintable(why));
    const Statements client = normalised(DatabaseKind::MySQL, *sent);
    QVERIFY2(!client.keys.isEmpty(), "the client sent nothing");
    // A script that sets a DELIMITER is given as the client's statements, each ended by a
    // semicolon; any other as it stands.
    const QString text = sets_delimiter(script) ? sent->join(QStringLiteral(";\n")) : script;
    const Statements program = scanned(DatabaseKind::MySQL, text);
    QList<Cut> cuts;
    const QString difference = align(client, program, cuts);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    if (cuts.isEmpty())
        return;

    // Where the client cut a compound statement or a program's body at its inner semicolons
    // (it knows them only inside a DELIMITER, while these scripts are written for the server's
    // bootstrap, which reads them whole), the server must find a syntax error in the client's
    // first piece and none in the program's statement.
    ServerParams server;
    REQUIRE_SERVER(DatabaseKind::MySQL, server);
    std::unique_ptr<Connection> connection;
    DB_TRY(connection = open_target(server_target(DatabaseKind::MySQL, server)));
    for (const Cut &cut : cuts) {
        QCOMPARE(cause_of(*connection, cut.piece), std::optional(FailureCause::Syntax));
        const std::optional<FailureCause> whole = cause_of(*connection, cut.statement);
        QVERIFY2(whole != FailureCause::Syntax, qPrintable(cut.statement));
    }
    DB_TRY(connection->close());
}

QUARNVEIL_TEST_MAIN(TestScanCorpus)
#include "tst_scan_corpus.moc"
