#include "db/backends/open_connection.h"

#include "common/connection_profile.h"

#include <exception>

namespace {

OpenError failed(const QString &message)
{
    return OpenError(message, false);
}

int required_integer(const ConnectionProfile &profile, const char *key)
{
    if (!profile.has(key))
        throw failed(QStringLiteral("Missing profile key \"%1\"").arg(QLatin1String(key)));
    if (auto value = profile.integer(key))
        return *value;
    throw failed(
        QStringLiteral("Profile key \"%1\" does not hold a whole number").arg(QLatin1String(key)));
}

ServerParams server_params(const ConnectionProfile &profile)
{
    ServerParams params;
    params.host = required_text(profile, "host");
    params.port = required_integer(profile, "port");
    params.user = required_text(profile, "username");
    params.password = required_text(profile, "password");
    params.database = required_text(profile, "database");
    return params;
}

bool supported(DatabaseKind kind)
{
    switch (kind) {
    case DatabaseKind::SQLite:
        return true;
    case DatabaseKind::MySQL:
        return MYSQL_AVAILABLE;
    case DatabaseKind::PostgreSQL:
        return POSTGRES_AVAILABLE;
    }
    return false;
}

std::unique_ptr<Connection> open_kind(DatabaseKind kind, const ConnectionProfile &profile)
{
    switch (kind) {
    case DatabaseKind::SQLite:
        return connect_sqlite(required_text(profile, "file"));
    case DatabaseKind::MySQL:
        return connect_mysql(server_params(profile));
    case DatabaseKind::PostgreSQL:
        return connect_postgres(server_params(profile));
    }
    return nullptr;
}

} // namespace

OpenError::OpenError(const QString &message, bool missing_support)
    : DatabaseError(message), missing_support_(missing_support)
{ }

QString required_text(const ConnectionProfile &profile, const char *key)
{
    if (!profile.has(key))
        throw failed(QStringLiteral("Missing profile key \"%1\"").arg(QLatin1String(key)));
    if (auto value = profile.text(key))
        return *value;
    throw failed(QStringLiteral("Profile key \"%1\" does not hold a text").arg(QLatin1String(key)));
}

std::unique_ptr<Connection> open_connection(const ConnectionProfile &profile)
{
    const QString type = required_text(profile, "type");
    const std::optional<DatabaseKind> kind = kind_from_name(type);
    if (!kind) {
        throw failed(
            QStringLiteral("Unknown database type %1: expected SQLite, MySQL or PostgreSQL")
                .arg(type));
    }
    if (!supported(*kind))
        throw OpenError(missing_support_message(*kind), true);
    try {
        return open_kind(*kind, profile);
    } catch (const OpenError &) {
        throw;
    } catch (const std::exception &error) {
        throw failed(failure_message(error));
    }
}

void try_connection(const ConnectionProfile &profile)
{
    std::unique_ptr<Connection> connection = open_connection(profile);
    try {
        connection->close();
    } catch (const std::exception &error) {
        throw failed(failure_message(error));
    }
}
