// Large results: Execute of a 100,000 x 10 SQLite table into the Results grid (against the bare
// C-API loop, and the grid's heap per cell), CSV export of that grid (against one write of the
// same bytes), and browsing a 1000-row table.
#include "app/main_window.h"
#include "bench_main.h"
#include "db/csv_export.h"

#include <QtCore/QCoreApplication>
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
#include <memory>
#include <random>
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

constexpr int ROWS = 100000;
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

// A database file with the table "t" of ROWS rows: whole numbers, floats, short and longer
// texts (some with commas and quotes), and NULLs in four of the ten columns. "b" holds its
// first BROWSE_ROWS rows.
class Fixture
{
public:
    static Fixture &get()
    {
        static Fixture fixture;
        return fixture;
    }
    QString path() const { return dir_.filePath(QStringLiteral("bench.db")); }

private:
    Fixture()
    {
        // Through the backend first, which sets SQLite up before anything else opens a file.
        connect_sqlite(path())->close();
        sqlite3 *db = nullptr;
        check_sqlite(db, sqlite3_open(path().toUtf8().constData(), &db));
        check_sqlite(db,
                     sqlite3_exec(db,
                                  "CREATE TABLE t (id INTEGER, qty INTEGER, price REAL, "
                                  "code TEXT, title TEXT, ratio REAL, stock INTEGER, "
                                  "note TEXT, score REAL, city TEXT);"
                                  "BEGIN",
                                  nullptr, nullptr, nullptr));
        sqlite3_stmt *insert = nullptr;
        check_sqlite(db,
                     sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?,?,?,?,?,?,?,?,?,?)", -1,
                                        &insert, nullptr));
        std::mt19937_64 random(20240229);
        std::uniform_int_distribution<int> percent(0, 99);
        std::uniform_int_distribution<int> quantity(0, 100000);
        std::uniform_real_distribution<double> real(0.0, 1000.0);
        const char *cities[] = {"Lisbon", "Oslo", "Kraków", "São Paulo", "Reykjavík", "Tokyo"};
        const char *words[] = {"alpha", "beta", "gamma", "delta, epsilon", "zeta \"eta\""};
        char text[128];
        for (int i = 1; i <= ROWS; ++i) {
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
                     sqlite3_exec(db, "COMMIT; CREATE TABLE b AS SELECT * FROM t WHERE id <= 1000",
                                  nullptr, nullptr, nullptr));
        sqlite3_close(db);
    }

    QTemporaryDir dir_;
};

// The bare C-API loop over the same query: step, and every column as text.
double raw_loop_seconds(sqlite3 *db)
{
    const auto start = Clock::now();
    sqlite3_stmt *statement = nullptr;
    check_sqlite(db, sqlite3_prepare_v2(db, "SELECT * FROM t", -1, &statement, nullptr));
    std::size_t bytes = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        for (int c = 0; c < COLUMNS; ++c) {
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

// A shown main window connected to the fixture's database.
struct ConnectedWindow
{
    ConnectedWindow()
    {
        window.current_connection = connect_sqlite(Fixture::get().path());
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

// From the Execute call to the grid filled, its columns sized and the box shown and closed;
// each run starts from an empty grid. The raw loop runs between the runs, in the same
// conditions, and the ratio is of the medians.
static void BM_execute_select_all(benchmark::State &state)
{
    Fixture::get();
    sqlite3 *raw = nullptr;
    check_sqlite(raw, sqlite3_open(Fixture::get().path().toUtf8().constData(), &raw));
    ConnectedWindow connected;
    SQLManagerWindow &window = connected.window;

    // Warm up fonts, style and the statement cache, then take the heap of the empty window.
    window.query_edit->setPlainText(QStringLiteral("SELECT * FROM t LIMIT 10"));
    window.execute_query();
    connected.clear_results();
    window.query_edit->setPlainText(QStringLiteral("SELECT * FROM t"));
#ifdef QUARNVEIL_COUNT_HEAP
    const long long before = heap_in_use.load();
    heap_peak.store(before);
    window.execute_query();
    const long long peak = heap_peak.load() - before;
    const long long retained = heap_in_use.load() - before;
    connected.clear_results();
#endif

    std::vector<double> raw_times;
    std::vector<double> execute_times;
    for (auto _ : state) {
        raw_times.push_back(raw_loop_seconds(raw));
        const auto start = Clock::now();
        window.execute_query();
        const double elapsed = seconds_since(start);
        execute_times.push_back(elapsed);
        state.SetIterationTime(elapsed);
        if (window.results_table->rowCount() != ROWS) {
            state.SkipWithError("the grid was not filled");
            break;
        }
        connected.clear_results();
    }
    sqlite3_close(raw);

    const double cells = double(ROWS) * COLUMNS;
    state.counters["raw_loop_ms"] = median(raw_times) * 1e3;
    state.counters["ratio_to_raw_loop"] = median(execute_times) / median(raw_times);
#ifdef QUARNVEIL_COUNT_HEAP
    state.counters["bytes_per_cell"] = double(peak) / cells;
    state.counters["retained_bytes_per_cell"] = double(retained) / cells;
#endif
}
BENCHMARK(BM_execute_select_all)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// Writing the filled grid as CSV (what Export does after its dialog), against opening the
// same file and writing the same bytes, prepared in memory, with one write.
static void BM_export_csv(benchmark::State &state)
{
    Fixture::get();
    ConnectedWindow connected;
    SQLManagerWindow &window = connected.window;
    window.query_edit->setPlainText(QStringLiteral("SELECT * FROM t"));
    window.execute_query();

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
    int run = 0;
    for (auto _ : state) {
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
    }
    state.counters["csv_megabytes"] = double(prepared.size()) / 1e6;
    state.counters["prepared_write_ms"] = median(write_times) * 1e3;
    state.counters["ratio_to_prepared_write"] = median(export_times) / median(write_times);
}
BENCHMARK(BM_export_csv)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

// Browsing a 1000-row table, up to the repaint of the window that shows it.
static void BM_browse_1000_rows(benchmark::State &state)
{
    Fixture::get();
    ConnectedWindow connected;
    SQLManagerWindow &window = connected.window;
    for (auto _ : state) {
        window.browse_table(QStringLiteral("b"));
        window.repaint();
        if (window.browser_table->rowCount() != BROWSE_ROWS) {
            state.SkipWithError("the browser was not filled");
            break;
        }
        state.PauseTiming();
        window.tabs->setCurrentIndex(0);
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_browse_1000_rows)->Unit(benchmark::kMillisecond);

QUARNVEIL_BENCHMARK_MAIN()
