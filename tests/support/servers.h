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
