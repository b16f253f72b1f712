#include "editor/sql_scanner.h"

#include <QtCore/QChar>
#include <QtCore/QtGlobal>

#include <algorithm>

namespace {

// The ASCII code points: whether each is a word character, and the keyword letter it stands
// for (0 for none: digits and everything that is not a word character).
struct AsciiClass
{
    std::array<bool, 128> word {};
    std::array<char, 128> letter {};
};

constexpr AsciiClass ascii_classes()
{
    AsciiClass table;
    for (int c = 0; c < 128; ++c) {
        const bool upper = c >= 'A' && c <= 'Z';
        const bool lower = c >= 'a' && c <= 'z';
        const bool digit = c >= '0' && c <= '9';
        table.word[c] = upper || lower || digit || c == '_';
        table.letter[c] = upper || c == '_' ? char(c) : lower ? char(c - 'a' + 'A') : char(0);
    }
    return table;
}
constexpr AsciiClass ASCII = ascii_classes();

// The slot of a keyword's first letter, A..Z or "_", in a table of 27.
std::size_t first_index(char letter)
{
    return letter == '_' ? 26 : std::size_t(letter - 'A');
}

// The keyword letter that a character stands for, or 0 when it can match no keyword letter.
char keyword_letter(char16_t c)
{
    if (c < 128)
        return ASCII.letter[c];
    switch (c) {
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
    qsizetype open = text.indexOf(QChar(quote));
    while (open >= 0) {
        const qsizetype close = text.indexOf(QChar(quote), open + 1);
        if (close < 0)
            break;
        spans.push_back({int(open), int(close - open + 1), SpanKind::String});
        open = text.indexOf(QChar(quote), close + 1);
    }
}

} // namespace

SqlKeywords::SqlKeywords(const QStringList &words) : words_(words)
{
    Q_ASSERT(std::size_t(words_.size()) < table_size / 2);
    for (const QString &word : words_) {
        Q_ASSERT(word.size() > 0 && word.size() <= max_length);
        Q_ASSERT(std::all_of(word.begin(), word.end(),
                             [](QChar c) { return (c >= u'A' && c <= u'Z') || c == u'_'; }));
        folded_.push_back(word.toStdString());
        std::size_t slot = slot_of(folded_.back());
        while (slots_[slot] != 0)
            slot = (slot + 1) & (table_size - 1);
        slots_[slot] = std::uint16_t(folded_.size());
        lengths_by_first_[first_index(word.front().toLatin1())] |= std::uint64_t(1) << word.size();
    }
}

std::size_t SqlKeywords::slot_of(std::string_view upper)
{
    std::uint32_t hash = 2166136261u; // FNV-1a
    for (const char c : upper)
        hash = (hash ^ std::uint8_t(c)) * 16777619u;
    return hash & (table_size - 1);
}

bool SqlKeywords::contains_folded(std::string_view upper) const
{
    if (upper.empty() || upper.size() > std::size_t(max_length)
        || !((upper.front() >= 'A' && upper.front() <= 'Z') || upper.front() == '_')
        || !(lengths_by_first_[first_index(upper.front())] & (std::uint64_t(1) << upper.size())))
        return false;
    for (std::size_t slot = slot_of(upper); slots_[slot] != 0;
         slot = (slot + 1) & (table_size - 1)) {
        if (folded_[slots_[slot] - 1] == upper)
            return true;
    }
    return false;
}

bool SqlKeywords::matches(QStringView run) const
{
    if (run.isEmpty() || run.size() > max_length)
        return false;
    char folded[max_length];
    for (qsizetype i = 0; i < run.size(); ++i) {
        folded[i] = keyword_letter(run[i].unicode());
        if (folded[i] == 0)
            return false;
    }
    return contains_folded(std::string_view(folded, std::size_t(run.size())));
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
        return ASCII.word[code_point];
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
    spans.reserve(16);

    // Keywords: every maximal run of word characters that is a keyword. The run is folded to
    // keyword letters while it is read, and given up as a candidate at the first character
    // that can stand for no keyword letter.
    const qsizetype size = text.size();
    qsizetype i = 0;
    while (i < size) {
        const char16_t first = text[i].unicode();
        if (first < 128) {
            if (!ASCII.word[first]) {
                ++i;
                continue;
            }
        } else if (const CodePoint cp = code_point_at(text, i); !is_sql_word_char(cp.value)) {
            i += cp.units;
            continue;
        }

        const qsizetype start = i;
        char folded[SqlKeywords::max_length];
        qsizetype length = 0;
        bool candidate = true;
        while (i < size) {
            const char16_t c = text[i].unicode();
            if (c < 128) {
                if (!ASCII.word[c])
                    break;
                ++i;
            } else {
                const CodePoint cp = code_point_at(text, i);
                if (!is_sql_word_char(cp.value))
                    break;
                i += cp.units;
            }
            if (candidate) {
                const char letter = keyword_letter(c); // 0 for a surrogate: no keyword letter
                if (letter == 0 || length == SqlKeywords::max_length)
                    candidate = false;
                else
                    folded[length++] = letter;
            }
        }
        if (candidate && keywords.contains_folded(std::string_view(folded, std::size_t(length))))
            spans.push_back({int(start), int(i - start), SpanKind::Keyword});
    }

    add_quoted_spans(text, u'\'', spans);
    add_quoted_spans(text, u'"', spans);

    // A block holds no line feed; should a caller pass one, the comment still ends there.
    qsizetype comment = text.indexOf(QChar(u'-'));
    while (comment >= 0 && (comment + 1 >= size || text[comment + 1] != u'-'))
        comment = text.indexOf(QChar(u'-'), comment + 1);
    if (comment >= 0) {
        qsizetype end = text.indexOf(QChar(u'\n'), comment);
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
