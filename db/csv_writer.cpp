#include "db/csv_writer.h"

#include <QtCore/QStringEncoder>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace {

// The bytes that make a field need quotes.
constexpr std::array<bool, 256> NEEDS_QUOTES = [] {
    std::array<bool, 256> table {};
    table[std::size_t(',')] = table[std::size_t('"')] = true;
    table[std::size_t('\r')] = table[std::size_t('\n')] = true;
    return table;
}();

// Whether any of the eight bytes of `word` needs quotes: a byte of `word ^ pattern` is zero
// exactly where `word` holds the pattern's byte.
bool any_needs_quotes(std::uint64_t word)
{
    constexpr std::uint64_t ONES = 0x0101010101010101u;
    constexpr std::uint64_t HIGHS = 0x8080808080808080u;
    const auto zero_byte = [](std::uint64_t v) { return (v - ONES) & ~v & HIGHS; };
    return (zero_byte(word ^ (ONES * ',')) | zero_byte(word ^ (ONES * '"'))
            | zero_byte(word ^ (ONES * '\r')) | zero_byte(word ^ (ONES * '\n')))
        != 0;
}

template<class T> T load(const char *p)
{
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

template<class T> void store(char *p, T value)
{
    std::memcpy(p, &value, sizeof value);
}

// Copies a field's bytes to `out` and tells whether any of them needs quotes. Fields are
// mostly short numbers and words, so the bytes go in a few loads that may overlap rather than
// a loop whose end the processor mispredicts for every field.
Q_ALWAYS_INLINE bool copy_bare(const char *text, qsizetype size, char *out)
{
    if (size >= 8) {
        bool quoted = false;
        for (qsizetype i = 0; i + 8 < size; i += 8) {
            const auto word = load<std::uint64_t>(text + i);
            quoted |= any_needs_quotes(word);
            store(out + i, word);
        }
        const auto last = load<std::uint64_t>(text + size - 8);
        store(out + size - 8, last);
        return quoted || any_needs_quotes(last);
    }
    if (size >= 4) {
        const auto first = load<std::uint32_t>(text);
        const auto last = load<std::uint32_t>(text + size - 4);
        store(out, first);
        store(out + size - 4, last);
        return any_needs_quotes(std::uint64_t(first) | std::uint64_t(last) << 32);
    }
    if (size > 0) {
        const char first = text[0];
        const char middle = text[size / 2];
        const char last = text[size - 1];
        out[0] = first;
        out[size / 2] = middle;
        out[size - 1] = last;
        return NEEDS_QUOTES[static_cast<unsigned char>(first)]
            || NEEDS_QUOTES[static_cast<unsigned char>(middle)]
            || NEEDS_QUOTES[static_cast<unsigned char>(last)];
    }
    return false;
}

} // namespace

char *CsvRecordWriter::put_field(const char *text, qsizetype size, char *out)
{
    if (!copy_bare(text, size, out))
        return out + size;
    *out++ = '"';
    for (qsizetype i = 0; i < size; ++i) {
        if (text[i] == '"')
            *out++ = '"';
        *out++ = text[i];
    }
    *out++ = '"';
    return out;
}

// A record of one empty field is written as "", so that it is not an empty line.
char *CsvRecordWriter::put_record_end(int fields, bool only_field_empty, char *out)
{
    if (fields == 1 && only_field_empty) {
        *out++ = '"';
        *out++ = '"';
    }
    *out++ = '\r';
    *out++ = '\n';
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

void CsvRecordWriter::field_utf8(std::string_view text)
{
    const auto size = qsizetype(text.size());
    char *p = reserve(3 + 2 * size);
    if (fields_ > 0)
        *p++ = ',';
    position_ = put_field(text.data(), size, p) - buffer_.get();
    only_field_empty_ = fields_ == 0 && size == 0;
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
    record_utf8(count, [fields](qsizetype i) { return fields[i]; });
}

void CsvRecordWriter::end_record()
{
    char *p = put_record_end(fields_, only_field_empty_, reserve(4));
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
