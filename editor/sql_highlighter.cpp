#include "editor/sql_highlighter.h"

#include <QtGui/QBrush>
#include <QtGui/QColor>
#include <QtGui/QFont>

namespace {

// Only the foreground (and for keywords the weight) is set, so that everything else comes from
// the editor's own font and the style sheet's text colour.
QTextCharFormat make_format(const char *colour, bool bold = false)
{
    QTextCharFormat format;
    format.setForeground(QBrush(QColor(QString::fromLatin1(colour))));
    if (bold)
        format.setFontWeight(QFont::Bold);
    return format;
}

} // namespace

SQLHighlighter::SQLHighlighter(QTextDocument *parent)
    : QSyntaxHighlighter(parent), keyword_format(make_format("#569cd6", true)),
      string_format(make_format("#ce9178")), comment_format(make_format("#6a9955")),
      keywords(sql_keywords())
{ }

void SQLHighlighter::highlightBlock(const QString &text)
{
    for (const Span &span : scan_sql_block(text, keywords)) {
        switch (span.kind) {
        case SpanKind::Keyword:
            setFormat(span.start, span.length, keyword_format);
            break;
        case SpanKind::String:
            setFormat(span.start, span.length, string_format);
            break;
        case SpanKind::Comment:
            setFormat(span.start, span.length, comment_format);
            break;
        }
    }
}
