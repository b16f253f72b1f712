#include "db/backends/compact_rows.h"
#include "db/backends/database_backend.h"
#include "db/backends/library_handle.h"
#include "db/backends/socket_keepalive.h"
#include "db/sql/sql_statements.h"

#include <libpq-fe.h>

#include <QtCore/QByteArray>

#include <cstddef>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace {

// The PostgreSQL backend over libpq (connect_postgres). Every statement runs inside a
// transaction that the backend begins when none is open; it stays open until commit or close.

using PgConnHandle = LibraryHandle<PGconn, PQfinish>;
using PgResultHandle = LibraryHandle<PGresult, PQclear>;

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
    bool transaction_aborted() const override;
    void commit() override;
    void rollback() override;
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
    CompactRows fetch_compact() override;
    QString note() const override { return note_; }
    void close() override;

private:
    std::shared_ptr<PostgresSession> session_;
    PgResultHandle result_;
    int next_row_ = 0;
    QString note_;
};

// Type OIDs of the built-in types, fixed across server versions.
constexpr Oid BOOL_OID = 16;
constexpr Oid BYTEA_OID = 17;
constexpr Oid CHAR_OID = 18;
constexpr Oid NAME_OID = 19;
constexpr Oid INT8_OID = 20;
constexpr Oid INT2_OID = 21;
constexpr Oid INT4_OID = 23;
constexpr Oid TEXT_OID = 25;
constexpr Oid OID_OID = 26;
constexpr Oid FLOAT4_OID = 700;
constexpr Oid FLOAT8_OID = 701;
constexpr Oid UNKNOWN_OID = 705;
constexpr Oid BPCHAR_OID = 1042;
constexpr Oid VARCHAR_OID = 1043;
constexpr Oid DATE_OID = 1082;
constexpr Oid TIME_OID = 1083;
constexpr Oid TIMESTAMP_OID = 1114;
constexpr Oid TIMESTAMPTZ_OID = 1184;
constexpr Oid INTERVAL_OID = 1186;
constexpr Oid TIMETZ_OID = 1266;
constexpr Oid NUMERIC_OID = 1700;

constexpr int CONNECT_TIMEOUT_SECONDS = 10;

DatabaseError connection_error(const PGconn *conn)
{
    return DatabaseError(QString::fromUtf8(PQerrorMessage(conn)));
}

// What became of the session when a statement failed: a connection that libpq finds broken
// is gone for good.
FailureCause session_cause(const PGconn *conn, const PGresult *result)
{
    if (PQstatus(conn) == CONNECTION_BAD)
        return FailureCause::ConnectionLost;
    if (result != nullptr && qstrcmp(PQresultErrorField(result, PG_DIAG_SQLSTATE), "42601") == 0)
        return FailureCause::Syntax;
    return FailureCause::Other;
}

DatabaseError result_error(const PGconn *conn, const PGresult *result,
                           std::optional<StatementPlace> place = std::nullopt)
{
    const char *message = PQresultErrorMessage(result);
    if (message == nullptr || *message == '\0')
        return DatabaseError(QString::fromUtf8(PQerrorMessage(conn)), place,
                             session_cause(conn, result));
    return DatabaseError(QString::fromUtf8(message), place, session_cause(conn, result));
}

// A statement that could not be sent or whose result never came: the connection's own message.
DatabaseError session_error(const PGconn *conn)
{
    return DatabaseError(QString::fromUtf8(PQerrorMessage(conn)), std::nullopt,
                         session_cause(conn, nullptr));
}

// What the server answers a COMMIT with when it rolls the transaction back instead, and what
// the program then says.
constexpr char ROLLBACK_TAG[] = "ROLLBACK";
const char ROLLED_BACK_INSTEAD[]
    = "The server rolled the transaction back instead of committing it, since an earlier "
      "failure had aborted it: nothing of it was committed.";

// Whether a statement's command tag says that the server rolled a transaction back where the
// statement did not ask it to (a COMMIT, END or PREPARE TRANSACTION in an aborted transaction).
bool rolled_back_instead(const PGresult *result, QStringView first)
{
    return qstrcmp(PQcmdStatus(const_cast<PGresult *>(result)), ROLLBACK_TAG) == 0
        && !is_keyword(first, "ROLLBACK") && !is_keyword(first, "ABORT");
}

// Whether the session reads backslash escapes in plain quoted texts, as its parameter status
// reports standard_conforming_strings.
bool backslash_escapes(const PGconn *conn)
{
    return qstrcmp(PQparameterStatus(conn, "standard_conforming_strings"), "off") == 0;
}

// The index in the text of its character number `characters` (from 0): the server counts
// characters, the text holds UTF-16 code units.
qsizetype text_index(const QString &sql, qsizetype characters)
{
    qsizetype index = 0;
    for (; index < sql.size() && characters > 0; --characters)
        index += sql[index].isHighSurrogate() && index + 1 < sql.size() ? 2 : 1;
    return index;
}

// Which statement of the text failed: the one at the error's position, where the server
// gives one (a syntax error anywhere fails the whole text before anything runs), otherwise
// the one after those whose results came.
std::optional<StatementPlace> failing_statement(const std::vector<SqlStatement> &statements,
                                                const QString &sql, const PGresult *failure,
                                                qsizetype done)
{
    bool ok = false;
    const qsizetype position
        = QByteArray(PQresultErrorField(failure, PG_DIAG_STATEMENT_POSITION)).toLongLong(&ok);
    if (ok && position > 0)
        return place_at_offset(statements, text_index(sql, position - 1));
    return place_after(statements, done);
}

PGconn *live_connection(const PostgresSession &session)
{
    if (!session.conn)
        throw DatabaseError(QStringLiteral("The connection is closed"));
    return session.conn.get();
}

// Runs one command of the backend's own (BEGIN, COMMIT, ROLLBACK) and fails with the server's
// text; a COMMIT that the server answers with a rollback fails too.
void run_command(PGconn *conn, const char *command)
{
    const PgResultHandle result(PQexec(conn, command));
    if (!result)
        throw session_error(conn);
    if (PQresultStatus(result.get()) != PGRES_COMMAND_OK)
        throw result_error(conn, result.get());
    if (rolled_back_instead(result.get(), QString::fromLatin1(command)))
        throw DatabaseError(QLatin1String(ROLLED_BACK_INSTEAD));
}

// The server's notices (an empty transaction committed, say) are not for the console.
void ignore_notice(void *, const char *) { }

double float_value(const QByteArray &text)
{
    if (text == "NaN")
        return std::numeric_limits<double>::quiet_NaN();
    if (text == "Infinity")
        return std::numeric_limits<double>::infinity();
    if (text == "-Infinity")
        return -std::numeric_limits<double>::infinity();
    return text.toDouble();
}

// Keeps one value of the result, typed by its column's type.
void add_cell_value(const PGresult *result, int row, int column, Oid type, CompactRows &rows)
{
    using Kind = CompactRows::Kind;
    if (PQgetisnull(result, row, column)) {
        rows.add_null();
        return;
    }
    const char *data = PQgetvalue(result, row, column);
    const int length = PQgetlength(result, row, column);
    // The result outlives the conversion, so the bytes need no copy to be read.
    const QByteArray text = QByteArray::fromRawData(data, length);
    const std::string_view bytes(data, std::size_t(length));
    switch (type) {
    case INT2_OID:
    case INT4_OID:
    case INT8_OID:
    case OID_OID: {
        bool ok = false;
        const qlonglong number = text.toLongLong(&ok);
        if (ok) {
            rows.add_integer(static_cast<std::int64_t>(number));
            return;
        }
        break;
    }
    case FLOAT4_OID:
    case FLOAT8_OID:
        rows.add_float(float_value(text));
        return;
    case NUMERIC_OID:
        rows.add_latin1(Kind::Decimal, bytes);
        return;
    case BOOL_OID:
        rows.add_boolean(text == "t");
        return;
    case BYTEA_OID: {
        std::size_t size = 0;
        unsigned char *unescaped
            = PQunescapeBytea(reinterpret_cast<const unsigned char *>(data), &size);
        if (unescaped == nullptr)
            throw DatabaseError(QStringLiteral("out of memory"));
        rows.add_bytes(std::string_view(reinterpret_cast<const char *>(unescaped), size));
        PQfreemem(unescaped);
        return;
    }
    case DATE_OID:
    case TIME_OID:
    case TIMETZ_OID:
    case TIMESTAMP_OID:
    case TIMESTAMPTZ_OID:
    case INTERVAL_OID:
        rows.add_utf8(Kind::Temporal, bytes);
        return;
    case TEXT_OID:
    case VARCHAR_OID:
    case BPCHAR_OID:
    case CHAR_OID:
    case NAME_OID:
    case UNKNOWN_OID:
        rows.add_utf8(Kind::Text, bytes);
        return;
    default:
        break;
    }
    rows.add_utf8(Kind::OtherText, bytes);
}

} // namespace

PostgresConnection::PostgresConnection(PgConnHandle conn)
    : session_(std::make_shared<PostgresSession>(PostgresSession {std::move(conn)}))
{ }

std::unique_ptr<Cursor> PostgresConnection::cursor()
{
    live_connection(*session_);
    return std::make_unique<PostgresCursor>(session_);
}

bool PostgresConnection::transaction_open() const
{
    switch (PQtransactionStatus(live_connection(*session_))) {
    case PQTRANS_INTRANS:
    case PQTRANS_INERROR:
    case PQTRANS_ACTIVE:
        return true;
    case PQTRANS_IDLE:
    case PQTRANS_UNKNOWN: // a broken connection: the next statement fails on its own
        break;
    }
    return false;
}

bool PostgresConnection::transaction_aborted() const
{
    return PQtransactionStatus(live_connection(*session_)) == PQTRANS_INERROR;
}

void PostgresConnection::commit()
{
    PGconn *conn = live_connection(*session_);
    if (PQtransactionStatus(conn) == PQTRANS_IDLE)
        return;
    run_command(conn, "COMMIT");
}

void PostgresConnection::rollback()
{
    PGconn *conn = live_connection(*session_);
    if (PQtransactionStatus(conn) == PQTRANS_IDLE)
        return;
    run_command(conn, "ROLLBACK");
}

void PostgresConnection::close()
{
    // The server discards an open transaction when the session ends.
    session_->conn.reset();
}

PostgresCursor::PostgresCursor(std::shared_ptr<PostgresSession> session)
    : session_(std::move(session))
{ }

void PostgresCursor::execute(const QString &sql)
{
    result_.reset();
    next_row_ = 0;
    note_.clear();
    PGconn *conn = live_connection(*session_);
    refuse_nul_character(sql);
    if (PQtransactionStatus(conn) == PQTRANS_IDLE)
        run_command(conn, "BEGIN");

    // The server reads the whole text with the session's setting as it is now, so the scan
    // does too.
    const std::vector<SqlStatement> statements
        = split_statements(DatabaseKind::PostgreSQL, sql, backslash_escapes(conn));
    std::vector<const SqlStatement *> with_code;
    for (const SqlStatement &statement : statements) {
        if (statement.has_code())
            with_code.push_back(&statement);
    }
    const auto first_word_of = [&](qsizetype done) -> QStringView {
        if (done >= qsizetype(with_code.size()))
            return {};
        return first_word(sql, *with_code[std::size_t(done)]);
    };
    // The simple query protocol runs the statements of the text in turn and skips the rest
    // after the first failure; the last result is the cursor's.
    const QByteArray text = sql.toUtf8();
    if (!PQsendQuery(conn, text.constData()))
        throw session_error(conn);
    PgResultHandle last;
    PgResultHandle failure;
    qsizetype done = 0; // statements whose results came
    std::optional<qsizetype> rolled_back; // the statement whose COMMIT became a rollback
    qsizetype copied = -1; // rows of COPY output that came for the statement before
    while (PGresult *raw = PQgetResult(conn)) {
        PgResultHandle result(raw);
        switch (PQresultStatus(raw)) {
        case PGRES_COPY_IN:
            // Nothing here can feed a COPY; refusing it keeps the connection usable, and the
            // server then reports the COPY as failed.
            PQputCopyEnd(conn, "COPY FROM STDIN is not supported");
            break;
        case PGRES_COPY_OUT: {
            // No grid shows COPY's output: its rows are counted and dropped.
            char *buffer = nullptr;
            copied = 0;
            while (PQgetCopyData(conn, &buffer, 0) > 0) {
                PQfreemem(buffer);
                ++copied;
            }
            break;
        }
        case PGRES_BAD_RESPONSE:
        case PGRES_NONFATAL_ERROR:
        case PGRES_FATAL_ERROR:
            if (!failure)
                failure = std::move(result);
            break;
        default:
            if (!failure) {
                if (!rolled_back && rolled_back_instead(raw, first_word_of(done)))
                    rolled_back = done;
                ++done;
            }
            note_ = copied >= 0
                ? QStringLiteral("The server sent %1 rows of COPY output, which are not shown: "
                                 "only a query's rows go to the Results grid, so run the query "
                                 "itself to see them.")
                      .arg(QString::fromLatin1(PQcmdTuples(raw)))
                : QString();
            copied = -1;
            last = std::move(result);
            break;
        }
    }
    if (failure) {
        note_.clear();
        throw result_error(conn, failure.get(),
                           failing_statement(statements, sql, failure.get(), done));
    }
    if (PQstatus(conn) == CONNECTION_BAD) // the results stopped with the connection
        throw session_error(conn);
    if (rolled_back) {
        note_.clear();
        throw DatabaseError(QLatin1String(ROLLED_BACK_INSTEAD),
                            place_after(statements, *rolled_back));
    }
    result_ = std::move(last);
}

QStringList PostgresCursor::description() const
{
    QStringList names;
    if (!result_ || PQresultStatus(result_.get()) != PGRES_TUPLES_OK)
        return names;
    const int count = PQnfields(result_.get());
    names.reserve(count);
    for (int column = 0; column < count; ++column)
        names.append(QString::fromUtf8(PQfname(result_.get(), column)));
    return names;
}

CompactRows PostgresCursor::fetch_compact()
{
    if (!result_ || PQresultStatus(result_.get()) != PGRES_TUPLES_OK)
        return CompactRows();
    const PGresult *result = result_.get();
    const int row_count = PQntuples(result);
    const int column_count = PQnfields(result);
    std::vector<Oid> types(static_cast<std::size_t>(column_count));
    for (int column = 0; column < column_count; ++column)
        types[static_cast<std::size_t>(column)] = PQftype(result, column);
    CompactRows rows(column_count);
    for (; next_row_ < row_count; ++next_row_) {
        for (int column = 0; column < column_count; ++column)
            add_cell_value(result, next_row_, column, types[static_cast<std::size_t>(column)],
                           rows);
        rows.end_row();
    }
    return rows;
}

void PostgresCursor::close()
{
    result_.reset();
    next_row_ = 0;
    note_.clear();
}

namespace {

// libpq has no connection keyword for DateStyle; it sends the environment's PGDATESTYLE as the
// startup parameter "datestyle". Set for the length of one connect (on the one thread that
// connects), and the caller's own value, or its absence, back afterwards.
class IsoDateStyle
{
public:
    IsoDateStyle()
        : had_(qEnvironmentVariableIsSet(NAME)), saved_(had_ ? qgetenv(NAME) : QByteArray())
    {
        qputenv(NAME, "ISO");
    }
    ~IsoDateStyle()
    {
        if (had_)
            qputenv(NAME, saved_);
        else
            qunsetenv(NAME);
    }
    IsoDateStyle(const IsoDateStyle &) = delete;
    IsoDateStyle &operator=(const IsoDateStyle &) = delete;

private:
    static constexpr char NAME[] = "PGDATESTYLE";
    bool had_;
    QByteArray saved_;
};

} // namespace

std::unique_ptr<Connection> connect_postgres(const ServerParams &params)
{
    // Separate keywords and values, and dbname not expanded: no field can carry options. The
    // session's settings travel in the startup message (UTF-8, and dates and times in ISO 8601
    // order whatever the server's default), so that nothing is sent after the login and all
    // of Connect stays within the connect time-out. Each is a startup parameter of its own:
    // poolers such as PgBouncer refuse "options" but take client_encoding and DateStyle.
    // Keepalives end a wait on a server that vanished from the network; libpq leaves out what
    // the platform lacks.
    const std::pair<const char *, QByteArray> settings[] = {
        {"host", params.host.toUtf8()},
        {"port", params.port > 0 ? QByteArray::number(params.port) : QByteArray()},
        {"user", params.user.toUtf8()},
        {"password", params.password.toUtf8()},
        {"dbname", params.database.toUtf8()},
        {"connect_timeout", QByteArray::number(CONNECT_TIMEOUT_SECONDS)},
        {"client_encoding", "UTF8"},
        {"keepalives", "1"},
        {"keepalives_idle", QByteArray::number(KEEPALIVE_IDLE_SECONDS)},
        {"keepalives_interval", QByteArray::number(KEEPALIVE_INTERVAL_SECONDS)},
        {"keepalives_count", QByteArray::number(KEEPALIVE_COUNT)},
        {"tcp_user_timeout", QByteArray::number(USER_TIMEOUT_MS)},
    };
    std::vector<const char *> keywords;
    std::vector<const char *> values;
    for (const auto &[keyword, value] : settings) {
        keywords.push_back(keyword);
        values.push_back(value.constData());
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    PgConnHandle conn;
    {
        const IsoDateStyle iso_dates;
        conn.reset(PQconnectdbParams(keywords.data(), values.data(), 0));
    }
    if (!conn)
        throw DatabaseError(QStringLiteral("out of memory"));
    if (PQstatus(conn.get()) != CONNECTION_OK)
        throw connection_error(conn.get());
    PQsetNoticeProcessor(conn.get(), ignore_notice, nullptr);
    return std::make_unique<PostgresConnection>(std::move(conn));
}
