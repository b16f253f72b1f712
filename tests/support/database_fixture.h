#pragma once

#include "db/backends/database_backend.h"
#include "db/backends/open_connection.h"
#include "support/servers.h"
#include "support/temp_home.h"
#include "support/test_profiles.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaType>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <memory>
#include <optional>
#include <span>
#include <vector>

// What the database tests share: one database per kind (a SQLite file in the test's own
// directory, or a test server), opened the way Connect opens a profile, statements run to
// their result, and tables that drop themselves.

using Rows = std::vector<Row>;
Q_DECLARE_METATYPE(DatabaseKind)
Q_DECLARE_METATYPE(Row)
Q_DECLARE_METATYPE(Rows)

inline constexpr DatabaseKind ALL_KINDS[]
    = {DatabaseKind::SQLite, DatabaseKind::PostgreSQL, DatabaseKind::MySQL};
inline constexpr DatabaseKind SERVER_KINDS[] = {DatabaseKind::PostgreSQL, DatabaseKind::MySQL};

// A "kind" column with a row for each of the kinds, tagged with the kind's name.
inline void add_kind_rows(std::span<const DatabaseKind> kinds = ALL_KINDS)
{
    QTest::addColumn<DatabaseKind>("kind");
    for (DatabaseKind kind : kinds)
        QTest::newRow(qPrintable(kind_name(kind))) << kind;
}

// A fresh HOME and a directory for a test function's database files: made in init(), dropped
// in cleanup(), the directory before the home.
class TestDirs
{
public:
    bool is_valid() const { return dir_.isValid(); }
    QString path() const { return dir_.path(); }
    QString file(const QString &name) const { return dir_.filePath(name); }

private:
    TempHome home_;
    QTemporaryDir dir_;
};

struct Target
{
    DatabaseKind kind = DatabaseKind::SQLite;
    QString sqlite_path;
    ServerParams server;
};

// A server target of the kind; SQLite targets are made with the path.
inline Target server_target(DatabaseKind kind, const ServerParams &server)
{
    return Target {kind, QString(), server};
}

Q_DECLARE_METATYPE(PoolMode)

// A "pool_mode" column with a row for each of PgBouncer's pool modes that the tests use.
inline void add_pool_mode_rows()
{
    QTest::addColumn<PoolMode>("pool_mode");
    QTest::newRow("PgBouncer, transaction pooling") << PoolMode::Transaction;
    QTest::newRow("PgBouncer, session pooling") << PoolMode::Session;
}

// The PostgreSQL test server through PgBouncer in the pool mode, into `target` (skipping or
// failing as REQUIRE_SERVER does).
#define REQUIRE_PGBOUNCER_TARGET(mode, target)                                                     \
    Target target;                                                                                 \
    target.kind = DatabaseKind::PostgreSQL;                                                        \
    REQUIRE_SERVER_OF(DatabaseKind::PostgreSQL, pgbouncer_server(mode), "PgBouncer test server",   \
                      target.server)

// A profile of the given name that connects to the target.
inline ConnectionProfile profile_for(const Target &target, const QString &name)
{
    if (target.kind == DatabaseKind::SQLite)
        return sqlite_profile(name, target.sqlite_path);
    ConnectionProfile profile;
    profile.set_text("type", kind_name(target.kind));
    profile.set_text("name", name);
    profile.set_text("host", target.server.host);
    profile.set_integer("port", target.server.port);
    profile.set_text("database", target.server.database);
    profile.set_text("username", target.server.user);
    profile.set_text("password", target.server.password);
    return profile;
}

// A connection to the target, opened as Connect opens its profile. Throws DatabaseError (an
// OpenError).
inline std::unique_ptr<Connection> open_target(const Target &target)
{
    return open_connection(profile_for(target, QStringLiteral("test")));
}

// The target of a kind into `target`: SQLite in `sqlite_file`, a server from the test
// environment (skipping or failing as REQUIRE_SERVER does).
#define REQUIRE_TARGET(kind_, sqlite_file, target)                                                 \
    Target target;                                                                                 \
    target.kind = kind_;                                                                           \
    if (target.kind == DatabaseKind::SQLite)                                                       \
        target.sqlite_path = sqlite_file;                                                          \
    else                                                                                           \
        REQUIRE_SERVER(target.kind, target.server)

// Runs database calls; a DatabaseError fails the test with the database's own message.
#define DB_TRY(...)                                                                                \
    do {                                                                                           \
        try {                                                                                      \
            __VA_ARGS__;                                                                           \
        } catch (const DatabaseError &db_error_) {                                                 \
            QFAIL(qPrintable(QStringLiteral("database error: ") + db_error_.message()));           \
        }                                                                                          \
    } while (false)

// The message of the DatabaseError that the statements throw; fails the test when they
// throw none.
#define DB_EXPECT_ERROR(out_message, ...)                                                          \
    do {                                                                                           \
        bool thrown_ = false;                                                                      \
        try {                                                                                      \
            __VA_ARGS__;                                                                           \
        } catch (const DatabaseError &db_error_) {                                                 \
            thrown_ = true;                                                                        \
            out_message = db_error_.message();                                                     \
        }                                                                                          \
        QVERIFY2(thrown_, "no DatabaseError was thrown");                                          \
    } while (false)

// The message of the DatabaseError that `call` throws; nothing when it succeeds.
template<typename Call> std::optional<QString> failure_of(Call &&call)
{
    try {
        call();
    } catch (const DatabaseError &error) {
        return error.message();
    }
    return std::nullopt;
}

struct Result
{
    QStringList columns;
    Rows rows;
};

// A result of one row of one value.
inline Rows one(Value value)
{
    return {Row {std::move(value)}};
}

// Runs the text on a new cursor and takes its columns and, when there are columns, its rows.
inline Result run(Connection &connection, const QString &sql)
{
    auto cursor = connection.cursor();
    cursor->execute(sql);
    Result result;
    result.columns = cursor->description();
    if (!result.columns.isEmpty())
        result.rows = cursor->fetchall();
    cursor->close();
    return result;
}

// The name as an identifier of the kind's dialect, quoted here on its own so that the tests'
// tables exist as named whatever the program's quoting does.
inline QString quoted(DatabaseKind kind, const QString &name)
{
    const QString quote = kind == DatabaseKind::MySQL ? QStringLiteral("`") : QStringLiteral("\"");
    return quote + QString(name).replace(quote, quote + quote) + quote;
}

// A table name that no other test of any process uses: the test programs of a run share the
// servers. "qv<pid>_<n>_" and the tail.
inline QString unique_table_name(const QString &tail)
{
    static int counter = 0;
    return QStringLiteral("qv%1_%2_").arg(QCoreApplication::applicationPid()).arg(++counter) + tail;
}

// Tables (and views, schemas, procedures) that a test makes, dropped again on a connection of
// their own when the guard goes, last made first. Declare it before the test's own connections
// and windows, so that they are closed (and their locks gone) by the time it drops.
class TestTables
{
public:
    explicit TestTables(Target target) : target_(std::move(target)) { }
    TestTables(const TestTables &) = delete;
    TestTables &operator=(const TestTables &) = delete;
    ~TestTables()
    {
        if (drops_.isEmpty())
            return;
        try {
            auto connection = open_target(target_);
            for (auto it = drops_.crbegin(); it != drops_.crend(); ++it) {
                try {
                    run(*connection, QStringLiteral("DROP ") + *it);
                    connection->commit();
                } catch (const DatabaseError &error) {
                    qWarning("could not drop %s: %s", qPrintable(*it), qPrintable(error.message()));
                    if (target_.kind == DatabaseKind::PostgreSQL)
                        run(*connection, QStringLiteral("ROLLBACK"));
                }
            }
            connection->close();
        } catch (const DatabaseError &error) {
            qWarning("could not drop the test's tables: %s", qPrintable(error.message()));
        }
    }

    const Target &target() const { return target_; }

    // What to drop at the end, its name quoted: "TABLE x", "VIEW x", "SCHEMA x CASCADE".
    void drop_later(const QString &what) { drops_.append(what); }

    // Makes the table of that exact name with the columns and rows of values, committed;
    // gives its quoted name. A table of that name made earlier is dropped first. Throws
    // DatabaseError.
    QString create(const QString &name, const QString &columns, const QStringList &values = {})
    {
        const QString table = quoted(target_.kind, name);
        auto connection = open_target(target_);
        run(*connection, QStringLiteral("DROP TABLE IF EXISTS ") + table);
        drop_later(QStringLiteral("TABLE IF EXISTS ") + table);
        run(*connection,
            QStringLiteral("CREATE TABLE ") + table + QStringLiteral(" (") + columns
                + QLatin1Char(')'));
        for (const QString &value : values)
            run(*connection,
                QStringLiteral("INSERT INTO ") + table + QStringLiteral(" VALUES (") + value
                    + QLatin1Char(')'));
        connection->commit();
        connection->close();
        return table;
    }

    // A name of its own for a table (or another object: "PROCEDURE") that the test makes
    // itself, dropped at the end like the others; it needs no quotes.
    QString name_for(const char *tag, const char *what = "TABLE")
    {
        const QString name = unique_table_name(QLatin1String(tag));
        drop_later(QLatin1String(what) + QStringLiteral(" IF EXISTS ") + name);
        return name;
    }

    // A table of a name of its own with one whole-number column "a", empty; gives the name,
    // which needs no quotes. Throws DatabaseError.
    QString scratch(const char *tag)
    {
        const QString name = unique_table_name(QLatin1String(tag));
        create(name, QStringLiteral("a INTEGER"));
        return name;
    }

private:
    Target target_;
    QStringList drops_;
};

// The id of the connection's own session on a server, as the kill statements take it.
inline QString session_id(DatabaseKind kind, Connection &connection)
{
    const Result result
        = run(connection,
              kind == DatabaseKind::PostgreSQL ? QStringLiteral("SELECT pg_backend_pid()")
                                               : QStringLiteral("SELECT CONNECTION_ID()"));
    const Value &id = result.rows.at(0).at(0);
    if (const auto *whole = std::get_if<std::int64_t>(&id))
        return QString::number(*whole);
    if (const auto *decimal = std::get_if<Decimal>(&id))
        return decimal->text;
    throw DatabaseError(QStringLiteral("unexpected session id"));
}

inline QString describe_value(const Value &value)
{
    return std::visit(
        [](const auto &v) -> QString {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Null>)
                return QStringLiteral("NULL");
            else if constexpr (std::is_same_v<T, std::int64_t>)
                return QStringLiteral("int %1").arg(v);
            else if constexpr (std::is_same_v<T, double>)
                return QStringLiteral("double %1").arg(v, 0, 'g', 17);
            else if constexpr (std::is_same_v<T, bool>)
                return v ? QStringLiteral("bool true") : QStringLiteral("bool false");
            else if constexpr (std::is_same_v<T, QString>)
                return QStringLiteral("text \"%1\"").arg(v);
            else if constexpr (std::is_same_v<T, QByteArray>)
                return QStringLiteral("bytes %1").arg(QString::fromLatin1(v.toHex()));
            else if constexpr (std::is_same_v<T, Decimal>)
                return QStringLiteral("decimal %1").arg(v.text);
            else if constexpr (std::is_same_v<T, Temporal>)
                return QStringLiteral("temporal %1").arg(v.text);
            else
                return QStringLiteral("other %1").arg(v.text);
        },
        value);
}

inline QString describe_rows(const Rows &rows)
{
    QStringList lines;
    for (const Row &row : rows) {
        QStringList cells;
        for (const Value &value : row)
            cells.append(describe_value(value));
        lines.append(QLatin1Char('[') + cells.join(QStringLiteral(", ")) + QLatin1Char(']'));
    }
    return QLatin1Char('{') + lines.join(QStringLiteral(", ")) + QLatin1Char('}');
}

#define COMPARE_ROWS(actual, expected)                                                             \
    QVERIFY2((actual) == (expected),                                                               \
             qPrintable(QStringLiteral("rows %1, expected %2")                                     \
                            .arg(describe_rows(actual), describe_rows(expected))))
