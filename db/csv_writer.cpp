#include "db/csv_writer.h"

#include <algorithm>
#include <cstring>

namespace {

bool needs_quotes(char16_t c)
{
    return c == u',' || c == u'"' || c == u'\r' || c == u'\n';
}

bool is_high_surrogate(char16_t c)
{
    return c >= 0xd800 && c <= 0xdbff;
}

bool is_low_surrogate(char16_t c)
{
    return c >= 0xdc00 && c <= 0xdfff;
}

char *put_utf8(char32_t c, char *out)
{
    if (c < 0x800) {
        *out++ = char(0xc0 | (c >> 6));
        *out++ = char(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        *out++ = char(0xe0 | (c >> 12));
        *out++ = char(0x80 | ((c >> 6) & 0x3f));
        *out++ = char(0x80 | (c & 0x3f));
    } else {
        *out++ = char(0xf0 | (c >> 18));
        *out++ = char(0x80 | ((c >> 12) & 0x3f));
        *out++ = char(0x80 | ((c >> 6) & 0x3f));
        *out++ = char(0x80 | (c & 0x3f));
    }
    return out;
}

} // namespace

char *encode_csv_field(QStringView text, char *out)
{
    const auto *units = reinterpret_cast<const char16_t *>(text.data());
    const qsizetype length = text.size();
    bool quoted = false;
    bool ascii = true;
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t c = units[i];
        if (c < 0x80) {
            quoted = quoted || needs_quotes(c);
            continue;
        }
        ascii = false;
        if (is_high_surrogate(c)) {
            if (i + 1 == length || !is_low_surrogate(units[i + 1]))
                return nullptr;
            ++i;
        } else if (is_low_surrogate(c)) {
            return nullptr;
        }
    }
    if (ascii && !quoted) {
        // Most cells: numbers and plain words.
        for (qsizetype i = 0; i < length; ++i)
            out[i] = char(units[i]);
        return out + length;
    }
    if (quoted)
        *out++ = '"';
    for (qsizetype i = 0; i < length; ++i) {
        char32_t c = units[i];
        if (c < 0x80) {
            if (c == u'"')
                *out++ = '"';
            *out++ = char(c);
            continue;
        }
        if (is_high_surrogate(char16_t(c)))
            c = 0x10000 + ((c - 0xd800) << 10) + (units[++i] - 0xdc00);
        out = put_utf8(c, out);
    }
    if (quoted)
        *out++ = '"';
    return out;
}

char *CsvRecordWriter::reserve(qsizetype bytes)
{
    if (capacity_ - position_ < bytes) {
        const qsizetype capacity = std::max({position_ + bytes, 2 * capacity_, qsizetype(4096)});
        auto buffer = std::make_unique<char[]>(std::size_t(capacity));
        if (position_ > 0)
            std::memcpy(buffer.get(), buffer_.get(), std::size_t(position_));
        buffer_ = std::move(buffer);
        capacity_ = capacity;
    }
    return buffer_.get() + position_;
}

bool CsvRecordWriter::field(QStringView text)
{
    char *p = reserve(1 + csv_field_capacity(text.size()));
    if (fields_ > 0)
        *p++ = ',';
    char *end = encode_csv_field(text, p);
    if (end == nullptr)
        return false;
    position_ = end - buffer_.get();
    only_field_empty_ = fields_ == 0 && text.isEmpty();
    ++fields_;
    return true;
}

void CsvRecordWriter::end_record()
{
    char *p = reserve(4);
    if (fields_ == 1 && only_field_empty_) {
        *p++ = '"';
        *p++ = '"';
    }
    *p++ = '\r';
    *p++ = '\n';
    position_ = p - buffer_.get();
    record_start_ = position_;
    fields_ = 0;
    only_field_empty_ = false;
}

void CsvRecordWriter::discard_record()
{
    position_ = record_start_;
    fields_ = 0;
    only_field_empty_ = false;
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
