/*
 * Carries failures from the backends to whoever shows them, and turns a cursor's compact rows into
 * Values. A DatabaseError keeps its message, place and cause; the failure_ functions take any
 * std::exception and recover these by a dynamic_cast, with a fallback for other types.
 */
#include "db/backends/database_backend.h"

#include "db/backends/compact_rows.h"

namespace {

QString trimmed_message(QString message)
{
    // Takes one character per pass, so "failed\r\n" loses both and becomes "failed"; trailing
    // spaces stay, and an empty message ends the loop.
    while (message.endsWith(QLatin1Char('\n')) || message.endsWith(QLatin1Char('\r')))
        message.chop(1);
    return message;
}

} // namespace

DatabaseError::DatabaseError(const QString &message, std::optional<StatementPlace> place,
                             FailureCause cause)
    : std::runtime_error(trimmed_message(message).toStdString()),
      message_(trimmed_message(message)), place_(place), cause_(cause)
{ }

void refuse_nul_character(const QString &sql)
{
    // Searches the whole text, so a NUL inside a literal or comment is refused too.
    if (sql.contains(QChar(0)))
        throw DatabaseError(QStringLiteral("The statement holds a NUL character (U+0000), which "
                                           "the database would not read as written; nothing "
                                           "was sent."));
}

QString failure_message(const std::exception &error)
{
    // The QString is taken rather than what(), which toStdString made UTF-8 and a local 8-bit
    // decoding could garble.
    if (const auto *database = dynamic_cast<const DatabaseError *>(&error))
        return database->message();
    return QString::fromLocal8Bit(error.what());
}

std::optional<StatementPlace> failure_statement(const std::exception &error)
{
    if (const auto *database = dynamic_cast<const DatabaseError *>(&error))
        return database->place();
    return std::nullopt;
}

FailureCause failure_cause(const std::exception &error)
{
    if (const auto *database = dynamic_cast<const DatabaseError *>(&error))
        return database->cause();
    return FailureCause::Other;
}

QString missing_support_message(DatabaseKind kind)
{
    switch (kind) {
    case DatabaseKind::MySQL:
        return QStringLiteral(
            "MySQL support is not installed.\n\n"
            "Install the MariaDB Connector/C development package (libmariadb-dev on Debian and "
            "Ubuntu), then rebuild Quarnveil with -DQUARNVEIL_WITH_MYSQL=ON.");
    case DatabaseKind::PostgreSQL:
        return QStringLiteral(
            "PostgreSQL support is not installed.\n\n"
            "Install the PostgreSQL client development package (libpq-dev on Debian and Ubuntu), "
            "then rebuild Quarnveil with -DQUARNVEIL_WITH_POSTGRES=ON.");
    case DatabaseKind::SQLite:
        break;
    }
    return {};
}

std::vector<Row> Cursor::fetchall()
{
    // Needs the complete CompactRows, which the header only declares; the temporary is emptied
    // into the Rows.
    return fetch_compact().take_rows();
}
