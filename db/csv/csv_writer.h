#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QStringList>
#include <QtCore/QStringView>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

// CSV records as the export writes them, in UTF-8 without a byte-order mark: fields separated
// by commas, each record ended by CR LF, a field in double quotes exactly when it holds a
// comma, a double quote, CR or LF (quotes inside doubled), everything else bare and unchanged.
// A record of one empty field is written as "" so that it is not an empty line.
//
// Builds records field by field in a buffer of its own.
class CsvRecordWriter
{
public:
    CsvRecordWriter() = default;
    CsvRecordWriter(const CsvRecordWriter &) = delete;
    CsvRecordWriter &operator=(const CsvRecordWriter &) = delete;

    // Whether a field of these UTF-8 bytes is written between quotes: the one place of the
    // rule, which the writer applies to every field.
    static bool needs_quotes(const char *text, qsizetype size)
    {
        if (size >= 8) {
            for (qsizetype i = 0; i + 8 < size; i += 8) {
                if (word_needs_quotes<std::uint64_t>(text + i))
                    return true;
            }
            return word_needs_quotes<std::uint64_t>(text + size - 8);
        }
        if (size >= 4)
            return word_needs_quotes<std::uint32_t>(text)
                || word_needs_quotes<std::uint32_t>(text + size - 4);
        for (qsizetype i = 0; i < size; ++i) {
            if (text[i] == ',' || text[i] == '"' || text[i] == '\r' || text[i] == '\n')
                return true;
        }
        return false;
    }

    // Appends one field to the current record. Gives false, appending nothing, when the text
    // holds a character that UTF-8 cannot encode (an unpaired surrogate).
    bool field(QStringView text);
    // The same for a text already in UTF-8, which must be valid.
    void field_utf8(std::string_view text);
    // A whole record of texts in UTF-8, as field_utf8 for each and end_record would write it.
    // No record may be open.
    void record_utf8(const std::string_view *fields, qsizetype count);
    // Ends the current record; the next field starts a new one.
    void end_record();
    // Drops the fields of the current record.
    void discard_record();

    // A field in UTF-8 of which at least FIELD_READ_AHEAD bytes from `text` on can be read,
    // however short the field: a short field is checked and copied in a few whole words, and
    // the bytes past its end are written over afterwards.
    struct PaddedField
    {
        const char *text;
        qsizetype size;
    };
    static constexpr qsizetype FIELD_READ_AHEAD = 32;
    // Appends up to `count` fields that next() gives, one call for each, to the open record
    // and to the records after it, ending a record whenever it holds `columns` fields: the
    // fields of whole rows of a grid, written with no call for each field. Stops early at the
    // end of a record once the records ended hold `enough_bytes`; gives how many fields it
    // appended.
    template<class Next>
    qsizetype padded_fields(qsizetype count, int columns, qsizetype enough_bytes, Next &&next);

    // The records ended so far, and forgetting them (once they have been written out, say).
    const char *data() const { return buffer_.get(); }
    qsizetype size() const { return record_start_; }
    void clear_records();
    // Room for `bytes` more at once, for a caller that knows about how much it will gather:
    // the buffer then does not grow step by step, copying itself each time.
    void reserve_bytes(qsizetype bytes) { reserve(bytes); }

private:
    char *reserve(qsizetype bytes);
    // Writes one field at `out` by the quoting rule and gives the end; `out` has room for
    // 2 * size + 2 bytes.
    static char *put_field(const char *text, qsizetype size, char *out)
    {
        if (needs_quotes(text, size))
            return put_quoted(text, size, out);
        if (size > 0)
            std::memcpy(out, text, std::size_t(size));
        return out + size;
    }
    // The field between quotes, with its quotes doubled.
    static char *put_quoted(const char *text, qsizetype size, char *out);
    // Whether a word of the text holds a byte that needs quotes: a byte of word ^ pattern is
    // zero exactly where the word holds the pattern's byte. All four bytes are below '-', as
    // no digit, letter or byte of a longer UTF-8 sequence is, so most words are passed after
    // that one test. Fields are mostly short numbers and words, so a few loads that may
    // overlap beat a loop whose end the processor would mispredict for every field.
    template<class Word> static bool word_needs_quotes(const char *from)
    {
        Word word;
        std::memcpy(&word, from, sizeof word);
        constexpr auto ONES = Word(0x0101010101010101u);
        constexpr auto HIGHS = Word(0x8080808080808080u);
        // Bytes below n (n at most 0x80) in the word; a borrow may mark more bytes above a
        // marked one, never a word without one.
        const auto below = [](Word v, unsigned n) { return Word((v - ONES * n) & ~v & HIGHS); };
        if (below(word, '-') == 0)
            return false;
        const auto zero_byte = [&below](Word v) { return below(v, 1); };
        return (zero_byte(word ^ Word(ONES * ',')) | zero_byte(word ^ Word(ONES * '"'))
                | zero_byte(word ^ Word(ONES * '\r')) | zero_byte(word ^ Word(ONES * '\n')))
            != 0;
    }
    // needs_quotes of a field shorter than FIELD_READ_AHEAD, from the field's first
    // FIELD_READ_AHEAD bytes at once: the bytes past its end are read but not counted.
    static bool padded_needs_quotes(const char *text, qsizetype size)
    {
        static_assert(FIELD_READ_AHEAD == 32);
#if defined(__SSE2__) || defined(_M_X64)
        const auto special = [](__m128i bytes) {
            const __m128i found
                = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(',')),
                                            _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'))),
                               _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')),
                                            _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))));
            return std::uint32_t(_mm_movemask_epi8(found));
        };
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + 16));
        const std::uint32_t counted = (std::uint32_t(1) << size) - 1;
        // Every byte that needs quotes is below '-', as no digit, letter or byte of a longer
        // UTF-8 sequence is: one test passes most fields.
        const __m128i below = _mm_set1_epi8(',');
        const auto at_most_comma = [&below](__m128i bytes) {
            return std::uint32_t(
                _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(bytes, below), bytes)));
        };
        if (((at_most_comma(low) | at_most_comma(high) << 16) & counted) == 0)
            return false;
        const std::uint32_t found = special(low) | special(high) << 16;
        return (found & counted) != 0;
#else
        return needs_quotes(text, size);
#endif
    }
    // Ends a record of `fields` fields, which took `record_bytes` bytes, at `out` (room for 4
    // bytes) and gives the end. A record of one empty field is written as "", so that it is
    // not an empty line.
    static char *put_record_end(int fields, qsizetype record_bytes, char *out)
    {
        if (fields == 1 && record_bytes == 0) {
            *out++ = '"';
            *out++ = '"';
        }
        *out++ = '\r';
        *out++ = '\n';
        return out;
    }

    std::unique_ptr<char[]> buffer_;
    qsizetype capacity_ = 0;
    qsizetype position_ = 0;
    qsizetype record_start_ = 0;
    int fields_ = 0;
};

template<class Next>
qsizetype CsvRecordWriter::padded_fields(qsizetype count, int columns, qsizetype enough_bytes,
                                         Next &&next)
{
    // Written through local pointers, the members touched only where the buffer grows and at
    // the end: a write through a char pointer could change any of them, so the compiler would
    // reload them after every byte otherwise. The loop over the fields of one record keeps
    // few values, so that they stay in registers next to the reader's: each field is followed
    // by a comma, which the end of its record replaces, and a short bare field (the usual
    // one) is checked against one limit.
    constexpr qsizetype SHORT_ROOM = FIELD_READ_AHEAD + 1;
    if (count <= 0)
        return 0;
    // Room for a comma before the first field, and a limit within the buffer.
    char *p = reserve(1 + SHORT_ROOM);
    char *base = buffer_.get();
    char *limit = base + capacity_ - SHORT_ROOM;
    // Makes room for `bytes` at p.
    const auto make_room = [&](qsizetype bytes) {
        position_ = p - base;
        p = reserve(bytes);
        base = buffer_.get();
        limit = base + capacity_ - SHORT_ROOM;
    };
    if (fields_ > 0)
        *p++ = ',';
    qsizetype remaining = count;
    while (remaining > 0) {
        const int fields = int(std::min(qsizetype(columns - fields_), remaining));
        remaining -= fields;
        fields_ += fields;
        for (int i = 0; i < fields; ++i) {
            if (p > limit)
                make_room(SHORT_ROOM);
            const PaddedField field = next();
            if (field.size < FIELD_READ_AHEAD && !padded_needs_quotes(field.text, field.size))
                [[likely]] {
                std::memcpy(p, field.text, FIELD_READ_AHEAD);
                p += field.size;
            } else {
                // The field quoted and its comma.
                if (base + capacity_ - p < 2 * field.size + 3)
                    make_room(2 * field.size + 3);
                if (needs_quotes(field.text, field.size)) {
                    p = put_quoted(field.text, field.size, p);
                } else {
                    std::memcpy(p, field.text, std::size_t(field.size));
                    p += field.size;
                }
            }
            *p++ = ',';
        }
        if (fields_ == columns) {
            --p; // the comma after the last field
            if (base + capacity_ - p < 4)
                make_room(4);
            p = put_record_end(fields_, p - (base + record_start_), p);
            record_start_ = p - base;
            fields_ = 0;
            if (p - base >= enough_bytes)
                break;
        }
    }
    if (fields_ > 0)
        --p; // the comma after the last field of the open record
    position_ = p - base;
    return count - remaining;
}

// One whole record; nothing when a field holds a character that UTF-8 cannot encode.
std::optional<QByteArray> csv_record(const QStringList &fields);
