#include "app/main_window.h"

#include "app/message_box.h"
#include "app/write_all.h"
#include "db/csv_export.h"
#include "db/csv_writer.h"
#include "db/result_grid.h"

#include <QtCore/QFile>
#include <QtCore/QStringEncoder>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QTableWidget>

#include <exception>
#include <string_view>
#include <vector>

namespace {

// Records gathered in memory are written out in pieces of about this size: small enough that
// the system copies each from the cache, and the whole CSV text is never in memory at once.
constexpr qsizetype FLUSH_BYTES = qsizetype(256) << 10;

QString file_failure(const QFile &file)
{
    return QStringLiteral("%1: %2").arg(file.errorString(), file.fileName());
}

QString unencodable(const QString &where)
{
    return where + QStringLiteral(" holds a character that UTF-8 cannot encode");
}

QString cell_name(int row, int column)
{
    return QStringLiteral("the cell in row %1, column %2").arg(row + 1).arg(column + 1);
}

class GridCsvWriter
{
public:
    GridCsvWriter(const QTableWidget &grid, QFile &file) : grid_(grid), file_(file) { }

    std::optional<QString> write()
    {
        const int columns = grid_.columnCount();
        for (int c = 0; c < columns; ++c) {
            const QTableWidgetItem *item = grid_.horizontalHeaderItem(c);
            if (item == nullptr)
                return QStringLiteral("column %1 has no header").arg(c + 1);
            if (!writer_.field(item->text()))
                return unencodable(QStringLiteral("the header of column %1").arg(c + 1));
        }
        writer_.end_record();
        if (!flush())
            return file_failure(file_);

        // The texts of a grid that kept the shape it was filled with are read where the fill
        // keeps them, in order; only the cells changed since are read from their items.
        const std::optional<FilledTexts> filled = filled_texts(grid_);
        const CellTexts none;
        CellTexts::Reader reader(filled ? filled->texts : none);
        const std::vector<qsizetype> no_changes;
        const std::vector<qsizetype> &changes = filled ? filled->changed : no_changes;
        auto changed = changes.cbegin();
        CellTexts::Cell cell;
        std::vector<std::string_view> fields(static_cast<std::size_t>(columns));
        std::vector<QByteArray> item_texts(static_cast<std::size_t>(columns));
        const int rows = grid_.rowCount();
        // Without cells that lack a text, a row with no changed cell is written straight from
        // where the texts are kept.
        const bool all_kept = filled && filled->texts.cells_without_text() == 0;
        qsizetype index = 0;
        for (int r = 0; r < rows; ++r) {
            const qsizetype row_end = index + columns;
            if (all_kept && (changed == changes.cend() || *changed >= row_end)) {
                writer_.record_utf8(columns, [&](qsizetype) {
                    reader.next(cell);
                    return std::string_view(cell.text, cell.size);
                });
                index = row_end;
            } else {
                for (int c = 0; c < columns; ++c, ++index) {
                    bool stored = filled && reader.next(cell) && cell.has_text;
                    if (changed != changes.cend() && *changed == index) {
                        stored = false;
                        ++changed;
                    }
                    if (stored) {
                        fields[std::size_t(c)] = std::string_view(cell.text, cell.size);
                        continue;
                    }
                    QByteArray &text = item_texts[std::size_t(c)];
                    if (const auto failure = item_text(r, c, text))
                        return stop(*failure);
                    fields[std::size_t(c)]
                        = std::string_view(text.constData(), std::size_t(text.size()));
                }
                writer_.record_utf8(fields.data(), columns);
            }
            if (writer_.size() >= FLUSH_BYTES && !flush())
                return file_failure(file_);
        }
        if (!flush())
            return file_failure(file_);
        return std::nullopt;
    }

private:
    // The UTF-8 text of the cell's item.
    std::optional<QString> item_text(int row, int column, QByteArray &utf8)
    {
        const QTableWidgetItem *item = grid_.item(row, column);
        if (item == nullptr)
            return cell_name(row, column) + QStringLiteral(" is missing");
        QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
        utf8 = encoder.encode(item->text());
        if (encoder.hasError())
            return unencodable(cell_name(row, column));
        return std::nullopt;
    }

    // A record that cannot be completed is dropped; the ones before it still reach the file.
    QString stop(const QString &failure)
    {
        writer_.discard_record();
        return flush() ? failure : file_failure(file_);
    }

    bool flush()
    {
        const qsizetype size = writer_.size();
        const bool written = write_all(file_, writer_.data(), size);
        writer_.clear_records();
        return written;
    }

    const QTableWidget &grid_;
    QFile &file_;
    CsvRecordWriter writer_;
};

} // namespace

std::optional<QString> write_grid_csv(const QTableWidget &grid, const QString &path)
{
    QFile file(path);
    // Binary and unbuffered: the bytes are ours, CR LF included, and no text mode may touch
    // them; the writer buffers on its own.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return file_failure(file);
    std::optional<QString> failure;
    try {
        failure = GridCsvWriter(grid, file).write();
    } catch (const std::exception &error) {
        failure = QString::fromLocal8Bit(error.what());
    }
    file.close();
    if (!failure && file.error() != QFileDevice::NoError)
        failure = file_failure(file);
    return failure;
}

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
    message_box::information(
        this, QStringLiteral("Success"),
        QStringLiteral("Exported %1 rows to:\n%2").arg(QString::number(rows), path));
}
