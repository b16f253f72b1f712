#include "db/backends/compact_rows.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace {

constexpr std::size_t CHUNK_BYTES = 64 * 1024;

template<typename... Calls> struct Overloaded : Calls...
{
    using Calls::operator()...;
};
template<typename... Calls> Overloaded(Calls...) -> Overloaded<Calls...>;

bool is_ascii(std::string_view bytes)
{
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

QString text_of(std::string_view utf8)
{
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

} // namespace

RowChunk *RowChunk::create(std::size_t capacity, Layout layout)
{
    void *memory = ::operator new(sizeof(RowChunk) + capacity + PADDING);
    auto *chunk = new (memory) RowChunk(capacity, layout);
    std::memset(chunk->bytes() + capacity, 0, PADDING);
    return chunk;
}

void RowChunk::deref()
{
    if (--refs_ == 0) {
        this->~RowChunk();
        ::operator delete(this);
    }
}

CompactRows::~CompactRows()
{
    release();
}

CompactRows::CompactRows(CompactRows &&other) noexcept
    : columns_(other.columns_), rows_(std::exchange(other.rows_, 0)),
      chunks_(std::exchange(other.chunks_, {}))
{ }

CompactRows &CompactRows::operator=(CompactRows &&other) noexcept
{
    if (this != &other) {
        release();
        columns_ = other.columns_;
        rows_ = std::exchange(other.rows_, 0);
        chunks_ = std::exchange(other.chunks_, {});
    }
    return *this;
}

void CompactRows::release()
{
    for (RowChunk *chunk : chunks_)
        chunk->deref();
    chunks_.clear();
}

char *CompactRows::reserve(std::size_t bytes)
{
    if (chunks_.empty() || chunks_.back()->free_space() < bytes) {
        RowChunk::make_room_for_one(chunks_);
        chunks_.push_back(RowChunk::create(std::max(bytes, CHUNK_BYTES), RowChunk::Layout::Values));
    }
    RowChunk *chunk = chunks_.back();
    char *out = chunk->bytes() + chunk->used();
    chunk->add_cell(bytes);
    return out;
}

void CompactRows::put(Kind kind, const void *data, std::size_t size)
{
    char *out = reserve(1 + size);
    *out = char(kind);
    if (size > 0)
        std::memcpy(out + 1, data, size);
    last_chunk().add_other_than_text();
}

void CompactRows::put_sized(Kind kind, std::string_view bytes)
{
    const auto size = std::uint32_t(bytes.size());
    char *out = reserve(1 + SIZE_BYTES + bytes.size());
    *out = char(kind);
    std::memcpy(out + 1, &size, SIZE_BYTES);
    if (!bytes.empty())
        std::memcpy(out + 1 + SIZE_BYTES, bytes.data(), bytes.size());
    if (kind < Kind::Text)
        last_chunk().add_other_than_text();
}

void CompactRows::add_null()
{
    put(Kind::Null, nullptr, 0);
}

void CompactRows::add_integer(std::int64_t value)
{
    put(Kind::Integer, &value, sizeof value);
}

void CompactRows::add_float(double value)
{
    put(Kind::Float, &value, sizeof value);
}

void CompactRows::add_boolean(bool value)
{
    const std::int64_t stored = value ? 1 : 0;
    put(Kind::Boolean, &stored, sizeof stored);
}

void CompactRows::add_bytes(std::string_view bytes)
{
    put_sized(Kind::Bytes, bytes);
}

void CompactRows::add_utf8(Kind kind, std::string_view utf8)
{
    Q_ASSERT(kind >= Kind::Text);
    put_sized(kind, utf8);
}

void CompactRows::add_latin1(Kind kind, std::string_view latin1)
{
    if (is_ascii(latin1)) {
        add_utf8(kind, latin1);
        return;
    }
    const QByteArray utf8 = QString::fromLatin1(latin1.data(), qsizetype(latin1.size())).toUtf8();
    add_utf8(kind, std::string_view(utf8.constData(), std::size_t(utf8.size())));
}

void CompactRows::add(const Value &value)
{
    const auto utf8 = [this](Kind kind, const QString &text) {
        const QByteArray bytes = text.toUtf8();
        add_utf8(kind, std::string_view(bytes.constData(), std::size_t(bytes.size())));
    };
    std::visit(Overloaded {
                   [&](const Null &) { add_null(); },
                   [&](std::int64_t v) { add_integer(v); },
                   [&](double v) { add_float(v); },
                   [&](const Decimal &v) { utf8(Kind::Decimal, v.text); },
                   [&](const QString &v) { utf8(Kind::Text, v); },
                   [&](const QByteArray &v) {
                       add_bytes(std::string_view(v.constData(), std::size_t(v.size())));
                   },
                   [&](bool v) { add_boolean(v); },
                   [&](const Temporal &v) { utf8(Kind::Temporal, v.text); },
                   [&](const OtherText &v) { utf8(Kind::OtherText, v.text); },
               },
               value);
}

void CompactRows::add_row(const Row &row)
{
    Q_ASSERT(int(row.size()) == columns_);
    for (const Value &value : row)
        add(value);
    end_row();
}

std::vector<Row> CompactRows::take_rows()
{
    if (columns_ == 0)
        return std::vector<Row>(std::exchange(rows_, 0));
    std::vector<Row> rows;
    rows.reserve(rows_);
    Row row;
    row.reserve(std::size_t(columns_));
    drain([&](const Cell &cell) {
        switch (cell.kind) {
        case Kind::Null:
            row.emplace_back(Null {});
            break;
        case Kind::Integer:
            row.emplace_back(cell.integer);
            break;
        case Kind::Float:
            row.emplace_back(cell.real);
            break;
        case Kind::Boolean:
            row.emplace_back(cell.integer != 0);
            break;
        case Kind::Bytes:
            row.emplace_back(QByteArray(cell.bytes.data(), qsizetype(cell.bytes.size())));
            break;
        case Kind::Text:
            row.emplace_back(text_of(cell.bytes));
            break;
        case Kind::Decimal:
            row.emplace_back(Decimal {text_of(cell.bytes)});
            break;
        case Kind::Temporal:
            row.emplace_back(Temporal {text_of(cell.bytes)});
            break;
        case Kind::OtherText:
            row.emplace_back(OtherText {text_of(cell.bytes)});
            break;
        }
        if (int(row.size()) == columns_) {
            rows.push_back(std::move(row));
            row = Row();
            row.reserve(std::size_t(columns_));
        }
    });
    return rows;
}
