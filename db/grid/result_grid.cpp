#include "db/grid/result_grid.h"

#include "db/grid/column_widths.h"
#include "db/grid/text_widths.h"

#include <QtCore/QSignalBlocker>
#include <QtCore/QVariant>
#include <QtWidgets/QTableWidget>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace {

// A grid item whose text lives in a chunk of the grid's CellTexts rather than
// in a QVariant and QString of its own: a plain item costs some 220 bytes of
// heap per cell, this one about 120. Once its text is set again (an edit in
// place, setText, setData) the base class holds the text as usual.
class CompactItem final : public QTableWidgetItem
{
public:
    CompactItem(RowChunk *chunk, std::uint32_t offset) : offset_(offset), chunk_(chunk)
    {
        chunk_->ref();
    }
    CompactItem(const CompactItem &other)
        : QTableWidgetItem(other), offset_(other.offset_), chunk_(other.chunk_)
    {
        if (chunk_)
            chunk_->ref();
    }
    CompactItem &operator=(const CompactItem &) = delete;
    ~CompactItem() override { release(); }

    QTableWidgetItem *clone() const override { return new CompactItem(*this); }

    QVariant data(int role) const override
    {
        if (chunk_ && is_text_role(role))
            return CellTexts::text_at(*chunk_, offset());
        return QTableWidgetItem::data(role);
    }

    void setData(int role, const QVariant &value) override
    {
        // The base class stores the new value and tells the model, so views and
        // signals see the change as for any item.
        offset_ |= TOUCHED;
        if (is_text_role(role))
            release();
        QTableWidgetItem::setData(role, value);
    }

    // The kept text's UTF-8, while the item holds it and no data of any other role.
    bool plain_utf8(std::string_view &utf8) const
    {
        if (!chunk_ || (offset_ & TOUCHED) != 0)
            return false;
        utf8 = CellTexts::utf8_at(*chunk_, offset());
        // A chunk kept as the database gave it may hold bytes that are not the text shown.
        return chunk_->layout() != RowChunk::Layout::Values || CellTexts::is_plain_utf8(utf8);
    }

private:
    // Offsets stay far below this: a chunk is 64 KiB, or holds one long text at
    // offset 0.
    static constexpr std::uint32_t TOUCHED = 0x80000000u;

    static bool is_text_role(int role) { return role == Qt::DisplayRole || role == Qt::EditRole; }
    std::uint32_t offset() const { return offset_ & ~TOUCHED; }

    void release()
    {
        if (chunk_) {
            chunk_->deref();
            chunk_ = nullptr;
        }
    }

    // Declared first so that, where the ABI allows, it fills the base's tail
    // padding.
    std::uint32_t offset_;
    RowChunk *chunk_;
};

#if !defined(_MSC_VER)
static_assert(sizeof(CompactItem) <= sizeof(QTableWidgetItem) + sizeof(void *),
              "the offset should sit in QTableWidgetItem's tail padding");
#endif

} // namespace

ResultGrid::ResultGrid(QWidget *parent) : ResultGrid(0, 0, parent) { }

ResultGrid::ResultGrid(int rows, int columns, QWidget *parent)
    : QTableWidget(rows, columns, parent), kept_widths_(std::make_shared<KeptWidths>())
{
    // A change of shape that the model reports (rows or columns added, removed or moved,
    // sorting, a reset) ends the kept texts; a change of cells is noted.
    const QAbstractItemModel *grid_model = model();
    const auto forget = [this] { forget_texts(); };
    connect(grid_model, &QAbstractItemModel::dataChanged, this, &ResultGrid::cells_changed);
    connect(grid_model, &QAbstractItemModel::rowsInserted, this, forget);
    connect(grid_model, &QAbstractItemModel::rowsRemoved, this, forget);
    connect(grid_model, &QAbstractItemModel::rowsMoved, this, forget);
    connect(grid_model, &QAbstractItemModel::columnsInserted, this, forget);
    connect(grid_model, &QAbstractItemModel::columnsRemoved, this, forget);
    connect(grid_model, &QAbstractItemModel::columnsMoved, this, forget);
    connect(grid_model, &QAbstractItemModel::layoutChanged, this, forget);
    connect(grid_model, &QAbstractItemModel::modelReset, this, forget);
}

ResultGrid::~ResultGrid()
{
    // The base class deletes the model, which reports its rows going as it goes: by then the
    // texts are gone.
    disconnect(model(), nullptr, this, nullptr);
}

void ResultGrid::fill(const QStringList &column_names, CellTexts texts)
{
    Q_ASSERT(texts.columns() == int(column_names.size()));
    const bool updates_were_enabled = updatesEnabled();
    setUpdatesEnabled(false);

    // Emptying first drops all old items in one pass; changing the column count under many
    // rows would move the rest of the table once for every row.
    forget_texts();
    setRowCount(0);
    setColumnCount(int(column_names.size()));
    setHorizontalHeaderLabels(column_names);
    setRowCount(int(texts.rows()));

    const int rows = rowCount();
    const int columns = columnCount();
    QAbstractItemModel *grid_model = model();
    {
        // One dataChanged per item would have the view look up each cell's rectangle; one
        // signal for the whole range follows instead.
        const QSignalBlocker blocker(grid_model);
        // The items read their texts from the cells' places when asked.
        CellTexts::Reader reader(texts, CellTexts::Reader::Taking::Places);
        CellTexts::Cell cell;
        auto aside = texts.unencodable().cbegin();
        const auto aside_end = texts.unencodable().cend();
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns && reader.next(cell); ++c) {
                if (cell.has_text) {
                    setItem(r, c, new CompactItem(cell.chunk, cell.offset));
                } else if (aside != aside_end && aside->first == qsizetype(r) * columns + c) {
                    setItem(r, c, new QTableWidgetItem(aside->second));
                    ++aside;
                }
            }
        }
    }
    if (rows > 0 && columns > 0)
        Q_EMIT grid_model->dataChanged(grid_model->index(0, 0),
                                       grid_model->index(rows - 1, columns - 1));
    if (columns > 0) {
        texts_ = std::move(texts);
        rows_ = rows;
        columns_ = columns;
        kept_ = true;
    }

    resize_columns();
    setUpdatesEnabled(updates_were_enabled);
}

void ResultGrid::resize_columns()
{
    resize_columns_to_contents(
        this,
        [this](int row, int column, std::string_view &utf8) {
            const auto *cell = dynamic_cast<const CompactItem *>(item(row, column));
            return cell != nullptr && cell->plain_utf8(utf8);
        },
        *kept_widths_);
}

void ResultGrid::share_kept_widths(const ResultGrid &other)
{
    kept_widths_ = other.kept_widths_;
}

std::optional<KeptTexts> ResultGrid::kept_texts() const
{
    if (!kept_ || rowCount() != rows_ || columnCount() != columns_)
        return std::nullopt;
    std::sort(changed_.begin(), changed_.end());
    changed_.erase(std::unique(changed_.begin(), changed_.end()), changed_.end());
    return KeptTexts {texts_, changed_};
}

void ResultGrid::cells_changed(const QModelIndex &top_left, const QModelIndex &bottom_right)
{
    // More changed cells than this at once (a reset of everything, say) end the kept texts.
    constexpr qsizetype MAX_CHANGED_AT_ONCE = 4096;
    if (!kept_)
        return;
    const qsizetype rows = bottom_right.row() - top_left.row() + 1;
    const qsizetype columns = bottom_right.column() - top_left.column() + 1;
    if (rows <= 0 || columns <= 0)
        return;
    if (rows * columns > MAX_CHANGED_AT_ONCE) {
        forget_texts();
        return;
    }
    for (int r = top_left.row(); r <= bottom_right.row(); ++r) {
        for (int c = top_left.column(); c <= bottom_right.column(); ++c)
            changed_.push_back(qsizetype(r) * columns_ + c);
    }
}

void ResultGrid::forget_texts()
{
    // The items keep their own references; the chunks go with the last of them.
    texts_ = CellTexts();
    changed_ = {};
    kept_ = false;
}

void fill_result_grid(ResultGrid *grid, const QStringList &column_names,
                      const std::vector<Row> &rows)
{
    CellTexts texts(int(column_names.size()));
    for (const Row &row : rows)
        texts.add_row(row);
    grid->fill(column_names, std::move(texts));
}

void fill_result_grid(ResultGrid *grid, const QStringList &column_names, std::vector<Row> &&rows)
{
    CellTexts texts(int(column_names.size()));
    for (Row &row : rows) {
        texts.add_row(row);
        Row().swap(row);
    }
    grid->fill(column_names, std::move(texts));
}

void fill_result_grid(ResultGrid *grid, const QStringList &column_names, CompactRows &&rows)
{
    grid->fill(column_names, CellTexts(std::move(rows)));
}

void fill_result_grid(ResultGrid *grid, const QStringList &column_names, CellTexts &&texts)
{
    grid->fill(column_names, std::move(texts));
}
