// Latency counters for benchmarks that time each iteration themselves.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <type_traits>
#include <vector>

namespace benchcommon {

// The wall time of one call of f in milliseconds.
template <class F>
double MillisOf(F&& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The middle value of v (the upper one of an even count); 0 when empty.
inline double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// Sets the p50_us and p99_us counters from per-iteration times in
// microseconds (sorts them).
inline void ReportPercentiles(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

// Times each call of `once` and reports the percentiles; a `once` that
// returns false stops the benchmark with "request failed".
template <class F>
void Timed(benchmark::State& state, F once) {
  std::vector<double> us;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if constexpr (std::is_same_v<decltype(once()), bool>) {
      if (!once()) {
        state.SkipWithError("request failed");
        return;
      }
    } else {
      once();
    }
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  ReportPercentiles(state, us);
}

}  // namespace benchcommon
