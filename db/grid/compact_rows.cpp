/*
 * Packs result values into a byte stream spread over heap chunks and unpacks it once, in the order
 * added. Each value is a tag and its payload, in space handed out by reserve; drain finds each
 * value's size from its tag and passes it through visit_cell to build Rows or cell texts. Row ends
 * are counted but not stored, so the readers find them again by counting columns_ values: callers
 * must add exactly that many before end_row. A change to what put or put_sized writes needs the
 * same change in drain.
 */
#include "db/grid/compact_rows.h"

#include "db/grid/cell_text.h"
#include "db/grid/cell_texts.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

namespace {

constexpr std::size_t CHUNK_BYTES = 64 * 1024;

enum Tag : char { NULL_TAG, INTEGER_TAG, FLOAT_TAG, TEXT_TAG, BYTES_TAG };

// Text and bytes: the tag, the size in the next four bytes (a cell of 4 GiB or more is beyond
// what a Qt string holds), then the bytes. Numbers: the tag and eight bytes.
constexpr std::size_t SIZE_BYTES = 4;

// A kept text's UTF-8 bytes and a kept byte string's bytes, as the sinks of visit_cell take
// them.
struct Utf8Bytes
{
    std::string_view bytes;
};
struct RawBytes
{
    std::string_view bytes;
};

// The payload starts one byte after the tag, so it need not be aligned for T; copying it out
// avoids an invalid read through a cast pointer.
template<typename T> T load(const char *data)
{
    T value;
    std::memcpy(&value, data, sizeof value);
    return value;
}

// Hands one kept cell to the sink's overload for its type: std::int64_t, double, Utf8Bytes,
// RawBytes or Null.
template<typename Sink> void visit_cell(char tag, const char *data, std::size_t size, Sink &&sink)
{
    switch (tag) {
    case INTEGER_TAG:
        sink(load<std::int64_t>(data));
        break;
    case FLOAT_TAG:
        sink(load<double>(data));
        break;
    case TEXT_TAG:
        sink(Utf8Bytes {std::string_view(data, size)});
        break;
    case BYTES_TAG:
        sink(RawBytes {std::string_view(data, size)});
        break;
    default:
        sink(Null {});
        break;
    }
}

// Merges several lambdas into one sink, so that the type visit_cell passes picks the lambda by
// overload resolution.
template<typename... Calls> struct Overloaded : Calls...
{
    using Calls::operator()...;
};
template<typename... Calls> Overloaded(Calls...) -> Overloaded<Calls...>;

QByteArray byte_array(std::string_view bytes)
{
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

} // namespace

char *CompactRows::reserve(std::size_t bytes)
{
    // A value is not split between chunks, since drain reads its payload as one run of bytes. With
    // 10 bytes left, an integer (1 + 8) still fits, while a text of 8 bytes (1 + 4 + 8) opens a
    // new chunk and the 10 bytes stay unused.
    if (chunks_.empty() || chunks_.back().capacity - chunks_.back().used < bytes) {
        Chunk chunk;
        chunk.capacity = std::max(bytes, CHUNK_BYTES);
        chunk.bytes.reset(new char[chunk.capacity]);
        chunks_.push_back(std::move(chunk));
    }
    Chunk &chunk = chunks_.back();
    char *out = chunk.bytes.get() + chunk.used;
    chunk.used += bytes;
    return out;
}

void CompactRows::put(char tag, const void *data, std::size_t size)
{
    char *out = reserve(1 + size);
    *out = tag;
    // A null comes with a null pointer, which memcpy must not be given even for a size of 0.
    if (size > 0)
        std::memcpy(out + 1, data, size);
}

void CompactRows::add_null()
{
    put(NULL_TAG, nullptr, 0);
}

void CompactRows::add_integer(std::int64_t value)
{
    put(INTEGER_TAG, &value, sizeof value);
}

void CompactRows::add_float(double value)
{
    put(FLOAT_TAG, &value, sizeof value);
}

void CompactRows::put_sized(char tag, std::string_view bytes)
{
    const auto size = std::uint32_t(bytes.size());
    char *out = reserve(1 + SIZE_BYTES + bytes.size());
    *out = tag;
    std::memcpy(out + 1, &size, SIZE_BYTES);
    if (!bytes.empty())
        std::memcpy(out + 1 + SIZE_BYTES, bytes.data(), bytes.size());
}

void CompactRows::add_text(std::string_view utf8)
{
    put_sized(TEXT_TAG, utf8);
}

void CompactRows::add_bytes(std::string_view bytes)
{
    put_sized(BYTES_TAG, bytes);
}

// Calls visit(tag, data, size) for every value in order, freeing each chunk once it is read.
template<class Visit> void CompactRows::drain(Visit &&visit)
{
    for (Chunk &chunk : chunks_) {
        const char *p = chunk.bytes.get();
        const char *const end = p + chunk.used;
        while (p < end) {
            const char tag = *p++;
            // Stays 0 for a null, which has no payload, so that p moves past its tag only.
            std::size_t size = 0;
            if (tag == INTEGER_TAG || tag == FLOAT_TAG) {
                size = 8;
            } else if (tag == TEXT_TAG || tag == BYTES_TAG) {
                std::uint32_t stored = 0;
                std::memcpy(&stored, p, SIZE_BYTES);
                p += SIZE_BYTES;
                size = stored;
            }
            visit(tag, p, size);
            p += size;
        }
        // Frees the bytes that visit was pointed at, so visit must copy whatever it keeps.
        chunk = Chunk();
    }
    chunks_.clear();
    rows_ = 0;
}

std::vector<Row> CompactRows::take_rows()
{
    // Without columns there are no values to count rows by, so the row count alone decides: after
    // three end_row calls this gives three empty rows.
    if (columns_ == 0)
        return std::vector<Row>(std::exchange(rows_, 0));
    std::vector<Row> rows;
    rows.reserve(rows_);
    Row row;
    row.reserve(std::size_t(columns_));
    const auto add = Overloaded {
        [&](std::int64_t value) { row.emplace_back(value); },
        [&](double value) { row.emplace_back(value); },
        [&](Utf8Bytes text) {
            row.emplace_back(QString::fromUtf8(text.bytes.data(), qsizetype(text.bytes.size())));
        },
        [&](RawBytes bytes) { row.emplace_back(byte_array(bytes.bytes)); },
        [&](Null) { row.emplace_back(Null {}); },
    };
    drain([&](char tag, const char *data, std::size_t size) {
        visit_cell(tag, data, size, add);
        if (int(row.size()) == columns_) {
            // The row is full, so the next value starts another: with three columns, the fourth
            // value opens the second row. The moved-from row is replaced, as its state after the
            // move is unspecified.
            rows.push_back(std::move(row));
            row = Row();
            row.reserve(std::size_t(columns_));
        }
    });
    return rows;
}

// Finds row ends by the same count as take_rows, but hands text on as UTF-8 without making a
// QString of it; only byte strings go through a Value and cell_text.
void CompactRows::take_texts(CellTexts &texts)
{
    int in_row = 0;
    const auto add = Overloaded {
        [&](std::int64_t value) { texts.add_integer(value); },
        [&](double value) { texts.add_float(value); },
        [&](Utf8Bytes text) { texts.add_database_utf8(text.bytes); },
        [&](RawBytes bytes) { texts.add_text(cell_text(Value(byte_array(bytes.bytes)))); },
        [&](Null) { texts.add_null(); },
    };
    drain([&](char tag, const char *data, std::size_t size) {
        visit_cell(tag, data, size, add);
        if (++in_row == columns_) {
            texts.end_row();
            in_row = 0;
        }
    });
}
