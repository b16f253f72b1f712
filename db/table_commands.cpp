#include "app/main_window.h"

#include "app/message_box.h"
#include "db/backends/own_statement.h"
#include "db/backends/user_text.h"
#include "db/grid/result_grid.h"
#include "db/sql/sql_dialect.h"

#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableWidget>

#include <exception>

namespace {

// The kind of the open connection. It is the kind of the profile at the selector's current
// index, since every change of the selection closes the connection.
DatabaseKind connected_kind(const SQLManagerWindow &window)
{
    if (!window.current_kind)
        throw DatabaseError(QStringLiteral("the kind of the open connection is not known"));
    return *window.current_kind;
}

} // namespace

void SQLManagerWindow::refresh_tables()
{
    if (!current_connection)
        return;
    try {
        StatementResult listing
            = run_own_statement(*current_connection, table_list_statement(connected_kind(*this)));
        const QStringList names = CellTexts(std::move(listing.rows)).column_texts(0);

        table_list->setRowCount(int(names.size()));
        for (int i = 0; i < int(names.size()); ++i)
            table_list->setItem(i, 0, new QTableWidgetItem(names[i]));
    } catch (const std::exception &error) {
        const QString lost = connection_lost_line(error);
        if (!lost.isEmpty())
            disconnect_database();
        message_box::warning(this, QStringLiteral("Error"),
                             QStringLiteral("Failed to retrieve tables:\n") + failure_message(error)
                                 + lost);
    }
}

void SQLManagerWindow::on_table_selected(int row, int /*column*/)
{
    if (const QTableWidgetItem *item = table_list->item(row, 0))
        browse_table(item->text());
}

void SQLManagerWindow::browse_table(const QString &name)
{
    if (!current_connection)
        return;
    try {
        // Everything is fetched and the cursor closed before the grid is touched, so that a
        // failure leaves the grid as it was.
        StatementResult browsed
            = run_own_statement(*current_connection, browse_statement(connected_kind(*this), name));
        fill_result_grid(browser_table, browsed.columns, std::move(browsed.rows));
        tabs->setCurrentIndex(2);
    } catch (const std::exception &error) {
        const QString lost = connection_lost_line(error);
        if (!lost.isEmpty())
            disconnect_database();
        message_box::warning(this, QStringLiteral("Error"),
                             QStringLiteral("Failed to browse table:\n") + failure_message(error)
                                 + lost);
    }
}
