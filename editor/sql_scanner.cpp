#include "editor/sql_scanner.h"

#include <QtCore/QChar>
#include <QtCore/QtGlobal>

#include <algorithm>
#include <string_view>

namespace {

// Word characters among the ASCII code points, looked up without Qt's Unicode tables.
constexpr std::array<bool, 128> ascii_word_table()
{
    std::array<bool, 128> table {};
    for (char32_t c = 0; c < 128; ++c)
        table[c] = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9')
            || c == U'_';
    return table;
}
constexpr std::array<bool, 128> ASCII_WORD = ascii_word_table();

// The keyword letter that a character stands for, or 0 when it can match no keyword letter.
char keyword_letter(char16_t c)
{
    if (c >= u'A' && c <= u'Z')
        return static_cast<char>(c);
    if (c >= u'a' && c <= u'z')
        return static_cast<char>(c - (u'a' - u'A'));
    switch (c) {
    case u'_':
        return '_';
    case u'\u0130': // capital I with dot above
    case u'\u0131': // small dotless i
        return 'I';
    case u'\u212A': // Kelvin sign
        return 'K';
    case u'\u017F': // small long s
        return 'S';
    default:
        return 0;
    }
}

// The code point at position i and the number of UTF-16 units it takes. An unpaired surrogate
// stands for itself (a non-word character).
struct CodePoint
{
    char32_t value;
    int units;
};

CodePoint code_point_at(QStringView text, qsizetype i)
{
    const char16_t c = text[i].unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < text.size()) {
        const char16_t next = text[i + 1].unicode();
        if (QChar::isLowSurrogate(next))
            return {QChar::surrogateToUcs4(c, next), 2};
    }
    return {c, 1};
}

void add_quoted_spans(QStringView text, char16_t quote, std::vector<Span> &spans)
{
    qsizetype open = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].unicode() != quote)
            continue;
        if (open < 0) {
            open = i;
        } else {
            spans.push_back({int(open), int(i - open + 1), SpanKind::String});
            open = -1;
        }
    }
}

} // namespace

SqlKeywords::SqlKeywords(const QStringList &words) : words_(words)
{
    for (const QString &word : words_) {
        Q_ASSERT(word.size() > 0 && word.size() <= max_length);
        std::string bytes = word.toStdString();
        by_length_[bytes.size()].push_back(std::move(bytes));
    }
    for (auto &bucket : by_length_)
        std::sort(bucket.begin(), bucket.end());
}

bool SqlKeywords::matches(QStringView run) const
{
    if (run.isEmpty() || run.size() > max_length)
        return false;
    const auto &bucket = by_length_[run.size()];
    if (bucket.empty())
        return false;
    char folded[max_length];
    for (qsizetype i = 0; i < run.size(); ++i) {
        folded[i] = keyword_letter(run[i].unicode());
        if (folded[i] == 0)
            return false;
    }
    const std::string_view key(folded, run.size());
    return std::binary_search(bucket.begin(), bucket.end(), key,
                              [](std::string_view a, std::string_view b) { return a < b; });
}

const SqlKeywords &sql_keywords()
{
    static const SqlKeywords keywords = [] {
        QStringList words;
        for (const char *word : SQL_KEYWORDS)
            words.append(QString::fromLatin1(word));
        return SqlKeywords(words);
    }();
    return keywords;
}

bool is_sql_word_char(char32_t code_point)
{
    if (code_point < 128)
        return ASCII_WORD[code_point];
    switch (QChar::category(code_point)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

std::vector<Span> scan_sql_block(QStringView text, const SqlKeywords &keywords)
{
    std::vector<Span> spans;

    // Keywords: every maximal run of word characters that is a keyword.
    qsizetype i = 0;
    while (i < text.size()) {
        CodePoint cp = code_point_at(text, i);
        if (!is_sql_word_char(cp.value)) {
            i += cp.units;
            continue;
        }
        const qsizetype start = i;
        do {
            i += cp.units;
            if (i >= text.size())
                break;
            cp = code_point_at(text, i);
        } while (is_sql_word_char(cp.value));
        if (keywords.matches(text.sliced(start, i - start)))
            spans.push_back({int(start), int(i - start), SpanKind::Keyword});
    }

    add_quoted_spans(text, u'\'', spans);
    add_quoted_spans(text, u'"', spans);

    // A block holds no line feed; should a caller pass one, the comment still ends there.
    const qsizetype comment = text.indexOf(u"--");
    if (comment >= 0) {
        qsizetype end = text.indexOf(u'\n', comment);
        if (end < 0)
            end = text.size();
        spans.push_back({int(comment), int(end - comment), SpanKind::Comment});
    }
    return spans;
}

std::vector<Span> scan_sql_block(QStringView text)
{
    return scan_sql_block(text, sql_keywords());
}
