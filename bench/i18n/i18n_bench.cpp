// Catalog.Format as the toolkit calls it every frame: a loaded, parsed
// message with one argument, and a cached text without arguments. The
// "allocs" counter is heap allocations per call.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "ruvo/i18n/catalog.h"
#include "ruvo/i18n/number.h"
#include "ruvo/internal/l10n/l10n.h"

namespace {
std::atomic<long> allocs{0};
}

// Counting replacements of the global allocation functions; GCC's
// mismatched-new-delete check cannot see that they pair up.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  allocs.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using ruvo::i18n::Catalog;

void run(benchmark::State& state, const char* locale, const char* key, bool withArg) {
  Catalog& c = ruvo::l10n::Catalog();
  // Warm up: load the language, fill the caches.
  benchmark::DoNotOptimize(c.Format(locale, key, {{"app", "Notes"}}));
  benchmark::DoNotOptimize(c.Format(locale, key));
  long before = allocs.load();
  for (auto _ : state) {
    if (withArg) {
      std::string s = c.Format(locale, key, {{"app", "Notes"}});
      benchmark::DoNotOptimize(s);
    } else {
      std::string s = c.Format(locale, key);
      benchmark::DoNotOptimize(s);
    }
  }
  state.counters["allocs"] =
      benchmark::Counter(double(allocs.load() - before), benchmark::Counter::kAvgIterations);
}

void BM_FormatOneArg(benchmark::State& s) { run(s, "de", "menuQuitApp", true); }
void BM_FormatOneArgEnglish(benchmark::State& s) { run(s, "en", "menuQuitApp", true); }
void BM_FormatCachedNoArgs(benchmark::State& s) { run(s, "de", "menuClearRecent", false); }
void BM_FormatPseudoOneArg(benchmark::State& s) { run(s, "en-XA", "menuQuitApp", true); }

void BM_FormatPlural(benchmark::State& state) {
  Catalog& c = ruvo::l10n::Catalog();
  benchmark::DoNotOptimize(c.Format("en", "unmodifiedLines", {{"n", 3}}));
  long before = allocs.load();
  int n = 0;
  for (auto _ : state) {
    std::string s = c.Format("en", "unmodifiedLines", {{"n", n++ & 1023}});
    benchmark::DoNotOptimize(s);
  }
  state.counters["allocs"] =
      benchmark::Counter(double(allocs.load() - before), benchmark::Counter::kAvgIterations);
}

void BM_NumberFormat(benchmark::State& state) {
  long before = allocs.load();
  for (auto _ : state) {
    std::string s = ruvo::i18n::formatNumber("de", "1234567.891", false, "");
    benchmark::DoNotOptimize(s);
  }
  state.counters["allocs"] =
      benchmark::Counter(double(allocs.load() - before), benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_FormatOneArg);
BENCHMARK(BM_FormatOneArgEnglish);
BENCHMARK(BM_FormatCachedNoArgs);
BENCHMARK(BM_FormatPseudoOneArg);
BENCHMARK(BM_FormatPlural);
BENCHMARK(BM_NumberFormat);

}  // namespace
