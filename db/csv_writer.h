#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QStringList>
#include <QtCore/QStringView>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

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

    // Appends one field to the current record. Gives false, appending nothing, when the text
    // holds a character that UTF-8 cannot encode (an unpaired surrogate).
    bool field(QStringView text);
    // The same for a text already in UTF-8, which must be valid.
    void field_utf8(std::string_view text);
    // A whole record of texts in UTF-8, as field_utf8 for each and end_record would write it,
    // in one go. No record may be open.
    void record_utf8(const std::string_view *fields, qsizetype count);
    // The same with the fields that field(i) gives, called once for each i from 0 to
    // count - 1, in order: for a caller that reads them from where it keeps them.
    template<class Field> void record_utf8(qsizetype count, Field &&field);
    // Ends the current record; the next field starts a new one.
    void end_record();
    // Drops the fields of the current record.
    void discard_record();

    // The records ended so far, and forgetting them (once they have been written out, say).
    const char *data() const { return buffer_.get(); }
    qsizetype size() const { return record_start_; }
    void clear_records();

private:
    char *reserve(qsizetype bytes);
    char *room(qsizetype bytes)
    {
        return capacity_ - position_ >= bytes ? buffer_.get() + position_ : reserve(bytes);
    }
    // Writes one field at `out` by the quoting rule and gives the end; `out` has room for
    // 2 * size + 2 bytes. Inline, for the records that the export writes a field at a time.
    static char *put_field(const char *text, qsizetype size, char *out)
    {
        return copy_bare(text, size, out) ? put_quoted(text, size, out) : out + size;
    }
    // The field between quotes, with its quotes doubled.
    static char *put_quoted(const char *text, qsizetype size, char *out);
    // Copies the field's bytes to `out` as they are and tells whether any of them needs
    // quotes (a comma, a double quote, CR or LF). Fields are mostly short numbers and words,
    // so the bytes go in a few loads that may overlap rather than in a loop whose end the
    // processor would mispredict for every field.
    static bool copy_bare(const char *text, qsizetype size, char *out)
    {
        if (size >= 8) {
            bool quoted = false;
            for (qsizetype i = 0; i + 8 < size; i += 8)
                quoted |= copy_word<std::uint64_t>(text + i, out + i);
            return copy_word<std::uint64_t>(text + size - 8, out + size - 8) || quoted;
        }
        if (size >= 4) {
            const bool first = copy_word<std::uint32_t>(text, out);
            return copy_word<std::uint32_t>(text + size - 4, out + size - 4) || first;
        }
        if (size > 0) {
            const char first = text[0];
            const char middle = text[size / 2];
            const char last = text[size - 1];
            out[0] = first;
            out[size / 2] = middle;
            out[size - 1] = last;
            return needs_quotes(first) || needs_quotes(middle) || needs_quotes(last);
        }
        return false;
    }
    template<class Word> static bool copy_word(const char *from, char *to)
    {
        Word word;
        std::memcpy(&word, from, sizeof word);
        std::memcpy(to, &word, sizeof word);
        // A byte of word ^ pattern is zero exactly where word holds the pattern's byte.
        constexpr auto ONES = Word(0x0101010101010101u);
        constexpr auto HIGHS = Word(0x8080808080808080u);
        const auto zero_byte = [](Word v) { return Word((v - ONES) & ~v & HIGHS); };
        return (zero_byte(word ^ Word(ONES * ',')) | zero_byte(word ^ Word(ONES * '"'))
                | zero_byte(word ^ Word(ONES * '\r')) | zero_byte(word ^ Word(ONES * '\n')))
            != 0;
    }
    static bool needs_quotes(char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; }
    // Ends a record of `fields` fields at `out` (room for 4 bytes) and gives the end.
    static char *put_record_end(int fields, bool only_field_empty, char *out);

    std::unique_ptr<char[]> buffer_;
    qsizetype capacity_ = 0;
    qsizetype position_ = 0;
    qsizetype record_start_ = 0;
    int fields_ = 0;
    bool only_field_empty_ = false;
};

template<class Field> void CsvRecordWriter::record_utf8(qsizetype count, Field &&field)
{
    // Written through a local pointer, the buffer's members touched only where it grows: a
    // write through a char pointer could change any of them, so the compiler would reload
    // them after every byte otherwise.
    char *p = room(4);
    char *limit = buffer_.get() + capacity_;
    bool only_field_empty = false;
    for (qsizetype i = 0; i < count; ++i) {
        const std::string_view text = field(i);
        const auto size = qsizetype(text.size());
        // A comma, the quoted field and the end of the record.
        if (limit - p < 7 + 2 * size) {
            position_ = p - buffer_.get();
            p = reserve(7 + 2 * size);
            limit = buffer_.get() + capacity_;
        }
        if (i > 0)
            *p++ = ',';
        p = put_field(text.data(), size, p);
        only_field_empty = size == 0;
    }
    p = put_record_end(int(count < 2 ? count : 2), only_field_empty, p);
    position_ = p - buffer_.get();
    record_start_ = position_;
}

// One whole record; nothing when a field holds a character that UTF-8 cannot encode.
std::optional<QByteArray> csv_record(const QStringList &fields);
