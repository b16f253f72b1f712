#include "db/backends/compact_rows.h"
#include "db/backends/database_backend.h"
#include "db/backends/library_handle.h"
#include "db/backends/mysql_login.h"
#include "db/backends/socket_keepalive.h"
#include "db/sql/sql_statements.h"

#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>
#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h> // the HANDLE of plugin_auth.h
#endif
#include <mysql/plugin_auth.h>

#include <QtCore/QByteArray>

#include <cstdarg>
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
    // The session's max_allowed_packet, fixed when it began; 0 where the server did not say.
    qint64 max_allowed_packet = 0;
};

class MysqlConnection final : public Connection
{
public:
    MysqlConnection(MysqlHandle mysql, qint64 max_allowed_packet);
    std::unique_ptr<Cursor> cursor() override;
    bool transaction_open() const override;
    void commit() override;
    void rollback() override;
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
    TextProgress progress() const override { return progress_; }
    void close() override;

private:
    std::shared_ptr<MysqlSession> session_;
    MysqlResultHandle result_;
    TextProgress progress_;
};

// The character set number of binary strings (BINARY, VARBINARY, BLOB, x'..' literals).
constexpr unsigned int BINARY_CHARSET = 63;

// Bounds the whole login, the handshake's reads included. There is no read or write time-out:
// one would cut off a statement that the server goes on running, and leave the connection
// dead; keepalives end the wait on a server that vanished instead.
constexpr unsigned int CONNECT_TIMEOUT_SECONDS = 10;

// The text of a failure on an open connection. Over TLS the library reports a connection that the
// server ended as a TLS error ("unexpected eof while reading"), which is said as the lost
// connection that it is.
QString statement_failure_text(MYSQL *mysql)
{
    const QString message = QString::fromUtf8(mysql_error(mysql));
    if (mysql_errno(mysql) == CR_SSL_CONNECTION_ERROR)
        return QStringLiteral("Lost connection to server during query (%1)").arg(message);
    return message;
}

DatabaseError client_error(MYSQL *mysql)
{
    return DatabaseError(statement_failure_text(mysql));
}

// The failure of sending a statement text of that many bytes. A server refuses a packet larger
// than its max_allowed_packet and closes the connection; the library often meets only the
// closed connection while it still sends, and says no more than that the server has gone away.
QString sending_failure(const MysqlSession &session, qsizetype bytes)
{
    const QString message = statement_failure_text(session.mysql.get());
    switch (mysql_errno(session.mysql.get())) {
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_SSL_CONNECTION_ERROR:
    case ER_NET_PACKET_TOO_LARGE:
        break;
    default:
        return message;
    }
    // The packet: the command's byte and the text.
    if (session.max_allowed_packet <= 0 || bytes + 1 <= session.max_allowed_packet)
        return message;
    return message
        + QStringLiteral("\nThe statement is %1 bytes long, more than the server's "
                         "max_allowed_packet (%2 bytes): the server refuses a statement that "
                         "long and closes the connection. Its administrator can raise "
                         "max_allowed_packet.")
              .arg(bytes)
              .arg(session.max_allowed_packet);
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
#ifdef Q_OS_UNIX
constexpr bool LOCAL_SOCKETS = true;
#else
constexpr bool LOCAL_SOCKETS = false;
#endif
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

// A failure of a statement, a commit or a rollback, with what its error number says of it; the
// message is the library's unless the caller has a fuller one.
DatabaseError statement_error(MYSQL *mysql, std::optional<StatementPlace> place = std::nullopt,
                              const QString &message = {})
{
    FailureCause cause = FailureCause::Other;
    switch (mysql_errno(mysql)) {
    case ER_PARSE_ERROR:
    case ER_SYNTAX_ERROR:
        cause = FailureCause::Syntax;
        break;
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_SERVER_LOST_EXTENDED:
    case CR_SSL_CONNECTION_ERROR: // how a connection that the server ended shows under TLS
    case ER_CONNECTION_KILLED:
    case ER_SERVER_SHUTDOWN:
        cause = FailureCause::ConnectionLost;
        break;
    default:
        break;
    }
    return DatabaseError(message.isEmpty() ? statement_failure_text(mysql) : message, place, cause);
}

// Whether MySQL commits before and after the statement by itself, whatever the transaction:
// the definitions of tables and the like.
bool commits_by_itself(QStringView word)
{
    for (const char *keyword : {"ALTER", "CREATE", "DROP", "RENAME", "TRUNCATE"}) {
        if (is_keyword(word, keyword))
            return true;
    }
    return false;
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
    // The text, its statements, and the server's status flags before it.
    ResultWalk(QStringView text, std::vector<SqlStatement> statements, unsigned int status)
        : text_(text), statements_(std::move(statements)),
          in_transaction_((status & SERVER_STATUS_IN_TRANS) != 0)
    { }

    // The next result, null for one without columns, and the status flags that came with it.
    void take(MysqlResultHandle result, unsigned int status)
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
        const bool changes
            = !result && (in_transaction_ || commits_by_itself(first_word(text_, statement)));
        if (statement.is_call)
            last_ = std::move(pending_);
        else if (statement.has_code() || result)
            last_ = std::move(result);
        if (statement.has_code()) {
            ++progress_.ran;
            in_transaction_ = (status & SERVER_STATUS_IN_TRANS) != 0;
            // Nothing is open after a statement that changed something or ended a
            // transaction: it is committed, and everything before it.
            if (changes && !in_transaction_)
                progress_.committed = place_at_offset(statements_, statement.code_start);
        }
        ++next_;
    }

    // After a failure, with the status flags as they are now: a transaction that was open
    // and is not any more was committed by the failing statement before it failed (MySQL
    // commits before a table definition, even one that fails).
    void failed(unsigned int status)
    {
        if (in_transaction_ && (status & SERVER_STATUS_IN_TRANS) == 0 && next_ > 0)
            progress_.committed = place_at_offset(statements_, statements_[next_ - 1].code_start);
    }

    const TextProgress &progress() const { return progress_; }

    MysqlResultHandle result() { return std::move(last_); }

    // The statement whose result was due when the server reported a failure.
    std::optional<StatementPlace> failing() const
    {
        if (next_ >= statements_.size())
            return std::nullopt;
        return place_at_offset(statements_, statements_[next_].code_start);
    }

private:
    QStringView text_;
    std::vector<SqlStatement> statements_;
    bool in_transaction_;
    TextProgress progress_;
    std::size_t next_ = 0;
    MysqlResultHandle pending_;
    MysqlResultHandle last_;
};

} // namespace

MysqlConnection::MysqlConnection(MysqlHandle mysql, qint64 max_allowed_packet)
    : session_(std::make_shared<MysqlSession>(MysqlSession {std::move(mysql), max_allowed_packet}))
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
        throw statement_error(mysql);
}

void MysqlConnection::rollback()
{
    MYSQL *mysql = live_handle(*session_);
    if (mysql_rollback(mysql) != 0)
        throw statement_error(mysql);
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
    progress_ = TextProgress {};
    MYSQL *mysql = live_handle(*session_);
    refuse_nul_character(sql);
    // The session's escape mode as of its last statement: a text that changes it midway is
    // scanned with the mode it began with.
    const unsigned int status_before = server_status(mysql);
    const bool backslash_escapes = (status_before & SERVER_STATUS_NO_BACKSLASH_ESCAPES) == 0;
    ResultWalk walk(sql, split_statements(DatabaseKind::MySQL, sql, backslash_escapes),
                    status_before);
    const auto failure = [&](const QString &message) {
        DatabaseError error = statement_error(mysql, walk.failing(), message);
        if (error.cause() != FailureCause::ConnectionLost) {
            // An error carries no status flags; the answer to a statement that does nothing
            // gives them as they are now.
            discard_pending_results(mysql);
            static constexpr char nothing[] = "DO 0";
            if (mysql_real_query(mysql, nothing, sizeof nothing - 1) == 0)
                walk.failed(server_status(mysql));
        }
        progress_ = walk.progress();
        return error;
    };
    // The text goes as it stands; the server runs its statements in turn and stops at the
    // first failure.
    const QByteArray text = sql.toUtf8();
    if (mysql_real_query(mysql, text.constData(), static_cast<unsigned long>(text.size())) != 0)
        throw failure(sending_failure(*session_, text.size()));
    for (;;) {
        MysqlResultHandle result(mysql_store_result(mysql));
        if (!result && mysql_field_count(mysql) != 0)
            throw failure(statement_failure_text(mysql));
        walk.take(std::move(result), server_status(mysql));
        const int status = mysql_next_result(mysql);
        if (status > 0)
            throw failure(statement_failure_text(mysql));
        if (status < 0)
            break;
    }
    progress_ = walk.progress();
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

namespace {

// The login. Connector/C's own plugins for caching_sha2_password and sha256_password hand the
// password over on a plain connection: encrypted to a public key that they ask the server for,
// or in the clear when a TLS option is set but the server offered no TLS. The program registers
// plugins of its own under their names instead, which hand it over only where TLS is in effect
// or the connection is a local socket, and refusing ones for mysql_clear_password and dialog,
// which name themselves in the refusal. Any other method stays outside the list of allowed
// plugins, and the library refuses it.

// What the plugins of one login need and leave behind; the plugins are shared by every
// connection, so the login of the moment is a variable of the (one) thread that connects.
struct LoginAttempt
{
    QByteArray password;
    std::optional<QString> refusal; // why a plugin of the program ended the login
    QString switched_to; // the method that the server switched to, where a plugin saw it
};
thread_local LoginAttempt *current_login = nullptr;

class LoginScope
{
public:
    explicit LoginScope(LoginAttempt &attempt) { current_login = &attempt; }
    ~LoginScope() { current_login = nullptr; }
    LoginScope(const LoginScope &) = delete;
    LoginScope &operator=(const LoginScope &) = delete;
};

// Whether this Connector/C was built with TLS; one without it ignores the request for TLS.
bool library_has_tls()
{
    const char *library = nullptr;
    return mariadb_get_infov(nullptr, MARIADB_TLS_LIBRARY, &library) == 0 && library != nullptr
        && qstrcmp(library, "Off") != 0;
}

// Where the password may travel as it stands: inside TLS, or through a local socket. TLS
// counts where it is in effect, not where it was merely asked for; or where the server offered
// it and the plugin answers the greeting itself (sha256_password named there): the program
// always asks for TLS, so the library starts it before it sends that first answer, or fails.
bool connection_is_secure(MYSQL_PLUGIN_VIO *vio, MYSQL *mysql)
{
    if (mysql_get_ssl_cipher(mysql) != nullptr)
        return true;
    unsigned long server_capabilities = 0;
    if (library_has_tls()
        && mariadb_get_infov(mysql, MARIADB_CONNECTION_SERVER_CAPABILITIES, &server_capabilities)
            == 0
        && (server_capabilities & CLIENT_SSL) != 0)
        return true;
    MYSQL_PLUGIN_VIO_INFO info;
    vio->info(vio, &info);
    return info.protocol == MYSQL_PLUGIN_VIO_INFO::MYSQL_VIO_SOCKET;
}

// Reads the server's next packet; a negative length where it ended the plugin's part, which
// it does with a request to switch to another method, noted for the refusal that may follow.
int read_packet(MYSQL_PLUGIN_VIO *vio, LoginAttempt &attempt, unsigned char **packet)
{
    *packet = nullptr;
    const int length = vio->read_packet(vio, packet);
    if (length < 0 && *packet != nullptr && **packet == 254)
        attempt.switched_to = QString::fromUtf8(reinterpret_cast<const char *>(*packet + 1));
    return length;
}

// The challenge that opens caching_sha2_password and sha256_password: 20 bytes and a zero.
std::optional<QByteArray> read_challenge(MYSQL_PLUGIN_VIO *vio, LoginAttempt &attempt)
{
    unsigned char *packet = nullptr;
    const int length = read_packet(vio, attempt, &packet);
    if (length < 20)
        return std::nullopt;
    return QByteArray(reinterpret_cast<const char *>(packet), 20);
}

int send_password_as_typed(MYSQL_PLUGIN_VIO *vio, const LoginAttempt &attempt)
{
    const QByteArray &password = attempt.password;
    // With the zero that ends it, as the server expects it.
    return vio->write_packet(vio, reinterpret_cast<const unsigned char *>(password.constData()),
                             int(password.size() + 1))
        ? CR_ERROR
        : CR_OK;
}

int send_nothing(MYSQL_PLUGIN_VIO *vio)
{
    return vio->write_packet(vio, nullptr, 0) ? CR_ERROR : CR_OK;
}

int caching_sha2_login(MYSQL_PLUGIN_VIO *vio, MYSQL *mysql)
{
    LoginAttempt *attempt = current_login;
    if (attempt == nullptr)
        return CR_ERROR;
    const std::optional<QByteArray> challenge = read_challenge(vio, *attempt);
    if (!challenge)
        return CR_ERROR;
    if (attempt->password.isEmpty())
        return send_nothing(vio);
    const QByteArray answer = caching_sha2_answer(attempt->password, *challenge);
    if (vio->write_packet(vio, reinterpret_cast<const unsigned char *>(answer.constData()),
                          int(answer.size())))
        return CR_ERROR;
    unsigned char *packet = nullptr;
    const int length = read_packet(vio, *attempt, &packet);
    constexpr unsigned char FAST_PATH_DONE = 3;
    constexpr unsigned char FULL_AUTHENTICATION = 4;
    if (length > 0 && packet[0] == 0)
        return CR_OK_HANDSHAKE_COMPLETE; // logged in without more ado: the OK is read
    if (length != 1)
        return CR_ERROR; // an error, a switch, or a server that does not speak the method
    if (packet[0] == FAST_PATH_DONE)
        return CR_OK;
    if (packet[0] != FULL_AUTHENTICATION)
        return CR_ERROR;
    if (!connection_is_secure(vio, mysql)) {
        attempt->refusal = refusal_without_tls(QString::fromLatin1(CACHING_SHA2_METHOD));
        return CR_ERROR;
    }
    return send_password_as_typed(vio, *attempt);
}

int sha256_login(MYSQL_PLUGIN_VIO *vio, MYSQL *mysql)
{
    LoginAttempt *attempt = current_login;
    if (attempt == nullptr || !read_challenge(vio, *attempt))
        return CR_ERROR;
    if (attempt->password.isEmpty())
        return send_nothing(vio);
    if (!connection_is_secure(vio, mysql)) {
        attempt->refusal = refusal_without_tls(QString::fromLatin1(SHA256_METHOD));
        return CR_ERROR;
    }
    return send_password_as_typed(vio, *attempt);
}

// Ends the login before anything is sent for the method: nothing is read from the terminal
// and nothing reaches the server.
template<const char *Method> int refusing_login(MYSQL_PLUGIN_VIO *, MYSQL *)
{
    if (current_login != nullptr)
        current_login->refusal = refusal_of_clear_text_method(QString::fromLatin1(Method));
    return CR_ERROR;
}

// An authentication plugin as Connector/C takes it: the layout of its
// st_mysql_client_plugin_AUTHENTICATION, which mysql/client_plugin.h declares, a header that
// includes one that the library's packages do not install.
struct AuthPlugin
{
    int type;
    unsigned int interface_version;
    const char *name;
    const char *author;
    const char *desc;
    unsigned int version[3];
    const char *license;
    void *mysql_api;
    int (*init)(char *, size_t, int, va_list);
    int (*deinit)();
    int (*options)(const char *option, const void *);
    int (*authenticate_user)(MYSQL_PLUGIN_VIO *vio, MYSQL *mysql);
};
constexpr int AUTHENTICATION_PLUGIN = 2; // MYSQL_CLIENT_AUTHENTICATION_PLUGIN
constexpr unsigned int AUTHENTICATION_PLUGIN_INTERFACE = 0x0100;

constexpr AuthPlugin auth_plugin(const char *method, int (*login)(MYSQL_PLUGIN_VIO *, MYSQL *))
{
    return {AUTHENTICATION_PLUGIN,
            AUTHENTICATION_PLUGIN_INTERFACE,
            method,
            "Quarnveil",
            "Quarnveil's own login",
            {1, 0, 0},
            "GPL",
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            login};
}

AuthPlugin caching_sha2_plugin = auth_plugin(CACHING_SHA2_METHOD, caching_sha2_login);
AuthPlugin sha256_plugin = auth_plugin(SHA256_METHOD, sha256_login);
AuthPlugin clear_password_plugin
    = auth_plugin(CLEAR_PASSWORD_METHOD, refusing_login<CLEAR_PASSWORD_METHOD>);
AuthPlugin dialog_plugin = auth_plugin(DIALOG_METHOD, refusing_login<DIALOG_METHOD>);

// Registers the program's plugins, once per process, and gives the list of the methods that a
// login may use: the library's mysql_native_password and client_ed25519, and each plugin of
// the program that the library took. A library that holds a plugin of that name already (built
// in, or loaded through LIBMYSQL_PLUGINS) keeps its own, and the method stays off the list.
const QByteArray &allowed_methods(MYSQL *mysql)
{
    static const QByteArray methods = [mysql] {
        QByteArray list = QByteArray(NATIVE_PASSWORD_METHOD) + ',' + ED25519_METHOD;
        for (AuthPlugin *plugin :
             {&caching_sha2_plugin, &sha256_plugin, &clear_password_plugin, &dialog_plugin}) {
            auto *generic = reinterpret_cast<st_mysql_client_plugin *>(plugin);
            if (mysql_client_register_plugin(mysql, generic) == generic)
                list += ',' + QByteArray(plugin->name);
        }
        return list;
    }();
    return methods;
}

// The text of a failed login: the program's own refusal where it refused, a refusal naming the
// method where the library refused one off the list, otherwise the library's message; for a
// login to this machine that the server denied, a line on its local socket.
QString login_failure(MYSQL *mysql, const LoginAttempt &attempt, const QString &host,
                      const QByteArray &allowed)
{
    if (attempt.refusal)
        return *attempt.refusal;
    const QString message = QString::fromUtf8(mysql_error(mysql));
    switch (mysql_errno(mysql)) {
    case CR_PLUGIN_NOT_ALLOWED: {
        const QString method = attempt.switched_to.isEmpty()
            ? method_in_library_refusal(message, allowed).value_or(QString())
            : attempt.switched_to;
        if (method == QLatin1String(CLEAR_PASSWORD_METHOD)
            || method == QLatin1String(DIALOG_METHOD))
            return refusal_of_clear_text_method(method);
        return refusal_of_unknown_method(method);
    }
    case ER_ACCESS_DENIED_ERROR:
    case ER_ACCESS_DENIED_NO_PASSWORD_ERROR:
        if (LOCAL_SOCKETS && !is_socket_path(host) && is_local_host(host))
            return message + QLatin1Char('\n') + local_socket_hint();
        break;
    default:
        break;
    }
    return message;
}

// The session's max_allowed_packet, fixed when it began; 0 where the server does not tell it.
// Read while autocommit is still on, so that it leaves no transaction behind.
qint64 session_packet_limit(MYSQL *mysql)
{
    static constexpr char QUERY[] = "SELECT @@max_allowed_packet";
    if (mysql_real_query(mysql, QUERY, sizeof QUERY - 1) != 0)
        return 0;
    const MysqlResultHandle result(mysql_store_result(mysql));
    const MYSQL_ROW row = result ? mysql_fetch_row(result.get()) : nullptr;
    const qint64 limit = row != nullptr && row[0] != nullptr ? QByteArray(row[0]).toLongLong() : 0;
    discard_pending_results(mysql);
    return limit;
}

} // namespace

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
    set_option(mysql, MARIADB_OPT_RESTRICTED_AUTH, allowed_methods(mysql).constData());
    // TLS whenever the server offers it, as the mysql client and libpq do by default, without
    // checking the certificate (a profile names no authority to check it against): the
    // library asks for TLS and goes on without it where the server offers none.
    const my_bool use_tls = 1;
    const my_bool verify_certificate = 0;
    set_option(mysql, MYSQL_OPT_SSL_ENFORCE, &use_tls);
    set_option(mysql, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify_certificate);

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
    LoginAttempt attempt {params.password.toUtf8(), std::nullopt, QString()};
    const QByteArray database = params.database.toUtf8();
    {
        const LoginScope scope(attempt);
        if (!mysql_real_connect(mysql, nullptr, user.constData(), attempt.password.constData(),
                                database.isEmpty() ? nullptr : database.constData(),
                                params.port > 0 ? static_cast<unsigned int>(params.port) : 0U,
                                nullptr, CLIENT_MULTI_STATEMENTS))
            throw DatabaseError(login_failure(mysql, attempt, params.host, allowed_methods(mysql)));
    }
    if (!socket_path)
        set_keepalive(qintptr(mysql_get_socket(mysql)));
    const qint64 max_allowed_packet = session_packet_limit(mysql);
    if (mysql_autocommit(mysql, 0) != 0)
        throw client_error(mysql);
    return std::make_unique<MysqlConnection>(std::move(handle), max_allowed_packet);
}
