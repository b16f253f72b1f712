#pragma once

#include "db/database_backend.h"
#include "support/servers.h"
#include "support/temp_home.h"
#include "support/test_profiles.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaType>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <memory>
#include <span>
#include <vector>

// What the database tests share: one database per kind (a SQLite file in the test's own
// directory, or a test server), statements run to their result, and tables that drop
// themselves.

using Rows = std::vector<Row>;
Q_DECLARE_METATYPE(DatabaseKind)
Q_DECLARE_METATYPE(Row)
Q_DECLARE_METATYPE(Rows)

inline constexpr DatabaseKind ALL_KINDS[] = {DatabaseKind::SQLite, DatabaseKind::PostgreSQL,
                                             DatabaseKind::MySQL};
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

inline std::unique_ptr<Connection> open_target(const Target &target)
{
    switch (target.kind) {
    case DatabaseKind::SQLite:
        return connect_sqlite(target.sqlite_path);
    case DatabaseKind::PostgreSQL:
        return connect_postgres(target.server);
    case DatabaseKind::MySQL:
        return connect_mysql(target.server);
    }
    return nullptr;
}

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

// The target of a kind into `target`: SQLite in `sqlite_file`, a server from the test
// environment (skipping or failing as REQUIRE_SERVER does).
#define REQUIRE_TARGET(kind_, sqlite_file, target)                                              \
    Target target;                                                                             \
    target.kind = kind_;                                                                       \
    if (target.kind == DatabaseKind::SQLite)                                                   \
        target.sqlite_path = sqlite_file;                                                      \
    else                                                                                       \
        REQUIRE_SERVER(target.kind, target.server)

// Runs database calls; a DatabaseError fails the test with the database's own message.
#define DB_TRY(...)                                                                            \
    do {                                                                                       \
        try {                                                                                  \
            __VA_ARGS__;                                                                       \
        } catch (const DatabaseError &db_error_) {                                             \
            QFAIL(qPrintable(QStringLiteral("database error: ") + db_error_.message()));       \
        }                                                                                      \
    } while (false)

// The message of the DatabaseError that the statements throw; fails the test when they
// throw none.
#define DB_EXPECT_ERROR(out_message, ...)                                                          \
    do {                                                                                       \
        bool thrown_ = false;                                                                  \
        try {                                                                                  \
            __VA_ARGS__;                                                                       \
        } catch (const DatabaseError &db_error_) {                                             \
            thrown_ = true;                                                                    \
            out_message = db_error_.message();                                                   \
        }                                                                                      \
        QVERIFY2(thrown_, "no DatabaseError was thrown");                                      \
    } while (false)

struct Result
{
    QStringList columns;
    Rows rows;
};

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

// A table with one whole-number column "a", made (and committed) on a connection of its own,
// and dropped the same way when the guard goes.
class ScratchTable
{
public:
    ScratchTable(Target target, const char *tag)
        : target_(std::move(target)),
          name_(QStringLiteral("qv_%1_%2")
                    .arg(QLatin1String(tag))
                    .arg(QCoreApplication::applicationPid()))
    {
        auto connection = open_target(target_);
        run(*connection, QStringLiteral("DROP TABLE IF EXISTS %1").arg(name_));
        run(*connection, QStringLiteral("CREATE TABLE %1 (a INTEGER)").arg(name_));
        connection->commit();
        connection->close();
    }
    ~ScratchTable()
    {
        try {
            auto connection = open_target(target_);
            run(*connection, QStringLiteral("DROP TABLE IF EXISTS %1").arg(name_));
            connection->commit();
            connection->close();
        } catch (const DatabaseError &error) {
            qWarning("could not drop %s: %s", qPrintable(name_), qPrintable(error.message()));
        }
    }
    ScratchTable(const ScratchTable &) = delete;
    ScratchTable &operator=(const ScratchTable &) = delete;

    const QString &name() const { return name_; }

private:
    Target target_;
    QString name_;
};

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

#define COMPARE_ROWS(actual, expected)                                                         \
    QVERIFY2((actual) == (expected),                                                           \
             qPrintable(QStringLiteral("rows %1, expected %2")                                 \
                            .arg(describe_rows(actual), describe_rows(expected))))
