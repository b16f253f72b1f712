#include "db/backends/compact_rows.h"
#include "db/backends/database_backend.h"
#include "db/backends/library_handle.h"
#include "db/backends/socket_keepalive.h"
#include "db/sql/sql_statements.h"

#include <mysql.h>

#include <QtCore/QByteArray>

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace {

// The MySQL backend over MariaDB Connector/C (connect_mysql). Autocommit is off from the moment
// the connection opens, so the server keeps a transaction open until commit or close.

using MysqlHandle = LibraryHandle<MYSQL, mysql_close>;
using MysqlResultHandle = LibraryHandle<MYSQL_RES, mysql_free_result>;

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
    CompactRows fetch_compact() override;
    void close() override;

private:
    std::shared_ptr<MysqlSession> session_;
    MysqlResultHandle result_;
};

// The character set number of binary strings (BINARY, VARBINARY, BLOB, x'..' literals).
constexpr unsigned int BINARY_CHARSET = 63;

// Bounds the whole login, the handshake's reads included. There is no read or write time-out:
// one would cut off a statement that the server goes on running, and leave the connection
// dead; keepalives end the wait on a server that vanished instead.
constexpr unsigned int CONNECT_TIMEOUT_SECONDS = 10;

// The authentication plugins that prove the password without handing it over. A server may
// ask for any plugin; mysql_clear_password would send it the password as it stands, dialog
// would too or ask on the terminal (writing to standard output, reading standard input), and
// without TLS caching_sha2_password and sha256_password encrypt it with a public key that the
// server itself sends.
constexpr char ALLOWED_AUTH_PLUGINS[] = "mysql_native_password,client_ed25519";

DatabaseError client_error(MYSQL *mysql)
{
    return DatabaseError(QString::fromUtf8(mysql_error(mysql)));
}

MYSQL *live_handle(const MysqlSession &session)
{
    if (!session.mysql)
        throw DatabaseError(QStringLiteral("The connection is closed"));
    return session.mysql.get();
}

void set_option(MYSQL *mysql, mysql_option option, const void *value)
{
    if (mysql_options(mysql, option, value) != 0)
        throw client_error(mysql);
}

// Whether a profile's host names a local socket rather than a machine. Only Unix has them.
bool is_socket_path(const QString &host)
{
#ifdef Q_OS_UNIX
    return host.startsWith(QLatin1Char('/'));
#else
    Q_UNUSED(host);
    return false;
#endif
}

// The server's status flags as its last OK or end-of-rows packet gave them. An error packet
// carries none, so after a failure they are those of the statement before it; a failed
// statement's own work is undone by the server, so that is what the session holds.
unsigned int server_status(MYSQL *mysql)
{
    unsigned int status = 0;
    mariadb_get_infov(mysql, MARIADB_CONNECTION_SERVER_STATUS, &status);
    return status;
}

// Reads and drops the results still pending after a failure, so that the next statement does
// not meet "Commands out of sync".
void discard_pending_results(MYSQL *mysql)
{
    while (mysql_more_results(mysql) && mysql_next_result(mysql) == 0)
        MysqlResultHandle(mysql_store_result(mysql));
}

// Keeps one value of the row, typed by its field.
void add_cell_value(const MYSQL_FIELD &field, const char *data, unsigned long length,
                    CompactRows &rows)
{
    using Kind = CompactRows::Kind;
    if (data == nullptr) {
        rows.add_null();
        return;
    }
    // The row outlives the conversion, so the bytes need no copy to be read.
    const QByteArray text = QByteArray::fromRawData(data, static_cast<qsizetype>(length));
    const std::string_view bytes(data, static_cast<std::size_t>(length));
    switch (field.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR: {
        bool ok = false;
        const qlonglong number = text.toLongLong(&ok);
        if (ok)
            rows.add_integer(static_cast<std::int64_t>(number));
        else // an unsigned BIGINT above the signed range stays exact as its digits
            rows.add_latin1(Kind::Decimal, bytes);
        return;
    }
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
        rows.add_float(text.toDouble());
        return;
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
        rows.add_latin1(Kind::Decimal, bytes);
        return;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_TIME2:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_DATETIME2:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_TIMESTAMP2:
        rows.add_latin1(Kind::Temporal, bytes);
        return;
    case MYSQL_TYPE_BIT:
        rows.add_bytes(bytes);
        return;
    case MYSQL_TYPE_JSON: // MySQL sends documents with the binary character set
        rows.add_utf8(Kind::OtherText, bytes);
        return;
    case MYSQL_TYPE_ENUM:
    case MYSQL_TYPE_SET:
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
        if (field.charsetnr == BINARY_CHARSET)
            rows.add_bytes(bytes);
        else
            rows.add_utf8(Kind::Text, bytes);
        return;
    default:
        break;
    }
    if (field.charsetnr == BINARY_CHARSET)
        rows.add_bytes(bytes);
    else
        rows.add_utf8(Kind::OtherText, bytes);
}

// Matches the results of a text to its statements, in the order the server sends them: each
// statement gives one result, a CALL gives the result sets of its procedure and then one
// without columns, and a statement of comments alone (a comment after the last semicolon)
// gives one without columns that is nobody's result. The cursor's result is that of the last
// statement with code; a CALL's is the last result set with columns that its procedure gave,
// or none. The statements come from a scan of the text, which only picks among the results
// that the server sent: a text that the scan misreads shows the server's last result.
class ResultWalk
{
public:
    explicit ResultWalk(std::vector<SqlStatement> statements) : statements_(std::move(statements))
    { }

    // The next result; null for one without columns.
    void take(MysqlResultHandle result)
    {
        if (next_ >= statements_.size()) {
            last_ = std::move(result);
            return;
        }
        const SqlStatement &statement = statements_[next_];
        if (statement.is_call && result) {
            pending_ = std::move(result); // the procedure goes on
            return;
        }
        if (statement.is_call)
            last_ = std::move(pending_);
        else if (statement.has_code() || result)
            last_ = std::move(result);
        ++next_;
    }

    MysqlResultHandle result() { return std::move(last_); }

    // The statement whose result was due when the server reported a failure.
    std::optional<StatementPlace> failing() const
    {
        if (next_ >= statements_.size())
            return std::nullopt;
        return place_at_offset(statements_, statements_[next_].code_start);
    }

private:
    std::vector<SqlStatement> statements_;
    std::size_t next_ = 0;
    MysqlResultHandle pending_;
    MysqlResultHandle last_;
};

} // namespace

MysqlConnection::MysqlConnection(MysqlHandle mysql)
    : session_(std::make_shared<MysqlSession>(MysqlSession {std::move(mysql)}))
{ }

std::unique_ptr<Cursor> MysqlConnection::cursor()
{
    live_handle(*session_);
    return std::make_unique<MysqlCursor>(session_);
}

bool MysqlConnection::transaction_open() const
{
    return (server_status(live_handle(*session_)) & SERVER_STATUS_IN_TRANS) != 0;
}

void MysqlConnection::commit()
{
    MYSQL *mysql = live_handle(*session_);
    if (mysql_commit(mysql) != 0)
        throw client_error(mysql);
}

void MysqlConnection::close()
{
    // The server rolls back what was not committed when the session ends.
    session_->mysql.reset();
}

MysqlCursor::MysqlCursor(std::shared_ptr<MysqlSession> session) : session_(std::move(session)) { }

void MysqlCursor::execute(const QString &sql)
{
    result_.reset();
    MYSQL *mysql = live_handle(*session_);
    refuse_nul_character(sql);
    // The session's escape mode as of its last statement: a text that changes it midway is
    // scanned with the mode it began with.
    const bool backslash_escapes = (server_status(mysql) & SERVER_STATUS_NO_BACKSLASH_ESCAPES) == 0;
    ResultWalk walk(split_statements(DatabaseKind::MySQL, sql, backslash_escapes));
    const auto failure
        = [&] { return DatabaseError(QString::fromUtf8(mysql_error(mysql)), walk.failing()); };
    // The text goes as it stands; the server runs its statements in turn and stops at the
    // first failure.
    const QByteArray text = sql.toUtf8();
    if (mysql_real_query(mysql, text.constData(), static_cast<unsigned long>(text.size())) != 0)
        throw failure();
    for (;;) {
        MysqlResultHandle result(mysql_store_result(mysql));
        if (!result && mysql_field_count(mysql) != 0) {
            const DatabaseError error = failure();
            discard_pending_results(mysql);
            throw error;
        }
        walk.take(std::move(result));
        const int status = mysql_next_result(mysql);
        if (status > 0)
            throw failure();
        if (status < 0)
            break;
    }
    result_ = walk.result();
}

QStringList MysqlCursor::description() const
{
    QStringList names;
    if (!result_)
        return names;
    const unsigned int count = mysql_num_fields(result_.get());
    const MYSQL_FIELD *fields = mysql_fetch_fields(result_.get());
    names.reserve(static_cast<qsizetype>(count));
    for (unsigned int column = 0; column < count; ++column)
        names.append(QString::fromUtf8(fields[column].name,
                                       static_cast<qsizetype>(fields[column].name_length)));
    return names;
}

CompactRows MysqlCursor::fetch_compact()
{
    if (!result_)
        return CompactRows();
    MYSQL_RES *result = result_.get();
    const unsigned int count = mysql_num_fields(result);
    const MYSQL_FIELD *fields = mysql_fetch_fields(result);
    CompactRows rows(static_cast<int>(count));
    while (MYSQL_ROW data = mysql_fetch_row(result)) {
        const unsigned long *lengths = mysql_fetch_lengths(result);
        for (unsigned int column = 0; column < count; ++column)
            add_cell_value(fields[column], data[column], lengths[column], rows);
        rows.end_row();
    }
    return rows;
}

void MysqlCursor::close()
{
    result_.reset();
}

std::unique_ptr<Connection> connect_mysql(const ServerParams &params)
{
    MysqlHandle handle(mysql_init(nullptr));
    if (!handle)
        throw DatabaseError(QStringLiteral("out of memory"));
    MYSQL *mysql = handle.get();
    // A null pointer would switch LOCAL INFILE on: the option wants a pointer to zero. With it
    // on, any server the user connects to could read the user's files.
    const unsigned int local_infile = 0;
    set_option(mysql, MYSQL_OPT_LOCAL_INFILE, &local_infile);
    set_option(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    set_option(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &CONNECT_TIMEOUT_SECONDS);
    set_option(mysql, MARIADB_OPT_RESTRICTED_AUTH, ALLOWED_AUTH_PLUGINS);

    // Connector/C reads a host argument that holds '=' as a list of options, and one that holds
    // "://" as the name of a plugin to load; the host given as an option is only a host. It
    // would also take "localhost" for its default local socket and ignore the port: the host
    // and port mean TCP, unless the host is the path of a local socket.
    const QByteArray host = params.host.toUtf8();
    const bool socket_path = is_socket_path(params.host);
    const unsigned int protocol = socket_path ? MYSQL_PROTOCOL_SOCKET : MYSQL_PROTOCOL_TCP;
    set_option(mysql, MYSQL_OPT_PROTOCOL, &protocol);
    if (socket_path)
        set_option(mysql, MARIADB_OPT_UNIXSOCKET, host.constData());
    else if (!host.isEmpty())
        set_option(mysql, MARIADB_OPT_HOST, host.constData());
    const QByteArray user = params.user.toUtf8();
    const QByteArray password = params.password.toUtf8();
    const QByteArray database = params.database.toUtf8();
    if (!mysql_real_connect(mysql, nullptr, user.constData(), password.constData(),
                            database.isEmpty() ? nullptr : database.constData(),
                            params.port > 0 ? static_cast<unsigned int>(params.port) : 0U, nullptr,
                            CLIENT_MULTI_STATEMENTS))
        throw client_error(mysql);
    if (!socket_path)
        set_keepalive(qintptr(mysql_get_socket(mysql)));
    if (mysql_autocommit(mysql, 0) != 0)
        throw client_error(mysql);
    return std::make_unique<MysqlConnection>(std::move(handle));
}
