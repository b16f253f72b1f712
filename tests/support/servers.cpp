/*
 * Builds the parameters of a test server from environment variables that share a prefix. Each
 * lookup gives nothing when support for the database is not built or the variables it needs are
 * empty, and server_required tells whether that absence is a failure or a reason to skip.
 */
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
    // No server to look for, so the result is empty whatever the environment holds.
    case DatabaseKind::SQLite:
        return std::nullopt;
    }
    const auto var = [prefix](const char *name) {
        return qEnvironmentVariable((QByteArray(prefix) + name).constData());
    };
    // The host alone decides whether there is a server. Other variables that are unset come
    // through as empty texts, and an unset port as 0, which is what toInt gives for an empty text.
    if (var("HOST").isEmpty())
        return std::nullopt;
    return ServerParams {var("HOST"), var("PORT").toInt(), var("USER"), var("PASSWORD"),
                         var("DATABASE")};
}

bool server_required(DatabaseKind kind)
{
    const bool built = (kind == DatabaseKind::PostgreSQL && POSTGRES_AVAILABLE)
        || (kind == DatabaseKind::MySQL && MYSQL_AVAILABLE);
    // Only the exact text "true" counts; CI=1 does not.
    return built && qEnvironmentVariable("CI") == QLatin1String("true");
}

namespace {

std::optional<ServerParams> server_from(const char *prefix, const char *database_variable,
                                        const char *user_variable = "USER")
{
    const auto var = [prefix](const char *name) {
        return qEnvironmentVariable((QByteArray(prefix) + name).constData());
    };
    // User and database are required too, because their variables differ by login and pool mode: a
    // host may be set while the requested account is not.
    if (var("HOST").isEmpty() || var(user_variable).isEmpty() || var(database_variable).isEmpty())
        return std::nullopt;
    return ServerParams {var("HOST"), var("PORT").toInt(), var(user_variable), var("PASSWORD"),
                         var(database_variable)};
}

} // namespace

std::optional<ServerParams> pgbouncer_server(PoolMode mode)
{
    if (!POSTGRES_AVAILABLE)
        return std::nullopt;
    return server_from("QUARNVEIL_PGBOUNCER_",
                       mode == PoolMode::Transaction ? "TRANSACTION_DATABASE" : "SESSION_DATABASE");
}

std::optional<ServerParams> plain_mysql_server(PlainLogin login)
{
    if (!MYSQL_AVAILABLE)
        return std::nullopt;
    return server_from("QUARNVEIL_MYSQL_PLAIN_", "DATABASE",
                       login == PlainLogin::NativePassword ? "USER" : "ED25519_USER");
}
