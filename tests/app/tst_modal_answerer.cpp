#include "app/message_box.h"
#include "support/modal_answerer.h"
#include "support/test_main.h"

#include <QtCore/QDir>
#include <QtTest/QTest>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFileDialog>

// The test helper that answers modal boxes: every later test relies on it, so it is tested too.
class TestModalAnswerer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void records_and_presses_the_queued_button();
    void answers_boxes_that_a_dialog_handler_opens();
    void answers_file_dialogs();
    void box_mismatch_says_what_differs_data();
    void box_mismatch_says_what_differs();
    void verify_box_fails_on_another_box();
};

void TestModalAnswerer::records_and_presses_the_queued_button()
{
    QWidget parent;
    ModalAnswerer modals;
    modals.press(QMessageBox::Yes);
    const auto yes = message_box::question(&parent, QStringLiteral("Confirm Delete"),
                                           QStringLiteral("Delete connection '<b>P</b>'?"),
                                           QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(yes, QMessageBox::Yes);
    // Nothing queued: the box's escape button answers, as Escape would.
    const auto escaped = message_box::question(&parent, QStringLiteral("Q"), QStringLiteral("?"),
                                               QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(escaped, QMessageBox::No);
    message_box::warning(&parent, QStringLiteral("Error"),
                         QStringLiteral("No connection selected"));

    QCOMPARE(modals.boxes().size(), 3);
    const auto first = modals.boxes().first();
    QCOMPARE(first.icon, QMessageBox::Question);
    QCOMPARE(first.title, QStringLiteral("Confirm Delete"));
    QCOMPARE(first.text, QStringLiteral("Delete connection '<b>P</b>'?"));
    QCOMPARE(first.parent, &parent);
    QCOMPARE(first.format, Qt::PlainText);
    QCOMPARE(modals.last().icon, QMessageBox::Warning);
}

void TestModalAnswerer::answers_boxes_that_a_dialog_handler_opens()
{
    QDialog dialog;
    ModalAnswerer modals;
    modals.handle_dialog([](QDialog *shown) {
        message_box::information(shown, QStringLiteral("Success"),
                                 QStringLiteral("Connection successful!"));
        shown->accept();
    });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    VERIFY_BOX(modals, QMessageBox::Information, "Success", "Connection successful!",
               BoxText::Whole, &dialog);
}

void TestModalAnswerer::answers_file_dialogs()
{
    QWidget parent;
    ModalAnswerer modals;
    // In a folder that exists on every platform: Qt's dialog does not take a file in a folder
    // that is not there.
    const QString chosen = QDir::temp().filePath(QStringLiteral("out.csv"));
    modals.choose_file(chosen);
    modals.choose_file(QString());
    QCOMPARE(QFileDialog::getSaveFileName(&parent, QStringLiteral("Export to CSV"), QString(),
                                          QStringLiteral("CSV Files (*.csv);;All Files (*)")),
             chosen);
    QVERIFY(QFileDialog::getOpenFileName(&parent, QStringLiteral("Open")).isEmpty());
    QCOMPARE(modals.file_dialogs().size(), 2);
    QCOMPARE(modals.file_dialogs().first().caption, QStringLiteral("Export to CSV"));
    QCOMPARE(modals.file_dialogs().first().filters,
             (QStringList {QStringLiteral("CSV Files (*.csv)"), QStringLiteral("All Files (*)")}));
}

// Each row holds one box seen, or none or two, against one expected box: the way its text is
// matched, a parent given or not, and the part of the failure message that names the
// difference (empty when the box is the expected one).
void TestModalAnswerer::box_mismatch_says_what_differs_data()
{
    QTest::addColumn<int>("seen"); // how many times the box was seen
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("match");
    QTest::addColumn<QString>("parent"); // "", "same" or "other"
    QTest::addColumn<QString>("difference");

    const int plain = Qt::PlainText;
    const int warning = QMessageBox::Warning;
    const QString error = QStringLiteral("Error");
    const QString text = QStringLiteral("Failed to save connections:\nNo space left on device");
    const int whole = int(BoxText::Whole);
    const int prefix = int(BoxText::Prefix);
    const int pattern = int(BoxText::Pattern);
    QTest::newRow("the same box") << 1 << plain << warning << error << text << whole << ""
                                  << "";
    QTest::newRow("the same parent") << 1 << plain << warning << error << text << whole << "same"
                                     << "";
    QTest::newRow("the start of the text")
        << 1 << plain << warning << error << "Failed to save connections:\n"
        << prefix << ""
        << "";
    QTest::newRow("a pattern that matches")
        << 1 << plain << warning << error << "^Failed to save [a-z]+:\nNo space" << pattern << ""
        << "";
    QTest::newRow("another icon") << 1 << plain << int(QMessageBox::Critical) << error << text
                                  << whole << ""
                                  << "icon Warning, not Critical";
    QTest::newRow("another title") << 1 << plain << warning << "Query Error" << text << whole << ""
                                   << "title \"Error\", not \"Query Error\"";
    QTest::newRow("another text") << 1 << plain << warning << error
                                  << "Failed to save connections:\nNo space left on the device"
                                  << whole << ""
                                  << "text parts from the expected one at character 45: \"";
    QTest::newRow("the expected text and more")
        << 1 << plain << warning << error << "Failed to save" << whole << ""
        << "text parts from the expected one at character 14";
    QTest::newRow("another start")
        << 1 << plain << warning << error << "Failed to read connections:\n"
        << prefix << ""
        << "text parts from the expected one at character 10";
    QTest::newRow("the start alone") << 1 << plain << warning << error << text << prefix << ""
                                     << "the prefix alone";
    QTest::newRow("a pattern that does not match")
        << 1 << plain << warning << error << "^No space" << pattern << ""
        << "text does not match ^No space";
    QTest::newRow("a pattern that is not valid")
        << 1 << plain << warning << error << "(unclosed" << pattern << ""
        << "is not valid";
    QTest::newRow("another parent") << 1 << plain << warning << error << text << whole << "other"
                                    << "parent 0x";
    QTest::newRow("rich text") << 1 << int(Qt::RichText) << warning << error << text << whole << ""
                               << "not plain text";
    QTest::newRow("no box") << 0 << plain << warning << error << text << whole << ""
                            << "1 box(es) expected, 0 seen";
    QTest::newRow("two boxes") << 2 << plain << warning << error << text << whole << ""
                               << "1 box(es) expected, 2 seen";
}

void TestModalAnswerer::box_mismatch_says_what_differs()
{
    QFETCH(int, seen);
    QFETCH(int, format);
    QFETCH(int, icon);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(int, match);
    QFETCH(QString, parent);
    QFETCH(QString, difference);
    QWidget window;
    QWidget other;
    const ModalAnswerer::Box box {QMessageBox::Warning, QStringLiteral("Error"),
                                  QStringLiteral("Failed to save connections:\nNo space left on "
                                                 "device"),
                                  &window, Qt::TextFormat(format)};
    const QList<ModalAnswerer::Box> boxes(seen, box);
    const QWidget *expected_parent = parent == QLatin1String("same") ? &window
        : parent == QLatin1String("other")                           ? &other
                                                                     : nullptr;

    const QString mismatch = box_mismatch(
        boxes, {QMessageBox::Icon(icon), title, text, BoxText(match), expected_parent});
    if (difference.isEmpty()) {
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        return;
    }
    QVERIFY2(mismatch.contains(difference), qPrintable(mismatch));
    // Every box seen is listed, and the one expected.
    QVERIFY2(mismatch.endsWith(QStringLiteral("\nseen:\n") + describe(boxes)),
             qPrintable(mismatch));
    QVERIFY2(mismatch.contains(QStringLiteral("\nexpected:\n[")), qPrintable(mismatch));
}

// The macros fail the test on a box other than the expected one (Qt Test counts an expected
// failure that does not happen as a failure).
void TestModalAnswerer::verify_box_fails_on_another_box()
{
    QWidget parent;
    QWidget other;
    ModalAnswerer modals;
    message_box::question(&parent, QStringLiteral("Confirm Delete"),
                          QStringLiteral("Delete connection 'P'?"),
                          QMessageBox::Yes | QMessageBox::No);
    VERIFY_BOX(modals, QMessageBox::Question, "Confirm Delete", "Delete connection 'P'?",
               BoxText::Whole, &parent);
    QEXPECT_FAIL("", "another title", Continue);
    VERIFY_BOX(modals, QMessageBox::Question, "Confirm", "Delete connection 'P'?");
    QEXPECT_FAIL("", "another parent", Continue);
    VERIFY_BOX(modals, QMessageBox::Question, "Confirm Delete", "Delete connection '",
               BoxText::Prefix, &other);

    message_box::warning(&parent, QStringLiteral("Error"),
                         QStringLiteral("Failed to save connections:\nFile too large"));
    VERIFY_BOXES(modals, {QMessageBox::Question, "Confirm Delete", "Delete connection 'P'?"},
                 {QMessageBox::Warning, "Error", "too large$", BoxText::Pattern});
    QEXPECT_FAIL("", "two boxes where one is expected", Continue);
    VERIFY_BOX(modals, QMessageBox::Warning, "Error", "too large$", BoxText::Pattern);
    QEXPECT_FAIL("", "the boxes in the other order", Continue);
    VERIFY_BOXES(modals, {QMessageBox::Warning, "Error", "too large$", BoxText::Pattern},
                 {QMessageBox::Question, "Confirm Delete", "Delete connection 'P'?"});

    modals.clear();
    VERIFY_NO_BOX(modals);
    QEXPECT_FAIL("", "no box where one is expected", Continue);
    VERIFY_BOX(modals, QMessageBox::Warning, "Error", "too large$", BoxText::Pattern);
}

QUARNVEIL_TEST_MAIN(TestModalAnswerer)
#include "tst_modal_answerer.moc"
