#include "db/csv/csv_export.h"

#include "common/write_all.h"
#include "db/csv/csv_writer.h"
#include "db/grid/result_grid.h"

#include <QtCore/QFile>

#include <algorithm>
#include <exception>
#include <iterator>
#include <vector>

namespace {

// Records gathered in memory are written out in pieces of about this size: large enough that
// the writes' own cost is small (measured: 1 MiB exports 10 % faster than 256 KiB, 4 MiB
// slower, as the pieces no longer stay in the processor's cache), and the whole CSV text is
// never in memory at once.
constexpr qsizetype FLUSH_BYTES = qsizetype(1) << 20;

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

// A kept text is read ahead as the record writer copies short fields.
static_assert(CellTexts::READ_AHEAD >= std::size_t(CsvRecordWriter::FIELD_READ_AHEAD));

class GridCsvWriter
{
public:
    // `kept`: where the grid keeps its texts, if it does.
    GridCsvWriter(const QTableWidget &grid, std::optional<KeptTexts> kept, QFile &file)
        : grid_(grid), kept_(kept), file_(file)
    {
        // A piece and the record that crosses its end, mostly.
        writer_.reserve_bytes(FLUSH_BYTES + (qsizetype(64) << 10));
    }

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
        const int rows = grid_.rowCount();
        if (columns == 0) {
            for (int r = 0; r < rows; ++r)
                writer_.end_record();
        } else if (const auto failure = write_cells(qsizetype(rows) * columns, columns)) {
            return failure;
        }
        if (!flush())
            return file_failure(file_);
        return std::nullopt;
    }

private:
    // The cells in order, row after row. The texts of a grid that kept the shape it was filled
    // with are read where the fill keeps them, in runs straight into the record writer; only
    // the cells changed since, and those without a kept text, are read from their items.
    std::optional<QString> write_cells(qsizetype cells, int columns)
    {
        const std::optional<KeptTexts> &filled = kept_;
        std::vector<qsizetype> from_items;
        if (filled) {
            const std::vector<qsizetype> &missing = filled->texts.cells_without_text();
            std::set_union(filled->changed.cbegin(), filled->changed.cend(), missing.cbegin(),
                           missing.cend(), std::back_inserter(from_items));
        }
        const CellTexts none;
        CellTexts::Reader reader(filled ? filled->texts : none);
        CellTexts::Cell cell;
        auto next_item = from_items.cbegin();
        for (qsizetype index = 0; index < cells;) {
            const qsizetype item_at = !filled    ? index
                : next_item != from_items.cend() ? *next_item
                                                 : cells;
            if (const auto ready = qsizetype(reader.ready()); index < item_at && ready > 0) {
                const qsizetype run = std::min(item_at - index, ready);
                index += writer_.padded_fields(run, columns, FLUSH_BYTES, [&] {
                    reader.take(cell);
                    return CsvRecordWriter::PaddedField {cell.text, qsizetype(cell.size)};
                });
            } else {
                reader.next(cell); // the kept text, if any, in whose place the item's goes
                if (next_item != from_items.cend() && *next_item == index)
                    ++next_item;
                const int row = int(index / columns);
                const int column = int(index % columns);
                if (const auto failure = item_field(row, column))
                    return stop(*failure);
                if (++index % columns == 0)
                    writer_.end_record();
            }
            if (writer_.size() >= FLUSH_BYTES && !flush())
                return file_failure(file_);
        }
        return std::nullopt;
    }

    // Appends the text of the cell's item to the open record.
    std::optional<QString> item_field(int row, int column)
    {
        const QTableWidgetItem *item = grid_.item(row, column);
        if (item == nullptr)
            return cell_name(row, column) + QStringLiteral(" is missing");
        if (!writer_.field(item->text()))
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
    const std::optional<KeptTexts> kept_;
    QFile &file_;
    CsvRecordWriter writer_;
};

std::optional<QString> write_csv(const QTableWidget &grid, std::optional<KeptTexts> kept,
                                 const QString &path)
{
    QFile file(path);
    // Binary and unbuffered: the bytes are ours, CR LF included, and no text mode may touch
    // them; the writer buffers on its own.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return file_failure(file);
    std::optional<QString> failure;
    try {
        failure = GridCsvWriter(grid, kept, file).write();
    } catch (const std::exception &error) {
        failure = QString::fromLocal8Bit(error.what());
    }
    file.close();
    if (!failure && file.error() != QFileDevice::NoError)
        failure = file_failure(file);
    return failure;
}

} // namespace

std::optional<QString> write_grid_csv(const ResultGrid &grid, const QString &path)
{
    return write_csv(grid, grid.kept_texts(), path);
}

std::optional<QString> write_grid_csv(const QTableWidget &grid, const QString &path)
{
    return write_csv(grid, std::nullopt, path);
}
