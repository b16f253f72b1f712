#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QStringList>
#include <QtCore/QStringView>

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
    // 2 * size + 2 bytes.
    static char *put_field(const char *text, qsizetype size, char *out);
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
    bool only_field_empty = false;
    for (qsizetype i = 0; i < count; ++i) {
        const std::string_view text = field(i);
        const auto size = qsizetype(text.size());
        char *p = room(3 + 2 * size);
        if (i > 0)
            *p++ = ',';
        position_ = put_field(text.data(), size, p) - buffer_.get();
        only_field_empty = size == 0;
    }
    char *p = put_record_end(int(count < 2 ? count : 2), only_field_empty, room(4));
    position_ = p - buffer_.get();
    record_start_ = position_;
}

// One whole record; nothing when a field holds a character that UTF-8 cannot encode.
std::optional<QByteArray> csv_record(const QStringList &fields);
