// The PostgreSQL and MariaDB backends against the throwaway servers of the test services.

#include "db/backends/database_backend.h"
#include "db/backends/socket_keepalive.h"
#include "db/grid/cell_text.h"
#include "support/database_fixture.h"
#include "support/servers.h"
#include "support/test_main.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QMetaType>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <filesystem>
#elif defined(Q_OS_WIN)
#include <winsock2.h>
#endif

#include <atomic>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

// Exercises live server sessions and compares what the server, or the operating system's socket
// layer, reports with what the backend should have set up. A typical test fetches its data row,
// has REQUIRE_SERVER supply a ServerParams, opens a connection through open_server inside DB_TRY
// and compares the Result that run gives. Expected errors go through failure_of instead, and are
// checked first for being there and then, mostly, for their text. The two socket tests follow a
// longer path: client_port asks the server for the connection's port, socket_on_port finds the
// process's own socket with that port, and int_option or timeout_option reads its settings while
// the connection is still open.
Q_DECLARE_METATYPE(Value)

namespace {

// Uses the params as they stand, so a test that first changes the host or the database aims the
// connection at the changed target.
std::unique_ptr<Connection> open_server(DatabaseKind kind, const ServerParams &params)
{
    return open_target(server_target(kind, params));
}

#ifdef Q_OS_LINUX
// This process's TCP socket whose own end has the port; -1 when there is none.
int socket_on_port(int port)
{
    // With the error_code forms a directory that can't be read ends the loop instead of throwing,
    // and the search then gives -1.
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/self/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        bool numeric = false;
        // Entries here are named after the descriptor numbers, so the file name itself is the
        // descriptor to ask about.
        const int fd = QString::fromStdString(it->path().filename().string()).toInt(&numeric);
        // sockaddr_storage has room for an address of whichever family the descriptor turns out to
        // have; the family is looked at only after the call.
        sockaddr_storage address {};
        socklen_t size = sizeof address;
        // getsockname fails on descriptors that are not sockets, such as files and pipes, which
        // drops them here.
        if (!numeric || getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            continue;
        // The port is stored in network byte order, hence ntohs: 50000 is 0xC350, which a
        // little-endian machine would otherwise read as 0x50C3, or 20675. Only IPv4 sockets match,
        // so a connection made over IPv6 is not found.
        if (address.ss_family == AF_INET
            && ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port) == port)
            return fd;
    }
    return -1;
}

// A failed read gives -1 rather than a leftover value, so a caller's comparison with the expected
// setting fails too.
int int_option(int fd, int level, int name)
{
    int value = -1;
    socklen_t size = sizeof value;
    return getsockopt(fd, level, name, &value, &size) == 0 ? value : -1;
}

long timeout_option(int fd, int name)
{
    // Starts at -1 seconds so that a call that left the value untouched could not look like 0,
    // which means no time-out.
    timeval value {-1, 0};
    socklen_t size = sizeof value;
    // The option is a timeval here, turned into milliseconds to match the Windows version: 2 s and
    // 500000 µs give 2000 + 500 = 2500.
    return getsockopt(fd, SOL_SOCKET, name, &value, &size) == 0
        ? value.tv_sec * 1000 + value.tv_usec / 1000
        : -1;
}
#elif defined(Q_OS_WIN)
// This process's TCP socket whose own end has the port; -1 when there is none. Socket
// handles are kernel handles: multiples of 4, and below 2^16 in a process of this size.
qintptr socket_on_port(int port)
{
    // Tries the 16383 values from 4 to 0xFFFC. Handles of other kinds make getsockname fail and
    // are passed over, as are sockets whose address does not fit a sockaddr_in.
    for (quintptr handle = 4; handle < 0x10000; handle += 4) {
        sockaddr_in address {};
        int size = sizeof address;
        if (getsockname(SOCKET(handle), reinterpret_cast<sockaddr *>(&address), &size) == 0
            && address.sin_family == AF_INET && ntohs(address.sin_port) == port)
            return qintptr(handle);
    }
    // The signed return type keeps -1 below zero, so the callers' check for fd >= 0 works the same
    // on both platforms.
    return -1;
}

// Zero first: Wine writes a single byte for a BOOL option.
int int_option(qintptr socket, int level, int name)
{
    // With -1 as the start, a single written byte of 1 would leave 0xFFFFFF01; from zero it reads
    // as 1.
    DWORD value = 0;
    int size = sizeof value;
    return getsockopt(SOCKET(socket), level, name, reinterpret_cast<char *>(&value), &size) == 0
        ? int(value)
        : -1;
}

long timeout_option(qintptr socket, int name)
{
    // Windows keeps these time-outs as a DWORD of milliseconds, not as a timeval, so the plain
    // integer read is enough.
    return int_option(socket, SOL_SOCKET, name);
}
#endif

// The port of the connection's own end, as the server sees it.
[[maybe_unused]] int client_port(DatabaseKind kind, Connection &connection)
{
    const Result result
        = run(connection,
              kind == DatabaseKind::PostgreSQL
                  ? QStringLiteral("SELECT inet_client_port()")
                  : QStringLiteral("SELECT SUBSTRING_INDEX(HOST, ':', -1) FROM "
                                   "information_schema.PROCESSLIST WHERE ID = CONNECTION_ID()"));
    // The query opened a transaction, which would otherwise stay open through the rest of the
    // test.
    connection.commit();
    // Going through cell_text lets one line handle both the numeric cell and the text cell.
    return cell_text(result.rows.at(0).at(0)).toInt();
}

} // namespace

class TestServerBackends : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { home_ = std::make_unique<TempHome>(); }
    void cleanup() { home_.reset(); }

    void session_settings_data();
    void session_settings();
    void option_like_names_stay_names_data();
    void option_like_names_stay_names();
    void postgres_transaction_begins_before_every_statement();
    void postgres_aborted_transaction_until_rollback();
    void postgres_copy_leaves_the_connection_usable_data();
    void postgres_copy_leaves_the_connection_usable();
    void mysql_call_gives_the_procedure_result_data();
    void mysql_call_gives_the_procedure_result();
    void mysql_escape_mode_of_the_session_data();
    void mysql_escape_mode_of_the_session();
    void mysql_local_infile_refused();
    void no_time_out_cuts_a_statement_off_data();
    void no_time_out_cuts_a_statement_off();
    void a_vanished_peer_ends_the_wait_data();
    void a_vanished_peer_ends_the_wait();
    void mysql_host_and_port_mean_that_host_and_port_data();
    void mysql_host_and_port_mean_that_host_and_port();
    void connect_without_support_data();
    void connect_without_support();
    void mysql_sessions_are_encrypted_where_the_server_offers_tls_data();
    void mysql_sessions_are_encrypted_where_the_server_offers_tls();
    void mysql_access_denied_names_the_local_socket_data();
    void mysql_access_denied_names_the_local_socket();
    void mysql_packet_too_large_names_its_cause_data();
    void mysql_packet_too_large_names_its_cause();

private:
    std::unique_ptr<TempHome> home_;
};

void TestServerBackends::session_settings_data()
{
    QTest::addColumn<DatabaseKind>("kind");
    QTest::addColumn<QString>("query");
    // The expected cell is a Value, not a text, so a row states the kind of value as well as its
    // content: the date below is a Temporal, the autocommit flag an integer.
    QTest::addColumn<Value>("expected");
    // The test database defaults to LATIN1 and a non-ISO date style, so these show the
    // backend's own settings.
    QTest::newRow("PostgreSQL client encoding")
        << DatabaseKind::PostgreSQL << QStringLiteral("SHOW client_encoding")
        << Value {QStringLiteral("UTF8")};
    // Under the SQL or German date styles the server would write the same day as 02/29/2024 or
    // 29.02.2024.
    QTest::newRow("PostgreSQL dates in ISO order")
        << DatabaseKind::PostgreSQL << QStringLiteral("SELECT DATE '2024-02-29'")
        << Value {Temporal {QStringLiteral("2024-02-29")}};
    // With autocommit off, changes wait for an explicit commit, as they do in the transactions
    // that the PostgreSQL side begins itself.
    QTest::newRow("MySQL autocommit off")
        << DatabaseKind::MySQL << QStringLiteral("SELECT @@autocommit") << Value {std::int64_t {0}};
    QTest::newRow("MySQL character set")
        << DatabaseKind::MySQL << QStringLiteral("SELECT @@character_set_client")
        << Value {QStringLiteral("utf8mb4")};
}

void TestServerBackends::session_settings()
{
    QFETCH(DatabaseKind, kind);
    QFETCH(QString, query);
    QFETCH(Value, expected);
    ServerParams params;
    REQUIRE_SERVER(kind, params);
    std::unique_ptr<Connection> connection;
    Result result;
    // connection and result are declared before the macro because the checks after it still need
    // them.
    DB_TRY(connection = open_server(kind, params); result = run(*connection, query));
    QCOMPARE(result.columns.size(), 1);
    COMPARE_ROWS(result.rows, one(expected));
    DB_TRY(connection->close());
}

void TestServerBackends::option_like_names_stay_names_data()
{
    QTest::addColumn<DatabaseKind>("kind");
    QTest::addColumn<bool>("in_host"); // otherwise in the database name
    QTest::addColumn<QString>("text"); // %1: the test database's real name
    // Gives four rows, host and database for each kind. The text from qPrintable lives only until
    // the end of its statement, which is enough because newRow keeps its own copy of the name.
    for (const DatabaseKind kind : {DatabaseKind::PostgreSQL, DatabaseKind::MySQL}) {
        const QString name = kind_name(kind);
        // Pasted unquoted into a connection string of the key=value sort, this would split at the
        // space into a host and a database option.
        QTest::newRow(qPrintable(name + QStringLiteral(" host")))
            << kind << true << QStringLiteral("127.0.0.1 dbname=%1");
        // Read as options, this names the real database and the connection would open.
        QTest::newRow(qPrintable(name + QStringLiteral(" database")))
            << kind << false << QStringLiteral("dbname=%1");
    }
}

void TestServerBackends::option_like_names_stay_names()
{
    QFETCH(DatabaseKind, kind);
    QFETCH(bool, in_host);
    QFETCH(QString, text);
    ServerParams params;
    REQUIRE_SERVER(kind, params);
    const QString value = text.arg(params.database);
    (in_host ? params.host : params.database) = value;
    const auto message = failure_of([&] { open_server(kind, params); });
    QVERIFY2(message, "the text was read as connection options");
    // The error has to quote the whole text, which shows that it was taken as one name; a failure
    // for some other reason would not pass.
    QVERIFY2(message->contains(value), qPrintable(*message));
}

void TestServerBackends::postgres_transaction_begins_before_every_statement()
{
    ServerParams params;
    REQUIRE_SERVER(DatabaseKind::PostgreSQL, params);
    std::unique_ptr<Connection> session;
    std::unique_ptr<Connection> observer;
    QString pid;
    // The commit after session_id ends the transaction which that query began; without it the
    // first check would find "idle in transaction".
    DB_TRY(session = open_server(DatabaseKind::PostgreSQL, params);
           observer = open_server(DatabaseKind::PostgreSQL, params);
           pid = session_id(DatabaseKind::PostgreSQL, *session); session->commit());
    // What the server says of the session, read in a transaction of the observer's own (the
    // activity view holds still within one).
    const auto state = [&] {
        const Result result
            = run(*observer,
                  QStringLiteral("SELECT state FROM pg_stat_activity WHERE pid = %1").arg(pid));
        // Without this commit the later calls would go on showing the first "idle", and the middle
        // check would fail.
        observer->commit();
        return result.rows;
    };
    Rows rows;
    DB_TRY(rows = state());
    COMPARE_ROWS(rows, one(QStringLiteral("idle")));
    // A lone SELECT with no BEGIN before it would leave the session "idle" again, so "idle in
    // transaction" proves that the backend began a transaction first.
    DB_TRY(run(*session, QStringLiteral("SELECT 1")); rows = state());
    COMPARE_ROWS(rows, one(QStringLiteral("idle in transaction")));
    // Only the commit ends the transaction; the statement's own end did not.
    DB_TRY(session->commit(); rows = state());
    COMPARE_ROWS(rows, one(QStringLiteral("idle")));
}

void TestServerBackends::postgres_aborted_transaction_until_rollback()
{
    ServerParams params;
    REQUIRE_SERVER(DatabaseKind::PostgreSQL, params);
    std::unique_ptr<Connection> connection;
    DB_TRY(connection = open_server(DatabaseKind::PostgreSQL, params));
    // The error happens on the server, inside the open transaction, and so puts that transaction
    // into its aborted state.
    const auto first = failure_of([&] { run(*connection, QStringLiteral("SELECT 1/0")); });
    QVERIFY2(first, "division by zero succeeded");
    QVERIFY2(first->contains(QLatin1String("division by zero")), qPrintable(*first));
    // This valid statement must fail as well: the backend neither rolls back by itself after an
    // error nor hides the state from the caller.
    const auto next = failure_of([&] { run(*connection, QStringLiteral("SELECT 1")); });
    QVERIFY2(next, "a statement ran in the aborted transaction");
    QVERIFY2(next->contains(QLatin1String("current transaction is aborted")), qPrintable(*next));
    Result result;
    // A ROLLBACK typed as an ordinary statement has to reach the server without being refused, and
    // gives a result without columns.
    DB_TRY(result = run(*connection, QStringLiteral("ROLLBACK")));
    QVERIFY(result.columns.isEmpty());
    // Selects 2 where the refused statement selected 1, so the row can only come from this run, in
    // a new transaction.
    DB_TRY(result = run(*connection, QStringLiteral("SELECT 2")));
    COMPARE_ROWS(result.rows, one(std::int64_t {2}));
}

void TestServerBackends::postgres_copy_leaves_the_connection_usable_data()
{
    QTest::addColumn<QString>("copy");
    QTest::addColumn<QString>("failure"); // empty: the COPY succeeds without columns
    // COPY FROM STDIN makes the server wait for data from the client. Unless the backend ends that
    // state, the next statement on the connection can't run.
    QTest::newRow("from the client") << QStringLiteral("COPY %1 FROM STDIN")
                                     << QStringLiteral("COPY FROM STDIN is not supported");
    // Here the server sends the rows outside a normal result set; they have to be read to the end
    // before the connection takes another statement.
    QTest::newRow("to the client") << QStringLiteral("COPY %1 TO STDOUT") << QString();
}

void TestServerBackends::postgres_copy_leaves_the_connection_usable()
{
    QFETCH(QString, copy);
    QFETCH(QString, failure);
    ServerParams params;
    REQUIRE_SERVER(DatabaseKind::PostgreSQL, params);
    // Locals are destroyed in reverse order, so the connection goes first and tables last.
    // Swapped, tables would end while this test's transaction was still open.
    TestTables tables(server_target(DatabaseKind::PostgreSQL, params));
    const QString table_name = tables.name_for("srv");
    std::unique_ptr<Connection> connection;
    // Nothing is committed here: the table exists only in this connection's open transaction, so
    // the COPY has to run on the same connection. The one arg call fills both places marked %1.
    DB_TRY(connection = open_server(DatabaseKind::PostgreSQL, params);
           run(*connection,
               QStringLiteral("CREATE TABLE %1 (a INTEGER); INSERT INTO %1 VALUES (1)")
                   .arg(table_name)));
    Result result;
    if (failure.isEmpty()) {
        DB_TRY(result = run(*connection, copy.arg(table_name)));
        QVERIFY(result.columns.isEmpty());
    } else {
        const auto message = failure_of([&] { run(*connection, copy.arg(table_name)); });
        QVERIFY2(message, "the COPY succeeded");
        QVERIFY2(message->contains(failure), qPrintable(*message));
        // The refused COPY aborted the transaction, so SELECT 5 would fail without this. It also
        // undoes the CREATE TABLE, which the remaining check doesn't need.
        DB_TRY(run(*connection, QStringLiteral("ROLLBACK")));
    }
    // The real point of both rows: an ordinary query still gets its own answer after the COPY.
    DB_TRY(result = run(*connection, QStringLiteral("SELECT 5")));
    COMPARE_ROWS(result.rows, one(std::int64_t {5}));
}

void TestServerBackends::mysql_call_gives_the_procedure_result_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("text"); // %p: the procedure
    QTest::addColumn<QStringList>("columns");
    QTest::addColumn<Rows>("rows");
    // The two sets differ in column names and column count, so picking the wrong one shows in the
    // columns as well as in the rows.
    const QString two = QStringLiteral("BEGIN SELECT 1 AS a; SELECT 2 AS b, 'x' AS c; END");
    const QStringList bc {QStringLiteral("b"), QStringLiteral("c")};
    const Rows two_x {Row {std::int64_t {2}, QStringLiteral("x")}};
    QTest::newRow("the last of two result sets") << two << "CALL %p()" << bc << two_x;
    QTest::newRow("a comment after it") << two << "CALL %p(); -- done" << bc << two_x;
    // A set without rows still has columns, so it counts as the last one: the result is b with no
    // rows, not the filled set a before it.
    QTest::newRow("an empty last result set")
        << "BEGIN SELECT 1 AS a; SELECT 2 AS b FROM DUAL WHERE 1 = 0; END"
        << "CALL %p()" << QStringList {QStringLiteral("b")} << Rows {};
    // DO gives a status but no columns, so it does not displace the set before it and a with its 1
    // remains.
    QTest::newRow("a statement without a result set last")
        << "BEGIN SELECT 1 AS a; DO 0; END"
        << "CALL %p()" << QStringList {QStringLiteral("a")} << one(std::int64_t {1});
    QTest::newRow("no result set") << "BEGIN DO 0; END"
                                   << "CALL %p()" << QStringList {} << Rows {};
    // The call's sets a, b and c give way to z, since the SELECT is the last statement of the
    // text.
    QTest::newRow("a query after the call")
        << two << "CALL %p(); SELECT 3 AS z" << QStringList {QStringLiteral("z")}
        << one(std::int64_t {3});
    // The reverse order: the call comes last and gives nothing, so the result is empty. The 3 of
    // the earlier query must not be carried over as if the call had produced it.
    QTest::newRow("a call without result sets after a query")
        << "BEGIN DO 0; END"
        << "SELECT 3 AS z; CALL %p()" << QStringList {} << Rows {};
}

// A CALL's result is the last result set with columns that its procedure gave, not the status
// that ends every CALL; a statement after it is the text's last as always.
void TestServerBackends::mysql_call_gives_the_procedure_result()
{
    QFETCH(QString, body);
    QFETCH(QString, text);
    QFETCH(QStringList, columns);
    QFETCH(Rows, rows);
    ServerParams params;
    REQUIRE_SERVER(DatabaseKind::MySQL, params);
    TestTables tables(server_target(DatabaseKind::MySQL, params));
    // Asks for a procedure's name, where the table tests leave the second argument out.
    const QString procedure_name = tables.name_for("srv", "PROCEDURE");
    std::unique_ptr<Connection> connection;
    Result result;
    // The body holds semicolons of its own, but the server parses BEGIN to END as one statement,
    // so no DELIMITER is needed; that is a command of the mysql client, not SQL. MySQL commits
    // such a CREATE at once, so the procedure outlasts this connection. replace works in place and
    // therefore gets a copy of text.
    DB_TRY(connection = open_server(DatabaseKind::MySQL, params);
           run(*connection, QStringLiteral("CREATE PROCEDURE %1() %2").arg(procedure_name, body));
           result = run(*connection, QString(text).replace(QLatin1String("%p"), procedure_name));
           connection->close());
    QCOMPARE(result.columns, columns);
    COMPARE_ROWS(result.rows, rows);
}

void TestServerBackends::mysql_escape_mode_of_the_session_data()
{
    QTest::addColumn<bool>("no_backslash_escapes");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("columns");
    QTest::addColumn<Rows>("rows");
    // The server sees SELECT 'a\' AS s, '-- x' AS t. Read with backslash escapes, the first text
    // would run on to the quote before the dashes, and the rest of the line would then look like a
    // comment.
    QTest::newRow("comment marks after a closing backslash")
        << true << QStringLiteral("SELECT 'a\\' AS s, '-- x' AS t")
        << QStringList {QStringLiteral("s"), QStringLiteral("t")}
        << Rows {Row {QStringLiteral("a\\"), QStringLiteral("-- x")}};
    // Read with backslash escapes, the text would never close, and the semicolon and the comment
    // would seem to lie inside it.
    QTest::newRow("a path, then a comment")
        << true << QStringLiteral("SELECT 'C:\\' AS path; -- tail")
        << QStringList {QStringLiteral("path")} << one(QStringLiteral("C:\\"));
    // The same for the other quote character, with a block comment in place of a line comment.
    QTest::newRow("a double-quoted text, then a comment")
        << true << QStringLiteral("SELECT \"b\\\" AS q; /* tail */")
        << QStringList {QStringLiteral("q")} << one(QStringLiteral("b\\"));
    // The opposite case, in the server's default mode: the backslash does escape the quote. A
    // reading that ignored it would end the text after "it\" and open a new one at the quote after
    // the s.
    QTest::newRow("an escaped quote, then a comment")
        << false << QStringLiteral("SELECT 'it\\'s' AS s; -- tail")
        << QStringList {QStringLiteral("s")} << one(QStringLiteral("it's"));
}

// The text runs as it stands under the session's own escape mode: a backslash that closes a
// quoted text under NO_BACKSLASH_ESCAPES hides no comment, and a comment after the last
// semicolon still leaves the statement before it the text's result.
void TestServerBackends::mysql_escape_mode_of_the_session()
{
    QFETCH(bool, no_backslash_escapes);
    QFETCH(QString, text);
    QFETCH(QStringList, columns);
    QFETCH(Rows, rows);
    ServerParams params;
    REQUIRE_SERVER(DatabaseKind::MySQL, params);
    std::unique_ptr<Connection> connection;
    Result result;
    // The mode changes by a statement after the connection has opened, so a mode remembered from
    // connecting would be out of date. Assigning sql_mode replaces the whole list, which also
    // leaves ANSI_QUOTES off, so "b\" is a text and not a column name.
    DB_TRY(connection = open_server(DatabaseKind::MySQL, params);
           if (no_backslash_escapes) run(*connection,
                                         QStringLiteral("SET SESSION sql_mode = "
                                                        "'NO_BACKSLASH_ESCAPES'"));
           result = run(*connection, text); connection->close());
    QCOMPARE(result.columns, columns);
    COMPARE_ROWS(result.rows, rows);
}

void TestServerBackends::mysql_local_infile_refused()
{
    ServerParams params;
    REQUIRE_SERVER(DatabaseKind::MySQL, params);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The file really exists and holds two rows, so a failed load can't be put down to a missing
    // file.
    QFile file(dir.filePath(QStringLiteral("rows.txt")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("1\n2\n");
    // Closing writes out the buffered rows before the server or the client could look at the file.
    file.close();
    TestTables tables(server_target(DatabaseKind::MySQL, params));
    const QString table_name = tables.name_for("srv");
    std::unique_ptr<Connection> connection;
    DB_TRY(connection = open_server(DatabaseKind::MySQL, params);
           run(*connection, QStringLiteral("CREATE TABLE %1 (a INTEGER)").arg(table_name)));
    // Only the failure itself is required, not its wording. The two-argument arg fills both places
    // in one pass, so a %2 inside the path would stay as it is.
    const auto message = failure_of([&] {
        run(*connection,
            QStringLiteral("LOAD DATA LOCAL INFILE '%1' INTO TABLE %2")
                .arg(file.fileName(), table_name));
    });
    QVERIFY2(message, "the client sent a local file to the server");
    Result result;
    // Had the file been loaded, the rows 1 and 2 would be here; the empty table shows that nothing
    // arrived before the error either.
    DB_TRY(result = run(*connection, QStringLiteral("SELECT a FROM %1").arg(table_name)));
    COMPARE_ROWS(result.rows, Rows {});
}

void TestServerBackends::no_time_out_cuts_a_statement_off_data()
{
    add_kind_rows(SERVER_KINDS);
}

// The connection's socket has no read or write time-out, which would cut off a statement that
// the server goes on running (a long one, or one waiting for a lock) and leave the connection
// dead; Connector/C puts its read and write time-outs there.
void TestServerBackends::no_time_out_cuts_a_statement_off()
{
#if !defined(Q_OS_LINUX) && !defined(Q_OS_WIN)
    QSKIP("finds the socket through Linux's /proc or among Windows' handles");
#else
    QFETCH(DatabaseKind, kind);
    ServerParams params;
    REQUIRE_SERVER(kind, params);
    std::unique_ptr<Connection> connection;
    int port = 0;
    DB_TRY(connection = open_server(kind, params); port = client_port(kind, *connection));
    // auto because the descriptor is an int on Linux and a qintptr on Windows.
    const auto fd = socket_on_port(port);
    QVERIFY2(fd >= 0, qPrintable(QStringLiteral("no socket on port %1").arg(port)));
    // Zero means that the socket waits without limit. A failed read gives -1 and so fails the
    // comparison too.
    QCOMPARE(timeout_option(fd, SO_RCVTIMEO), 0);
    QCOMPARE(timeout_option(fd, SO_SNDTIMEO), 0);
    // Closed only now, since the lookup and both reads need the socket open.
    DB_TRY(connection->close());
#endif
}

void TestServerBackends::a_vanished_peer_ends_the_wait_data()
{
    add_kind_rows(SERVER_KINDS);
}

// The connection's socket sends keepalive probes after a short silence and gives up on data
// left unacknowledged, so a server that vanished from the network ends a wait with an error
// instead of a wait without end.
void TestServerBackends::a_vanished_peer_ends_the_wait()
{
#if !defined(Q_OS_LINUX) && !defined(Q_OS_WIN)
    QSKIP("finds the socket through Linux's /proc or among Windows' handles");
#else
    QFETCH(DatabaseKind, kind);
    ServerParams params;
    REQUIRE_SERVER(kind, params);
    std::unique_ptr<Connection> connection;
    int port = 0;
    DB_TRY(connection = open_server(kind, params); port = client_port(kind, *connection));
    const auto fd = socket_on_port(port);
    QVERIFY2(fd >= 0, qPrintable(QStringLiteral("no socket on port %1").arg(port)));
    // Checked first because the times below have no effect while keepalive is off.
    QCOMPARE(int_option(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
#ifdef Q_OS_WIN
    // TCP_KEEPIDLE (3), TCP_KEEPINTVL (17) and TCP_KEEPCNT (16), which MinGW's headers lack,
    // read back from Windows 10 1709 on; Wine sets the first two but reads none back.
    if (int_option(fd, IPPROTO_TCP, 3) < 0) {
        // QSKIP leaves the function at once, so the connection is closed before it.
        DB_TRY(connection->close());
        QSKIP("this Windows reads back no keepalive times (Wine does not)");
    }
    QCOMPARE(int_option(fd, IPPROTO_TCP, 3), KEEPALIVE_IDLE_SECONDS);
    QCOMPARE(int_option(fd, IPPROTO_TCP, 17), KEEPALIVE_INTERVAL_SECONDS);
    QCOMPARE(int_option(fd, IPPROTO_TCP, 16), KEEPALIVE_COUNT);
#else
    // Together these three bound the wait on an idle connection: a silent peer is given up after
    // about KEEPALIVE_IDLE_SECONDS plus KEEPALIVE_COUNT times KEEPALIVE_INTERVAL_SECONDS.
    QCOMPARE(int_option(fd, IPPROTO_TCP, TCP_KEEPIDLE), KEEPALIVE_IDLE_SECONDS);
    QCOMPARE(int_option(fd, IPPROTO_TCP, TCP_KEEPINTVL), KEEPALIVE_INTERVAL_SECONDS);
    QCOMPARE(int_option(fd, IPPROTO_TCP, TCP_KEEPCNT), KEEPALIVE_COUNT);
    // Covers data already sent but not acknowledged, a case that the keepalive probes of an idle
    // connection don't handle. This option is in milliseconds, the three above in seconds or a
    // plain count.
    QCOMPARE(int_option(fd, IPPROTO_TCP, TCP_USER_TIMEOUT), USER_TIMEOUT_MS);
#endif
    DB_TRY(connection->close());
#endif
}

void TestServerBackends::mysql_host_and_port_mean_that_host_and_port_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("failure"); // empty: it connects
    QTest::newRow("localhost") << QStringLiteral("localhost") << QString();
#ifdef Q_OS_UNIX
    // No such socket exists, so connecting must fail; the error naming it as a socket shows that
    // the path was not looked up as a host name.
    QTest::newRow("a socket path") << QStringLiteral("/nonexistent/qv.sock")
                                   << QStringLiteral("socket '/nonexistent/qv.sock'");
#endif
}

// Host "localhost" (the dialog's default) and the profile's port reach the server on that
// port over TCP, not whatever listens on the default local socket; a host that is a path
// names a local socket.
void TestServerBackends::mysql_host_and_port_mean_that_host_and_port()
{
    QFETCH(QString, host);
    QFETCH(QString, failure);
    ServerParams params;
    REQUIRE_SERVER(DatabaseKind::MySQL, params);
    params.host = host;
    // A row with a failure text ends inside this branch; only the localhost row goes on to the
    // query.
    if (!failure.isEmpty()) {
        const auto message = failure_of([&] { open_server(DatabaseKind::MySQL, params); });
        QVERIFY2(message, "the connection opened");
        QVERIFY2(message->contains(failure), qPrintable(*message));
        return;
    }
    std::unique_ptr<Connection> connection;
    Result result;
    // The server reports the port it listens on itself. If the test server is on 3307 and another
    // one answers on the local socket with 3306, the comparison tells them apart. It also means
    // that the port in params must be the server's own, not one mapped to it.
    DB_TRY(connection = open_server(DatabaseKind::MySQL, params);
           result = run(*connection, QStringLiteral("SELECT @@port")); connection->close());
    COMPARE_ROWS(result.rows, one(std::int64_t {params.port}));
}

void TestServerBackends::connect_without_support_data()
{
    QTest::addColumn<DatabaseKind>("kind");
    QTest::addColumn<bool>("built");
    QTest::newRow("PostgreSQL") << DatabaseKind::PostgreSQL << POSTGRES_AVAILABLE;
    QTest::newRow("MySQL") << DatabaseKind::MySQL << MYSQL_AVAILABLE;
}

void TestServerBackends::connect_without_support()
{
    QFETCH(DatabaseKind, kind);
    QFETCH(bool, built);
    // Runs the other way round from the tests above: it has something to check only in a build
    // that lacks the client library.
    if (built)
        QSKIP("this build has the support");
    // Made-up values are enough and REQUIRE_SERVER is not called, because the refusal should come
    // without any server being reached.
    const ServerParams params {QStringLiteral("127.0.0.1"), default_port(kind),
                               QStringLiteral("user"), QString(), QStringLiteral("db")};
    const auto message = failure_of([&] { open_server(kind, params); });
    QVERIFY2(message, "connected without the client library");
    // Compared as a whole, not with contains, so that a network or login error can't pass for the
    // message about missing support.
    QCOMPARE(*message, missing_support_message(kind));
}

void TestServerBackends::mysql_sessions_are_encrypted_where_the_server_offers_tls_data()
{
    QTest::addColumn<int>("server"); // 0: the TLS server, else a PlainLogin + 1
    QTest::addColumn<bool>("encrypted");
    QTest::newRow("a server that requires TLS") << 0 << true;
    QTest::newRow("a server without TLS, mysql_native_password")
        << int(PlainLogin::NativePassword) + 1 << false;
    QTest::newRow("a server without TLS, client_ed25519") << int(PlainLogin::Ed25519) + 1 << false;
}

// The suite's MariaDB requires TLS (require_secure_transport): the connection uses it, so the
// results travel encrypted. A server without TLS is still reached, with the logins that prove
// the password without handing it over.
void TestServerBackends::mysql_sessions_are_encrypted_where_the_server_offers_tls()
{
    QFETCH(int, server);
    QFETCH(bool, encrypted);
    ServerParams params;
    if (server == 0)
        REQUIRE_SERVER(DatabaseKind::MySQL, params);
    else
        REQUIRE_SERVER_OF(DatabaseKind::MySQL, plain_mysql_server(PlainLogin(server - 1)),
                          "MariaDB test server without TLS", params);
    std::unique_ptr<Connection> connection;
    Result cipher;
    Result user;
    DB_TRY(connection = open_server(DatabaseKind::MySQL, params);
           cipher = run(*connection, QStringLiteral("SHOW SESSION STATUS LIKE 'Ssl_cipher'"));
           user = run(*connection, QStringLiteral("SELECT CURRENT_USER()")); connection->close());
    QCOMPARE(cipher.rows.size(), std::size_t(1));
    const QString name = cell_text(cipher.rows.at(0).at(1));
    QVERIFY2(name.isEmpty() != encrypted, qPrintable(name));
    QVERIFY2(cell_text(user.rows.at(0).at(0)).startsWith(params.user + QLatin1Char('@')),
             qPrintable(cell_text(user.rows.at(0).at(0))));
}

void TestServerBackends::mysql_access_denied_names_the_local_socket_data()
{
    QTest::addColumn<QString>("host"); // empty: the server's socket
    QTest::addColumn<bool>("hint");
#ifdef Q_OS_UNIX
    QTest::newRow("localhost") << QStringLiteral("localhost") << true;
    QTest::newRow("127.0.0.1") << QStringLiteral("127.0.0.1") << true;
    QTest::newRow("the local socket") << QString() << false;
#else
    // Only Unix has local sockets here; the host always means TCP.
    QTest::newRow("localhost") << QStringLiteral("localhost") << false;
#endif
}

// A login to the local machine that the server denies says how to log in through the local
// socket, which accounts such as Debian's root of MariaDB require; a login through the
// socket does not.
void TestServerBackends::mysql_access_denied_names_the_local_socket()
{
    QFETCH(QString, host);
    QFETCH(bool, hint);
    ServerParams params;
    REQUIRE_SERVER(DatabaseKind::MySQL, params);
    if (host.isEmpty()) {
        host = qEnvironmentVariable("QUARNVEIL_MYSQL_SOCKET");
        if (host.isEmpty())
            QSKIP("the MariaDB test service names no socket");
    }
    params.host = host;
    params.password = QStringLiteral("qv-not-the-password");
    const auto message = failure_of([&] { open_server(DatabaseKind::MySQL, params); });
    QVERIFY2(message, "the connection opened");
    QVERIFY2(message->contains(QStringLiteral("Access denied")), qPrintable(*message));
    const QString line = QStringLiteral("\nTo log in through the server's local socket, give the "
                                        "socket's path as the host, such as "
                                        "/run/mysqld/mysqld.sock.");
    QVERIFY2(message->contains(line) == hint, qPrintable(*message));
}

void TestServerBackends::mysql_packet_too_large_names_its_cause_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<int>("times"); // the text: so many max_allowed_packets and a little
    // Just over the limit the server's own error comes back; at twice the limit the library
    // meets the closed connection while it still sends.
    QTest::newRow("just over the limit") << true << 1;
    QTest::newRow("twice the limit") << true << 2;
    QTest::newRow("twice the limit, a server without TLS") << false << 2;
}

// A statement larger than the server's max_allowed_packet ends the connection; the message
// says so instead of only that the server has gone away.
void TestServerBackends::mysql_packet_too_large_names_its_cause()
{
    QFETCH(bool, tls);
    QFETCH(int, times);
#ifdef Q_OS_WIN
    if (!tls && times > 1)
        QSKIP("under Wine the send of the rest waits without end once the server without TLS "
              "has refused it and closed the connection");
#endif
    ServerParams params;
    if (tls)
        REQUIRE_SERVER(DatabaseKind::MySQL, params);
    else
        REQUIRE_SERVER_OF(DatabaseKind::MySQL, plain_mysql_server(PlainLogin::NativePassword),
                          "MariaDB test server without TLS", params);
    std::unique_ptr<Connection> connection;
    qint64 limit = 0;
    DB_TRY(connection = open_server(DatabaseKind::MySQL, params); limit
           = cell_text(
                 run(*connection, QStringLiteral("SELECT @@max_allowed_packet")).rows.at(0).at(0))
                 .toLongLong());
    QVERIFY(limit > 0 && limit < 64 * 1024 * 1024);
    const QString sql
        = QStringLiteral("SELECT '%1'").arg(QString(times * limit + 1024, QLatin1Char('x')));
    const auto message = failure_of([&] { run(*connection, sql); });
    QVERIFY2(message, "the statement ran");
    QVERIFY2(message->contains(QStringLiteral("max_allowed_packet")), qPrintable(*message));
    QVERIFY2(message->size() < 2000, "the message repeats the statement");
}

// The .moc include after this is needed because the Q_OBJECT class is defined in a .cpp file;
// without it the class's meta-object code would be missing at link time.
QUARNVEIL_TEST_MAIN(TestServerBackends)
#include "tst_server_backends.moc"
