#pragma once

#include "db/backends/compact_rows.h"
#include "db/backends/database_backend.h"

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QStringView>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

// The texts of a result's cells, row after row, held compactly: each cell's text (cell_text of
// its value) as UTF-8 behind a short length, in chunks of about 64 KiB. A filled grid's items
// point into these chunks, so the grid keeps one copy of its texts, and whoever reads the grid
// in order (the CSV export) can read them here without going through the items. A chunk of
// compact rows whose values are all texts is kept as it is, without a copy; whether its texts
// are plain (well-formed UTF-8 without a byte-order mark, which a grid shows as they are) is
// found when a reader first needs to know, not while a result is being filled in.
//
// A cell may have no text here: a cell past the end of a short row, or one whose text UTF-8
// cannot hold (an unpaired surrogate). Such a text is kept aside, as it is.
class CellTexts
{
public:
    explicit CellTexts(int columns = 0) : columns_(columns) { }
    // The texts of the rows' values, as many columns as they have; the rows are used up,
    // each chunk kept or freed once its texts are.
    explicit CellTexts(CompactRows &&rows);
    ~CellTexts();
    CellTexts(CellTexts &&other) noexcept;
    CellTexts &operator=(CellTexts &&other) noexcept;
    CellTexts(const CellTexts &) = delete;
    CellTexts &operator=(const CellTexts &) = delete;

    int columns() const { return columns_; }
    // The rows ended so far.
    qsizetype rows() const { return rows_; }

    // Cells are added left to right; end_row closes the row, as cells without a text where
    // fewer than columns() were added. Adding more than columns() cells to a row is a mistake.
    void add(const Value &value);
    void add_text(QStringView text);
    // Text as a database library delivers it, in UTF-8: read the way QString::fromUtf8 reads
    // (an invalid sequence becomes U+FFFD), so that it matches cell_text of that QString.
    void add_database_utf8(std::string_view bytes);
    void add_integer(std::int64_t value);
    void add_float(double value);
    void add_boolean(bool value);
    // A byte string, as "\\x" and its bytes in lowercase hex.
    void add_bytes(std::string_view bytes);
    void add_null();
    void end_row();
    // One row of values: the first columns() of them, as cells without a text past its end.
    void add_row(const Row &row);

    // From the start of every text at least this many bytes can be read (past the text's end
    // they hold anything), so that a reader may copy a short text in a few whole words.
    static constexpr std::size_t READ_AHEAD = RowChunk::PADDING;

    // One cell as read back, in order.
    struct Cell
    {
        // The UTF-8 text, `size` bytes; meaningless when has_text is false. (Two fields rather
        // than a string_view, which the compiler would copy through memory.)
        const char *text = nullptr;
        std::size_t size = 0;
        bool has_text = false;
        // Where the text starts, for an item that is to share it.
        RowChunk *chunk = nullptr;
        std::uint32_t offset = 0;
    };

    // Reads the cells in order, row after row. Inline, all of it: a call that saw the reader
    // would keep the compiler from holding its place in registers while the caller writes
    // bytes.
    class Reader
    {
    public:
        // What a reader takes: the texts, each cell's UTF-8 that of the text shown; or the
        // places of the cells alone, for which the bytes of a kept chunk are as it holds them.
        enum class Taking : char { Texts, Places };
        explicit Reader(const CellTexts &texts, Taking taking = Taking::Texts) : texts_(&texts)
        {
            if (taking == Taking::Texts)
                texts.make_plain();
        }

        // The next cell; false after the last.
        bool next(Cell &cell)
        {
            if (ready() == 0)
                return false;
            take(cell);
            return true;
        }

        // How many cells can be taken one after another without looking for the next chunk;
        // 0 after the last cell.
        std::size_t ready()
        {
            if (left_ == 0)
                next_chunk();
            return left_;
        }
        // The next cell, which ready() counted.
        void take(Cell &cell)
        {
            --left_;
            const char *start = at_;
            const char *text;
            if (values_) [[unlikely]] {
                // A chunk of compact rows, all of whose values are texts.
                std::uint32_t size;
                std::memcpy(&size, start + 1, CompactRows::SIZE_BYTES);
                text = start + 1 + CompactRows::SIZE_BYTES;
                cell.has_text = true;
                cell.size = size;
            } else {
                // Short texts have a header of one byte.
                std::uint64_t header = static_cast<unsigned char>(*start);
                text = header < 0x80 ? start + 1 : read_header(start, header);
                cell.has_text = (header & NO_TEXT) == 0;
                cell.size = std::size_t(header >> FLAG_BITS);
            }
            cell.chunk = chunk_;
            cell.offset = std::uint32_t(start - chunk_->bytes());
            cell.text = text;
            at_ = text + cell.size;
        }

        // Reads the header of the cell at `start` and gives where its text begins.
        static const char *read_header(const char *start, std::uint64_t &header)
        {
            header = 0;
            for (int shift = 0;; shift += 7) {
                const auto byte = static_cast<unsigned char>(*start++);
                header |= std::uint64_t(byte & 0x7f) << shift;
                if ((byte & 0x80) == 0)
                    return start;
            }
        }

    private:
        void next_chunk()
        {
            const std::vector<RowChunk *> &chunks = texts_->chunks_;
            while (left_ == 0 && index_ < chunks.size()) {
                chunk_ = chunks[index_++];
                at_ = chunk_->bytes();
                left_ = chunk_->cells();
                values_ = chunk_->layout() == RowChunk::Layout::Values;
            }
        }

        const CellTexts *texts_;
        std::size_t index_ = 0;
        RowChunk *chunk_ = nullptr;
        const char *at_ = nullptr;
        std::size_t left_ = 0;
        bool values_ = false;
    };

    // Whether a text's UTF-8 is what a grid shows as it is: well-formed, and no byte-order
    // mark at its start, which QString::fromUtf8 drops.
    static bool is_plain_utf8(std::string_view utf8);

    // The text of the cell that starts at `offset` in the chunk, which must hold one, and its
    // UTF-8: for a chunk kept as it came, as it holds it.
    static QString text_at(const RowChunk &chunk, std::uint32_t offset);
    static std::string_view utf8_at(const RowChunk &chunk, std::uint32_t offset);

    // The texts that UTF-8 cannot hold, with their cell's index (row * columns() + column), in
    // order of the index.
    const std::vector<std::pair<qsizetype, QString>> &unencodable() const { return aside_; }

    // The texts of one column, row after row; empty text for a cell without one.
    QStringList column_texts(int column) const;

    // The cells that have no text here, by index (row * columns() + column), ascending.
    const std::vector<qsizetype> &cells_without_text() const { return without_text_; }

private:
    // Before each cell a header: a base-128 number (low bits first, the high bit of each byte
    // saying that another byte follows) that is the text's length in bytes shifted past the
    // flag bit, or NO_TEXT. So a text of up to 63 bytes has a header of one byte.
    static constexpr int FLAG_BITS = 1;
    static constexpr std::uint64_t NO_TEXT = 1;

    // The header of a text of `length` bytes.
    static std::uint64_t header_of(std::size_t length)
    {
        return std::uint64_t(length) << FLAG_BITS;
    }
    char *reserve(std::size_t bytes);
    void put_utf8(const char *text, std::size_t length);
    void add_missing();
    void count_cell();
    // Takes over a chunk of compact rows whose values are all texts, as it is; false, taking
    // nothing, for one that holds anything else.
    bool adopt(RowChunk *chunk);
    // Puts in place of each chunk kept as it came whose texts are not all plain (found once
    // for the chunk) a chunk of the UTF-8 of the texts that QString::fromUtf8 reads from them,
    // so that a reader of the texts takes the texts shown. The items keep the chunk they point
    // into, and read the same texts from it.
    void make_plain() const;

    int columns_;
    qsizetype rows_ = 0;
    int in_row_ = 0;
    std::vector<qsizetype> without_text_;
    RowChunk *chunk_ = nullptr;
    mutable std::vector<RowChunk *> chunks_;
    std::vector<std::pair<qsizetype, QString>> aside_;
};
