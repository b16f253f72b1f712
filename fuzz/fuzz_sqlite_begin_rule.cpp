// Any UTF-16 text into the rule that decides whether SQLite needs BEGIN first: never a crash,
// and the same answer as a slow reference that peels the text apart with string operations.
#include "db/backends/sqlite_begin_rule.h"

#include <QtCore/QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool reference_needs_begin(QString sql)
{
    for (;;) {
        const QString before = sql;
        while (!sql.isEmpty() && sql.front().isSpace())
            sql.remove(0, 1);
        if (sql.startsWith(QLatin1String("--"))) {
            const qsizetype line_end = sql.indexOf(QLatin1Char('\n'));
            sql = line_end < 0 ? QString() : sql.mid(line_end + 1);
        } else if (sql.startsWith(QLatin1String("/*"))) {
            const qsizetype close = sql.indexOf(QLatin1String("*/"), 2);
            sql = close < 0 ? QString() : sql.mid(close + 2);
        }
        if (sql == before)
            break;
    }
    QString word;
    for (const QChar c : sql) {
        const bool ascii_word = c.unicode() < 0x80
            && (c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$'));
        if (!ascii_word && c.unicode() < 0x80)
            break;
        word += c;
    }
    for (const char *keyword : {"insert", "update", "delete", "replace"}) {
        if (word.size() != qsizetype(std::strlen(keyword)))
            continue;
        bool same = true;
        for (qsizetype i = 0; i < word.size() && same; ++i) {
            const char16_t u = word[i].unicode();
            same = u < 0x80 && (u | 0x20) == char16_t(keyword[i]);
        }
        if (same)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // An odd last byte is dropped: seven bytes give three UTF-16 units.
    QString sql(qsizetype(size / 2), Qt::Uninitialized);
    std::memcpy(sql.data(), data, (size / 2) * 2);
    if (needs_begin(sql) != reference_needs_begin(sql)) {
        std::fprintf(stderr, "needs_begin disagrees with the reference\n");
        std::abort();
    }
    return 0;
}
