#include "app/main_window.h"
#include "bench_main.h"

// Start-up cost of the main window: construction with its style sheet, and the first polish.
static void BM_construct_main_window(benchmark::State &state)
{
    for (auto _ : state) {
        SQLManagerWindow window;
        window.ensurePolished();
        benchmark::DoNotOptimize(window.centralWidget());
    }
}
BENCHMARK(BM_construct_main_window)->Unit(benchmark::kMillisecond);

QUARNVEIL_BENCHMARK_MAIN()
