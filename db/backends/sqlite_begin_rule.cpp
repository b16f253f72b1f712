#include "db/backends/sqlite_begin_rule.h"

#include "db/sql/sql_statements.h"

#include <array>

namespace {

// SQLite's tokenizer reads every character above ASCII as part of an identifier, so a keyword
// followed by such a character is no keyword.
bool is_word_char(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')
        || u == u'_' || u == u'$' || u >= 0x80;
}

qsizetype skip_space_and_comments(QStringView sql)
{
    qsizetype i = 0;
    const qsizetype n = sql.size();
    while (i < n) {
        if (sql[i].isSpace()) {
            ++i;
        } else if (sql[i] == u'-' && i + 1 < n && sql[i + 1] == u'-') {
            i += 2;
            while (i < n && sql[i] != u'\n')
                ++i;
        } else if (sql[i] == u'/' && i + 1 < n && sql[i + 1] == u'*') {
            // An unterminated comment runs to the end of the text, as SQLite reads it.
            const qsizetype close = sql.indexOf(u"*/", i + 2);
            i = close < 0 ? n : close + 2;
        } else {
            break;
        }
    }
    return i;
}

} // namespace

bool needs_begin(QStringView sql)
{
    const qsizetype start = skip_space_and_comments(sql);
    qsizetype end = start;
    while (end < sql.size() && is_word_char(sql[end]))
        ++end;
    const QStringView word = sql.sliced(start, end - start);
    static constexpr std::array<const char *, 4> changing
        = {"INSERT", "UPDATE", "DELETE", "REPLACE"};
    for (const char *keyword : changing) {
        if (is_keyword(word, keyword))
            return true;
    }
    return false;
}
