#include "app/main_window.h"

#include "app/message_box.h"
#include "db/csv_export.h"
#include "db/csv_writer.h"
#include "db/result_grid.h"

#include <QtCore/QFile>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QTableWidget>

#include <exception>

namespace {

// The file is written in pieces of about this size, so that a large grid never needs its whole
// CSV text in memory at once.
constexpr qsizetype FLUSH_BYTES = qsizetype(1) << 20;

QString file_failure(const QFile &file, const QString &path)
{
    return QStringLiteral("%1: %2").arg(file.errorString(), path);
}

QString unencodable(const QString &where)
{
    return QStringLiteral("%1 holds a character that UTF-8 cannot encode").arg(where);
}

// Appends one data field; false when its text cannot be encoded.
bool append_cell(CsvRecordWriter &writer, const QTableWidgetItem &item)
{
    CellChars chars;
    if (compact_cell_chars(&item, chars)) {
        if (!chars.wide) {
            writer.field_latin1(chars.data, chars.length);
            return true;
        }
        return writer.field(
            QStringView(reinterpret_cast<const char16_t *>(chars.data), chars.length));
    }
    return writer.field(item.text());
}

std::optional<QString> write_records(const QTableWidget &grid, QFile &file, QByteArray &buffer)
{
    CsvRecordWriter writer(buffer);
    const auto flush = [&]() -> bool {
        if (buffer.isEmpty())
            return true;
        const bool written = file.write(buffer.constData(), buffer.size()) == buffer.size();
        buffer.resize(0);
        return written;
    };

    const int columns = grid.columnCount();
    for (int c = 0; c < columns; ++c) {
        const QTableWidgetItem *item = grid.horizontalHeaderItem(c);
        if (item == nullptr)
            return QStringLiteral("column %1 has no header").arg(c + 1);
        if (!writer.field(item->text()))
            return unencodable(QStringLiteral("the header of column %1").arg(c + 1));
    }
    writer.end_record();

    const int rows = grid.rowCount();
    for (int r = 0; r < rows; ++r) {
        const qsizetype record_start = buffer.size();
        for (int c = 0; c < columns; ++c) {
            const QTableWidgetItem *item = grid.item(r, c);
            std::optional<QString> failure;
            if (item == nullptr)
                failure = QStringLiteral("the cell in row %1, column %2 is missing");
            else if (!append_cell(writer, *item))
                failure = unencodable(QStringLiteral("the cell in row %1, column %2"));
            if (failure) {
                // The records before this one still reach the file.
                buffer.truncate(record_start);
                if (!flush())
                    return file_failure(file, file.fileName());
                return failure->arg(r + 1).arg(c + 1);
            }
        }
        writer.end_record();
        if (buffer.size() >= FLUSH_BYTES && !flush())
            return file_failure(file, file.fileName());
    }
    if (!flush())
        return file_failure(file, file.fileName());
    return std::nullopt;
}

} // namespace

std::optional<QString> write_grid_csv(const QTableWidget &grid, const QString &path)
{
    QFile file(path);
    // Binary and unbuffered: the bytes are ours, CR LF included, and no text mode may touch
    // them; the writer buffers on its own.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return file_failure(file, path);
    QByteArray buffer;
    buffer.reserve(FLUSH_BYTES + FLUSH_BYTES / 4);
    std::optional<QString> failure;
    try {
        failure = write_records(grid, file, buffer);
    } catch (const std::exception &error) {
        failure = QString::fromLocal8Bit(error.what());
    }
    file.close();
    if (!failure && file.error() != QFileDevice::NoError)
        failure = file_failure(file, path);
    return failure;
}

void SQLManagerWindow::export_to_csv()
{
    const int rows = results_table->rowCount();
    if (rows == 0) {
        message_box::warning(this, QStringLiteral("Error"), QStringLiteral("No results to export"));
        return;
    }
    const QString path =
        QFileDialog::getSaveFileName(this, QStringLiteral("Export to CSV"), QString(),
                                     QStringLiteral("CSV Files (*.csv);;All Files (*)"));
    if (path.isEmpty())
        return;
    if (const auto failure = write_grid_csv(*results_table, path)) {
        message_box::critical(this, QStringLiteral("Export Error"),
                              QStringLiteral("Failed to export:\n") + *failure);
        return;
    }
    message_box::information(this, QStringLiteral("Success"),
                             QStringLiteral("Exported %1 rows to:\n%2")
                                 .arg(QString::number(rows), path));
}
