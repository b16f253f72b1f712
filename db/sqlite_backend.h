#pragma once

#include "db/database_backend.h"

#include <memory>

struct SqliteHandle;

// A SQLite database file opened for reading and writing, in manual-commit mode: the backend
// begins a transaction only before INSERT, UPDATE, DELETE and REPLACE (needs_begin), every
// other statement runs in SQLite's autocommit mode unless a transaction is open. Cursors share
// the handle, so one that outlives its connection fails with SQLite's message instead of
// reaching a closed database.
class SqliteConnection final : public Connection
{
public:
    // Throws DatabaseError when SQLite cannot open the file.
    explicit SqliteConnection(const QString &path);
    ~SqliteConnection() override;
    SqliteConnection(const SqliteConnection &) = delete;
    SqliteConnection &operator=(const SqliteConnection &) = delete;

    std::unique_ptr<Cursor> cursor() override;
    bool transaction_open() const override;
    void commit() override;
    void close() override;

private:
    std::shared_ptr<SqliteHandle> handle_;
};
