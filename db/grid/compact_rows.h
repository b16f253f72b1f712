#pragma once

#include "db/backends/database_backend.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

class CellTexts;

// Result rows held compactly while a cursor keeps them: each value behind a one-byte tag, in
// chunks of about 64 KiB, some 10 bytes a cell where a Row of Values takes 40 and more. They
// come out either as Rows or, chunk by chunk with each chunk freed once read, as the cells'
// texts (cell_text of each value).
class CompactRows
{
public:
    explicit CompactRows(int columns = 0) : columns_(columns) { }

    int columns() const { return columns_; }
    std::size_t rows() const { return rows_; }

    // Values are added left to right, columns() to a row.
    void add_null();
    void add_integer(std::int64_t value);
    void add_float(double value);
    // Text as the library delivers it, in UTF-8; read as QString::fromUtf8 reads.
    void add_text(std::string_view utf8);
    void add_bytes(std::string_view bytes);
    void end_row() { ++rows_; }

    // Every row, in order; nothing is left.
    std::vector<Row> take_rows();
    // Every row's texts appended to `texts`, which has as many columns; nothing is left.
    void take_texts(CellTexts &texts);

private:
    char *reserve(std::size_t bytes);
    void put(char tag, const void *data, std::size_t size);
    // The tag, the size in SIZE_BYTES, then the bytes.
    void put_sized(char tag, std::string_view bytes);
    template<class Visit> void drain(Visit &&visit);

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
