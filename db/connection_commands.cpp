#include "app/main_window.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>

void SQLManagerWindow::disconnect_database()
{
    if (current_connection) {
        // A connection that fails to close is gone all the same.
        try {
            current_connection->close();
        } catch (const DatabaseError &) {
        }
        current_connection.reset();
    }
    status_label->setText(QStringLiteral("Not connected"));
    status_label->setStyleSheet(QString::fromLatin1(STATUS_NOT_CONNECTED_STYLE));
    connect_btn->setEnabled(true);
    disconnect_btn->setEnabled(false);
    table_list->setRowCount(0);
}
