// Large results: Execute of SQLite tables of 10^4 to 10^7 cells into a full Results grid
// (against the bare C-API loop over the same query, the grid's heap per cell and the peak of a
// re-run above the full grid), CSV export of the grid as filled and after an edit (against one
// write of the same bytes), and browsing a 1000-row table (end to end, against its fetch). Two
// kinds of table: short ASCII texts and numbers, and long texts of many scripts (German,
// Japanese, Russian, Greek, Arabic, emoji, quotes and commas), the latter for the first Execute
// in a fresh window as well as for a re-run.
#include "app/main_window.h"
#include "app/message_box.h"
#include "bench_main.h"
#include "db/csv/csv_export.h"
#include "db/grid/result_grid.h"
#include "db/grid/text_widths.h"
#include "db/grid/width_bounds.h"
#include "db/sql/sql_dialect.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QTextEdit>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

// --- Heap accounting, for the grid's bytes per cell. glibc lets a program replace malloc; these
// forward to glibc's own allocator and keep the bytes in use and their peak. Elsewhere (or
// under a sanitizer, which has its own allocator) the figure is not reported.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
#define QUARNVEIL_COUNT_HEAP 1
#include <malloc.h>

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);
}

namespace {
std::atomic<long long> heap_in_use {0};
std::atomic<long long> heap_peak {0};

void *counted(void *p)
{
    if (p != nullptr) {
        const auto size = static_cast<long long>(malloc_usable_size(p));
        const long long now = heap_in_use.fetch_add(size, std::memory_order_relaxed) + size;
        long long peak = heap_peak.load(std::memory_order_relaxed);
        while (now > peak
               && !heap_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) { }
    }
    return p;
}

void uncount(void *p)
{
    if (p != nullptr)
        heap_in_use.fetch_sub(static_cast<long long>(malloc_usable_size(p)),
                              std::memory_order_relaxed);
}
} // namespace

extern "C" {
void *malloc(size_t size)
{
    return counted(__libc_malloc(size));
}
void *calloc(size_t count, size_t size)
{
    return counted(__libc_calloc(count, size));
}
void *realloc(void *p, size_t size)
{
    uncount(p);
    void *moved = __libc_realloc(p, size);
    if (moved == nullptr && p != nullptr && size != 0) {
        counted(p); // the old block stays
        return nullptr;
    }
    return counted(moved);
}
void free(void *p)
{
    uncount(p);
    __libc_free(p);
}
void *memalign(size_t alignment, size_t size)
{
    return counted(__libc_memalign(alignment, size));
}
void *aligned_alloc(size_t alignment, size_t size)
{
    return counted(__libc_memalign(alignment, size));
}
int posix_memalign(void **out, size_t alignment, size_t size)
{
    void *p = __libc_memalign(alignment, size);
    if (p == nullptr)
        return ENOMEM;
    *out = counted(p);
    return 0;
}
}
#endif

namespace {

// The table "t" of the figures that have been kept from the start: 10^6 cells. "t_1e4" to
// "t_1e7" hold the first 10^3 to 10^6 of the rows of "t_1e7".
constexpr int ROWS = 100000;
constexpr int MOST_ROWS = 1000000;
constexpr int COLUMNS = 10;
constexpr int BROWSE_ROWS = 1000;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0.0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void check_sqlite(sqlite3 *db, int code)
{
    if (code != SQLITE_OK && code != SQLITE_DONE && code != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
        std::abort();
    }
}

// Where the benchmarks' databases are made: a temporary directory, or the directory that
// QUARNVEIL_BENCH_DATA names, where a database made by an earlier run is used again (it takes
// a minute or two to make the long one).
const QDir &data_dir()
{
    static QTemporaryDir temporary;
    static const QDir dir(qEnvironmentVariableIsEmpty("QUARNVEIL_BENCH_DATA")
                              ? temporary.path()
                              : qEnvironmentVariable("QUARNVEIL_BENCH_DATA"));
    return dir;
}

// Whether a database of an earlier run is there to be used again; a partly made one is not.
bool kept_file(const QString &path)
{
    const QString done = path + QStringLiteral(".done");
    if (QFile::exists(done))
        return true;
    QFile::remove(path);
    return false;
}

// Marks a database as made whole.
void mark_made(const QString &path)
{
    QFile(path + QStringLiteral(".done")).open(QIODevice::WriteOnly);
}

// A database file with the table "t_1e7" of MOST_ROWS rows: whole numbers, floats, short and
// longer texts (some with commas and quotes), and NULLs in four of the ten columns. "t" and
// "t_1e4" to "t_1e6" hold its first rows, "b" its first BROWSE_ROWS.
class Fixture
{
public:
    static Fixture &get()
    {
        static Fixture fixture;
        return fixture;
    }
    QString path() const { return data_dir().filePath(QStringLiteral("bench.db")); }

private:
    Fixture()
    {
        // Through the backend first, which sets SQLite up before anything else opens a file.
        const bool kept = kept_file(path());
        connect_sqlite(path())->close();
        if (kept)
            return;
        sqlite3 *db = nullptr;
        check_sqlite(db, sqlite3_open(path().toUtf8().constData(), &db));
        check_sqlite(db,
                     sqlite3_exec(db,
                                  "CREATE TABLE t_1e7 (id INTEGER, qty INTEGER, price REAL, "
                                  "code TEXT, title TEXT, ratio REAL, stock INTEGER, "
                                  "note TEXT, score REAL, city TEXT);"
                                  "BEGIN",
                                  nullptr, nullptr, nullptr));
        sqlite3_stmt *insert = nullptr;
        check_sqlite(db,
                     sqlite3_prepare_v2(db, "INSERT INTO t_1e7 VALUES (?,?,?,?,?,?,?,?,?,?)", -1,
                                        &insert, nullptr));
        std::mt19937_64 random(20240229);
        std::uniform_int_distribution<int> percent(0, 99);
        std::uniform_int_distribution<int> quantity(0, 100000);
        std::uniform_real_distribution<double> real(0.0, 1000.0);
        const char *cities[] = {"Lisbon", "Oslo", "Kraków", "São Paulo", "Reykjavík", "Tokyo"};
        const char *words[] = {"alpha", "beta", "gamma", "delta, epsilon", "zeta \"eta\""};
        char text[128];
        for (int i = 1; i <= MOST_ROWS; ++i) {
            sqlite3_bind_int64(insert, 1, i);
            if (percent(random) < 10)
                sqlite3_bind_null(insert, 2);
            else
                sqlite3_bind_int64(insert, 2, quantity(random));
            sqlite3_bind_double(insert, 3, real(random));
            std::snprintf(text, sizeof text, "C-%06d", i);
            sqlite3_bind_text(insert, 4, text, -1, SQLITE_TRANSIENT);
            std::snprintf(text, sizeof text, "%s item %d", words[i % 5], i % 977);
            sqlite3_bind_text(insert, 5, text, -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(insert, 6, double(i % 1000) / 8.0);
            sqlite3_bind_int64(insert, 7, i % 500 - 100);
            if (percent(random) < 40)
                sqlite3_bind_null(insert, 8);
            else
                sqlite3_bind_text(insert, 8, "checked", -1, SQLITE_STATIC);
            if (percent(random) < 20)
                sqlite3_bind_null(insert, 9);
            else
                sqlite3_bind_double(insert, 9, real(random) / 10.0);
            sqlite3_bind_text(insert, 10, cities[i % 6], -1, SQLITE_STATIC);
            check_sqlite(db, sqlite3_step(insert));
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        check_sqlite(db,
                     sqlite3_exec(db,
                                  "COMMIT;"
                                  "CREATE TABLE t AS SELECT * FROM t_1e7 WHERE id <= 100000;"
                                  "CREATE TABLE t_1e6 AS SELECT * FROM t;"
                                  "CREATE TABLE t_1e5 AS SELECT * FROM t WHERE id <= 10000;"
                                  "CREATE TABLE t_1e4 AS SELECT * FROM t WHERE id <= 1000;"
                                  "CREATE TABLE b AS SELECT * FROM t WHERE id <= 1000",
                                  nullptr, nullptr, nullptr));
        sqlite3_close(db);
        mark_made(path());
    }
};

// The bare C-API loop over the same query: step, and every column as text.
double raw_loop_seconds(sqlite3 *db, const char *sql = "SELECT * FROM t")
{
    const auto start = Clock::now();
    sqlite3_stmt *statement = nullptr;
    check_sqlite(db, sqlite3_prepare_v2(db, sql, -1, &statement, nullptr));
    const int columns = sqlite3_column_count(statement);
    std::size_t bytes = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        for (int c = 0; c < columns; ++c) {
            const unsigned char *text = sqlite3_column_text(statement, c);
            bytes += text != nullptr ? std::size_t(sqlite3_column_bytes(statement, c)) : 0;
        }
    }
    sqlite3_finalize(statement);
    benchmark::DoNotOptimize(bytes);
    return seconds_since(start);
}

// Closes every message box as soon as it is shown, from inside its own event loop.
class BoxCloser : public QObject
{
public:
    BoxCloser() { qApp->installEventFilter(this); }
    ~BoxCloser() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto *box = qobject_cast<QMessageBox *>(watched))
                QTimer::singleShot(0, box, [box] { box->done(0); });
        }
        return false;
    }
};

// A shown main window connected to a fixture's database.
struct ConnectedWindow
{
    explicit ConnectedWindow(const QString &path = Fixture::get().path())
    {
        window.current_connection = connect_sqlite(path);
        window.current_kind = DatabaseKind::SQLite;
        window.show();
        QCoreApplication::processEvents();
    }
    void clear_results()
    {
        window.results_table->setRowCount(0);
        window.results_table->setColumnCount(0);
        window.tabs->setCurrentIndex(0);
        QCoreApplication::processEvents();
    }

    BoxCloser closer;
    SQLManagerWindow window;
};

} // namespace

// Runs Execute over the grid as the previous run left it, full, as a user who runs a statement
// again waits for it: from the click to the old grid emptied, the rows fetched, the grid
// filled, its columns sized and the box shown and closed. The raw loop runs between the runs,
// in the same conditions; ratios are of the medians.
struct ExecuteFigures
{
    double raw_ms = 0;
    double ratio = 0;
    long long full_heap = 0; // the heap of the full grid, above the empty window
    long long rerun_extra = 0; // the peak of a run over the full grid, above the full grid
    long long first_peak = 0; // the peak of the first run, into the empty grid
    // Parts of one Execute that do not shrink with the rows: sizing the columns of the filled
    // grid and showing the box; medians.
    double columns_ms = 0;
    double box_ms = 0;
    bool filled = true;
};

ExecuteFigures measure_execute(benchmark::State &state, const char *table, int rows)
{
    Fixture::get();
    sqlite3 *raw = nullptr;
    check_sqlite(raw, sqlite3_open(Fixture::get().path().toUtf8().constData(), &raw));
    ConnectedWindow connected;
    SQLManagerWindow &window = connected.window;
    const QByteArray sql = QByteArray("SELECT * FROM ") + table;

    // Warm up fonts, style and the statement cache, then take the heap of the empty window.
    window.query_edit->setPlainText(QString::fromLatin1(sql + " LIMIT 10"));
    window.execute_query();
    connected.clear_results();
    window.query_edit->setPlainText(QString::fromLatin1(sql));
    ExecuteFigures figures;
#ifdef QUARNVEIL_COUNT_HEAP
    const long long empty = heap_in_use.load();
    heap_peak.store(empty);
#endif
    window.execute_query();
#ifdef QUARNVEIL_COUNT_HEAP
    figures.first_peak = heap_peak.load() - empty;
    const long long full = heap_in_use.load();
    figures.full_heap = full - empty;
    heap_peak.store(full);
    window.execute_query();
    figures.rerun_extra = heap_peak.load() - full;
#endif

    std::vector<double> raw_times;
    std::vector<double> execute_times;
    for (auto _ : state) {
        raw_times.push_back(raw_loop_seconds(raw, sql.constData()));
        const auto start = Clock::now();
        window.execute_query();
        const double elapsed = seconds_since(start);
        execute_times.push_back(elapsed);
        state.SetIterationTime(elapsed);
        if (window.results_table->rowCount() != rows) {
            state.SkipWithError("the grid was not filled");
            figures.filled = false;
            break;
        }
    }
    sqlite3_close(raw);
    std::vector<double> columns_times;
    std::vector<double> box_times;
    for (int i = 0; i < 5; ++i) {
        auto start = Clock::now();
        window.results_table->resize_columns();
        columns_times.push_back(seconds_since(start));
        start = Clock::now();
        message_box::information(&window, QStringLiteral("Success"),
                                 QStringLiteral("Query returned %1 rows").arg(rows));
        box_times.push_back(seconds_since(start));
    }
    figures.columns_ms = median(columns_times) * 1e3;
    figures.box_ms = median(box_times) * 1e3;
    figures.raw_ms = median(raw_times) * 1e3;
    figures.ratio = median(execute_times) / median(raw_times);
    return figures;
}

// The figures kept from the start, at 10^6 cells, and the re-run's peak.
static void BM_execute_select_all(benchmark::State &state)
{
    const ExecuteFigures figures = measure_execute(state, "t", ROWS);
    const double cells = double(ROWS) * COLUMNS;
    state.counters["raw_loop_ms"] = figures.raw_ms;
    state.counters["ratio_to_raw_loop"] = figures.ratio;
#ifdef QUARNVEIL_COUNT_HEAP
    state.counters["bytes_per_cell"] = double(figures.first_peak) / cells;
    state.counters["retained_bytes_per_cell"] = double(figures.full_heap) / cells;
    state.counters["rerun_extra_peak_bytes_per_cell"] = double(figures.rerun_extra) / cells;
#endif
}
BENCHMARK(BM_execute_select_all)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// Execute at 10^4 to 10^7 cells (the argument is the power of ten).
static void BM_execute_cells(benchmark::State &state)
{
    const int power = int(state.range(0));
    const int rows = power == 4 ? 1000 : power == 5 ? 10000 : power == 6 ? 100000 : 1000000;
    const std::string table = "t_1e" + std::to_string(power);
    const ExecuteFigures figures = measure_execute(state, table.c_str(), rows);
    const std::string suffix = "_1e" + std::to_string(power);
    state.counters["raw_loop_ms" + suffix] = figures.raw_ms;
    state.counters["ratio_to_raw_loop" + suffix] = figures.ratio;
    state.counters["columns_ms" + suffix] = figures.columns_ms;
    state.counters["box_ms" + suffix] = figures.box_ms;
#ifdef QUARNVEIL_COUNT_HEAP
    const double cells = double(rows) * COLUMNS;
    state.counters["rerun_extra_peak_bytes_per_cell" + suffix]
        = double(figures.rerun_extra) / cells;
#endif
}
BENCHMARK(BM_execute_cells)->Arg(4)->Iterations(31)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_execute_cells)->Arg(5)->Iterations(21)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_execute_cells)->Arg(6)->Iterations(5)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_execute_cells)->Arg(7)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

// The system's device that takes every byte and keeps none.
QString null_device()
{
#ifdef Q_OS_WIN
    return QStringLiteral("NUL");
#else
    return QStringLiteral("/dev/null");
#endif
}

// Writing the grid as CSV (what Export does after its dialog), against opening a file and
// writing the same bytes, prepared in memory, with one write. With `edit`, one cell near the
// middle was edited after the fill, as a user may before exporting. In the same runs, the
// parts of an export's time: reading the kept texts, and the export into the null device
// (everything but the file's pages).
void measure_export(benchmark::State &state, bool edit)
{
    Fixture::get();
    ConnectedWindow connected;
    SQLManagerWindow &window = connected.window;
    window.query_edit->setPlainText(QStringLiteral("SELECT * FROM t"));
    window.execute_query();
    if (edit)
        window.results_table->item(ROWS / 2, 4)->setText(QStringLiteral("edited, in place"));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("export.csv"));
    if (write_grid_csv(*window.results_table, path)) {
        state.SkipWithError("the export failed");
        return;
    }
    QByteArray prepared;
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            state.SkipWithError("cannot read the export");
            return;
        }
        prepared = file.readAll();
    }

    // Each write goes to a new file, as an export usually does: replacing a file that was just
    // written would have the system wait for that file's pages first.
    std::vector<double> write_times;
    std::vector<double> export_times;
    std::vector<double> walk_times;
    std::vector<double> null_times;
    std::vector<char> walked(std::size_t(prepared.size()) + CellTexts::READ_AHEAD);
    int run = 0;
    for (auto _ : state) {
        // The floor of any export that reads the kept texts: every cell's bytes read and
        // copied once, as the export reads and copies them (whole words from the place of
        // each text), with nothing of CSV done to them.
        if (const auto filled = window.results_table->kept_texts()) {
            const auto start = Clock::now();
            CellTexts::Reader reader(filled->texts);
            CellTexts::Cell cell;
            char *out = walked.data();
            for (std::size_t ready; (ready = reader.ready()) > 0;) {
                for (std::size_t i = 0; i < ready; ++i) {
                    reader.take(cell);
                    if (cell.size < CellTexts::READ_AHEAD)
                        std::memcpy(out, cell.text, CellTexts::READ_AHEAD);
                    else
                        std::memcpy(out, cell.text, cell.size);
                    out += cell.size;
                }
            }
            benchmark::DoNotOptimize(out);
            walk_times.push_back(seconds_since(start));
        }
        const QString prepared_path = dir.filePath(QStringLiteral("prepared_%1.csv").arg(run));
        const QString export_path = dir.filePath(QStringLiteral("export_%1.csv").arg(run));
        ++run;
        auto start = Clock::now();
        {
            QFile file(prepared_path);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)
                || file.write(prepared) != prepared.size()) {
                state.SkipWithError("the prepared write failed");
                break;
            }
        }
        write_times.push_back(seconds_since(start));

        start = Clock::now();
        const auto failure = write_grid_csv(*window.results_table, export_path);
        const double elapsed = seconds_since(start);
        if (failure) {
            state.SkipWithError("the export failed");
            break;
        }
        export_times.push_back(elapsed);
        state.SetIterationTime(elapsed);
        QFile::remove(prepared_path);
        QFile::remove(export_path);

        start = Clock::now();
        if (write_grid_csv(*window.results_table, null_device())) {
            state.SkipWithError("the export into the null device failed");
            break;
        }
        null_times.push_back(seconds_since(start));
    }
    const double ratio = median(export_times) / median(write_times);
    if (!edit && !walk_times.empty())
        state.counters["walk_ratio_to_prepared_write"] = median(walk_times) / median(write_times);
    if (!edit && !null_times.empty())
        state.counters["null_ratio_to_prepared_write"] = median(null_times) / median(write_times);
    if (edit) {
        state.counters["edited_prepared_write_ms"] = median(write_times) * 1e3;
        state.counters["edited_ratio_to_prepared_write"] = ratio;
    } else {
        state.counters["csv_megabytes"] = double(prepared.size()) / 1e6;
        state.counters["prepared_write_ms"] = median(write_times) * 1e3;
        state.counters["ratio_to_prepared_write"] = ratio;
    }
}

static void BM_export_csv(benchmark::State &state)
{
    measure_export(state, false);
}
BENCHMARK(BM_export_csv)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

static void BM_export_csv_after_edit(benchmark::State &state)
{
    measure_export(state, true);
}
BENCHMARK(BM_export_csv_after_edit)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

// Browsing a 1000-row table, from the call to the repaint of the window that shows it, against
// the fetch alone (the browse statement run and its rows fetched on a cursor of the same
// connection).
static void BM_browse_1000_rows(benchmark::State &state)
{
    Fixture::get();
    ConnectedWindow connected;
    SQLManagerWindow &window = connected.window;
    const QString statement = browse_statement(DatabaseKind::SQLite, QStringLiteral("b"));
    window.browse_table(QStringLiteral("b"));
    std::vector<double> browse_times;
    std::vector<double> fetch_times;
    for (auto _ : state) {
        window.tabs->setCurrentIndex(0);
        QCoreApplication::processEvents();

        auto start = Clock::now();
        {
            auto cursor = window.current_connection->cursor();
            cursor->execute(statement);
            benchmark::DoNotOptimize(cursor->fetchall());
            cursor->close();
        }
        fetch_times.push_back(seconds_since(start));

        start = Clock::now();
        window.browse_table(QStringLiteral("b"));
        window.repaint();
        const double elapsed = seconds_since(start);
        browse_times.push_back(elapsed);
        state.SetIterationTime(elapsed);
        if (window.browser_table->rowCount() != BROWSE_ROWS) {
            state.SkipWithError("the browser was not filled");
            break;
        }
    }
    state.counters["browse_1000_ms"] = median(browse_times) * 1e3;
    state.counters["fetch_1000_ms"] = median(fetch_times) * 1e3;
    state.counters["browse_ratio_to_fetch"] = median(browse_times) / median(fetch_times);
}
BENCHMARK(BM_browse_1000_rows)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(31);

// The raw loop over 10^6 cells on a connection opened without SQLite's lock around every call,
// as the backend opens its connections, against one opened with it (the library's default).
static void BM_sqlite_without_mutex(benchmark::State &state)
{
    const QByteArray path = Fixture::get().path().toUtf8();
    const auto open = [&](int mutex) {
        sqlite3 *db = nullptr;
        check_sqlite(
            db, sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE | mutex, nullptr));
        return db;
    };
    sqlite3 *locked = open(SQLITE_OPEN_FULLMUTEX);
    sqlite3 *unlocked = open(SQLITE_OPEN_NOMUTEX);
    std::vector<double> locked_times, unlocked_times;
    bool locked_first = false;
    for (auto _ : state) {
        // In turns of which goes first, so that a drift of the machine falls on both.
        const double first = raw_loop_seconds(locked_first ? locked : unlocked);
        const double second = raw_loop_seconds(locked_first ? unlocked : locked);
        locked_times.push_back(locked_first ? first : second);
        unlocked_times.push_back(locked_first ? second : first);
        locked_first = !locked_first;
        state.SetIterationTime(unlocked_times.back());
    }
    sqlite3_close(locked);
    sqlite3_close(unlocked);
    state.counters["mutex_raw_loop_ms"] = median(locked_times) * 1e3;
    state.counters["nomutex_raw_loop_ms"] = median(unlocked_times) * 1e3;
    state.counters["nomutex_ratio_to_mutex"] = median(unlocked_times) / median(locked_times);
}
BENCHMARK(BM_sqlite_without_mutex)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

// --- Long texts of many scripts.

// Rows of the long tables: 9 text columns, about 10^4 to 10^7 cells; "l_1e7" holds the most,
// the others its first rows, and "lb" its first BROWSE_ROWS.
constexpr int LONG_COLUMNS = 9;
int long_rows(int power)
{
    int cells = 1;
    for (int i = 0; i < power; ++i)
        cells *= 10;
    return (cells + LONG_COLUMNS - 1) / LONG_COLUMNS;
}

// Words of each script, some with quotes or commas of their own; a cell is made of the words of
// one of them.
struct Language
{
    std::vector<std::string> words;
    const char *separator;
};

std::vector<Language> languages()
{
    return {
        {{"Straßenbahn",
          "Größe",
          "über",
          "Fußgängerzone",
          "schön",
          "Äpfel",
          "Übermut",
          "Würzburg",
          "Grüße",
          "Käse",
          "Brötchen",
          "Bürgersteig",
          "Gemütlichkeit",
          "Schließfach",
          "Donaudampfschifffahrt",
          "und",
          "der",
          "die",
          "das",
          "mit",
          "für",
          "Zeitschrift,",
          "Öffnungszeiten",
          "Verkehrsführung",
          "Bahnhofstraße",
          "Müller",
          "„Weißbier“",
          "\"Bestellung\"",
          "Lieferung,",
          "Rechnung"},
         " "},
        {{"日本語",   "東京都",   "新しい",       "データベース", "表示",       "検索",
          "結果",     "株式会社", "お問い合わせ", "ありがとう",   "ございます", "こんにちは",
          "自動車",   "電車",     "駅前",         "営業時間",     "注文番号",   "確認",
          "「引用」", "、",       "。",           "大阪",         "京都府",     "北海道",
          "配送",     "商品",     "在庫",         "価格",         "\"注意\"",   "、"},
         ""},
        {{"Съешь",           "же",    "ещё",         "этих",     "мягких",     "французских",
          "булок,",          "да",    "выпей",       "чаю",      "Москва",     "улица",
          "Достоевского",    "заказ", "доставка",    "«цитата»", "пожалуйста", "здравствуйте",
          "Санкт-Петербург", "счёт,", "\"подарок\"", "магазин"},
         " "},
        {{"Ξεσκεπάζω", "την", "ψυχοφθόρα", "βδελυγμία,", "Αθήνα", "οδός", "Ελευθερίου", "Βενιζέλου",
          "καλημέρα", "ευχαριστώ", "παραγγελία", "«λέξεις»", "Θεσσαλονίκη", "αποστολή", "\"τιμή\"",
          "λογαριασμός,", "προϊόν"},
         " "},
        {{"مرحبا",  "بالعالم", "هذا",          "نص",      "عربي",    "طويل", "للاختبار",
          "شارع",   "الملك",   "فهد",          "الرياض",  "طلب",     "رقم",  "شكرا",
          "جزيلا،", "التوصيل", "\"الفاتورة\"", "المتجر,", "القاهرة", "2024"},
         " "},
        // About one word in six an emoji, as in messages and reviews.
        {{"order",
          "shipped",
          "thanks!",
          "great,",
          "see you",
          "\"gift\"",
          "tomorrow",
          "at",
          "the",
          "station",
          "delivery",
          "was",
          "late",
          "but",
          "the",
          "food",
          "arrived",
          "warm,",
          "😀",
          "🎉",
          "👍🏽",
          "🇩🇪",
          "👨‍👩‍👧",
          "❤️",
          "order",
          "again",
          "soon",
          "friends",
          "loved",
          "it",
          "and",
          "will",
          "come",
          "back",
          "next",
          "week"},
         " "},
    };
}

// Appends the first `count` characters (code points) of `text`, or all of it; gives how many.
int append_characters(std::string &out, const std::string &text, int count)
{
    int taken = 0;
    std::size_t i = 0;
    while (i < text.size() && taken < count) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        out.append(text, i, length);
        i += length;
        ++taken;
    }
    return taken;
}

// A text of `characters` characters, made of words of one language.
std::string long_text(const Language &language, int characters, std::mt19937_64 &random)
{
    std::uniform_int_distribution<std::size_t> pick(0, language.words.size() - 1);
    std::string text;
    int length = 0;
    while (length < characters) {
        if (length > 0 && *language.separator != '\0')
            length += append_characters(text, language.separator, characters - length);
        length += append_characters(text, language.words[pick(random)], characters - length);
    }
    return text;
}

// A database file with the long tables.
class LongFixture
{
public:
    static LongFixture &get()
    {
        static LongFixture fixture;
        return fixture;
    }
    QString path() const { return data_dir().filePath(QStringLiteral("long.db")); }

private:
    LongFixture()
    {
        const bool kept = kept_file(path());
        connect_sqlite(path())->close();
        if (kept)
            return;
        sqlite3 *db = nullptr;
        check_sqlite(db, sqlite3_open(path().toUtf8().constData(), &db));
        check_sqlite(
            db,
            sqlite3_exec(db,
                         "CREATE TABLE l_1e7 (c1 TEXT, c2 TEXT, c3 TEXT, c4 TEXT, c5 TEXT, "
                         "c6 TEXT, c7 TEXT, c8 TEXT, c9 TEXT);"
                         "BEGIN",
                         nullptr, nullptr, nullptr));
        sqlite3_stmt *insert = nullptr;
        check_sqlite(db,
                     sqlite3_prepare_v2(db, "INSERT INTO l_1e7 VALUES (?,?,?,?,?,?,?,?,?)", -1,
                                        &insert, nullptr));
        const std::vector<Language> scripts = languages();
        std::mt19937_64 random(20270102);
        std::uniform_int_distribution<std::size_t> script(0, scripts.size() - 1);
        std::uniform_int_distribution<int> length(40, 160);
        for (int r = 0; r < long_rows(7); ++r) {
            for (int c = 0; c < LONG_COLUMNS; ++c) {
                const std::string text = long_text(scripts[script(random)], length(random), random);
                sqlite3_bind_text(insert, c + 1, text.data(), int(text.size()), SQLITE_TRANSIENT);
            }
            check_sqlite(db, sqlite3_step(insert));
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        check_sqlite(db, sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr));
        for (int power = 4; power <= 6; ++power) {
            const std::string sql = "CREATE TABLE l_1e" + std::to_string(power)
                + " AS SELECT * FROM l_1e7 WHERE rowid <= " + std::to_string(long_rows(power));
            check_sqlite(db, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr));
        }
        check_sqlite(db,
                     sqlite3_exec(db,
                                  ("CREATE TABLE lb AS SELECT * FROM l_1e7 WHERE rowid <= "
                                   + std::to_string(BROWSE_ROWS))
                                      .c_str(),
                                  nullptr, nullptr, nullptr));
        sqlite3_close(db);
        mark_made(path());
    }
};

// Execute of a long table at 10^4 to 10^7 cells (the argument is the power of ten): the first
// Execute in a fresh window, as a user who opens the program and runs a query waits for it
// (each iteration a window of its own, with nothing kept from another), and, but at 10^7, a
// re-run of the same query in that window over its full grid. The raw loop runs next to
// each, in the same conditions; ratios are of the medians.
static void BM_execute_long_cells(benchmark::State &state)
{
    const int power = int(state.range(0));
    const int rows = long_rows(power);
    const QString path = LongFixture::get().path();
    const QByteArray sql = "SELECT * FROM l_1e" + QByteArray::number(power);
    sqlite3 *raw = nullptr;
    check_sqlite(raw, sqlite3_open(path.toUtf8().constData(), &raw));
    {
        // Fonts and the statement cache warmed up once, in a window of their own, and the
        // table's pages read once, so that neither the loop nor Execute reads them from disk.
        ConnectedWindow warm(path);
        warm.window.query_edit->setPlainText(QString::fromLatin1(sql + " LIMIT 10"));
        warm.window.execute_query();
        raw_loop_seconds(raw, sql.constData());
    }
    std::vector<double> raw_times, first_times, rerun_raw_times, rerun_times;
    for (auto _ : state) {
        ConnectedWindow connected(path);
        SQLManagerWindow &window = connected.window;
        window.query_edit->setPlainText(QString::fromLatin1(sql));
        raw_times.push_back(raw_loop_seconds(raw, sql.constData()));
        auto start = Clock::now();
        window.execute_query();
        const double first = seconds_since(start);
        first_times.push_back(first);
        state.SetIterationTime(first);
        if (window.results_table->rowCount() != rows) {
            state.SkipWithError("the grid was not filled");
            break;
        }
        if (power < 7) {
            rerun_raw_times.push_back(raw_loop_seconds(raw, sql.constData()));
            start = Clock::now();
            window.execute_query();
            rerun_times.push_back(seconds_since(start));
        }
    }
    sqlite3_close(raw);
    const std::string suffix = "_1e" + std::to_string(power);
    state.counters["long_raw_loop_ms" + suffix] = median(raw_times) * 1e3;
    state.counters["long_ratio_to_raw_loop" + suffix] = median(first_times) / median(raw_times);
    if (!rerun_times.empty())
        state.counters["long_rerun_ratio_to_raw_loop" + suffix]
            = median(rerun_times) / median(rerun_raw_times);
}
BENCHMARK(BM_execute_long_cells)
    ->Arg(4)
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_execute_long_cells)
    ->Arg(5)
    ->Iterations(7)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_execute_long_cells)
    ->Arg(6)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_execute_long_cells)
    ->Arg(7)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// Browsing a 1000-row long table, as BM_browse_1000_rows does the short one.
static void BM_browse_long_1000_rows(benchmark::State &state)
{
    ConnectedWindow connected(LongFixture::get().path());
    SQLManagerWindow &window = connected.window;
    const QString statement = browse_statement(DatabaseKind::SQLite, QStringLiteral("lb"));
    window.browse_table(QStringLiteral("lb"));
    std::vector<double> browse_times;
    std::vector<double> fetch_times;
    for (auto _ : state) {
        window.tabs->setCurrentIndex(0);
        QCoreApplication::processEvents();

        auto start = Clock::now();
        {
            auto cursor = window.current_connection->cursor();
            cursor->execute(statement);
            benchmark::DoNotOptimize(cursor->fetchall());
            cursor->close();
        }
        fetch_times.push_back(seconds_since(start));

        start = Clock::now();
        window.browse_table(QStringLiteral("lb"));
        window.repaint();
        const double elapsed = seconds_since(start);
        browse_times.push_back(elapsed);
        state.SetIterationTime(elapsed);
        if (window.browser_table->rowCount() != BROWSE_ROWS) {
            state.SkipWithError("the browser was not filled");
            break;
        }
    }
    state.counters["long_browse_1000_ms"] = median(browse_times) * 1e3;
    state.counters["long_fetch_1000_ms"] = median(fetch_times) * 1e3;
}
BENCHMARK(BM_browse_long_1000_rows)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(31);

// What the first sizing in a run pays once for a font: the bounds on the widths of the texts
// of the 1000-row long table found by a WidthBounds of its own, which reads the fonts' tables
// and the glyphs of the characters it meets; and the heap that it holds then.
static void BM_width_bounds_first(benchmark::State &state)
{
    std::vector<std::string> texts;
    {
        sqlite3 *db = nullptr;
        check_sqlite(db, sqlite3_open(LongFixture::get().path().toUtf8().constData(), &db));
        sqlite3_stmt *statement = nullptr;
        check_sqlite(db, sqlite3_prepare_v2(db, "SELECT * FROM lb", -1, &statement, nullptr));
        while (sqlite3_step(statement) == SQLITE_ROW) {
            for (int c = 0; c < LONG_COLUMNS; ++c)
                texts.emplace_back(
                    reinterpret_cast<const char *>(sqlite3_column_text(statement, c)),
                    std::size_t(sqlite3_column_bytes(statement, c)));
        }
        sqlite3_finalize(statement);
        sqlite3_close(db);
    }
    const QFont font = QTableWidget().font();
    std::vector<double> times;
    long long heap = 0;
    int bounded = 0;
    for (auto _ : state) {
#ifdef QUARNVEIL_COUNT_HEAP
        const long long before = heap_in_use.load();
#endif
        const auto start = Clock::now();
        auto bounds = std::make_unique<WidthBounds>(font);
        bounded = 0;
        for (const std::string &text : texts)
            bounded += bounds->bound(text) >= 0;
        times.push_back(seconds_since(start));
        state.SetIterationTime(times.back());
#ifdef QUARNVEIL_COUNT_HEAP
        heap = heap_in_use.load() - before;
#endif
    }
    state.counters["width_bounds_first_ms"] = median(times) * 1e3;
    state.counters["width_bounds_share_bounded"] = double(bounded) / double(texts.size());
#ifdef QUARNVEIL_COUNT_HEAP
    state.counters["width_bounds_heap_mb"] = double(heap) / 1e6;
#endif
}
BENCHMARK(BM_width_bounds_first)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// The check that a font shapes numeric texts without context, which the first grid in that font
// pays once in the process.
static void BM_numeric_width_check(benchmark::State &state)
{
    const QFont font = QTableWidget().font();
    bool holds = true;
    for (auto _ : state) {
        const NumericTextWidths widths(font);
        holds = holds && widths.holds();
    }
    if (!holds)
        state.SkipWithError("the grid's font has no numeric sums");
}
BENCHMARK(BM_numeric_width_check)->Unit(benchmark::kMillisecond)->Iterations(31);

QUARNVEIL_BENCHMARK_MAIN()
