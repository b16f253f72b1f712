#pragma once

#include <QtWidgets/QMessageBox>

class QString;
class QWidget;

// The program's message boxes. Every text is shown as plain text: profile names, table names
// and servers' error messages come from outside and must never be rendered as markup.
namespace message_box {

void warning(QWidget *parent, const QString &title, const QString &text);
void critical(QWidget *parent, const QString &title, const QString &text);
void information(QWidget *parent, const QString &title, const QString &text);

// A question with the given buttons and no default button; gives the button pressed
// (QMessageBox::NoButton when the box is closed without one, e.g. by Escape without an
// escape button).
QMessageBox::StandardButton question(QWidget *parent, const QString &title, const QString &text,
                                     QMessageBox::StandardButtons buttons);

} // namespace message_box
