// Any UTF-16 text into the block scanner: spans stay inside the block, keyword spans are whole
// runs of word characters, quoted spans pair their own quote characters, and the comment runs
// from the first "--" to the end of its line.
#include "editor/sql_scanner.h"
#include "fuzz/fuzz_check.h"

#include <QtCore/QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The code point that starts at i, a surrogate pair taken whole; a lone surrogate as itself.
char32_t code_point_at(const QString &text, qsizetype i)
{
    const char16_t unit = text[i].unicode();
    if (QChar::isHighSurrogate(unit) && i + 1 < text.size() && text[i + 1].isLowSurrogate())
        return QChar::surrogateToUcs4(unit, text[i + 1].unicode());
    return unit;
}

char32_t code_point_before(const QString &text, qsizetype i)
{
    const char16_t unit = text[i - 1].unicode();
    if (QChar::isLowSurrogate(unit) && i >= 2 && text[i - 2].isHighSurrogate())
        return QChar::surrogateToUcs4(text[i - 2].unicode(), unit);
    return unit;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QString text(static_cast<qsizetype>(size / 2), Qt::Uninitialized);
    std::memcpy(text.data(), data, (size / 2) * 2);

    const std::vector<Span> spans = scan_sql_block(text);
    int comments = 0;
    SpanKind previous = SpanKind::Keyword;
    int previous_end[3] = {0, 0, 0};
    for (const Span &span : spans) {
        FUZZ_CHECK(span.start >= 0 && span.length > 0 && span.start + span.length <= text.size());
        // The passes come in order: keywords, single quotes, double quotes, the comment.
        FUZZ_CHECK(static_cast<int>(span.kind) >= static_cast<int>(previous)
                   || span.kind == SpanKind::String);
        previous = span.kind;
        const qsizetype end = span.start + span.length;
        switch (span.kind) {
        case SpanKind::Keyword: {
            FUZZ_CHECK(span.start >= previous_end[0]);
            previous_end[0] = static_cast<int>(end);
            FUZZ_CHECK(span.start == 0 || !is_sql_word_char(code_point_before(text, span.start)));
            FUZZ_CHECK(end == text.size() || !is_sql_word_char(code_point_at(text, end)));
            FUZZ_CHECK(sql_keywords().matches(QStringView(text).mid(span.start, span.length)));
            break;
        }
        case SpanKind::String: {
            const QChar quote = text[span.start];
            FUZZ_CHECK(quote == QLatin1Char('\'') || quote == QLatin1Char('"'));
            FUZZ_CHECK(span.length >= 2 && text[end - 1] == quote);
            const int pass = quote == QLatin1Char('\'') ? 1 : 2;
            FUZZ_CHECK(span.start >= previous_end[pass]);
            previous_end[pass] = static_cast<int>(end);
            FUZZ_CHECK(QStringView(text).mid(span.start + 1, span.length - 2).indexOf(quote) < 0);
            break;
        }
        case SpanKind::Comment:
            ++comments;
            // To the end of the block, or of its line where a line feed stands in it.
            FUZZ_CHECK(span.start == text.indexOf(QLatin1String("--")));
            FUZZ_CHECK(end
                       == (text.indexOf(QLatin1Char('\n'), span.start) < 0
                               ? text.size()
                               : text.indexOf(QLatin1Char('\n'), span.start)));
            break;
        }
    }
    FUZZ_CHECK(comments == (text.contains(QLatin1String("--")) ? 1 : 0));
    return 0;
}
