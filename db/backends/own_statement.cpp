#include "db/backends/own_statement.h"

#include <exception>

StatementResult run_own_statement(Connection &connection, const QString &sql)
{
    const bool was_open = connection.transaction_open();
    try {
        auto cursor = connection.cursor();
        cursor->execute(sql);
        StatementResult result;
        result.rows = cursor->fetch_compact();
        result.columns = cursor->description();
        if (!was_open)
            connection.commit();
        cursor->close();
        return result;
    } catch (const std::exception &) {
        if (!was_open) {
            // Committing an aborted PostgreSQL transaction rolls it back; the statement's
            // own failure is what the caller reports.
            try {
                connection.commit();
            } catch (const std::exception &) { }
        }
        throw;
    }
}
