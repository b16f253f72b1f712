#pragma once

#include "editor/sql_scanner.h"

#include <QtGui/QSyntaxHighlighter>
#include <QtGui/QTextCharFormat>

class QTextDocument;

// Colours the SQL of one document: keywords bold blue, quoted text light brown, "--" comments
// green. Each block is coloured from its own text alone; the block state is never used.
class SQLHighlighter : public QSyntaxHighlighter
{
    Q_OBJECT

public:
    explicit SQLHighlighter(QTextDocument *parent);

    const QTextCharFormat keyword_format;
    const QTextCharFormat string_format;
    const QTextCharFormat comment_format;
    const SqlKeywords keywords;

protected:
    void highlightBlock(const QString &text) override;
};
