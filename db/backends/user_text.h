#pragma once

#include "common/database_kind.h"
#include "db/backends/compact_rows.h"
#include "db/backends/database_backend.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

struct QueryText;

// What Execute made of the user's text.
struct TextOutcome
{
    bool succeeded = false;
    // On success: the result's columns (none for a statement without a result set), its rows
    // and what the backend had to say beyond them (empty for nothing).
    QStringList columns;
    CompactRows rows;
    QString note;
    // On failure: the text for the box after its prefix: the library's message, then a line
    // each for the failing statement's place, for the characters that only look like spaces
    // (after a syntax error), and for what became of the transaction.
    QString failure;
    // The connection is gone; it holds nothing that could be used or committed any more.
    bool connection_lost = false;
};

// Runs the text as Execute does: on a new cursor, its rows fetched, then committed and the
// cursor closed, all before anything is shown. When anything fails, the transaction that the
// text ran in is rolled back (SQLite, MySQL; what the database had committed by itself stays,
// and the failure says so) or left aborted for the user to end (PostgreSQL, whose server keeps
// nothing of it), and the failure says which. A text of one statement whose failure left
// nothing to roll back gets the library's message and nothing more. The kind picks the dialect
// for finding look-alike spaces; without one none are looked for.
TextOutcome run_user_text(Connection &connection, std::optional<DatabaseKind> kind,
                          const QueryText &query);

// The line to put after a failure's text when the failure ended the connection, and the
// program closes it: empty for any other failure.
QString connection_lost_line(const std::exception &error);
