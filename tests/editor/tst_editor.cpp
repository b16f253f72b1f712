/*
 * Checks how SQL is coloured, from the bare scanner up to the editor in the main window.
 * scan_sql_block() turns the text of one block into spans, SQLHighlighter turns such spans into
 * formats in the block's layout, and the tests read both back as short strings that are easy to
 * compare. Spans may overlap, and the one applied last shows, so their order is tested as well as
 * their bounds. The last tests open a whole window and check pasting and line wrapping there. Each
 * test runs with a temporary home of its own.
 */
#include "app/main_window.h"
#include "db/sql/query_text.h"
#include "editor/sql_highlighter.h"
#include "editor/sql_scanner.h"
#include "support/temp_home.h"
#include "support/test_main.h"

#include <QtCore/QMimeData>
#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtGui/QTextLayout>
#include <QtTest/QTest>
#include <QtWidgets/QTextEdit>

#include <algorithm>
#include <memory>
#include <vector>

using Spans = std::vector<Span>;
// QtTest keeps the values of a table as QVariants, so the vector of spans must be known as a meta
// type before addColumn and QFETCH can use it.
Q_DECLARE_METATYPE(Spans)

namespace {

// One-letter names keep the tables below readable: {9, 4, K} is a keyword of four UTF-16 units
// that starts at 9.
constexpr SpanKind K = SpanKind::Keyword;
constexpr SpanKind S = SpanKind::String;
constexpr SpanKind C = SpanKind::Comment;

const char *kind_name(SpanKind kind)
{
    switch (kind) {
    case SpanKind::Keyword:
        return "K";
    case SpanKind::String:
        return "S";
    case SpanKind::Comment:
        return "C";
    }
    return "?";
}

// The spans {0, 6, K} and {33, 3, S} become "K0+6 S33+3". Comparing such strings checks order,
// bounds and kind at once, and a failure prints all of them.
QString describe(const Spans &spans)
{
    QStringList parts;
    for (const Span &span : spans)
        parts.append(QStringLiteral("%1%2+%3")
                         .arg(QLatin1String(kind_name(span.kind)))
                         .arg(span.start)
                         .arg(span.length));
    return parts.join(u' ');
}

// One letter per UTF-16 unit of the block for the format it shows: K, S or C when it is
// exactly that format of the highlighter, "." when it has none, "?" for anything else.
QString format_mask(const QTextBlock &block, const SQLHighlighter &highlighter)
{
    // The length of a block counts its paragraph separator, which gets no letter. An empty block
    // has length 1 and gives an empty mask.
    QString mask(block.length() - 1, u'.');
    // Where ranges overlap, the later one overwrites the letters of the earlier.
    for (const QTextLayout::FormatRange &range : block.layout()->formats()) {
        QChar letter = u'?';
        if (range.format == highlighter.keyword_format)
            letter = u'K';
        else if (range.format == highlighter.string_format)
            letter = u'S';
        else if (range.format == highlighter.comment_format)
            letter = u'C';
        for (int i = range.start; i < range.start + range.length; ++i)
            mask[i] = letter;
    }
    return mask;
}

// A document with its layout made first: the formats that the highlighter gives a block live in
// the block's layout, which a document without a layout does not keep.
struct Highlighted
{
    // The order of these members matters. The layout has to exist before the highlighter is
    // attached, and since members are destroyed in reverse, the highlighter goes before its
    // document.
    QTextDocument document;
    QAbstractTextDocumentLayout *layout = document.documentLayout();
    SQLHighlighter highlighter {&document};
};

} // namespace

class TestEditor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls init() and cleanup() around every test function and every row of its table, so
    // no row sees what another left in the home.
    void init() { home_ = std::make_unique<TempHome>(); }
    void cleanup() { home_.reset(); }

    void spans_of_a_block_data();
    void spans_of_a_block();
    void word_characters_data();
    void word_characters();

    void formats_set_only_colour_and_keyword_weight_data();
    void formats_set_only_colour_and_keyword_weight();
    void keywords_in_their_order();
    void later_passes_replace_earlier_formats_data();
    void later_passes_replace_earlier_formats();
    void quote_across_paragraphs_colours_neither();
    void editing_recolours_the_block();

    void window_colours_its_editor_and_pastes_plain_text();
    void long_line_wraps_at_the_edge_data();
    void long_line_wraps_at_the_edge();

private:
    std::unique_ptr<TempHome> home_;
};

void TestEditor::spans_of_a_block_data()
{
    QTest::addColumn<QString>("text");
    // The spans are expected in the order of the passes, not of their positions: keywords, texts
    // in single quotes, texts in double quotes, then the comment.
    QTest::addColumn<Spans>("spans");

    // A doubled quote is no escape to the scanner. It sees two texts that touch: 'O' at 33 with
    // length 3 and 'Brien' at 36 with length 7.
    QTest::newRow("O'Brien with a comment")
        << QStringLiteral("select * from users where name = 'O''Brien' -- find him")
        << Spans {{0, 6, K}, {9, 4, K}, {20, 5, K}, {33, 3, S}, {36, 7, S}, {44, 11, C}};
    // The comment starts at the hyphens at 11 although they stand inside the quotes, and the text
    // span 7+10 is still reported whole.
    QTest::newRow("comment swallows the closing quote")
        << QStringLiteral("SELECT 'it -- is' FROM t")
        << Spans {{0, 6, K}, {14, 2, K}, {18, 4, K}, {7, 10, S}, {11, 13, C}};
    QTest::newRow("double-quoted name")
        << QStringLiteral("SELECT \"col\" FROM t") << Spans {{0, 6, K}, {13, 4, K}, {7, 5, S}};
    // Without a partner the quote starts no text, so the FROM behind it is still found as a
    // keyword.
    QTest::newRow("lone quote colours nothing")
        << QStringLiteral("INSERT INTO t VALUES ('abc, from") << Spans {{0, 6, K}, {28, 4, K}};
    // Digits, letters and underscores on either side make a longer word, so DATE_x and TABLE1 do
    // not match. A dot ends a word, which leaves the from of "x.from" at 58.
    QTest::newRow("whole words only")
        << QStringLiteral("DATETIME AUTO_INCREMENT DATE_x x1SELECT TABLE1 my_table x.from")
        << Spans {{0, 8, K}, {9, 14, K}, {58, 4, K}};
    // Letters and digits of any script lengthen the word, as the next rows show, so SELECT is no
    // longer a whole word here.
    QTest::newRow("accented letter after keyword") << QStringLiteral("SELECT\u00e9 x") << Spans {};
    QTest::newRow("Cyrillic letter after keyword") << QStringLiteral("SELECT\u0436") << Spans {};
    QTest::newRow("Arabic-Indic digit after keyword") << QStringLiteral("SELECT\u0661") << Spans {};
    QTest::newRow("superscript digit after keyword") << QStringLiteral("SELECT\u00b2") << Spans {};
    QTest::newRow("Roman numeral after keyword") << QStringLiteral("SELECT\u2164") << Spans {};
    QTest::newRow("modifier letter after keyword") << QStringLiteral("SELECT\u02b0") << Spans {};
    // A combining mark is no word character, so it ends the word and SELECT keeps its colour.
    QTest::newRow("combining mark after keyword")
        << QStringLiteral("SELECT\u0301 x") << Spans {{0, 6, K}};
    QTest::newRow("connector punctuation after keyword")
        << QStringLiteral("SELECT\u203fFROM") << Spans {{0, 6, K}, {7, 4, K}};
    // Matching without regard to case also takes the dotted and dotless i for I, the Kelvin sign
    // for K and the long s for S.
    QTest::newRow("four special letters")
        << QStringLiteral("\u0130NSERT \u0131nsert \u212AEY de\u017Fc \u017Felect \u212Aey")
        << Spans {{0, 6, K}, {7, 6, K}, {14, 3, K}, {18, 4, K}, {23, 6, K}, {30, 3, K}};
    QTest::newRow("fullwidth letters are not ASCII")
        << QStringLiteral("\uff33\uff25\uff2c\uff25\uff23\uff34") << Spans {};
    // This letter takes two UTF-16 units. They have to be read as one code point, since neither
    // half is a letter by itself and SELECT would then seem to be a whole word.
    QTest::newRow("letter beyond the BMP after keyword")
        << QStringLiteral("SELECT\U0001D400 x") << Spans {};
    QTest::newRow("digit beyond the BMP after keyword")
        << QStringLiteral("SELECT\U0001D7CE") << Spans {};
    // The mark fills units 6 and 7, so the second keyword starts at 8 and not at 7.
    QTest::newRow("combining mark beyond the BMP after keyword")
        << QStringLiteral("SELECT\U0001D165from") << Spans {{0, 6, K}, {8, 4, K}};
    QTest::newRow("unpaired surrogate after keyword")
        << (QStringLiteral("SELECT") + QChar(0xD800) + QStringLiteral("FROM"))
        << Spans {{0, 6, K}, {7, 4, K}};
    // Each kind of quote is paired without regard to the other: the single ones at 3 and 11, the
    // double ones at 0 and 5.
    QTest::newRow("overlapping single and double quotes")
        << QStringLiteral("\"it's\" and 'x") << Spans {{7, 3, K}, {3, 9, S}, {0, 6, S}};
    QTest::newRow("empty single-quoted string") << QStringLiteral("x = ''") << Spans {{4, 2, S}};
    // Quotes are paired from left to right. The third, at 4, has no partner.
    QTest::newRow("third quote without partner") << QStringLiteral("'a' 'b") << Spans {{0, 3, S}};
    QTest::newRow("comment over quoted parts")
        << QStringLiteral("a--b 'x' \"y\"") << Spans {{5, 3, S}, {9, 3, S}, {1, 11, C}};
    // The quote closes at 4 but the comment runs from 2 to the end, so the two overlap.
    QTest::newRow("hyphens inside a string start the comment")
        << QStringLiteral("x'--'y") << Spans {{1, 4, S}, {2, 4, C}};
    QTest::newRow("single hyphens before the comment")
        << QStringLiteral("a - b -x --c") << Spans {{9, 3, C}};
    QTest::newRow("hyphen at the end") << QStringLiteral("x -") << Spans {};
    QTest::newRow("other comment styles are plain text")
        << QStringLiteral("/* select */ # from") << Spans {{3, 6, K}, {15, 4, K}};
    // A line separator does not end the block: the text goes on across it, and so does the
    // comment, which covers the from behind it.
    QTest::newRow("line separator inside the block")
        << QStringLiteral("select 'a\u2028b' -- c\u2028from")
        << Spans {{0, 6, K}, {18, 4, K}, {7, 5, S}, {13, 9, C}};
    // Positions count UTF-16 units. The emoji takes two and the space one, so SELECT starts at 3.
    QTest::newRow("emoji before the spans")
        << QStringLiteral("\U0001F600 SELECT 'a' \"b\" -- c")
        << Spans {{3, 6, K}, {10, 3, S}, {14, 3, S}, {18, 4, C}};
    QTest::newRow("empty block") << QString() << Spans {};
    QTest::newRow("nothing to colour") << QStringLiteral("users, name = 42 / 7; `col`") << Spans {};
    QTest::newRow("grave accents are no quotes")
        << QStringLiteral("`order` x") << Spans {{1, 5, K}};
    QTest::newRow("words outside the list")
        << QStringLiteral("INTO VALUES SET EXISTS UNION") << Spans {};
}

void TestEditor::spans_of_a_block()
{
    QFETCH(QString, text);
    QFETCH(Spans, spans);
    const Spans found = scan_sql_block(text);
    QCOMPARE(describe(found), describe(spans));
}

void TestEditor::word_characters_data()
{
    // The table holds a plain uint, which is turned into a char32_t for the call.
    QTest::addColumn<uint>("code_point");
    QTest::addColumn<bool>("word");

    QTest::newRow("underscore") << uint(U'_') << true;
    QTest::newRow("ASCII digit") << uint(U'7') << true;
    QTest::newRow("title-case letter") << uint(0x01C5) << true;
    QTest::newRow("other letter (CJK)") << uint(0x4E2D) << true;
    QTest::newRow("letter number") << uint(0x2164) << true;
    QTest::newRow("hyphen-minus") << uint(U'-') << false;
    QTest::newRow("dollar sign") << uint(U'$') << false;
    // The underscore is a word character, but other connector punctuation is not.
    QTest::newRow("undertie (connector punctuation)") << uint(0x203F) << false;
    QTest::newRow("non-spacing mark") << uint(0x0301) << false;
    QTest::newRow("spacing mark") << uint(0x0903) << false;
    QTest::newRow("enclosing mark") << uint(0x20DD) << false;
    QTest::newRow("line separator") << uint(0x2028) << false;
    QTest::newRow("emoji") << uint(0x1F600) << false;
    QTest::newRow("letter beyond the BMP") << uint(0x1D400) << true;
}

void TestEditor::word_characters()
{
    QFETCH(uint, code_point);
    QFETCH(bool, word);
    QCOMPARE(is_sql_word_char(char32_t(code_point)), word);
}

void TestEditor::formats_set_only_colour_and_keyword_weight_data()
{
    // The index into the array of formats in the test: 0 keyword, 1 string, 2 comment.
    QTest::addColumn<int>("which");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<bool>("bold");

    QTest::newRow("keyword") << 0 << QColor(86, 156, 214) << true;
    QTest::newRow("string") << 1 << QColor(206, 145, 120) << false;
    QTest::newRow("comment") << 2 << QColor(106, 153, 85) << false;
}

void TestEditor::formats_set_only_colour_and_keyword_weight()
{
    QFETCH(int, which);
    QFETCH(QColor, colour);
    QFETCH(bool, bold);

    QTextDocument document;
    const SQLHighlighter highlighter(&document);
    const QTextCharFormat formats[]
        = {highlighter.keyword_format, highlighter.string_format, highlighter.comment_format};
    const QTextCharFormat &format = formats[which];

    // The list must match exactly. A format that also set a font or a background would fail, not
    // just one that lacks its colour.
    QList<int> expected_properties {QTextFormat::ForegroundBrush};
    if (bold)
        expected_properties.append(QTextFormat::FontWeight);
    QList<int> properties = format.properties().keys();
    std::sort(properties.begin(), properties.end());
    std::sort(expected_properties.begin(), expected_properties.end());
    QCOMPARE(properties, expected_properties);

    QCOMPARE(format.foreground().style(), Qt::SolidPattern);
    QCOMPARE(format.foreground().color(), colour);
    // The weight is read only for the keyword format, since the other two must not set it at all.
    if (bold)
        QCOMPARE(format.fontWeight(), 700);
}

void TestEditor::keywords_in_their_order()
{
    // Each piece ends with a space, so the joined literals read as one list with single spaces,
    // just as join() builds it.
    const QString expected = QStringLiteral(
        "SELECT FROM WHERE INSERT UPDATE DELETE CREATE DROP ALTER TABLE DATABASE INDEX VIEW "
        "PROCEDURE FUNCTION TRIGGER JOIN INNER LEFT RIGHT OUTER ON AND OR NOT NULL IS AS IN "
        "BETWEEN LIKE ORDER BY GROUP HAVING LIMIT OFFSET DISTINCT COUNT SUM AVG MAX MIN "
        "PRIMARY "
        "KEY FOREIGN REFERENCES UNIQUE CHECK DEFAULT AUTO_INCREMENT INT VARCHAR TEXT DATE "
        "DATETIME TIMESTAMP BOOLEAN FLOAT DOUBLE DECIMAL CHAR BLOB COMMIT ROLLBACK TRANSACTION "
        "BEGIN END IF ELSE CASE WHEN THEN USE SHOW TABLES DATABASES DESCRIBE DESC ASC");
    QTextDocument document;
    const SQLHighlighter highlighter(&document);
    // The number is checked first, so a word lost or added shows up before the long strings are
    // compared.
    QCOMPARE(highlighter.keywords.words().size(), 80);
    QCOMPARE(highlighter.keywords.words().join(u' '), expected);
    // Each one is found in lower case too, as a whole block.
    for (const QString &word : highlighter.keywords.words())
        QVERIFY2(highlighter.keywords.matches(word.toLower()), qPrintable(word));
}

void TestEditor::later_passes_replace_earlier_formats_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("mask");

    QTest::newRow("O'Brien") << QStringLiteral("select * from users where name = 'O''Brien' -- x")
                             << QStringLiteral("KKKKKK...KKKK.......KKKKK........SSSSSSSSSS.CCCC");
    // The text would cover 7 to 16, but the comment takes over from 11: four S are left, and the
    // FROM at 18 shows as a comment too.
    QTest::newRow("comment swallows quote and keyword")
        << QStringLiteral("SELECT 'it -- is' FROM t") << QStringLiteral("KKKKKK.SSSSCCCCCCCCCCCCC");
    // The keyword span is there, but the text's format is laid over it.
    QTest::newRow("keyword inside a string")
        << QStringLiteral("'from' or") << QStringLiteral("SSSSSS.KK");
    // The two texts together cover 0 to 11, the word and included. Only the x behind the last
    // quote stays plain.
    QTest::newRow("overlapping quotes")
        << QStringLiteral("\"it's\" and 'x") << QStringLiteral("SSSSSSSSSSSS.");
    QTest::newRow("emoji before the spans")
        << QStringLiteral("\U0001F600 select 'a'") << QStringLiteral("...KKKKKK.SSS");
    QTest::newRow("nothing to colour")
        << QStringLiteral("users = 42") << QStringLiteral("..........");
    QTest::newRow("empty block") << QString() << QString();
}

void TestEditor::later_passes_replace_earlier_formats()
{
    QFETCH(QString, text);
    QFETCH(QString, mask);

    Highlighted h;
    // The highlighter is attached already, so setting the text is what makes it colour the block.
    h.document.setPlainText(text);
    const QTextBlock block = h.document.firstBlock();
    QCOMPARE(format_mask(block, h.highlighter), mask);
    // Plain text must carry no format ranges at all, not even empty ones.
    if (!mask.contains(u'K') && !mask.contains(u'S') && !mask.contains(u'C'))
        QVERIFY(block.layout()->formats().isEmpty());
    // -1 is the state of a block for which none was set: nothing is carried over to the next
    // block.
    QCOMPARE(block.userState(), -1);
}

void TestEditor::quote_across_paragraphs_colours_neither()
{
    Highlighted h;
    QTextDocument &document = h.document;
    const SQLHighlighter &highlighter = h.highlighter;
    // The line break makes two blocks, each scanned alone. The quote of the first finds no partner
    // in it, nor does that of the second, so from and where stay keywords.
    document.setPlainText(QStringLiteral("select 'abc\nfrom x' where"));
    QCOMPARE(document.blockCount(), 2);
    QCOMPARE(format_mask(document.firstBlock(), highlighter), QStringLiteral("KKKKKK....."));
    QCOMPARE(format_mask(document.lastBlock(), highlighter), QStringLiteral("KKKK....KKKKK"));
    QCOMPARE(document.firstBlock().userState(), -1);
    QCOMPARE(document.lastBlock().userState(), -1);
}

void TestEditor::editing_recolours_the_block()
{
    Highlighted h;
    QTextDocument &document = h.document;
    const SQLHighlighter &highlighter = h.highlighter;
    document.setPlainText(QStringLiteral("from a\nselect b"));

    // A cursor made from a block stands at its start, so the hyphens go in front of select and
    // turn all eleven characters into a comment.
    QTextCursor cursor(document.lastBlock());
    cursor.insertText(QStringLiteral("-- "));
    QCOMPARE(format_mask(document.firstBlock(), highlighter), QStringLiteral("KKKK.."));
    QCOMPARE(format_mask(document.lastBlock(), highlighter), QStringLiteral("CCCCCCCCCCC"));

    // After the insertion the cursor stands behind the hyphens. It goes back to the start and
    // selects the three characters again, to take out just what was added.
    cursor.movePosition(QTextCursor::StartOfBlock);
    cursor.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor, 3);
    cursor.removeSelectedText();
    QCOMPARE(format_mask(document.lastBlock(), highlighter), QStringLiteral("KKKKKK.."));
}

void TestEditor::window_colours_its_editor_and_pastes_plain_text()
{
    SQLManagerWindow window;
    QVERIFY(window.highlighter != nullptr);
    QCOMPARE(window.highlighter->document(), window.query_edit->document());
    QVERIFY(!window.query_edit->acceptRichText());

    window.query_edit->setPlainText(QStringLiteral("select 1"));
    QCOMPARE(format_mask(window.query_edit->document()->firstBlock(), *window.highlighter),
             QStringLiteral("KKKKKK.."));

    // Pasted markup arrives as its text only: no colour, weight or font of its own.
    window.query_edit->clear();
    // The clipboard takes ownership of the data in setMimeData(), so it is not deleted here.
    auto *mime = new QMimeData;
    mime->setHtml(QStringLiteral("<span style=\"color:#ff0000; font-family:serif\">"
                                 "<b>where</b> x</span>"));
    // Both forms are offered, so the paste has the chance to pick the markup.
    mime->setText(QStringLiteral("where x"));
    QGuiApplication::clipboard()->setMimeData(mime);
    window.query_edit->paste();
    QCOMPARE(window.query_edit->toPlainText(), QStringLiteral("where x"));
    const QTextBlock block = window.query_edit->document()->firstBlock();
    // The fragments show the formats stored in the document itself. The highlighter's colours live
    // in the layout, so where can be coloured on screen and still have no foreground here.
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextCharFormat format = it.fragment().charFormat();
        QVERIFY(!format.hasProperty(QTextFormat::ForegroundBrush));
        QVERIFY(!format.hasProperty(QTextFormat::FontWeight));
        QVERIFY(!format.hasProperty(QTextFormat::FontFamilies));
    }
    QCOMPARE(format_mask(block, *window.highlighter), QStringLiteral("KKKKK.."));
}

void TestEditor::long_line_wraps_at_the_edge_data()
{
    QTest::addColumn<bool>("paste");
    QTest::newRow("set") << false;
    QTest::newRow("pasted") << true;
}

// A line longer than the editor is wide is broken at the last character that fits, words or
// not: breaking it at word boundaries has Qt look for the end of the word again for every
// line on screen, which for a long literal without spaces (a hex or base64 value) takes time
// that grows with the square of its length. The text itself, which Execute runs, is as it was
// given.
void TestEditor::long_line_wraps_at_the_edge()
{
    QFETCH(bool, paste);
    SQLManagerWindow window;
    window.show();
    // The lines depend on the real width of the editor, so the window has to be on screen before
    // they are measured.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTextEdit *edit = window.query_edit;
    QCOMPARE(edit->lineWrapMode(), QTextEdit::WidgetWidth);
    QCOMPARE(edit->wordWrapMode(), QTextOption::WrapAnywhere);

    QString literal;
    // 7 and 16 have no common factor, so the index runs through all sixteen digits: 0, 7, e, 5 and
    // so on. None of them is a space or a hyphen that could end a word or start a comment.
    for (int i = 0; i < 20000; ++i)
        literal += QLatin1Char("0123456789abcdef"[(i * 7) % 16]);
    const QString sql = QStringLiteral("INSERT INTO t VALUES ('%1') -- a long one").arg(literal);
    if (paste) {
        QGuiApplication::clipboard()->setText(sql);
        edit->setFocus();
        edit->paste();
        QVERIFY(edit->textCursor().atEnd());
    } else {
        edit->setPlainText(sql);
    }
    // Wrapping belongs to the layout alone. Neither the editor's text nor the query taken from it
    // may gain a line break.
    QCOMPARE(edit->toPlainText(), sql);
    QCOMPARE(query_text(*edit->document()).sql, sql);

    // Every line but the last is filled up to the edge, the one with the spaces included.
    const QTextBlock block = edit->document()->firstBlock();
    QTextLayout *layout = block.layout();
    const qreal width = edit->document()->textWidth();
    // More than two lines leave at least two for the loop below, which skips the last.
    QVERIFY(layout->lineCount() > 2);
    const QFontMetricsF metrics(edit->font());
    // The room left at the edge may be as much as two of the font's widest characters, since a
    // character that does not fit goes to the next line.
    for (int i = 0; i + 1 < layout->lineCount(); ++i)
        QVERIFY2(layout->lineAt(i).naturalTextWidth() > width - 2 * metrics.maxWidth(),
                 qPrintable(QString::number(i)));
    // All 20000 digits and both quotes are coloured as text, however many lines they are spread
    // over.
    QCOMPARE(format_mask(block, *window.highlighter).count(u'S'), literal.size() + 2);
}

QUARNVEIL_TEST_MAIN(TestEditor)
#include "tst_editor.moc"
