#include "db/csv/csv_writer.h"

#include <QtCore/QStringEncoder>

#include <algorithm>
#include <cstdint>
#include <cstring>

char *CsvRecordWriter::put_quoted(const char *text, qsizetype size, char *out)
{
    *out++ = '"';
    if (std::memchr(text, '"', std::size_t(size)) == nullptr) {
        // Most quoted fields hold a comma or a line break and no double quote.
        std::memcpy(out, text, std::size_t(size));
        out += size;
    } else {
        // Each byte is followed by a double quote that the next byte writes over, unless the
        // byte was a double quote itself: no branch that depends on the text.
        for (qsizetype i = 0; i < size; ++i) {
            const char c = text[i];
            *out++ = c;
            *out = '"';
            out += c == '"';
        }
    }
    *out++ = '"';
    return out;
}

char *CsvRecordWriter::reserve(qsizetype bytes)
{
    if (capacity_ - position_ < bytes) {
        const qsizetype capacity = std::max({position_ + bytes, 2 * capacity_, qsizetype(4096)});
        // Not zeroed: every byte is written before it is read.
        auto buffer = std::make_unique_for_overwrite<char[]>(std::size_t(capacity));
        if (position_ > 0)
            std::memcpy(buffer.get(), buffer_.get(), std::size_t(position_));
        buffer_ = std::move(buffer);
        capacity_ = capacity;
    }
    return buffer_.get() + position_;
}

void CsvRecordWriter::field_utf8(std::string_view text)
{
    const auto size = qsizetype(text.size());
    char *p = reserve(3 + 2 * size);
    if (fields_ > 0)
        *p++ = ',';
    position_ = put_field(text.data(), size, p) - buffer_.get();
    ++fields_;
}

bool CsvRecordWriter::field(QStringView text)
{
    // Encoded into the free room first, past where the quoted field could reach, then written
    // in place by the one rule above.
    const qsizetype utf8_room = 3 * text.size();
    char *p = reserve(3 + 2 * utf8_room + utf8_room);
    char *encoded = p + 3 + 2 * utf8_room;
    QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    const char *encoded_end = encoder.appendToBuffer(encoded, text);
    if (encoder.hasError())
        return false;
    field_utf8(std::string_view(encoded, std::size_t(encoded_end - encoded)));
    return true;
}

void CsvRecordWriter::record_utf8(const std::string_view *fields, qsizetype count)
{
    Q_ASSERT(fields_ == 0);
    for (qsizetype i = 0; i < count; ++i)
        field_utf8(fields[i]);
    end_record();
}

void CsvRecordWriter::end_record()
{
    char *p = put_record_end(fields_, position_ - record_start_, reserve(4));
    position_ = p - buffer_.get();
    record_start_ = position_;
    fields_ = 0;
}

void CsvRecordWriter::discard_record()
{
    position_ = record_start_;
    fields_ = 0;
}

void CsvRecordWriter::clear_records()
{
    const qsizetype open = position_ - record_start_;
    if (open > 0)
        std::memmove(buffer_.get(), buffer_.get() + record_start_, std::size_t(open));
    position_ = open;
    record_start_ = 0;
}

std::optional<QByteArray> csv_record(const QStringList &fields)
{
    CsvRecordWriter writer;
    for (const QString &field : fields) {
        if (!writer.field(field))
            return std::nullopt;
    }
    writer.end_record();
    return QByteArray(writer.data(), writer.size());
}
