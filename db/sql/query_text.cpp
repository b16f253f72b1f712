#include "db/sql/query_text.h"

#include <QtGui/QTextDocument>

#include <algorithm>

QueryText query_text(const QTextDocument &document)
{
    QString raw = document.toRawText();
    raw.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    QueryText query;
    query.sql = raw.trimmed();
    if (!query.sql.isEmpty()) {
        const qsizetype start = raw.indexOf(query.sql.front());
        query.first_line += int(std::count_if(raw.cbegin(), raw.cbegin() + start, is_line_break));
    }
    return query;
}

QString failure_place(const QueryText &query, const std::optional<StatementPlace> &failing)
{
    if (!failing || failing->count < 2)
        return {};
    const StatementPlace &place = *failing;
    const qsizetype offset = qBound(qsizetype(0), place.offset, query.sql.size());
    const int line = query.first_line
        + int(std::count_if(query.sql.cbegin(), query.sql.cbegin() + offset, is_line_break));
    return QStringLiteral("\n(statement %1 of %2, line %3)")
        .arg(place.number)
        .arg(place.count)
        .arg(line);
}
