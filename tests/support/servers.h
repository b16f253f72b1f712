#pragma once

#include "db/backends/database_backend.h"

#include <QtCore/QString>
#include <QtTest/QTest>

#include <optional>

// The throwaway servers that scripts/test starts, as it hands them over in the environment:
// QUARNVEIL_<PG|MYSQL>_{HOST,PORT,USER,PASSWORD,DATABASE}. Nothing here holds a credential.
std::optional<ServerParams> test_server(DatabaseKind kind);

// True with CI set and the kind's support built: a missing server then fails the test
// instead of skipping it.
bool server_required(DatabaseKind kind);

// PgBouncer in front of the PostgreSQL test server, in one of its pool modes, as
// scripts/services/pgbouncer.sh hands it over: QUARNVEIL_PGBOUNCER_{HOST,PORT,USER,PASSWORD}
// and QUARNVEIL_PGBOUNCER_{TRANSACTION,SESSION}_DATABASE.
enum class PoolMode { Transaction, Session };
std::optional<ServerParams> pgbouncer_server(PoolMode mode);

// The MariaDB test server without TLS (scripts/services/mariadb_plain.sh): the account that
// logs in with mysql_native_password, or with client_ed25519.
enum class PlainLogin { NativePassword, Ed25519 };
std::optional<ServerParams> plain_mysql_server(PlainLogin login);

// Takes the server of a kind into `params`, or skips (outside CI) or fails (in CI) the test.
#define REQUIRE_SERVER(kind, params)                                                               \
    do {                                                                                           \
        const auto found_server_ = test_server(kind);                                              \
        if (!found_server_) {                                                                      \
            if (server_required(kind))                                                             \
                QFAIL(qPrintable(                                                                  \
                    QStringLiteral("no %1 test server (CI=true)").arg(kind_name(kind))));          \
            QSKIP(qPrintable(                                                                      \
                QStringLiteral("no %1 test server; run scripts/test").arg(kind_name(kind))));      \
        }                                                                                          \
        params = *found_server_;                                                                   \
    } while (false)

// Takes a server found by `find` (a call that gives an optional ServerParams) into `params`,
// or skips (outside CI) or fails (in CI, with the kind's support built) the test; `what`
// names it in the message.
#define REQUIRE_SERVER_OF(kind, find, what, params)                                                \
    do {                                                                                           \
        const auto found_server_ = (find);                                                         \
        if (!found_server_) {                                                                      \
            if (server_required(kind))                                                             \
                QFAIL(qPrintable(QStringLiteral("no %1 (CI=true)").arg(QLatin1String(what))));     \
            QSKIP(qPrintable(QStringLiteral("no %1; run scripts/test").arg(QLatin1String(what)))); \
        }                                                                                          \
        params = *found_server_;                                                                   \
    } while (false)
