#include <benchmark/benchmark.h>

#include "base/number_text.h"

// Number text is written for every number of every diagnostics snapshot the HUD polls.
static void BM_FormatF64(benchmark::State& state) {
  double value = 0.123456789;
  for (auto _ : state) {
    benchmark::DoNotOptimize(orvix::base::format_f64(value));
    value += 1e-9;
  }
}
BENCHMARK(BM_FormatF64);
