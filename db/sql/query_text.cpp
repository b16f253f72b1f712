/*
 * Trims the editor's text for execution and maps indexes in the trimmed text back to editor lines
 * and columns. The starting line and column stored with the text carry what trimming removed, so
 * the later lookups need only the QueryText, not the document. They count breaks with the same
 * is_line_break test, which keeps their line numbers in agreement.
 */
#include "db/sql/query_text.h"

#include <QtGui/QTextDocument>

#include <algorithm>

namespace {

// The characters of the text, a pair of surrogates counted once.
qsizetype characters(QStringView text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // An unpaired surrogate still counts as one character.
        if (!(text[i].isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate()))
            ++count;
    }
    return count;
}

} // namespace

QueryText query_text(const QTextDocument &document)
{
    QString raw = document.toRawText();
    raw.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    QueryText query;
    query.sql = raw.trimmed();
    if (!query.sql.isEmpty()) {
        // Only white space precedes sql in raw, so the first match of its first character is where
        // sql begins.
        const qsizetype start = raw.indexOf(query.sql.front());
        query.first_line += int(std::count_if(raw.cbegin(), raw.cbegin() + start, is_line_break));
        qsizetype line_start = start;
        while (line_start > 0 && !is_line_break(raw[line_start - 1]))
            --line_start;
        query.first_column
            += int(characters(QStringView(raw).sliced(line_start, start - line_start)));
    }
    return query;
}

TextPosition position_in_editor(const QueryText &query, qsizetype index)
{
    // An index equal to the size is kept and gives the position just after the last character.
    index = qBound(qsizetype(0), index, query.sql.size());
    TextPosition position;
    position.line = query.first_line;
    qsizetype line_start = 0;
    for (qsizetype i = 0; i < index; ++i) {
        if (is_line_break(query.sql[i])) {
            ++position.line;
            line_start = i + 1;
        }
    }
    position.column
        = 1 + int(characters(QStringView(query.sql).sliced(line_start, index - line_start)));
    // Only sql's first line can begin partway along an editor line: with first_column 5, index 2
    // there gives 3 + 4 = 7.
    if (position.line == query.first_line)
        position.column += query.first_column - 1;
    return position;
}

QString failure_place(const QueryText &query, const std::optional<StatementPlace> &failing)
{
    if (!failing || failing->count < 2)
        return {};
    const StatementPlace &place = *failing;
    // Clamping keeps the counted range inside sql.
    const qsizetype offset = qBound(qsizetype(0), place.offset, query.sql.size());
    const int line = query.first_line
        + int(std::count_if(query.sql.cbegin(), query.sql.cbegin() + offset, is_line_break));
    return QStringLiteral("\n(statement %1 of %2, line %3)")
        .arg(place.number)
        .arg(place.count)
        .arg(line);
}
