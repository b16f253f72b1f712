/*
 * Funnels four kinds of message box through one helper, which fixes the text format and turns the
 * way the box was closed into an answer. Each call blocks its caller until the box is closed.
 */
#include "app/message_box.h"

namespace message_box {
namespace {

QMessageBox::StandardButton show(QWidget *parent, QMessageBox::Icon icon, const QString &title,
                                 const QString &text, QMessageBox::StandardButtons buttons)
{
    QMessageBox box(icon, title, text, buttons, parent);
    // Set before exec, since the default format is detected from the text and could turn it into
    // markup.
    box.setTextFormat(Qt::PlainText);
    const int result = box.exec();
    // A box closed by Escape or its close button answers with its escape button.
    if (box.clickedButton() == nullptr)
        return QMessageBox::NoButton;
    // With standard buttons only, exec returns the value of the one pressed, so the cast is exact.
    return static_cast<QMessageBox::StandardButton>(result);
}

} // namespace

void warning(QWidget *parent, const QString &title, const QString &text)
{
    // Ok is the only button, so the answer tells nothing and is dropped.
    show(parent, QMessageBox::Warning, title, text, QMessageBox::Ok);
}

void critical(QWidget *parent, const QString &title, const QString &text)
{
    show(parent, QMessageBox::Critical, title, text, QMessageBox::Ok);
}

void information(QWidget *parent, const QString &title, const QString &text)
{
    show(parent, QMessageBox::Information, title, text, QMessageBox::Ok);
}

QMessageBox::StandardButton question(QWidget *parent, const QString &title, const QString &text,
                                     QMessageBox::StandardButtons buttons)
{
    return show(parent, QMessageBox::Question, title, text, buttons);
}

} // namespace message_box
