/*
 * Polls for the active modal widget on a timer and answers it, so that a program call blocked in a
 * dialog's own event loop returns to the test. The queues behind press, choose_file and
 * handle_dialog are used up from the front, one entry per dialog of the matching kind, so they
 * have to be filled before the program opens the dialog. The message boxes met are kept in boxes_,
 * and boxes_mismatch later holds that list against the expected one, where an empty result means a
 * match.
 */
#include "support/modal_answerer.h"

#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>

ModalAnswerer::ModalAnswerer()
{
    // In milliseconds. The timer also fires inside the event loop that a modal exec() runs, which
    // is how poll gets its turn while the test's own call is still blocked.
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
        // qFail records the failure but does not leave this function, so a blank box still has to
        // be returned.
        QTest::qFail("no message box was shown", __FILE__, __LINE__);
        return {QMessageBox::NoIcon, {}, {}, nullptr, Qt::AutoText};
    }
    return boxes_.last();
}

// Forgets only what was seen. Answers still queued stay and go to the next dialogs.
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
    // The order matters: QMessageBox and QFileDialog are QDialogs too, so the general case has to
    // come last. A modal widget that is no QDialog is left alone.
    if (auto *box = qobject_cast<QMessageBox *>(modal))
        answer(box);
    else if (auto *files = qobject_cast<QFileDialog *>(modal))
        answer(files);
    else if (auto *dialog = qobject_cast<QDialog *>(modal))
        answer(dialog);
}

void ModalAnswerer::answer(QMessageBox *box)
{
    // Recorded before the click, because click() runs the connected slots at once and they may
    // already look at the list.
    boxes_.append(
        {box->icon(), box->windowTitle(), box->text(), box->parentWidget(), box->textFormat()});
    QAbstractButton *button = nullptr;
    if (!buttons_.empty()) {
        // Null when the box has no such button. The entry is used up all the same: a queued Yes
        // meeting a box with only OK is dropped, and the box gets Escape.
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
    // Stays empty both when nothing is queued and when an empty path was queued, so both cancel
    // the dialog.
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
    // Set before the handler is scheduled, so that the polls until it has run skip this dialog. A
    // box opened on top of it is a different widget and is still answered.
    busy_ = dialog;
    // Qt never fires a timer again while its own slot runs, so the handler runs from a timer
    // of its own: the polling goes on meanwhile and answers the boxes that the handler opens.
    QPointer<QDialog> guard(dialog);
    // With this as the context, the call is dropped if the answerer is destroyed first; guard
    // turns null if the dialog is, and the handler is then not run.
    QTimer::singleShot(0, this, [this, guard, handler = std::move(handler)] {
        if (guard)
            handler(guard);
        // A second dialog met while the handler ran may have put itself into busy_; its mark is
        // kept. Once busy_ is null, a dialog that the handler left open is met again by poll, and
        // takes the next handler or is rejected.
        if (!guard || busy_ == guard)
            busy_ = nullptr;
    });
}

namespace {

// Texts of megabytes are shown by their start, so that a failure message stays readable.
constexpr qsizetype SHOWN_LENGTH = 300;

QString shown(const QString &text)
{
    // A text of exactly 300 characters is shown whole; one of 301 is cut to its first 300,
    // followed by "... (301 characters)".
    if (text.size() <= SHOWN_LENGTH)
        return text;
    return text.left(SHOWN_LENGTH) + QStringLiteral("... (%1 characters)").arg(text.size());
}

QString icon_name(QMessageBox::Icon icon)
{
    switch (icon) {
    case QMessageBox::NoIcon:
        return QStringLiteral("NoIcon");
    case QMessageBox::Information:
        return QStringLiteral("Information");
    case QMessageBox::Warning:
        return QStringLiteral("Warning");
    case QMessageBox::Critical:
        return QStringLiteral("Critical");
    case QMessageBox::Question:
        return QStringLiteral("Question");
    }
    return QString::number(int(icon));
}

// Only the address: the parent may be gone by the time a test looks at the box.
QString address(const QWidget *widget)
{
    return widget == nullptr ? QStringLiteral("none")
                             : QStringLiteral("0x%1").arg(quintptr(widget), 0, 16);
}

QString describe(const ExpectedBox &box)
{
    QString text;
    switch (box.match) {
    case BoxText::Whole:
        text = shown(box.text);
        break;
    case BoxText::Prefix:
        text = QStringLiteral("text starting with \"%1\"").arg(shown(box.text));
        break;
    case BoxText::Pattern:
        text = QStringLiteral("text matching %1").arg(shown(box.text));
        break;
    }
    QString line = QStringLiteral("[%1] %2: %3").arg(icon_name(box.icon), box.title, text);
    // Named only when the expectation gives one, as differences() checks it only then.
    if (box.parent != nullptr)
        line += QStringLiteral(" (parent %1)").arg(address(box.parent));
    return line;
}

// Where two texts part, with a little of each from there.
QString parting(const QString &seen, const QString &expected)
{
    // Counts the leading characters that agree, and stops at the end of the shorter text when that
    // one begins the other.
    qsizetype same = 0;
    while (same < seen.size() && same < expected.size() && seen[same] == expected[same])
        ++same;
    // Starts up to 20 characters early for context: texts that part at 50 are both shown from 30
    // to 109, texts that part at 5 from their start.
    const qsizetype from = qMax<qsizetype>(0, same - 20);
    // Both excerpts go in with one arg call, so that a "%3" inside the seen text is not taken for
    // a place to fill.
    return QStringLiteral("text parts from the expected one at character %1: \"%2\", not \"%3\"")
        .arg(same)
        .arg(shown(seen.mid(from, 80)), shown(expected.mid(from, 80)));
}

QString text_difference(const QString &seen, const ExpectedBox &expected)
{
    switch (expected.match) {
    case BoxText::Whole:
        return seen == expected.text ? QString() : parting(seen, expected.text);
    case BoxText::Prefix:
        // Only as much of the seen text as the prefix is long is compared, so that what follows it
        // does not show up as a difference.
        if (!seen.startsWith(expected.text))
            return parting(seen.left(expected.text.size()), expected.text);
        // A prefix promises that something follows, such as the reason for an error; a box that
        // ends right after it is reported too.
        if (seen.size() == expected.text.size())
            return QStringLiteral("text is the prefix alone, with nothing after it");
        return {};
    case BoxText::Pattern: {
        // A broken pattern is reported as such, so that it does not pass for a box with the wrong
        // text.
        const QRegularExpression pattern(expected.text);
        if (!pattern.isValid())
            return QStringLiteral("pattern %1 is not valid: %2")
                .arg(expected.text, pattern.errorString());
        return pattern.match(seen).hasMatch()
            ? QString()
            : QStringLiteral("text does not match %1").arg(shown(expected.text));
    }
    }
    // Reached only by a value outside the enumeration; being non-empty, it counts as a difference.
    return QStringLiteral("unknown way of matching the text");
}

// Gathers each field that differs instead of stopping at the first, so one failure message shows
// them together. An empty list means the box fits.
QStringList differences(const ModalAnswerer::Box &seen, const ExpectedBox &expected)
{
    QStringList found;
    if (seen.icon != expected.icon)
        found << QStringLiteral("icon %1, not %2")
                     .arg(icon_name(seen.icon), icon_name(expected.icon));
    if (seen.title != expected.title)
        found << QStringLiteral("title \"%1\", not \"%2\"").arg(seen.title, expected.title);
    if (const QString text = text_difference(seen.text, expected); !text.isEmpty())
        found << text;
    if (expected.parent != nullptr && seen.parent != expected.parent)
        found << QStringLiteral("parent %1, not %2")
                     .arg(address(seen.parent), address(expected.parent));
    // Checked without a field in ExpectedBox. A QMessageBox whose format was never set has
    // AutoText and is reported here, even when its title and text fit.
    if (seen.format != Qt::PlainText)
        found << QStringLiteral("text format %1, not plain text").arg(int(seen.format));
    return found;
}

} // namespace

QString describe(const QList<ModalAnswerer::Box> &boxes)
{
    QStringList lines;
    for (const auto &box : boxes)
        lines << QStringLiteral("[%1] %2: %3").arg(icon_name(box.icon), box.title, shown(box.text));
    return lines.isEmpty() ? QStringLiteral("(no boxes)") : lines.join(QLatin1Char('\n'));
}

QString boxes_mismatch(const QList<ModalAnswerer::Box> &boxes, const QList<ExpectedBox> &expected)
{
    QStringList problems;
    // With unequal counts the boxes are not compared in pairs, since one missing box would shift
    // those after it and report them as wrong. The two lists below show which one is missing.
    if (boxes.size() != expected.size()) {
        problems << QStringLiteral("%1 box(es) expected, %2 seen")
                        .arg(expected.size())
                        .arg(boxes.size());
    } else {
        for (qsizetype i = 0; i < boxes.size(); ++i) {
            const QStringList found = differences(boxes[i], expected[i]);
            // Boxes are numbered from 1 in the message, so the first one, at index 0, is "box 1".
            if (!found.isEmpty())
                problems << QStringLiteral("box %1: %2")
                                .arg(i + 1)
                                .arg(found.join(QStringLiteral("; ")));
        }
    }
    if (problems.isEmpty())
        return {};
    QStringList wanted;
    for (const ExpectedBox &box : expected)
        wanted << describe(box);
    return problems.join(QLatin1Char('\n')) + QStringLiteral("\nexpected:\n")
        + (wanted.isEmpty() ? QStringLiteral("(no boxes)") : wanted.join(QLatin1Char('\n')))
        + QStringLiteral("\nseen:\n") + describe(boxes);
}

// Goes through the list form, so no box at all, or a second one, is a mismatch as well.
QString box_mismatch(const QList<ModalAnswerer::Box> &boxes, const ExpectedBox &expected)
{
    return boxes_mismatch(boxes, {expected});
}
