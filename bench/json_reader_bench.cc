#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

#include "base/json_reader.h"

namespace {

using Clock = std::chrono::steady_clock;

// One object of `count` distinct keys, as a request's context or a file could hold.
std::string object_of(int64_t count) {
  std::string out = "{";
  for (int64_t i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    out += "\"key" + std::to_string(i) + "\":" + std::to_string(i);
  }
  out += '}';
  return out;
}

// The strict reader walking the object, against the same text parsed by nlohmann's own parser,
// which keeps the last of repeated keys and so has nothing to compare.
void BM_JsonReaderObjectOfManyKeys(benchmark::State& state) {
  const std::string text = object_of(state.range(0));
  double parse_ms = 0;
  for (auto _ : state) {
    orvix::base::JsonReader reader(text);
    if (!reader.skip_value() || !reader.finish()) {
      state.SkipWithError(reader.error().c_str());
      return;
    }
    state.PauseTiming();
    const auto started = Clock::now();
    benchmark::DoNotOptimize(nlohmann::json::parse(text).size());
    parse_ms += std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    state.ResumeTiming();
  }
  state.counters["keys"] = static_cast<double>(state.range(0));
  state.counters["nlohmann_parse_ms"] = parse_ms / static_cast<double>(state.iterations());
  state.SetLabel("goal: no slower than nlohmann's parse of the same text (nlohmann_parse_ms)");
}
BENCHMARK(BM_JsonReaderObjectOfManyKeys)->Arg(1000)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
