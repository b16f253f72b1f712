/*
 * Opens two connections to one target: the window's own, and a side connection through which run
 * and query work. open must come first, since it creates the side connection and the list of
 * things to drop. Failures arrive as DatabaseError and leave as a false, empty or nullopt result,
 * with the text kept in why_.
 */
#include "support/window_database.h"

#include "db/grid/cell_text.h"
#include "db/sql/sql_dialect.h"

TestDatabase::~TestDatabase()
{
    // The window's transaction may hold locks on the tables (PostgreSQL and MariaDB keep one
    // open after a query), so it ends first.
    if (window)
        window->disconnect_database();
    // Null when open failed early or was never called. A close error is swallowed, as an exception
    // must not leave a destructor.
    if (side_) {
        try {
            side_->close();
        } catch (const DatabaseError &) { }
    }
}

bool TestDatabase::open(DatabaseKind kind_to_open, const ServerParams &server_to_use)
{
    kind = kind_to_open;
    server = server_to_use;
    const Target target {kind, sqlite_path(), server};
    tables_.emplace(target);
    try {
        side_ = open_target(target);
        window = std::make_unique<SQLManagerWindow>();
        window->current_connection = open_target(target);
        window->current_kind = kind;
    } catch (const DatabaseError &error) {
        why_ = error.message().toUtf8();
        return false;
    }
    return true;
}

QString TestDatabase::create_table(const QString &name, const QString &columns)
{
    const QString quoted = quote_identifier(kind, name);
    if (!run(QStringLiteral("CREATE TABLE ") + quoted + QStringLiteral(" (") + columns
             + QLatin1Char(')')))
        return {};
    // Registered only once the table exists; IF EXISTS lets a test drop it earlier itself.
    drop_later(QStringLiteral("TABLE IF EXISTS ") + quoted);
    return quoted;
}

bool TestDatabase::run(const QString &sql)
{
    try {
        ::run(*side_, sql);
        // Until this commit the window's connection would not see the change.
        side_->commit();
    } catch (const DatabaseError &error) {
        why_ = (sql + QStringLiteral(": ") + error.message()).toUtf8();
        return false;
    }
    return true;
}

std::optional<QList<QStringList>> TestDatabase::query(const QString &sql)
{
    QList<QStringList> result;
    try {
        for (const Row &row : ::run(*side_, sql).rows) {
            QStringList texts;
            for (const Value &value : row)
                texts.append(cell_text(value));
            result.append(texts);
        }
        // Ends the transaction that PostgreSQL began, so that the side holds no lock.
        side_->commit();
    } catch (const DatabaseError &error) {
        why_ = (sql + QStringLiteral(": ") + error.message()).toUtf8();
        // Distinct from an empty list, which is a query that succeeded without rows.
        return std::nullopt;
    }
    return result;
}
