/*
 * Asks for a path and passes the results table to write_grid_csv, then reports the outcome in a
 * message box. An empty table or a cancelled dialog ends the command before a file is opened.
 */
#include "app/main_window.h"

#include "app/message_box.h"
#include "db/csv/csv_export.h"

#include <QtWidgets/QFileDialog>
#include <QtWidgets/QTableWidget>

void SQLManagerWindow::export_to_csv()
{
    const int rows = results_table->rowCount();
    if (rows == 0) {
        message_box::warning(this, QStringLiteral("Error"), QStringLiteral("No results to export"));
        return;
    }
    const QString path
        = QFileDialog::getSaveFileName(this, QStringLiteral("Export to CSV"), QString(),
                                       QStringLiteral("CSV Files (*.csv);;All Files (*)"));
    if (path.isEmpty())
        return;
    if (const auto failure = write_grid_csv(*results_table, path)) {
        message_box::critical(this, QStringLiteral("Export Error"),
                              QStringLiteral("Failed to export:\n") + *failure);
        return;
    }
    // The count leaves out the header record: 3 rows make a file of 4 records.
    message_box::information(
        this, QStringLiteral("Success"),
        QStringLiteral("Exported %1 rows to:\n%2").arg(QString::number(rows), path));
}
