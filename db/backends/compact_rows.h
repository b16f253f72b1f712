#pragma once

#include "db/backends/database_backend.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

// A piece of memory holding the values of compact rows, or the texts that a grid makes of
// them, shared by whoever keeps it (the rows, a grid's texts, the grid's items that point into
// it); it goes with the last reference. Only the GUI thread touches chunks, so the count is a
// plain integer.
class RowChunk
{
public:
    // Readable bytes past the capacity (zeros), so that from the start of any value in the
    // chunk at least this many bytes can be read.
    static constexpr std::size_t PADDING = 32;
    // How the cells are written: as CompactRows writes values, or as CellTexts writes texts.
    enum class Layout : char { Values, Texts };

    static RowChunk *create(std::size_t capacity, Layout layout);
    // Makes room in `chunks` for one more, so that adding a chunk just made cannot throw and
    // lose it. The room doubles when it runs out, as push_back's would: a result of a gigabyte
    // has some 16,000 chunks, and room made one at a time would copy the list at each.
    static void make_room_for_one(std::vector<RowChunk *> &chunks)
    {
        if (chunks.size() == chunks.capacity())
            chunks.reserve(std::max<std::size_t>(16, 2 * chunks.capacity()));
    }
    void ref() { ++refs_; }
    void deref();

    Layout layout() const { return layout_; }
    char *bytes() { return reinterpret_cast<char *>(this + 1); }
    const char *bytes() const { return reinterpret_cast<const char *>(this + 1); }
    std::size_t used() const { return used_; }
    std::size_t free_space() const { return capacity_ - used_; }
    // The cells written, and writing one more that took `bytes`.
    std::size_t cells() const { return cells_; }
    void add_cell(std::size_t bytes)
    {
        used_ += bytes;
        ++cells_;
    }
    // Whether every value written is of one of the text kinds: told by the writer as it
    // writes, so that no one needs to read the chunk to know.
    bool all_texts() const { return all_texts_; }
    void add_other_than_text() { all_texts_ = false; }
    // What a reader of the texts found of them, kept with the bytes that it is about: whether
    // every one is well-formed UTF-8 without a byte-order mark, which a grid shows as it is.
    enum class Texts : char { Unread, Plain, NotAllPlain };
    Texts texts_found() const { return texts_found_; }
    void set_texts_found(Texts found) { texts_found_ = found; }

private:
    RowChunk(std::size_t capacity, Layout layout) : capacity_(capacity), layout_(layout) { }

    std::size_t capacity_;
    std::size_t used_ = 0;
    std::size_t cells_ = 0;
    std::uint32_t refs_ = 1; // the creator's
    Layout layout_;
    bool all_texts_ = true;
    Texts texts_found_ = Texts::Unread;
};

// The rows of a result as a cursor hands them over: each value behind a one-byte tag, in
// chunks of about 64 KiB, some 10 bytes a cell where a Row of Values takes 40 and more. Every
// backend keeps its rows this way; they come out either as Rows (fetchall), or value by
// value or chunk by chunk (the grid's texts, which may keep a chunk of texts as it is).
class CompactRows
{
public:
    // What a kept value is; each kind stands for one alternative of Value.
    enum class Kind : char {
        Null,
        Integer,
        Float,
        Boolean,
        Bytes, // QByteArray
        Text, // QString
        Decimal,
        Temporal,
        OtherText,
    };

    // One value as read back. `integer` holds an Integer or a Boolean (0 or 1), `real` a
    // Float, `bytes` the bytes of Bytes and the UTF-8 of the text kinds.
    struct Cell
    {
        Kind kind = Kind::Null;
        std::int64_t integer = 0;
        double real = 0;
        std::string_view bytes;
    };

    explicit CompactRows(int columns = 0) : columns_(columns) { }
    ~CompactRows();
    CompactRows(CompactRows &&other) noexcept;
    CompactRows &operator=(CompactRows &&other) noexcept;
    CompactRows(const CompactRows &) = delete;
    CompactRows &operator=(const CompactRows &) = delete;

    int columns() const { return columns_; }
    std::size_t rows() const { return rows_; }

    // Values are added left to right, columns() to a row.
    void add_null();
    void add_integer(std::int64_t value);
    void add_float(double value);
    void add_boolean(bool value);
    void add_bytes(std::string_view bytes);
    // A value of one of the text kinds as the library delivers it: in UTF-8, read as
    // QString::fromUtf8 reads it (an invalid sequence stands for U+FFFD), or in Latin-1.
    void add_utf8(Kind kind, std::string_view utf8);
    void add_latin1(Kind kind, std::string_view latin1);
    // Any value; a text that UTF-8 cannot hold (an unpaired surrogate) is kept as
    // QString::toUtf8 writes it.
    void add(const Value &value);
    void end_row() { ++rows_; }
    // A whole row of values (a cursor that has Rows, such as a test's).
    void add_row(const Row &row);

    // Every row, in order; nothing is left.
    std::vector<Row> take_rows();

    // Hands every value to visit(const Cell &), in order, freeing each chunk once it is read;
    // nothing is left. The bytes of a cell live until the next call of visit.
    template<class Visit> void drain(Visit &&visit);
    // Hands every chunk, in order, to take(RowChunk *), which takes its reference over;
    // nothing is left.
    template<class Take> void drain_chunks(Take &&take);
    // Hands the values of one chunk to visit(const Cell &), in order.
    template<class Visit> static void read_chunk(const RowChunk &chunk, Visit &&visit);
    // The size of the bytes of a value of the text kinds and Bytes, after its tag; its bytes
    // follow.
    static constexpr std::size_t SIZE_BYTES = 4;

private:
    // Room for one value of `bytes`, which is then counted as a cell of the last chunk.
    char *reserve(std::size_t bytes);
    RowChunk &last_chunk() { return *chunks_.back(); }
    void put(Kind kind, const void *data, std::size_t size);
    // Text and bytes: the tag, the size in SIZE_BYTES (a cell of 4 GiB or more is beyond what
    // a Qt string holds), then the bytes. Numbers: the tag and eight bytes.
    void put_sized(Kind kind, std::string_view bytes);
    void release();

    int columns_;
    std::size_t rows_ = 0;
    std::vector<RowChunk *> chunks_;
};

template<class Visit> void CompactRows::read_chunk(const RowChunk &chunk, Visit &&visit)
{
    Cell cell;
    const char *p = chunk.bytes();
    const char *const end = p + chunk.used();
    while (p < end) {
        cell.kind = Kind(*p++);
        switch (cell.kind) {
        case Kind::Integer:
        case Kind::Boolean:
            std::memcpy(&cell.integer, p, sizeof cell.integer);
            p += sizeof cell.integer;
            break;
        case Kind::Float:
            std::memcpy(&cell.real, p, sizeof cell.real);
            p += sizeof cell.real;
            break;
        case Kind::Null:
            break;
        default: {
            std::uint32_t size = 0;
            std::memcpy(&size, p, SIZE_BYTES);
            p += SIZE_BYTES;
            cell.bytes = std::string_view(p, size);
            p += size;
            break;
        }
        }
        visit(const_cast<const Cell &>(cell));
    }
}

template<class Visit> void CompactRows::drain(Visit &&visit)
{
    drain_chunks([&visit](RowChunk *chunk) {
        read_chunk(*chunk, visit);
        chunk->deref();
    });
}

template<class Take> void CompactRows::drain_chunks(Take &&take)
{
    for (RowChunk *&chunk : chunks_)
        take(std::exchange(chunk, nullptr));
    chunks_.clear();
    rows_ = 0;
}
