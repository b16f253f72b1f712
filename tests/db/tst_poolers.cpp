// PostgreSQL through PgBouncer (Debian's, default settings), in transaction pooling and in
// session pooling: Connect and Test Connection, the table list, browsing, and Execute with
// rows, a commit, a failure and ROLLBACK, through the window as a user does them.

#include "app/main_window.h"
#include "db/backends/open_connection.h"
#include "support/database_fixture.h"
#include "support/modal_answerer.h"
#include "support/test_main.h"
#include "support/window_probes.h"

#include <QtTest/QTest>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableWidget>

#include <memory>

class TestPoolers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        dirs_ = std::make_unique<TestDirs>();
        QVERIFY(dirs_->is_valid());
    }
    void cleanup() { dirs_.reset(); }

    void connect_list_and_browse_data();
    void connect_list_and_browse();
    void execute_commits_and_recovers_data();
    void execute_commits_and_recovers();
    void session_settings_data();
    void session_settings();

private:
    std::unique_ptr<TestDirs> dirs_;
};

void TestPoolers::connect_list_and_browse_data()
{
    add_pool_mode_rows();
}

void TestPoolers::connect_list_and_browse()
{
    QFETCH(PoolMode, pool_mode);
    REQUIRE_PGBOUNCER_TARGET(pool_mode, target);
    TestTables tables(target);
    const QString name = unique_table_name(QStringLiteral("pooled"));
    DB_TRY(tables.create(name, QStringLiteral("id INTEGER, label TEXT"),
                         {QStringLiteral("1, 'one'"), QStringLiteral("2, NULL")}));
    const ConnectionProfile profile = profile_for(target, QStringLiteral("Pooled"));
    DB_TRY(try_connection(profile)); // the dialog's Test Connection

    SQLManagerWindow window;
    set_profiles(window, {profile});
    ModalAnswerer modals;
    window.connect_btn->click();
    VERIFY_NO_BOX(modals);
    VERIFY_STATE(window, QStringLiteral("Pooled"));
    const QStringList names = list_names(window.table_list);
    QVERIFY2(names.contains(name), qPrintable(names.join(QLatin1Char(','))));

    window.on_table_selected(int(names.indexOf(name)), 0);
    VERIFY_NO_BOX(modals);
    QCOMPARE(window.tabs->currentIndex(), 2);
    QCOMPARE(header_texts(window.browser_table), (QStringList {"id", "label"}));
    QCOMPARE(grid_texts(window.browser_table), (QList<QStringList> {{"1", "one"}, {"2", "None"}}));

    click(window, "refresh_btn");
    VERIFY_NO_BOX(modals);
    QVERIFY(list_names(window.table_list).contains(name));
    window.disconnect_btn->click();
    VERIFY_STATE(window, std::nullopt);
}

void TestPoolers::execute_commits_and_recovers_data()
{
    add_pool_mode_rows();
}

// A statement without rows is committed where every other connection sees it; a failed one
// shows its box, and after ROLLBACK the connection goes on.
void TestPoolers::execute_commits_and_recovers()
{
    QFETCH(PoolMode, pool_mode);
    REQUIRE_PGBOUNCER_TARGET(pool_mode, target);
    TestTables tables(target);
    QString table;
    DB_TRY(table = tables.scratch("pooled"));
    SQLManagerWindow window;
    set_profiles(window, {profile_for(target, QStringLiteral("Pooled"))});
    ModalAnswerer modals;
    window.connect_btn->click();
    VERIFY_STATE(window, QStringLiteral("Pooled"));
    modals.clear();

    execute(window, QStringLiteral("INSERT INTO %1 VALUES (5), (6)").arg(table));
    VERIFY_BOX(modals, QMessageBox::Information, "Success", "Query executed successfully");
    // Seen from a connection of its own, through the same pooler.
    std::unique_ptr<Connection> observer;
    Result seen;
    DB_TRY(observer = open_target(target);
           seen = run(*observer, QStringLiteral("SELECT a FROM %1 ORDER BY a").arg(table));
           observer->commit());
    COMPARE_ROWS(seen.rows, (Rows {Row {std::int64_t {5}}, Row {std::int64_t {6}}}));

    execute(window, QStringLiteral("SELECT a, a * 2 AS twice FROM %1 ORDER BY a").arg(table));
    QCOMPARE(modals.last().text, QStringLiteral("Query returned 2 rows"));
    QCOMPARE(grid_texts(window.results_table), (QList<QStringList> {{"5", "10"}, {"6", "12"}}));

    modals.clear();
    execute(window, QStringLiteral("SELECT 1/0"));
    VERIFY_BOX(modals, QMessageBox::Critical, "Query Error",
               "^Failed to execute query:\n(?s:.*)division by zero", BoxText::Pattern);

    execute(window, QStringLiteral("ROLLBACK"));
    QCOMPARE(modals.last().title, QStringLiteral("Success"));
    execute(window, QStringLiteral("SELECT count(*) AS n FROM %1").arg(table));
    QCOMPARE(modals.last().text, QStringLiteral("Query returned 1 rows"));
    QCOMPARE(grid_texts(window.results_table), (QList<QStringList> {{"2"}}));
    VERIFY_STATE(window, QStringLiteral("Pooled"));
    DB_TRY(observer->close());
}

void TestPoolers::session_settings_data()
{
    add_pool_mode_rows();
}

// The session's settings reach the server through the pooler: UTF-8, and dates in ISO order
// although the test database's defaults are LATIN1 and "SQL, DMY".
void TestPoolers::session_settings()
{
    QFETCH(PoolMode, pool_mode);
    REQUIRE_PGBOUNCER_TARGET(pool_mode, target);
    std::unique_ptr<Connection> connection;
    Result dates;
    Result encoding;
    DB_TRY(connection = open_target(target);
           dates = run(*connection,
                       QStringLiteral("SELECT DATE '2024-02-29', "
                                      "TIMESTAMP '2024-02-29 13:14:15'"));
           encoding = run(*connection, QStringLiteral("SHOW client_encoding"));
           connection->close());
    COMPARE_ROWS(dates.rows,
                 (Rows {Row {Temporal {QStringLiteral("2024-02-29")},
                             Temporal {QStringLiteral("2024-02-29 13:14:15")}}}));
    COMPARE_ROWS(encoding.rows, one(QStringLiteral("UTF8")));
}

QUARNVEIL_TEST_MAIN(TestPoolers)
#include "tst_poolers.moc"
