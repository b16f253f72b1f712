/*
 * Checks how connections to SQLite, PostgreSQL and MySQL return values, report errors and handle
 * transactions, then covers rules that concern SQLite alone. The data-driven tests come in pairs:
 * a _data function fills a table, and the function named like it fetches one row per run by column
 * name and type, so the two must agree. init() and cleanup() bracket each run with a fresh
 * directory, so SQLite starts without a test.db, while a server keeps what earlier runs committed.
 * Statements pass through run(), which returns only the last result, and the DB_ macros turn a
 * DatabaseError into a failed or an expected outcome.
 */
#include "db/backends/sqlite_begin_rule.h"
#include "support/database_fixture.h"
#include "support/temp_home.h"
#include "support/test_main.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <limits>
#include <optional>

namespace {

// Typed as std::int64_t because that is the alternative in which Value holds whole numbers. A
// detour through double would show here: it would round 9223372036854775807 up to
// 9223372036854775808.
constexpr std::int64_t INT64_MAX_VALUE = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t INT64_MIN_VALUE = std::numeric_limits<std::int64_t>::min();

// The size is given on its own because the data may hold a zero byte: bytes("\x00\xff\x10", 3)
// keeps three bytes, while a QByteArray made without a size would stop at the first zero and be
// empty.
QByteArray bytes(const char *data, int size)
{
    return QByteArray(data, size);
}

// Decodes the literal as UTF-8 so that the cell is a QString, the alternative that text columns
// are compared as.
Rows one_text(const char *text)
{
    return one(QString::fromUtf8(text));
}

// Runs the working directory elsewhere for a test's lifetime; SQLite resolves relative names
// against it.
class CurrentDir
{
public:
    // old_ is read in the initialiser list, before the body changes the directory. The working
    // directory belongs to the whole process, so the tests declare this guard ahead of their
    // connections, which are then destroyed first.
    explicit CurrentDir(const QString &path) : old_(QDir::currentPath()) { QDir::setCurrent(path); }
    // Goes back before cleanup() removes the test's directory; Windows refuses to remove one that
    // is still a process's working directory.
    ~CurrentDir() { QDir::setCurrent(old_); }

private:
    QString old_;
};

} // namespace

// Qt Test finds the tests among the private slots, runs them in the order of declaration and pairs
// each with its _data slot by name. A helper such as db_file() therefore stands outside the slots
// section, or it would be taken for a test.
class TestBackends : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before each data row, not once per function. A failed check here keeps the row's test
    // function from running, so the tests may use dirs_ without looking.
    void init()
    {
        dirs_ = std::make_unique<TestDirs>();
        QVERIFY(dirs_->is_valid());
    }
    // By now the test function has returned, also after a failed check, and its local connections
    // are gone, so no database file is still held open by them when the directory is removed.
    void cleanup() { dirs_.reset(); }

    // Shared by every kind.
    void typed_values_data();
    void typed_values();
    void results_data();
    void results();
    void first_failure_stops_the_text_data();
    void first_failure_stops_the_text();
    void uncommitted_change_is_lost_on_close_data();
    void uncommitted_change_is_lost_on_close();
    void connect_failures_data();
    void connect_failures();
    void server_gone_away_data();
    void server_gone_away();

    // SQLite.
    void needs_begin_data();
    void needs_begin();
    void sqlite_begin_rule_data();
    void sqlite_begin_rule();
    void sqlite_statement_errors_data();
    void sqlite_statement_errors();
    void sqlite_file_names_are_not_uris_data();
    void sqlite_file_names_are_not_uris();
    void sqlite_empty_path_is_private_and_temporary();
    void sqlite_file_that_is_not_a_database();
    void sqlite_locked_file_gives_sqlite_message();
    void sqlite_cursor_keeps_no_statement_open();

private:
    // The same path on each call within a row, so a second connection opens the file that the
    // first one wrote. Needs dirs_, so call it only between init() and cleanup().
    QString db_file() const { return dirs_->file(QStringLiteral("test.db")); }

    // A pointer, so that init() can build a new pair of directories and cleanup() can destroy it
    // while the test object lives on; null in between.
    std::unique_ptr<TestDirs> dirs_;
};

// Two shapes of row share the four columns. The query rows show how the type of an expression is
// mapped; the column rows also show what the server does on storing, such as -0.5 in a
// NUMERIC(5,2) column coming back as -0.50.
void TestBackends::typed_values_data()
{
    QTest::addColumn<DatabaseKind>("kind");
    // Empty: the text is a query whose values are read back. Otherwise the column type of a
    // table of the test's own, into which the text, a literal, is inserted and read back.
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<Row>("expected");

    // Holds characters of two, three and four bytes in UTF-8. The last one lies outside the Basic
    // Multilingual Plane, so it also takes a surrogate pair in QString and does not fit MySQL's
    // three-byte character set.
    const QString text = QStringLiteral("Grüße, 東京 ✓ 🦊");
    const auto add = [](DatabaseKind kind, const char *name, const QString &sql, Row expected) {
        // The kind is part of the tag because names such as "floats" recur for several kinds.
        // qPrintable() points into a temporary that lives until the end of the statement; newRow()
        // copies the text.
        QTest::newRow(qPrintable(kind_name(kind) + QLatin1Char('/') + QLatin1String(name)))
            << kind << QString() << sql << std::move(expected);
    };
    for (DatabaseKind kind : ALL_KINDS) {
        add(kind, "null", QStringLiteral("SELECT NULL"), {Null {}});
        add(kind, "non-ASCII text", QStringLiteral("SELECT '%1'").arg(text), {text});
    }

    const auto sqlite = DatabaseKind::SQLite;
    // The lower limit is reached by subtraction, -9223372036854775807 - 1, so that no literal in
    // the text is larger than 9223372036854775807.
    add(sqlite, "64-bit limits",
        QStringLiteral("SELECT 9223372036854775807, -9223372036854775807 - 1"),
        {INT64_MAX_VALUE, INT64_MIN_VALUE});
    add(sqlite, "floats", QStringLiteral("SELECT 1.5, -2.5e-3"), {1.5, -2.5e-3});
    // The NUL is made by char(0) because the statement text itself may not hold one, as
    // sqlite_statement_errors() checks. Three characters are expected; a read that stopped at the
    // terminator would give just "a".
    add(sqlite, "text with a NUL character", QStringLiteral("SELECT 'a' || char(0) || 'b'"),
        {QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b"))});
    add(sqlite, "bytes", QStringLiteral("SELECT x'00ff10'"), {bytes("\x00\xff\x10", 3)});
    // SQLite's C interface returns a null pointer for a blob of no length, so the column's type,
    // not the pointer, has to tell empty bytes from NULL.
    add(sqlite, "empty bytes are no NULL", QStringLiteral("SELECT x''"), {QByteArray("")});

    const auto pg = DatabaseKind::PostgreSQL;
    // In PostgreSQL the cast binds tighter than the minus sign: -9223372036854775808::int8 would
    // cast the positive number first, which is one too large. The parentheses make the cast apply
    // to the finished difference.
    add(pg, "64-bit limits",
        QStringLiteral("SELECT 9223372036854775807::int8, (-9223372036854775807 - 1)::int8"),
        {INT64_MAX_VALUE, INT64_MIN_VALUE});
    // Narrow integers widen to the 64-bit alternative. Value is compared with its type, so 7 held
    // as a double or a bool would not equal the expected cell.
    add(pg, "smaller integers", QStringLiteral("SELECT 7::int2, -8::int4"),
        {std::int64_t {7}, std::int64_t {-8}});
    add(pg, "floats", QStringLiteral("SELECT 1.5::float8, -2.5e-3::float8"), {1.5, -2.5e-3});
    // The first number has 24 significant digits, more than a double keeps, so it must stay text.
    // The last zero of -0.50 is part of the value's scale and must survive too.
    add(pg, "exact decimals",
        QStringLiteral("SELECT 12345678901234567890.0123::numeric, -0.50::numeric"),
        {Decimal {QStringLiteral("12345678901234567890.0123")}, Decimal {QStringLiteral("-0.50")}});
    add(pg, "booleans", QStringLiteral("SELECT true, false"), {true, false});
    // The doubled backslash is for C++ only; the server reads '\x00ff10', the hexadecimal form of
    // bytea.
    add(pg, "bytes", QStringLiteral("SELECT '\\x00ff10'::bytea"), {bytes("\x00\xff\x10", 3)});

    const auto my = DatabaseKind::MySQL;
    add(my, "64-bit limits", QStringLiteral("SELECT 9223372036854775807, -9223372036854775807 - 1"),
        {INT64_MAX_VALUE, INT64_MIN_VALUE});
    // The exponent matters: MySQL types 1.5e0 as DOUBLE but a plain 1.5 as DECIMAL, which the next
    // row relies on for -0.50.
    add(my, "floats", QStringLiteral("SELECT 1.5e0, -2.5e-3"), {1.5, -2.5e-3});
    add(my, "exact decimals", QStringLiteral("SELECT 12345678901234567890.0123, -0.50"),
        {Decimal {QStringLiteral("12345678901234567890.0123")}, Decimal {QStringLiteral("-0.50")}});
    add(my, "bytes", QStringLiteral("SELECT X'00FF10'"), {bytes("\x00\xff\x10", 3)});

    // Values of typed columns, as the server keeps them.
    const QString lines = QStringLiteral("Grüße, 世界 😀\nzweite Zeile");
    // The literal is SQL source, not a value: typed_values() pastes it between the parentheses of
    // VALUES, so text brings its own quotes and NULL has none. The word "column" in the tag keeps
    // these rows apart from query rows of the same name, such as "null".
    const auto column = [](DatabaseKind kind, const char *name, const char *type,
                           const QString &literal, Value expected) {
        QTest::newRow(
            qPrintable(kind_name(kind) + QStringLiteral("/column ") + QLatin1String(name)))
            << kind << QString::fromUtf8(type) << literal << Row {std::move(expected)};
    };
    const auto pg_column
        = [&](const char *name, const char *type, const char *literal, Value expected) {
              column(pg, name, type, QString::fromUtf8(literal), std::move(expected));
          };
    const auto my_column
        = [&](const char *name, const char *type, const char *literal, Value expected) {
              column(my, name, type, QString::fromUtf8(literal), std::move(expected));
          };
    pg_column("null", "INTEGER", "NULL", Null {});
    pg_column("bigint max", "BIGINT", "9223372036854775807", INT64_MAX_VALUE);
    // No cast is needed here: PostgreSQL reads 9223372036854775808 as numeric, negates it and
    // converts it to BIGINT only when it is assigned to the column, where it fits.
    pg_column("bigint min", "BIGINT", "-9223372036854775808", INT64_MIN_VALUE);
    pg_column("smallint", "SMALLINT", "-32768", std::int64_t {-32768});
    // An OID is an unsigned 32-bit number. 4294967295 is its largest value and would turn into -1
    // if it were read as a signed one.
    pg_column("oid", "OID", "4294967295", std::int64_t {4294967295});
    // 0.1 has no exact binary form, so the comparison holds only when the digits that come back
    // lead to the very same nearest double.
    pg_column("double", "DOUBLE PRECISION", "0.1", 0.1);
    pg_column("double large", "DOUBLE PRECISION", "-1.5e300", -1.5e300);
    pg_column("double infinity", "DOUBLE PRECISION", "'Infinity'",
              std::numeric_limits<double>::infinity());
    // 0.5 is exact in 32 bits as well as in 64, so widening changes nothing. With 0.1 the REAL
    // column would hold a different number than the double 0.1.
    pg_column("real", "REAL", "0.5", 0.5);
    pg_column("numeric", "NUMERIC", "12345678901234567890.0123456789",
              Decimal {QStringLiteral("12345678901234567890.0123456789")});
    pg_column("numeric scale kept", "NUMERIC(5,2)", "-0.5", Decimal {QStringLiteral("-0.50")});
    column(pg, "text", "TEXT", QLatin1Char('\'') + lines + QLatin1Char('\''), lines);
    // A null QString equals an empty one, so this row tells empty text from SQL NULL by the
    // alternative that Value holds, not by Qt's own null state. The empty bytea row below works
    // alike.
    pg_column("empty text", "VARCHAR(10)", "''", QString());
    pg_column("bytea", "BYTEA", "'\\x00ff10'", QByteArray("\x00\xff\x10", 3));
    pg_column("empty bytea", "BYTEA", "''", QByteArray());
    pg_column("true", "BOOLEAN", "TRUE", true);
    pg_column("false", "BOOLEAN", "FALSE", false);
    pg_column("date", "DATE", "'2024-02-29'", Temporal {QStringLiteral("2024-02-29")});
    pg_column("time", "TIME", "'13:14:15'", Temporal {QStringLiteral("13:14:15")});
    pg_column("timestamp", "TIMESTAMP", "'2024-02-29 13:14:15.5'",
              Temporal {QStringLiteral("2024-02-29 13:14:15.5")});
    // The server rewrites the interval in its default output style, so the text that returns
    // differs from the one inserted.
    pg_column("interval", "INTERVAL", "'1 day 2 hours'",
              Temporal {QStringLiteral("1 day 02:00:00")});
    // Arrays and documents have no alternative of their own and come back as the server's text in
    // OtherText, a type that does not equal a plain QString with the same characters.
    pg_column("array", "INTEGER[]", "'{1,2}'", OtherText {QStringLiteral("{1,2}")});
    pg_column("document", "JSONB", "'{\"a\": [1, \"ä\"]}'",
              OtherText {QStringLiteral("{\"a\": [1, \"ä\"]}")});

    my_column("null", "INTEGER", "NULL", Null {});
    my_column("bigint max", "BIGINT", "9223372036854775807", INT64_MAX_VALUE);
    my_column("bigint min", "BIGINT", "-9223372036854775808", INT64_MIN_VALUE);
    my_column("tinyint", "TINYINT", "-128", std::int64_t {-128});
    // The largest unsigned 32-bit number: it fits std::int64_t but would become -1 in a signed
    // 32-bit integer.
    my_column("unsigned int", "INT UNSIGNED", "4294967295", std::int64_t {4294967295});
    // 18446744073709551615 is 2^64 - 1 and lies above INT64_MAX_VALUE, so the value travels as
    // Decimal text instead of wrapping to -1.
    my_column("unsigned bigint beyond signed", "BIGINT UNSIGNED", "18446744073709551615",
              Decimal {QStringLiteral("18446744073709551615")});
    my_column("year", "YEAR", "2024", std::int64_t {2024});
    my_column("double", "DOUBLE", "0.1", 0.1);
    my_column("double large", "DOUBLE", "-1.5e300", -1.5e300);
    my_column("float", "FLOAT", "0.5", 0.5);
    my_column("decimal", "DECIMAL(30,10)", "12345678901234567890.0123456789",
              Decimal {QStringLiteral("12345678901234567890.0123456789")});
    column(my, "text", "VARCHAR(50)", QLatin1Char('\'') + lines + QLatin1Char('\''), lines);
    my_column("empty text", "TEXT", "''", QString());
    // The member's name is expected, not its position, which would be 2.
    my_column("enum", "ENUM('a','b')", "'b'", QStringLiteral("b"));
    my_column("varbinary", "VARBINARY(10)", "X'00FF10'", QByteArray("\x00\xff\x10", 3));
    my_column("blob", "BLOB", "X'00FF10'", QByteArray("\x00\xff\x10", 3));
    // A BIT column yields raw bytes, not a number: the bits 1010 0101 are the single byte 0xa5.
    my_column("bit", "BIT(8)", "b'10100101'", QByteArray("\xa5", 1));
    my_column("date", "DATE", "'2024-02-29'", Temporal {QStringLiteral("2024-02-29")});
    // MySQL's TIME is also a length of time and may be negative, which a clock time could not
    // express; as text it keeps its sign.
    my_column("negative time", "TIME", "'-01:02:03'", Temporal {QStringLiteral("-01:02:03")});
    // The (1) keeps one digit of the fraction. A plain DATETIME column has none and would lose the
    // .5.
    my_column("datetime", "DATETIME(1)", "'2024-02-29 13:14:15.5'",
              Temporal {QStringLiteral("2024-02-29 13:14:15.5")});
}

// An empty type sends the text as a query and checks only the number of columns, because each
// database names a bare expression in its own way. Otherwise the value makes a round trip through
// a table with one column, whose name is checked as well.
void TestBackends::typed_values()
{
    QFETCH(DatabaseKind, kind);
    QFETCH(QString, type);
    QFETCH(QString, sql);
    QFETCH(Row, expected);
    REQUIRE_TARGET(kind, db_file(), target);
    // Outlives the connection, which is declared inside the DB_TRY block. Even when a statement
    // throws, the connection goes first, and with it the locks it holds on the table.
    TestTables tables(target);

    // Declared out here because DB_TRY wraps its statements in a block, and what is declared
    // inside ends with it.
    Result result;
    if (type.isEmpty()) {
        DB_TRY(auto connection = open_target(target); result = run(*connection, sql);
               connection->close());
        // QCOMPARE wants the same type on both sides, hence the conversion of the row's size to
        // Qt's signed one.
        QCOMPARE(result.columns.size(), qsizetype(expected.size()));
    } else {
        const QString name = unique_table_name(QStringLiteral("typed"));
        // The ä makes the round trip cover column names too. The quoted form goes into CREATE and
        // SELECT, while the name reported by the cursor is compared without quotes.
        const QString column = quoted(kind, QStringLiteral("wert_ä"));
        // The insert is not committed: the SELECT on the same connection sees it anyway, and
        // close() drops it. The two-argument arg() fills both markers in one pass, so a percent
        // sign inside the literal is not taken for a marker.
        DB_TRY(const QString table = tables.create(name, column + QLatin1Char(' ') + type);
               auto connection = open_target(target);
               run(*connection, QStringLiteral("INSERT INTO %1 VALUES (%2)").arg(table, sql));
               result = run(*connection, QStringLiteral("SELECT %1 FROM %2").arg(column, table));
               connection->close());
        QCOMPARE(result.columns, QStringList {QStringLiteral("wert_ä")});
    }
    COMPARE_ROWS(result.rows, Rows {expected});
}

// Each row pairs a text of one or more statements with what its last statement leaves. Empty
// columns stand for a statement that returns no result set; run() then fetches no rows.
void TestBackends::results_data()
{
    QTest::addColumn<DatabaseKind>("kind");
    // %1 is an empty scratch table with one column "a", or, where the text makes it, a name
    // that no table has yet.
    QTest::addColumn<bool>("scratch");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QStringList>("columns");
    QTest::addColumn<Rows>("rows");

    // sql keeps its %1 until results() knows the table's name. With scratch left at true the table
    // exists before the text runs, so a text that creates %1 itself must pass false.
    const auto add = [](DatabaseKind kind, const char *name, const char *sql,
                        const QStringList &columns, const Rows &rows, bool scratch = true) {
        QTest::newRow(qPrintable(kind_name(kind) + QLatin1Char('/') + QLatin1String(name)))
            << kind << scratch << QString::fromUtf8(sql) << columns << rows;
    };
    // Constants of the exact type Value holds, since a plain int would have to be converted to one
    // of several arithmetic alternatives. Within this function they hide the helper one().
    const std::int64_t one = 1, two = 2;
    for (DatabaseKind kind : ALL_KINDS) {
        // An empty result differs from no result: the column names must be there although no row
        // follows.
        add(kind, "no rows, still columns", "SELECT a, a AS b FROM %1", {"a", "b"}, {});
        add(kind, "equal column names", "SELECT 1 AS x, 2 AS x", {"x", "x"}, {{one, two}});
        // The result of the first SELECT has to be consumed and dropped; a column named "first" or
        // a value of 1 would mean that it leaked through.
        add(kind, "the last statement decides", "SELECT 1 AS first; SELECT 2 AS second", {"second"},
            {{two}});
        // Nothing commits between the statements, so the rows are visible only because the whole
        // text runs on one connection.
        add(kind, "later statements see earlier ones",
            "INSERT INTO %1 VALUES (1); INSERT INTO %1 VALUES (2); SELECT a FROM %1 ORDER BY a",
            {"a"}, {{one}, {two}});
        // The columns of the earlier SELECT must not linger: the INSERT ends the text, so both
        // lists are empty.
        add(kind, "a last statement without columns", "SELECT 1 AS x; INSERT INTO %1 VALUES (3)",
            {}, {});
        add(kind, "a closing semicolon", "SELECT 1 AS x;", {"x"}, {{one}});
        // What follows the last semicolon holds no statement. If it were counted as one, its empty
        // result would replace the row of x.
        add(kind, "a tail of a line comment", "SELECT 1 AS x; -- done", {"x"}, {{one}});
        add(kind, "a tail of a block comment", "SELECT 1 AS x;\n/* done */\n", {"x"}, {{one}});
    }
    const auto sqlite = DatabaseKind::SQLite;
    // Only SQLite gets the texts without any statement; MySQL, for one, answers an empty query
    // with an error.
    add(sqlite, "an empty text", "", {}, {});
    add(sqlite, "only a comment", "-- nothing here", {}, {});
    // Of five semicolons only two end a real statement. The empty ones before and after the second
    // SELECT must not wipe out its result.
    add(sqlite, "empty statements between", "SELECT 1 AS x;;; SELECT 2 AS y;;", {"y"}, {{two}});

    const std::int64_t seven = 7;
    for (const DatabaseKind kind : SERVER_KINDS) {
        add(kind, "last one's rows",
            "CREATE TABLE %1 (a INTEGER); INSERT INTO %1 VALUES (1), (2);\n"
            "SELECT a FROM %1 ORDER BY a",
            {"a"}, {{one}, {two}}, false);
        add(kind, "last one without columns", "SELECT 1 AS x; CREATE TABLE %1 (a INTEGER)", {}, {},
            false);
        add(kind, "white space tail", "SELECT 7 AS x;  \n\t", {"x"}, {{seven}}, false);
        add(kind, "line comment tail", "SELECT 7 AS x; -- done", {"x"}, {{seven}}, false);
        add(kind, "block comment tail", "SELECT 7 AS x; /* done */", {"x"}, {{seven}}, false);
        // The doubled quote keeps the string open, so the dashes after it are text. A scan that
        // took it for the end of the string would cut the statement off as a comment.
        add(kind, "dashes inside the last quoted text", "SELECT 'it''s -- not a comment' AS x",
            {"x"}, one_text("it's -- not a comment"), false);
    }
    const auto my = DatabaseKind::MySQL;
    add(my, "hash comment tail", "SELECT 7 AS x;\n# done\n", {"x"}, {{seven}}, false);
    // In SQL the text reads 'it\'s # not': MySQL takes the backslash as an escape for the quote.
    // The name in backquotes holds both comment marks and must come back whole.
    add(my, "comment marks inside an escaped text and a name", "SELECT 'it\\'s # not' AS `y -- #`",
        {"y -- #"}, one_text("it's # not"), false);
    add(my, "executable comment tail", "CREATE TABLE %1 (a INTEGER); /*! SELECT 8 AS z */", {"z"},
        {{std::int64_t {8}}}, false);
}

// Runs the whole text in a single run() on one connection and compares column names before rows,
// so a wrong result set shows up by its name first.
void TestBackends::results()
{
    QFETCH(DatabaseKind, kind);
    QFETCH(bool, scratch);
    QFETCH(QString, sql);
    QFETCH(QStringList, columns);
    QFETCH(Rows, rows);
    REQUIRE_TARGET(kind, db_file(), target);
    TestTables tables(target);
    QString name;
    if (scratch) {
        DB_TRY(name = tables.scratch("results"));
    } else {
        // Only a name, no table: the text may create it. MySQL commits a CREATE TABLE implicitly,
        // so there the table outlives the connection, whereas PostgreSQL rolls it back on close.
        name = tables.name_for("results");
    }

    // replace() instead of arg(), because several texts hold no %1 and arg() prints a warning for
    // a missing marker. It changes the string in place, hence the copy.
    const QString text = QString(sql).replace(QStringLiteral("%1"), name);
    Result result;
    DB_TRY(auto connection = open_target(target); result = run(*connection, text);
           connection->close());
    QCOMPARE(result.columns, columns);
    COMPARE_ROWS(result.rows, rows);
}

// The kinds agree that nothing after the failing statement runs, but differ in what remains of the
// statements before it; kept holds that remainder.
void TestBackends::first_failure_stops_the_text_data()
{
    QTest::addColumn<DatabaseKind>("kind");
    QTest::addColumn<QString>("text"); // %1: an empty scratch table
    QTest::addColumn<QString>("missing"); // the table that the failure names
    // Whether the rows are read after a COMMIT on a new connection, or on the same one (after
    // the ROLLBACK that PostgreSQL asks for).
    QTest::addColumn<bool>("commit");
    QTest::addColumn<Rows>("kept");

    // Row 1 goes in, the second statement fails and 3 must never appear. SQLite and MySQL undo
    // just the failing statement, so the later COMMIT still saves 1.
    const QString inserts = QStringLiteral("INSERT INTO %1 VALUES (1); "
                                           "INSERT INTO qv_no_such_table VALUES (2); "
                                           "INSERT INTO %1 VALUES (3)");
    const QString missing = QStringLiteral("qv_no_such_table");
    const std::int64_t one = 1;
    QTest::newRow("SQLite") << DatabaseKind::SQLite << inserts << missing << true << Rows {{one}};
    QTest::newRow("MySQL") << DatabaseKind::MySQL << inserts << missing << true << Rows {{one}};
    // The failure aborts the whole transaction; COMMIT then rolls it back, and says so.
    QTest::newRow("PostgreSQL") << DatabaseKind::PostgreSQL << inserts << missing << true
                                << Rows {};

    // A query fails: the connection takes statements again, and nothing after it ran.
    const QString queries = QStringLiteral("INSERT INTO %1 VALUES (1); SELECT * FROM %1_first; "
                                           "INSERT INTO %1 VALUES (2); SELECT * FROM %1_second");
    // The missing name is built on the scratch table's, so it gets the same replacement as the
    // text. A message naming %1_second instead would mean that the run went on after the failure.
    const QString first = QStringLiteral("%1_first");
    // The ROLLBACK takes the first insert with it, so no row is left. MySQL keeps its transaction
    // open and still shows 1; a 2 would betray that the third statement ran.
    QTest::newRow("PostgreSQL/a query, then on the same connection")
        << DatabaseKind::PostgreSQL << queries << first << false << Rows {};
    QTest::newRow("MySQL/a query, then on the same connection")
        << DatabaseKind::MySQL << queries << first << false << Rows {{one}};
}

// Lets the text fail on a connection that stays open, checks the message, then reads the table to
// see which statements took effect. The read uses a new connection after COMMIT, or the same one
// when commit is false.
void TestBackends::first_failure_stops_the_text()
{
    QFETCH(DatabaseKind, kind);
    QFETCH(QString, text);
    QFETCH(QString, missing);
    QFETCH(bool, commit);
    QFETCH(Rows, kept);
    REQUIRE_TARGET(kind, db_file(), target);
    TestTables tables(target);
    QString name;
    DB_TRY(name = tables.scratch("first_failure"));

    // Declared after tables and therefore destroyed before it, also when a check returns early
    // with the transaction still open.
    std::unique_ptr<Connection> connection;
    DB_TRY(connection = open_target(target));
    QString message;
    DB_EXPECT_ERROR(message, run(*connection, QString(text).replace(QStringLiteral("%1"), name)));
    QVERIFY2(message.contains(QString(missing).replace(QStringLiteral("%1"), name)),
             qPrintable(message));
    // PostgreSQL's client library ends its messages with a line break, which has to be stripped
    // before the message is handed on.
    QVERIFY2(!message.endsWith(QLatin1Char('\n')), qPrintable(message));

    Result result;
    const QString select = QStringLiteral("SELECT a FROM %1 ORDER BY a").arg(name);
    if (commit) {
        // PostgreSQL does not report an error for the COMMIT of an aborted transaction; it just
        // answers that it did a ROLLBACK. The failure expected here must therefore come from the
        // connection noticing that answer, or the user would believe the changes saved.
        const auto committed = failure_of([&] { run(*connection, QStringLiteral("COMMIT")); });
        if (kind == DatabaseKind::PostgreSQL)
            QVERIFY2(committed && committed->contains("rolled the transaction back"),
                     committed ? qPrintable(*committed) : "the COMMIT succeeded");
        else
            QVERIFY2(!committed, committed ? qPrintable(*committed) : "");
        // A new connection sees only what was really committed; the old one would also show its
        // own open changes.
        DB_TRY(connection->close(); connection = open_target(target);
               result = run(*connection, select));
    } else {
        // Until the aborted transaction is ended, PostgreSQL refuses further queries, so the
        // SELECT below would fail without this.
        if (kind == DatabaseKind::PostgreSQL)
            DB_TRY(run(*connection, QStringLiteral("ROLLBACK")));
        DB_TRY(result = run(*connection, select));
    }
    DB_TRY(connection->close());
    COMPARE_ROWS(result.rows, kept);
}

void TestBackends::uncommitted_change_is_lost_on_close_data()
{
    QTest::addColumn<DatabaseKind>("kind");
    // Whether the closed connection had committed an earlier change first.
    QTest::addColumn<bool>("after_a_commit");
    for (DatabaseKind kind : ALL_KINDS)
        QTest::newRow(qPrintable(kind_name(kind))) << kind << false;
    // After a commit the next change has to open a transaction again. SQLite's counterpart is the
    // row "a new transaction after COMMIT" in sqlite_begin_rule_data().
    for (DatabaseKind kind : SERVER_KINDS)
        QTest::newRow(qPrintable(kind_name(kind) + QStringLiteral("/after a commit")))
            << kind << true;
}

// Reads through connections opened after the writer closed, so the writer's own view of its
// uncommitted change cannot blur the result.
void TestBackends::uncommitted_change_is_lost_on_close()
{
    QFETCH(DatabaseKind, kind);
    QFETCH(bool, after_a_commit);
    REQUIRE_TARGET(kind, db_file(), target);
    TestTables tables(target);
    QString name;
    DB_TRY(name = tables.scratch("uncommitted"));
    // arg() fills the lowest marker, here %1 with the table's name, and leaves %2 for the
    // insert.arg(1) and insert.arg(2) below.
    const QString insert = QStringLiteral("INSERT INTO %1 VALUES (%2)").arg(name);
    const QString select = QStringLiteral("SELECT a FROM %1").arg(name);

    if (after_a_commit) {
        Result result;
        // 1 is committed and 2 is not, so the reader must find 1 alone. Finding both would mean
        // that the connection fell back to autocommit after its first commit.
        DB_TRY(auto writer = open_target(target); run(*writer, insert.arg(1)); writer->commit();
               run(*writer, insert.arg(2)); writer->close();

               auto reader = open_target(target); result = run(*reader, select); reader->close());
        COMPARE_ROWS(result.rows, one(std::int64_t {1}));
        return;
    }
    Result lost, kept;
    // The first connection inserts 1 and closes, so lost must be empty. The second then commits 2,
    // which the third must find alone: this shows that the table does take rows and that only the
    // missing commit lost the 1.
    DB_TRY(auto first = open_target(target);
           first->commit(); // nothing open: does nothing and succeeds
           run(*first, insert.arg(1)); first->close();

           auto second = open_target(target); lost = run(*second, select);
           run(*second, insert.arg(2)); second->commit(); second->close();

           auto third = open_target(target); kept = run(*third, select); third->close());
    COMPARE_ROWS(lost.rows, Rows {});
    COMPARE_ROWS(kept.rows, (Rows {{std::int64_t {2}}}));
}

// Each failure appears here by a name that connect_failures() turns into a spoiled path, password
// or address; a name it does not know falls into its last branch, the closed port.
void TestBackends::connect_failures_data()
{
    QTest::addColumn<DatabaseKind>("kind");
    QTest::addColumn<QString>("failure");
    // The library's own words for it; empty where only what it was given is checked.
    QTest::addColumn<QString>("fragment");

    QTest::newRow("SQLite/folder missing") << DatabaseKind::SQLite << "folder missing"
                                           << "";
    QTest::newRow("SQLite/a directory") << DatabaseKind::SQLite << "directory"
                                        << "";
    // The fragment stays empty in these rows, so they depend only on the name or address that was
    // given, not on the library's wording.
    for (DatabaseKind kind : SERVER_KINDS) {
        for (const char *failure : {"wrong password", "closed port"}) {
            QTest::newRow(qPrintable(kind_name(kind) + QLatin1Char('/') + QLatin1String(failure)))
                << kind << QString::fromLatin1(failure) << QString();
        }
    }
    // The same failures again, now with the library's phrase. If a library changes its wording,
    // these rows fail while the ones above still hold.
    const auto words = [](DatabaseKind kind, const char *failure, const char *fragment) {
        QTest::newRow(qPrintable(kind_name(kind) + QLatin1Char('/') + QLatin1String(failure)
                                 + QStringLiteral(", the library's words")))
            << kind << QString::fromLatin1(failure) << QString::fromLatin1(fragment);
    };
    words(DatabaseKind::PostgreSQL, "wrong password", "password authentication failed");
    words(DatabaseKind::PostgreSQL, "closed port", "Connection refused");
    words(DatabaseKind::MySQL, "wrong password", "Access denied for user");
    words(DatabaseKind::MySQL, "closed port", "Can't connect to server on");
}

// Starts from a target that works and spoils one part of it, so the error can be put down to that
// part. The message has to name what was given, but never the password.
void TestBackends::connect_failures()
{
    QFETCH(DatabaseKind, kind);
    QFETCH(QString, failure);
    QFETCH(QString, fragment);
    REQUIRE_TARGET(kind, db_file(), target);

    // Each failure's message names what the library was given.
    QString expected_part;
    // A recognisable text, so that finding it in a message is no coincidence. The length of the
    // failure's name makes it differ per case: 14 for "wrong password", 11 for "closed port".
    const QString password = QStringLiteral("qv-Wrong-Pässwort-%1").arg(failure.size());
    if (failure == QLatin1String("folder missing")) {
        // SQLite creates a missing file but not a missing folder, so the opening itself fails.
        target.sqlite_path = dirs_->file(QStringLiteral("missing/test.db"));
        expected_part = QStringLiteral("unable to open database file");
    } else if (failure == QLatin1String("directory")) {
        target.sqlite_path = dirs_->path();
        expected_part = QStringLiteral("unable to open database file");
    } else if (failure == QLatin1String("wrong password")) {
        target.server.password = password;
        expected_part = target.server.user;
    } else {
        target.server.host = QStringLiteral("127.0.0.1");
        target.server.port = 1; // tcpmux: nothing listens there on a test machine
        // No login takes place on a closed port; the password is set so that the check below can
        // show that it is not repeated in the message.
        target.server.password = password;
        expected_part = target.server.host;
    }

    QString message;
    // The error has to come from connecting, not from a first statement. A connection that did
    // open would be dropped at once and the macro would fail the test.
    DB_EXPECT_ERROR(message, open_target(target));
    QVERIFY2(message.contains(expected_part), qPrintable(message));
    // An empty fragment is contained in any text, so this check passes by itself in the rows
    // without one.
    QVERIFY2(message.contains(fragment), qPrintable(message));
    QVERIFY2(!message.contains(password), qPrintable(message));
    QVERIFY2(!message.endsWith(QLatin1Char('\n')), qPrintable(message));
}

void TestBackends::server_gone_away_data()
{
    QTest::addColumn<DatabaseKind>("kind");
    QTest::addColumn<QString>("kill_sql"); // %1: the session's id
    QTest::addColumn<QString>("fragments"); // what the library says, as a pattern
    // Whether the session had committed, so that no transaction was open when it was ended.
    QTest::addColumn<bool>("idle");

    // The second argument makes the server wait, up to that many milliseconds, until the session
    // has really ended. Without a wait the victim's next statement could still slip through.
    const QString pg_kill = QStringLiteral("SELECT pg_terminate_backend(%1, 10000)");
    // Alternatives, because the words depend on whether the library still reads the server's
    // farewell or just finds the connection closed.
    const QString pg_words = QStringLiteral("terminating connection|server closed the connection");
    const QString my_kill = QStringLiteral("KILL %1");
    const QString my_words = QStringLiteral("Lost connection|gone away|killed");
    QTest::newRow("PostgreSQL") << DatabaseKind::PostgreSQL << pg_kill << pg_words << false;
    QTest::newRow("MySQL") << DatabaseKind::MySQL << my_kill << my_words << false;
    QTest::newRow("PostgreSQL/idle") << DatabaseKind::PostgreSQL << pg_kill << pg_words << true;
    QTest::newRow("MySQL/idle") << DatabaseKind::MySQL << my_kill << my_words << true;
}

// Ends one session from another and then uses the first, which must report the loss each time
// rather than reconnect silently: a new session would have lost the open transaction without
// telling.
void TestBackends::server_gone_away()
{
    QFETCH(DatabaseKind, kind);
    QFETCH(QString, kill_sql);
    QFETCH(QString, fragments);
    QFETCH(bool, idle);
    REQUIRE_TARGET(kind, db_file(), target);

    std::unique_ptr<Connection> victim;
    // The id must be read while the victim is alive. Reading it is a statement too and leaves a
    // transaction open unless the commit() ends it, which makes the idle case. The victim lives
    // outside the block because it is used after it.
    DB_TRY(victim = open_target(target); const QString id = session_id(kind, *victim);
           if (idle) victim->commit(); auto killer = open_target(target);
           run(*killer, kill_sql.arg(id)); killer->commit(); killer->close());

    const auto message = failure_of([&] { run(*victim, QStringLiteral("SELECT 1")); });
    // Must come before the lines that dereference message: on an empty optional this check returns
    // from the test.
    QVERIFY2(message, "a statement ran on a session the server ended");
    QVERIFY2(message->contains(QRegularExpression(fragments)), qPrintable(*message));
    QVERIFY2(!message->endsWith(QLatin1Char('\n')), qPrintable(*message));
    QVERIFY(!message->contains(target.server.password));
    // A second try fails the same way, and closing the dead connection raises nothing.
    QVERIFY(failure_of([&] { run(*victim, QStringLiteral("SELECT 1")); }));
    DB_TRY(victim->close());
}

// The rows describe one rule: past leading white space and comments, the first whole word must be
// INSERT, UPDATE, DELETE or REPLACE in any letter case. What follows that word is not looked at.
void TestBackends::needs_begin_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("begins");

    const auto add = [](const char *name, const QString &sql, bool begins) {
        QTest::newRow(name) << sql << begins;
    };
    add("INSERT", QStringLiteral("INSERT INTO t VALUES (1)"), true);
    add("UPDATE", QStringLiteral("UPDATE t SET a = 1"), true);
    add("DELETE", QStringLiteral("DELETE FROM t"), true);
    add("REPLACE", QStringLiteral("REPLACE INTO t VALUES (1)"), true);
    add("any letter case", QStringLiteral("iNsErT INTO t VALUES (1)"), true);
    add("leading white space", QStringLiteral(" \t\r\n update t SET a = 1"), true);
    add("line comments first", QStringLiteral("-- one\n--two\ndelete FROM t"), true);
    add("block comments first", QStringLiteral("/* a */ /**/\n/* multi\nline */replace INTO t"),
        true);
    add("word ends at a parenthesis", QStringLiteral("INSERT(a) VALUES (1)"), true);
    // A comment separates words like a space does, so the word here is DELETE and not a longer
    // one.
    add("word ends at a comment", QStringLiteral("DELETE/* x */FROM t"), true);
    add("word ends at the text's end", QStringLiteral("update"), true);
    add("SELECT", QStringLiteral("SELECT * FROM t"), false);
    // The first word decides, even though this statement writes. sqlite_begin_rule_data() shows
    // the effect: such an insert is kept without a commit.
    add("WITH that inserts", QStringLiteral("WITH v AS (SELECT 1) INSERT INTO t SELECT * FROM v"),
        false);
    add("table definition", QStringLiteral("CREATE TABLE t (a)"), false);
    add("EXPLAIN of an insert", QStringLiteral("EXPLAIN INSERT INTO t VALUES (1)"), false);
    add("keyword only in a line comment", QStringLiteral("-- INSERT\nSELECT 1"), false);
    add("keyword only in a block comment", QStringLiteral("/* DELETE */ SELECT 1"), false);
    // The comment runs to the end of the text, so there is no first word at all; the same goes for
    // the block comment that is never closed.
    add("line comment without a line break", QStringLiteral("-- INSERT INTO t"), false);
    add("unterminated block comment", QStringLiteral("/* INSERT INTO t"), false);
    add("a single hyphen is no comment", QStringLiteral("- INSERT INTO t"), false);
    add("slash without asterisk", QStringLiteral("/ INSERT INTO t"), false);
    add("longer word", QStringLiteral("INSERTS"), false);
    add("identifier with underscore", QStringLiteral("update_log"), false);
    add("identifier with digit", QStringLiteral("delete2"), false);
    // é counts as part of the word, which makes it an identifier and no keyword. An ASCII-only
    // test for letters would end the word after the T.
    add("non-ASCII letter continues the word", QStringLiteral("INSERTé"), false);
    // Unicode rules relate the dotted capital İ to i, so a comparison that ignores case by those
    // rules could take this for INSERT. SQL keywords fold only ASCII letters.
    add("non-ASCII case folding is not SQL's", QStringLiteral("İNSERT INTO t"), false);
    add("empty", QString(), false);
    add("only white space", QStringLiteral(" \n\t"), false);
    add("quoted keyword", QStringLiteral("'INSERT'"), false);
}

void TestBackends::needs_begin()
{
    QFETCH(QString, sql);
    QFETCH(bool, begins);
    // The leading :: is needed: inside the class the plain name means this test slot, which hides
    // the free function.
    QCOMPARE(::needs_begin(sql), begins);
}

void TestBackends::sqlite_begin_rule_data()
{
    QTest::addColumn<QString>("sql"); // on table t holding the committed row 1
    QTest::addColumn<Rows>("after_close"); // t after the connection closed without commit

    const Rows unchanged {{std::int64_t {1}}};
    const auto add = [](const char *name, const char *sql, const Rows &rows) {
        QTest::newRow(name) << QString::fromUtf8(sql) << rows;
    };
    // The connection begins a transaction by itself before this statement, so closing without a
    // commit undoes it. The UPDATE row works alike: a 5 in place of the 1 would show that it ran
    // in autocommit.
    add("INSERT is rolled back", "INSERT INTO t VALUES (2)", unchanged);
    add("UPDATE is rolled back", "UPDATE t SET a = 5", unchanged);
    add("DELETE is rolled back", "DELETE FROM t", unchanged);
    add("REPLACE is rolled back", "REPLACE INTO t VALUES (2)", unchanged);
    add("after comments, in lower case", "-- note\n/* more */  insert into t values (2)",
        unchanged);
    // WITH opens no transaction, so SQLite commits the insert as soon as it finishes, and 7 stays
    // beside the committed 1.
    add("WITH runs in autocommit", "WITH v(x) AS (SELECT 7) INSERT INTO t SELECT x FROM v",
        (Rows {{std::int64_t {1}}, {std::int64_t {7}}}));
    add("a commented keyword does not count",
        "/* DELETE */ WITH v(x) AS (SELECT 8) INSERT INTO t SELECT x FROM v",
        (Rows {{std::int64_t {1}}, {std::int64_t {8}}}));
    // The user's BEGIN has already opened a transaction, and SQLite refuses a BEGIN inside
    // another. The text can succeed only if the connection adds none of its own here.
    add("inside the user's own transaction", "BEGIN; INSERT INTO t VALUES (2)", unchanged);
    add("the user's own COMMIT", "BEGIN; INSERT INTO t VALUES (2); COMMIT",
        (Rows {{std::int64_t {1}}, {std::int64_t {2}}}));
    // The rule applies to each statement of a text, not once per text: 2 is committed, then 3
    // starts a new transaction that close() drops.
    add("a new transaction after COMMIT",
        "INSERT INTO t VALUES (2); COMMIT; INSERT INTO t VALUES (3)",
        (Rows {{std::int64_t {1}}, {std::int64_t {2}}}));
}

// Three connections in turn: the first commits row 1, the second runs the text and closes without
// commit(), the third reads what reached the file. The CREATE TABLE commits by itself; the
// commit() is for the INSERT.
void TestBackends::sqlite_begin_rule()
{
    QFETCH(QString, sql);
    QFETCH(Rows, after_close);

    Result result;
    DB_TRY(auto setup = connect_sqlite(db_file());
           run(*setup, QStringLiteral("CREATE TABLE t (a INTEGER)"));
           run(*setup, QStringLiteral("INSERT INTO t VALUES (1)")); setup->commit(); setup->close();

           auto connection = connect_sqlite(db_file()); run(*connection, sql); connection->close();

           auto check = connect_sqlite(db_file());
           result = run(*check, QStringLiteral("SELECT a FROM t ORDER BY a")); check->close());
    COMPARE_ROWS(result.rows, after_close);
}

void TestBackends::sqlite_statement_errors_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("message");

    QTest::newRow("syntax") << QStringLiteral("SELEC 1")
                            << QStringLiteral("near \"SELEC\": syntax error");
    QTest::newRow("missing table") << QStringLiteral("SELECT * FROM qv_nowhere")
                                   << QStringLiteral("no such table: qv_nowhere");
    // SELECT 1 runs before the error turns up. The message must be the same as for a lone
    // statement.
    QTest::newRow("a later statement") << QStringLiteral("SELECT 1; SELEC 2; SELECT 3")
                                       << QStringLiteral("near \"SELEC\": syntax error");
    // This one compiles and fails only when the row is computed: -9223372036854775808 has no
    // positive counterpart in 64 bits. It covers errors raised after preparing has succeeded.
    QTest::newRow("while stepping") << QStringLiteral("SELECT abs(-9223372036854775807 - 1)")
                                    << QStringLiteral("integer overflow");
    // SQLite would stop reading at the NUL and run only what comes before it.
    QTest::newRow("NUL character")
        << (QStringLiteral("SELECT 1;") + QChar(0) + QStringLiteral("DELETE FROM t"))
        << QStringLiteral("The statement holds a NUL character (U+0000), "
                          "which the database would not read as "
                          "written; nothing was sent.");
}

void TestBackends::sqlite_statement_errors()
{
    QFETCH(QString, sql);
    QFETCH(QString, message);

    std::unique_ptr<Connection> connection;
    DB_TRY(connection = connect_sqlite(db_file()));
    QString actual;
    DB_EXPECT_ERROR(actual, run(*connection, sql));
    // Compares the whole message, so SQLite's words must arrive with nothing put before or after
    // them.
    QCOMPARE(actual, message);
    // The connection stays usable.
    Result after;
    DB_TRY(after = run(*connection, QStringLiteral("SELECT 4")));
    COMPARE_ROWS(after.rows, (Rows {{std::int64_t {4}}}));
}

void TestBackends::sqlite_file_names_are_not_uris_data()
{
    QTest::addColumn<QString>("name");
    // Read as URIs these would open qv.db read-only, an in-memory database, or "qv space.db".
    QTest::newRow("options") << QStringLiteral("file:qv.db?mode=ro");
    QTest::newRow("memory") << QStringLiteral("file::memory:");
    QTest::newRow("escapes") << QStringLiteral("file:qv%20space.db");
}

// Such a name opens a writable database in a file of its own, as the same name opens it again:
// never an in-memory one, nor qv.db (which exists, so that a read-only opening of it would
// work), nor "qv space.db".
void TestBackends::sqlite_file_names_are_not_uris()
{
    QFETCH(QString, name);
    // The names are relative, so the files land in the test's own directory, where files() can
    // list them.
    const CurrentDir in_dir(dirs_->path());
    const QString neighbour = QStringLiteral("qv.db");
    DB_TRY(auto setup = connect_sqlite(neighbour);
           run(*setup, QStringLiteral("CREATE TABLE kept (a)")); setup->close());
    // Reads the directory anew on each call, so it shows the state at that moment.
    const auto files = [this] { return QDir(dirs_->path()).entryList(QDir::Files); };

    std::unique_ptr<Connection> connection;
    // Not DB_TRY, because a refusal is a valid outcome on Windows and is looked at below. On other
    // systems the QVERIFY2 after it turns any refusal into a failure.
    const std::optional<QString> refused = failure_of([&] { connection = connect_sqlite(name); });
#ifdef Q_OS_WIN
    // Windows takes no '?' in a file name: that name is refused, and nothing is made.
    if (refused) {
        QCOMPARE(*refused, QStringLiteral("unable to open database file"));
        QCOMPARE(files(), QStringList {neighbour});
        return;
    }
#endif
    QVERIFY2(!refused, qPrintable(refused.value_or(QString())));
    Result result;
    // Closing before the second opening is the point: an in-memory database would lose t at that
    // moment, and the new connection would list nothing. The CREATE TABLE commits by itself.
    DB_TRY(run(*connection, QStringLiteral("CREATE TABLE t (a)")); connection->close();
           auto again = connect_sqlite(name);
           result = run(*again, QStringLiteral("SELECT name FROM sqlite_master")); again->close());
    COMPARE_ROWS(result.rows, (Rows {{QStringLiteral("t")}}));
#ifdef Q_OS_WIN
    // NTFS keeps what follows a colon as a stream of the file named before it; the file a URI
    // would name is never made.
    QVERIFY2(!files().contains(QStringLiteral("qv space.db")), qPrintable(files().join(u'|')));
#else
    // The literal name, question mark or percent sign included, must be the file's name. The list
    // is sorted because entryList() returns its names in order.
    QStringList expected {name, neighbour};
    expected.sort();
    QCOMPARE(files(), expected);
#endif
    // The neighbour must hold its own table alone; a t in it would mean that the name had been
    // read as a URI leading to qv.db.
    DB_TRY(auto check = connect_sqlite(neighbour);
           result = run(*check, QStringLiteral("SELECT name FROM sqlite_master")); check->close());
    COMPARE_ROWS(result.rows, (Rows {{QStringLiteral("kept")}}));
}

// SQLite gives each connection with an empty name a temporary database of its own. The working
// directory is moved to an empty one so that a file made there would be noticed.
void TestBackends::sqlite_empty_path_is_private_and_temporary()
{
    const CurrentDir in_dir(dirs_->path());
    std::unique_ptr<Connection> first, second;
    Result own;
    DB_TRY(first = connect_sqlite(QString()); run(*first, QStringLiteral("CREATE TABLE t (a)"));
           run(*first, QStringLiteral("INSERT INTO t VALUES (1)"));
           own = run(*first, QStringLiteral("SELECT a FROM t"));
           second = connect_sqlite(QString()));
    COMPARE_ROWS(own.rows, (Rows {{std::int64_t {1}}}));

    QString message;
    // The first connection is still open and has just read its row, so a missing table here means
    // that the two do not share a database.
    DB_EXPECT_ERROR(message, run(*second, QStringLiteral("SELECT a FROM t")));
    QCOMPARE(message, QStringLiteral("no such table: t"));
    DB_TRY(first->close(); second->close());
    // Looked at after both have closed, to show that neither left a file behind.
    QVERIFY(QDir(dirs_->path()).isEmpty());
}

void TestBackends::sqlite_file_that_is_not_a_database()
{
    QFile file(db_file());
    QVERIFY(file.open(QIODevice::WriteOnly));
    // SQLite recognises its files by a fixed header at the start, which a run of x does not match.
    file.write(QByteArray(4096, 'x'));
    file.close();

    std::unique_ptr<Connection> connection;
    // Connecting must succeed, because SQLite does not read the file until a statement needs it;
    // the error belongs to the first query below.
    DB_TRY(connection = connect_sqlite(db_file()));
    QString message;
    DB_EXPECT_ERROR(message, run(*connection, QStringLiteral("SELECT name FROM sqlite_master")));
    QCOMPARE(message, QStringLiteral("file is not a database"));
}

void TestBackends::sqlite_locked_file_gives_sqlite_message()
{
    std::unique_ptr<Connection> holder, other;
    // The CREATE TABLE is committed by itself, then the exclusive lock keeps other connections
    // from reading as well. Opening the second connection takes no lock, so it succeeds while the
    // first is held.
    DB_TRY(holder = connect_sqlite(db_file()); run(*holder, QStringLiteral("CREATE TABLE t (a)"));
           run(*holder, QStringLiteral("BEGIN EXCLUSIVE")); other = connect_sqlite(db_file()));

    // Waits for the busy time-out, then gives up with SQLite's own words.
    QString message;
    DB_EXPECT_ERROR(message, run(*other, QStringLiteral("SELECT a FROM t")));
    QCOMPARE(message, QStringLiteral("database is locked"));

    Result after;
    // Closing the holder ends its transaction and releases the lock, and the connection that had
    // failed must then work. count(*) returns a row even for an empty table, so 0 proves that t
    // was read.
    DB_TRY(holder->close(); after = run(*other, QStringLiteral("SELECT count(*) FROM t")));
    COMPARE_ROWS(after.rows, (Rows {{std::int64_t {0}}}));
}

void TestBackends::sqlite_cursor_keeps_no_statement_open()
{
    std::unique_ptr<Connection> connection;
    std::unique_ptr<Cursor> reader;
    // The reader runs its query but fetches nothing and is not closed, so its two rows are still
    // outstanding when the table is dropped below. execute() must have finished with the SQLite
    // statement by then.
    DB_TRY(connection = connect_sqlite(db_file());
           run(*connection, QStringLiteral("CREATE TABLE t (a)"));
           run(*connection, QStringLiteral("INSERT INTO t VALUES (1), (2)")); connection->commit();
           reader = connection->cursor(); reader->execute(QStringLiteral("SELECT a FROM t")));

    // A statement still stepping would make SQLite refuse this ("database table is locked").
    DB_TRY(run(*connection, QStringLiteral("DROP TABLE t")));

    // A cursor that outlives its connection fails instead of reaching the closed handle.
    DB_TRY(connection->close());
    QString message;
    DB_EXPECT_ERROR(message, reader->execute(QStringLiteral("SELECT 1")));
    QVERIFY(!message.isEmpty());
    // The closed connection must also refuse to hand out a new cursor.
    DB_EXPECT_ERROR(message, connection->cursor());
    // Destroys the connection ahead of its cursor, the reverse of what the end of the scope would
    // do, so the cursor's destructor must manage without a live connection.
    connection.reset();
    reader.reset();
}

QUARNVEIL_TEST_MAIN(TestBackends)
#include "tst_backends.moc"
