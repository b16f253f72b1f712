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
    if (c < 0x80) {
        *out++ = char(c);
    } else if (c < 0x800) {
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

char *CsvRecordWriter::begin_field(qsizetype max_bytes)
{
    // Room for a separator, the field and its quotes, so that the loops below write through a
    // plain pointer; the array is cut back to what was written.
    const qsizetype start = out_.size();
    const qsizetype needed = start + max_bytes + 3;
    if (out_.capacity() < needed)
        out_.reserve(std::max(needed, 2 * out_.capacity()));
    out_.resize(needed);
    char *p = out_.data() + start;
    if (fields_ > 0)
        *p++ = ',';
    return p;
}

void CsvRecordWriter::end_field(char *end, bool empty)
{
    out_.resize(end - out_.constData());
    only_field_empty_ = fields_ == 0 && empty;
    ++fields_;
}

bool CsvRecordWriter::field(QStringView text)
{
    const auto *units = reinterpret_cast<const char16_t *>(text.data());
    const qsizetype length = text.size();
    bool quoted = false;
    for (qsizetype i = 0; i < length; ++i) {
        const char16_t c = units[i];
        if (needs_quotes(c)) {
            quoted = true;
        } else if (is_high_surrogate(c)) {
            if (i + 1 == length || !is_low_surrogate(units[i + 1]))
                return false;
            ++i;
        } else if (is_low_surrogate(c)) {
            return false;
        }
    }
    // A code unit never takes more than three bytes, a surrogate pair four for two units.
    char *p = begin_field(3 * length);
    if (quoted)
        *p++ = '"';
    for (qsizetype i = 0; i < length; ++i) {
        char32_t c = units[i];
        if (c < 0x80) {
            if (c == u'"')
                *p++ = '"';
            *p++ = char(c);
            continue;
        }
        if (is_high_surrogate(char16_t(c)))
            c = 0x10000 + ((c - 0xd800) << 10) + (units[++i] - 0xdc00);
        p = put_utf8(c, p);
    }
    if (quoted)
        *p++ = '"';
    end_field(p, length == 0);
    return true;
}

void CsvRecordWriter::field_latin1(const char *data, qsizetype length)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(data);
    bool quoted = false;
    bool ascii = true;
    for (qsizetype i = 0; i < length; ++i) {
        quoted |= needs_quotes(bytes[i]);
        ascii &= bytes[i] < 0x80;
    }
    char *p = begin_field(2 * length);
    if (!quoted && ascii) {
        // Most cells: numbers and plain words, copied as they are.
        std::memcpy(p, data, std::size_t(length));
        end_field(p + length, length == 0);
        return;
    }
    if (quoted)
        *p++ = '"';
    for (qsizetype i = 0; i < length; ++i) {
        const unsigned char c = bytes[i];
        if (c < 0x80) {
            if (c == '"')
                *p++ = '"';
            *p++ = char(c);
        } else {
            p = put_utf8(c, p);
        }
    }
    if (quoted)
        *p++ = '"';
    end_field(p, length == 0);
}

void CsvRecordWriter::end_record()
{
    if (fields_ == 1 && only_field_empty_)
        out_.append("\"\"", 2);
    out_.append("\r\n", 2);
    fields_ = 0;
    only_field_empty_ = false;
}

std::optional<QByteArray> csv_record(const QStringList &fields)
{
    QByteArray out;
    CsvRecordWriter writer(out);
    for (const QString &field : fields) {
        if (!writer.field(field))
            return std::nullopt;
    }
    writer.end_record();
    return out;
}
