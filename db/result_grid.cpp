#include "db/result_grid.h"

#include "db/cell_text.h"
#include "db/csv_writer.h"

#include <QtCore/QSignalBlocker>
#include <QtCore/QVariant>
#include <QtWidgets/QTableWidget>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace {

// The texts of a filled grid live in shared chunks rather than in one QVariant and QString per
// item: a plain item costs some 220 bytes of heap per cell, a compact one about 120.
//
// A chunk holds the cells' texts in the form the CSV export writes them: each cell's field
// (quoted where needed, UTF-8) followed by a comma, or by CR LF after the last cell of a row.
// So an unchanged grid exports by writing its chunks as they are, and a cell's text is its
// field read back. A field never spans two chunks; a row may. Every item that points into a
// chunk holds a reference on it. Items live on the GUI thread only, like the grid that owns
// them, so the count is a plain integer.
class TextChunk
{
public:
    static constexpr std::size_t DEFAULT_CAPACITY = 64 * 1024;

    static TextChunk *create(std::size_t capacity)
    {
        void *memory = ::operator new(sizeof(TextChunk) + capacity);
        return new (memory) TextChunk(capacity);
    }

    void ref() { ++refs_; }
    void deref()
    {
        if (--refs_ == 0) {
            this->~TextChunk();
            ::operator delete(this);
        }
    }

    char *bytes() { return reinterpret_cast<char *>(this + 1); }
    const char *bytes() const { return reinterpret_cast<const char *>(this + 1); }
    std::size_t free_space() const { return capacity_ - used_; }
    std::size_t used() const { return used_; }
    void grow(std::size_t count) { used_ += count; }

private:
    explicit TextChunk(std::size_t capacity) : capacity_(capacity) { }

    std::size_t capacity_;
    std::size_t used_ = 0;
    std::uint32_t refs_ = 1; // the creator's
};

// The text of the field that starts at `field`; the comma or CR LF after it ends the scan.
QString field_text(const char *field)
{
    if (*field != '"') {
        const char *end = field;
        while (*end != ',' && *end != '\r')
            ++end;
        return QString::fromUtf8(field, end - field);
    }
    QByteArray bytes;
    for (const char *p = field + 1;; ++p) {
        if (*p == '"') {
            if (p[1] != '"')
                break;
            ++p;
        }
        bytes += *p;
    }
    return QString::fromUtf8(bytes);
}

// A grid item whose text is a field in a TextChunk until the text is set again (by an edit in
// place or by setText); from then on the base class holds the text as usual.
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
            return field_text(chunk_->bytes() + offset_);
        return QTableWidgetItem::data(role);
    }

    void setData(int role, const QVariant &value) override
    {
        // The base class stores the new text and tells the model, so views and signals see
        // the change as for any item.
        if (is_text_role(role))
            release();
        QTableWidgetItem::setData(role, value);
    }

private:
    static bool is_text_role(int role) { return role == Qt::DisplayRole || role == Qt::EditRole; }

    void release()
    {
        if (chunk_) {
            chunk_->deref();
            chunk_ = nullptr;
        }
    }

    // Declared first so that, where the ABI allows, it fills the base's tail padding.
    std::uint32_t offset_;
    TextChunk *chunk_;
};

#if !defined(_MSC_VER)
static_assert(sizeof(CompactItem) <= sizeof(QTableWidgetItem) + sizeof(void *),
              "the offset should sit in QTableWidgetItem's tail padding");
#endif

// Writes the fields of one fill into chunks, row by row, and makes the items that point at
// them.
class ItemMaker
{
public:
    explicit ItemMaker(int column_count) : column_count_(column_count) { }
    ItemMaker(const ItemMaker &) = delete;
    ItemMaker &operator=(const ItemMaker &) = delete;
    ~ItemMaker()
    {
        for (TextChunk *chunk : chunks_)
            chunk->deref();
    }

    // The item of the cell in `column` of the current row. A text that CSV cannot hold gets a
    // plain item, and the chunks then no longer hold the whole grid.
    QTableWidgetItem *make(const Value &value, int column)
    {
        const char *separator = column + 1 == column_count_ ? "\r\n" : ",";
        const std::size_t separator_size = column + 1 == column_count_ ? 2 : 1;
        char *out = nullptr;
        char *end = nullptr;
        if (const auto *v = std::get_if<std::int64_t>(&value)) {
            out = reserve(NUMBER_TEXT_CAPACITY + separator_size);
            end = out + integer_text(*v, out);
        } else if (const auto *v = std::get_if<double>(&value)) {
            out = reserve(NUMBER_TEXT_CAPACITY + separator_size);
            end = out + float_text(*v, out);
        } else if (std::holds_alternative<Null>(value)) {
            out = reserve(4 + separator_size);
            end = std::copy_n("None", 4, out);
        } else {
            const auto *v = std::get_if<QString>(&value);
            const QString text = v != nullptr ? QString() : cell_text(value);
            const QString &shown = v != nullptr ? *v : text;
            if (!encode(shown, separator_size, out, end)) {
                whole_ = false;
                return new QTableWidgetItem(shown);
            }
            // A record of one empty field is written as "".
            if (end == out && column_count_ == 1)
                end = std::copy_n("\"\"", 2, out);
        }
        end = std::copy_n(separator, separator_size, end);
        // A chunk bigger than 4 GiB would only ever hold one field, at offset 0.
        auto *item = new CompactItem(chunk_, std::uint32_t(out - chunk_->bytes()));
        chunk_->grow(std::size_t(end - out));
        return item;
    }

    // Whether the chunks hold every cell made so far.
    bool whole() const { return whole_; }
    void lose_whole() { whole_ = false; }

    // The chunks in the order they were filled, with the references that the maker held.
    std::vector<TextChunk *> take_chunks() { return std::exchange(chunks_, {}); }

private:
    // Writes the field of a text into a chunk, with room after it for the separator; false
    // when CSV cannot hold the text.
    bool encode(const QString &text, std::size_t separator_size, char *&out, char *&end)
    {
        const std::size_t capacity = std::size_t(csv_field_capacity(text.size())) + separator_size;
        if (capacity <= TextChunk::DEFAULT_CAPACITY) {
            out = reserve(capacity);
            end = encode_csv_field(text, out);
            return end != nullptr;
        }
        // A long text is encoded aside first, so that its own chunk takes only what it needs
        // rather than the room for the worst case.
        const std::unique_ptr<char[]> encoded(new char[capacity]);
        const char *encoded_end = encode_csv_field(text, encoded.get());
        if (encoded_end == nullptr)
            return false;
        out = reserve(std::size_t(encoded_end - encoded.get()) + separator_size);
        end = std::copy(static_cast<const char *>(encoded.get()), encoded_end, out);
        return true;
    }

    char *reserve(std::size_t bytes)
    {
        if (!chunk_ || chunk_->free_space() < bytes) {
            chunks_.reserve(chunks_.size() + 1);
            chunk_ = TextChunk::create(std::max(bytes, TextChunk::DEFAULT_CAPACITY));
            chunks_.push_back(chunk_);
        }
        return chunk_->bytes() + chunk_->used();
    }

    const int column_count_;
    TextChunk *chunk_ = nullptr;
    std::vector<TextChunk *> chunks_;
    bool whole_ = true;
};

// What fill_result_grid put into a grid, kept while the grid holds exactly that: then its
// chunks hold the CSV records of all rows, in order. Any change that the model reports (an
// edit, an item set or taken, rows or columns added, removed or moved, sorting, a reset) ends
// it.
class FillRecord final : public QObject
{
public:
    FillRecord(QTableWidget *grid, std::vector<TextChunk *> chunks)
        : QObject(grid), chunks_(std::move(chunks)), rows_(grid->rowCount()),
          columns_(grid->columnCount())
    {
        setObjectName(QLatin1String(NAME));
        const QAbstractItemModel *model = grid->model();
        const auto forget = [this] { release(); };
        connect(model, &QAbstractItemModel::dataChanged, this, forget);
        connect(model, &QAbstractItemModel::rowsInserted, this, forget);
        connect(model, &QAbstractItemModel::rowsRemoved, this, forget);
        connect(model, &QAbstractItemModel::rowsMoved, this, forget);
        connect(model, &QAbstractItemModel::columnsInserted, this, forget);
        connect(model, &QAbstractItemModel::columnsRemoved, this, forget);
        connect(model, &QAbstractItemModel::columnsMoved, this, forget);
        connect(model, &QAbstractItemModel::layoutChanged, this, forget);
        connect(model, &QAbstractItemModel::modelReset, this, forget);
    }
    FillRecord(const FillRecord &) = delete;
    FillRecord &operator=(const FillRecord &) = delete;
    ~FillRecord() override { release(); }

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

    bool holds(const QTableWidget &grid) const
    {
        return !released_ && grid.rowCount() == rows_ && grid.columnCount() == columns_;
    }
    const std::vector<TextChunk *> &chunks() const { return chunks_; }

private:
    static constexpr char NAME[] = "quarnveil_fill_record";

    void release()
    {
        // The items keep their own references; the chunks go with the last of them.
        for (TextChunk *chunk : chunks_)
            chunk->deref();
        chunks_.clear();
        released_ = true;
    }

    std::vector<TextChunk *> chunks_;
    int rows_;
    int columns_;
    bool released_ = false;
};

template<class Rows> void fill(QTableWidget *grid, const QStringList &column_names, Rows &rows)
{
    const bool updates_were_enabled = grid->updatesEnabled();
    grid->setUpdatesEnabled(false);

    // Emptying first drops all old items in one pass; changing the column count under many
    // rows would move the rest of the table once for every row.
    delete FillRecord::of(*grid);
    grid->setRowCount(0);
    grid->setColumnCount(int(column_names.size()));
    grid->setHorizontalHeaderLabels(column_names);
    grid->setRowCount(int(rows.size()));

    const int column_count = grid->columnCount();
    QAbstractItemModel *model = grid->model();
    ItemMaker maker(column_count);
    {
        // One dataChanged per item would have the view look up each cell's rectangle; one
        // signal for the whole range follows instead.
        const QSignalBlocker blocker(model);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const int count = std::min(column_count, int(rows[i].size()));
            if (count < column_count)
                maker.lose_whole();
            for (int j = 0; j < count; ++j)
                grid->setItem(int(i), j, maker.make(rows[i][std::size_t(j)], j));
            if constexpr (!std::is_const_v<Rows>)
                Row().swap(rows[i]);
        }
    }
    if (grid->rowCount() > 0 && column_count > 0)
        Q_EMIT model->dataChanged(model->index(0, 0),
                                  model->index(grid->rowCount() - 1, column_count - 1));
    if (maker.whole() && column_count > 0)
        new FillRecord(grid, maker.take_chunks());

    grid->resizeColumnsToContents();
    grid->setUpdatesEnabled(updates_were_enabled);
}

} // namespace

void fill_result_grid(QTableWidget *grid, const QStringList &column_names,
                      const std::vector<Row> &rows)
{
    fill(grid, column_names, rows);
}

void fill_result_grid(QTableWidget *grid, const QStringList &column_names, std::vector<Row> &&rows)
{
    fill(grid, column_names, rows);
}

bool visit_filled_csv(const QTableWidget &grid,
                      const std::function<bool(const char *, qsizetype)> &visit)
{
    const FillRecord *record = FillRecord::of(grid);
    if (record == nullptr || !record->holds(grid))
        return false;
    for (const TextChunk *chunk : record->chunks()) {
        if (!visit(chunk->bytes(), qsizetype(chunk->used())))
            break;
    }
    return true;
}
