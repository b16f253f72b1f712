// Any cell texts into the CSV record writer: a plain reader of the dialect reads the record
// back to the same texts, and a record fails only for a text that UTF-8 cannot encode. The
// same texts kept as a grid keeps them and written from there give the same bytes. And any
// bytes from a library are kept as the UTF-8 of the text that QString::fromUtf8 reads in them.
#include "db/csv/csv_writer.h"
#include "db/grid/cell_texts.h"
#include "db/grid/well_formed_utf8.h"
#include "fuzz/fuzz_check.h"

#include <QtCore/QString>
#include <QtCore/QStringDecoder>
#include <QtCore/QStringList>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

namespace {

// Reads one record that must fill the whole input: fields split by commas, a quoted field
// with doubled quotes inside, the record ended by CR LF.
std::optional<QStringList> read_record(const QByteArray &bytes)
{
    QStringList fields;
    QByteArray field;
    qsizetype i = 0;
    const qsizetype n = bytes.size();
    for (;;) {
        field.clear();
        if (i < n && bytes[i] == '"') {
            ++i;
            for (;;) {
                if (i >= n)
                    return std::nullopt;
                if (bytes[i] == '"') {
                    if (i + 1 < n && bytes[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += bytes[i++];
            }
        } else {
            while (i < n && bytes[i] != ',' && bytes[i] != '\r' && bytes[i] != '\n') {
                if (bytes[i] == '"')
                    return std::nullopt; // a bare field never holds a quote
                field += bytes[i++];
            }
        }
        // A leading U+FEFF is a character of the field, not a byte-order mark to drop.
        QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
        fields << QString(decode(field));
        if (i < n && bytes[i] == ',') {
            ++i;
            continue;
        }
        if (i + 2 == n && bytes[i] == '\r' && bytes[i + 1] == '\n')
            return fields;
        return std::nullopt;
    }
}

bool has_lone_surrogate(const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The check of a library's UTF-8 agrees with QString::fromUtf8 on the raw bytes (after a
    // letter, since QString::fromUtf8 drops a leading byte-order mark).
    {
        const QByteArray raw(reinterpret_cast<const char *>(data), qsizetype(size));
        const QByteArray text = "a" + raw;
        FUZZ_CHECK(is_well_formed_utf8(std::string_view(raw.constData(), std::size_t(size)))
                   == (QString::fromUtf8(text).toUtf8() == text));
        CellTexts kept(1);
        kept.add_database_utf8(std::string_view(raw.constData(), std::size_t(size)));
        kept.end_row();
        CellTexts::Reader reader(kept);
        CellTexts::Cell cell;
        FUZZ_CHECK(reader.next(cell) && cell.has_text);
        FUZZ_CHECK(QByteArray(cell.text, qsizetype(cell.size)) == QString::fromUtf8(raw).toUtf8());
        // The same bytes in a chunk of compact rows, which the texts keep as it came.
        CompactRows compact(1);
        compact.add_utf8(CompactRows::Kind::Text,
                         std::string_view(raw.constData(), std::size_t(size)));
        compact.end_row();
        const CellTexts adopted(std::move(compact));
        CellTexts::Reader from_chunk(adopted);
        FUZZ_CHECK(from_chunk.next(cell) && cell.has_text);
        FUZZ_CHECK(QByteArray(cell.text, qsizetype(cell.size)) == QString::fromUtf8(raw).toUtf8());
    }
    // The first byte chooses how the rest is read: UTF-8 text (always encodable) or raw
    // UTF-16 code units (lone surrogates included). Fields are split at U+001F.
    QString all;
    if (data[0] & 1) {
        all = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    } else {
        all = QString(qsizetype((size - 1) / 2), Qt::Uninitialized);
        std::memcpy(all.data(), data + 1, ((size - 1) / 2) * 2);
    }
    const QStringList fields = all.split(QChar(0x1f));

    const std::optional<QByteArray> record = csv_record(fields);
    bool encodable = true;
    for (const QString &field : fields)
        encodable = encodable && !has_lone_surrogate(field);
    FUZZ_CHECK(record.has_value() == encodable);
    if (!record)
        return 0;

    // Texts already in UTF-8 make the same bytes, field by field and as one record.
    QList<QByteArray> utf8;
    std::vector<std::string_view> views;
    for (const QString &field : fields)
        utf8.append(field.toUtf8());
    for (const QByteArray &text : utf8)
        views.emplace_back(text.constData(), std::size_t(text.size()));
    CsvRecordWriter writer;
    for (const std::string_view view : views)
        writer.field_utf8(view);
    writer.end_record();
    writer.record_utf8(views.data(), qsizetype(views.size()));
    FUZZ_CHECK(QByteArray(writer.data(), writer.size()) == *record + *record);

    // Kept as the cells of a row, twice (as texts, then as a library's bytes where those read
    // back as the same text: a leading byte-order mark does not), and written from there in
    // runs whose ends the input chooses: the same records.
    const auto columns = int(views.size());
    CellTexts texts(columns);
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < columns; ++c) {
            const std::string_view view = views[std::size_t(c)];
            if (r == 1 && QString::fromUtf8(utf8[c]) == fields[c])
                texts.add_database_utf8(view);
            else
                texts.add_text(fields[c]);
            const bool quoted = std::any_of(view.begin(), view.end(), [](char c) {
                return c == ',' || c == '"' || c == '\r' || c == '\n';
            });
            FUZZ_CHECK(CsvRecordWriter::needs_quotes(view.data(), qsizetype(view.size()))
                       == quoted);
        }
        texts.end_row();
    }
    CsvRecordWriter from_texts;
    CellTexts::Reader reader(texts);
    CellTexts::Cell cell;
    qsizetype left = 2 * qsizetype(columns);
    for (std::size_t step = 1; left > 0; ++step) {
        const qsizetype ready = qsizetype(reader.ready());
        FUZZ_CHECK(ready > 0);
        const qsizetype run = std::min({ready, left, qsizetype(data[step % size] % 4) + 1});
        const qsizetype enough = data[(step + 1) % size] % 2 ? 0 : qsizetype(1) << 20;
        const qsizetype written = from_texts.padded_fields(run, columns, enough, [&] {
            reader.take(cell);
            FUZZ_CHECK(cell.has_text);
            return CsvRecordWriter::PaddedField {cell.text, qsizetype(cell.size)};
        });
        FUZZ_CHECK(written <= run);
        left -= written;
        // The cells of the run that it left, one field at a time.
        for (qsizetype i = written; i < run; ++i) {
            reader.take(cell);
            from_texts.field_utf8(std::string_view(cell.text, cell.size));
            if (--left % columns == 0)
                from_texts.end_record();
        }
    }
    FUZZ_CHECK(QByteArray(from_texts.data(), from_texts.size()) == *record + *record);

    const std::optional<QStringList> back = read_record(*record);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(*back == fields);
    // An empty line would read as no record at all.
    FUZZ_CHECK(record->size() > 2);
    return 0;
}
