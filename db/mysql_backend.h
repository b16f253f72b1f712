#pragma once

#include "db/database_backend.h"

#include <memory>

// The MySQL backend over MariaDB Connector/C (connect_mysql). Autocommit is off from the moment
// the connection opens, so the server keeps a transaction open until commit or close.

struct st_mysql;
struct st_mysql_res;

struct MysqlCloser
{
    void operator()(st_mysql *mysql) const noexcept;
};
struct MysqlResultFreer
{
    void operator()(st_mysql_res *result) const noexcept;
};
using MysqlHandle = std::unique_ptr<st_mysql, MysqlCloser>;
using MysqlResultHandle = std::unique_ptr<st_mysql_res, MysqlResultFreer>;

// The client handle that a connection and its cursors share; emptied by close, so that a
// cursor outliving its connection fails instead of touching a closed one.
struct MysqlSession
{
    MysqlHandle mysql;
};

class MysqlConnection final : public Connection
{
public:
    explicit MysqlConnection(MysqlHandle mysql);
    std::unique_ptr<Cursor> cursor() override;
    bool transaction_open() const override;
    void commit() override;
    void close() override;

private:
    std::shared_ptr<MysqlSession> session_;
};

class MysqlCursor final : public Cursor
{
public:
    explicit MysqlCursor(std::shared_ptr<MysqlSession> session);
    void execute(const QString &sql) override;
    QStringList description() const override;
    std::vector<Row> fetchall() override;
    void close() override;

private:
    std::shared_ptr<MysqlSession> session_;
    MysqlResultHandle result_;
};
