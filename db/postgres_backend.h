#pragma once

#include "db/database_backend.h"

#include <memory>

// The PostgreSQL backend over libpq (connect_postgres). Every statement runs inside a
// transaction that the backend begins when none is open; it stays open until commit or close.

struct pg_conn;
struct pg_result;

struct PgConnCloser
{
    void operator()(pg_conn *conn) const noexcept;
};
struct PgResultClearer
{
    void operator()(pg_result *result) const noexcept;
};
using PgConnHandle = std::unique_ptr<pg_conn, PgConnCloser>;
using PgResultHandle = std::unique_ptr<pg_result, PgResultClearer>;

// The libpq connection that a connection and its cursors share; emptied by close, so that a
// cursor outliving its connection fails instead of touching a finished one.
struct PostgresSession
{
    PgConnHandle conn;
};

class PostgresConnection final : public Connection
{
public:
    explicit PostgresConnection(PgConnHandle conn);
    std::unique_ptr<Cursor> cursor() override;
    bool transaction_open() const override;
    void commit() override;
    void close() override;

private:
    std::shared_ptr<PostgresSession> session_;
};

class PostgresCursor final : public Cursor
{
public:
    explicit PostgresCursor(std::shared_ptr<PostgresSession> session);
    void execute(const QString &sql) override;
    QStringList description() const override;
    std::vector<Row> fetchall() override;
    void close() override;

private:
    std::shared_ptr<PostgresSession> session_;
    PgResultHandle result_;
    int next_row_ = 0;
};
