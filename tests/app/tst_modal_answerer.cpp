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
    QCOMPARE(modals.boxes().size(), 1);
    QCOMPARE(modals.last().text, QStringLiteral("Connection successful!"));
    QCOMPARE(modals.last().parent, &dialog);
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

QUARNVEIL_TEST_MAIN(TestModalAnswerer)
#include "tst_modal_answerer.moc"
