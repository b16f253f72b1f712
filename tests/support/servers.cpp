#include "support/servers.h"

#include <QtCore/QtGlobal>

std::optional<ServerParams> test_server(DatabaseKind kind)
{
    const char *prefix = nullptr;
    switch (kind) {
    case DatabaseKind::PostgreSQL:
        if (!POSTGRES_AVAILABLE)
            return std::nullopt;
        prefix = "QUARNVEIL_PG_";
        break;
    case DatabaseKind::MySQL:
        if (!MYSQL_AVAILABLE)
            return std::nullopt;
        prefix = "QUARNVEIL_MYSQL_";
        break;
    case DatabaseKind::SQLite:
        return std::nullopt;
    }
    const auto var = [prefix](const char *name) {
        return qEnvironmentVariable((QByteArray(prefix) + name).constData());
    };
    if (var("HOST").isEmpty())
        return std::nullopt;
    return ServerParams {var("HOST"), var("PORT").toInt(), var("USER"), var("PASSWORD"),
                         var("DATABASE")};
}

bool server_required(DatabaseKind kind)
{
    const bool built = (kind == DatabaseKind::PostgreSQL && POSTGRES_AVAILABLE)
        || (kind == DatabaseKind::MySQL && MYSQL_AVAILABLE);
    return built && qEnvironmentVariable("CI") == QLatin1String("true");
}
