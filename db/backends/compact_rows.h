#pragma once

#include "db/backends/database_backend.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

// The rows of a result as a cursor hands them over: each value behind a one-byte tag, in
// chunks of about 64 KiB, some 10 bytes a cell where a Row of Values takes 40 and more. Every
// backend keeps its rows this way; they come out either as Rows (fetchall) or value by value,
// each chunk freed once read (the grid's texts).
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

private:
    char *reserve(std::size_t bytes);
    void put(Kind kind, const void *data, std::size_t size);
    // The tag, the size in SIZE_BYTES, then the bytes.
    void put_sized(Kind kind, std::string_view bytes);

    // Text and bytes: the tag, the size in the next four bytes (a cell of 4 GiB or more is
    // beyond what a Qt string holds), then the bytes. Numbers: the tag and eight bytes.
    static constexpr std::size_t SIZE_BYTES = 4;

    int columns_;
    std::size_t rows_ = 0;
    struct Chunk
    {
        std::unique_ptr<char[]> bytes;
        std::size_t capacity = 0;
        std::size_t used = 0;
    };
    std::vector<Chunk> chunks_;
};

template<class Visit> void CompactRows::drain(Visit &&visit)
{
    Cell cell;
    for (Chunk &chunk : chunks_) {
        const char *p = chunk.bytes.get();
        const char *const end = p + chunk.used;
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
        chunk = Chunk();
    }
    chunks_.clear();
    rows_ = 0;
}
