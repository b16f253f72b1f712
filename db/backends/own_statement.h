#pragma once

#include "db/backends/compact_rows.h"
#include "db/backends/database_backend.h"

#include <QtCore/QStringList>

// What one of the program's own statements gave: its columns and all of its rows.
struct StatementResult
{
    QStringList columns;
    CompactRows rows;
};

// Runs one statement of the program's own (the table list, a browse) on a new cursor, fetches
// all of its rows and closes the cursor. A transaction that the statement began is ended
// again, whether it succeeds or fails, so that it keeps no lock and no snapshot; one that was
// open before it (after a failed statement of the user's) is left exactly as it was.
StatementResult run_own_statement(Connection &connection, const QString &sql);
