/*
 * Packs the cell values of a result into large byte chunks, one tagged value after another, and
 * unpacks them later in the same order. The add methods append through reserve(), and drain()
 * walks the chunks for take_rows() and take_texts(), which differ only in what they build. No row
 * boundary is stored: columns_ alone cuts the run of values into rows, so values must be added row
 * by row, left to right. Taking the values uses them up.
 */
#include "db/compact_rows.h"

#include "db/cell_text.h"
#include "db/cell_texts.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// The usual chunk size; a single value that needs more gets a chunk of exactly its own size.
constexpr std::size_t CHUNK_BYTES = 64 * 1024;

enum Tag : char { NULL_TAG, INTEGER_TAG, FLOAT_TAG, TEXT_TAG, BYTES_TAG };

// Text and bytes: the tag, the size in the next four bytes (a cell of 4 GiB or more is beyond
// what a Qt string holds), then the bytes. Numbers: the tag and eight bytes.
constexpr std::size_t SIZE_BYTES = 4;

} // namespace

// The bytes count as used at once and are not initialised, so the caller must fill all of them
// before drain() runs.
char *CompactRows::reserve(std::size_t bytes)
{
    // A value never spans two chunks, which lets drain() read each chunk on its own. With 65530 of
    // 65536 bytes used, an integer (9 bytes) does not fit in the 6 left, so it starts a new chunk
    // and those 6 stay unused.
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

void CompactRows::add_text(std::string_view utf8)
{
    const auto size = std::uint32_t(utf8.size());
    // The text "abc" takes 1 + 4 + 3 = 8 bytes; an empty one takes 5 and so stays distinct from a
    // null, which is a lone tag.
    char *out = reserve(1 + SIZE_BYTES + utf8.size());
    *out = TEXT_TAG;
    // Copied bytewise because the place after the tag is not aligned for a 32-bit integer.
    std::memcpy(out + 1, &size, SIZE_BYTES);
    if (!utf8.empty())
        std::memcpy(out + 1 + SIZE_BYTES, utf8.data(), utf8.size());
}

void CompactRows::add_bytes(std::string_view bytes)
{
    const auto size = std::uint32_t(bytes.size());
    char *out = reserve(1 + SIZE_BYTES + bytes.size());
    *out = BYTES_TAG;
    std::memcpy(out + 1, &size, SIZE_BYTES);
    if (!bytes.empty())
        std::memcpy(out + 1 + SIZE_BYTES, bytes.data(), bytes.size());
}

// Calls visit(tag, data, size) for every value in order, freeing each chunk once it is read.
template<class Visit> void CompactRows::drain(Visit &&visit)
{
    for (Chunk &chunk : chunks_) {
        const char *p = chunk.bytes.get();
        const char *const end = p + chunk.used;
        while (p < end) {
            const char tag = *p++;
            // Stays 0 for a null, which has nothing after its tag.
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
        // The data pointer given to visit dies here, so a visitor must copy what it keeps.
        chunk = Chunk();
    }
    chunks_.clear();
    rows_ = 0;
}

std::vector<Row> CompactRows::take_rows()
{
    // Rows without columns left no values to cut into rows, so only their count can be given back.
    if (columns_ == 0)
        return std::vector<Row>(std::exchange(rows_, 0));
    std::vector<Row> rows;
    // Must come before drain(), which sets rows_ to 0.
    rows.reserve(rows_);
    Row row;
    row.reserve(std::size_t(columns_));
    drain([&](char tag, const char *data, std::size_t size) {
        switch (tag) {
        case INTEGER_TAG: {
            std::int64_t value;
            std::memcpy(&value, data, sizeof value);
            row.emplace_back(value);
            break;
        }
        case FLOAT_TAG: {
            double value;
            std::memcpy(&value, data, sizeof value);
            row.emplace_back(value);
            break;
        }
        case TEXT_TAG:
            row.emplace_back(QString::fromUtf8(data, qsizetype(size)));
            break;
        case BYTES_TAG:
            row.emplace_back(QByteArray(data, qsizetype(size)));
            break;
        default:
            row.emplace_back(Null {});
            break;
        }
        // With 3 columns, the third, sixth and ninth values each complete a row.
        if (int(row.size()) == columns_) {
            rows.push_back(std::move(row));
            row = Row();
            row.reserve(std::size_t(columns_));
        }
    });
    return rows;
}

void CompactRows::take_texts(CellTexts &texts)
{
    int in_row = 0;
    drain([&](char tag, const char *data, std::size_t size) {
        switch (tag) {
        case INTEGER_TAG: {
            std::int64_t value;
            std::memcpy(&value, data, sizeof value);
            texts.add_integer(value);
            break;
        }
        case FLOAT_TAG: {
            double value;
            std::memcpy(&value, data, sizeof value);
            texts.add_float(value);
            break;
        }
        case TEXT_TAG:
            // Passed on as UTF-8, with no QString built in between as take_rows() does.
            texts.add_database_utf8(std::string_view(data, size));
            break;
        case BYTES_TAG:
            texts.add_text(cell_text(Value(QByteArray(data, qsizetype(size)))));
            break;
        default:
            texts.add_null();
            break;
        }
        if (++in_row == columns_) {
            texts.end_row();
            in_row = 0;
        }
    });
}
