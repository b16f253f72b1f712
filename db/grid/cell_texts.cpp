/*
 * Turns the values of a result into UTF-8 cells packed into reference-counted chunks, and reads
 * them back. Cells arrive strictly in row order, and rows_ and in_row_ together say which cell
 * comes next. A cell is written in two steps: reserve finds space at the end of the current chunk,
 * and add_cell on that chunk makes the bytes count. Whole chunks of database texts may instead be
 * taken over unread; make_plain later replaces those whose bytes differ from the text shown.
 */
#include "db/grid/cell_texts.h"

#include "db/grid/cell_text.h"
#include "db/grid/well_formed_utf8.h"

#include <QtCore/QStringEncoder>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace {

constexpr std::size_t DEFAULT_CAPACITY = 64 * 1024;
// The longest header that a cell's length needs.
constexpr std::size_t MAX_HEADER = 10;

// Counts groups of seven bits, at least one. A text of 63 bytes has the header value 126 and needs
// one byte; one of 64 bytes has 128 and needs two.
std::size_t header_size(std::uint64_t value)
{
    std::size_t size = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++size;
    }
    return size;
}

// Gives the place just past the header, where the text goes. The value 300, for a text of 150
// bytes, is written as 0xAC 0x02.
char *put_header(std::uint64_t value, char *out)
{
    while (value >= 0x80) {
        *out++ = char(0x80 | (value & 0x7f));
        value >>= 7;
    }
    *out++ = char(value);
    return out;
}

} // namespace

QString CellTexts::text_at(const RowChunk &chunk, std::uint32_t offset)
{
    const std::string_view utf8 = utf8_at(chunk, offset);
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
}

// The view points into the chunk, so it is valid only while the chunk lives.
std::string_view CellTexts::utf8_at(const RowChunk &chunk, std::uint32_t offset)
{
    const char *start = chunk.bytes() + offset;
    if (chunk.layout() == RowChunk::Layout::Values) {
        std::uint32_t size;
        // Copied rather than read through a pointer, because the size may lie at an unaligned
        // address.
        std::memcpy(&size, start + 1, CompactRows::SIZE_BYTES);
        return std::string_view(start + 1 + CompactRows::SIZE_BYTES, size);
    }
    std::uint64_t header = 0;
    const char *text = Reader::read_header(start, header);
    // The shift drops the flag bit, so a cell without a text gives an empty view.
    return std::string_view(text, std::size_t(header >> FLAG_BITS));
}

CellTexts::~CellTexts()
{
    for (RowChunk *chunk : chunks_)
        chunk->deref();
}

// The source is left with no rows and no chunks, so each chunk reference has one owner. It keeps
// its column count.
CellTexts::CellTexts(CellTexts &&other) noexcept
    : columns_(other.columns_), rows_(std::exchange(other.rows_, 0)),
      in_row_(std::exchange(other.in_row_, 0)),
      without_text_(std::exchange(other.without_text_, {})),
      chunk_(std::exchange(other.chunk_, nullptr)), chunks_(std::exchange(other.chunks_, {})),
      aside_(std::exchange(other.aside_, {}))
{ }

CellTexts &CellTexts::operator=(CellTexts &&other) noexcept
{
    if (this != &other) {
        for (RowChunk *chunk : chunks_)
            chunk->deref();
        columns_ = other.columns_;
        rows_ = std::exchange(other.rows_, 0);
        in_row_ = std::exchange(other.in_row_, 0);
        without_text_ = std::exchange(other.without_text_, {});
        chunk_ = std::exchange(other.chunk_, nullptr);
        chunks_ = std::exchange(other.chunks_, {});
        aside_ = std::exchange(other.aside_, {});
    }
    return *this;
}

// Gives the place for the next cell without marking it used. Until add_cell is called, a further
// call that fits gives the same place again, which add_text relies on when it gives up on a text.
char *CellTexts::reserve(std::size_t bytes)
{
    if (chunk_ == nullptr || chunk_->free_space() < bytes) {
        RowChunk::make_room_for_one(chunks_);
        // A cell larger than the usual capacity gets a chunk made to its size.
        chunk_ = RowChunk::create(std::max(bytes, DEFAULT_CAPACITY), RowChunk::Layout::Texts);
        chunks_.push_back(chunk_);
    }
    return chunk_->bytes() + chunk_->used();
}

// Must run after a cell's index has been taken from in_row_, since it moves on to the next cell.
void CellTexts::count_cell()
{
    Q_ASSERT(in_row_ < columns_);
    ++in_row_;
}

void CellTexts::put_utf8(const char *text, std::size_t length)
{
    count_cell();
    const std::uint64_t header = header_of(length);
    char *out = reserve(header_size(header) + length);
    out = put_header(header, out);
    if (length > 0)
        std::memcpy(out, text, length);
    // The chunk's used count has not moved since reserve, so the difference is header plus text: 5
    // bytes for "None".
    chunk_->add_cell(std::size_t(out + length - (chunk_->bytes() + chunk_->used())));
}

void CellTexts::add_missing()
{
    // With 3 columns, 2 ended rows and 1 cell already in the row, the index is 2 * 3 + 1 = 7.
    without_text_.push_back(rows_ * columns_ + in_row_);
    count_cell();
    char *out = reserve(1);
    put_header(NO_TEXT, out);
    chunk_->add_cell(1);
}

void CellTexts::add_integer(std::int64_t value)
{
    char text[NUMBER_TEXT_CAPACITY];
    put_utf8(text, integer_text(value, text));
}

void CellTexts::add_float(double value)
{
    char text[NUMBER_TEXT_CAPACITY];
    put_utf8(text, float_text(value, text));
}

// A null is a cell with a text, unlike a cell past the end of a short row.
void CellTexts::add_null()
{
    put_utf8("None", 4);
}

void CellTexts::add_boolean(bool value)
{
    if (value)
        put_utf8("true", 4);
    else
        put_utf8("false", 5);
}

void CellTexts::add_bytes(std::string_view bytes)
{
    static constexpr char DIGITS[] = "0123456789abcdef";
    // The fill character already supplies the leading backslash. The bytes 0x0A 0xFF become
    // \x0aff, and no bytes give \x alone.
    std::string text(2 + 2 * bytes.size(), '\\');
    text[1] = 'x';
    char *out = text.data() + 2;
    for (const char c : bytes) {
        // As a signed char, a byte from 0x80 up would give a negative index into DIGITS.
        const auto byte = static_cast<unsigned char>(c);
        *out++ = DIGITS[byte >> 4];
        *out++ = DIGITS[byte & 0xf];
    }
    put_utf8(text.data(), text.size());
}

CellTexts::CellTexts(CompactRows &&rows) : CellTexts(rows.columns())
{
    using Kind = CompactRows::Kind;
    // Without columns no cell ever closes a row, so the count is taken over directly.
    if (columns_ == 0)
        rows_ = qsizetype(rows.rows());
    rows.drain_chunks([this](RowChunk *chunk) {
        if (adopt(chunk))
            return;
        CompactRows::read_chunk(*chunk, [this](const CompactRows::Cell &cell) {
            switch (cell.kind) {
            case Kind::Null:
                add_null();
                break;
            case Kind::Integer:
                add_integer(cell.integer);
                break;
            case Kind::Float:
                add_float(cell.real);
                break;
            case Kind::Boolean:
                add_boolean(cell.integer != 0);
                break;
            case Kind::Bytes:
                add_bytes(cell.bytes);
                break;
            case Kind::Text:
            case Kind::Decimal:
            case Kind::Temporal:
            case Kind::OtherText:
                add_database_utf8(cell.bytes);
                break;
            }
            // A row may continue in the next chunk, so rows are closed by counting cells and not
            // at chunk ends.
            if (in_row_ == columns_)
                end_row();
        });
        chunk->deref();
    });
}

bool CellTexts::adopt(RowChunk *chunk)
{
    // The test for zero columns also protects the divisions below.
    if (columns_ == 0 || chunk->layout() != RowChunk::Layout::Values || !chunk->all_texts())
        return false;
    // Cells after it go to a chunk of their own, after it.
    chunk_ = nullptr;
    chunks_.push_back(chunk);
    // Cells of a row begun earlier count too. With 3 columns, 1 cell in the row and a chunk of 7,
    // the 8 cells end 2 rows and leave 2 cells in the next.
    const std::size_t cells = std::size_t(in_row_) + chunk->cells();
    rows_ += qsizetype(cells / std::size_t(columns_));
    in_row_ = int(cells % std::size_t(columns_));
    return true;
}

void CellTexts::add_text(QStringView text)
{
    // One UTF-16 unit takes at most 3 bytes of UTF-8; a surrogate pair takes 4 for its two units.
    const std::size_t room = 3 * std::size_t(text.size());
    // Stateless makes an unpaired surrogate at the end an error, instead of being held back for a
    // next call.
    QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    if (room + MAX_HEADER <= DEFAULT_CAPACITY) {
        // Written after the longest header it could need, then moved down to its own.
        char *out = reserve(room + MAX_HEADER);
        // The real header is never longer than this one, so the text only moves down. For 30 ASCII
        // characters the room is 90 and its header 2 bytes, but the real header takes 1, so the
        // text moves by one byte.
        char *text_start = out + header_size(header_of(room));
        char *end = encoder.appendToBuffer(text_start, text);
        if (encoder.hasError()) {
            // Stored under the same index that add_missing is about to record, so it must come
            // first.
            aside_.emplace_back(rows_ * columns_ + in_row_, text.toString());
            add_missing();
            return;
        }
        count_cell();
        const auto length = std::size_t(end - text_start);
        char *moved = put_header(header_of(length), out);
        if (moved != text_start)
            std::memmove(moved, text_start, length);
        chunk_->add_cell(std::size_t(moved + length - out));
        return;
    }
    // A long text is encoded aside first, so that its chunk takes only what it needs.
    const QByteArray utf8 = encoder.encode(text);
    if (encoder.hasError()) {
        aside_.emplace_back(rows_ * columns_ + in_row_, text.toString());
        add_missing();
        return;
    }
    put_utf8(utf8.constData(), std::size_t(utf8.size()));
}

bool CellTexts::is_plain_utf8(std::string_view utf8)
{
    return is_well_formed_utf8(utf8) && !utf8.starts_with("\xef\xbb\xbf");
}

// The number and order of cells stay the same, so the indexes in without_text_ and aside_ still
// hold.
void CellTexts::make_plain() const
{
    // Made only once a chunk needs replacing.
    std::vector<RowChunk *> plain_chunks;
    bool replaced = false;
    for (std::size_t i = 0; i < chunks_.size(); ++i) {
        RowChunk *chunk = chunks_[i];
        if (chunk->layout() == RowChunk::Layout::Values
            && chunk->texts_found() == RowChunk::Texts::Unread) {
            bool plain = true;
            CompactRows::read_chunk(*chunk, [&plain](const CompactRows::Cell &cell) {
                plain = plain && is_plain_utf8(cell.bytes);
            });
            // Kept on the chunk, so that later readers need not check its texts again.
            chunk->set_texts_found(plain ? RowChunk::Texts::Plain : RowChunk::Texts::NotAllPlain);
        }
        if (chunk->texts_found() != RowChunk::Texts::NotAllPlain) {
            if (replaced)
                plain_chunks.push_back(chunk);
            continue;
        }
        if (!replaced) {
            // The chunks before the first replaced one are carried over. If only B of A, B, C is
            // not plain, the list becomes A, the chunks made from B, then C.
            plain_chunks.assign(chunks_.begin(), chunks_.begin() + std::ptrdiff_t(i));
            replaced = true;
        }
        // The texts of the chunk's cells, one to a row of one column.
        CellTexts shown(1);
        CompactRows::read_chunk(*chunk, [&shown](const CompactRows::Cell &cell) {
            shown.add_database_utf8(cell.bytes);
            shown.end_row();
        });
        // QString::fromUtf8 yields no unpaired surrogates, so each text can be encoded again.
        Q_ASSERT(shown.aside_.empty());
        plain_chunks.insert(plain_chunks.end(), shown.chunks_.begin(), shown.chunks_.end());
        // The references now belong to this object's list; left here, they would be dropped when
        // `shown` is destroyed.
        shown.chunks_.clear();
        shown.chunk_ = nullptr;
        chunk->deref();
    }
    if (replaced)
        chunks_.swap(plain_chunks);
}

void CellTexts::add_database_utf8(std::string_view bytes)
{
    // Other bytes take the way through QString: 0x61 0xFF becomes "a" and U+FFFD, 4 bytes in all.
    if (is_plain_utf8(bytes))
        put_utf8(bytes.data(), bytes.size());
    else
        add_text(QString::fromUtf8(bytes.data(), qsizetype(bytes.size())));
}

void CellTexts::add(const Value &value)
{
    if (const auto *v = std::get_if<QString>(&value))
        add_text(*v);
    else if (const auto *v = std::get_if<std::int64_t>(&value))
        add_integer(*v);
    else if (const auto *v = std::get_if<double>(&value))
        add_float(*v);
    else if (std::holds_alternative<Null>(value))
        add_null();
    else if (const auto *v = std::get_if<QByteArray>(&value))
        add_bytes(std::string_view(v->constData(), std::size_t(v->size())));
    else if (const auto *v = std::get_if<bool>(&value))
        add_boolean(*v);
    else
        add_text(cell_text(value));
}

// Called with no cells added, it still makes a row, all of whose cells lack a text.
void CellTexts::end_row()
{
    while (in_row_ < columns_)
        add_missing();
    in_row_ = 0;
    ++rows_;
}

void CellTexts::add_row(const Row &row)
{
    // Values beyond the last column are ignored.
    const std::size_t count = std::min(std::size_t(columns_), row.size());
    for (std::size_t i = 0; i < count; ++i)
        add(row[i]);
    end_row();
}

QStringList CellTexts::column_texts(int column) const
{
    QStringList texts;
    if (column < 0 || column >= columns_) {
        texts.resize(rows_);
        return texts;
    }
    texts.reserve(rows_);
    // aside_ is in index order, so one pass beside the cells finds each text, stepping over those
    // of other columns.
    auto next_aside = aside_.begin();
    Reader reader(*this);
    Cell cell;
    for (qsizetype index = 0; reader.next(cell); ++index) {
        // Cells vary in length, so those of other columns must be read too in order to get past
        // them.
        if (index % columns_ != column)
            continue;
        if (cell.has_text) {
            texts.append(QString::fromUtf8(cell.text, qsizetype(cell.size)));
            continue;
        }
        // A text that UTF-8 cannot hold is kept aside; otherwise the cell has none.
        while (next_aside != aside_.end() && next_aside->first < index)
            ++next_aside;
        texts.append(next_aside != aside_.end() && next_aside->first == index ? next_aside->second
                                                                              : QString());
    }
    return texts;
}
