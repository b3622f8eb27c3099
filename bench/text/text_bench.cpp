// Layout cache: a hit, a miss and reuse at another width for a paragraph of
// 2,000 characters; rope edits on a text of 10 MB.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <random>
#include <string>

#include "ruvo/internal/rope/rope.h"
#include "ruvo/internal/text/engine.h"
#include "ruvo/internal/text/testengine.h"

namespace {

using namespace ruvo::text;

// A running program's heap is warm: keep freed memory instead of handing it
// back to the system after every layout, which would measure page faults.
const bool kWarmHeap = [] {
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  return true;
}();

std::string paragraph() {
  std::string s;
  const char* words[] = {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur", "adipiscing", "elit"};
  for (int i = 0; s.size() < 2000; i++) {
    s += words[i % 8];
    s += ' ';
  }
  s.resize(2000);
  return s;
}

Params request(float width) {
  Params p;
  p.Text = paragraph();
  p.Style.Size = 13;
  p.Width = width;
  return p;
}

void BM_LayoutCacheHit(benchmark::State& st) {
  auto [sys, eng] = newTestSystem();
  Params p = request(400);
  sys->Layout(p);
  for (auto _ : st) benchmark::DoNotOptimize(sys->Layout(p));
}
BENCHMARK(BM_LayoutCacheHit);

// A miss lays the text out again (Shape skips the cache). The previous
// layout stays alive, as a cache would keep it, so that the allocator does
// not hand its memory back to the system on every iteration.
void BM_LayoutCacheMiss(benchmark::State& st) {
  auto [sys, eng] = newTestSystem();
  Params p = request(400);
  LayoutPtr keep;
  for (auto _ : st) keep = sys->Shape(p);
}
BENCHMARK(BM_LayoutCacheMiss);

// The same with the engine that shapes without breaking: the cost of the
// text system's own part of a layout.
void BM_LayoutCacheMissStub(benchmark::State& st) {
  auto sys = newSystemWith(newStubEngine());
  Params p = request(400);
  LayoutPtr keep;
  for (auto _ : st) keep = sys->Shape(p);
}
BENCHMARK(BM_LayoutCacheMissStub);

// A one-line paragraph laid out unlimited, then asked at growing widths:
// each width is served from the unlimited layout by moving its line.
void BM_LayoutReuseAtWidth(benchmark::State& st) {
  auto [sys, eng] = newTestSystem();
  Params p = request(0);
  p.Align = 1;
  LayoutPtr base = sys->Layout(p);
  float w = base->Width + 1;
  for (auto _ : st) {
    Params q = p;
    q.Width = w;
    w += 1;
    benchmark::DoNotOptimize(sys->LayoutFrom(base, q));
    if (w > base->Width + 2000) {
      st.PauseTiming();
      w = base->Width + 1;
      for (int i = 0; i < 300; i++) sys->EndFrame();
      base = sys->Layout(p);
      st.ResumeTiming();
    }
  }
  st.counters["shapes"] = double(eng->shapes);
}
BENCHMARK(BM_LayoutReuseAtWidth);

std::string bigText() {
  std::string s;
  s.reserve(10 << 20);
  std::mt19937 rng(1);
  while (s.size() < (10u << 20)) {
    s += "the quick brown fox jumps over the lazy dog ";
    if (rng() % 8 == 0) s += "\n";
    if (rng() % 64 == 0) s += "\u00e9\u4e2d";
  }
  return s;
}

void BM_RopeBuild10MB(benchmark::State& st) {
  std::string s = bigText();
  for (auto _ : st) benchmark::DoNotOptimize(ruvo::rope::Build(s));
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(s.size()));
}
BENCHMARK(BM_RopeBuild10MB)->Unit(benchmark::kMillisecond);

void BM_RopeEdit10MB(benchmark::State& st) {
  ruvo::rope::NodePtr r = ruvo::rope::Build(bigText());
  std::mt19937 rng(2);
  for (auto _ : st) {
    int64_t at = int64_t(rng() % uint64_t(r->sum.Runes));
    r = ruvo::rope::Replace(r, at, at + int64_t(rng() % 4), "edit");
  }
}
BENCHMARK(BM_RopeEdit10MB);

void BM_RopeOffsets10MB(benchmark::State& st) {
  ruvo::rope::NodePtr r = ruvo::rope::Build(bigText());
  std::mt19937 rng(3);
  for (auto _ : st) {
    benchmark::DoNotOptimize(ruvo::rope::ByteOfRune(r, int64_t(rng() % uint64_t(r->sum.Runes))));
    benchmark::DoNotOptimize(ruvo::rope::LineStart(r, int64_t(rng() % uint64_t(r->sum.Lines))));
  }
}
BENCHMARK(BM_RopeOffsets10MB);

}  // namespace
