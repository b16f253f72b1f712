/*
 * Checks the CSV export on two levels: the record writer's bytes by themselves, and the files that
 * the window's export button produces. The window tests fill the results grid, give ModalAnswerer
 * the path that the file dialog is to return, press the button and compare the box and the file.
 * Expected files are either written out as literals or built with csv_record from the texts of the
 * grid's items, so those comparisons lean on the record tests that come first. init gives each row
 * its own TempHome before a window is created.
 */
#include "app/main_window.h"
#include "db/csv/csv_writer.h"
#include "db/grid/cell_text.h"
#include "db/grid/cell_texts.h"
#include "db/grid/result_grid.h"
#include "support/modal_answerer.h"
#include "support/temp_home.h"
#include "support/test_files.h"
#include "support/test_main.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QTextEdit>

#include <memory>
#include <string_view>
#include <vector>

// Lets Value be used as a test data column, in addColumn and QFETCH.
Q_DECLARE_METATYPE(Value)

namespace {

// A failed QVERIFY leaves only this helper: the failure is recorded, but the calling test goes on
// with its next statement.
void press_export(SQLManagerWindow &window)
{
    auto *button = window.findChild<QPushButton *>(QStringLiteral("export_btn"));
    QVERIFY(button != nullptr);
    button->click();
}

// The documented example file: columns id, name, note; a comma, quotes, a line feed and a NULL.
void fill_example(ResultGrid *grid)
{
    fill_result_grid(
        grid, {"id", "name", "note"},
        std::vector<Row> {
            {std::int64_t {1}, QStringLiteral("Smith, John"), QStringLiteral("He said \"hi\"")},
            {std::int64_t {2}, QStringLiteral("line one\nline two"), Null {}},
        });
}

// Upper-case hex, the same form the exported file is turned into before the comparison; lower-case
// digits here would never match. The adjacent literals join into one string, so the line breaks
// carry no meaning.
const char EXAMPLE_HEX[] = "69642C6E616D652C6E6F74650D0A"
                           "312C22536D6974682C204A6F686E222C22486520736169642022226869222222"
                           "0D0A"
                           "322C226C696E65206F6E650A6C696E652074776F222C4E6F6E650D0A";

} // namespace

class TestCsv : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { home_ = std::make_unique<TempHome>(); }
    void cleanup() { home_.reset(); }

    void records_data();
    void records();
    void quoting_rule_sees_every_byte();
    void unpaired_surrogates_cannot_be_written_data();
    void unpaired_surrogates_cannot_be_written();

    void example_is_written_byte_for_byte();
    void nothing_to_export_data();
    void nothing_to_export();
    void cells_are_written_as_records_data();
    void cells_are_written_as_records();
    void edited_cell_is_exported_with_its_new_text();
    void grid_changes_after_the_fill_are_exported_data();
    void grid_changes_after_the_fill_are_exported();
    void large_grids_are_written_as_their_items_data();
    void large_grids_are_written_as_their_items();
    void cancel_leaves_a_file_and_export_replaces_it();
    void file_failures_data();
    void file_failures();
    void missing_items_stop_after_earlier_records_data();
    void missing_items_stop_after_earlier_records();
    void export_after_statement_without_columns_writes_earlier_result();

private:
    std::unique_ptr<TempHome> home_;
};

// Each row pairs the fields of one record with its exact bytes, including the CR LF that ends a
// record whatever line ends the fields contain.
void TestCsv::records_data()
{
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("plain") << QStringList {"id", "name"} << QByteArray("id,name\r\n");
    QTest::newRow("comma") << QStringList {"Smith, John"} << QByteArray("\"Smith, John\"\r\n");
    QTest::newRow("quotes doubled")
        << QStringList {"He said \"hi\""} << QByteArray("\"He said \"\"hi\"\"\"\r\n");
    // The quote is doubled and the result is enclosed in quotes, so one character becomes four.
    QTest::newRow("lone quote") << QStringList {"\""} << QByteArray("\"\"\"\"\r\n");
    QTest::newRow("line feed kept") << QStringList {"a\nb", "c"} << QByteArray("\"a\nb\",c\r\n");
    QTest::newRow("carriage return kept") << QStringList {"a\rb"} << QByteArray("\"a\rb\"\r\n");
    QTest::newRow("CR LF kept") << QStringList {"a\r\nb"} << QByteArray("\"a\r\nb\"\r\n");
    // Spaces at the ends, tabs, semicolons and single quotes do not cause quoting; a comma, a
    // double quote, CR and LF do.
    QTest::newRow("bare specials")
        << QStringList {" lead", "trail ", "\ttab", "semi;colon", "'single'"}
        << QByteArray(" lead,trail ,\ttab,semi;colon,'single'\r\n");
    // A record made of one empty field is written as a pair of quotes, as it would otherwise be a
    // blank line. With two empty fields the comma already shows the record, so neither is quoted.
    QTest::newRow("one empty field") << QStringList {""} << QByteArray("\"\"\r\n");
    QTest::newRow("two empty fields") << QStringList {"", ""} << QByteArray(",\r\n");
    QTest::newRow("empty then text") << QStringList {"", "x"} << QByteArray(",x\r\n");
    QTest::newRow("None is plain text") << QStringList {"None"} << QByteArray("None\r\n");
    QTest::newRow("latin-1 as UTF-8")
        << QStringList {QStringLiteral("caf\u00e9")} << QByteArray("caf\xc3\xa9\r\n");
    QTest::newRow("latin-1 quoted")
        << QStringList {QStringLiteral("\u00e9,\u00ff")} << QByteArray("\"\xc3\xa9,\xc3\xbf\"\r\n");
    QTest::newRow("wide") << QStringList {QStringLiteral("\u65e5\u672c"),
                                          QStringLiteral("\u20ac\"")}
                          << QByteArray("\xe6\x97\xa5\xe6\x9c\xac,\"\xe2\x82\xac\"\"\"\r\n");
    QTest::newRow("outside the BMP")
        << QStringList {QStringLiteral("\U0001F480")} << QByteArray("\xf0\x9f\x92\x80\r\n");
    QTest::newRow("byte-order mark is a character")
        << QStringList {QStringLiteral("\ufeffx")} << QByteArray("\xef\xbb\xbfx\r\n");
}

// Sends the same fields through each way into the writer and expects identical bytes, so that a
// faster path can't drift away from csv_record.
void TestCsv::records()
{
    QFETCH(QStringList, fields);
    QFETCH(QByteArray, bytes);
    const auto record = csv_record(fields);
    QVERIFY(record);
    QCOMPARE(*record, bytes);

    // The same record after another one, from a writer that keeps both.
    CsvRecordWriter writer;
    // An earlier record checks that end_record resets what the writer knows about its current
    // record; a leftover would show as a leading comma or as a missing pair of quotes for a lone
    // empty field.
    QVERIFY(writer.field(QStringLiteral("first")));
    writer.end_record();
    for (const QString &field : fields)
        QVERIFY(writer.field(field));
    writer.end_record();
    QCOMPARE(QByteArray(writer.data(), writer.size()), "first\r\n" + bytes);

    // The same from texts already in UTF-8, field by field and as one record.
    QList<QByteArray> utf8;
    std::vector<std::string_view> views;
    for (const QString &field : fields)
        utf8.append(field.toUtf8());
    // The views hold no bytes of their own, so they are made in a second loop, once utf8 has all
    // its entries, and utf8 has to outlive them.
    for (const QByteArray &text : utf8)
        views.emplace_back(text.constData(), std::size_t(text.size()));
    CsvRecordWriter from_utf8;
    for (const std::string_view view : views)
        from_utf8.field_utf8(view);
    from_utf8.end_record();
    // record_utf8 ends its record itself: no end_record follows, yet a second complete record is
    // expected.
    from_utf8.record_utf8(views.data(), qsizetype(views.size()));
    QCOMPARE(QByteArray(from_utf8.data(), from_utf8.size()), bytes + bytes);

    // The same through padded_fields, which reads ahead of each field (here into bytes that
    // must neither reach the record nor make it quoted): two records in one call; then a
    // record begun with one field alone and finished by a call that stops at its end, and the
    // next record.
    QList<QByteArray> padded;
    std::vector<CsvRecordWriter::PaddedField> checked;
    // The padding is made of the four bytes that cause quoting. A writer that let them count would
    // quote a plain field or copy them into the record.
    for (const QByteArray &text : utf8)
        padded.append(text + QByteArray(",\"\r\n").repeated(CsvRecordWriter::FIELD_READ_AHEAD / 4));
    // The size is that of the text without its padding, which is how the writer knows where the
    // field ends.
    for (qsizetype i = 0; i < utf8.size(); ++i)
        checked.push_back({padded[i].constData(), utf8[i].size()});
    const auto columns = qsizetype(checked.size());
    qsizetype next = 0;
    // Hands out the fields in order and starts again after the last. With 2 columns, the calls
    // give fields 0, 1, 0, 1, which makes two equal records.
    const auto give = [&] { return checked[std::size_t(next++ % columns)]; };
    CsvRecordWriter at_once;
    // Here the third argument is large enough for the call to go on into a second record; the
    // calls below pass 0 and stop at the end of the first.
    QCOMPARE(at_once.padded_fields(2 * columns, int(columns), qsizetype(1) << 20, give),
             2 * columns);
    QCOMPARE(QByteArray(at_once.data(), at_once.size()), bytes + bytes);
    CsvRecordWriter in_steps;
    in_steps.field_utf8(views[0]);
    // Field 0 has already been written by itself, so the callback has to go on with field 1.
    next = 1;
    // With 3 columns this asks for 5 fields but gets 2, which finish the record. With 1 column it
    // takes 0 fields, because the record is already full, and still has to end it, as the next
    // comparison shows.
    QCOMPARE(in_steps.padded_fields(2 * columns - 1, int(columns), 0, give), columns - 1);
    QCOMPARE(QByteArray(in_steps.data(), in_steps.size()), bytes);
    QCOMPARE(in_steps.padded_fields(columns, int(columns), 0, give), columns);
    QCOMPARE(QByteArray(in_steps.data(), in_steps.size()), bytes + bytes);
}

// The rule looks at words of the text at once: each byte that needs quotes, and bytes just
// beside those that do not, at every place of texts around the word sizes. A field read with
// bytes ahead of it (a kept grid text) is quoted by the same rule, whatever those bytes hold.
void TestCsv::quoting_rule_sees_every_byte()
{
    // The four bytes that cause quoting, kept apart from the rest so that contains() gives the
    // expected answer for each byte tried.
    const QByteArray quoting = ",\"\r\n";
    // Neighbours such as '+' and '-', on either side of the comma, would expose a comparison that
    // is off by one. The bytes from 0x80 up would expose one that loses the top bit: 0xAC is the
    // comma's 0x2C with that bit set.
    const QByteArray bare = QByteArray("+-!#\t ;'\x7f\x80\xac\xa2\x8d\x8a", 14);
    for (int size = 1; size <= 40; ++size) {
        for (int at = 0; at < size; ++at) {
            for (const char c : quoting + bare) {
                // The filler never needs quotes, so the answer depends on the one byte placed at
                // this position.
                QByteArray text(size, 'a');
                text[at] = c;
                QCOMPARE(CsvRecordWriter::needs_quotes(text.constData(), size),
                         quoting.contains(c));
                CsvRecordWriter field;
                field.field_utf8(std::string_view(text.constData(), std::size_t(size)));
                field.end_record();
                const QByteArray record(field.data(), field.size());
                // The record written without padding is the reference, and no byte that follows
                // the field may change it.
                for (const char ahead : quoting + bare) {
                    const QByteArray padded
                        = text + QByteArray(CsvRecordWriter::FIELD_READ_AHEAD, ahead);
                    CsvRecordWriter writer;
                    // A call for one field of a one-column record also ends the record, so no
                    // end_record is needed before the comparison.
                    writer.padded_fields(1, 1, 0, [&] {
                        return CsvRecordWriter::PaddedField {padded.constData(), size};
                    });
                    QCOMPARE(QByteArray(writer.data(), writer.size()), record);
                }
            }
        }
    }
    // Empty text needs no quotes by this rule. The quotes around a lone empty field come from the
    // record, not from the text.
    QVERIFY(!CsvRecordWriter::needs_quotes("", 0));
}

void TestCsv::unpaired_surrogates_cannot_be_written_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("high at the end") << QString(QChar(0xd83d));
    QTest::newRow("high before a letter") << (QString(QChar(0xd83d)) + "x");
    QTest::newRow("low alone") << (QString("x") + QChar(0xdc80));
    // The second and third characters form a valid pair, so it is the first one that cannot be
    // encoded.
    QTest::newRow("two highs") << (QString(QChar(0xd83d)) + QChar(0xd83d) + QChar(0xdc80));
}

void TestCsv::unpaired_surrogates_cannot_be_written()
{
    QFETCH(QString, text);
    // One bad field makes the whole record fail, even though the field before it is fine.
    QVERIFY(!csv_record({"fine", text}));
    CsvRecordWriter writer;
    QVERIFY(writer.field(QStringLiteral("a")));
    // A refused field has to leave the record as it was. The expected "a" and line end show that
    // no separator was written for it either.
    QVERIFY(!writer.field(text));
    writer.end_record();
    QCOMPARE(QByteArray(writer.data(), writer.size()), QByteArray("a\r\n"));
}

// Follows one export from the click to the bytes on disk, including how the file dialog is set up.
void TestCsv::example_is_written_byte_for_byte()
{
    QTemporaryDir dir;
    // No extension is added.
    const QString path = dir.filePath("example");
    SQLManagerWindow window;
    fill_example(window.results_table);

    ModalAnswerer modals;
    // The path has to be given before the click, because the file dialog opens and is answered
    // while the click is still running.
    modals.choose_file(path);
    press_export(window);

    QCOMPARE(modals.file_dialogs().size(), 1);
    QCOMPARE(modals.file_dialogs()[0].caption, QStringLiteral("Export to CSV"));
    QCOMPARE(modals.file_dialogs()[0].filters, QStringList({"CSV Files (*.csv)", "All Files (*)"}));
    QCOMPARE(modals.file_dialogs()[0].parent, static_cast<QWidget *>(&window));
    VERIFY_BOX(modals, QMessageBox::Information, "Success", "Exported 2 rows to:\n" + path,
               BoxText::Whole, &window);

    const QByteArray bytes = read_file(path);
    QCOMPARE(bytes.size(), 76);
    QCOMPARE(bytes.toHex().toUpper(), QByteArray(EXAMPLE_HEX));
    // The folder holds this one file afterwards, so the export left no temporary file behind and
    // did not write a second one under a name with an extension.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList {"example"});
}

void TestCsv::nothing_to_export_data()
{
    QTest::addColumn<bool>("with_columns");
    QTest::newRow("never filled") << false;
    QTest::newRow("columns but no rows") << true;
}

void TestCsv::nothing_to_export()
{
    QFETCH(bool, with_columns);
    SQLManagerWindow window;
    if (with_columns)
        fill_result_grid(window.results_table, {"a", "b"}, std::vector<Row> {});

    ModalAnswerer modals;
    // A path is on offer, so an export that did open the dialog would get an answer and create the
    // file. The empty dialog list and the missing file show that it stopped earlier.
    modals.choose_file(QDir(home_->path()).filePath("never.csv"));
    press_export(window);
    QCOMPARE(modals.file_dialogs().size(), 0);
    VERIFY_BOX(modals, QMessageBox::Warning, "Error", "No results to export", BoxText::Whole,
               &window);
    QVERIFY(!QFile::exists(QDir(home_->path()).filePath("never.csv")));
}

void TestCsv::cells_are_written_as_records_data()
{
    QTest::addColumn<Value>("value");
    QTest::addColumn<QByteArray>("record");

    QTest::newRow("whole number") << Value(std::int64_t {-7}) << QByteArray("-7\r\n");
    // The sum is not exactly 0.3; the cell shows enough digits to read the same double back.
    QTest::newRow("float") << Value(0.1 + 0.2) << QByteArray("0.30000000000000004\r\n");
    // NULL appears as the word None, the same bytes that a text cell holding "None" would give.
    QTest::newRow("null") << Value(Null {}) << QByteArray("None\r\n");
    QTest::newRow("empty text") << Value(QString()) << QByteArray("\"\"\r\n");
    QTest::newRow("latin-1 with a quote")
        << Value(QStringLiteral("\u00e9\"")) << QByteArray("\"\xc3\xa9\"\"\"\r\n");
    QTest::newRow("wide with a comma") << Value(QStringLiteral("\u65e5,\U0001F480"))
                                       << QByteArray("\"\xe6\x97\xa5,\xf0\x9f\x92\x80\"\r\n");
    QTest::newRow("CR LF inside") << Value(QStringLiteral("a\r\nb"))
                                  << QByteArray("\"a\r\nb\"\r\n");
    QTest::newRow("bytes") << Value(QByteArray("\x01\xfe", 2)) << QByteArray("\\x01fe\r\n");
    QTest::newRow("long text") << Value(QString(100000, QLatin1Char('y')))
                               << QByteArray(100000, 'y') + "\r\n";
}

// Each value of a one-column grid reaches the file as its cell text would, whichever way the
// grid keeps it.
void TestCsv::cells_are_written_as_records()
{
    QFETCH(Value, value);
    QFETCH(QByteArray, record);
    QTemporaryDir dir;
    const QString path = dir.filePath("one.csv");
    SQLManagerWindow window;
    fill_result_grid(window.results_table, {"c"}, std::vector<Row> {{value}, {value}});

    ModalAnswerer modals;
    modals.choose_file(path);
    press_export(window);
    VERIFY_BOX(modals, QMessageBox::Information, "Success", "Exported 2 rows to:\n" + path);
    QCOMPARE(read_file(path), "c\r\n" + record + record);

    // Again with one row as a plain item, as an edit would leave it.
    window.results_table->setItem(1, 0,
                                  new QTableWidgetItem(window.results_table->item(1, 0)->text()));
    modals.choose_file(path);
    press_export(window);
    QCOMPARE(read_file(path), "c\r\n" + record + record);
}

// Edited in place through the grid's own editor, then exported: a one-row export, still in
// the plural.
void TestCsv::edited_cell_is_exported_with_its_new_text()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("edited.csv");
    SQLManagerWindow window;
    fill_result_grid(window.results_table, {"a", "b"},
                     std::vector<Row> {{QStringLiteral("old"), std::int64_t {1}}});
    window.show();
    // The grid's tab has to be the visible one, or the mouse events below would find no cell to
    // open.
    window.tabs->setCurrentIndex(1);
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    ResultGrid *grid = window.results_table;
    // visualItemRect gives viewport coordinates, which is why the clicks go to the viewport and
    // not to the grid.
    const QPoint cell = grid->visualItemRect(grid->item(0, 0)).center();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell);
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell);
    // The editor is a widget the delegate creates for the cell, with no name to look it up by;
    // after the double click it holds the keyboard focus.
    auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
    QVERIFY(editor != nullptr);
    // Selects the old text so that typing replaces it rather than adding to it.
    editor->selectAll();
    QTest::keyClicks(editor, "new, \"text\"");
    QTest::keyClick(editor, Qt::Key_Return);
    // The delegate commits from a queued call.
    QTRY_COMPARE(grid->item(0, 0)->text(), QStringLiteral("new, \"text\""));

    ModalAnswerer modals;
    modals.choose_file(path);
    press_export(window);
    VERIFY_BOX(modals, QMessageBox::Information, "Success", "Exported 1 rows to:\n" + path);
    // The comma and the quotes in the typed text make the first field quoted, with its inner
    // quotes doubled; the number next to it stays bare.
    QCOMPARE(read_file(path), QByteArray("a,b\r\n\"new, \"\"text\"\"\",1\r\n"));
}

void TestCsv::grid_changes_after_the_fill_are_exported_data()
{
    QTest::addColumn<QString>("change");
    // The names select the branches of the test below. "none" and "one column" match no branch and
    // export the grid as it was filled.
    for (const char *change :
         {"none", "set text", "model edit", "other role", "set item", "take and put back",
          "remove row", "insert row", "sort", "insert column", "remove column", "one column",
          "one column widened"})
        QTest::newRow(change) << QString::fromLatin1(change);
}

// Whatever happens to the grid after it was filled, the file holds what the grid shows: the
// records of its header and cell texts as the record writer makes them.
void TestCsv::grid_changes_after_the_fill_are_exported()
{
    QFETCH(QString, change);
    QTemporaryDir dir;
    const QString path = dir.filePath("changed.csv");
    SQLManagerWindow window;
    ResultGrid *grid = window.results_table;
    // Covers both "one column" and "one column widened", which start from the same grid.
    const bool one_column = change.startsWith("one column");
    if (one_column) {
        // Empty texts around a plain one: alone in their record they are written as a pair of
        // quotes, which a second column then changes.
        fill_result_grid(grid, {"only"},
                         std::vector<Row> {{QString()}, {QStringLiteral("x")}, {QString()}});
    } else {
        fill_result_grid(grid, {"id", "text", "n"},
                         std::vector<Row> {
                             {std::int64_t {3}, QStringLiteral("c, with \"quotes\""), Null {}},
                             {std::int64_t {1}, QStringLiteral("a\r\nline \u65e5"), 1.5},
                             {std::int64_t {2}, QString(), QStringLiteral("caf\u00e9")},
                         });
    }

    if (change == "set text") {
        grid->item(1, 1)->setText("b,");
    } else if (change == "model edit") {
        grid->model()->setData(grid->model()->index(2, 2), "edited", Qt::EditRole);
    } else if (change == "other role") {
        // Changes how the cell looks but not its text, so the file must stay the same.
        grid->item(0, 0)->setForeground(Qt::red);
    } else if (change == "set item") {
        grid->setItem(0, 1, new QTableWidgetItem("replaced"));
    } else if (change == "take and put back") {
        // takeItem hands the item to the caller, and setItem gives it to the grid again, deleting
        // the item that was at row 2. The next line fills the gap left at row 0, because a missing
        // item would stop the export.
        QTableWidgetItem *item = grid->takeItem(0, 1);
        grid->setItem(2, 1, item);
        grid->setItem(0, 1, new QTableWidgetItem("moved away"));
    } else if (change == "remove row") {
        grid->removeRow(0);
    } else if (change == "insert row") {
        // A new row starts without items, so each of its cells gets one; both the loop that builds
        // the expected text and the export need them.
        grid->insertRow(1);
        for (int c = 0; c < 3; ++c)
            grid->setItem(1, c, new QTableWidgetItem(QStringLiteral("new %1").arg(c)));
    } else if (change == "sort") {
        // No order is assumed here, since the expected records are read from the grid after the
        // sort.
        grid->sortItems(0);
    } else if (change == "insert column" || change == "one column widened") {
        // Appended at the end. For the widened column the records change from a pair of quotes,
        // "x" and a pair of quotes to a lone comma, "x,y" and a lone comma, because an empty field
        // is quoted only when it is alone.
        const int at = grid->columnCount();
        grid->insertColumn(at);
        grid->setHorizontalHeaderItem(at, new QTableWidgetItem("added"));
        for (int r = 0; r < grid->rowCount(); ++r)
            grid->setItem(r, at, new QTableWidgetItem(r == 1 ? "y" : ""));
    } else if (change == "remove column") {
        grid->removeColumn(1);
    }

    // Read from the items after the change and before the export, so it describes what the grid
    // shows at that moment.
    QByteArray expected;
    QStringList header;
    for (int c = 0; c < grid->columnCount(); ++c)
        header.append(grid->horizontalHeaderItem(c)->text());
    expected += *csv_record(header);
    for (int r = 0; r < grid->rowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < grid->columnCount(); ++c)
            row.append(grid->item(r, c)->text());
        expected += *csv_record(row);
    }
    // For two unchanged grids the computed text is compared with literals as well, so that a
    // mistake shared by csv_record and the export would not go unseen.
    if (change == "none")
        QCOMPARE(expected,
                 QByteArray("id,text,n\r\n3,\"c, with \"\"quotes\"\"\",None\r\n"
                            "1,\"a\r\nline \xe6\x97\xa5\",1.5\r\n2,,caf\xc3\xa9\r\n"));
    if (change == "one column")
        QCOMPARE(expected, QByteArray("only\r\n\"\"\r\nx\r\n\"\"\r\n"));

    ModalAnswerer modals;
    modals.choose_file(path);
    press_export(window);
    VERIFY_BOX(modals, QMessageBox::Information, "Success",
               QStringLiteral("Exported %1 rows to:\n%2").arg(grid->rowCount()).arg(path));
    QCOMPARE(read_file(path), expected);
}

void TestCsv::large_grids_are_written_as_their_items_data()
{
    // How the grid is filled: from Values, from a library's bytes, or from compact rows of
    // texts alone, whose chunks the grid keeps as they are.
    QTest::addColumn<int>("columns");
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("edited");
    QTest::newRow("ten columns") << 10 << "values" << false;
    QTest::newRow("ten columns, edited") << 10 << "values" << true;
    QTest::newRow("ten columns of library bytes") << 10 << "library bytes" << false;
    QTest::newRow("one column") << 1 << "values" << false;
    QTest::newRow("one column, edited") << 1 << "values" << true;
    QTest::newRow("ten columns of compact texts") << 10 << "compact texts" << false;
    QTest::newRow("ten columns of compact texts, edited") << 10 << "compact texts" << true;
    QTest::newRow("one column of compact texts") << 1 << "compact texts" << false;
    QTest::newRow("ten columns of compact texts, some not well-formed")
        << 10 << "compact texts, not all plain" << false;
    QTest::newRow("ten columns of compact texts, some not well-formed, edited")
        << 10 << "compact texts, not all plain" << true;
}

// A grid whose texts fill many chunks and whose file is written out in several pieces:
// texts around the lengths where reading and copying change ways, with and without bytes
// that need quotes at their ends, wide characters, a text longer than a chunk, empty texts;
// edited cells at the start, the end and across the grid.
void TestCsv::large_grids_are_written_as_their_items()
{
    QFETCH(int, columns);
    QFETCH(QString, source);
    QFETCH(bool, edited);
    const QList<Value> samples = {
        Value(QString()),
        Value(QStringLiteral("x")),
        Value(QString(31, QLatin1Char('a'))),
        Value(QString(32, QLatin1Char('b'))),
        Value(QString(33, QLatin1Char('c'))),
        Value(QString(30, QLatin1Char('d')) + '"'),
        Value(QString(31, QLatin1Char('e')) + ','),
        Value(QString(40, QLatin1Char('f')) + "\r\n"),
        Value(QStringLiteral("caf\u00e9, \"quoted\" \u65e5\u672c")),
        Value(QStringLiteral("\"")),
        Value(QString(100, QLatin1Char('g'))),
        Value(Null {}),
        Value(std::int64_t {-12345}),
        Value(0.1 + 0.2),
    };
    // Keeps the number of cells at 60000 for either shape: 6000 rows of ten columns or 60000 rows
    // of one.
    const int rows = 60000 / columns;
    QStringList names;
    for (int c = 0; c < columns; ++c)
        names.append(QStringLiteral("c%1").arg(c));
    // Picks a sample from the cell's running number, so the same cell has the same value whichever
    // source fills the grid. The step of 5 shares no factor with the 14 samples, so 14 cells in a
    // row use each sample once: 0, 5, 10, 1, 6 and so on.
    const auto value_at = [&](int r, int c) {
        // The text longer than a chunk sits in the middle row, so ordinary texts come both before
        // and after it.
        if (r == rows / 2 && c == 0)
            return Value(QString(70000, QLatin1Char('h')));
        return samples[(qsizetype(r) * columns + c) * 5 % samples.size()];
    };
    SQLManagerWindow window;
    ResultGrid *grid = window.results_table;
    if (source.startsWith("compact texts")) {
        // Bytes that the grid shows otherwise than they are, here and there: a sequence that
        // is not UTF-8, and a byte-order mark at the start.
        const bool not_all_plain = source.endsWith("not all plain");
        CompactRows compact(columns);
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) {
                QByteArray bytes = cell_text(value_at(r, c)).toUtf8();
                const qsizetype index = qsizetype(r) * columns + c;
                // Spread thinly over the grid: cells 7, 1020, 2033 and so on get the malformed
                // bytes, and cells 11, 1024, 2037 get the mark, so that most texts around them
                // stay plain.
                if (not_all_plain && index % 1013 == 7)
                    bytes = "not \xff\xfe UTF-8, \"" + bytes;
                else if (not_all_plain && index % 1013 == 11)
                    bytes = "\xef\xbb\xbf" + bytes;
                compact.add_utf8(CompactRows::Kind::Text,
                                 std::string_view(bytes.constData(), bytes.size()));
            }
            compact.end_row();
        }
        // The type of the last argument selects the way the grid is filled. The rows are moved in,
        // so compact must not be used after this.
        fill_result_grid(grid, names, std::move(compact));
    } else if (source == "library bytes") {
        CellTexts texts(columns);
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) {
                const QByteArray bytes = cell_text(value_at(r, c)).toUtf8();
                texts.add_database_utf8(std::string_view(bytes.constData(), bytes.size()));
            }
            texts.end_row();
        }
        fill_result_grid(grid, names, std::move(texts));
    } else {
        std::vector<Row> values;
        for (int r = 0; r < rows; ++r) {
            Row row;
            for (int c = 0; c < columns; ++c)
                row.push_back(value_at(r, c));
            values.push_back(std::move(row));
        }
        fill_result_grid(grid, names, values);
    }
    QCOMPARE(grid->rowCount(), rows);
    if (edited) {
        const qsizetype cells = qsizetype(rows) * columns;
        // For 60000 cells these are 0, 20000, 20001 and 59999: the two ends, and two neighbours in
        // the middle. Dividing by the number of columns gives the row and the remainder gives the
        // column, so with ten columns cell 20001 is row 2000, column 1.
        for (qsizetype index : {qsizetype(0), cells / 3, cells / 3 + 1, cells - 1}) {
            grid->item(int(index / columns), int(index % columns))
                ->setText(QStringLiteral("edited, %1").arg(index));
        }
        // Empties cells 5, 1002, 1999 and so on. With one column these become records of a quoted
        // empty field.
        for (qsizetype index = 5; index < cells; index += 997)
            grid->item(int(index / columns), int(index % columns))->setText(QString());
    }

    // Built after the edits and from the items, so it also covers the texts that the grid shows
    // differently from the bytes it was given.
    QByteArray expected = *csv_record(names);
    for (int r = 0; r < rows; ++r) {
        QStringList row;
        for (int c = 0; c < columns; ++c)
            row.append(grid->item(r, c)->text());
        expected += *csv_record(row);
    }
    QTemporaryDir dir;
    const QString path = dir.filePath("large.csv");
    ModalAnswerer modals;
    modals.choose_file(path);
    press_export(window);
    VERIFY_BOX(modals, QMessageBox::Information, "Success",
               QStringLiteral("Exported %1 rows to:\n%2").arg(rows).arg(path));
    const QByteArray written = read_file(path);
    // The sizes are compared first because a failure then prints two numbers, which say more than
    // a bare mismatch of two large texts.
    QCOMPARE(written.size(), expected.size());
    QVERIFY(written == expected);
}

void TestCsv::cancel_leaves_a_file_and_export_replaces_it()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("existing.csv");
    // Much longer than the new file of 6 bytes, so an export that wrote over the start without
    // cutting the rest off would leave old bytes behind.
    const QByteArray old(5000, 'o');
    QVERIFY(write_file(path, old));
    SQLManagerWindow window;
    fill_result_grid(window.results_table, {"x"}, std::vector<Row> {{std::int64_t {1}}});

    ModalAnswerer modals;
    // An empty name is what a file dialog returns when it is cancelled.
    modals.choose_file(QString());
    press_export(window);
    QCOMPARE(modals.file_dialogs().size(), 1);
    VERIFY_NO_BOX(modals);
    QCOMPARE(read_file(path), old);

    modals.choose_file(path);
    press_export(window);
    VERIFY_BOX(modals, QMessageBox::Information, "Success", "Exported 1 rows to:\n" + path);
    QCOMPARE(read_file(path), QByteArray("x\r\n1\r\n"));
}

void TestCsv::file_failures_data()
{
    // "%dir" stands for the test's own directory and "%full" for the folder on the full disk; the
    // test replaces both before it gives the path to the dialog.
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing folder") << "%dir/no/such/folder/out.csv" << no_such_folder_text();
    QTest::newRow("a folder") << "%dir"
                              << "";
    // A new file on a disk with no room left; the test services provide one.
    QTest::newRow("full disk") << "%full/out.csv" << disk_full_text();
#ifdef Q_OS_LINUX
    QTest::newRow("device that is always full") << "/dev/full"
                                                << "No space left on device";
#endif
}

// A file that cannot be created or written: the system's reason and the path after "Failed
// to export:", and no success box.
void TestCsv::file_failures()
{
    QFETCH(QString, path);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    path.replace("%dir", dir.path());
    if (path.startsWith("%full")) {
        // The folder comes from the environment, as a test can't fill a disk by itself. Without it
        // this row is skipped and the others still run.
        const QString full = qEnvironmentVariable("QUARNVEIL_FULL_DIR");
        if (full.isEmpty())
            QSKIP("no full disk (QUARNVEIL_FULL_DIR); run under scripts/with-services");
        path.replace("%full", full);
    }
    SQLManagerWindow window;
    fill_example(window.results_table);

    ModalAnswerer modals;
    modals.choose_file(path);
    press_export(window);
    // The system's reason comes between the first line and the path, which ends the text.
    VERIFY_BOX(modals, QMessageBox::Critical, "Export Error",
               QStringLiteral("\\AFailed to export:\\n(?s:.+): %1\\z")
                   .arg(QRegularExpression::escape(path)),
               BoxText::Pattern, &window);
    // The reason is looked for anywhere in the text, so wording that the system or Qt puts around
    // it does not matter.
    const QString text = modals.last().text;
    QVERIFY2(text.contains(reason), qPrintable(text));
}

// Rows and columns count from 0 here and from 1 in the messages: row 1, column 1 is reported as
// "row 2, column 2".
void TestCsv::missing_items_stop_after_earlier_records_data()
{
    QTest::addColumn<int>("row"); // -1: the header
    QTest::addColumn<int>("column");
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QString>("message");

    QTest::newRow("header") << -1 << 1 << QByteArray() << "column 2 has no header";
    // The file keeps the header and the first row. Nothing of the failing record is written, not
    // even its first cell, which was fine.
    QTest::newRow("second row") << 1 << 1 << QByteArray("a,b\r\n1,x\r\n")
                                << "the cell in row 2, column 2 is missing";
    QTest::newRow("unencodable") << 2 << 0 << QByteArray("a,b\r\n1,x\r\n2,y\r\n")
                                 << "the cell in row 3, column 1 holds a character that UTF-8 "
                                    "cannot encode";
    // A text the fill could not keep as UTF-8 stays in its own item, which the export reads.
    QTest::newRow("unencodable from the fill")
        << 1 << 1 << QByteArray("a,b\r\n1,x\r\n")
        << "the cell in row 2, column 2 holds a character that UTF-8 cannot encode";
}

void TestCsv::missing_items_stop_after_earlier_records()
{
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QByteArray, written);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = dir.filePath("partial.csv");
    SQLManagerWindow window;
    // The test tells these rows apart by their names, so a renamed row would fall through to the
    // last branch and have its item removed instead.
    const bool from_fill = QTest::currentDataTag() == QByteArray("unencodable from the fill");
    // A lone surrogate put in by the fill itself, unlike the "unencodable" row, which sets its
    // text on an existing item later.
    fill_result_grid(window.results_table, {"a", "b"},
                     std::vector<Row> {{std::int64_t {1}, QStringLiteral("x")},
                                       {std::int64_t {2},
                                        from_fill ? QString(QChar(0xd800)) : QStringLiteral("y")},
                                       {std::int64_t {3}, QStringLiteral("z")}});
    ResultGrid *grid = window.results_table;
    if (from_fill)
        QVERIFY(grid->item(row, column) != nullptr);
    else if (row < 0)
        delete grid->takeHorizontalHeaderItem(column);
    else if (QTest::currentDataTag() == QByteArray("unencodable"))
        grid->item(row, column)->setText(QString(QChar(0xdc00)));
    else
        delete grid->takeItem(row, column);

    ModalAnswerer modals;
    modals.choose_file(path);
    press_export(window);
    VERIFY_BOX(modals, QMessageBox::Critical, "Export Error", "Failed to export:\n" + message,
               BoxText::Whole, &window);
    QCOMPARE(read_file(path), written);
}

void TestCsv::export_after_statement_without_columns_writes_earlier_result()
{
    QTemporaryDir dir;
    SQLManagerWindow window;
    // Sets the connection directly instead of going through a profile. The kind is stored
    // separately and has to be set along with it.
    window.current_connection = connect_sqlite(dir.filePath("db.sqlite"));
    window.current_kind = DatabaseKind::SQLite;

    ModalAnswerer modals;
    window.query_edit->setPlainText("SELECT 'first' AS q, NULL AS n");
    window.execute_query();
    // This statement returns no columns, so the grid has to go on showing the result of the first
    // query, and that is what the export writes.
    window.query_edit->setPlainText("CREATE TABLE t (a INTEGER)");
    window.execute_query();
    const ExpectedBox returned {QMessageBox::Information, "Success", "Query returned 1 rows"};
    const ExpectedBox executed {QMessageBox::Information, "Success", "Query executed successfully"};
    // The boxes are not cleared between the checks, so the later check lists these two again
    // before its own.
    VERIFY_BOXES(modals, returned, executed);

    const QString path = dir.filePath("out.csv");
    modals.choose_file(path);
    press_export(window);
    VERIFY_BOXES(modals, returned, executed,
                 {QMessageBox::Information, "Success", "Exported 1 rows to:\n" + path});
    QCOMPARE(read_file(path), QByteArray("q,n\r\nfirst,None\r\n"));
}

QUARNVEIL_TEST_MAIN(TestCsv)
#include "tst_csv.moc"
