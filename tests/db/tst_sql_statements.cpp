// Where each dialect's statements begin and end in a text of several.

#include "db/sql/sql_statements.h"
#include "support/database_fixture.h"
#include "support/test_main.h"

#include <QtTest/QTest>

#include <optional>

namespace {

// Each statement as the test writes it: its code up to its semicolon, without the white space
// before that, "[call] " in front of one whose results come as a CALL's do (a CALL, a MariaDB
// compound statement), or "(comments)" for one of comments alone.
QStringList described(DatabaseKind kind, const QString &text, std::optional<bool> backslash_escapes)
{
    QStringList out;
    for (const SqlStatement &statement : split_statements(kind, text, backslash_escapes)) {
        // Comments alone are sorted out first, so the cut below starts from code_start only for a
        // statement that has code.
        if (!statement.has_code()) {
            out << QStringLiteral("(comments)");
            continue;
        }
        const QString code = text.mid(statement.code_start, statement.end - statement.code_start);
        QString trimmed = code;
        // The test for an empty string comes first because back() must not be called on one.
        while (!trimmed.isEmpty() && trimmed.back().isSpace())
            trimmed.chop(1);
        out << (statement.is_call ? QStringLiteral("[call] ") : QString()) + trimmed;
    }
    return out;
}

} // namespace

// QtTest runs split() once for each row of split_data(), and places() once for each row of
// places_data(). statement_bounds() has no table and runs once.
class TestSqlStatements : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void split_data();
    void split();
    void statement_bounds();
    void places_data();
    void places();
};

void TestSqlStatements::split_data()
{
    // The columns stand in the order in which the lambda below streams its values. QFETCH later
    // finds them by these names and types.
    QTest::addColumn<DatabaseKind>("kind");
    QTest::addColumn<int>("backslash_escapes"); // -1: the kind's default
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("statements");
    // The kind goes into the row's name, so a case added for several kinds can be told apart in
    // the output. Rows that leave out the last argument get -1.
    const auto add = [](DatabaseKind kind, const char *name, const char *text,
                        const QStringList &statements, int escapes = -1) {
        QTest::newRow(qPrintable(kind_name(kind) + QLatin1Char('/') + QLatin1String(name)))
            << kind << escapes << QString::fromUtf8(text) << statements;
    };
    // These rows hold for each kind in ALL_KINDS, so a rule of one dialect must not change them.
    for (const DatabaseKind kind : ALL_KINDS) {
        add(kind, "two", "SELECT 1; SELECT 2", {"SELECT 1", "SELECT 2"});
        // Semicolons with nothing or only white space between them make no statement: six
        // semicolons here, two statements.
        add(kind, "empty ones between", ";;SELECT 1;; ;\n;SELECT 2;", {"SELECT 1", "SELECT 2"});
        // A doubled quote stays inside the text, so the semicolon after "it''s" does not end the
        // statement.
        add(kind, "semicolons in quotes", "SELECT 'a;b', 'it''s;'; SELECT 2",
            {"SELECT 'a;b', 'it''s;'", "SELECT 2"});
        // Comments before the first word are no part of the code, while one after it is. The
        // semicolons in them split nothing.
        add(kind, "comments before and between",
            "/* a; b */ -- c; d\nSELECT 1 /* ; */;\n-- e;\nSELECT 2",
            {"SELECT 1 /* ; */", "SELECT 2"});
        // White space after the last semicolon gives no statement, but a comment there gives one
        // without code.
        add(kind, "a comment tail", "SELECT 1; -- done\n", {"SELECT 1", "(comments)"});
        // A quote that is not closed runs to the end of the text and takes the semicolon with it,
        // so one statement is left.
        add(kind, "an unclosed text", "SELECT 'a; SELECT 2", {"SELECT 'a; SELECT 2"});
        add(kind, "an unclosed comment", "SELECT 1; /* a; b", {"SELECT 1", "(comments)"});
        // A BEGIN with a semicolon right after it starts a transaction and not a block. Were it
        // taken for a block, all three would come out as one.
        add(kind, "a transaction", "BEGIN; INSERT INTO t VALUES (1); END",
            {"BEGIN", "INSERT INTO t VALUES (1)", "END"});
        // The word begin inside a column list must not open a block either, or SELECT 1 would be
        // swallowed.
        add(kind, "a column named begin", "CREATE TABLE t (begin INTEGER); SELECT 1",
            {"CREATE TABLE t (begin INTEGER)", "SELECT 1"});
    }

    const auto sqlite = DatabaseKind::SQLite;
    // SQLite also takes names in double quotes, backquotes and square brackets, and each of them
    // hides a semicolon.
    add(sqlite, "names in all quotes", "SELECT \"a;\", `b;`, [c;]; SELECT 2",
        {"SELECT \"a;\", `b;`, [c;]", "SELECT 2"});
    // In the SQL the text is 'a\' and closes at the quote after the backslash.
    add(sqlite, "a backslash is no escape", "SELECT 'a\\'; SELECT 2", {"SELECT 'a\\'", "SELECT 2"});
    // The body has two ENDs to match: the first closes CASE, the second closes BEGIN. Only the
    // semicolon after the second ends the trigger. Without counting CASE, the statement would stop
    // one END too early.
    add(sqlite, "a trigger's body",
        "CREATE TEMP TRIGGER tr AFTER INSERT ON t BEGIN INSERT INTO u VALUES (1); "
        "UPDATE u SET a = CASE WHEN a > 1 THEN 0 ELSE 1 END; END; SELECT 2",
        {"CREATE TEMP TRIGGER tr AFTER INSERT ON t BEGIN INSERT INTO u VALUES (1); "
         "UPDATE u SET a = CASE WHEN a > 1 THEN 0 ELSE 1 END; END",
         "SELECT 2"});
    // Two hyphens start a comment here even without a space, so the semicolon after "--1" is part
    // of it and the one on the next line ends the statement.
    add(sqlite, "dashes without a space", "SELECT 1 --1; still a comment\n; SELECT 2",
        {"SELECT 1 --1; still a comment", "SELECT 2"});

    const auto pg = DatabaseKind::PostgreSQL;
    // A dollar quote closes at its own tag alone: the $$ inside $tag$ is plain content, and so is
    // the semicolon after it.
    add(pg, "dollar quotes", "SELECT $$a;b$$; SELECT $tag$ $$; $tag$; SELECT 3",
        {"SELECT $$a;b$$", "SELECT $tag$ $$; $tag$", "SELECT 3"});
    // Neither $1 nor the dollars within the name a$b$ open a quote. If $b$ did, the rest of the
    // text would belong to it.
    add(pg, "parameters and names with dollars", "SELECT $1; SELECT a$b$; SELECT 3",
        {"SELECT $1", "SELECT a$b$", "SELECT 3"});
    // After E or e a backslash escapes: \' stays inside the text, while in '\\' the second
    // backslash is used up and the quote closes. The plain 'c\' ends at its quote.
    add(pg, "escape strings", "SELECT E'a\\';b', e'\\\\'; SELECT 'c\\'; SELECT 3",
        {"SELECT E'a\\';b', e'\\\\'", "SELECT 'c\\'", "SELECT 3"});
    add(pg, "nested comments", "/* a /* b; */ c; */ SELECT 1; SELECT 2", {"SELECT 1", "SELECT 2"});
    // BEGIN ATOMIC opens a body, unlike the plain BEGIN of a transaction. Its END is the second
    // one, after the END of the CASE expression.
    add(pg, "a standard function body",
        "CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; "
        "SELECT CASE WHEN true THEN 2 END; END; SELECT 3",
        {"CREATE FUNCTION f() RETURNS int LANGUAGE sql BEGIN ATOMIC SELECT 1; "
         "SELECT CASE WHEN true THEN 2 END; END",
         "SELECT 3"});
    // A semicolon inside parentheses parts the actions of the rule, not the statements of the
    // text.
    add(pg, "a rule's actions",
        "CREATE RULE r AS ON INSERT TO t DO ALSO (NOTIFY a; NOTIFY b); "
        "SELECT 1",
        {"CREATE RULE r AS ON INSERT TO t DO ALSO (NOTIFY a; NOTIFY b)", "SELECT 1"});
    // The last argument, 1, turns escapes on for plain texts. The E text holds one escaped quote
    // and closes at the quote after it.
    add(pg, "plain texts take backslash escapes when the session says so",
        "SELECT 'a\\';b', E'\\''; SELECT 2", {"SELECT 'a\\';b', E'\\''", "SELECT 2"}, 1);
    // Even with 1 passed, the quote after the backslash closes a U& text. Taken as escaped, it
    // would carry the text on over the semicolons.
    add(pg, "Unicode texts take no backslash escapes, whatever the session says",
        "SELECT U&' \\' UESCAPE '!' AS x; SELECT u&'\\'; SELECT 3",
        {"SELECT U&' \\' UESCAPE '!' AS x", "SELECT u&'\\'", "SELECT 3"}, 1);
    add(pg, "plain texts take no backslash escapes by default", "SELECT 'a\\'; SELECT 2",
        {"SELECT 'a\\'", "SELECT 2"}, -1);
    add(pg, "a quoted name", "SELECT \"a;\"\"b\"; SELECT 2", {"SELECT \"a;\"\"b\"", "SELECT 2"});

    const auto my = DatabaseKind::MySQL;
    // For this kind the default is that a backslash escapes, in single and double quotes alike.
    add(my, "backslash escapes", "SELECT 'a\\';b', \"c\\\";d\"; SELECT 2",
        {"SELECT 'a\\';b', \"c\\\";d\"", "SELECT 2"});
    // With 0 the same marks read the other way: each quote after a backslash closes its text,
    // which gives three statements.
    add(my, "no backslash escapes", "SELECT 'a\\'; SELECT \"b\\\"; SELECT 3",
        {"SELECT 'a\\'", "SELECT \"b\\\"", "SELECT 3"}, 0);
    add(my, "a path under no backslash escapes", "SELECT 'C:\\' AS path; -- tail",
        {"SELECT 'C:\\' AS path", "(comments)"}, 0);
    // The text of the row before, now under the default: \' is an escaped quote, the text is never
    // closed, and what was a semicolon and a comment becomes part of it.
    add(my, "a path under backslash escapes", "SELECT 'C:\\' AS path; -- tail",
        {"SELECT 'C:\\' AS path; -- tail"});
    add(my, "hash comments", "SELECT 1; # done; really", {"SELECT 1", "(comments)"});
    // MySQL wants white space after the two hyphens of a comment. In "--1;" they are minus signs,
    // so the semicolon counts, unlike in the SQLite row of this name.
    add(my, "dashes without a space", "SELECT 1 --1; SELECT 2", {"SELECT 1 --1", "SELECT 2"});
    add(my, "executable comments", "SELECT 1; /*! SELECT 8 */; /*M!100000 SELECT 9 */",
        {"SELECT 1", "/*! SELECT 8 */", "/*M!100000 SELECT 9 */"});
    add(my, "backquoted names", "SELECT `a;``b`; SELECT 2", {"SELECT `a;``b`", "SELECT 2"});
    // Each block has to be matched with its own end: END IF, END WHILE, END LOOP, END REPEAT and
    // END CASE for the statements, a bare END for BEGIN and for the CASE expression. One wrong
    // count would split the body or swallow the call after it. The call in lower case must be
    // marked too.
    add(my, "a procedure and its call",
        "CREATE PROCEDURE p() BEGIN DECLARE x INT DEFAULT 0; IF x > 0 THEN SELECT 1; "
        "ELSE SELECT CASE x WHEN 1 THEN 2 END; END IF; WHILE x < 3 DO SET x = x + 1; END WHILE; "
        "lbl: LOOP LEAVE lbl; END LOOP lbl; REPEAT SET x = x - 1; UNTIL x = 0 END REPEAT; "
        "CASE x WHEN 0 THEN SELECT 0; ELSE BEGIN END; END CASE; END; call p()",
        {"CREATE PROCEDURE p() BEGIN DECLARE x INT DEFAULT 0; IF x > 0 THEN SELECT 1; "
         "ELSE SELECT CASE x WHEN 1 THEN 2 END; END IF; WHILE x < 3 DO SET x = x + 1; END WHILE; "
         "lbl: LOOP LEAVE lbl; END LOOP lbl; REPEAT SET x = x - 1; UNTIL x = 0 END REPEAT; "
         "CASE x WHEN 0 THEN SELECT 0; ELSE BEGIN END; END CASE; END",
         "[call] call p()"});
    // The definer stands between CREATE and TRIGGER and must not hide the program. IF( here is the
    // function, which has no END IF.
    add(my, "a trigger with a definer",
        "CREATE DEFINER=`u`@`%` TRIGGER tr BEFORE INSERT ON t FOR EACH ROW BEGIN "
        "SET NEW.a = IF(NEW.a > 0, 1, 2); END; SELECT 1",
        {"CREATE DEFINER=`u`@`%` TRIGGER tr BEFORE INSERT ON t FOR EACH ROW BEGIN "
         "SET NEW.a = IF(NEW.a > 0, 1, 2); END",
         "SELECT 1"});
    add(my, "an event",
        "CREATE EVENT e ON SCHEDULE EVERY 1 HOUR DO BEGIN DELETE FROM t; END; "
        "SELECT 1",
        {"CREATE EVENT e ON SCHEDULE EVERY 1 HOUR DO BEGIN DELETE FROM t; END", "SELECT 1"});
    // DROP PROCEDURE opens no program, and a body without BEGIN ends at its first semicolon.
    add(my, "a procedure without a block",
        "DROP PROCEDURE IF EXISTS p; CREATE PROCEDURE p() "
        "SELECT 1; CALL p",
        {"DROP PROCEDURE IF EXISTS p", "CREATE PROCEDURE p() SELECT 1", "[call] CALL p"});
    // BEGIN NOT ATOMIC, IF, CASE and a labelled LOOP open blocks at the start of a statement as
    // well. The plain SELECT 4 between them gets no mark.
    add(my, "compound statements outside a program",
        "BEGIN NOT ATOMIC SELECT 1; SELECT 2; END; IF 1 THEN SELECT 3; END IF; SELECT 4; "
        "CASE WHEN 1 THEN SELECT 5; END CASE; lbl: LOOP LEAVE lbl; END LOOP",
        {"[call] BEGIN NOT ATOMIC SELECT 1; SELECT 2; END", "[call] IF 1 THEN SELECT 3; END IF",
         "SELECT 4", "[call] CASE WHEN 1 THEN SELECT 5; END CASE",
         "[call] lbl: LOOP LEAVE lbl; END LOOP"});
    // After THEN a block IF could begin, but this THEN belongs to a CASE expression. Counted as a
    // block, IF would wait for an END IF that does not come, and SELECT 1 would join the function.
    add(my, "the IF function after THEN in a query",
        "CREATE FUNCTION f() RETURNS INT BEGIN RETURN (SELECT CASE WHEN 1 THEN IF(1,2,3) END); "
        "END; SELECT 1",
        {"CREATE FUNCTION f() RETURNS INT BEGIN RETURN (SELECT CASE WHEN 1 THEN IF(1,2,3) END); "
         "END",
         "SELECT 1"});
    // The space before the parenthesis does not make this IF a block, so spacing cannot decide
    // between the two.
    add(my, "the IF function after ELSE in a CASE expression",
        "CREATE PROCEDURE p() BEGIN SET @a = CASE WHEN 1 THEN 0 ELSE IF (1, 2, 3) END; END; "
        "SELECT 1",
        {"CREATE PROCEDURE p() BEGIN SET @a = CASE WHEN 1 THEN 0 ELSE IF (1, 2, 3) END; END",
         "SELECT 1"});
    // The counterpart of the two rows above: here IF is followed by a parenthesis and is a block
    // all the same, and the CASE after ELSE is a statement that ends with END CASE.
    add(my, "IF blocks in parentheses' reach",
        "CREATE PROCEDURE p() BEGIN IF (1 > 0) THEN IF (SELECT 1) THEN SELECT 1; END IF; "
        "ELSE CASE WHEN 1 THEN SELECT 2; END CASE; END IF; END; SELECT 3",
        {"CREATE PROCEDURE p() BEGIN IF (1 > 0) THEN IF (SELECT 1) THEN SELECT 1; END IF; "
         "ELSE CASE WHEN 1 THEN SELECT 2; END CASE; END IF; END",
         "SELECT 3"});
    // The semicolon inside the executable comment does not end the procedure, and the IF after it
    // still counts as the start of a block.
    add(my, "an executable comment before IF",
        "CREATE PROCEDURE p() BEGIN /*!50709 SET @v = 1;*/ IF 1 THEN SELECT 1; END IF; END; "
        "SELECT 2",
        {"CREATE PROCEDURE p() BEGIN /*!50709 SET @v = 1;*/ IF 1 THEN SELECT 1; END IF; END",
         "SELECT 2"});
    add(my, "names of program kinds in a table",
        "CREATE TABLE t (event INT, trigger_name INT, begin INT); SELECT 1",
        {"CREATE TABLE t (event INT, trigger_name INT, begin INT)", "SELECT 1"});
}

void TestSqlStatements::split()
{
    QFETCH(DatabaseKind, kind);
    QFETCH(int, backslash_escapes);
    QFETCH(QString, text);
    QFETCH(QStringList, statements);
    // -1 becomes no value, which leaves the choice to the kind; 0 becomes false and 1 becomes
    // true.
    const std::optional<bool> escapes
        = backslash_escapes < 0 ? std::nullopt : std::optional<bool>(backslash_escapes == 1);
    QCOMPARE(described(kind, text, escapes), statements);
}

// The bounds themselves: each statement runs from just after the semicolon before it to its
// own semicolon, its code from the first character that is no comment or white space.
void TestSqlStatements::statement_bounds()
{
    const QString text = QStringLiteral("  SELECT 1;\n-- two\n SELECT 2 ; -- three");
    const std::vector<SqlStatement> statements = split_statements(DatabaseKind::SQLite, text);
    QCOMPARE(statements.size(), std::size_t(3));
    // The two leading spaces belong to the statement but not to its code, which starts at 2 and
    // runs up to the semicolon at 10.
    QCOMPARE(statements[0].start, 0);
    QCOMPARE(statements[0].code_start, 2);
    QCOMPARE(statements[0].end, 10);
    QCOMPARE(statements[1].start, 11);
    QCOMPARE(statements[1].code_start, text.indexOf(QLatin1String("SELECT 2")));
    // The end is the semicolon and not the last character of the code: the space before it is at
    // 28, the semicolon at 29.
    QCOMPARE(statements[1].end, text.indexOf(QLatin1String(" ; --")) + 1);
    QCOMPARE(statements[2].start, statements[1].end + 1);
    QVERIFY(!statements[2].has_code());
    // Without a semicolon of its own the last statement ends where the text does.
    QCOMPARE(statements[2].end, text.size());
}

void TestSqlStatements::places_data()
{
    QTest::addColumn<bool>("by_offset"); // otherwise by the number of statements that ran
    QTest::addColumn<int>("where"); // in the text below
    QTest::addColumn<int>("number"); // 0: no place
    QTest::addColumn<QString>("at"); // the text from the place's offset on

    // Statements with code: "SELECT 1", "SELECT 2", "SELECT 3"; a comment between.
    QTest::newRow("offset in the first") << true << 3 << 1 << "SELECT 1;";
    // The semicolon at 8 still belongs to the statement that it ends.
    QTest::newRow("offset on a semicolon") << true << 8 << 1 << "SELECT 1;";
    QTest::newRow("offset in the comment before the second") << true << 12 << 2 << "SELECT 2;";
    QTest::newRow("offset in the last") << true << 40 << 3 << "SELECT 3";
    QTest::newRow("offset beyond the end") << true << 100 << 0 << "";
    QTest::newRow("none ran") << false << 0 << 1 << "SELECT 1;";
    // The comment between is not counted as one that ran: after two comes SELECT 3.
    QTest::newRow("two ran") << false << 2 << 3 << "SELECT 3";
    QTest::newRow("all ran") << false << 3 << 0 << "";
}

void TestSqlStatements::places()
{
    QFETCH(bool, by_offset);
    QFETCH(int, where);
    QFETCH(int, number);
    QFETCH(QString, at);
    const QString text = QStringLiteral("SELECT 1; /* c */; -- d\nSELECT 2; SELECT 3");
    const std::vector<SqlStatement> statements = split_statements(DatabaseKind::PostgreSQL, text);
    // The same number is an offset in one case and a count of finished statements in the other.
    const std::optional<StatementPlace> place
        = by_offset ? place_at_offset(statements, where) : place_after(statements, where);
    if (number == 0) {
        QVERIFY(!place);
        return;
    }
    QVERIFY(place);
    QCOMPARE(place->number, number);
    // The count takes in only the statements with code, so the lone comment is left out.
    QCOMPARE(place->count, 3);
    // Nine characters take in the semicolon of the first two statements. The last has none, so
    // only its eight are left.
    QCOMPARE(text.mid(place->offset, 9), at);
}

QUARNVEIL_TEST_MAIN(TestSqlStatements)
#include "tst_sql_statements.moc"
