#pragma once

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QMessageBox>

#include <deque>
#include <functional>

class QDialog;
class QFileDialog;

// Answers the program's modal message boxes and file dialogs from inside a test. While it
// lives it watches for the active modal widget; each message box it meets is recorded (icon,
// title, text) and answered with the next queued button, or with its escape button when the
// test queued none (as Escape would). File dialogs take the next queued path ("" cancels); any
// other dialog is handed to the next queued handler, or rejected.
//
//     ModalAnswerer modals;
//     modals.press(QMessageBox::Yes);
//     window.delete_connection();
//     VERIFY_BOX(modals, QMessageBox::Question, "Confirm Delete", "Delete connection 'Prod'?");
class ModalAnswerer : public QObject
{
    Q_OBJECT

public:
    struct Box
    {
        QMessageBox::Icon icon;
        QString title;
        QString text;
        QWidget *parent;
        Qt::TextFormat format; // how the box shows its text; outside text must stay plain
    };
    struct FileDialog
    {
        QString caption;
        QStringList filters;
        QString selected_filter;
        QWidget *parent;
    };

    ModalAnswerer();
    ~ModalAnswerer() override;

    // Queue the button for the next message box.
    void press(QMessageBox::StandardButton button);
    // Queue the answer of the next file dialog: a path, or an empty text to cancel.
    void choose_file(const QString &path);
    // Queue a handler for the next dialog that is neither a message box nor a file dialog;
    // it must close the dialog (accept, reject or done).
    void handle_dialog(std::function<void(QDialog *)> handler);

    const QList<Box> &boxes() const { return boxes_; }
    const QList<FileDialog> &file_dialogs() const { return file_dialogs_; }
    // The last box seen; fails the test (through QTest) when there was none.
    Box last() const;
    void clear();

private:
    void poll();
    void answer(QMessageBox *box);
    void answer(QFileDialog *dialog);
    void answer(QDialog *dialog);

    QTimer timer_;
    QList<Box> boxes_;
    QList<FileDialog> file_dialogs_;
    std::deque<QMessageBox::StandardButton> buttons_;
    std::deque<QString> files_;
    std::deque<std::function<void(QDialog *)>> handlers_;
    QWidget *busy_ = nullptr;
};

// Formats the boxes as text, for failure messages; a long text is cut short.
QString describe(const QList<ModalAnswerer::Box> &boxes);

// How the text of a box is held against the expected one.
enum class BoxText {
    Whole, // the same text
    Prefix, // the box's text begins with it and goes on after it (a library's message, a path)
    Pattern, // a regular expression that matches somewhere in the box's text
};

// A box as a test expects it. The parent is checked when one is given; the text format always,
// since every box of the program shows its text as plain text.
struct ExpectedBox
{
    QMessageBox::Icon icon;
    QString title;
    QString text;
    BoxText match = BoxText::Whole;
    const QWidget *parent = nullptr;
};

// Empty when the boxes seen are the expected ones, in order; otherwise says what differs, with
// the boxes expected and every box seen.
QString boxes_mismatch(const QList<ModalAnswerer::Box> &boxes, const QList<ExpectedBox> &expected);
// The same for exactly one box.
QString box_mismatch(const QList<ModalAnswerer::Box> &boxes, const ExpectedBox &expected);

// The answerer saw no box; the failure lists those it saw.
#define VERIFY_NO_BOX(modals)                                                                      \
    QVERIFY2((modals).boxes().isEmpty(), qPrintable(::describe((modals).boxes())))

// The answerer saw exactly these boxes, in order, each given as the fields of an ExpectedBox:
//     VERIFY_BOXES(modals, {QMessageBox::Question, "Confirm Delete", "Delete connection 'P'?"},
//                  {QMessageBox::Warning, "Error", "Failed to save connections:\n",
//                   BoxText::Prefix, &window});
#define VERIFY_BOXES(modals, ...)                                                                  \
    do {                                                                                           \
        const QString boxes_mismatch_                                                              \
            = ::boxes_mismatch((modals).boxes(), QList<ExpectedBox> {__VA_ARGS__});                \
        QVERIFY2(boxes_mismatch_.isEmpty(), qPrintable(boxes_mismatch_));                          \
    } while (false)

// The answerer saw exactly one box, this one:
//     VERIFY_BOX(modals, QMessageBox::Warning, "Error", "No connection selected");
#define VERIFY_BOX(modals, ...) VERIFY_BOXES(modals, ExpectedBox {__VA_ARGS__})
