#include "db/backends/compact_rows.h"
#include "db/backends/database_backend.h"
#include "db/backends/library_handle.h"
#include "db/backends/sqlite_begin_rule.h"
#include "db/sql/sql_statements.h"

#include <QtCore/QLoggingCategory>

#include <sqlite3.h>

#include <limits>
#include <optional>
#include <string_view>
#include <utility>

namespace {

Q_LOGGING_CATEGORY(lc_sqlite, "quarnveil.db.sqlite")

constexpr int BUSY_TIMEOUT_MS = 5000;

// Debian's SQLite reads "file:" names as URIs by default, which would let a path carry options
// (mode=memory, vfs=..., another file). The switch only takes effect before SQLite initialises.
void initialise_sqlite()
{
    static const bool initialised = [] {
        if (sqlite3_config(SQLITE_CONFIG_URI, 0) != SQLITE_OK)
            qCWarning(lc_sqlite) << "SQLite was initialised before URI names could be disabled";
        return sqlite3_initialize() == SQLITE_OK;
    }();
    Q_UNUSED(initialised);
}

DatabaseError sqlite_error(sqlite3 *db, int code)
{
    const char *message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    const QString text = QString::fromUtf8(message);
    // SQLite gives a text it cannot read the generic error code; its message tells.
    const bool syntax = (code & 0xff) == SQLITE_ERROR
        && (text.endsWith(QLatin1String(": syntax error"))
            || text == QLatin1String("incomplete input")
            || text.startsWith(QLatin1String("unrecognized token:")));
    return DatabaseError(text, std::nullopt, syntax ? FailureCause::Syntax : FailureCause::Other);
}

using Statement = LibraryHandle<sqlite3_stmt, sqlite3_finalize>;

// The place of the statement that begins at the byte offset of the text's UTF-8 form.
std::optional<StatementPlace> failing_statement(const QString &sql, const QByteArray &utf8,
                                                qsizetype byte_offset)
{
    const qsizetype offset = QString::fromUtf8(utf8.constData(), byte_offset).size();
    return place_at_offset(split_statements(DatabaseKind::SQLite, sql), offset);
}

void run_plain(sqlite3 *db, const char *sql)
{
    const int code = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (code != SQLITE_OK)
        throw sqlite_error(db, code);
}

// Keeps one value of the current row, typed as SQLite delivers it.
void add_column_value(sqlite3_stmt *statement, int column, CompactRows &rows)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        rows.add_integer(sqlite3_column_int64(statement, column));
        break;
    case SQLITE_FLOAT:
        rows.add_float(sqlite3_column_double(statement, column));
        break;
    case SQLITE_TEXT: {
        // The pointer first, then the size: asking for the size first may convert the text.
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
        rows.add_utf8(CompactRows::Kind::Text,
                      std::string_view(text, std::size_t(sqlite3_column_bytes(statement, column))));
        break;
    }
    case SQLITE_BLOB: {
        const auto *bytes = static_cast<const char *>(sqlite3_column_blob(statement, column));
        const int size = sqlite3_column_bytes(statement, column);
        // An empty blob comes as a null pointer; keep it an empty byte string all the same.
        rows.add_bytes(bytes != nullptr ? std::string_view(bytes, std::size_t(size))
                                        : std::string_view());
        break;
    }
    default:
        rows.add_null();
        break;
    }
}

} // namespace

struct SqliteHandle
{
    sqlite3 *db = nullptr;

    ~SqliteHandle() { close(); }
    // Closing with a transaction open rolls it back, which is what an uncommitted change needs.
    void close()
    {
        if (db != nullptr)
            sqlite3_close_v2(std::exchange(db, nullptr));
    }
    sqlite3 *open_db() const
    {
        if (db == nullptr)
            throw sqlite_error(nullptr, SQLITE_MISUSE);
        return db;
    }
};

namespace {

// Runs each statement of the text to completion as it comes, so that a later statement sees
// what an earlier one did (a table it made, say); only the last one's columns and rows are kept.
// No statement outlives execute, so a cursor holds no lock and nothing to finalise.
class SqliteCursor final : public Cursor
{
public:
    explicit SqliteCursor(std::shared_ptr<SqliteHandle> handle) : handle_(std::move(handle)) { }

    void execute(const QString &sql) override
    {
        close();
        sql_ = sql;
        sqlite3 *db = handle_->open_db();
        refuse_nul_character(sql);
        const QByteArray utf8 = sql.toUtf8();
        const char *position = utf8.constData();
        const char *const end = position + utf8.size();
        QStringList columns;
        CompactRows rows;
        while (position < end) {
            const char *const start = position;
            try {
                const auto remaining = end - position;
                const int length
                    = remaining < std::numeric_limits<int>::max() ? int(remaining) : -1;
                sqlite3_stmt *prepared = nullptr;
                const char *tail = nullptr;
                const int code = sqlite3_prepare_v2(db, position, length, &prepared, &tail);
                Statement statement(prepared);
                if (code != SQLITE_OK)
                    throw sqlite_error(db, code);
                position = tail;
                if (!statement) {
                    // White space, comments or a lone semicolon.
                    if (tail <= start)
                        break;
                    continue;
                }
                const bool in_transaction = sqlite3_get_autocommit(db) == 0;
                if (!in_transaction && needs_begin(QString::fromUtf8(start, tail - start)))
                    run_plain(db, "BEGIN");
                step_all(db, statement.get(), columns, rows);
                ++ran_;
                // With no transaction open after it, what it changed is committed, and so is
                // the transaction that it ended.
                if (sqlite3_get_autocommit(db) != 0
                    && (in_transaction || sqlite3_stmt_readonly(statement.get()) == 0))
                    committed_offset_ = start - utf8.constData();
            } catch (const DatabaseError &error) {
                throw DatabaseError(error.message(),
                                    failing_statement(sql, utf8, start - utf8.constData()),
                                    error.cause());
            }
        }
        columns_ = std::move(columns);
        rows_ = std::move(rows);
    }

    TextProgress progress() const override
    {
        TextProgress progress;
        progress.ran = ran_;
        if (committed_offset_ >= 0)
            progress.committed = failing_statement(sql_, sql_.toUtf8(), committed_offset_);
        return progress;
    }

    QStringList description() const override { return columns_; }

    CompactRows fetch_compact() override
    {
        return std::exchange(rows_, CompactRows(rows_.columns()));
    }

    void close() override
    {
        columns_.clear();
        rows_ = CompactRows();
        sql_.clear();
        ran_ = 0;
        committed_offset_ = -1;
    }

private:
    static void step_all(sqlite3 *db, sqlite3_stmt *statement, QStringList &columns,
                         CompactRows &rows)
    {
        const int count = sqlite3_column_count(statement);
        columns.clear();
        rows = CompactRows(count);
        columns.reserve(count);
        for (int i = 0; i < count; ++i)
            columns.append(QString::fromUtf8(sqlite3_column_name(statement, i)));
        for (;;) {
            const int code = sqlite3_step(statement);
            if (code == SQLITE_DONE)
                return;
            if (code != SQLITE_ROW)
                throw sqlite_error(db, code);
            for (int i = 0; i < count; ++i)
                add_column_value(statement, i, rows);
            rows.end_row();
        }
    }

    std::shared_ptr<SqliteHandle> handle_;
    // The text of the last execute, how many of its statements ran, and the byte offset of the
    // last one after which all was committed (-1: none).
    QString sql_;
    qsizetype ran_ = 0;
    qsizetype committed_offset_ = -1;
    QStringList columns_;
    // Stepped through in execute, so that no statement outlives it.
    CompactRows rows_;
};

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
    void rollback() override;
    void close() override;

private:
    std::shared_ptr<SqliteHandle> handle_;
};

} // namespace

SqliteConnection::SqliteConnection(const QString &path) : handle_(std::make_shared<SqliteHandle>())
{
    initialise_sqlite();
    // SQLITE_OPEN_URI stays off: the path is a file name, never a URI. Only the GUI thread
    // uses a connection, so it goes without the lock that SQLite would take around every call
    // (a tenth of the time of stepping through a large result).
    const int code = sqlite3_open_v2(
        path.toUtf8().constData(), &handle_->db,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (code != SQLITE_OK) {
        const DatabaseError error = sqlite_error(handle_->db, code);
        handle_->close();
        throw error;
    }
    sqlite3_busy_timeout(handle_->db, BUSY_TIMEOUT_MS);
}

SqliteConnection::~SqliteConnection() = default;

std::unique_ptr<Cursor> SqliteConnection::cursor()
{
    handle_->open_db();
    return std::make_unique<SqliteCursor>(handle_);
}

bool SqliteConnection::transaction_open() const
{
    return sqlite3_get_autocommit(handle_->open_db()) == 0;
}

void SqliteConnection::commit()
{
    sqlite3 *db = handle_->open_db();
    if (sqlite3_get_autocommit(db) == 0)
        run_plain(db, "COMMIT");
}

void SqliteConnection::rollback()
{
    sqlite3 *db = handle_->open_db();
    if (sqlite3_get_autocommit(db) == 0)
        run_plain(db, "ROLLBACK");
}

void SqliteConnection::close()
{
    handle_->close();
}

std::unique_ptr<Connection> connect_sqlite(const QString &path)
{
    return std::make_unique<SqliteConnection>(path);
}
