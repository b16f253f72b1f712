// What Execute, the table list and the browse leave behind when they fail, and what their
// boxes say of it: the transaction rolled back (SQLite, MySQL) or aborted (PostgreSQL), a
// COMMIT that the server turned into a rollback, a connection the server closed, output the
// grid does not show, and characters that only look like spaces.

#include "app/main_window.h"
#include "db/sql/sql_dialect.h"
#include "support/database_fixture.h"
#include "support/modal_answerer.h"
#include "support/test_main.h"
#include "support/test_profiles.h"
#include "support/window_database.h"
#include "support/window_probes.h"

#include <QtCore/QStringList>
#include <QtTest/QTest>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableWidget>

#include <memory>
#include <optional>

namespace {

const QString ROLLED_BACK = QStringLiteral(
    "What the text ran was rolled back: the database is as it was before this Execute.");
const QString ABORTED = QStringLiteral("The transaction is aborted: run ROLLBACK to go on");
const QString LOST = QStringLiteral("The connection to the server was lost, and what it had not "
                                    "committed is gone: connect again to go on.");

// The last line of a box's text.
QString last_line(const QString &text)
{
    return text.section(QLatin1Char('\n'), -1);
}

// The rows of the table as one text each, "1 one", in order; nothing on failure.
std::optional<QStringList> table_rows(TestDatabase &db, const QString &table)
{
    const auto rows = db.query("SELECT * FROM " + table + " ORDER BY 1");
    if (!rows)
        return std::nullopt;
    QStringList texts;
    for (const QStringList &row : *rows)
        texts.append(row.join(QLatin1Char(' ')));
    return texts;
}

} // namespace

class TestFailedText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void failed_text_keeps_nothing_data();
    void failed_text_keeps_nothing();
    void failed_text_keeps_what_commits_at_once_data();
    void failed_text_keeps_what_commits_at_once();
    void failed_commit_keeps_nothing_data();
    void failed_commit_keeps_nothing();
    void failed_change_is_not_seen_by_list_or_browse_data();
    void failed_change_is_not_seen_by_list_or_browse();
    void postgres_commit_answered_with_rollback_data();
    void postgres_commit_answered_with_rollback();
    void lost_connection_shows_not_connected_data();
    void lost_connection_shows_not_connected();
    void postgres_copy_output_is_not_called_success_data();
    void postgres_copy_output_is_not_called_success();
    void lookalike_spaces_are_named_data();
    void lookalike_spaces_are_named();
    void places_follow_the_session_escapes_data();
    void places_follow_the_session_escapes();
};

void TestFailedText::failed_text_keeps_nothing_data()
{
    add_kind_rows_with_poolers();
}

// A text that fails at its second statement keeps nothing of its first: SQLite and MySQL roll
// it back before the box, PostgreSQL keeps it aborted until ROLLBACK. Each says so in one line
// after the place; the corrected text then gives each row exactly once.
void TestFailedText::failed_text_keeps_nothing()
{
    TestDatabase db;
    OPEN_TEST_DATABASE(db);
    const QString t
        = db.create_table(TestDatabase::unique_name("f"), "id INTEGER, name VARCHAR(10)");
    QVERIFY2(!t.isEmpty(), db.why());
    const QString text = QStringLiteral("INSERT INTO %1 VALUES (1, 'one');\n"
                                        "INSERT INTO %1 VALUES (2, 'two', 'extra');\n"
                                        "INSERT INTO %1 VALUES (3, 'three');")
                             .arg(t);

    ModalAnswerer modals;
    execute(*db.window, text);
    VERIFY_BOX(modals, QMessageBox::Critical, "Query Error", "Failed to execute query:\n",
               BoxText::Prefix);
    const QStringList lines = modals.last().text.split(QLatin1Char('\n'));
    QVERIFY2(lines.size() >= 4, qPrintable(modals.last().text));
    QCOMPARE(lines[lines.size() - 2], QStringLiteral("(statement 2 of 3, line 2)"));
    QCOMPARE(lines.back(), db.kind == DatabaseKind::PostgreSQL ? ABORTED : ROLLED_BACK);
    auto rows = table_rows(db, t);
    QVERIFY2(rows, db.why());
    QCOMPARE(*rows, QStringList());
    // Nothing holds the SQLite file locked: another program writes to it at once.
    if (db.kind == DatabaseKind::SQLite)
        QVERIFY2(!db.create_table(TestDatabase::unique_name("other"), "a INTEGER").isEmpty(),
                 db.why());

    if (db.kind == DatabaseKind::PostgreSQL) {
        execute(*db.window, "ROLLBACK");
        QCOMPARE(modals.last().text, QStringLiteral("Query executed successfully"));
    }
    execute(*db.window, QString(text).replace(", 'extra'", ""));
    QCOMPARE(modals.last().text, QStringLiteral("Query executed successfully"));
    rows = table_rows(db, t);
    QVERIFY2(rows, db.why());
    QCOMPARE(*rows, QStringList({"1 one", "2 two", "3 three"}));
}

void TestFailedText::failed_text_keeps_what_commits_at_once_data()
{
    QTest::addColumn<DatabaseKind>("kind");
    QTest::addColumn<QString>("text"); // %t: a table with a row 0, %n: a new table, %x: none
    QTest::addColumn<QString>("line"); // the box's last line
    QTest::addColumn<QStringList>("t_rows");
    QTest::addColumn<bool>("n_made"); // %n exists afterwards, empty

    const QString one
        = QStringLiteral("What the text ran was rolled back, except statement 1 (line 1), which "
                         "the database had committed at once, as it does a statement such as "
                         "CREATE TABLE.");
    const QString two
        = QStringLiteral("What the text ran was rolled back, except statements 1 to 2 (lines 1 "
                         "to 2), which the database had committed at once, as it does a "
                         "statement such as CREATE TABLE.");
    for (const DatabaseKind kind : {DatabaseKind::SQLite, DatabaseKind::MySQL}) {
        QTest::newRow(row_name(kind, "a table made first").constData())
            << kind
            << "CREATE TABLE %n (a INTEGER);\nINSERT INTO %n VALUES (1);\n"
               "INSERT INTO %t VALUES (2);\nINSERT INTO %x VALUES (3)"
            << one << QStringList {"0"} << true;
    }
    // MySQL commits what came before a table definition too, even one that fails.
    QTest::newRow("MySQL/a table made second")
        << DatabaseKind::MySQL
        << "INSERT INTO %t VALUES (1);\nCREATE TABLE %n (a INTEGER);\n"
           "INSERT INTO %n VALUES (2);\nINSERT INTO %x VALUES (3)"
        << two << QStringList {"0", "1"} << true;
    QTest::newRow("MySQL/a table definition that fails")
        << DatabaseKind::MySQL << "INSERT INTO %t VALUES (1);\nCREATE TABLE %t (a INTEGER)" << one
        << QStringList {"0", "1"} << false;
    // SQLite ran the CREATE TABLE inside the transaction that the INSERT began.
    QTest::newRow("SQLite/a table made second")
        << DatabaseKind::SQLite
        << "INSERT INTO %t VALUES (1);\nCREATE TABLE %n (a INTEGER);\n"
           "INSERT INTO %n VALUES (2);\nINSERT INTO %x VALUES (3)"
        << ROLLED_BACK << QStringList {"0"} << false;
}

// What the database committed by itself stays, and the box names it; the rest is rolled back.
void TestFailedText::failed_text_keeps_what_commits_at_once()
{
    QFETCH(QString, text);
    QFETCH(QString, line);
    QFETCH(QStringList, t_rows);
    QFETCH(bool, n_made);
    TestDatabase db;
    OPEN_TEST_DATABASE(db);
    const QString t = db.create_table(TestDatabase::unique_name("t"), "a INTEGER");
    QVERIFY2(!t.isEmpty(), db.why());
    QVERIFY2(db.run("INSERT INTO " + t + " VALUES (0)"), db.why());
    const QString n = quote_identifier(db.kind, TestDatabase::unique_name("n"));
    db.drop_later("TABLE IF EXISTS " + n);
    const QString x = quote_identifier(db.kind, TestDatabase::unique_name("x"));

    ModalAnswerer modals;
    execute(*db.window, QString(text).replace("%t", t).replace("%n", n).replace("%x", x));
    VERIFY_BOX(modals, QMessageBox::Critical, "Query Error", "Failed to execute query:\n",
               BoxText::Prefix);
    QCOMPARE(last_line(modals.last().text), line);
    db.window->disconnect_database();

    const auto in_t = table_rows(db, t);
    QVERIFY2(in_t, db.why());
    QCOMPARE(*in_t, t_rows);
    const auto in_n = table_rows(db, n);
    if (!n_made) {
        QVERIFY2(!in_n, "the new table exists");
    } else {
        QVERIFY2(in_n, db.why());
        QCOMPARE(*in_n, QStringList());
    }
}

void TestFailedText::failed_commit_keeps_nothing_data()
{
    static constexpr DatabaseKind kinds[] = {DatabaseKind::SQLite, DatabaseKind::PostgreSQL};
    add_kind_rows_with_poolers(kinds);
}

// A row that a deferred foreign key refuses at the commit is not committed later: the
// transaction is rolled back with the failed commit, and the next statement runs alone.
void TestFailedText::failed_commit_keeps_nothing()
{
    TestDatabase db;
    OPEN_TEST_DATABASE(db);
    const QString parent
        = db.create_table(TestDatabase::unique_name("parent"), "id INTEGER PRIMARY KEY");
    QVERIFY2(!parent.isEmpty(), db.why());
    const QString child = db.create_table(TestDatabase::unique_name("child"),
                                          "id INTEGER, parent_id INTEGER REFERENCES " + parent
                                              + " (id) DEFERRABLE INITIALLY DEFERRED");
    QVERIFY2(!child.isEmpty(), db.why());

    ModalAnswerer modals;
    if (db.kind == DatabaseKind::SQLite)
        execute(*db.window, "PRAGMA foreign_keys = ON");
    modals.clear();
    execute(*db.window, "INSERT INTO " + child + " VALUES (3, 999)");
    VERIFY_BOX(modals, QMessageBox::Critical, "Query Error", "Failed to execute query:\n",
               BoxText::Prefix);
    QVERIFY2(modals.last().text.contains("foreign key", Qt::CaseInsensitive),
             qPrintable(modals.last().text));
    QCOMPARE(last_line(modals.last().text), ROLLED_BACK);

    execute(*db.window, "SELECT 5 AS n");
    QCOMPARE(modals.last().text, QStringLiteral("Query returned 1 rows"));
    execute(*db.window, "INSERT INTO " + parent + " VALUES (1)");
    QCOMPARE(modals.last().text, QStringLiteral("Query executed successfully"));
    const auto rows = table_rows(db, child);
    QVERIFY2(rows, db.why());
    QCOMPARE(*rows, QStringList());
}

void TestFailedText::failed_change_is_not_seen_by_list_or_browse_data()
{
    static constexpr DatabaseKind kinds[] = {DatabaseKind::SQLite, DatabaseKind::MySQL};
    add_kind_rows(kinds);
}

// The table list and the browse that follow a failed text read the database as it was: the
// change that the text made before its failure is gone at once, not only at the disconnect.
void TestFailedText::failed_change_is_not_seen_by_list_or_browse()
{
    TestDatabase db;
    OPEN_TEST_DATABASE(db);
    const QString name = TestDatabase::unique_name("pending");
    const QString t = db.create_table(name, "id INTEGER");
    QVERIFY2(!t.isEmpty(), db.why());

    ModalAnswerer modals;
    execute(*db.window,
            "INSERT INTO " + t + " VALUES (1); INSERT INTO "
                + quote_identifier(db.kind, TestDatabase::unique_name("nowhere")) + " VALUES (2)");
    VERIFY_BOX(modals, QMessageBox::Critical, "Query Error", "Failed to execute query:\n",
               BoxText::Prefix);
    modals.clear();
    click(*db.window, "refresh_btn");
    db.window->browse_table(name);
    VERIFY_NO_BOX(modals);
    QCOMPARE(header_texts(db.window->browser_table), QStringList {"id"});
    QCOMPARE(grid_texts(db.window->browser_table), QList<QStringList>());

    db.window->disconnect_database();
    const auto after = db.query("SELECT id FROM " + t);
    QVERIFY2(after, db.why());
    QCOMPARE(after->size(), 0);
}

void TestFailedText::postgres_commit_answered_with_rollback_data()
{
    static constexpr DatabaseKind kinds[] = {DatabaseKind::PostgreSQL};
    add_kind_rows_with_poolers(kinds);
}

// A COMMIT typed in an aborted transaction is answered with ROLLBACK: the box says that the
// transaction was rolled back, never that the statement succeeded.
void TestFailedText::postgres_commit_answered_with_rollback()
{
    TestDatabase db;
    OPEN_TEST_DATABASE(db);
    const QString t = db.create_table(TestDatabase::unique_name("c"), "id INTEGER");
    QVERIFY2(!t.isEmpty(), db.why());

    ModalAnswerer modals;
    execute(*db.window, "INSERT INTO " + t + " VALUES (1);\nSELECT 1 / 0");
    QCOMPARE(last_line(modals.last().text), ABORTED);
    modals.clear();
    execute(*db.window, "COMMIT");
    VERIFY_BOX(modals, QMessageBox::Critical, "Query Error",
               "Failed to execute query:\nThe server rolled the transaction back instead of "
               "committing it, since an earlier failure had aborted it: nothing of it was "
               "committed.");

    execute(*db.window, "SELECT 2 AS n");
    QCOMPARE(modals.last().text, QStringLiteral("Query returned 1 rows"));
    const auto rows = table_rows(db, t);
    QVERIFY2(rows, db.why());
    QCOMPARE(*rows, QStringList());
}

void TestFailedText::lost_connection_shows_not_connected_data()
{
    QTest::addColumn<DatabaseKind>("kind");
    QTest::addColumn<bool>("aborted"); // the session waits in an aborted transaction
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("icon"); // of the box that says so
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("prefix");
    struct Action
    {
        const char *name;
        QMessageBox::Icon icon;
        const char *title;
        const char *prefix;
    };
    const Action actions[] = {
        {"execute", QMessageBox::Critical, "Query Error", "Failed to execute query:"},
        {"refresh", QMessageBox::Warning, "Error", "Failed to retrieve tables:"},
        {"browse", QMessageBox::Warning, "Error", "Failed to browse table:"},
    };
    for (const KindRoute &route : routes_with_poolers(SERVER_KINDS)) {
        for (const auto &[action, icon, title, prefix] : actions) {
            // In transaction pooling the window's session holds a server connection only while
            // a transaction is open: between its actions no backend is its own to end. The one
            // it used last serves whoever comes next (the killer below, which would end
            // itself), and the window's next action takes another, losing nothing.
            if (route.pool != PoolMode::Transaction)
                QTest::newRow(route.row_name(action).constData())
                    << route.kind << false << action << int(icon) << title << prefix;
            // A PostgreSQL text that failed leaves its transaction open, aborted, on one server
            // connection until the user ends it; a server that ends such sessions after a
            // while (idle_in_transaction_session_timeout) ends it there.
            if (route.kind == DatabaseKind::PostgreSQL) {
                const QByteArray tail = QByteArray("aborted, ") + action;
                QTest::newRow(route.row_name(tail.constData()).constData())
                    << route.kind << true << action << int(icon) << title << prefix;
            }
        }
    }
}

// A session that the server ended is closed by the first action that meets it: the box says
// the connection was lost, and the window is not connected any more (nothing reconnects).
void TestFailedText::lost_connection_shows_not_connected()
{
    QFETCH(DatabaseKind, kind);
    QFETCH(bool, aborted);
    QFETCH(QString, action);
    QFETCH(int, icon);
    QFETCH(QString, title);
    QFETCH(QString, prefix);
    ServerParams server;
    REQUIRE_ROW_SERVER(kind, server);
    const Target target = server_target(kind, server);

    SQLManagerWindow window;
    set_profiles(window, {profile_for(target, QStringLiteral("Server"))});
    ModalAnswerer modals;
    window.connect_btn->click();
    VERIFY_STATE(window, QStringLiteral("Server"));
    const QString kill = kind == DatabaseKind::PostgreSQL
        ? QStringLiteral("SELECT pg_terminate_backend(%1, 10000)")
        : QStringLiteral("KILL %1");
    QString id;
    DB_TRY(id = session_id(kind, *window.current_connection));
    if (aborted) {
        // The same transaction, and so the same server connection, as the id's query.
        execute(window, "SELECT 1 / 0");
        QCOMPARE(last_line(modals.last().text), ABORTED);
    } else {
        DB_TRY(window.current_connection->commit());
    }
    DB_TRY(auto killer = open_target(target); run(*killer, kill.arg(id)); killer->commit();
           killer->close());
    modals.clear();

    if (action == "execute")
        execute(window, "SELECT 1");
    else if (action == "refresh")
        click(window, "refresh_btn");
    else
        window.browse_table(QStringLiteral("anything"));
    VERIFY_BOX(modals, QMessageBox::Icon(icon), title, prefix + QLatin1Char('\n'), BoxText::Prefix);
    QCOMPARE(last_line(modals.last().text), LOST);
    VERIFY_STATE(window, std::nullopt);
}

void TestFailedText::postgres_copy_output_is_not_called_success_data()
{
    static constexpr DatabaseKind kinds[] = {DatabaseKind::PostgreSQL};
    add_kind_rows_with_poolers(kinds);
}

// COPY ... TO STDOUT sends rows that the grid does not show: the box says so and counts them,
// and the grid keeps the result before.
void TestFailedText::postgres_copy_output_is_not_called_success()
{
    TestDatabase db;
    OPEN_TEST_DATABASE(db);

    ModalAnswerer modals;
    execute(*db.window, "SELECT 'kept' AS earlier");
    db.window->tabs->setCurrentIndex(0);
    modals.clear();
    execute(*db.window, "COPY (SELECT generate_series(1, 3)) TO STDOUT");
    VERIFY_BOX(modals, QMessageBox::Information, "Success",
               "The server sent 3 rows of COPY output, which are not shown: only a query's rows "
               "go to the Results grid, so run the query itself to see them.");
    QCOMPARE(grid_texts(db.window->results_table), QList<QStringList> {{"kept"}});
    QCOMPARE(db.window->tabs->currentIndex(), 0);
}

void TestFailedText::lookalike_spaces_are_named_data()
{
    QTest::addColumn<DatabaseKind>("kind");
    QTest::addColumn<QString>("text"); // the editor's text
    QTest::addColumn<QStringList>("lines"); // the lines after the server's message and place

    for (const KindRoute &route : routes_with_poolers()) {
        const DatabaseKind kind = route.kind;
        QTest::newRow(route.row_name("no-break space").constData())
            << kind << QStringLiteral("\n  SELECT\u00a01")
            << QStringList {"Line 2, column 9 holds a no-break space (U+00A0), which looks like "
                            "a space but is not one to the database."};
        QTest::newRow(route.row_name("two on a later line").constData())
            << kind << QStringLiteral("SELECT 1;\nSELECT\u3000%1 FROM\u200b t").arg(2)
            << QStringList {"Line 2, column 7 holds an ideographic space (U+3000), which looks "
                            "like a space but is not one to the database.",
                            "Line 2, column 14 holds a zero width space (U+200B), which looks "
                            "like a space but is not one to the database."};
        QTest::newRow(route.row_name("in quotes and comments").constData())
            << kind << QStringLiteral("SELECT 'a\u00a0b' AS x -- c\u00a0d\nFROM WHERE")
            << QStringList();
        QTest::newRow(route.row_name("no syntax error").constData())
            << kind << QStringLiteral("SELECT * FROM qv_no\u00a0such_table") << QStringList();
    }
}

// A syntax error in a text that holds a character that looks like a space but is none (pasted
// from a page or a document) names each such character outside quotes and comments; the text
// itself went to the database as typed.
void TestFailedText::lookalike_spaces_are_named()
{
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    TestDatabase db;
    OPEN_TEST_DATABASE(db);

    ModalAnswerer modals;
    execute(*db.window, text);
    VERIFY_BOX(modals, QMessageBox::Critical, "Query Error", "Failed to execute query:\n",
               BoxText::Prefix);
    QStringList shown = modals.last().text.split(QLatin1Char('\n'));
    while (!shown.isEmpty() && (shown.back() == ABORTED || shown.back() == ROLLED_BACK))
        shown.removeLast();
    QVERIFY2(shown.size() > lines.size(), qPrintable(modals.last().text));
    QCOMPARE(shown.mid(shown.size() - lines.size()), lines);
    if (lines.isEmpty())
        QVERIFY2(!modals.last().text.contains("looks like a space"), qPrintable(shown.join('\n')));
}

void TestFailedText::places_follow_the_session_escapes_data()
{
    QTest::addColumn<DatabaseKind>("kind");
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("place");
    // With backslash escapes, 'a\'; SELECT 1' is one text.
    const QString text = QStringLiteral("SELECT 'a\\'; SELECT 1' AS x;\nSELECT 2;\nSELEKT 3");
    static constexpr DatabaseKind postgres[] = {DatabaseKind::PostgreSQL};
    for (const KindRoute &route : routes_with_poolers(postgres)) {
        QTest::newRow(route.row_name("standard_conforming_strings off").constData())
            << route.kind << "SET standard_conforming_strings = off" << text
            << "(statement 3 of 3, line 3)";
        QTest::newRow(route.row_name("standard_conforming_strings on").constData())
            << route.kind << "SET standard_conforming_strings = on"
            << QStringLiteral("SELECT 'a\\'; SELECT 1 AS x;\nSELECT 2;\nSELEKT 3")
            << "(statement 4 of 4, line 3)";
    }
    QTest::newRow("MySQL/backslash escapes")
        << DatabaseKind::MySQL << "SET sql_mode = ''" << text << "(statement 3 of 3, line 3)";
}

// The place of a failure follows how the session reads backslashes in quoted texts.
void TestFailedText::places_follow_the_session_escapes()
{
    QFETCH(QString, setting);
    QFETCH(QString, text);
    QFETCH(QString, place);
    TestDatabase db;
    OPEN_TEST_DATABASE(db);

    ModalAnswerer modals;
    execute(*db.window, setting);
    QCOMPARE(modals.last().text, QStringLiteral("Query executed successfully"));
    execute(*db.window, text);
    QCOMPARE(modals.last().title, QStringLiteral("Query Error"));
    QStringList shown = modals.last().text.split(QLatin1Char('\n'));
    QVERIFY2(shown.size() >= 3, qPrintable(modals.last().text));
    QVERIFY2(shown.contains(place), qPrintable(modals.last().text));
}

QUARNVEIL_TEST_MAIN(TestFailedText)
#include "tst_failed_text.moc"
