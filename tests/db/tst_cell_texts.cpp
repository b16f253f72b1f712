#include "db/backends/compact_rows.h"
#include "db/grid/cell_text.h"
#include "db/grid/cell_texts.h"
#include "db/grid/well_formed_utf8.h"
#include "support/test_main.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <limits>
#include <memory>

Q_DECLARE_METATYPE(Value)

namespace {

// What a reader gives back for each cell: its text, or nothing for a cell without one.
QList<std::optional<QString>> read_back(const CellTexts &texts)
{
    QList<std::optional<QString>> cells;
    CellTexts::Reader reader(texts);
    CellTexts::Cell cell;
    while (reader.next(cell)) {
        if (cell.has_text) {
            const QString text = QString::fromUtf8(cell.text, qsizetype(cell.size));
            // The kept bytes are that text's UTF-8 (what the export writes), and an item made
            // from the same place reads the same text.
            if (QByteArray(cell.text, qsizetype(cell.size)) != text.toUtf8()
                || CellTexts::text_at(*cell.chunk, cell.offset) != text)
                return {};
            cells.append(text);
        } else {
            cells.append(std::nullopt);
        }
    }
    return cells;
}

std::string_view bytes_of(const QByteArray &bytes)
{
    // The view owns nothing, so the array must outlive it. Taking the size from the array keeps
    // NUL bytes.
    return std::string_view(bytes.constData(), std::size_t(bytes.size()));
}

} // namespace

class TestCellTexts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void values_keep_their_cell_text_data();
    void values_keep_their_cell_text();
    void database_text_reads_as_qt_reads_it_data();
    void database_text_reads_as_qt_reads_it();
    void every_sequence_reads_as_qt_reads_it();
    void well_formed_at_every_place();
    void short_rows_and_unencodable_texts();
    void compact_rows_give_back_rows_and_texts();
    void chunks_of_texts_are_kept_as_they_are();
    void sqlite_cursor_texts_match_its_rows();
};

void TestCellTexts::values_keep_their_cell_text_data()
{
    QTest::addColumn<Value>("value");
    QTest::newRow("null") << Value(Null {});
    QTest::newRow("zero") << Value(std::int64_t {0});
    QTest::newRow("smallest integer") << Value(std::numeric_limits<std::int64_t>::min());
    // As a double the sum is 0.30000000000000004, not 0.3, so a text with fewer digits than
    // cell_text gives would show.
    QTest::newRow("float") << Value(0.1 + 0.2);
    QTest::newRow("infinity") << Value(-std::numeric_limits<double>::infinity());
    QTest::newRow("empty text") << Value(QString());
    QTest::newRow("wide text") << Value(QStringLiteral("\u65e5\u672c \U0001F480, \"q\"\r\n"));
    // Lengths around where the header grows a byte, with and without a byte that needs
    // quotes at the end, and one past a chunk.
    QTest::newRow("31 bytes") << Value(QString(31, QLatin1Char('a')));
    QTest::newRow("32 bytes") << Value(QString(32, QLatin1Char('a')));
    QTest::newRow("31 bytes, quote last") << Value(QString(30, QLatin1Char('a')) + '"');
    QTest::newRow("32 bytes, comma last") << Value(QString(31, QLatin1Char('a')) + ',');
    QTest::newRow("63 bytes") << Value(QString(63, QLatin1Char('a')));
    QTest::newRow("64 bytes") << Value(QString(64, QLatin1Char('a')));
    QTest::newRow("line feed in a long text") << Value(QString(40, QLatin1Char('a')) + '\n');
    QTest::newRow("8192 bytes") << Value(QString(8192, QLatin1Char('b')));
    QTest::newRow("longer than a chunk") << Value(QString(70000, QChar(0x00e9)));
    QTest::newRow("bytes") << Value(QByteArray("\x00\xff", 2));
    QTest::newRow("boolean") << Value(true);
    QTest::newRow("decimal") << Value(Decimal {QStringLiteral("12.50")});
}

// Each value, among others before and after it, reads back as cell_text of the value.
void TestCellTexts::values_keep_their_cell_text()
{
    QFETCH(Value, value);
    CellTexts texts(3);
    // The tested value sits in the middle column, so a wrong length kept for it would also spoil
    // the "after" that follows or the number that starts the next row.
    for (int r = 0; r < 3; ++r)
        texts.add_row({Value(std::int64_t {r}), value, Value(QStringLiteral("after"))});
    QCOMPARE(texts.rows(), 3);
    const auto cells = read_back(texts);
    QCOMPARE(cells.size(), 9);
    for (int r = 0; r < 3; ++r) {
        QCOMPARE(cells[3 * r], std::optional<QString>(QString::number(r)));
        QCOMPARE(cells[3 * r + 1], std::optional<QString>(cell_text(value)));
        QCOMPARE(cells[3 * r + 2], std::optional<QString>(QStringLiteral("after")));
    }
}

void TestCellTexts::database_text_reads_as_qt_reads_it_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("ascii") << QByteArray("plain, \"text\"");
    QTest::newRow("ascii, bare") << QByteArray("plain text");
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("NUL inside") << QByteArray("a\0b", 3);
    QTest::newRow("UTF-8") << QByteArray("Krak\xc3\xb3w");
    QTest::newRow("byte-order mark first") << QByteArray("\xef\xbb\xbfx");
    // The literal is split because a hex escape takes in all the hex digits that follow it: the b
    // would become part of the escape.
    QTest::newRow("invalid byte") << QByteArray("a\xff"
                                                "b");
    QTest::newRow("cut sequence") << QByteArray("a\xe6\x97");
    QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80");
    QTest::newRow("overlong") << QByteArray("\xc0\xaf");
}

// Bytes from a database library become the text that QString::fromUtf8 makes of them, which
// is what a Row would have held.
void TestCellTexts::database_text_reads_as_qt_reads_it()
{
    QFETCH(QByteArray, bytes);
    CellTexts texts(1);
    texts.add_database_utf8(bytes_of(bytes));
    texts.end_row();
    QCOMPARE(read_back(texts),
             QList<std::optional<QString>>({QString::fromUtf8(bytes.constData(), bytes.size())}));
}

// Every code point, and every sequence of one to four bytes around the edges of UTF-8's
// ranges (lead bytes, continuation bytes, overlong forms, surrogates, the end of Unicode, cut
// sequences), read from a library's bytes, after ASCII, before ASCII and alone: the texts that
// QString::fromUtf8 makes of them.
void TestCellTexts::every_sequence_reads_as_qt_reads_it()
{
    QList<QByteArray> sequences;
    for (char32_t c = 0; c <= 0x10ffff; c += c < 0x800 ? 1 : c < 0x10000 ? 7 : 97) {
        QByteArray bytes;
        if (c < 0x80) {
            bytes += char(c);
        } else if (c < 0x800) {
            bytes += char(0xc0 | (c >> 6));
            bytes += char(0x80 | (c & 0x3f));
        } else if (c < 0x10000) { // surrogates included: they must not read as themselves
            bytes += char(0xe0 | (c >> 12));
            bytes += char(0x80 | ((c >> 6) & 0x3f));
            bytes += char(0x80 | (c & 0x3f));
        } else {
            bytes += char(0xf0 | (c >> 18));
            bytes += char(0x80 | ((c >> 12) & 0x3f));
            bytes += char(0x80 | ((c >> 6) & 0x3f));
            bytes += char(0x80 | (c & 0x3f));
        }
        sequences.append(bytes);
    }
    for (const char32_t c : {0xd7ffu, 0xd800u, 0xdbffu, 0xdc00u, 0xdfffu, 0xe000u, 0xfdd0u, 0xfeffu,
                             0xfffeu, 0xffffu, 0x10000u, 0x1fffeu, 0x10fffdu, 0x10ffffu})
        sequences.append(QString::fromUcs4(&c, 1).toUtf8());
    const QList<unsigned char> edges
        = {0x00, 0x41, 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc1, 0xc2,
           0xdf, 0xe0, 0xed, 0xef, 0xf0, 0xf4, 0xf5, 0xf7, 0xf8, 0xfe, 0xff};
    for (const unsigned char a : edges) {
        const QByteArray one(1, char(a));
        sequences.append(one);
        for (const unsigned char b : edges) {
            const QByteArray two = one + char(b);
            sequences.append(two);
            for (const unsigned char c : edges) {
                const QByteArray three = two + char(c);
                sequences.append(three);
                for (const unsigned char d : {0x80, 0xbf, 0xc0, 0x41})
                    sequences.append(three + char(d));
            }
        }
    }
    CellTexts texts(4);
    QList<std::optional<QString>> expected;
    for (const QByteArray &sequence : sequences) {
        for (const QByteArray &bytes :
             {QByteArray("ascii before ") + sequence, sequence + "after", sequence}) {
            texts.add_database_utf8(bytes_of(bytes));
            expected.append(QString::fromUtf8(bytes));
        }
        // Cut short where the library's bytes go on with what would complete it.
        const QByteArray completed = sequence + "\x80\x80\x80";
        texts.add_database_utf8(bytes_of(completed).substr(0, std::size_t(sequence.size())));
        expected.append(QString::fromUtf8(sequence));
        texts.end_row();
    }
    QCOMPARE(read_back(texts), expected);
}

// The check of well-formed UTF-8 agrees with QString::fromUtf8 for sequences of every kind put
// at every place of long texts of many scripts (so at every place of the blocks of sixteen
// bytes that it looks at), and for those texts cut at every byte.
void TestCellTexts::well_formed_at_every_place()
{
    const auto reads_as_itself = [](const QByteArray &bytes) {
        // A leading byte-order mark is dropped by QString::fromUtf8, but well-formed.
        const QByteArray text = "a" + bytes;
        return QString::fromUtf8(text).toUtf8() == text;
    };
    const QList<QByteArray> texts = {
        QByteArray("Stra\xc3\x9f"
                   "enbahn, \"Gr\xc3\xb6\xc3\x9f"
                   "e\" \xc3\xbc"
                   "ber W\xc3\xbcrzburg"),
        QString::fromUtf8("\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8\u3001"
                          "\u300c\u5f15\u7528\u300d\u3002\u6771\u4eac")
            .toUtf8(),
        QString::fromUtf8("\u0645\u0631\u062d\u0628\u0627 \U0001F600\U0001F3FD "
                          "\U0001F468\u200D\U0001F469 \u0416\u0436 \u03A9\u03C9 \U0010FFFF")
            .toUtf8(),
    };
    const QList<QByteArray> inserted = {"\x80",
                                        "\xbf",
                                        "\xc0\x80",
                                        "\xc1\xbf",
                                        "\xc2",
                                        "\xc2\x80",
                                        "\xdf\xbf",
                                        "\xe0\x80\x80",
                                        "\xe0\x9f\xbf",
                                        "\xe0\xa0\x80",
                                        "\xed\x9f\xbf",
                                        "\xed\xa0\x80",
                                        "\xed\xbf\xbf",
                                        "\xee\x80",
                                        "\xef\xbf\xbf",
                                        "\xf0\x80\x80\x80",
                                        "\xf0\x8f\xbf\xbf",
                                        "\xf0\x90\x80\x80",
                                        "\xf4\x8f\xbf\xbf",
                                        "\xf4\x90\x80\x80",
                                        "\xf5\x80\x80\x80",
                                        "\xf8\x88\x80\x80\x80",
                                        "\xfe",
                                        "\xff",
                                        "\xe6\x97",
                                        "\xf0\x9f\x98",
                                        "\x7f",
                                        "\xef\xbb\xbf"};
    for (QByteArray text : texts) {
        text = text.repeated(3);
        for (qsizetype cut = 0; cut <= text.size(); ++cut) {
            const QByteArray bytes = text.left(cut);
            QCOMPARE(is_well_formed_utf8(bytes_of(bytes)), reads_as_itself(bytes));
        }
        for (qsizetype at = 0; at <= text.size(); ++at) {
            for (const QByteArray &sequence : inserted) {
                const QByteArray bytes = text.left(at) + sequence + text.mid(at);
                QCOMPARE(is_well_formed_utf8(bytes_of(bytes)), reads_as_itself(bytes));
            }
        }
    }
}

void TestCellTexts::short_rows_and_unencodable_texts()
{
    // U+D800 is one half of a surrogate pair and has no UTF-8 form alone, so its cell reads as one
    // without text and the string is found through unencodable.
    const QString unpaired = QStringLiteral("x") + QChar(0xd800);
    CellTexts texts(3);
    texts.add_row({Value(QStringLiteral("a"))});
    // Four values for three columns: 9.5 has no place and is not among the expected cells. The row
    // before is two values short and the row after has none, and their gaps read as cells without
    // text.
    texts.add_row({Value(unpaired), Value(std::int64_t {2}), Value(Null {}), Value(9.5)});
    texts.add_row({});
    QCOMPARE(texts.rows(), 3);
    QCOMPARE(read_back(texts),
             QList<std::optional<QString>>({"a", std::nullopt, std::nullopt, std::nullopt, "2",
                                            "None", std::nullopt, std::nullopt, std::nullopt}));
    // The export reads these cells from their items.
    QCOMPARE(texts.cells_without_text(), std::vector<qsizetype>({1, 2, 3, 6, 7, 8}));
    QCOMPARE(texts.unencodable().size(), 1u);
    // The number is a flat cell index: row 1, column 0 of three columns gives 1 * 3 + 0 = 3. The
    // gaps of short rows are not listed here.
    QCOMPARE(texts.unencodable()[0].first, 3);
    QCOMPARE(texts.unencodable()[0].second, unpaired);
    // A column read alone: the kept-aside text in its place, empty text past a short row.
    QCOMPARE(texts.column_texts(0), QStringList({"a", unpaired, QString()}));
    QCOMPARE(texts.column_texts(1), QStringList({QString(), "2", QString()}));
    QCOMPARE(texts.column_texts(2), QStringList({QString(), "None", QString()}));
}

// Every kind of value that a backend keeps comes back as the Value it stands for, and as
// that Value's cell_text; text in Latin-1 as QString::fromLatin1 reads it.
void TestCellTexts::compact_rows_give_back_rows_and_texts()
{
    using Kind = CompactRows::Kind;
    const QByteArray text = "Krak\xc3\xb3w, \xff";
    const QByteArray latin1 = "caf\xe9 12.50";
    constexpr int COLUMNS = 12;
    const auto fill = [&](CompactRows &rows) {
        for (int r = 0; r < 20000; ++r) {
            rows.add_integer(-r);
            rows.add_float(r / 8.0);
            rows.add_utf8(Kind::Text, bytes_of(text));
            rows.add_bytes(r % 2 ? std::string_view("\x01\xab", 2) : std::string_view());
            rows.add_null();
            rows.add_boolean(r % 3 == 0);
            rows.add_utf8(Kind::Decimal, "-0012.3400");
            rows.add_utf8(Kind::Temporal, "2024-02-29 23:59:59.5+01");
            rows.add_utf8(Kind::OtherText, "{1,\"\xe6\x97\xa5\"}");
            rows.add_latin1(Kind::Decimal, bytes_of(latin1));
            rows.add_latin1(Kind::Temporal, "12:00");
            rows.add(Value(OtherText {QStringLiteral("[\u00e9]")}));
            rows.end_row();
        }
    };
    const auto expected_row = [&](int r) {
        return Row {Value(std::int64_t {-r}),
                    Value(r / 8.0),
                    Value(QString::fromUtf8(text)),
                    Value(r % 2 ? QByteArray("\x01\xab", 2) : QByteArray("", 0)),
                    Value(Null {}),
                    Value(r % 3 == 0),
                    Value(Decimal {QStringLiteral("-0012.3400")}),
                    Value(Temporal {QStringLiteral("2024-02-29 23:59:59.5+01")}),
                    Value(OtherText {QStringLiteral("{1,\"\u65e5\"}")}),
                    Value(Decimal {QString::fromLatin1(latin1)}),
                    Value(Temporal {QStringLiteral("12:00")}),
                    Value(OtherText {QStringLiteral("[\u00e9]")})};
    };

    CompactRows as_rows(COLUMNS);
    fill(as_rows);
    QCOMPARE(as_rows.rows(), 20000u);
    const std::vector<Row> rows = as_rows.take_rows();
    QCOMPARE(rows.size(), 20000u);
    for (int r : {0, 1, 2, 9999, 19999})
        QCOMPARE(rows[std::size_t(r)], expected_row(r));
    QVERIFY(std::get<QByteArray>(rows[0][3]).isEmpty()
            && !std::get<QByteArray>(rows[0][3]).isNull());
    QCOMPARE(as_rows.rows(), 0u);
    QVERIFY(as_rows.take_rows().empty());

    CompactRows as_texts(COLUMNS);
    fill(as_texts);
    const CellTexts texts(std::move(as_texts));
    QCOMPARE(texts.columns(), COLUMNS);
    QCOMPARE(texts.rows(), 20000);
    QCOMPARE(as_texts.rows(), 0u);
    const auto cells = read_back(texts);
    for (int r : {0, 1, 2, 9999, 19999}) {
        const Row row = expected_row(r);
        for (int c = 0; c < COLUMNS; ++c)
            QCOMPARE(cells[COLUMNS * r + c],
                     std::optional<QString>(cell_text(row[std::size_t(c)])));
    }
}

// Compact rows whose chunks hold texts alone, well-formed, become texts without a copy of
// them; a chunk with a number, a text that is not well-formed or one that begins with a
// byte-order mark is made into texts of its own. Either way the texts read back as the
// cell_text of the rows' values, in order, rows crossing chunks included.
void TestCellTexts::chunks_of_texts_are_kept_as_they_are()
{
    using Kind = CompactRows::Kind;
    constexpr int COLUMNS = 3;
    constexpr int ROWS = 30000;
    const auto value_at = [](int r, int c) {
        if (r == 5000 && c == 1)
            return QByteArray("not \xff well-formed");
        if (r == 15000 && c == 2)
            return QByteArray("\xef\xbb\xbfmarked");
        if (r == 25000 && c == 0)
            return QByteArray(); // a number
        return QStringLiteral("%1 \u65e5\u672c, \"%2\"").arg(r).arg(c).toUtf8();
    };
    CompactRows compact(COLUMNS);
    std::vector<Row> rows;
    for (int r = 0; r < ROWS; ++r) {
        Row row;
        for (int c = 0; c < COLUMNS; ++c) {
            const QByteArray bytes = value_at(r, c);
            if (r == 25000 && c == 0) {
                compact.add_integer(r);
                row.emplace_back(std::int64_t {r});
            } else {
                compact.add_utf8(c == 2 ? Kind::Temporal : Kind::Text, bytes_of(bytes));
                row.emplace_back(QString::fromUtf8(bytes));
            }
        }
        compact.end_row();
        rows.push_back(std::move(row));
    }
    const CellTexts texts(std::move(compact));
    QCOMPARE(texts.rows(), ROWS);
    // Taking the places of the cells, as a grid's fill does, reads none of the kept texts;
    // reading the texts finds the chunks that hold some that are not shown as they are.
    int kept_before = 0;
    {
        CellTexts::Reader places(texts, CellTexts::Reader::Taking::Places);
        CellTexts::Cell cell;
        while (places.next(cell)) {
            if (cell.chunk->layout() == RowChunk::Layout::Values) {
                QVERIFY(cell.chunk->texts_found() == RowChunk::Texts::Unread);
                ++kept_before;
            }
        }
    }
    QList<std::optional<QString>> expected;
    for (const Row &row : rows) {
        for (const Value &value : row)
            expected.append(cell_text(value));
    }
    QCOMPARE(read_back(texts), expected);
    // Most of the chunks were kept as they came, some were not.
    CellTexts::Reader reader(texts);
    CellTexts::Cell cell;
    int kept = 0;
    int made = 0;
    while (reader.next(cell))
        ++(cell.chunk->layout() == RowChunk::Layout::Values ? kept : made);
    QVERIFY2(kept > 8 * made, qPrintable(QStringLiteral("%1 kept, %2 made").arg(kept).arg(made)));
    QVERIFY(made > 0);
    // What is still kept as it came was found plain; the two chunks with texts shown
    // otherwise than their bytes gave way to chunks of the texts shown.
    CellTexts::Reader again(texts, CellTexts::Reader::Taking::Places);
    int kept_after = 0;
    while (again.next(cell)) {
        if (cell.chunk->layout() == RowChunk::Layout::Values) {
            QVERIFY(cell.chunk->texts_found() == RowChunk::Texts::Plain);
            ++kept_after;
        }
    }
    QVERIFY(kept_after > 0 && kept_after < kept_before);
}

// The SQLite cursor's texts are cell_text of the rows that fetchall gives for the same
// statement.
void TestCellTexts::sqlite_cursor_texts_match_its_rows()
{
    QTemporaryDir dir;
    const auto connection = connect_sqlite(dir.filePath(QStringLiteral("t.db")));
    auto cursor = connection->cursor();
    cursor->execute(QStringLiteral(
        "CREATE TABLE t (i, r, s, b, n);"
        "INSERT INTO t VALUES (1, 2.5, 'x, \"y\"', x'00ff', NULL), (-7, 1e300, '', x'', NULL),"
        "(9223372036854775807, 0.1, CAST(x'61ff62' AS TEXT), NULL, 'None')"));
    connection->commit();
    const QString select = QStringLiteral("SELECT * FROM t");
    cursor->execute(select);
    const std::vector<Row> rows = cursor->fetchall();
    cursor->execute(select);
    const CellTexts texts(cursor->fetch_compact());
    QCOMPARE(texts.columns(), 5);
    QCOMPARE(texts.rows(), qsizetype(rows.size()));
    QList<std::optional<QString>> expected;
    for (const Row &row : rows) {
        for (const Value &value : row)
            expected.append(cell_text(value));
    }
    QCOMPARE(read_back(texts), expected);
    // Fetched once: nothing is left for a second fetch.
    QCOMPARE(cursor->fetch_compact().rows(), 0u);
    cursor->close();
}

QUARNVEIL_TEST_MAIN(TestCellTexts)
#include "tst_cell_texts.moc"
