#pragma once

#include "db/sql/statement_place.h"

#include <QtCore/QString>

#include <optional>

class QTextDocument;

// The statement text that Execute runs, taken from the editor as the user wrote it.
struct QueryText
{
    // The editor's text without the white space at both ends.
    QString sql;
    // The editor line (from 1) on which sql begins, and the column (from 1, in characters)
    // of its first character on that line.
    int first_line = 1;
    int first_column = 1;
};

// The document's characters as they stand, each break between two paragraphs read as a line
// feed, then trimmed of white space at both ends (Unicode's White_Space characters). Unlike
// QTextDocument::toPlainText, a no-break space and a line separator (U+2028) stay what they
// are.
QueryText query_text(const QTextDocument &document);

// Where a failure of a text of several statements lies, as a line of its own to put after the
// library's message: "\n(statement 3 of 5, line 41)", the line counted as the editor shows
// it. Empty for a text of one statement, and when the library does not tell where.
QString failure_place(const QueryText &query, const std::optional<StatementPlace> &place);

// Where a character of sql stands in the editor: its line and column, both from 1, the column
// counted in characters (one for a pair of surrogates).
struct TextPosition
{
    int line = 1;
    int column = 1;
};
TextPosition position_in_editor(const QueryText &query, qsizetype index);

// Whether the character ends a line as the editor shows it.
inline bool is_line_break(QChar c)
{
    return c == QLatin1Char('\n') || c == QChar::LineSeparator;
}
