#include "db/result_grid.h"

#include "db/cell_text.h"

#include <QtCore/QSignalBlocker>
#include <QtCore/QVariant>
#include <QtWidgets/QTableWidget>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <typeinfo>

namespace {

// The texts of a filled grid live in shared chunks rather than in one QVariant and QString per
// item: a plain item costs some 200 bytes of heap per cell, a compact one well under half.
//
// A chunk holds entries back to back, each a varint header (length << 1 | wide) followed by the
// characters: `length` Latin-1 bytes, or `length` UTF-16 code units when wide, which start at
// the next even address. Every item that
// points into a chunk holds a reference on it. Items live on the GUI thread only, like the grid
// that owns them, so the count is a plain integer.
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

constexpr std::size_t MAX_HEADER_BYTES = 10;

std::size_t put_varint(std::uint64_t value, char *out)
{
    std::size_t n = 0;
    while (value >= 0x80) {
        out[n++] = char(std::uint8_t(value) | 0x80);
        value >>= 7;
    }
    out[n++] = char(value);
    return n;
}

CellChars read_entry(const char *entry)
{
    std::uint64_t header = 0;
    int shift = 0;
    const auto *p = reinterpret_cast<const std::uint8_t *>(entry);
    while (*p & 0x80) {
        header |= std::uint64_t(*p++ & 0x7f) << shift;
        shift += 7;
    }
    header |= std::uint64_t(*p++) << shift;
    const bool wide = (header & 1) != 0;
    if (wide && (reinterpret_cast<std::uintptr_t>(p) & 1))
        ++p;
    return {reinterpret_cast<const char *>(p), qsizetype(header >> 1), wide};
}

QString text_of(const CellChars &chars)
{
    if (!chars.wide)
        return QString::fromLatin1(chars.data, chars.length);
    return QString(reinterpret_cast<const QChar *>(chars.data), chars.length);
}

// A grid item whose text is an entry of a TextChunk until the text is set again (by an edit in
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
            return text_of(chars());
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

    bool compact() const { return chunk_ != nullptr; }
    CellChars chars() const { return read_entry(chunk_->bytes() + offset_); }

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

// Appends the texts of one fill to chunks and makes the items that point at them.
class ItemMaker
{
public:
    ItemMaker() = default;
    ItemMaker(const ItemMaker &) = delete;
    ItemMaker &operator=(const ItemMaker &) = delete;
    ~ItemMaker()
    {
        if (chunk_)
            chunk_->deref();
    }

    QTableWidgetItem *make(const Value &value)
    {
        char number[NUMBER_TEXT_CAPACITY];
        if (const auto *v = std::get_if<std::int64_t>(&value))
            return latin1(number, integer_text(*v, number));
        if (const auto *v = std::get_if<double>(&value))
            return latin1(number, float_text(*v, number));
        if (std::holds_alternative<Null>(value))
            return latin1("None", 4);
        if (const auto *v = std::get_if<QString>(&value))
            return text(*v);
        return text(cell_text(value));
    }

private:
    QTableWidgetItem *latin1(const char *data, std::size_t length)
    {
        char *out = reserve(MAX_HEADER_BYTES + length);
        const std::size_t header = put_varint(std::uint64_t(length) << 1, out);
        std::memcpy(out + header, data, length);
        return commit(header + length);
    }

    QTableWidgetItem *text(const QString &value)
    {
        const std::size_t length = std::size_t(value.size());
        const auto *units = reinterpret_cast<const char16_t *>(value.constData());
        const bool wide = std::any_of(units, units + length, [](char16_t c) { return c > 0xff; });
        const std::size_t payload = wide ? length * sizeof(char16_t) : length;
        char *out = reserve(MAX_HEADER_BYTES + 1 + payload);
        std::size_t header = put_varint((std::uint64_t(length) << 1) | (wide ? 1 : 0), out);
        if (wide) {
            // UTF-16 starts at an even address (chunks are aligned), as read_entry expects.
            if (reinterpret_cast<std::uintptr_t>(out + header) & 1)
                ++header;
            std::memcpy(out + header, units, payload);
        } else {
            char *bytes = out + header;
            for (std::size_t i = 0; i < length; ++i)
                bytes[i] = char(units[i]);
        }
        return commit(header + payload);
    }

    char *reserve(std::size_t bytes)
    {
        if (!chunk_ || chunk_->free_space() < bytes) {
            if (chunk_)
                chunk_->deref();
            chunk_ = TextChunk::create(std::max(bytes, TextChunk::DEFAULT_CAPACITY));
        }
        return chunk_->bytes() + chunk_->used();
    }

    QTableWidgetItem *commit(std::size_t bytes)
    {
        // A chunk bigger than 4 GiB would only ever hold one entry, at offset 0.
        auto *item = new CompactItem(chunk_, std::uint32_t(chunk_->used()));
        chunk_->grow(bytes);
        return item;
    }

    TextChunk *chunk_ = nullptr;
};

template<class Rows>
void fill(QTableWidget *grid, const QStringList &column_names, Rows &rows)
{
    const bool updates_were_enabled = grid->updatesEnabled();
    grid->setUpdatesEnabled(false);

    // Emptying first drops all old items in one pass; changing the column count under many
    // rows would move the rest of the table once for every row.
    grid->setRowCount(0);
    grid->setColumnCount(int(column_names.size()));
    grid->setHorizontalHeaderLabels(column_names);
    grid->setRowCount(int(rows.size()));

    const int column_count = grid->columnCount();
    QAbstractItemModel *model = grid->model();
    {
        // One dataChanged per item would have the view look up each cell's rectangle; one
        // signal for the whole range follows instead.
        const QSignalBlocker blocker(model);
        ItemMaker maker;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const int count = std::min(column_count, int(rows[i].size()));
            for (int j = 0; j < count; ++j)
                grid->setItem(int(i), j, maker.make(rows[i][std::size_t(j)]));
            if constexpr (!std::is_const_v<Rows>)
                Row().swap(rows[i]);
        }
    }
    if (grid->rowCount() > 0 && column_count > 0)
        Q_EMIT model->dataChanged(model->index(0, 0),
                                  model->index(grid->rowCount() - 1, column_count - 1));

    grid->resizeColumnsToContents();
    grid->setUpdatesEnabled(updates_were_enabled);
}

} // namespace

void fill_result_grid(QTableWidget *grid, const QStringList &column_names,
                      const std::vector<Row> &rows)
{
    fill(grid, column_names, rows);
}

void fill_result_grid(QTableWidget *grid, const QStringList &column_names,
                      std::vector<Row> &&rows)
{
    fill(grid, column_names, rows);
}

bool compact_cell_chars(const QTableWidgetItem *item, CellChars &chars)
{
    if (item == nullptr || typeid(*item) != typeid(CompactItem))
        return false;
    const auto *compact = static_cast<const CompactItem *>(item);
    if (!compact->compact())
        return false;
    chars = compact->chars();
    return true;
}
