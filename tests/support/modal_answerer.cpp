#include "support/modal_answerer.h"

#include <QtCore/QPointer>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

ModalAnswerer::ModalAnswerer()
{
    timer_.setInterval(5);
    connect(&timer_, &QTimer::timeout, this, &ModalAnswerer::poll);
    timer_.start();
}

ModalAnswerer::~ModalAnswerer() = default;

void ModalAnswerer::press(QMessageBox::StandardButton button)
{
    buttons_.push_back(button);
}

void ModalAnswerer::choose_file(const QString &path)
{
    files_.push_back(path);
}

void ModalAnswerer::handle_dialog(std::function<void(QDialog *)> handler)
{
    handlers_.push_back(std::move(handler));
}

ModalAnswerer::Box ModalAnswerer::last() const
{
    if (boxes_.isEmpty()) {
        QTest::qFail("no message box was shown", __FILE__, __LINE__);
        return {QMessageBox::NoIcon, {}, {}, nullptr, Qt::AutoText};
    }
    return boxes_.last();
}

void ModalAnswerer::clear()
{
    boxes_.clear();
    file_dialogs_.clear();
}

void ModalAnswerer::poll()
{
    QWidget *modal = QApplication::activeModalWidget();
    // A handler may itself open modal boxes (a dialog's test button); answer those, but never
    // hand the same widget over twice.
    if (modal == nullptr || modal == busy_ || !modal->isVisible())
        return;
    if (auto *box = qobject_cast<QMessageBox *>(modal))
        answer(box);
    else if (auto *files = qobject_cast<QFileDialog *>(modal))
        answer(files);
    else if (auto *dialog = qobject_cast<QDialog *>(modal))
        answer(dialog);
}

void ModalAnswerer::answer(QMessageBox *box)
{
    boxes_.append(
        {box->icon(), box->windowTitle(), box->text(), box->parentWidget(), box->textFormat()});
    QAbstractButton *button = nullptr;
    if (!buttons_.empty()) {
        button = box->button(buttons_.front());
        buttons_.pop_front();
    }
    if (button != nullptr) {
        button->click();
        return;
    }
    // Nothing queued: Escape, which presses the box's escape button as a user would.
    QTest::keyClick(box, Qt::Key_Escape);
}

void ModalAnswerer::answer(QFileDialog *dialog)
{
    file_dialogs_.append({dialog->windowTitle(), dialog->nameFilters(),
                          dialog->selectedNameFilter(), dialog->parentWidget()});
    QString path;
    if (!files_.empty()) {
        path = files_.front();
        files_.pop_front();
    }
    if (path.isEmpty()) {
        dialog->reject();
        return;
    }
    dialog->selectFile(path);
    // selectFile cannot enter a folder that does not exist, and then names the file relative
    // to the wrong one; the name field, given the whole path, hands it back unchanged.
    if (auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")))
        name->setText(path);
    // done() skips the dialog's own checks (an existing file, a missing folder): the test
    // decides what the program is given.
    static_cast<QDialog *>(dialog)->done(QDialog::Accepted);
}

void ModalAnswerer::answer(QDialog *dialog)
{
    if (handlers_.empty()) {
        dialog->reject();
        return;
    }
    auto handler = std::move(handlers_.front());
    handlers_.pop_front();
    busy_ = dialog;
    // Qt never fires a timer again while its own slot runs, so the handler runs from a timer
    // of its own: the polling goes on meanwhile and answers the boxes that the handler opens.
    QPointer<QDialog> guard(dialog);
    QTimer::singleShot(0, this, [this, guard, handler = std::move(handler)] {
        if (guard)
            handler(guard);
        if (!guard || busy_ == guard)
            busy_ = nullptr;
    });
}

QString describe(const QList<ModalAnswerer::Box> &boxes)
{
    QStringList lines;
    for (const auto &box : boxes)
        lines << QStringLiteral("[%1] %2: %3").arg(int(box.icon)).arg(box.title, box.text);
    return lines.isEmpty() ? QStringLiteral("(no boxes)") : lines.join(QLatin1Char('\n'));
}
