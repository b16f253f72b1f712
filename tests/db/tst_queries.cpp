/*
 * Runs statements and browses tables through the window's own buttons, editor and lists, and
 * checks the boxes, the grids, the front tab and what another session then finds in the database.
 * The first tests need no database and check cell texts, quoting and the result grid alone. The
 * Execute tests use a scripted connection where the exact order of steps matters, and real SQLite,
 * PostgreSQL and MySQL databases elsewhere. In most of them the window acts on its own connection
 * while the test's second session prepares data and looks at the outcome, so a change counts only
 * once it is committed.
 */
#include "app/main_window.h"
#include "db/backends/database_backend.h"
#include "db/grid/cell_text.h"
#include "db/grid/result_grid.h"
#include "db/sql/sql_dialect.h"
#include "support/database_fixture.h"
#include "support/modal_answerer.h"
#include "support/servers.h"
#include "support/temp_home.h"
#include "support/test_main.h"
#include "support/window_database.h"
#include "support/window_probes.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QFile>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QTextEdit>

#include <limits>
#include <memory>
#include <optional>

// Lets a Value travel in a QTest data column and come back through QFETCH. The macro has to stand
// outside any namespace and before the first addColumn with a Value.
Q_DECLARE_METATYPE(Value)

namespace {

// A connection that records what the program asks of it and fails at the step it is told to.
// At the cursor's close it also notes how many boxes had been shown.
struct Script
{
    // Left empty, it makes the cursor describe a statement that gives no rows, so Execute is
    // expected to skip the fetch.
    QStringList columns;
    std::vector<Row> rows;
    // The beginning of the step that is to fail, so "close" also hits "close after 0 boxes" and
    // "execute" hits the step whatever its SQL. Empty means that no step fails.
    QString fail_at;
    QStringList log;
    // Has to be set before a cursor is closed, because close() reads the box count through it
    // without a check for null.
    const ModalAnswerer *modals = nullptr;

    // The step is logged before it may throw, so a failing step is itself the last entry: with
    // fail_at "fetchall" the log ends in "fetchall" and the error reads "fetchall failed".
    void step(const QString &what)
    {
        log.append(what);
        // Every text starts with the empty text, so without the second condition a script that
        // should succeed would fail at its first step.
        if (what.startsWith(fail_at) && !fail_at.isEmpty())
            throw DatabaseError(what + QStringLiteral(" failed"));
    }
};

// Cursor and connection share one Script by reference, which keeps the steps of both in a single
// ordered log. The Script must outlive them, so the tests declare it before the window that owns
// the connection.
class ScriptedCursor final : public Cursor
{
public:
    explicit ScriptedCursor(Script &script) : script_(script) { }
    void execute(const QString &sql) override { script_.step(QStringLiteral("execute ") + sql); }
    QStringList description() const override { return script_.columns; }
    CompactRows fetch_compact() override
    {
        // Comes first, so a scripted failure leaves before any row is built. The script's rows are
        // added from const references and stay in place for a later fetch.
        script_.step(QStringLiteral("fetchall"));
        CompactRows rows(int(script_.columns.size()));
        for (const Row &row : script_.rows)
            rows.add_row(row);
        return rows;
    }
    void close() override
    {
        // The count in the text ties two things together: "close after 0 boxes" in a log means
        // that the cursor was closed before the user saw the outcome, while a box shown too early
        // would turn it into "close after 1 boxes".
        script_.step(QStringLiteral("close after %1 boxes").arg(script_.modals->boxes().size()));
    }

private:
    Script &script_;
};

class ScriptedConnection final : public Connection
{
public:
    explicit ScriptedConnection(Script &script) : script_(script) { }
    std::unique_ptr<Cursor> cursor() override
    {
        // Logged before the cursor exists. When this step fails there is nothing to run or close,
        // and the log holds "cursor" alone.
        script_.step(QStringLiteral("cursor"));
        return std::make_unique<ScriptedCursor>(script_);
    }
    // Fixed at false, so the window is told that no transaction is left open, after a failed step
    // as well. None of the logs expected below holds a "rollback".
    bool transaction_open() const override { return false; }
    void commit() override { script_.step(QStringLiteral("commit")); }
    void rollback() override { script_.step(QStringLiteral("rollback")); }
    // Leaves no entry, so a "close" in the log comes from the cursor and not from the connection.
    void close() override { }

private:
    Script &script_;
};

} // namespace

// QtTest calls the private slots in the order of their declaration, and runs a slot once for each
// row that the slot of the same name with "_data" has added. init() and cleanup() enclose every
// such run, so no row may count on what an earlier one left behind.
class TestQueries : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A new TempHome for each run. cleanup() drops it after the test's own windows and databases,
    // which are locals of the test function and already gone by then, also when a check has failed
    // and returned early.
    void init() { home_ = std::make_unique<TempHome>(); }
    void cleanup() { home_.reset(); }

    // The pure pieces.
    void cell_texts_data();
    void cell_texts();
    void quoting_data();
    void quoting();
    void statements_of_each_kind();
    void fill_replaces_the_whole_grid();
    void filled_cells_stay_ordinary_editable_items();
    void column_widths_match_plain_items();

    // Execute.
    void execute_checks_before_running_data();
    void execute_checks_before_running();
    void execute_steps_and_failures_data();
    void execute_steps_and_failures();
    void query_fills_results_data();
    void query_fills_results();
    void row_count_wording_data();
    void row_count_wording();
    void statement_without_columns_is_committed_data();
    void statement_without_columns_is_committed();
    void statements_with_rows_are_committed_data();
    void statements_with_rows_are_committed();
    void reads_leave_no_transaction_open_data();
    void reads_leave_no_transaction_open();
    void second_read_sees_newly_committed_rows_data();
    void second_read_sees_newly_committed_rows();
    void failed_browse_leaves_no_aborted_transaction();
    void editor_text_reaches_the_database_as_typed_data();
    void editor_text_reaches_the_database_as_typed();
    void shift_return_breaks_the_line();
    void nul_character_is_refused_data();
    void nul_character_is_refused();
    void mysql_call_shows_the_procedure_rows_data();
    void mysql_call_shows_the_procedure_rows();
    void failure_names_the_statement_and_line_data();
    void failure_names_the_statement_and_line();
    void failures_leave_grid_and_tab_data();
    void failures_leave_grid_and_tab();
    void postgres_aborted_transaction_blocks_until_rollback();

    // Table list and browser.
    void refresh_and_browse_without_connection();
    void sqlite_table_list();
    void sqlite_unreadable_file_keeps_the_list();
    void server_table_lists_data();
    void server_table_lists();
    void browse_limits_and_empty_tables_data();
    void browse_limits_and_empty_tables();
    void browse_dropped_table_keeps_grid_data();
    void browse_dropped_table_keeps_grid();
    void hostile_names_are_browsed_exactly_data();
    void hostile_names_are_browsed_exactly();
    void browse_reads_the_text_shown_in_the_list();
    void postgres_browses_schema_public();

private:
    std::unique_ptr<TempHome> home_;
};

// --- The pure pieces

void TestQueries::cell_texts_data()
{
    // Each row pairs a value with the one text it must show. The cases stand at the borders of a
    // type: the ends of the integer range, doubles that need all their digits, empty and very long
    // texts.
    QTest::addColumn<Value>("value");
    QTest::addColumn<QString>("text");

    // NULL and the text "None" on the next row look the same in a grid, so a test that reads grid
    // texts cannot tell them apart. NULL and empty text do differ, as "None" against "".
    QTest::newRow("null") << Value(Null {}) << "None";
    QTest::newRow("text None") << Value(QStringLiteral("None")) << "None";
    QTest::newRow("empty text") << Value(QString()) << "";
    QTest::newRow("text with line breaks")
        << Value(QStringLiteral(" a\r\nb\n")) << QStringLiteral(" a\r\nb\n");
    QTest::newRow("latin-1 text") << Value(QStringLiteral("caf\u00e9"))
                                  << QStringLiteral("caf\u00e9");
    QTest::newRow("wide text") << Value(QStringLiteral("\u65e5\u672c \U0001F480"))
                               << QStringLiteral("\u65e5\u672c \U0001F480");
    // The only value here of this length. It has to come back whole, and the cell after it must
    // still hold its own text.
    QTest::newRow("text longer than a chunk")
        << Value(QString(70000, QLatin1Char('x'))) << QString(70000, QLatin1Char('x'));
    QTest::newRow("zero") << Value(std::int64_t {0}) << "0";
    QTest::newRow("negative") << Value(std::int64_t {-42}) << "-42";
    // The two ends of the 64-bit range are integers that a detour through double would round:
    // 9223372036854775807 would come out as 9223372036854775808.
    QTest::newRow("int64 min") << Value(std::numeric_limits<std::int64_t>::min())
                               << "-9223372036854775808";
    QTest::newRow("int64 max") << Value(std::numeric_limits<std::int64_t>::max())
                               << "9223372036854775807";
    QTest::newRow("one tenth") << Value(0.1) << "0.1";
    // The sum is not the double nearest to 0.3, so a text cut to fewer digits would name another
    // number. All 17 digits are needed to read the same double back, while 0.1 above needs just
    // one.
    QTest::newRow("sum needs 17 digits") << Value(0.1 + 0.2) << "0.30000000000000004";
    // A whole double shows no decimal point, which gives it the same text as the integer 100. The
    // sign of negative zero on the next row is kept.
    QTest::newRow("whole float") << Value(100.0) << "100";
    QTest::newRow("negative zero") << Value(-0.0) << "-0";
    QTest::newRow("large") << Value(1e300) << "1e+300";
    QTest::newRow("small") << Value(1.5e-7) << "1.5e-07";
    QTest::newRow("max double") << Value(std::numeric_limits<double>::max())
                                << "1.7976931348623157e+308";
    QTest::newRow("nan") << Value(std::numeric_limits<double>::quiet_NaN()) << "NaN";
    QTest::newRow("infinity") << Value(std::numeric_limits<double>::infinity()) << "Infinity";
    QTest::newRow("-infinity") << Value(-std::numeric_limits<double>::infinity()) << "-Infinity";
    // A decimal is carried as text and shown digit for digit, with its leading and trailing zeros.
    // Turning it into a number on the way would give 12.34.
    QTest::newRow("decimal as given")
        << Value(Decimal {QStringLiteral("0012.3400")}) << "0012.3400";
    QTest::newRow("true") << Value(true) << "true";
    QTest::newRow("false") << Value(false) << "false";
    // The length is given because the first byte is zero: without it the constructor would stop
    // there and make an empty array. The text is a backslash and x, then two lower-case hex digits
    // a byte, so three bytes give six digits.
    QTest::newRow("bytes") << Value(QByteArray("\x00\xab\xff", 3)) << "\\x00abff";
    // No bytes still show the prefix, which keeps an empty byte value apart from an empty text in
    // the grid.
    QTest::newRow("empty bytes") << Value(QByteArray("", 0)) << "\\x";
    QTest::newRow("temporal") << Value(Temporal {QStringLiteral("2024-02-29T23:59:59.5")})
                              << "2024-02-29T23:59:59.5";
    QTest::newRow("other text") << Value(OtherText {QStringLiteral("{1,2}")}) << "{1,2}";
}

// cell_text, and the text of the grid item that fill_result_grid makes from the same value:
// the grid keeps its texts in its own compact form, which must give back exactly this.
void TestQueries::cell_texts()
{
    QFETCH(Value, value);
    QFETCH(QString, text);
    QCOMPARE(cell_text(value), text);

    // The value sits in the first of two columns on purpose. If the grid kept a wrong length or
    // position for its text, the cell beside it would no longer read "after".
    ResultGrid grid;
    fill_result_grid(&grid, {QStringLiteral("v"), QStringLiteral("next")},
                     std::vector<Row> {{value, QStringLiteral("after")}});
    QCOMPARE(grid.item(0, 0)->text(), text);
    // The edit role is what an editor opened on the cell starts from, so it is checked as well as
    // the displayed text.
    QCOMPARE(grid.item(0, 0)->data(Qt::EditRole).toString(), text);
    QCOMPARE(grid.item(0, 1)->text(), QStringLiteral("after"));
}

// Two rules are covered: a name is wrapped in its dialect's quote character with each such
// character inside doubled, and the other dialect's quote character passes unchanged. The browse
// statement adds LIMIT 1000, and for PostgreSQL the schema.
void TestQueries::quoting_data()
{
    QTest::addColumn<DatabaseKind>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("quoted");
    QTest::addColumn<QString>("browse");

    QTest::newRow("SQLite plain") << DatabaseKind::SQLite << "users"
                                  << "\"users\""
                                  << "SELECT * FROM \"users\" LIMIT 1000";
    // The name a"b" ends in three quotes once quoted: its own last quote doubled, then the closing
    // one. With single quotes inside, the identifier would end after the a.
    QTest::newRow("SQLite quote doubled") << DatabaseKind::SQLite << "a\"b\""
                                          << "\"a\"\"b\"\"\""
                                          << "SELECT * FROM \"a\"\"b\"\"\" LIMIT 1000";
    QTest::newRow("SQLite backquote kept") << DatabaseKind::SQLite << "a`b"
                                           << "\"a`b\""
                                           << "SELECT * FROM \"a`b\" LIMIT 1000";
    QTest::newRow("PostgreSQL in public") << DatabaseKind::PostgreSQL << "My Table"
                                          << "\"My Table\""
                                          << "SELECT * FROM \"public\".\"My Table\" LIMIT 1000";
    // The dot stays within the quotes and so belongs to the table's name. Split at the dot, the
    // statement would read table t of a schema s.
    QTest::newRow("PostgreSQL dot stays in the name")
        << DatabaseKind::PostgreSQL << "s.t"
        << "\"s.t\""
        << "SELECT * FROM \"public\".\"s.t\" LIMIT 1000";
    QTest::newRow("MySQL plain") << DatabaseKind::MySQL << "users"
                                 << "`users`"
                                 << "SELECT * FROM `users` LIMIT 1000";
    // The result starts with three backquotes, the opening one and the name's own first one
    // doubled. The semicolon and the DROP stay inside the identifier, so the server sees one odd
    // table name and a single statement.
    QTest::newRow("MySQL backquote doubled")
        << DatabaseKind::MySQL << "`x`; DROP TABLE y; --"
        << "```x``; DROP TABLE y; --`"
        << "SELECT * FROM ```x``; DROP TABLE y; --` LIMIT 1000";
    QTest::newRow("MySQL double quote kept") << DatabaseKind::MySQL << "a\"b"
                                             << "`a\"b`"
                                             << "SELECT * FROM `a\"b` LIMIT 1000";
    // Guards against building the statement with chained QString::arg calls, where a %1 or %2 in
    // the name would be taken for a place to fill in.
    QTest::newRow("percent placeholders stay") << DatabaseKind::SQLite << "%1 %2"
                                               << "\"%1 %2\""
                                               << "SELECT * FROM \"%1 %2\" LIMIT 1000";
    // An empty name is quoted like any other. The functions do not refuse it, so it is left to the
    // database to answer that there is no such table.
    QTest::newRow("empty name") << DatabaseKind::SQLite << ""
                                << "\"\""
                                << "SELECT * FROM \"\" LIMIT 1000";
}

void TestQueries::quoting()
{
    QFETCH(DatabaseKind, kind);
    QFETCH(QString, name);
    QFETCH(QString, quoted);
    QFETCH(QString, browse);
    QCOMPARE(quote_identifier(kind, name), quoted);
    // browse_statement takes the bare name and quotes it itself. Handing it an already quoted name
    // would double those quotes and look for another table.
    QCOMPARE(browse_statement(kind, name), browse);
}

// The statements are compared to the letter because their filters decide what the user sees in the
// list. sqlite_table_list and server_table_lists check the same filters against real databases.
void TestQueries::statements_of_each_kind()
{
    QCOMPARE(table_list_statement(DatabaseKind::SQLite),
             QStringLiteral("SELECT name FROM sqlite_master WHERE type='table'"));
    QCOMPARE(table_list_statement(DatabaseKind::MySQL), QStringLiteral("SHOW TABLES"));
    QCOMPARE(table_list_statement(DatabaseKind::PostgreSQL),
             QStringLiteral("SELECT tablename FROM pg_tables WHERE schemaname='public'"));
}

void TestQueries::fill_replaces_the_whole_grid()
{
    // The grid starts larger than what comes next, 30 by 5 against 2 by 3, so any old row, column
    // or header that was left over would show in the comparisons.
    ResultGrid grid(30, 5);
    for (int r = 0; r < 30; ++r)
        for (int c = 0; c < 5; ++c)
            grid.setItem(r, c, new QTableWidgetItem(QStringLiteral("old")));
    grid.setHorizontalHeaderLabels({"o1", "o2", "o3", "o4", "o5"});

    std::vector<Row> rows {{std::int64_t {1}, QStringLiteral("a"), Null {}},
                           {std::int64_t {2}, QString(), 2.5}};
    // The repeated column name "x" must stay twice in the header, since a query may well give two
    // columns the same name. The rows are passed by std::move, which selects the filling that
    // empties them as it goes.
    fill_result_grid(&grid, {"id", "x", "x"}, std::move(rows));

    QCOMPARE(header_texts(&grid), QStringList({"id", "x", "x"}));
    QCOMPARE(grid_texts(&grid), (QList<QStringList> {{"1", "a", "None"}, {"2", "", "2.5"}}));
    // The rows were handed over and freed as the grid filled.
    QCOMPARE(rows.size(), std::size_t(2));
    // The vector keeps its two entries while each row in it has been emptied. A caller that moves
    // its rows in can therefore not read them afterwards.
    QVERIFY(rows[0].empty() && rows[1].empty());

    // Fewer columns, then none of the rows: the header stays, every row goes.
    const std::vector<Row> none;
    fill_result_grid(&grid, {"only"}, none);
    QCOMPARE(grid.rowCount(), 0);
    QCOMPARE(header_texts(&grid), QStringList({"only"}));

    // More columns than before.
    const std::vector<Row> wide {{std::int64_t {1}, std::int64_t {2}, std::int64_t {3},
                                  std::int64_t {4}, std::int64_t {5}, std::int64_t {6}}};
    fill_result_grid(&grid, {"a", "b", "c", "d", "e", "f"}, wide);
    QCOMPARE(grid_texts(&grid), (QList<QStringList> {{"1", "2", "3", "4", "5", "6"}}));
    // Rows passed as const are copied from and stay whole, in contrast to the moved ones above:
    // all six values are still there.
    QCOMPARE(wide.front().size(), std::size_t(6));
}

// The compact items behave as Qt's own: default flags, editable in place (through the model,
// as the view's editor does), other roles kept, copies and text comparison intact.
void TestQueries::filled_cells_stay_ordinary_editable_items()
{
    ResultGrid grid;
    fill_result_grid(&grid, {"a"},
                     std::vector<Row> {{QStringLiteral("first")}, {QStringLiteral("second")}});
    // The grid owns this item; the pointer is good only until its row is removed further down.
    QTableWidgetItem *item = grid.item(0, 0);
    QCOMPARE(item->flags(), QTableWidgetItem().flags());
    QVERIFY(item->flags() & Qt::ItemIsEditable);
    QVERIFY(*item < *grid.item(1, 0));

    // Setting another role must leave the compact text in place. The spy below is made after this
    // line, so the colour change is not among the changes it counts.
    item->setForeground(Qt::red);
    QCOMPARE(item->text(), QStringLiteral("first"));
    QCOMPARE(item->foreground().color(), QColor(Qt::red));

    // clone() hands its result to the caller, hence the unique_ptr. The later edit of the first
    // cell must not reach the copy, which keeps "first" while the item reads "edited".
    std::unique_ptr<QTableWidgetItem> copy(item->clone());
    QCOMPARE(copy->text(), QStringLiteral("first"));

    QSignalSpy changed(&grid, &QTableWidget::cellChanged);
    QVERIFY(
        grid.model()->setData(grid.model()->index(0, 0), QStringLiteral("edited"), Qt::EditRole));
    QCOMPARE(item->text(), QStringLiteral("edited"));
    // One edit gives exactly one cellChanged. A second signal would make listeners handle the same
    // edit twice.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(copy->text(), QStringLiteral("first"));

    // A copy outlives the grid and its texts.
    std::unique_ptr<QTableWidgetItem> taken(grid.takeItem(1, 0));
    // Removes row 0 together with its item, so the item pointer dangles from here on. The second
    // item was taken out before and belongs to the test, and with the grid's rows gone it must
    // still be able to give its text.
    grid.setRowCount(0);
    copy.reset();
    QCOMPARE(taken->text(), QStringLiteral("second"));
}

// The widths of a filled grid are those that Qt gives the same texts in plain items.
void TestQueries::column_widths_match_plain_items()
{
    SQLManagerWindow window;
    window.show();
    std::vector<Row> rows;
    // The two wide texts pull in opposite directions. The one in row 7 must widen the column. The
    // 80 letters in row 2500 must not, because Qt measures a limited number of rows; a fill that
    // measured all 3000 would end up wider than the plain table.
    for (int i = 0; i < 3000; ++i) {
        // A wide text early on and one far past the rows that Qt measures.
        const QString text = i == 7 ? QStringLiteral("a rather wider text than the rest")
            : i == 2500             ? QString(80, QLatin1Char('W'))
                                    : QStringLiteral("t%1").arg(i);
        // Every third value is NULL and the others grow by quarters, so the third column mixes
        // "None" with numbers of different lengths, such as 0.25 in row 1 and 749.75 in row 2999.
        rows.push_back({std::int64_t {i}, text, i % 3 == 0 ? Value(Null {}) : Value(i * 0.25)});
    }
    const QStringList names {"id", "a header wider than its cells", "x"};
    // The window's second grid serves as the reference, filled with ordinary items and sized by Qt
    // itself. It has to be complete, headers included, before resizeColumnsToContents measures it.
    QTableWidget *plain = window.browser_table;
    plain->setColumnCount(3);
    plain->setHorizontalHeaderLabels(names);
    plain->setRowCount(int(rows.size()));
    for (int r = 0; r < plain->rowCount(); ++r)
        for (int c = 0; c < 3; ++c)
            plain->setItem(r, c,
                           new QTableWidgetItem(cell_text(rows[std::size_t(r)][std::size_t(c)])));
    plain->resizeColumnsToContents();

    // No resize call follows, so the widths compared below are the ones that fill_result_grid set
    // by itself.
    fill_result_grid(window.results_table, names, rows);
    for (int c = 0; c < 3; ++c)
        QCOMPARE(window.results_table->columnWidth(c), plain->columnWidth(c));
}

// --- Execute

void TestQueries::execute_checks_before_running_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");

    QTest::newRow("not connected, a statement") << false << "SELECT 1"
                                                << "Not connected to database";
    // Both conditions fail here, and the expected text fixes their order: the connection is
    // checked before the statement.
    QTest::newRow("not connected, nothing") << false << ""
                                            << "Not connected to database";
    QTest::newRow("empty") << true << ""
                           << "Query is empty";
    // Besides blanks, tabs and line breaks these are a no-break space, an ideographic space and
    // the line and paragraph separators. A trim that knew ASCII white space alone would send this
    // text to the database.
    QTest::newRow("white space of all kinds")
        << true << QStringLiteral(" \t\r\n\u00a0\u3000\u2028\u2029 ") << "Query is empty";
}

void TestQueries::execute_checks_before_running()
{
    QFETCH(bool, connected);
    QFETCH(QString, text);
    QFETCH(QString, message);

    ModalAnswerer modals;
    // Declared before the window and so destroyed after it, because the window owns the connection
    // that refers to the script, and the script in turn refers to the answerer.
    Script script;
    script.modals = &modals;
    SQLManagerWindow window;
    if (connected)
        window.current_connection = std::make_unique<ScriptedConnection>(script);
    execute(window, text);

    VERIFY_BOX(modals, QMessageBox::Warning, "Error", message, BoxText::Whole, &window);
    // An empty log means that a refused text did not even lead to a cursor being asked for.
    QVERIFY2(script.log.isEmpty(), qPrintable(script.log.join(", ")));
}

void TestQueries::execute_steps_and_failures_data()
{
    QTest::addColumn<bool>("with_columns");
    QTest::addColumn<QString>("fail_at");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QString>("message");

    // The step that the script logs for the trimmed text. The test hands in the same statement
    // with white space around it, so a missing trim would show up in this entry.
    const QString run = QStringLiteral("execute SELECT 'a' AS x");
    QTest::newRow("rows") << true << ""
                          << QStringList {"cursor", run, "fetchall", "commit",
                                          "close after 0 boxes"}
                          << "Query returned 2 rows";
    // No "fetchall" between the statement and the commit: the cursor describes no columns, so
    // there are no rows to ask for.
    QTest::newRow("no columns") << false << ""
                                << QStringList {"cursor", run, "commit", "close after 0 boxes"}
                                << "Query executed successfully";
    QTest::newRow("cursor fails") << true << "cursor" << QStringList {"cursor"}
                                  << "Failed to execute query:\ncursor failed";
    // The log stops at the failing step. Neither a commit nor a close() of the cursor follows, and
    // the message is the fixed first line with the error's text below it.
    QTest::newRow("statement fails") << true << "execute" << QStringList {"cursor", run}
                                     << "Failed to execute query:\n" + run + " failed";
    QTest::newRow("fetch fails") << true << "fetchall" << QStringList {"cursor", run, "fetchall"}
                                 << "Failed to execute query:\nfetchall failed";
    // A failed commit ends the transaction without committing it.
    const QString rolled_back = QStringLiteral(
        "\nWhat the text ran was rolled back: the database is as it was before this Execute.");
    QTest::newRow("commit fails after rows")
        << true << "commit" << QStringList {"cursor", run, "fetchall", "commit"}
        << "Failed to execute query:\ncommit failed" + rolled_back;
    // The commit has gone through by the time close fails, so the message carries no line about a
    // rollback. It is still reported as a failure, and the fetched rows are not shown.
    QTest::newRow("close fails after rows")
        << true << "close"
        << QStringList {"cursor", run, "fetchall", "commit", "close after 0 boxes"}
        << "Failed to execute query:\nclose after 0 boxes failed";
    QTest::newRow("commit fails") << false << "commit" << QStringList {"cursor", run, "commit"}
                                  << "Failed to execute query:\ncommit failed" + rolled_back;
    QTest::newRow("close fails after commit")
        << false << "close" << QStringList {"cursor", run, "commit", "close after 0 boxes"}
        << "Failed to execute query:\nclose after 0 boxes failed";
}

// The steps that Execute takes, in order: the trimmed text run once, its rows fetched, a
// commit, the cursor closed before the grid and any box; and every failing step reported as
// "Query Error" alone, with the grid and the tab as they were.
void TestQueries::execute_steps_and_failures()
{
    // Each row sets up one script and gives the whole log and the whole message expected for it,
    // so an extra step, a missing one or a changed order all fail the comparison.
    QFETCH(bool, with_columns);
    QFETCH(QString, fail_at);
    QFETCH(QStringList, log);
    QFETCH(QString, message);

    ModalAnswerer modals;
    Script script;
    script.modals = &modals;
    script.fail_at = fail_at;
    if (with_columns) {
        script.columns = {"x"};
        script.rows = {{QStringLiteral("a")}, {QStringLiteral("b")}};
    }
    SQLManagerWindow window;
    window.current_connection = std::make_unique<ScriptedConnection>(script);
    // Something recognisable in the grid beforehand. After a failure, and after a statement
    // without columns, it must still read "before" and "kept".
    fill_result_grid(window.results_table, {"before"}, std::vector<Row> {{QStringLiteral("kept")}});

    execute(window, QStringLiteral("\n  \u3000SELECT 'a' AS x\t\n "));

    QCOMPARE(script.log, log);
    const bool success = fail_at.isEmpty();
    VERIFY_BOX(modals, success ? QMessageBox::Information : QMessageBox::Critical,
               success ? QStringLiteral("Success") : QStringLiteral("Query Error"), message,
               BoxText::Whole, &window);
    // A failed statement does not cost the user the connection; the window goes on with the same
    // one.
    QVERIFY(window.current_connection);
    if (success && with_columns) {
        QCOMPARE(window.tabs->currentIndex(), 1);
        QCOMPARE(grid_texts(window.results_table), (QList<QStringList> {{"a"}, {"b"}}));
    } else {
        // Tab 0 is where the window starts. A statement without columns ends here too, because
        // only a result with columns brings tab 1 to the front, even though it succeeded.
        QCOMPARE(window.tabs->currentIndex(), 0);
        QCOMPARE(header_texts(window.results_table), QStringList {"before"});
        QCOMPARE(grid_texts(window.results_table), QList<QStringList> {{"kept"}});
    }
}

void TestQueries::query_fills_results_data()
{
    add_kind_rows();
}

// Rows and headers as the database gives them: NULL against empty text, equal column names,
// white space around the statement never reaching the database.
void TestQueries::query_fills_results()
{
    TestDatabase db;
    OPEN_TEST_DATABASE(db);
    // create_table gives back the name in the form that goes into SQL, or an empty text when it
    // failed, with the reason in why(). Tests that browse keep the bare name as well, since
    // browse_table quotes it itself.
    const QString t = db.create_table(TestDatabase::unique_name("people"),
                                      "id INTEGER, name VARCHAR(20), note VARCHAR(20)");
    QVERIFY2(!t.isEmpty(), db.why());
    QVERIFY2(db.run("INSERT INTO " + t + " VALUES (1, 'Ann', NULL), (2, '', 'x y')"), db.why());

    ModalAnswerer modals;
    // id is selected twice, the second time under the name that another column already has. The
    // header must then hold "name" twice, with each column keeping its own values.
    execute(*db.window,
            "\n\n   SELECT id, name, note, id AS name FROM " + t + " ORDER BY id  \u00a0\t\n");
    VERIFY_BOX(modals, QMessageBox::Information, "Success", "Query returned 2 rows");
    QCOMPARE(db.window->tabs->currentIndex(), 1);
    QCOMPARE(header_texts(db.window->results_table), QStringList({"id", "name", "note", "name"}));
    // The first row's NULL reads "None" and the second row's empty text stays empty, so the two
    // can be told apart on each kind of database.
    QCOMPARE(grid_texts(db.window->results_table),
             (QList<QStringList> {{"1", "Ann", "None", "1"}, {"2", "", "x y", "2"}}));
}

void TestQueries::row_count_wording_data()
{
    QTest::addColumn<DatabaseKind>("kind");
    QTest::addColumn<int>("rows");
    // Zero and one are the counts where a wording might change. The expected text is built the
    // same way for both, so one row is announced as "1 rows".
    for (const DatabaseKind kind : ALL_KINDS) {
        QTest::newRow(row_name(kind, "zero").constData()) << kind << 0;
        QTest::newRow(row_name(kind, "one").constData()) << kind << 1;
    }
}

void TestQueries::row_count_wording()
{
    QFETCH(int, rows);
    TestDatabase db;
    OPEN_TEST_DATABASE(db);
    const QString t = db.create_table(TestDatabase::unique_name("counted"), "id INTEGER");
    QVERIFY2(!t.isEmpty(), db.why());
    QVERIFY2(db.run("INSERT INTO " + t + " VALUES (1), (2)"), db.why());

    ModalAnswerer modals;
    // The table holds 1 and 2, so the bound picks the count: id <= 0 finds nothing and id <= 1
    // finds one row.
    execute(*db.window, "SELECT id AS n FROM " + t + " WHERE id <= " + QString::number(rows));
    VERIFY_BOX(modals, QMessageBox::Information, "Success",
               QStringLiteral("Query returned %1 rows").arg(rows));
    // A query that finds nothing still has columns. It is treated as a result: its tab comes to
    // the front with the header and no rows, unlike a statement that has no columns at all.
    QCOMPARE(db.window->tabs->currentIndex(), 1);
    QCOMPARE(header_texts(db.window->results_table), QStringList {"n"});
    QCOMPARE(db.window->results_table->rowCount(), rows);
}

void TestQueries::statement_without_columns_is_committed_data()
{
    add_kind_rows();
}

void TestQueries::statement_without_columns_is_committed()
{
    TestDatabase db;
    OPEN_TEST_DATABASE(db);
    const QString t = db.create_table(TestDatabase::unique_name("committed"), "id INTEGER");
    QVERIFY2(!t.isEmpty(), db.why());

    ModalAnswerer modals;
    execute(*db.window, "SELECT 'earlier' AS e");
    // The SELECT has moved the window to the results tab. Going back to the first one makes it
    // visible whether the INSERT moves the tab again, which it must not, just as it must leave
    // "earlier" in the grid.
    db.window->tabs->setCurrentIndex(0);
    execute(*db.window, "INSERT INTO " + t + " VALUES (7)");
    VERIFY_BOXES(modals, {QMessageBox::Information, "Success", "Query returned 1 rows"},
                 {QMessageBox::Information, "Success", "Query executed successfully"});
    QCOMPARE(db.window->tabs->currentIndex(), 0);
    QCOMPARE(grid_texts(db.window->results_table), QList<QStringList> {{"earlier"}});

    // Committed: another connection sees it, and it survives the window's disconnect.
    db.window->disconnect_database();
    // Read by the test's own session after the window has let go of its connection. A row that had
    // been inserted without a commit would be gone by now.
    const auto seen = db.query("SELECT id FROM " + t);
    QVERIFY2(seen, db.why());
    QCOMPARE(*seen, QList<QStringList> {{"7"}});
}

void TestQueries::statements_with_rows_are_committed_data()
{
    QTest::addColumn<DatabaseKind>("kind");
    QTest::addColumn<QString>("text"); // %t: the test's table
    for (const DatabaseKind kind : ALL_KINDS) {
        QTest::newRow(row_name(kind, "returning").constData())
            << kind << "INSERT INTO %t VALUES (5) RETURNING id";
        // Two statements in one text: the change comes first and the query last, and the rows of
        // that last query are the ones shown and counted.
        QTest::newRow(row_name(kind, "a script ending in a query").constData())
            << kind << "INSERT INTO %t VALUES (5);\nSELECT id FROM %t";
    }
}

// A text that changes data and then yields rows is committed once its rows are fetched: the
// change is there for other sessions at once and survives the disconnect.
void TestQueries::statements_with_rows_are_committed()
{
    QFETCH(QString, text);
    TestDatabase db;
    OPEN_TEST_DATABASE(db);
    const QString t = db.create_table(TestDatabase::unique_name("returning"), "id INTEGER");
    QVERIFY2(!t.isEmpty(), db.why());

    ModalAnswerer modals;
    execute(*db.window, QString(text).replace("%t", t));
    VERIFY_BOX(modals, QMessageBox::Information, "Success", "Query returned 1 rows");
    QCOMPARE(grid_texts(db.window->results_table), QList<QStringList> {{"5"}});
    // Read while the window is still connected, which shows that Execute itself committed. Checked
    // after the disconnect alone, a commit made on disconnecting would pass as well.
    const auto before = db.query("SELECT id FROM " + t);
    QVERIFY2(before, db.why());
    QCOMPARE(*before, QList<QStringList> {{"5"}});

    db.window->disconnect_database();
    const auto after = db.query("SELECT id FROM " + t);
    QVERIFY2(after, db.why());
    QCOMPARE(*after, QList<QStringList> {{"5"}});
}

void TestQueries::reads_leave_no_transaction_open_data()
{
    QTest::addColumn<DatabaseKind>("kind");
    QTest::addColumn<QString>("action");
    // SQLite is left out because the checks below rely on a server: its view of sessions in one
    // case, its lock timeouts in the other.
    for (const DatabaseKind kind : {DatabaseKind::PostgreSQL, DatabaseKind::MySQL})
        for (const char *action : {"execute", "refresh", "browse"})
            QTest::newRow(row_name(kind, action).constData()) << kind << QString(action);
}

// A query in the editor, the table list and the browse each end the transaction that they
// began: the window's session is idle afterwards, and another session can alter the table at
// once instead of waiting for a lock that the window holds.
void TestQueries::reads_leave_no_transaction_open()
{
    QFETCH(QString, action);
    TestDatabase db;
    OPEN_TEST_DATABASE(db);
    const bool postgres = db.kind == DatabaseKind::PostgreSQL;
    const QString name = TestDatabase::unique_name("locked");
    const QString t = db.create_table(name, "id INTEGER");
    QVERIFY2(!t.isEmpty(), db.why());
    QVERIFY2(db.run("INSERT INTO " + t + " VALUES (1)"), db.why());
    QString pid;
    // The backend's number has to come from the window's own connection, as the session to be
    // looked up is that one. The commit at the end closes the transaction this query opened;
    // without it the session would not be idle, whatever the action did.
    if (postgres) {
        try {
            Connection &connection = *db.window->current_connection;
            auto cursor = connection.cursor();
            cursor->execute("SELECT pg_backend_pid()");
            pid = cell_text(cursor->fetchall().at(0).at(0));
            cursor->close();
            connection.commit();
        } catch (const DatabaseError &error) {
            QFAIL(qPrintable(error.message()));
        }
    }

    ModalAnswerer modals;
    if (action == "execute")
        execute(*db.window, "SELECT id FROM " + t);
    else if (action == "refresh")
        click(*db.window, "refresh_btn");
    else
        db.window->browse_table(name);
    if (action == "execute")
        VERIFY_BOX(modals, QMessageBox::Information, "Success", "Query returned 1 rows");
    else
        VERIFY_NO_BOX(modals);

    if (postgres) {
        // A session that finished its transaction reads "idle". One that kept it open would read
        // "idle in transaction" and fail the comparison.
        const auto state = db.query("SELECT state FROM pg_stat_activity WHERE pid = " + pid);
        QVERIFY2(state, db.why());
        QCOMPARE(*state, QList<QStringList> {{"idle"}});
        // If the window did hold a lock, the ALTER below would wait for it. The short limit, half
        // a second here and one second for MySQL, turns that wait into an error that the test
        // reports.
        QVERIFY2(db.run("SET lock_timeout = '500ms'"), db.why());
    } else {
        QVERIFY2(db.run("SET SESSION lock_wait_timeout = 1"), db.why());
    }
    // Changing a table's columns conflicts even with the lock that a plain SELECT keeps until its
    // transaction ends, so success shows that the read let go of the table.
    QVERIFY2(db.run("ALTER TABLE " + t + " ADD COLUMN extra INTEGER"), db.why());
}

void TestQueries::second_read_sees_newly_committed_rows_data()
{
    QTest::addColumn<DatabaseKind>("kind");
    QTest::addColumn<bool>("browse"); // otherwise a query in the editor
    for (const DatabaseKind kind : ALL_KINDS) {
        QTest::newRow(row_name(kind, "browse").constData()) << kind << true;
        QTest::newRow(row_name(kind, "execute").constData()) << kind << false;
    }
}

// Each read starts from what is committed now: a second browse or query shows the rows that
// another session committed after the first (MySQL's repeatable read would otherwise keep
// showing the first read's snapshot).
void TestQueries::second_read_sees_newly_committed_rows()
{
    QFETCH(bool, browse);
    TestDatabase db;
    OPEN_TEST_DATABASE(db);
    const QString name = TestDatabase::unique_name("fresh");
    const QString t = db.create_table(name, "id INTEGER");
    QVERIFY2(!t.isEmpty(), db.why());
    QVERIFY2(db.run("INSERT INTO " + t + " VALUES (1)"), db.why());
    // A browse and a query fill different grids, so the one to read is chosen here once for both
    // passes.
    QTableWidget *grid = browse ? db.window->browser_table : db.window->results_table;
    ModalAnswerer modals;
    const auto read = [&] {
        if (browse)
            db.window->browse_table(name);
        else
            execute(*db.window, "SELECT id FROM " + t + " ORDER BY id");
    };

    read();
    QCOMPARE(grid_texts(grid), QList<QStringList> {{"1"}});
    // Committed by the other session between the two reads. If the window were still in the
    // transaction of its first read, MySQL would answer the second one from the old snapshot, with
    // row 1 alone.
    QVERIFY2(db.run("INSERT INTO " + t + " VALUES (2)"), db.why());
    read();
    QCOMPARE(grid_texts(grid), (QList<QStringList> {{"1"}, {"2"}}));
    if (browse)
        VERIFY_NO_BOX(modals);
    else
        VERIFY_BOXES(modals, {QMessageBox::Information, "Success", "Query returned 1 rows"},
                     {QMessageBox::Information, "Success", "Query returned 2 rows"});
}

// A browse that fails in the transaction that it began ends that transaction too, so the next
// statement does not meet PostgreSQL's aborted transaction.
void TestQueries::failed_browse_leaves_no_aborted_transaction()
{
    TestDatabase db;
    ServerParams server;
    REQUIRE_SERVER(DatabaseKind::PostgreSQL, server);
    QVERIFY2(db.open(DatabaseKind::PostgreSQL, server), db.why());

    ModalAnswerer modals;
    // The name was never created, so the statement reaches the server and fails there, which is
    // what puts a PostgreSQL transaction into its aborted state.
    db.window->browse_table(TestDatabase::unique_name("nowhere"));
    const ExpectedBox browse_failed {QMessageBox::Warning, "Error", "Failed to browse table:\n",
                                     BoxText::Prefix};
    VERIFY_BOX(modals, browse_failed);
    // Needs no table, so the one thing that could make it fail is a transaction still aborted from
    // the browse.
    execute(*db.window, "SELECT 3 AS n");
    // The answerer keeps its boxes until clear() is called, so the failed browse is listed again
    // ahead of the new one.
    VERIFY_BOXES(modals, browse_failed,
                 {QMessageBox::Information, "Success", "Query returned 1 rows"});
}

void TestQueries::editor_text_reaches_the_database_as_typed_data()
{
    add_kind_rows();
}

// What the editor holds reaches the database unchanged: a no-break space stays one, a line
// separator (U+2028) stays one, and only the white space at both ends goes.
void TestQueries::editor_text_reaches_the_database_as_typed()
{
    TestDatabase db;
    OPEN_TEST_DATABASE(db);
    const QString t = db.create_table(TestDatabase::unique_name("typed"), "v VARCHAR(40)");
    QVERIFY2(!t.isEmpty(), db.why());

    ModalAnswerer modals;
    db.window->query_edit->setPlainText(QStringLiteral("\n\n  INSERT INTO %1 VALUES\n"
                                                       "  ('no\u00a0break'),\n")
                                            .arg(t));
    // The second half of the statement goes in through a text cursor at the end of the document,
    // so what is sent has to be gathered from two edits, one holding the no-break space and the
    // other the line separator.
    QTextCursor cursor(db.window->query_edit->document());
    cursor.movePosition(QTextCursor::End);
    // The same no-break space is treated by position: this one, after the last bracket, belongs to
    // the white space trimmed off the end, while the one between "no" and "break" is data and must
    // be stored.
    cursor.insertText(QStringLiteral("  ('one\u2028two') \u00a0\n"));
    click(*db.window, "execute_btn");
    VERIFY_BOX(modals, QMessageBox::Information, "Success", "Query executed successfully");
    const auto stored = db.query("SELECT v FROM " + t + " ORDER BY v");
    QVERIFY2(stored, db.why());
    QCOMPARE(
        *stored,
        (QList<QStringList> {{QStringLiteral("no\u00a0break")}, {QStringLiteral("one\u2028two")}}));
}

// Shift+Return in the editor breaks the line as Return does, so that a statement typed over
// several lines runs on every kind (a line separator between words is no white space to any
// database).
void TestQueries::shift_return_breaks_the_line()
{
    TestDatabase db;
    QVERIFY2(db.open(DatabaseKind::SQLite, {}), db.why());
    ModalAnswerer modals;
    QTextEdit *editor = db.window->query_edit;
    QTest::keyClicks(editor, "SELECT");
    // By itself a QTextEdit answers Shift+Return with a line separator, U+2028. The statement
    // would then reach SQLite as SELECT, that character and 7 in one piece, and fail.
    QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(editor, "7 AS n");
    // Enter on the number pad is another key with another modifier and has to break the line in
    // the same way. Here it sets the closing comment apart from the statement.
    QTest::keyClick(editor, Qt::Key_Enter, Qt::ShiftModifier | Qt::KeypadModifier);
    QTest::keyClicks(editor, "-- done");
    click(*db.window, "execute_btn");
    VERIFY_BOX(modals, QMessageBox::Information, "Success", "Query returned 1 rows");
    QCOMPARE(grid_texts(db.window->results_table), QList<QStringList> {{"7"}});
}

void TestQueries::nul_character_is_refused_data()
{
    add_kind_rows();
}

// A NUL character pasted into a statement is refused before anything is sent: a library that
// stops reading at it would run only what comes before it, here a DELETE without its WHERE.
void TestQueries::nul_character_is_refused()
{
    TestDatabase db;
    OPEN_TEST_DATABASE(db);
    const QString t = db.create_table(TestDatabase::unique_name("nul"), "id INTEGER");
    QVERIFY2(!t.isEmpty(), db.why());
    // Two rows tell the outcomes apart: the text cut off at the NUL would delete both, the whole
    // text would delete 5, and a refused one leaves 4 and 5.
    QVERIFY2(db.run("INSERT INTO " + t + " VALUES (4), (5)"), db.why());

    ModalAnswerer modals;
    execute(*db.window, "DELETE FROM " + t + QChar(0) + " WHERE id = 5");
    VERIFY_BOX(modals, QMessageBox::Critical, "Query Error",
               QStringLiteral("Failed to execute query:\nThe statement holds a NUL character "
                              "(U+0000), which the database would not read as written; nothing "
                              "was sent."));
    // The window's connection goes first, so the rows read next are what is left in the database
    // for good.
    db.window->disconnect_database();
    const auto rows = db.query("SELECT id FROM " + t + " ORDER BY id");
    QVERIFY2(rows, db.why());
    QCOMPARE(*rows, (QList<QStringList> {{"4"}, {"5"}}));
}

void TestQueries::mysql_call_shows_the_procedure_rows_data()
{
    QTest::addColumn<QString>("setup"); // %p: a procedure of the test's, %f: a function
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QList<QStringList>>("rows");

    // The procedure gives two result sets, a single 1 under "first" and then 2 and 3 under "n".
    // Only the last one may be shown, so the header and the count of two both tell which set was
    // taken.
    const QString procedure
        = QStringLiteral("CREATE PROCEDURE %p() BEGIN SELECT 1 AS first; SELECT 2 AS n UNION "
                         "SELECT 3; END");
    const QList<QStringList> two_three {{"2"}, {"3"}};
    QTest::newRow("a call") << procedure << "CALL %p()"
                            << "n" << two_three;
    // IF(1,2,3) is a function call and has no END IF. Taken for the start of a block, it would
    // make the function's body seem to run on past its END, and the CALL after it would be
    // swallowed.
    QTest::newRow("a call after a body with the IF function")
        << procedure
        << "CREATE FUNCTION %f() RETURNS INT BEGIN RETURN (SELECT CASE WHEN 1 THEN IF(1,2,3) "
           "END); END;\nCALL %p();"
        << "n" << two_three;
    // The semicolons within the block do not end the statement. Cut at the first one, the server
    // would get an IF without its END IF.
    QTest::newRow("an IF block") << ""
                                 << "IF 1 THEN SELECT 4; SELECT 5 AS five; END IF;"
                                 << "five" << QList<QStringList> {{"5"}};
    QTest::newRow("a CASE block") << ""
                                  << "CASE WHEN 1 THEN SELECT 6 AS six; END CASE"
                                  << "six" << QList<QStringList> {{"6"}};
    QTest::newRow("BEGIN NOT ATOMIC") << ""
                                      << "BEGIN NOT ATOMIC SELECT 8 AS eight; END;"
                                      << "eight" << QList<QStringList> {{"8"}};
    // The loop runs twice and gives one result set each time, first 1 and then 2. The last one is
    // shown, so the grid holds the single row 2.
    QTest::newRow("a WHILE loop after a statement")
        << ""
        << "SET @qv_n = 0;\nWHILE @qv_n < 2 DO SET @qv_n = @qv_n + 1; SELECT @qv_n AS nine; "
           "END WHILE"
        << "nine" << QList<QStringList> {{"2"}};
}

// A CALL of a procedure that returns rows shows the last result set it gave, and its count;
// so does a MariaDB compound statement outside a program, whose results come the same way.
void TestQueries::mysql_call_shows_the_procedure_rows()
{
    QFETCH(QString, setup);
    QFETCH(QString, text);
    QFETCH(QString, header);
    QFETCH(QList<QStringList>, rows);
    TestDatabase db;
    ServerParams server;
    REQUIRE_SERVER(DatabaseKind::MySQL, server);
    QVERIFY2(db.open(DatabaseKind::MySQL, server), db.why());
    const QString procedure = quote_identifier(db.kind, TestDatabase::unique_name("rows"));
    const QString function = quote_identifier(db.kind, TestDatabase::unique_name("f"));
    // Registered before anything is created, so both are cleaned up even if a later check returns
    // early. IF EXISTS is needed because not every row creates a procedure or a function.
    db.drop_later("PROCEDURE IF EXISTS " + procedure);
    db.drop_later("FUNCTION IF EXISTS " + function);
    // Takes the text by value and fills in the quoted names, so the same placeholders work in the
    // setup and in the editor's text.
    const auto names
        = [&](QString sql) { return sql.replace("%p", procedure).replace("%f", function); };
    if (!setup.isEmpty())
        QVERIFY2(db.run(names(setup)), db.why());

    ModalAnswerer modals;
    execute(*db.window, names(text));
    VERIFY_BOX(modals, QMessageBox::Information, "Success",
               QStringLiteral("Query returned %1 rows").arg(rows.size()));
    QCOMPARE(db.window->tabs->currentIndex(), 1);
    QCOMPARE(header_texts(db.window->results_table), QStringList {header});
    QCOMPARE(grid_texts(db.window->results_table), rows);
}

void TestQueries::failure_names_the_statement_and_line_data()
{
    QTest::addColumn<DatabaseKind>("kind");
    QTest::addColumn<QString>("setup"); // %t: a table of the test's, %p: a procedure
    QTest::addColumn<QString>("text"); // the editor's text
    QTest::addColumn<QString>("server"); // a part of the server's message
    QTest::addColumn<QString>("place"); // the line after it; empty: none

    // Five statements from editor line 3 on, the third on line 8: the text before it holds
    // semicolons in a quoted text and a comment, characters beyond the basic plane and a line
    // separator that the editor shows as a line break.
    const QString emoji = QString(20, QChar(0)).replace(QChar(0), QStringLiteral("\U0001F480"));
    // Lines as the editor counts them: 1 and 2 are blank, 3 is the first SELECT, 4 and 5 the
    // comment split by U+2028, 6 the second SELECT, 7 the comment "three" and 8 the statement
    // under test. The 20 emoji are 40 UTF-16 units but 80 bytes in UTF-8, so a position counted in
    // the wrong unit would point elsewhere. The emoji fill %1 here; a later arg() then fills %2,
    // the lowest number left.
    const QString five = QStringLiteral("\n   \nSELECT 'a;b%1' AS x;\n"
                                        "-- step two; a comment\u2028that shows on two lines\n"
                                        "SELECT 2 AS y;\n/* three */\n%2;\n"
                                        "SELECT 4 AS z; SELECT 5 AS w\n")
                             .arg(emoji);
    const QString place = QStringLiteral("(statement 3 of 5, line 8)");
    for (const DatabaseKind kind : ALL_KINDS) {
        QTest::newRow(row_name(kind, "syntax").constData())
            << kind << "" << five.arg("SELEKT 3") << "SELEKT" << place;
        QTest::newRow(row_name(kind, "missing table").constData())
            << kind << "" << five.arg("SELECT * FROM qv_no_such_table") << "qv_no_such_table"
            << place;
        QTest::newRow(row_name(kind, "one statement").constData())
            << kind << ""
            << "\n\nSELEKT 1; -- and a comment"
            << "SELEKT"
            << "";
    }
    // The statement compiles and fails only when it is run: the smallest 64-bit integer has no
    // positive counterpart. It is written as a subtraction because SQLite would read
    // 9223372036854775808 as a floating-point number.
    QTest::newRow("SQLite/while stepping")
        << DatabaseKind::SQLite << "" << five.arg("SELECT abs(-9223372036854775807 - 1)")
        << "overflow" << place;
    // The semicolons between BEGIN and END belong to the trigger. Cut at each of them, the text
    // would come to more than three statements and the failing one would get a higher number.
    QTest::newRow("SQLite/after a trigger")
        << DatabaseKind::SQLite << "CREATE TABLE %t (a INTEGER)"
        << "CREATE TEMP TRIGGER tr AFTER INSERT ON %t BEGIN SELECT 1; SELECT 2; END;\n"
           "INSERT INTO %t VALUES (1);\nSELEKT 3"
        << "SELEKT"
        << "(statement 3 of 3, line 3)";
    QTest::newRow("PostgreSQL/while running")
        << DatabaseKind::PostgreSQL << "" << five.arg("SELECT 1 / 0") << "division by zero"
        << place;
    // What stands between the two $$ is a quoted text to PostgreSQL, so the semicolon in it ends
    // nothing. The function, its call and the division make three statements.
    QTest::newRow("PostgreSQL/after a dollar-quoted body")
        << DatabaseKind::PostgreSQL << ""
        << "CREATE FUNCTION pg_temp.f() RETURNS int AS $$ SELECT 1; SELECT 2 $$ LANGUAGE sql;\n"
           "SELECT pg_temp.f();\nSELECT 1 / 0"
        << "division by zero"
        << "(statement 3 of 3, line 3)";
    // Each CALL gives two result sets and then a closing status. Counting results in place of
    // statements would put the failure far beyond 3.
    QTest::newRow("MySQL/after calls")
        << DatabaseKind::MySQL << "CREATE PROCEDURE %p() BEGIN SELECT 1; SELECT 2; END"
        << "CALL %p();\nCALL %p();\nSELEKT 3"
        << "SELEKT"
        << "(statement 3 of 3, line 3)";
    // The server runs what such a comment holds, so its semicolon ends a statement and the IF
    // after it opens a block with its own END IF. Read as plain comment or as a function, the
    // body's end would be misplaced. The setup drops nothing; its %p makes the test register the
    // procedure for removal.
    QTest::newRow("MySQL/after an executable comment before IF")
        << DatabaseKind::MySQL << "DROP PROCEDURE IF EXISTS %p"
        << "CREATE PROCEDURE %p() BEGIN /*!50709 SET @v = 1;*/ IF 1 THEN SELECT 1; END IF; END;\n"
           "SELEKT 2"
        << "SELEKT"
        << "(statement 2 of 2, line 2)";
}

// A failure in a text of several statements names the failing statement and the editor line
// on which it begins, after the server's message; a text of one statement keeps the message
// alone.
void TestQueries::failure_names_the_statement_and_line()
{
    QFETCH(QString, setup);
    QFETCH(QString, text);
    QFETCH(QString, server);
    QFETCH(QString, place);
    TestDatabase db;
    OPEN_TEST_DATABASE(db);
    const QString table = quote_identifier(db.kind, TestDatabase::unique_name("t"));
    const QString procedure = quote_identifier(db.kind, TestDatabase::unique_name("p"));
    // Each clean-up is registered only when the setup names the object, and ahead of the setup
    // itself, so that a setup failing halfway leaves nothing behind.
    if (setup.contains("%p"))
        db.drop_later("PROCEDURE IF EXISTS " + procedure);
    if (setup.contains("%t"))
        db.drop_later("TABLE IF EXISTS " + table);
    const auto names
        = [&](QString sql) { return sql.replace("%t", table).replace("%p", procedure); };
    if (!setup.isEmpty())
        QVERIFY2(db.run(names(setup)), db.why());

    ModalAnswerer modals;
    execute(*db.window, names(text));
    VERIFY_BOX(modals, QMessageBox::Critical, "Query Error", "Failed to execute query:\n",
               BoxText::Prefix);
    const QString shown = modals.last().text;
    // Compared without regard to case, since the servers word and capitalise their messages in
    // their own ways.
    QVERIFY2(shown.contains(server, Qt::CaseInsensitive), qPrintable(shown));
    if (place.isEmpty()) {
        // A single statement needs no place: the message must not hold even the beginning of one.
        QVERIFY2(!shown.contains("(statement"), qPrintable(shown));
        return;
    }
    // The place comes right after the server's message; a line on what became of the
    // transaction may follow it.
    QStringList lines = shown.split(QLatin1Char('\n'));
    // One closing line about the transaction may come after the place, depending on how the
    // database left it. It is taken off so that the place must be the last line in every case.
    if (lines.back().startsWith("What the text ran was rolled back")
        || lines.back() == "The transaction is aborted: run ROLLBACK to go on")
        lines.removeLast();
    // Besides standing last, the place must occur once, so a message that was given its place
    // twice on the way up fails too.
    QVERIFY2(lines.back() == place
                 && shown.count(QLatin1Char('(') + QStringLiteral("statement")) == 1,
             qPrintable(shown));
}

void TestQueries::failures_leave_grid_and_tab_data()
{
    QTest::addColumn<DatabaseKind>("kind");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QString>("error_part");

    for (const DatabaseKind kind : ALL_KINDS)
        QTest::newRow(row_name(kind, "syntax").constData()) << kind << ""
                                                            << "SELEKT 1"
                                                            << "SELEKT";
    QTest::newRow("SQLite/while stepping") << DatabaseKind::SQLite << ""
                                           << "SELECT abs(-9223372036854775807 - 1)"
                                           << "overflow";
    QTest::newRow("PostgreSQL/while running") << DatabaseKind::PostgreSQL << ""
                                              << "SELECT 1 / 0"
                                              << "division by zero";
    QTest::newRow("MySQL/unknown table") << DatabaseKind::MySQL << ""
                                         << "SELECT * FROM qv_no_such_table"
                                         << "qv_no_such_table";
    // A constraint checked only at commit.
    QTest::newRow("SQLite/commit") << DatabaseKind::SQLite << "PRAGMA foreign_keys = ON"
                                   << "INSERT INTO %child VALUES (99)"
                                   << "FOREIGN KEY";
    QTest::newRow("PostgreSQL/commit") << DatabaseKind::PostgreSQL << ""
                                       << "INSERT INTO %child VALUES (99)"
                                       << "foreign key";
    // The same, after the rows of a statement that returns them have been fetched.
    QTest::newRow("SQLite/commit after rows")
        << DatabaseKind::SQLite << "PRAGMA foreign_keys = ON"
        << "INSERT INTO %child VALUES (99) RETURNING parent_id"
        << "FOREIGN KEY";
    QTest::newRow("PostgreSQL/commit after rows")
        << DatabaseKind::PostgreSQL << ""
        << "INSERT INTO %child VALUES (99) RETURNING parent_id"
        << "foreign key";
}

void TestQueries::failures_leave_grid_and_tab()
{
    QFETCH(QString, setup);
    QFETCH(QString, statement);
    QFETCH(QString, error_part);
    TestDatabase db;
    OPEN_TEST_DATABASE(db);
    // Rows without %child need no tables. For the others the statement is rewritten here, before
    // the window runs anything.
    if (statement.contains("%child")) {
        const QString parent
            = db.create_table(TestDatabase::unique_name("parent"), "id INTEGER PRIMARY KEY");
        QVERIFY2(!parent.isEmpty(), db.why());
        // The deferred reference lets the INSERT of 99 pass although no parent has that id; the
        // database checks it at the commit. That puts the failure after the statement, and in the
        // RETURNING rows after the fetch.
        const QString child = db.create_table(TestDatabase::unique_name("child"),
                                              "parent_id INTEGER REFERENCES " + parent
                                                  + " (id) DEFERRABLE INITIALLY DEFERRED");
        QVERIFY2(!child.isEmpty(), db.why());
        statement.replace("%child", child);
    }

    ModalAnswerer modals;
    if (!setup.isEmpty())
        execute(*db.window, setup);
    execute(*db.window, "SELECT 'kept' AS earlier_result");
    // Tab 2 is neither the one the window starts on nor the one a result brings up, so staying on
    // it shows that the failure moved nothing.
    db.window->tabs->setCurrentIndex(2);
    modals.clear();

    execute(*db.window, statement);
    VERIFY_BOX(modals, QMessageBox::Critical, "Query Error", "Failed to execute query:\n",
               BoxText::Prefix);
    QVERIFY2(modals.last().text.contains(error_part, Qt::CaseInsensitive),
             qPrintable(modals.last().text));
    QCOMPARE(db.window->tabs->currentIndex(), 2);
    QCOMPARE(header_texts(db.window->results_table), QStringList {"earlier_result"});
    QCOMPARE(grid_texts(db.window->results_table), QList<QStringList> {{"kept"}});
    QVERIFY(db.window->current_connection);
}

void TestQueries::postgres_aborted_transaction_blocks_until_rollback()
{
    TestDatabase db;
    ServerParams server;
    REQUIRE_SERVER(DatabaseKind::PostgreSQL, server);
    QVERIFY2(db.open(DatabaseKind::PostgreSQL, server), db.why());
    const QString name = TestDatabase::unique_name("aborted");
    QVERIFY2(!db.create_table(name, "id INTEGER").isEmpty(), db.why());

    ModalAnswerer modals;
    // Unlike a failed browse, which cleans up after itself, a failed statement in the editor
    // leaves its transaction to the user. The next three actions all meet it in the aborted state.
    execute(*db.window, "SELECT 1 / 0");
    VERIFY_BOX(modals, QMessageBox::Critical, "Query Error", "Failed to execute query:\n",
               BoxText::Prefix);
    modals.clear();

    // A row put in by hand, which no table in the database matches. It shows below that a failed
    // refresh leaves the old list and does not empty it.
    db.window->table_list->setRowCount(1);
    db.window->table_list->setItem(0, 0, new QTableWidgetItem("shown before"));
    click(*db.window, "refresh_btn");
    db.window->browse_table(name);
    execute(*db.window, "SELECT 1");
    VERIFY_BOXES(
        modals, {QMessageBox::Warning, "Error", "Failed to retrieve tables:\n", BoxText::Prefix},
        {QMessageBox::Warning, "Error", "Failed to browse table:\n", BoxText::Prefix},
        {QMessageBox::Critical, "Query Error", "Failed to execute query:\n", BoxText::Prefix});
    // All three errors carry PostgreSQL's own reason. Another cause, such as a lost connection,
    // would satisfy the box titles but not this check.
    for (const auto &box : modals.boxes())
        QVERIFY2(box.text.contains("current transaction is aborted"), qPrintable(box.text));
    QCOMPARE(list_names(db.window->table_list), QStringList {"shown before"});

    modals.clear();
    execute(*db.window, "ROLLBACK");
    const ExpectedBox rolled_back {QMessageBox::Information, "Success",
                                   "Query executed successfully"};
    VERIFY_BOX(modals, rolled_back);
    click(*db.window, "refresh_btn");
    // The same single box as before the refresh: a list that is read successfully says nothing,
    // and the window works again in full.
    VERIFY_BOX(modals, rolled_back);
    QVERIFY(list_names(db.window->table_list).contains(name));
}

// --- Table list and browser

void TestQueries::refresh_and_browse_without_connection()
{
    // The window has never been connected. Each way to the database has to return without a box
    // and leave the list, the grid and the tab alone.
    ModalAnswerer modals;
    SQLManagerWindow window;
    window.table_list->setRowCount(1);
    window.table_list->setItem(0, 0, new QTableWidgetItem("kept"));
    fill_result_grid(window.browser_table, {"b"}, std::vector<Row> {{QStringLiteral("rows")}});

    click(window, "refresh_btn");
    window.browse_table(QStringLiteral("kept"));
    emit window.table_list->cellDoubleClicked(0, 0);
    // Lets anything that the calls above may have queued run now, so that a late box or change
    // would still be caught.
    QCoreApplication::processEvents();

    VERIFY_NO_BOX(modals);
    QCOMPARE(list_names(window.table_list), QStringList {"kept"});
    QCOMPARE(grid_texts(window.browser_table), QList<QStringList> {{"rows"}});
    QCOMPARE(window.tabs->currentIndex(), 0);
}

// SQLite lists every table of the file in creation order, its own bookkeeping tables
// included and views and indexes not; a table made in the editor appears only on Refresh.
void TestQueries::sqlite_table_list()
{
    TestDatabase db;
    QVERIFY2(db.open(DatabaseKind::SQLite, {}), db.why());
    ModalAnswerer modals;
    click(*db.window, "refresh_btn");
    QCOMPARE(db.window->table_list->rowCount(), 0);
    VERIFY_NO_BOX(modals);

    // AUTOINCREMENT makes SQLite create its own table sqlite_sequence right after this one, which
    // is why it stands between zeta and alpha in the list expected below.
    QVERIFY2(db.run("CREATE TABLE zeta (id INTEGER PRIMARY KEY AUTOINCREMENT, v TEXT)"), db.why());
    QVERIFY2(db.run("INSERT INTO zeta (v) VALUES ('x')"), db.why());
    QVERIFY2(db.run("CREATE TABLE alpha (id INTEGER)"), db.why());
    QVERIFY2(db.run("CREATE VIEW beta AS SELECT * FROM alpha"), db.why());
    QVERIFY2(db.run("CREATE INDEX gamma ON alpha (id)"), db.why());
    click(*db.window, "refresh_btn");
    QCOMPARE(list_names(db.window->table_list), QStringList({"zeta", "sqlite_sequence", "alpha"}));

    execute(*db.window, "CREATE TABLE made_in_editor (id INTEGER)");
    const ExpectedBox created {QMessageBox::Information, "Success", "Query executed successfully"};
    VERIFY_BOX(modals, created);
    // Still the three names from the last refresh. Executing a CREATE TABLE does not read the list
    // again.
    QCOMPARE(db.window->table_list->rowCount(), 3);
    click(*db.window, "refresh_btn");
    QCOMPARE(list_names(db.window->table_list),
             QStringList({"zeta", "sqlite_sequence", "alpha", "made_in_editor"}));
    VERIFY_BOX(modals, created);
}

void TestQueries::sqlite_unreadable_file_keeps_the_list()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("not_a_database.db");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'z'));
    // Closed before SQLite opens the path, so that all 4096 bytes have been written out by then.
    file.close();

    SQLManagerWindow window;
    // The connection is made although the content is no database, because SQLite reads the file
    // only with the first statement. That is why the failure comes from the refresh. As the
    // Connect button is bypassed, the kind has to be set by hand as well.
    window.current_connection = connect_sqlite(path);
    window.current_kind = DatabaseKind::SQLite;
    window.table_list->setRowCount(1);
    window.table_list->setItem(0, 0, new QTableWidgetItem("kept"));

    ModalAnswerer modals;
    click(window, "refresh_btn");
    VERIFY_BOX(modals, QMessageBox::Warning, "Error",
               "Failed to retrieve tables:\nfile is not a database", BoxText::Whole, &window);
    QCOMPARE(list_names(window.table_list), QStringList {"kept"});
    QVERIFY(window.current_connection);
}

void TestQueries::server_table_lists_data()
{
    QTest::addColumn<DatabaseKind>("kind");
    QTest::newRow("PostgreSQL") << DatabaseKind::PostgreSQL;
    QTest::newRow("MySQL") << DatabaseKind::MySQL;
}

// A server lists the tables of the connection's database (PostgreSQL: of schema public only;
// MySQL: views too), never another schema's.
void TestQueries::server_table_lists()
{
    TestDatabase db;
    OPEN_TEST_DATABASE(db);
    const bool postgres = db.kind == DatabaseKind::PostgreSQL;
    const QString table = TestDatabase::unique_name("listed");
    const QString quoted = db.create_table(table, "id INTEGER");
    QVERIFY2(!quoted.isEmpty(), db.why());
    const QString view = TestDatabase::unique_name("view");
    // A view over the test's table, used to tell the servers apart: SHOW TABLES lists views, while
    // pg_tables holds tables only.
    QVERIFY2(
        db.run("CREATE VIEW " + quote_identifier(db.kind, view) + " AS SELECT * FROM " + quoted),
        db.why());
    db.drop_later("VIEW IF EXISTS " + quote_identifier(db.kind, view));
    const QString elsewhere = TestDatabase::unique_name("elsewhere");
    // Schema and table carry the same name, so the one check below catches either of them in the
    // list. CASCADE lets the later DROP SCHEMA take the table along. MySQL gets no such table, and
    // there the check holds by itself.
    if (postgres) {
        QVERIFY2(db.run("CREATE SCHEMA " + elsewhere), db.why());
        db.drop_later("SCHEMA IF EXISTS " + elsewhere + " CASCADE");
        QVERIFY2(db.run("CREATE TABLE " + elsewhere + "." + elsewhere + " (id INTEGER)"), db.why());
    }

    ModalAnswerer modals;
    click(*db.window, "refresh_btn");
    VERIFY_NO_BOX(modals);
    const QStringList names = list_names(db.window->table_list);
    QVERIFY2(names.contains(table), qPrintable(names.join(", ")));
    QCOMPARE(names.contains(view), !postgres);
    QVERIFY(!names.contains(elsewhere));
}

void TestQueries::browse_limits_and_empty_tables_data()
{
    QTest::addColumn<DatabaseKind>("kind");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("shown");
    for (const DatabaseKind kind : ALL_KINDS) {
        // More rows than the browse statement's LIMIT of 1000, so exactly that many are shown. The
        // empty table is the other end: a header and no rows.
        QTest::newRow(row_name(kind, "1500 rows").constData()) << kind << 1500 << 1000;
        QTest::newRow(row_name(kind, "empty").constData()) << kind << 0 << 0;
    }
}

// Browsing shows up to 1000 rows with the table's columns, brings the Table Browser to the
// front and says nothing, not even that rows were left out.
void TestQueries::browse_limits_and_empty_tables()
{
    QFETCH(int, rows);
    QFETCH(int, shown);
    TestDatabase db;
    OPEN_TEST_DATABASE(db);
    const QString name = TestDatabase::unique_name("browsed");
    const QString t = db.create_table(name, "n INTEGER, label VARCHAR(10)");
    QVERIFY2(!t.isEmpty(), db.why());
    if (rows > 0) {
        QStringList values;
        // Both %1 in the pattern are filled by the one arg() call, so row 7 becomes (7, 'r7') and
        // each label can be worked out from its number.
        for (int i = 1; i <= rows; ++i)
            values.append(QStringLiteral("(%1, 'r%1')").arg(i));
        QVERIFY2(db.run("INSERT INTO " + t + " VALUES " + values.join(',')), db.why());
    }

    ModalAnswerer modals;
    db.window->browse_table(name);
    VERIFY_NO_BOX(modals);
    QCOMPARE(db.window->tabs->currentIndex(), 2);
    QCOMPARE(header_texts(db.window->browser_table), QStringList({"n", "label"}));
    QCOMPARE(db.window->browser_table->rowCount(), shown);
    // The browse statement has no ORDER BY, so which 1000 rows come, and in what order, is up to
    // the database. The check therefore asks that each number lies in range and that its label
    // belongs to it.
    for (int r = 0; r < shown; ++r) {
        const int n = db.window->browser_table->item(r, 0)->text().toInt();
        QVERIFY(n >= 1 && n <= rows);
        QCOMPARE(db.window->browser_table->item(r, 1)->text(), QStringLiteral("r%1").arg(n));
    }
}

void TestQueries::browse_dropped_table_keeps_grid_data()
{
    add_kind_rows();
}

void TestQueries::browse_dropped_table_keeps_grid()
{
    TestDatabase db;
    OPEN_TEST_DATABASE(db);
    const QString kept = TestDatabase::unique_name("kept");
    const QString gone = TestDatabase::unique_name("gone");
    const QString kept_quoted = db.create_table(kept, "k VARCHAR(10)");
    QVERIFY2(!kept_quoted.isEmpty(), db.why());
    QVERIFY2(db.run("INSERT INTO " + kept_quoted + " VALUES ('still')"), db.why());
    QVERIFY2(!db.create_table(gone, "g INTEGER").isEmpty(), db.why());

    ModalAnswerer modals;
    // Fills the list while both tables exist. It is not read again later, so it still offers the
    // dropped table, as it would to a user.
    click(*db.window, "refresh_btn");
    QVERIFY(list_names(db.window->table_list).contains(gone));
    db.window->browse_table(kept);
    // The window's own transaction would keep a server from dropping the table.
    if (db.kind != DatabaseKind::SQLite)
        execute(*db.window, "COMMIT");
    QVERIFY2(db.run("DROP TABLE " + quote_identifier(db.kind, gone)), db.why());
    // Browsing the kept table brought tab 2 to the front. Going back to tab 0 makes it visible
    // that the failing browse does not switch again.
    db.window->tabs->setCurrentIndex(0);
    modals.clear();

    db.window->browse_table(gone);
    VERIFY_BOX(modals, QMessageBox::Warning, "Error", "Failed to browse table:\n", BoxText::Prefix);
    QCOMPARE(db.window->tabs->currentIndex(), 0);
    QCOMPARE(header_texts(db.window->browser_table), QStringList {"k"});
    QCOMPARE(grid_texts(db.window->browser_table), QList<QStringList> {{"still"}});
    QVERIFY(db.window->current_connection);
}

void TestQueries::hostile_names_are_browsed_exactly_data()
{
    QTest::addColumn<DatabaseKind>("kind");
    QTest::addColumn<QString>("tail");
    // The tails cover capitals and spaces, both dialects' quote characters, a statement within a
    // name, and a %1 that would be filled in if the name went through QString::arg.
    const QStringList tails {"Mixed Case", "with \"double\" quotes", "with `back` quotes",
                             "x; DROP TABLE y; --", "'single' %1"};
    for (const DatabaseKind kind : ALL_KINDS)
        for (const QString &tail : tails)
            QTest::newRow(row_name(kind, qPrintable(tail)).constData()) << kind << tail;
}

// Names with capitals, spaces and either dialect's quote character are stored, listed and
// browsed exactly as they are, by a double-click in the list.
void TestQueries::hostile_names_are_browsed_exactly()
{
    QFETCH(QString, tail);
    TestDatabase db;
    OPEN_TEST_DATABASE(db);
    const QString name = TestDatabase::unique_name(tail);
    const QString quoted = db.create_table(name, "v VARCHAR(10)");
    QVERIFY2(!quoted.isEmpty(), db.why());
    QVERIFY2(db.run("INSERT INTO " + quoted + " VALUES ('found')"), db.why());

    ModalAnswerer modals;
    // The mouse events below need real positions on the screen, and the cells have those only in a
    // window that is shown.
    db.window->show();
    click(*db.window, "refresh_btn");
    const int row = int(list_names(db.window->table_list).indexOf(name));
    QVERIFY2(row >= 0, qPrintable(list_names(db.window->table_list).join(" | ")));

    QTableWidget *list = db.window->table_list;
    // On a server with many tables the row may lie outside the visible part, where a click at its
    // position would miss the viewport.
    list->scrollToItem(list->item(row, 0));
    const QRect cell = list->visualItemRect(list->item(row, 0));
    // Qt's item views take a double-click as one only on the cell that was pressed last, so a
    // single click has to come first.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, cell.center());
    VERIFY_NO_BOX(modals);
    QCOMPARE(db.window->tabs->currentIndex(), 2);
    QCOMPARE(grid_texts(db.window->browser_table), QList<QStringList> {{"found"}});
    // Asks the database itself once more: the browse read the table, and nothing in its name was
    // run as a statement.
    const auto still_there = db.query("SELECT v FROM " + quoted);
    QVERIFY2(still_there, db.why());
    QCOMPARE(*still_there, QList<QStringList> {{"found"}});
}

// The list is not read again after an edit in place: a double-click browses the text shown.
void TestQueries::browse_reads_the_text_shown_in_the_list()
{
    TestDatabase db;
    QVERIFY2(db.open(DatabaseKind::SQLite, {}), db.why());
    QVERIFY2(db.run("CREATE TABLE one (a INTEGER)"), db.why());
    QVERIFY2(db.run("CREATE TABLE two (b INTEGER)"), db.why());
    ModalAnswerer modals;
    click(*db.window, "refresh_btn");
    QCOMPARE(list_names(db.window->table_list), QStringList({"one", "two"}));

    // Both rows now read "two". The column b that appears belongs to table two, so the text of the
    // cell decides, not the table that the row was read for.
    db.window->table_list->item(0, 0)->setText("two");
    emit db.window->table_list->cellDoubleClicked(0, 0);
    QCOMPARE(header_texts(db.window->browser_table), QStringList {"b"});

    // No table has this name. The error passes on the edited text, and the grid keeps the column
    // of the last browse that worked.
    db.window->table_list->item(0, 0)->setText("three");
    emit db.window->table_list->cellDoubleClicked(0, 0);
    VERIFY_BOX(modals, QMessageBox::Warning, "Error",
               "Failed to browse table:\nno such table: three");
    QCOMPARE(header_texts(db.window->browser_table), QStringList {"b"});
}

// The browse statement names schema public, so a same-named table earlier on the search path
// is not read instead.
void TestQueries::postgres_browses_schema_public()
{
    TestDatabase db;
    ServerParams server;
    REQUIRE_SERVER(DatabaseKind::PostgreSQL, server);
    QVERIFY2(db.open(DatabaseKind::PostgreSQL, server), db.why());
    const QString name = TestDatabase::unique_name("twin");
    const QString quoted = db.create_table(name, "origin TEXT");
    QVERIFY2(!quoted.isEmpty(), db.why());
    QVERIFY2(db.run("INSERT INTO " + quoted + " VALUES ('public')"), db.why());
    const QString schema = TestDatabase::unique_name("shadow");
    QVERIFY2(db.run("CREATE SCHEMA " + schema), db.why());
    db.drop_later("SCHEMA IF EXISTS " + schema + " CASCADE");
    // The same quoted name in a second schema. Its one row says "shadow" where the public table
    // says "public", so the grid tells which of the two was read.
    QVERIFY2(db.run("CREATE TABLE " + schema + "." + quoted + " (origin TEXT)"), db.why());
    QVERIFY2(db.run("INSERT INTO " + schema + "." + quoted + " VALUES ('shadow')"), db.why());

    ModalAnswerer modals;
    // Run through the window, because the search path belongs to a session and has to hold for the
    // one that browses.
    execute(*db.window, "SET search_path TO " + schema + ", public");
    // The unqualified name finds the shadow table first. Without this check the browse could read
    // the public table merely because the new search path had not taken effect.
    execute(*db.window, "SELECT origin FROM " + quoted);
    QCOMPARE(grid_texts(db.window->results_table), QList<QStringList> {{"shadow"}});
    db.window->browse_table(name);
    QCOMPARE(grid_texts(db.window->browser_table), QList<QStringList> {{"public"}});
}

// The class stands in a .cpp file, so the code that moc makes for its Q_OBJECT is included at the
// end, where TestQueries is fully declared.
QUARNVEIL_TEST_MAIN(TestQueries)
#include "tst_queries.moc"
