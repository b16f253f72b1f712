#include "app/dark_theme.h"
#include "db/grid/column_widths.h"
#include "db/grid/result_grid.h"
#include "db/grid/text_widths.h"
#include "db/grid/width_bounds.h"
#include "support/test_main.h"

#include <QtCore/QSet>
#include <QtGui/QFontInfo>
#include <QtTest/QTest>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QVBoxLayout>

#include <memory>
#include <random>

namespace {

using Texts = QList<QStringList>;

// A page like the window's tabs: a grid alone, under the window's style sheet or none.
struct Page
{
    Page(bool dark, const QString &font, bool shown)
    {
        widget.resize(900, 600);
        if (dark)
            widget.setStyleSheet(QString::fromLatin1(DARK_THEME));
        auto *layout = new QVBoxLayout(&widget);
        grid = new ResultGrid;
        layout->addWidget(grid);
        if (!font.isEmpty()) {
            QFont f;
            QVERIFY(f.fromString(font));
            grid->setFont(f);
        }
        if (shown) {
            widget.show();
            QVERIFY(QTest::qWaitForWindowExposed(&widget));
        }
    }

    QList<int> widths() const
    {
        QList<int> result;
        for (int c = 0; c < grid->columnCount(); ++c)
            result.append(grid->columnWidth(c));
        return result;
    }

    // The widths that Qt's own sizing gives, from the same state as before any sizing.
    QList<int> qt_widths()
    {
        reset_widths();
        grid->resizeColumnsToContents();
        return widths();
    }

    // Every column back to the width a new column has, and the view laid out for it (the
    // horizontal scroll bar shown or hidden), as before any sizing.
    void reset_widths()
    {
        for (int c = 0; c < grid->columnCount(); ++c)
            grid->horizontalHeader()->resizeSection(c,
                                                    grid->horizontalHeader()->defaultSectionSize());
        QCoreApplication::processEvents();
    }

    QWidget widget;
    ResultGrid *grid = nullptr;
};

std::vector<Row> rows_of(const Texts &texts)
{
    std::vector<Row> rows;
    for (const QStringList &texts_of_row : texts) {
        Row row;
        for (const QString &text : texts_of_row)
            row.emplace_back(text);
        rows.push_back(std::move(row));
    }
    return rows;
}

// Widths that grow from each row to the next in one column and shrink in the other, so that
// the widest cell of each is at an end of the rows that are looked at: one row too many or too
// few at either end shows.
Texts ramp(int rows)
{
    // Seven dots are narrower than three W's, so each row is wider than the one before.
    const auto text = [](int step) {
        return QStringLiteral("WWW").repeated(step / 8) + QString(step % 8, QLatin1Char('.'));
    };
    Texts texts;
    for (int r = 0; r < rows; ++r)
        texts.append({text(r), text(rows - 1 - r)});
    return texts;
}

const QStringList MIXED_HEADER = {"id", "a header wider than any of its cells", "", "note"};

Texts mixed_texts()
{
    return {
        {"1", "x", "", "plain words"},
        {"-42", "AVATAR To. Yo r,", " leading and trailing ", "Kraków São Paulo Reykjavík"},
        {"3.141592653589793", "office ffi fl", "\t tab\tinside", "line one\nline two is longer"},
        {"", "\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8", "\U0001F480\U0001F480 emoji",
         "\n"},
        {"\u05e9\u05dc\u05d5\u05dd abc", "\u0645\u0631\u062d\u0628\u0627", "e\u0301\u0301",
         "a\r\nb\rc"},
        {"\ud55c\uad6d\uc5b4", "zero\u200bwidth\u00a0nbsp", "a\u2028b\u2029c",
         "VVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVVV"},
    };
}

// Numbers, dates and times, and texts like them with a letter or a space, which are laid out:
// the widest of each column is one or the other.
Texts numeric_texts()
{
    return {
        {"1", "2024-02-29", "-0.5", "1.5e+20", "7", QString(60, '7')},
        {"22", "1999-12-31 23:59", "-1234.5678", "12:34:56.789", "--", "0x7F"},
        {"333", "2024-02-2", "7.77", "1.5", "7-7-7-7", "1234567890"},
        {"77777", "1-", "NaN", "-", ":", "12 34"},
    };
}

const QStringList NUMERIC_HEADER = {"id", "day", "price", "n", "s", "long"};

// Long texts of many scripts, as real tables hold them: each of 40 to 160 characters, made of
// the words of one script (German, Japanese, Russian, Greek, Arabic, messages with emoji),
// with quotes, commas and now and then a line feed; the same for every run.
Texts long_texts(int rows, int columns)
{
    const QList<QStringList> scripts = {
        QString("Straßenbahn Größe über Fußgängerzone schön Äpfel Würzburg Grüße, „Käse“ und "
                "der Brötchen Bürgersteig Gemütlichkeit Donaudampfschifffahrt")
            .split(' '),
        QString("日本語 東京都 新しい データベース 表示、 検索。 結果 株式会社 お問い合わせ "
                "「引用」 ありがとう ございます")
            .split(' '),
        QString("Съешь же ещё этих мягких французских булок, да выпей чаю «цитата» "
                "Санкт-Петербург")
            .split(' '),
        QString("Ξεσκεπάζω την ψυχοφθόρα βδελυγμία, Αθήνα «λέξεις» Θεσσαλονίκη προϊόν").split(' '),
        QString("مرحبا بالعالم، هذا نص عربي طويل للاختبار شارع الملك \"الفاتورة\" 2024").split(' '),
        QString(
            "order shipped thanks! great, 😀 🎉 👍🏽 🇩🇪 👨‍👩‍👧 ❤️ "
            "see "
            "you "
            "tomorrow")
            .split(' '),
    };
    std::mt19937 random(20270102);
    Texts texts;
    for (int r = 0; r < rows; ++r) {
        QStringList row;
        for (int c = 0; c < columns; ++c) {
            const QStringList &words = scripts[random() % scripts.size()];
            const int length = 40 + int(random() % 121);
            QString text;
            while (text.size() < length) {
                if (!text.isEmpty())
                    text += random() % 29 == 0 ? QStringLiteral("\n") : QStringLiteral(" ");
                text += words[random() % words.size()];
            }
            // Cut at a character, not between the halves of one.
            qsizetype cut = length;
            if (text[cut - 1].isHighSurrogate())
                ++cut;
            row.append(text.left(cut));
        }
        texts.append(row);
    }
    return texts;
}

// Fonts for the long texts: the grid's own, CJK and Arabic ones, an italic whose glyphs reach
// past their advance, a serif and a fixed-width one.
const QStringList LONG_TEXT_FONTS = {"",
                                     "Noto Sans CJK JP,11",
                                     "Noto Serif CJK JP,9",
                                     "DejaVu Sans,10",
                                     "DejaVu Sans,10,-1,5,400,1,0,0,0,0,0,0,0,0,0,1",
                                     "DejaVu Serif,12",
                                     "Courier,10"};

// Fonts with digits that reach past their advance, and one whose digits and signs are kerned.
const QStringList NUMERIC_FONTS
    = {"DejaVu Sans,10,-1,5,400,1,0,0,0,0,0,0,0,0,0,1",
       "Noto Sans CJK JP,10,-1,5,400,1,0,0,0,0,0,0,0,0,0,1", "Noto Serif CJK JP,10"};

} // namespace

class TestColumnWidths : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void filled_grid_matches_qt_data();
    void filled_grid_matches_qt();
    void numeric_widths_match_layout_data();
    void numeric_widths_match_layout();
    void sampled_rows_match_qt_data();
    void sampled_rows_match_qt();
    void cells_qt_measures_itself_data();
    void cells_qt_measures_itself();
    void unknown_setup_is_left_to_qt_data();
    void unknown_setup_is_left_to_qt();
    void result_grids_follow_the_sheets_table_rules();
    void width_bounds_hold_data();
    void width_bounds_hold();
    void fallback_text_just_past_the_widest_data();
    void fallback_text_just_past_the_widest();
    void kept_widths_serve_later_sizings();
    void kept_widths_stay_within_their_bytes();
    void texts_kept_as_the_database_gave_them();
};

void TestColumnWidths::filled_grid_matches_qt_data()
{
    QTest::addColumn<QStringList>("header");
    QTest::addColumn<Texts>("texts");
    QTest::addColumn<QString>("font");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<bool>("shown");

    const QStringList fonts = {"", "Courier,10", "DejaVu Serif,14",
                               "DejaVu Sans Mono,8,-1,5,700,0,0,0,0,0,0,0,0,0,0,1", "Sans Serif,7"};
    for (const QString &font : fonts) {
        for (const bool dark : {true, false}) {
            const QByteArray tag = (font.isEmpty() ? QByteArray("default font") : font.toLatin1())
                + (dark ? ", dark" : ", no sheet");
            QTest::newRow(tag + ", mixed, shown")
                << MIXED_HEADER << mixed_texts() << font << dark << true;
            QTest::newRow(tag + ", mixed, hidden")
                << MIXED_HEADER << mixed_texts() << font << dark << false;
        }
    }
    for (const QString &font : fonts + NUMERIC_FONTS) {
        QTest::newRow((font.isEmpty() ? QByteArray("default font") : font.toLatin1()) + ", numeric")
            << NUMERIC_HEADER << numeric_texts() << font << true << true;
    }
    for (const QString &font : LONG_TEXT_FONTS) {
        QTest::newRow((font.isEmpty() ? QByteArray("default font") : font.toLatin1())
                      + ", long texts of many scripts")
            << QStringList {"a", "b", "c", "d", "e"} << long_texts(60, 5) << font << true << true;
    }
    QTest::newRow("no rows: the header alone")
        << QStringList {"only a header", "x"} << Texts {} << QString() << true << true;
    QTest::newRow("empty cells and headers")
        << QStringList {"", ""} << Texts {{"", ""}, {"", ""}} << QString() << true << false;
    QTest::newRow("short rows") << QStringList {"a", "b", "c"}
                                << Texts {{"wide cell here"}, {"x", "y"}, {}} << QString() << true
                                << true;
    QTest::newRow("unencodable text")
        << QStringList {"a", "b"} << Texts {{QString(QChar(0xd83d)) + "abc", "x"}} << QString()
        << true << true;
    QTest::newRow("1100 rows, shown")
        << QStringList {"m", "W"} << ramp(1100) << QString() << true << true;
    QTest::newRow("1100 rows, hidden")
        << QStringList {"m", "W"} << ramp(1100) << QString() << true << false;
    QTest::newRow("1001 rows, shown")
        << QStringList {"m", "W"} << ramp(1001) << QString() << false << true;
    QTest::newRow("30 rows, shown")
        << QStringList {"m", "W"} << ramp(30) << QString() << true << true;
}

// Filling sizes the columns exactly as Qt's own resizeColumnsToContents does.
void TestColumnWidths::filled_grid_matches_qt()
{
    QFETCH(QStringList, header);
    QFETCH(Texts, texts);
    QFETCH(QString, font);
    QFETCH(bool, dark);
    QFETCH(bool, shown);
    Page page(dark, font, shown);
    fill_result_grid(page.grid, header, rows_of(texts));
    const QList<int> filled = page.widths();
    QCOMPARE(filled, page.qt_widths());
}

void TestColumnWidths::numeric_widths_match_layout_data()
{
    QTest::addColumn<QString>("font");
    QTest::addColumn<bool>("kerning");
    QTest::addColumn<bool>("hinting");
    QTest::addColumn<QString>("family");
    QTest::addColumn<bool>("holds");
    QTest::addColumn<bool>("overhang");

    QTest::newRow("default font") << QString() << true << true << QString() << true << false;
    QTest::newRow("serif") << "DejaVu Serif,14" << true << true << "DejaVu Serif" << true << false;
    QTest::newRow("bold mono") << "DejaVu Sans Mono,8,-1,5,700,0,0,0,0,0,0,0,0,0,0,1" << true
                               << true << "DejaVu Sans Mono" << true << false;
    QTest::newRow("italic: 7 overhangs")
        << NUMERIC_FONTS[0] << true << true << "DejaVu Sans" << true << true;
    QTest::newRow("slanted: every digit overhangs")
        << NUMERIC_FONTS[1] << true << true << "Noto Sans CJK JP" << true << true;
    QTest::newRow("unhinted") << "DejaVu Sans,10" << true << false << "DejaVu Sans" << true
                              << false;
    QTest::newRow("kerned signs") << NUMERIC_FONTS[2] << true << true << "Noto Serif CJK JP"
                                  << false << false;
    QTest::newRow("kerned signs, kerning off")
        << NUMERIC_FONTS[2] << false << true << "Noto Serif CJK JP" << true << false;
}

// Where the font passes its check, the sum is the layout's width to the 1/64 pixel for numeric
// texts; the rest, and every text of a font that fails, are left to the layout.
void TestColumnWidths::numeric_widths_match_layout()
{
    QFETCH(QString, font);
    QFETCH(bool, kerning);
    QFETCH(bool, hinting);
    QFETCH(QString, family);
    QFETCH(bool, holds);
    QFETCH(bool, overhang);
    QFont f;
    if (!font.isEmpty())
        QVERIFY(f.fromString(font));
    f.setKerning(kerning);
    if (!hinting)
        f.setHintingPreference(QFont::PreferNoHinting);
    if (!family.isEmpty())
        QCOMPARE(QFontInfo(f).family(), family);

    const NumericTextWidths widths(f);
    QCOMPARE(widths.holds(), holds);
    QCOMPARE(NumericTextWidths::of(f).holds(), holds);

    const QStringList numeric = {"0",
                                 "7",
                                 "77",
                                 "-7",
                                 "7-",
                                 "-",
                                 ":",
                                 "1-2",
                                 "2024-02-29",
                                 "12:34:56.789",
                                 "-1234567890.0987654321",
                                 ".-.-.-",
                                 QString(NumericTextWidths::MAX_LENGTH, '7'),
                                 QStringLiteral("31415926535897932384").repeated(7) + "-1"};
    for (const QString &text : numeric) {
        QVERIFY2(NumericTextWidths::covers(text), qPrintable(text));
        if (holds) {
            QCOMPARE(widths.width_64ths(text), layout_width_64ths(text, f));
            QCOMPARE(widths.width(text), layout_width(text, f));
        } else {
            QCOMPARE(widths.width(text), -1);
        }
    }
    if (overhang) {
        // The 7 reaches past its advance, by less than its whole width, so that the sum
        // depends on the overhang.
        QVERIFY(layout_width_64ths("77", f) < 2 * layout_width_64ths("7", f));
    }
    if (!holds) {
        // The pair really is narrower than its characters one by one.
        QVERIFY(layout_width_64ths(".-", f)
                < layout_width_64ths(".", f) + layout_width_64ths("-", f));
    }

    const QStringList others = {"",
                                "1.5e+20",
                                "1 2",
                                "12\n3",
                                "1\u20282",
                                "\u0661\u0662",
                                "\uff11\uff12",
                                "+1",
                                "1,5",
                                QString(NumericTextWidths::MAX_LENGTH + 1, '7')};
    for (const QString &text : others) {
        QVERIFY2(!NumericTextWidths::covers(text), qPrintable(text));
        QCOMPARE(widths.width(text), -1);
    }
}

void TestColumnWidths::sampled_rows_match_qt_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("scroll_to");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("shown");

    QTest::newRow("top") << 1400 << 0 << 600 << true;
    QTest::newRow("a little down") << 1400 << 100 << 600 << true;
    // Heights that show an even and an odd number of rows, so that the turns between above
    // and below end on either side.
    for (const int height : {560, 580, 600, 620, 640})
        QTest::addRow("middle, %d high", height) << 1400 << 700 << height << true;
    QTest::newRow("one row off the middle") << 1400 << 701 << 600 << true;
    QTest::newRow("near the end") << 1400 << 1300 << 600 << true;
    QTest::newRow("end") << 1400 << 1399 << 600 << true;
    QTest::newRow("hidden, scrolled") << 1400 << 700 << 600 << false;
    QTest::newRow("fewer rows than sampled") << 600 << 300 << 600 << true;
}

// Scrolled anywhere, the same rows are looked at as by Qt.
void TestColumnWidths::sampled_rows_match_qt()
{
    QFETCH(int, rows);
    QFETCH(int, scroll_to);
    QFETCH(int, height);
    QFETCH(bool, shown);
    Page page(true, QString(), shown);
    page.widget.resize(900, height);
    fill_result_grid(page.grid, {"m", "W"}, rows_of(ramp(rows)));
    page.reset_widths();
    page.grid->verticalScrollBar()->setValue(scroll_to);
    QCoreApplication::processEvents();
    // Scrolled there (at the end, the top row may be the one before, partly shown).
    if (shown)
        QVERIFY(std::abs(page.grid->verticalHeader()->visualIndexAt(0)
                         - std::min(scroll_to, page.grid->verticalScrollBar()->maximum()))
                <= 1);

    KeptWidths kept;
    QByteArray text;
    resize_columns_to_contents(
        page.grid,
        [&](int row, int column, std::string_view &utf8) {
            text = page.grid->item(row, column)->text().toUtf8();
            utf8 = std::string_view(text.constData(), std::size_t(text.size()));
            return true;
        },
        kept);
    const QList<int> ours = page.widths();
    QCOMPARE(ours, page.qt_widths());
}

void TestColumnWidths::cells_qt_measures_itself_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("own font") << "font";
    QTest::newRow("edited text") << "text";
    QTest::newRow("check box") << "check";
    QTest::newRow("size hint") << "size hint";
    QTest::newRow("cell without item") << "take";
}

// Cells that hold more than a text are measured by the delegate, as by Qt.
void TestColumnWidths::cells_qt_measures_itself()
{
    QFETCH(QString, change);
    Page page(true, QString(), true);
    fill_result_grid(page.grid, {"a", "b"},
                     rows_of({{"short", "x"}, {"a little longer", "y"}, {"z", "zz"}}));
    ResultGrid *grid = page.grid;
    if (change == "font") {
        QFont big = grid->font();
        big.setPointSize(30);
        grid->item(0, 0)->setFont(big);
    } else if (change == "text") {
        grid->item(2, 1)->setText("a text set after the fill, wider than the rest");
    } else if (change == "check") {
        grid->item(1, 1)->setCheckState(Qt::Checked);
    } else if (change == "size hint") {
        grid->item(0, 1)->setSizeHint(QSize(333, 20));
    } else if (change == "take") {
        delete grid->takeItem(1, 0);
    }
    page.reset_widths();
    grid->resize_columns();
    const QList<int> ours = page.widths();
    QCOMPARE(ours, page.qt_widths());
}

namespace {

// A delegate of the program's own kind, which Qt asks for every cell.
class WideDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        return QStyledItemDelegate::sizeHint(option, index) + QSize(17 * index.row(), 0);
    }
};

} // namespace

void TestColumnWidths::unknown_setup_is_left_to_qt_data()
{
    QTest::addColumn<QString>("setup");
    for (const char *setup :
         {"delegate", "column delegate", "row delegate", "stretch last", "hidden column",
          "hidden row", "moved column", "all rows", "narrow maximum", "wide minimum", "no grid"})
        QTest::newRow(setup) << QString::fromLatin1(setup);
}

// Set-ups that this does not know fall back to Qt, and the ones it does know give Qt's widths.
void TestColumnWidths::unknown_setup_is_left_to_qt()
{
    QFETCH(QString, setup);
    Page page(true, QString(), true);
    ResultGrid *grid = page.grid;
    fill_result_grid(grid, {"m", "W", "third"}, rows_of(ramp(1200)));
    QHeaderView *header = grid->horizontalHeader();
    if (setup == "delegate")
        grid->setItemDelegate(new WideDelegate(grid));
    else if (setup == "column delegate")
        grid->setItemDelegateForColumn(1, new WideDelegate(grid));
    else if (setup == "row delegate")
        grid->setItemDelegateForRow(998, new WideDelegate(grid));
    else if (setup == "stretch last")
        header->setStretchLastSection(true);
    else if (setup == "hidden column")
        grid->hideColumn(0);
    else if (setup == "hidden row")
        grid->hideRow(3);
    else if (setup == "moved column")
        header->moveSection(0, 1);
    else if (setup == "all rows")
        header->setResizeContentsPrecision(-1);
    else if (setup == "narrow maximum")
        header->setMaximumSectionSize(40);
    else if (setup == "wide minimum")
        header->setMinimumSectionSize(300);
    else if (setup == "no grid")
        grid->setShowGrid(false);
    QCoreApplication::processEvents();

    page.reset_widths();
    grid->resize_columns();
    const QList<int> ours = page.widths();
    QCOMPARE(ours, page.qt_widths());
}

// A result grid is a QTableWidget to the style sheet: the window's rules for QTableWidget
// apply to it as they apply to a plain one.
void TestColumnWidths::result_grids_follow_the_sheets_table_rules()
{
    QWidget page;
    page.setStyleSheet(QString::fromLatin1(DARK_THEME));
    auto *layout = new QVBoxLayout(&page);
    auto *result = new ResultGrid;
    auto *plain = new QTableWidget;
    layout->addWidget(result);
    layout->addWidget(plain);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    const auto grid_line = [](QTableWidget *grid) {
        QStyleOption option;
        option.initFrom(grid);
        return QColor::fromRgba(
            QRgb(grid->style()->styleHint(QStyle::SH_Table_GridLineColor, &option, grid)));
    };
    QCOMPARE(grid_line(result), QColor(0x44, 0x44, 0x44));
    QCOMPARE(grid_line(result), grid_line(plain));
    for (const auto role : {QPalette::Base, QPalette::Text, QPalette::Window}) {
        QCOMPARE(result->palette().color(role), plain->palette().color(role));
        QCOMPARE(result->viewport()->palette().color(role),
                 plain->viewport()->palette().color(role));
    }
    QCOMPARE(result->palette().color(QPalette::Base), QColor(0x2d, 0x2d, 0x2d));
}

void TestColumnWidths::width_bounds_hold_data()
{
    QTest::addColumn<QString>("font");
    for (const QString &font : LONG_TEXT_FONTS)
        QTest::newRow(font.isEmpty() ? "default font" : qPrintable(font)) << font;
}

namespace {

QString from_code_points(std::initializer_list<char32_t> code_points)
{
    return QString::fromUcs4(std::data(code_points), qsizetype(code_points.size()));
}

// Texts on which shaping makes characters wider than they are alone, or takes other fonts for
// them: every pair (and for the joining scripts every triple) of characters of many scripts,
// with punctuation, emoji sequences, marks and mirrored brackets; and long texts.
QStringList bound_texts()
{
    QStringList texts;
    const auto pairs = [&](const QList<char32_t> &set, bool triples) {
        for (const char32_t a : set) {
            for (const char32_t b : set) {
                texts.append(from_code_points({a, b}));
                if (triples) {
                    for (const char32_t c : set)
                        texts.append(from_code_points({a, b, c}));
                }
            }
        }
    };
    QList<char32_t> ascii;
    for (char32_t c = 0x20; c < 0x7f; ++c)
        ascii.append(c);
    pairs(ascii, false);
    QList<char32_t> letters;
    for (char32_t c = 0xc0; c < 0x180; c += 3)
        letters.append(c);
    for (char32_t c = 0x391; c < 0x3ca; c += 2)
        letters.append(c);
    for (char32_t c = 0x410; c < 0x450; c += 2)
        letters.append(c);
    pairs(letters + QList<char32_t> {' ', '-', 'f', 'i', 'V', 'A', 'T', '.', ','}, false);
    // Arabic letters in every joining position, with the comma, a space and brackets that are
    // mirrored in right-to-left text.
    pairs({0x621, 0x627, 0x628, 0x62f, 0x633, 0x639, 0x643, 0x644, 0x645, 0x646, 0x647, 0x64a,
           0x60c, ' ', '(', ')'},
          true);
    // CJK with punctuation that the text's other font may draw.
    pairs({0x65e5, 0x672c, 0x306e, 0x30c6, 0x3001, 0x3002, 0x300c, 0x300d, 0xff0c, 0x2026, 0x2014,
           ',', '.', ' ', 'A', '"', '(', 0x201c},
          false);
    pairs({0x1f600, 0x1f3fd, 0x200d, 0x1f468, 0x1f469, 0x1f1e9, 0x1f1ea, 0x2764, 0xfe0f, 0x1f44d,
           ' ', 'a', '1', '#', 0x20e3},
          false);
    texts.append({QStringLiteral("e\u0301\u0301\u0302 a\u0308 o\u0323\u0302"),
                  QStringLiteral("\u05e9\u05dc\u05d5\u05dd (abc) [\u05d0]"),
                  QStringLiteral("office ffi fl ffl AVATAR To. Yo r,"),
                  QStringLiteral("line one\nline two is longer\u2028three"),
                  QStringLiteral("\u1100\u1161\u11a8 \ud55c\uad6d\uc5b4"),
                  QStringLiteral("zero\u200bwidth\u00a0nbsp\u00ad soft")});
    for (const QStringList &row : long_texts(60, 5))
        texts.append(row);
    return texts;
}

} // namespace

// The bound of a text is never below the width that its layout gives, in every font tried;
// texts with a tab or of a script whose characters shaping splits have none; and the long
// texts of many scripts mostly have one.
void TestColumnWidths::width_bounds_hold()
{
    QFETCH(QString, font);
    QFont f = ResultGrid().font();
    if (!font.isEmpty())
        QVERIFY(f.fromString(font));
    WidthBounds bounds(f);
    if constexpr (!WidthBounds::GIVEN) {
        QCOMPARE(WidthBounds::of(f), nullptr);
        QCOMPARE(bounds.bound("abc"), -1);
        QSKIP("No bounds in this build: a column's every text is laid out");
    }
    int bounded = 0;
    const QStringList texts = bound_texts();
    for (const QString &text : texts) {
        const QByteArray utf8 = text.toUtf8();
        const int bound
            = bounds.bound(std::string_view(utf8.constData(), std::size_t(utf8.size())));
        if (bound < 0)
            continue;
        ++bounded;
        QString shown = text;
        shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
        const int width = layout_width(shown, f);
        if (bound < width) {
            QString code_points;
            for (const char32_t c : text.toUcs4())
                code_points += QString::number(c, 16) + QLatin1Char(' ');
            QFAIL(qPrintable(QStringLiteral("bound %1 < width %2 of %3")
                                 .arg(bound)
                                 .arg(width)
                                 .arg(code_points)));
        }
    }
    QVERIFY(bounds.holds());
    // Most of them, long texts included, have a bound.
    QVERIFY2(bounded > texts.size() * 9 / 10, qPrintable(QString::number(bounded)));
    int long_bounded = 0;
    for (const QStringList &row : long_texts(60, 5)) {
        for (const QString &text : row) {
            const QByteArray utf8 = text.toUtf8();
            long_bounded
                += bounds.bound(std::string_view(utf8.constData(), std::size_t(utf8.size()))) >= 0;
        }
    }
    QCOMPARE(long_bounded, 300);
    for (const QString &none :
         {QStringLiteral("a\tb"), QStringLiteral("\u0928\u092e\u0938\u094d\u0924\u0947"),
          QStringLiteral("\u0e19\u0e33"), QStringLiteral("\u1780\u17b6")}) {
        const QByteArray utf8 = none.toUtf8();
        QCOMPARE(bounds.bound(std::string_view(utf8.constData(), std::size_t(utf8.size()))), -1);
    }
    // A text laid out wider than its bound ends the font's bounds.
    QVERIFY(bounds.holds_for("abc", 3));
    QVERIFY(bounds.holds());
    QVERIFY(!bounds.holds_for("abc", 100000));
    QVERIFY(!bounds.holds());
    QCOMPARE(bounds.bound("abc"), -1);
}

void TestColumnWidths::fallback_text_just_past_the_widest_data()
{
    // Sizes that no other test of the run sizes in: a font's bounds are shared for the run, and
    // a text that an earlier test laid out wider than its bound would have turned them off.
    QTest::addColumn<QString>("font");
    for (const char *font :
         {"Sans Serif,8", "DejaVu Sans,11", "DejaVu Serif,13", "Courier,11", "Noto Sans CJK JP,12"})
        QTest::newRow(font) << QString::fromLatin1(font);
}

// A text drawn in other fonts than the cell's, a little wider than the widest text of its
// column, widens the column as Qt's sizing does: a bound that fell short of how the layout
// draws another font would leave the column too narrow, and nothing would show it.
void TestColumnWidths::fallback_text_just_past_the_widest()
{
    QFETCH(QString, font);
    Page page(false, font, true);
    const QFont f = page.grid->font();
    const QString skin_tone = from_code_points({0x1f3fd});
    const QString thumb = from_code_points({0x1f44d, 0x1f3fd});
    const QStringList elsewhere
        = {skin_tone.repeated(6), thumb.repeated(3) + QStringLiteral("ok"),
           QStringLiteral("\u0645\u0631\u062d\u0628\u0627 \u0633\u0644\u0627\u0645"),
           QStringLiteral("\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8")};
    for (const QString &text : elsewhere) {
        const int width = layout_width(text, f);
        // The widest text of the cell's font that is narrower: a pixel narrower, but for a
        // font of one advance.
        QString narrower;
        int narrower_width = -1;
        for (int narrow = 0; narrow < 16; ++narrow) {
            for (const QChar filler : {QLatin1Char('.'), QLatin1Char('i'), QLatin1Char('l')}) {
                for (int letters = 0; letters < 100; ++letters) {
                    const QString probe
                        = QString(letters, QLatin1Char('a')) + QString(narrow, filler);
                    const int probed = layout_width(probe, f);
                    if (probed >= width)
                        break;
                    if (probed > narrower_width) {
                        narrower = probe;
                        narrower_width = probed;
                    }
                }
            }
        }
        QVERIFY2(narrower_width > 0, qPrintable(text));
        fill_result_grid(page.grid, {"a"}, rows_of({{narrower}, {text}}));
        QCOMPARE(page.widths(), page.qt_widths());
    }
}

// Widths laid out once are found again: a second sizing in the same font lays out nothing, one
// in another font lays out its own, and grids that share kept widths size as Qt does.
void TestColumnWidths::kept_widths_serve_later_sizings()
{
    Page page(true, QString(), true);
    auto *sharing = new ResultGrid;
    page.widget.layout()->addWidget(sharing);
    sharing->share_kept_widths(*page.grid);
    const QStringList header = {"a", "b", "c"};
    const Texts texts = long_texts(50, 3);
    fill_result_grid(page.grid, header, rows_of(texts));
    QCOMPARE(page.widths(), page.qt_widths());

    KeptWidths kept;
    QByteArray utf8_of_cell;
    const auto size = [&](QTableWidget *grid) {
        resize_columns_to_contents(
            grid,
            [&](int row, int column, std::string_view &utf8) {
                utf8_of_cell = grid->item(row, column)->text().toUtf8();
                utf8 = std::string_view(utf8_of_cell.constData(), std::size_t(utf8_of_cell.size()));
                return true;
            },
            kept);
    };
    QSet<QString> distinct;
    for (const QStringList &row : texts) {
        for (const QString &text : row)
            distinct.insert(text);
    }
    // Each text is kept, as laid out or with its bound (or both), and found again.
    page.reset_widths();
    size(page.grid);
    const std::size_t first_sizing = kept.texts();
    QVERIFY(first_sizing >= std::size_t(distinct.size()));
    QCOMPARE(page.widths(), page.qt_widths());
    size(page.grid);
    QCOMPARE(kept.texts(), first_sizing);
    QCOMPARE(page.widths(), page.qt_widths());

    QFont larger = page.grid->font();
    larger.setPointSize(larger.pointSize() + 3);
    page.grid->setFont(larger);
    page.reset_widths();
    size(page.grid);
    QVERIFY(kept.texts() >= first_sizing + std::size_t(distinct.size()));
    QCOMPARE(page.widths(), page.qt_widths());

    // The texts again, half of them new, in a grid whose sizing finds the first grid's widths.
    Texts again = texts.mid(0, 25) + long_texts(75, 3).mid(50);
    fill_result_grid(sharing, header, rows_of(again));
    QList<int> widths;
    for (int c = 0; c < sharing->columnCount(); ++c)
        widths.append(sharing->columnWidth(c));
    sharing->resizeColumnsToContents();
    QList<int> qt;
    for (int c = 0; c < sharing->columnCount(); ++c)
        qt.append(sharing->columnWidth(c));
    QCOMPARE(widths, qt);
}

// However many texts are laid out, the kept widths take at most their bytes; the oldest go
// first, and a width found again is kept as if it were new.
void TestColumnWidths::kept_widths_stay_within_their_bytes()
{
    KeptWidths kept;
    const int font = kept.font_number(QFont());
    QCOMPARE(kept.font_number(QFont()), font);
    const std::string found_again = std::string(300, 'f');
    kept.keep_width(font, found_again, 7);
    const std::string first = "the first text laid out";
    kept.keep_width(font, first, 42);
    kept.keep_bound(font, first, 50);
    const std::string bounded = "a text that was not laid out";
    kept.keep_bound(font, bounded, 60);
    QCOMPARE(kept.find(font, first).width, 42);
    QCOMPARE(kept.find(font, first).bound, 50);
    QCOMPARE(kept.find(font, bounded).width, KeptWidths::UNKNOWN);
    QCOMPARE(kept.find(font, bounded).bound, 60);
    QCOMPARE(kept.find(font + 1, first).width, KeptWidths::UNKNOWN);
    const std::size_t limit = KeptWidths::MAX_BYTES;
    std::string text(500, 'x');
    const int count = int(3 * limit / 500);
    for (int i = 0; i < count; ++i) {
        text.replace(0, 12, QByteArray::number(i).rightJustified(12, '0').toStdString());
        kept.keep_width(font, text, i);
        QVERIFY(kept.bytes() <= limit);
        if (i % 1000 == 0)
            QCOMPARE(kept.find(font, found_again).width, 7);
    }
    QVERIFY(kept.bytes() > limit / 2);
    QCOMPARE(kept.find(font, first).width, KeptWidths::UNKNOWN);
    QCOMPARE(kept.find(font, bounded).bound, KeptWidths::UNKNOWN);
    QCOMPARE(kept.find(font, found_again).width, 7);
    text.replace(0, 12, QByteArray::number(count - 1).rightJustified(12, '0').toStdString());
    QCOMPARE(kept.find(font, text).width, count - 1);
}

// A grid filled from compact rows of texts keeps them as the database gave them, bytes that
// are not UTF-8 and a leading byte-order mark among them: it shows and sizes those as Qt reads
// them.
void TestColumnWidths::texts_kept_as_the_database_gave_them()
{
    Page page(true, QString(), true);
    const QList<QByteArray> texts = {"plain", "WWWWWWWWWWWW \xff\xfe", "\xef\xbb\xbfWWWWWWWWWWWWWW",
                                     "\xe6\x97\xa5\xe6\x9c\xac \xe6\x97", "short"};
    CompactRows compact(int(texts.size()));
    for (int r = 0; r < 3; ++r) {
        for (qsizetype c = 0; c < texts.size(); ++c) {
            const QByteArray bytes = r == 1 ? texts[c] : texts[(c + 1) % texts.size()];
            compact.add_utf8(CompactRows::Kind::Text,
                             std::string_view(bytes.constData(), std::size_t(bytes.size())));
        }
        compact.end_row();
    }
    fill_result_grid(page.grid, {"a", "b", "c", "d", "e"}, std::move(compact));
    QCOMPARE(page.grid->item(1, 1)->text(), QString::fromUtf8(texts[1]));
    QCOMPARE(page.grid->item(1, 2)->text(), QString::fromUtf8(texts[2]));
    QCOMPARE(page.widths(), page.qt_widths());
}

QUARNVEIL_TEST_MAIN(TestColumnWidths)
#include "tst_column_widths.moc"
