/*
 * Clicks the main window's connect and disconnect buttons and checks the message boxes and the
 * connection state that follow. Typically a test puts profiles into a fresh window with
 * set_profiles, creates a ModalAnswerer before the click it is to watch, and then compares the
 * recorded boxes and the window's state, where std::nullopt means not connected. The _data
 * functions supply the rows for the tests of the same name. SQLite files live in a directory that
 * init makes anew, and targets for a given DatabaseKind come through REQUIRE_TARGET.
 */
#include "app/main_window.h"
#include "support/database_fixture.h"
#include "support/modal_answerer.h"
#include "support/open_handles.h"
#include "support/temp_home.h"
#include "support/test_main.h"
#include "support/test_profiles.h"
#include "support/window_probes.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>

#include <optional>

class TestConnectionCommands : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this before each data row as well as before each test function, so a database
    // file made by one row is not found by the next. A failed QVERIFY here keeps the test function
    // from running.
    void init()
    {
        dirs_ = std::make_unique<TestDirs>();
        QVERIFY(dirs_->is_valid());
    }
    void cleanup() { dirs_.reset(); }

    void connect_without_a_profile();
    void connect_and_disconnect_data();
    void connect_and_disconnect();
    void sqlite_connect_creates_the_missing_file();
    void failed_connects_data();
    void failed_connects();
    void server_connect_failures_data();
    void server_connect_failures();
    void profile_without_name_leaves_nothing_open_data();
    void profile_without_name_leaves_nothing_open();
    void missing_support_data();
    void missing_support();
    void table_listing_failure_keeps_the_connection();
    void selection_change_closes_the_connection_data();
    void selection_change_closes_the_connection();
    void closing_the_window_discards_uncommitted_changes();
    void disconnect_after_the_server_went_away_data();
    void disconnect_after_the_server_went_away();

private:
    // Calls with the same name are expected to give the same path while dirs_ lives; tests use
    // this to prepare a file and then point a profile at it.
    QString db_file(const char *name = "test.db") const
    {
        return dirs_->file(QString::fromLatin1(name));
    }

    // Empty between cleanup and the next init, so db_file and dirs_ may be used only while a test
    // runs.
    std::unique_ptr<TestDirs> dirs_;
};

void TestConnectionCommands::connect_without_a_profile()
{
    SQLManagerWindow window;
    ModalAnswerer modals;
    // click() emits its signal before it returns, so the checks can follow directly, without
    // running the event loop.
    window.connect_btn->click();

    VERIFY_BOX(modals, QMessageBox::Warning, "Error", "No connection selected", BoxText::Whole,
               &window);
    VERIFY_STATE(window, std::nullopt);
}

void TestConnectionCommands::connect_and_disconnect_data()
{
    add_kind_rows();
}

// Runs the whole round trip for one kind of database: a scratch table made outside the window has
// to show up in its table list after connecting, and the disconnect has to bring the window back
// to the unconnected state without a box.
void TestConnectionCommands::connect_and_disconnect()
{
    QFETCH(DatabaseKind, kind);
    REQUIRE_TARGET(kind, db_file(), target);
    TestTables tables(target);
    // Declared outside DB_TRY because the name is needed again when the table list is checked.
    QString table;
    DB_TRY(table = tables.scratch("window"));

    SQLManagerWindow window;
    // The tags make plain and rich text differ: a QLabel left to detect the format would show this
    // name as "Shop db" with a bold part. The state check below expects the name with its tags.
    set_profiles(window, {profile_for(target, QStringLiteral("Shop <b>db</b>"))});
    ModalAnswerer modals;

    window.connect_btn->click();
    VERIFY_NO_BOX(modals);
    VERIFY_STATE(window, QStringLiteral("Shop <b>db</b>"));
    QCOMPARE(window.current_kind, std::optional<DatabaseKind>(kind));
    // Membership is enough, since a server's database may hold other tables too. Letter case is
    // ignored so that a database which reports the name in another case still passes; on failure
    // the listed names are printed.
    QVERIFY2(list_names(window.table_list).contains(table, Qt::CaseInsensitive),
             qPrintable(list_names(window.table_list).join(QLatin1Char(','))));

    window.disconnect_btn->click();
    VERIFY_NO_BOX(modals);
    VERIFY_STATE(window, std::nullopt);
}

void TestConnectionCommands::sqlite_connect_creates_the_missing_file()
{
    // Nothing creates this file beforehand, so its presence at the end comes from the connect
    // alone.
    const QString file = db_file("new.db");
    SQLManagerWindow window;
    set_profiles(window, {sqlite_profile(QStringLiteral("New"), file)});
    ModalAnswerer modals;

    window.connect_btn->click();
    VERIFY_NO_BOX(modals);
    VERIFY_STATE(window, QStringLiteral("New"));
    // No box and no rows together mean that listing the tables worked and found an empty database.
    QCOMPARE(window.table_list->rowCount(), 0);
    QVERIFY(QFileInfo(file).isFile());
}

void TestConnectionCommands::failed_connects_data()
{
    QTest::addColumn<QString>("profile"); // JSON; %DIR% is the test's directory
    QTest::addColumn<QString>("reason"); // what the text after "Failed to connect:" says

    QTest::newRow("no type") << R"({"name": "P", "file": "%DIR%/a.db"})"
                             << R"(Missing profile key "type")";
    QTest::newRow("unknown type") << R"({"type": "Oracle", "name": "P"})"
                                  << "Unknown database type Oracle: expected SQLite, MySQL or "
                                     "PostgreSQL";
    // Type names are matched with their exact letter case, so "sqlite" is as unknown as "Oracle".
    QTest::newRow("type in another letter case")
        << R"({"type": "sqlite", "name": "P", "file": "%DIR%/a.db"})"
        << "Unknown database type sqlite: expected SQLite, MySQL or PostgreSQL";
    QTest::newRow("type not a text") << R"({"type": 3, "name": "P"})"
                                     << R"(Profile key "type" does not hold a text)";
    QTest::newRow("no file") << R"({"type": "SQLite", "name": "P"})"
                             << R"(Missing profile key "file")";
    // Read after the database opened; the connection is closed again.
    QTest::newRow("no name") << R"({"type": "SQLite", "file": "%DIR%/a.db"})"
                             << R"(Missing profile key "name")";
    QTest::newRow("folder missing")
        << R"({"type": "SQLite", "name": "P", "file": "%DIR%/missing/a.db"})"
        << "unable to open database file";
    // Without the library the window reports the missing support before it reads any server key,
    // as missing_support checks, so the "host" message could not appear and the row would fail.
    if constexpr (POSTGRES_AVAILABLE) {
        QTest::newRow("PostgreSQL without host")
            << R"({"type": "PostgreSQL", "name": "P", "port": 5432, "database": "d",
                  "username": "u", "password": "p"})"
            << R"(Missing profile key "host")";
    }
    if constexpr (MYSQL_AVAILABLE) {
        QTest::newRow("MySQL port as text")
            << R"({"type": "MySQL", "name": "P", "host": "localhost", "port": "3306",
                  "database": "d", "username": "u", "password": "p"})"
            << R"(Profile key "port" does not hold a whole number)";
    }
}

void TestConnectionCommands::failed_connects()
{
    QFETCH(QString, profile);
    QFETCH(QString, reason);

    SQLManagerWindow window;
    // replace() changes the string it is called on, so it works on a copy. A row's "%DIR%/a.db"
    // becomes the test directory followed by "/a.db"; rows without the mark pass through
    // unchanged.
    const QString json = QString(profile).replace(QStringLiteral("%DIR%"), dirs_->path());
    // Parsed from raw JSON so that a profile can lack keys or hold a value of the wrong type, such
    // as the number 3 for "type".
    set_profiles(window, {ConnectionProfile(ConnectionProfile::Json::parse(json.toStdString()))});
    ModalAnswerer modals;

    window.connect_btn->click();
    VERIFY_BOX(modals, QMessageBox::Critical, "Connection Error",
               QStringLiteral("Failed to connect:\n") + reason, BoxText::Whole, &window);
    VERIFY_STATE(window, std::nullopt);
}

void TestConnectionCommands::server_connect_failures_data()
{
    QTest::addColumn<DatabaseKind>("kind");
    QTest::addColumn<bool>("closed_port");
    for (DatabaseKind kind : SERVER_KINDS) {
        QTest::newRow(qPrintable(kind_name(kind) + QStringLiteral("/wrong password")))
            << kind << false;
        QTest::newRow(qPrintable(kind_name(kind) + QStringLiteral("/closed port"))) << kind << true;
    }
}

// Starts from a working target and breaks one part of it, so that the failure comes from the
// server or the network and not from an incomplete profile.
void TestConnectionCommands::server_connect_failures()
{
    QFETCH(DatabaseKind, kind);
    QFETCH(bool, closed_port);
    REQUIRE_TARGET(kind, db_file(), target);
    // An unusual text, so that finding it in the error message can't be a coincidence with the
    // server's own words.
    const QString password = QStringLiteral("qv-not-the-password");
    target.server.password = password;
    // Host and port are replaced together. The numeric address matters for MySQL, whose client
    // library takes "localhost" on Unix as a request for the local socket and would then not use
    // the port.
    if (closed_port) {
        target.server.host = QStringLiteral("127.0.0.1");
        target.server.port = 1;
    }

    SQLManagerWindow window;
    set_profiles(window, {profile_for(target, QStringLiteral("P"))});
    ModalAnswerer modals;
    window.connect_btn->click();

    // Only the start is compared, because the rest is worded by the server or its client library.
    VERIFY_BOX(modals, QMessageBox::Critical, "Connection Error", "Failed to connect:\n",
               BoxText::Prefix);
    QVERIFY2(!modals.last().text.contains(password), qPrintable(modals.last().text));
    VERIFY_STATE(window, std::nullopt);
}

void TestConnectionCommands::profile_without_name_leaves_nothing_open_data()
{
    add_kind_rows();
}

// The name is read after the database has opened, so this profile fails while a live connection
// exists. Handle counts before and after a second failed attempt show whether that connection was
// closed.
void TestConnectionCommands::profile_without_name_leaves_nothing_open()
{
    QFETCH(DatabaseKind, kind);
    REQUIRE_TARGET(kind, db_file(), target);

    SQLManagerWindow window;
    ConnectionProfile profile = profile_for(target, QStringLiteral("Named"));
    profile.remove("name");
    set_profiles(window, {profile});
    ModalAnswerer modals;
    // The first attempt creates the SQLite file and lets Qt open what it keeps for later boxes;
    // only this process's own handles are counted, so the parallel tests do not disturb the
    // count.
    window.connect_btn->click();
    // Drops the first attempt's box, so that the check after the second attempt sees that
    // attempt's box alone.
    modals.clear();
    // A server connection holds a socket; a SQLite one, its database file.
    const QString file = db_file();
    // Captures file by reference, so file has to stay in scope for as long as count and held are
    // used.
    const auto count = [kind, &file]() {
        return kind == DatabaseKind::SQLite ? open_handles::on_file(file) : open_handles::sockets();
    };
    // An unavailable count becomes -1, which can't equal a real count taken as the starting value.
    const auto held = [&count]() { return count().value_or(-1); };
    int before = 0;
    REQUIRE_HANDLE_COUNT(before, count());
    // Compared as an optional: where no total can be taken, both sides are empty and count as
    // equal.
    const std::optional<int> all_before = open_handles::all();

    window.connect_btn->click();
    VERIFY_BOX(modals, QMessageBox::Critical, "Connection Error",
               "Failed to connect:\nMissing profile key \"name\"");
    VERIFY_STATE(window, std::nullopt);
    QCOMPARE(held(), before);
    // Nor anything else: no handle of any kind is left behind.
    QCOMPARE(open_handles::all(), all_before);

    // The count does see a connection that stays open.
    set_profiles(window, {profile_for(target, QStringLiteral("Named"))});
    window.connect_btn->click();
    VERIFY_STATE(window, QStringLiteral("Named"));
    // One connection is expected to hold exactly one counted handle. Starting from 0 handles on a
    // SQLite file, the count goes to 1 here and back to 0 after the disconnect.
    QCOMPARE(held(), before + 1);
    window.disconnect_btn->click();
    QCOMPARE(held(), before);
}

void TestConnectionCommands::missing_support_data()
{
    QTest::addColumn<DatabaseKind>("kind");
    QTest::addColumn<bool>("available");
    QTest::addColumn<QString>("package");
    QTest::newRow("MySQL") << DatabaseKind::MySQL << MYSQL_AVAILABLE
                           << QStringLiteral("libmariadb-dev");
    QTest::newRow("PostgreSQL") << DatabaseKind::PostgreSQL << POSTGRES_AVAILABLE
                                << QStringLiteral("libpq-dev");
}

void TestConnectionCommands::missing_support()
{
    QFETCH(DatabaseKind, kind);
    QFETCH(bool, available);
    QFETCH(QString, package);
    // The counterpart of the if constexpr rows in failed_connects_data: this test has something to
    // check only in a build that lacks the library.
    if (available)
        QSKIP("this build has the support");

    SQLManagerWindow window;
    // No server keys at all: reading any of them would give a "Connection Error" instead.
    ConnectionProfile profile;
    profile.set_text("type", kind_name(kind));
    profile.set_text("name", QStringLiteral("Server"));
    set_profiles(window, {profile});
    ModalAnswerer modals;
    window.connect_btn->click();

    VERIFY_BOX(modals, QMessageBox::Critical, "Error", missing_support_message(kind));
    const QString text = modals.last().text;
    // The expected text above comes from missing_support_message itself and would follow a change
    // to it. These checks pin the parts a user needs: what is missing, which package to install
    // and that a rebuild is required.
    QVERIFY(text.startsWith(kind_name(kind) + QStringLiteral(" support is not installed.")));
    QVERIFY(text.contains(package));
    QVERIFY(text.contains(QStringLiteral("rebuild")));
    VERIFY_STATE(window, std::nullopt);
}

void TestConnectionCommands::table_listing_failure_keeps_the_connection()
{
    QFile junk(db_file());
    QVERIFY(junk.open(QIODevice::WriteOnly));
    // SQLite does not look at a file's header until it first reads from it. Opening these 4096
    // bytes therefore succeeds, and the error appears when the tables are listed.
    junk.write(QByteArray(4096, 'x'));
    junk.close();

    SQLManagerWindow window;
    set_profiles(window, {sqlite_profile(QStringLiteral("Junk"), db_file())});
    ModalAnswerer modals;
    window.connect_btn->click();

    VERIFY_BOX(modals, QMessageBox::Warning, "Error",
               "Failed to retrieve tables:\nfile is not a database");
    VERIFY_STATE(window, QStringLiteral("Junk"));
}

// "pick second" moves the selector to index 1; "rebuild" refills it through
// update_connection_combo while the first profile stays the chosen one.
void TestConnectionCommands::selection_change_closes_the_connection_data()
{
    QTest::addColumn<QString>("second_name");
    QTest::addColumn<QString>("change");

    QTest::newRow("another profile") << QStringLiteral("Other") << QStringLiteral("pick second");
    // Newer Qt releases emit no currentTextChanged here; only the index moves.
    QTest::newRow("a profile of the same name")
        << QStringLiteral("First") << QStringLiteral("pick second");
    QTest::newRow("selector rebuilt, same profile kept")
        << QStringLiteral("Other") << QStringLiteral("rebuild");
}

void TestConnectionCommands::selection_change_closes_the_connection()
{
    QFETCH(QString, second_name);
    QFETCH(QString, change);

    SQLManagerWindow window;
    set_profiles(window,
                 {sqlite_profile(QStringLiteral("First"), db_file("first.db")),
                  sqlite_profile(second_name, db_file("second.db"))});
    ModalAnswerer modals;
    window.connect_btn->click();
    VERIFY_STATE(window, QStringLiteral("First"));
    window.results_table->setRowCount(1);
    window.results_table->setColumnCount(1);
    // A hand-made result, with no query behind it. The table takes ownership of the item, and its
    // text has to survive the closing of the connection.
    window.results_table->setItem(0, 0, new QTableWidgetItem(QStringLiteral("kept")));

    if (change == QLatin1String("rebuild"))
        window.update_connection_combo();
    else
        window.connection_combo->setCurrentIndex(1);

    VERIFY_NO_BOX(modals);
    VERIFY_STATE(window, std::nullopt);
    QCOMPARE(window.results_table->item(0, 0)->text(), QStringLiteral("kept"));
}

void TestConnectionCommands::closing_the_window_discards_uncommitted_changes()
{
    const Target target {DatabaseKind::SQLite, db_file(), {}};
    TestTables tables(target);
    QString table;
    DB_TRY(table = tables.scratch("closing"));

    // Held by pointer so that the window can be destroyed in the middle of the test, before the
    // database is read again.
    auto window = std::make_unique<SQLManagerWindow>();
    set_profiles(*window, {profile_for(target, QStringLiteral("Local"))});
    ModalAnswerer modals;
    window->connect_btn->click();
    VERIFY_STATE(*window, QStringLiteral("Local"));
    // Runs on the window's own connection and is deliberately not followed by a commit, so the row
    // is still pending when the window closes.
    DB_TRY(
        run(*window->current_connection, QStringLiteral("INSERT INTO %1 VALUES (1)").arg(table)));

    QVERIFY(window->close());
    // close() hides the window but leaves the object alive, so its state can still be read here.
    VERIFY_STATE(*window, std::nullopt);
    window.reset();

    Result result;
    // A new connection sees committed data alone, so a row in this result would mean that closing
    // the window had committed the insert.
    DB_TRY(auto check = open_target(target);
           result = run(*check, QStringLiteral("SELECT a FROM %1").arg(table)); check->close());
    COMPARE_ROWS(result.rows, Rows {});
    VERIFY_NO_BOX(modals);
}

void TestConnectionCommands::disconnect_after_the_server_went_away_data()
{
    QTest::addColumn<DatabaseKind>("kind");
    QTest::addColumn<QString>("kill_sql");
    // The second argument makes PostgreSQL wait, up to that many milliseconds, for the session to
    // end, so that the disconnect meets a session that is already gone.
    QTest::newRow("PostgreSQL") << DatabaseKind::PostgreSQL
                                << QStringLiteral("SELECT pg_terminate_backend(%1, 10000)");
    QTest::newRow("MySQL") << DatabaseKind::MySQL << QStringLiteral("KILL %1");
}

void TestConnectionCommands::disconnect_after_the_server_went_away()
{
    QFETCH(DatabaseKind, kind);
    QFETCH(QString, kill_sql);
    REQUIRE_TARGET(kind, db_file(), target);

    SQLManagerWindow window;
    set_profiles(window, {profile_for(target, QStringLiteral("Server"))});
    ModalAnswerer modals;
    window.connect_btn->click();
    VERIFY_STATE(window, QStringLiteral("Server"));

    // The id has to be asked for on the window's own connection, because it names the session that
    // runs the query. A second connection then ends that session, since the window must not notice
    // it before the disconnect.
    DB_TRY(const QString id = session_id(kind, *window.current_connection);
           auto killer = open_target(target); run(*killer, kill_sql.arg(id)); killer->commit();
           killer->close());
    modals.clear();

    window.disconnect_btn->click();
    VERIFY_NO_BOX(modals);
    VERIFY_STATE(window, std::nullopt);
}

// The Q_OBJECT class is defined in this source file, so its moc output is included below, after
// the class is complete.
QUARNVEIL_TEST_MAIN(TestConnectionCommands)
#include "tst_connection_commands.moc"
