// Any text into each dialect's statement scan: never a crash, and statements that lie in order
// inside the text, each ending at its own semicolon or at the end, with places that stay
// among them; first words that are words of their statement's code; look-alike spaces found in
// order, each one such a character. The first byte picks the dialect and the escape mode (a
// session's MySQL NO_BACKSLASH_ESCAPES or PostgreSQL standard_conforming_strings); the rest is
// UTF-8.
#include "db/sql/sql_statements.h"
#include "fuzz_check.h"

#include <QtCore/QString>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    static constexpr DatabaseKind kinds[]
        = {DatabaseKind::SQLite, DatabaseKind::PostgreSQL, DatabaseKind::MySQL};
    const DatabaseKind kind = kinds[data[0] % 3];
    const bool backslash_escapes = (data[0] & 4) == 0;
    const QString text
        = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const std::vector<SqlStatement> statements = split_statements(kind, text, backslash_escapes);

    qsizetype after = 0; // where the next statement may begin
    qsizetype with_code = 0;
    for (const SqlStatement &statement : statements) {
        FUZZ_CHECK(statement.start >= after);
        FUZZ_CHECK(statement.start <= statement.code_start);
        FUZZ_CHECK(statement.code_start <= statement.end);
        FUZZ_CHECK(statement.end <= text.size());
        FUZZ_CHECK(statement.end == text.size() || text[statement.end] == QLatin1Char(';'));
        FUZZ_CHECK(!statement.has_code()
                   || !QStringView(u" \t\n\r\f\v").contains(text[statement.code_start]));
        FUZZ_CHECK(!statement.is_call || kind == DatabaseKind::MySQL);
        const QStringView word = first_word(text, statement);
        FUZZ_CHECK(word.isEmpty()
                   || (word.data() == text.constData() + statement.code_start
                       && statement.code_start + word.size() <= statement.end));
        after = statement.end + 1;
        if (statement.has_code())
            ++with_code;
    }
    for (qsizetype offset = 0; offset <= text.size(); offset += 1 + text.size() / 64) {
        const std::optional<StatementPlace> place = place_at_offset(statements, offset);
        if (!place)
            continue;
        FUZZ_CHECK(place->count == with_code);
        FUZZ_CHECK(place->number >= 1 && place->number <= place->count);
        FUZZ_CHECK(place->offset >= 0 && place->offset <= text.size());
    }
    for (qsizetype done = 0; done <= with_code; ++done) {
        const std::optional<StatementPlace> place = place_after(statements, done);
        FUZZ_CHECK(place.has_value() == (done < with_code));
        FUZZ_CHECK(!place || place->number == done + 1);
    }
    qsizetype previous = -1;
    for (const qsizetype index : lookalike_spaces(kind, text, backslash_escapes)) {
        FUZZ_CHECK(index > previous && index < text.size());
        FUZZ_CHECK(is_lookalike_space(text[index]));
        previous = index;
    }
    return 0;
}
