#pragma once

#include "common/database_kind.h"
#include "db/sql/statement_place.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>
#include <vector>

// One set of operations over the three client libraries. Every operation may throw
// DatabaseError carrying the library's own message; nothing here shows anything.

// Whether the build carries support for the server kinds. Settled when the program is built.
inline constexpr bool MYSQL_AVAILABLE = QUARNVEIL_WITH_MYSQL;
inline constexpr bool POSTGRES_AVAILABLE = QUARNVEIL_WITH_POSTGRES;
// The box text for a server kind whose support the build lacks: what is missing, which package
// to install and how to rebuild. Empty for SQLite, which is always there.
QString missing_support_message(DatabaseKind kind);

// What the library says of a failure beyond its message, where it tells.
enum class FailureCause {
    Other,
    Syntax, // the database could not read the statement
    ConnectionLost, // the server closed the connection, or it broke: nothing more goes through it
};

class DatabaseError : public std::runtime_error
{
public:
    explicit DatabaseError(const QString &message,
                           std::optional<StatementPlace> place = std::nullopt,
                           FailureCause cause = FailureCause::Other);
    // The library's message, trimmed of trailing line breaks; never holds a password.
    const QString &message() const noexcept { return message_; }
    // The failing statement of the text that execute was given, where the library tells it.
    const std::optional<StatementPlace> &place() const noexcept { return place_; }
    FailureCause cause() const noexcept { return cause_; }

private:
    QString message_;
    std::optional<StatementPlace> place_;
    FailureCause cause_;
};

// Refuses a statement text that holds a NUL character, before anything is sent: SQLite and
// libpq stop reading at it and would run only what comes before it (a DELETE without its
// WHERE, say), and the server kinds' protocols cannot carry it as written. Every cursor's
// execute calls it first.
void refuse_nul_character(const QString &sql);

// The text to show for a failure: a database error's own message, or what any other
// exception says of itself.
QString failure_message(const std::exception &error);
// Where in the text a database error's failing statement stands, when the library told it.
std::optional<StatementPlace> failure_statement(const std::exception &error);
// A database error's cause; Other for any other exception.
FailureCause failure_cause(const std::exception &error);

// One value of a result row, typed as the library delivers it.
struct Null
{
    bool operator==(const Null &) const = default;
};
struct Decimal // an exact decimal, in the database's own text
{
    QString text;
    bool operator==(const Decimal &) const = default;
};
struct Temporal // a date, time, timestamp or interval, in ISO 8601 where the kind allows
{
    QString text;
    bool operator==(const Temporal &) const = default;
};
struct OtherText // any other value in the database's own text form (arrays, documents, ...)
{
    QString text;
    bool operator==(const OtherText &) const = default;
};
using Value = std::variant<Null, std::int64_t, double, Decimal, QString, QByteArray, bool, Temporal,
                           OtherText>;
using Row = std::vector<Value>;

class CompactRows;

// How far a text's execute got, as far as the backend can tell: how many of its statements ran
// to their end, and the last of those after which the database had committed everything up to
// it by itself (as MySQL commits at a table definition, or SQLite a change made outside a
// transaction).
struct TextProgress
{
    qsizetype ran = 0;
    std::optional<StatementPlace> committed;
};

class Cursor
{
public:
    virtual ~Cursor() = default;
    // Runs the text as SQL on the connection, within the kind's transaction rules. A text of
    // several statements runs them in turn, stops at the first failure, and the last
    // statement's result is the cursor's result: comments after the last semicolon are no
    // statement, and a MySQL CALL's result is the last result set with columns that its
    // procedure gave. A failure carries the failing statement's place where the library tells
    // it. A text that holds a NUL character is refused before anything is sent.
    virtual void execute(const QString &sql) = 0;
    // The result's column names in order; empty when the statement yields no result set.
    virtual QStringList description() const = 0;
    // Every row of the result, in delivery order, held compactly, one column per column of
    // description(): the one way a cursor hands over its rows. Nothing is left to fetch
    // afterwards.
    virtual CompactRows fetch_compact() = 0;
    // The same rows as Values.
    std::vector<Row> fetchall();
    // After execute, also one that failed: how far the text got. By default nothing is known.
    virtual TextProgress progress() const { return {}; }
    // What the statement did that neither its rows nor the plain success text would say (the
    // output of a COPY to the client, which no grid shows); empty when there is nothing.
    virtual QString note() const { return {}; }
    // Releases the cursor and its result; does not end the transaction.
    virtual void close() = 0;
};

class Connection
{
public:
    virtual ~Connection() = default;
    virtual std::unique_ptr<Cursor> cursor() = 0;
    // Whether a transaction is open on the connection: begun by the backend or the server for
    // an earlier statement and not yet committed (PostgreSQL: also one that a failure aborted).
    virtual bool transaction_open() const = 0;
    // Whether the open transaction is one that a failure aborted, which only its end lifts
    // (PostgreSQL).
    virtual bool transaction_aborted() const { return false; }
    // Ends the open transaction; succeeds doing nothing when none is open.
    virtual void commit() = 0;
    // Ends the open transaction, discarding its changes; succeeds doing nothing when none is
    // open.
    virtual void rollback() = 0;
    // Ends the connection; uncommitted changes are discarded.
    virtual void close() = 0;
};

struct ServerParams
{
    QString host;
    int port = 0;
    QString user;
    QString password;
    QString database;
};

// Opens a connection of the given kind. The SQLite path goes to SQLite unchanged; the file is
// created when missing.
std::unique_ptr<Connection> connect_sqlite(const QString &path);
std::unique_ptr<Connection> connect_postgres(const ServerParams &params);
std::unique_ptr<Connection> connect_mysql(const ServerParams &params);
