#include "app/main_window.h"

#include "app/message_box.h"
#include "db/result_grid.h"

#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTextEdit>

#include <exception>

void SQLManagerWindow::execute_query()
{
    if (!current_connection) {
        message_box::warning(this, QStringLiteral("Error"),
                             QStringLiteral("Not connected to database"));
        return;
    }
    // trimmed() removes exactly the characters with Unicode's White_Space property.
    const QString query = query_edit->toPlainText().trimmed();
    if (query.isEmpty()) {
        message_box::warning(this, QStringLiteral("Error"), QStringLiteral("Query is empty"));
        return;
    }

    QString success;
    try {
        auto cursor = current_connection->cursor();
        cursor->execute(query);
        const QStringList columns = cursor->description();
        if (!columns.isEmpty()) {
            CellTexts rows = cursor->fetch_texts();
            // Closed before the grid is touched and before any box, so that a failing close
            // leaves the grid as it was and is never reported after a success.
            cursor->close();
            success = QStringLiteral("Query returned %1 rows").arg(rows.rows());
            fill_result_grid(results_table, columns, std::move(rows));
            tabs->setCurrentIndex(1);
        } else {
            current_connection->commit();
            cursor->close();
            success = QStringLiteral("Query executed successfully");
        }
    } catch (const std::exception &error) {
        message_box::critical(this, QStringLiteral("Query Error"),
                              QStringLiteral("Failed to execute query:\n") + failure_message(error));
        return;
    }
    message_box::information(this, QStringLiteral("Success"), success);
}
