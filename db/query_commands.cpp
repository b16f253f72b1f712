#include "app/main_window.h"

#include "app/message_box.h"
#include "db/backends/compact_rows.h"
#include "db/grid/result_grid.h"
#include "db/sql/query_text.h"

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
    const QueryText query = query_text(*query_edit->document());
    if (query.sql.isEmpty()) {
        message_box::warning(this, QStringLiteral("Error"), QStringLiteral("Query is empty"));
        return;
    }

    QString success;
    try {
        auto cursor = current_connection->cursor();
        cursor->execute(query.sql);
        const QStringList columns = cursor->description();
        CompactRows rows;
        if (!columns.isEmpty())
            rows = cursor->fetch_compact();
        // Committed whether or not the text yields rows: a change made by a statement that
        // returns rows (RETURNING, a script that ends in a query) would otherwise be lost at
        // the disconnect, and a server transaction left open keeps its locks and snapshot.
        // The cursor is closed before the grid is touched and before any box, so that a
        // failing commit or close leaves the grid as it was and is never reported after a
        // success.
        current_connection->commit();
        cursor->close();
        if (!columns.isEmpty()) {
            success = QStringLiteral("Query returned %1 rows").arg(qulonglong(rows.rows()));
            fill_result_grid(results_table, columns, std::move(rows));
            tabs->setCurrentIndex(1);
        } else {
            success = QStringLiteral("Query executed successfully");
        }
    } catch (const std::exception &error) {
        message_box::critical(this, QStringLiteral("Query Error"),
                              QStringLiteral("Failed to execute query:\n") + failure_message(error)
                                  + failure_place(query, failure_statement(error)));
        return;
    }
    message_box::information(this, QStringLiteral("Success"), success);
}
