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
//     QCOMPARE(modals.last().text, "Delete connection 'Prod'?");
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

// Formats the boxes as text, for failure messages.
QString describe(const QList<ModalAnswerer::Box> &boxes);

// The answerer saw no box; the failure lists those it saw.
#define VERIFY_NO_BOX(modals)                                                                      \
    QVERIFY2((modals).boxes().isEmpty(), qPrintable(::describe((modals).boxes())))
