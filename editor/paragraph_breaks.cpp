/*
 * An event filter on the editor swallows a Return or Enter press held with Shift and sends the
 * editor a copy without it.
 */
#include "editor/paragraph_breaks.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QTextEdit>

namespace {

class ShiftReturnFilter final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        // Other modifiers neither matter here nor get lost: Ctrl+Shift+Return goes on as
        // Ctrl+Return.
        if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter)
            || !key->modifiers().testFlag(Qt::ShiftModifier))
            return false;
        // The same key without Shift, which the filter lets through.
        QKeyEvent plain(QEvent::KeyPress, key->key(), key->modifiers() & ~Qt::ShiftModifier,
                        key->text(), key->isAutoRepeat(), ushort(key->count()));
        // Delivery is synchronous, so the event may live on the stack.
        QCoreApplication::sendEvent(watched, &plain);
        // Stops the original press, which would otherwise insert a line separator as well.
        return true;
    }
};

} // namespace

void break_paragraphs_on_shift_return(QTextEdit *editor)
{
    // The editor, as parent, owns the filter and deletes it.
    editor->installEventFilter(new ShiftReturnFilter(editor));
}
