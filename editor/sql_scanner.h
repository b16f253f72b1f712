#pragma once

#include <QtCore/QStringList>
#include <QtCore/QStringView>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The colouring of one block of SQL, computed from the block's text alone: no Qt text classes,
// no state carried from one block to the next.

enum class SpanKind { Keyword, String, Comment };

// A run of the block to colour. start and length count UTF-16 code units of the block's text.
struct Span
{
    int start = 0;
    int length = 0;
    SpanKind kind = SpanKind::Keyword;

    friend bool operator==(const Span &, const Span &) = default;
};

// The keywords that the editor colours, in their fixed order.
inline constexpr std::array<const char *, 80> SQL_KEYWORDS = {
    "SELECT",  "FROM",       "WHERE",
    "INSERT",  "UPDATE",     "DELETE",
    "CREATE",  "DROP",       "ALTER",
    "TABLE",   "DATABASE",   "INDEX",
    "VIEW",    "PROCEDURE",  "FUNCTION",
    "TRIGGER", "JOIN",       "INNER",
    "LEFT",    "RIGHT",      "OUTER",
    "ON",      "AND",        "OR",
    "NOT",     "NULL",       "IS",
    "AS",      "IN",         "BETWEEN",
    "LIKE",    "ORDER",      "BY",
    "GROUP",   "HAVING",     "LIMIT",
    "OFFSET",  "DISTINCT",   "COUNT",
    "SUM",     "AVG",        "MAX",
    "MIN",     "PRIMARY",    "KEY",
    "FOREIGN", "REFERENCES", "UNIQUE",
    "CHECK",   "DEFAULT",    "AUTO_INCREMENT",
    "INT",     "VARCHAR",    "TEXT",
    "DATE",    "DATETIME",   "TIMESTAMP",
    "BOOLEAN", "FLOAT",      "DOUBLE",
    "DECIMAL", "CHAR",       "BLOB",
    "COMMIT",  "ROLLBACK",   "TRANSACTION",
    "BEGIN",   "END",        "IF",
    "ELSE",    "CASE",       "WHEN",
    "THEN",    "USE",        "SHOW",
    "TABLES",  "DATABASES",  "DESCRIBE",
    "DESC",    "ASC",
};

// An ordered set of keywords, each made of upper-case ASCII letters and underscores, matched
// against whole runs of word characters in any letter case.
class SqlKeywords
{
public:
    explicit SqlKeywords(const QStringList &words);

    // The keywords in the order they were given.
    const QStringList &words() const { return words_; }

    // Whether a run of word characters is one of the keywords. Besides the two ASCII cases,
    // U+0130 and U+0131 match I, U+212A matches K and U+017F matches S; nothing else does.
    bool matches(QStringView run) const;

    // The same test for a run already folded to upper-case ASCII letters and underscores.
    bool contains_folded(std::string_view upper) const;

    static constexpr int max_length = 32;

private:
    static constexpr std::size_t table_size = 512; // a power of two, well above the count
    static std::size_t slot_of(std::string_view upper);

    QStringList words_;
    std::vector<std::string> folded_;
    // Open addressing over folded_: index + 1, or 0 for an empty slot.
    std::array<std::uint16_t, table_size> slots_ {};
    // For each first letter A..Z (and "_"), a bit per keyword length: most runs are turned
    // away by this before any hashing.
    std::array<std::uint64_t, 27> lengths_by_first_ {};
};

// The 80 keywords of SQL_KEYWORDS.
const SqlKeywords &sql_keywords();

// Whether a code point is a word character for the keyword rule: a Unicode letter or number,
// or the underscore. Combining marks and connector punctuation other than "_" are not.
bool is_sql_word_char(char32_t code_point);

// The spans of one block, in the order in which they are to be applied, each replacing the
// format that earlier spans gave the same characters: every keyword, then every single-quoted
// string, then every double-quoted string, then the comment from the first "--" to the end.
// Keywords are whole runs of word characters; a surrogate pair counts as one character.
// Quotes pair up in order of appearance; a last quote without a partner colours nothing.
std::vector<Span> scan_sql_block(QStringView text, const SqlKeywords &keywords);
std::vector<Span> scan_sql_block(QStringView text);
