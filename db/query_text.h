#pragma once

#include <QtCore/QString>

class QTextDocument;

// The statement text that Execute runs, taken from the editor as the user wrote it.
struct QueryText
{
    // The editor's text without the white space at both ends.
    QString sql;
    // The editor line (from 1) on which sql begins.
    int first_line = 1;
};

// The document's characters as they stand, each break between two paragraphs read as a line
// feed, then trimmed of white space at both ends (Unicode's White_Space characters). Unlike
// QTextDocument::toPlainText, a no-break space and a line separator (U+2028) stay what they
// are.
QueryText query_text(const QTextDocument &document);

// Whether the character ends a line as the editor shows it.
inline bool is_line_break(QChar c)
{
    return c == QLatin1Char('\n') || c == QChar::LineSeparator;
}
