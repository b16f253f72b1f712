#include "app/main_window.h"

#include "app/message_box.h"
#include "db/cell_text.h"
#include "db/result_grid.h"
#include "db/sql_dialect.h"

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
        auto cursor = current_connection->cursor();
        cursor->execute(table_list_statement(connected_kind(*this)));
        const std::vector<Row> rows = cursor->fetchall();
        QStringList names;
        names.reserve(qsizetype(rows.size()));
        for (const Row &row : rows)
            names.append(row.empty() ? QString() : cell_text(row.front()));
        cursor->close();

        table_list->setRowCount(int(names.size()));
        for (int i = 0; i < int(names.size()); ++i)
            table_list->setItem(i, 0, new QTableWidgetItem(names[i]));
    } catch (const std::exception &error) {
        message_box::warning(this, QStringLiteral("Error"),
                             QStringLiteral("Failed to retrieve tables:\n") + failure_message(error));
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
        auto cursor = current_connection->cursor();
        cursor->execute(browse_statement(connected_kind(*this), name));
        CellTexts rows = cursor->fetch_texts();
        const QStringList columns = cursor->description();
        // Closed before the grid is touched, so that a failure here leaves the grid as it was.
        cursor->close();

        fill_result_grid(browser_table, columns, std::move(rows));
        tabs->setCurrentIndex(2);
    } catch (const std::exception &error) {
        message_box::warning(this, QStringLiteral("Error"),
                             QStringLiteral("Failed to browse table:\n") + failure_message(error));
    }
}
