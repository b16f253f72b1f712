#include "common/database_kind.h"

std::optional<DatabaseKind> kind_from_name(const QString &name)
{
    if (name == QLatin1String("SQLite"))
        return DatabaseKind::SQLite;
    if (name == QLatin1String("MySQL"))
        return DatabaseKind::MySQL;
    if (name == QLatin1String("PostgreSQL"))
        return DatabaseKind::PostgreSQL;
    return std::nullopt;
}

QString kind_name(DatabaseKind kind)
{
    switch (kind) {
    case DatabaseKind::SQLite:
        return QStringLiteral("SQLite");
    case DatabaseKind::MySQL:
        return QStringLiteral("MySQL");
    case DatabaseKind::PostgreSQL:
        return QStringLiteral("PostgreSQL");
    }
    return {};
}

int default_port(DatabaseKind kind)
{
    switch (kind) {
    case DatabaseKind::MySQL:
        return 3306;
    case DatabaseKind::PostgreSQL:
        return 5432;
    case DatabaseKind::SQLite:
        break;
    }
    return 0;
}
