/*
 * Turns the editor's document into trimmed SQL and its starting line.
 */
#include "db/query_text.h"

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
