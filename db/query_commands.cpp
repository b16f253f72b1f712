/*
 * Runs the editor's text on the current connection and reports the outcome in a message box, with
 * any result columns and rows going to the grid. Each failed check returns early, so the grid and
 * the selected tab change only after a successful run that gave columns.
 */
#include "app/main_window.h"

#include "app/message_box.h"
#include "db/backends/user_text.h"
#include "db/grid/cell_texts.h"
#include "db/grid/result_grid.h"
#include "db/sql/query_text.h"

#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTextEdit>

#include <utility>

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

    TextOutcome outcome = run_user_text(*current_connection, current_kind, query);
    if (!outcome.succeeded) {
        // A connection that the server ended is closed first, so that the window shows it
        // while the box says why.
        if (outcome.connection_lost)
            disconnect_database();
        message_box::critical(this, QStringLiteral("Query Error"),
                              QStringLiteral("Failed to execute query:\n") + outcome.failure);
        return;
    }
    QString success;
    // Columns decide, not rows: a result with columns but no rows still goes to the grid and
    // reports 0 rows.
    if (!outcome.columns.isEmpty()) {
        // The count is taken before the std::move below, after which outcome.rows may no longer
        // hold the rows.
        success = QStringLiteral("Query returned %1 rows").arg(qulonglong(outcome.rows.rows()));
        fill_result_grid(results_table, outcome.columns, std::move(outcome.rows));
        tabs->setCurrentIndex(1);
    } else if (!outcome.note.isEmpty()) {
        success = outcome.note;
    } else {
        success = QStringLiteral("Query executed successfully");
    }
    message_box::information(this, QStringLiteral("Success"), success);
}
