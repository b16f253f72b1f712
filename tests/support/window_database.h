#pragma once

#include "app/main_window.h"
#include "support/database_fixture.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>

#include <memory>
#include <optional>

// A main window connected to a database of one kind (a fresh SQLite file, or the test
// server), a second connection to the same database for setting up and checking, and every
// table, view and schema that a test makes there, dropped again at the end.
class TestDatabase
{
public:
    TestDatabase() = default;
    TestDatabase(const TestDatabase &) = delete;
    TestDatabase &operator=(const TestDatabase &) = delete;
    ~TestDatabase();

    // Connects the window and the side connection; false with why() set on failure.
    bool open(DatabaseKind kind, const ServerParams &server);
    QString sqlite_path() const { return dir_.filePath(QStringLiteral("test.db")); }

    // A name that no other test of any process uses.
    static QString unique_name(const QString &tail) { return unique_table_name(tail); }
    // What to drop at the end, its name quoted: "TABLE x", "VIEW x", "SCHEMA x CASCADE".
    void drop_later(const QString &what) { tables_->drop_later(what); }
    // Makes a table of that exact name (quoted here), to be dropped at the end; gives the
    // quoted name, or an empty text with why() set.
    QString create_table(const QString &name, const QString &columns);

    // Runs a statement on the side connection and commits; false with why() set on failure.
    bool run(const QString &sql);
    // The rows of a query on the side connection, as cell texts; nothing on failure.
    std::optional<QList<QStringList>> query(const QString &sql);

    const char *why() const { return why_.constData(); }

    DatabaseKind kind = DatabaseKind::SQLite;
    ServerParams server;
    std::unique_ptr<SQLManagerWindow> window;

private:
    QTemporaryDir dir_;
    std::optional<TestTables> tables_;
    std::unique_ptr<Connection> side_;
    QByteArray why_;
};

// In a data-driven test: fetches the row's kind and opens `db` on it, skipping (or failing,
// in CI) when its server is missing.
#define OPEN_TEST_DATABASE(db)                                                                     \
    do {                                                                                           \
        QFETCH(DatabaseKind, kind);                                                                \
        const auto kind_ = kind;                                                                   \
        ServerParams server_;                                                                      \
        if (kind_ != DatabaseKind::SQLite)                                                         \
            REQUIRE_SERVER(kind_, server_);                                                        \
        QVERIFY2((db).open(kind_, server_), (db).why());                                           \
    } while (false)

// A data row's tag: the kind's name, and "/tail" when there is one.
inline QByteArray row_name(DatabaseKind kind, const char *tail = nullptr)
{
    QByteArray name = kind_name(kind).toLatin1();
    if (tail != nullptr)
        name += QByteArray("/") + tail;
    return name;
}
