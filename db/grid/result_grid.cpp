#include "db/grid/result_grid.h"

#include "db/grid/column_widths.h"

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
    CompactItem(TextChunk *chunk, std::uint32_t offset) : offset_(offset), chunk_(chunk)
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
            return chunk_->text_at(offset());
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

    // The kept text, while the item holds it and no data of any other role.
    bool plain_text(QString &text) const
    {
        if (!chunk_ || (offset_ & TOUCHED) != 0)
            return false;
        text = chunk_->text_at(offset());
        return true;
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
    TextChunk *chunk_;
};

#if !defined(_MSC_VER)
static_assert(sizeof(CompactItem) <= sizeof(QTableWidgetItem) + sizeof(void *),
              "the offset should sit in QTableWidgetItem's tail padding");
#endif

// What fill_result_grid put into a grid, kept while the grid has the rows and
// columns it filled: the texts, and the cells whose items changed since. A
// change of shape that the model reports (rows or columns added, removed or
// moved, sorting, a reset) ends it.
class FillRecord final : public QObject
{
public:
    FillRecord(QTableWidget *grid, CellTexts texts)
        : QObject(grid), texts_(std::move(texts)), rows_(grid->rowCount()),
          columns_(grid->columnCount())
    {
        setObjectName(QLatin1String(NAME));
        const QAbstractItemModel *model = grid->model();
        const auto forget = [this] { release(); };
        connect(model, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex &top_left, const QModelIndex &bottom_right) {
                    changed(top_left, bottom_right);
                });
        connect(model, &QAbstractItemModel::rowsInserted, this, forget);
        connect(model, &QAbstractItemModel::rowsRemoved, this, forget);
        connect(model, &QAbstractItemModel::rowsMoved, this, forget);
        connect(model, &QAbstractItemModel::columnsInserted, this, forget);
        connect(model, &QAbstractItemModel::columnsRemoved, this, forget);
        connect(model, &QAbstractItemModel::columnsMoved, this, forget);
        connect(model, &QAbstractItemModel::layoutChanged, this, forget);
        connect(model, &QAbstractItemModel::modelReset, this, forget);
    }

    static FillRecord *of(const QTableWidget &grid)
    {
        for (QObject *child : grid.children()) {
            if (child->objectName() == QLatin1String(NAME)) {
                if (auto *record = dynamic_cast<FillRecord *>(child))
                    return record;
            }
        }
        return nullptr;
    }

    std::optional<FilledTexts> texts(const QTableWidget &grid)
    {
        if (released_ || grid.rowCount() != rows_ || grid.columnCount() != columns_)
            return std::nullopt;
        std::sort(changed_.begin(), changed_.end());
        changed_.erase(std::unique(changed_.begin(), changed_.end()), changed_.end());
        return FilledTexts {texts_, changed_};
    }

private:
    static constexpr char NAME[] = "quarnveil_fill_record";
    // More changed cells than this at once (a reset of everything, say) end the
    // record.
    static constexpr qsizetype MAX_CHANGED_AT_ONCE = 4096;

    void changed(const QModelIndex &top_left, const QModelIndex &bottom_right)
    {
        if (released_)
            return;
        const qsizetype rows = bottom_right.row() - top_left.row() + 1;
        const qsizetype columns = bottom_right.column() - top_left.column() + 1;
        if (rows <= 0 || columns <= 0)
            return;
        if (rows * columns > MAX_CHANGED_AT_ONCE) {
            release();
            return;
        }
        for (int r = top_left.row(); r <= bottom_right.row(); ++r) {
            for (int c = top_left.column(); c <= bottom_right.column(); ++c)
                changed_.push_back(qsizetype(r) * columns_ + c);
        }
    }

    void release()
    {
        // The items keep their own references; the chunks go with the last of them.
        texts_ = CellTexts();
        changed_ = {};
        released_ = true;
    }

    CellTexts texts_;
    std::vector<qsizetype> changed_;
    int rows_;
    int columns_;
    bool released_ = false;
};

void fill_from_texts(QTableWidget *grid, const QStringList &column_names, CellTexts texts)
{
    Q_ASSERT(texts.columns() == int(column_names.size()));
    const bool updates_were_enabled = grid->updatesEnabled();
    grid->setUpdatesEnabled(false);

    // Emptying first drops all old items in one pass; changing the column count
    // under many rows would move the rest of the table once for every row.
    delete FillRecord::of(*grid);
    grid->setRowCount(0);
    grid->setColumnCount(int(column_names.size()));
    grid->setHorizontalHeaderLabels(column_names);
    grid->setRowCount(int(texts.rows()));

    const int rows = grid->rowCount();
    const int columns = grid->columnCount();
    QAbstractItemModel *model = grid->model();
    {
        // One dataChanged per item would have the view look up each cell's
        // rectangle; one signal for the whole range follows instead.
        const QSignalBlocker blocker(model);
        CellTexts::Reader reader(texts);
        CellTexts::Cell cell;
        auto aside = texts.unencodable().cbegin();
        const auto aside_end = texts.unencodable().cend();
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns && reader.next(cell); ++c) {
                if (cell.has_text) {
                    grid->setItem(r, c, new CompactItem(cell.chunk, cell.offset));
                } else if (aside != aside_end && aside->first == qsizetype(r) * columns + c) {
                    grid->setItem(r, c, new QTableWidgetItem(aside->second));
                    ++aside;
                }
            }
        }
    }
    if (rows > 0 && columns > 0)
        Q_EMIT model->dataChanged(model->index(0, 0), model->index(rows - 1, columns - 1));
    if (columns > 0)
        new FillRecord(grid, std::move(texts));

    resize_result_columns(grid);
    grid->setUpdatesEnabled(updates_were_enabled);
}

} // namespace

void fill_result_grid(QTableWidget *grid, const QStringList &column_names,
                      const std::vector<Row> &rows)
{
    CellTexts texts(int(column_names.size()));
    for (const Row &row : rows)
        texts.add_row(row);
    fill_from_texts(grid, column_names, std::move(texts));
}

void fill_result_grid(QTableWidget *grid, const QStringList &column_names, std::vector<Row> &&rows)
{
    CellTexts texts(int(column_names.size()));
    for (Row &row : rows) {
        texts.add_row(row);
        Row().swap(row);
    }
    fill_from_texts(grid, column_names, std::move(texts));
}

void fill_result_grid(QTableWidget *grid, const QStringList &column_names, CellTexts &&texts)
{
    fill_from_texts(grid, column_names, std::move(texts));
}

void resize_result_columns(QTableWidget *grid)
{
    resize_columns_to_contents(grid, [grid](int row, int column, QString &text) {
        const auto *item = dynamic_cast<const CompactItem *>(grid->item(row, column));
        return item != nullptr && item->plain_text(text);
    });
}

std::optional<FilledTexts> filled_texts(const QTableWidget &grid)
{
    FillRecord *record = FillRecord::of(grid);
    return record != nullptr ? record->texts(grid) : std::nullopt;
}
