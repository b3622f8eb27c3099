// The terminal attach's byte filters (in-band snapshots, then OSC 52) over
// 64 KiB reads, as the stream connection runs them for each read of a pane's
// socket, beside memchr for ESC and memcpy over the same bytes.
//  - Ground: program text with no escape sequence, where both filters stay
//    in their ground state and copy runs between ESC searches.
//  - Mixed: bench/vt's mixed output (heavy SGR, CJK, emoji, cursor moves),
//    where every ESC is looked at by both.
// Goal: the ground state at 2 GB/s or more.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "bench/common/vt_stream.h"
#include "internal/screens/session/filters.h"

namespace {

namespace ss = nadro::screens::session;

constexpr size_t kRead = 64u << 10;
constexpr size_t kBytes = 32u << 20;

// Printable lines of varying length, as from a build log.
const std::string& groundText() {
  static const std::string s = [] {
    std::mt19937 rng(7);
    std::string out;
    out.reserve(kBytes + 256);
    while (out.size() < kBytes) {
      for (int i = 0, n = 20 + int(rng() % 100); i < n; ++i) out.push_back(char(' ' + rng() % 95));
      out += "\r\n";
    }
    out.resize(kBytes);
    return out;
  }();
  return s;
}

const std::string& mixedText() {
  static const std::string s = benchcommon::VtStream().substr(0, kBytes);
  return s;
}

const std::string& input(const benchmark::State& state) { return state.range(0) ? mixedText() : groundText(); }

void BM_Filters(benchmark::State& state) {
  const std::string& s = input(state);
  ss::snapshotFilter snap(ss::newSnapshotToken(), [](std::string) {});
  int writes = 0;
  ss::osc52Filter clip([&](std::string) { writes++; });
  std::string scratch, spill;
  size_t outBytes = 0;
  for (auto _ : state) {
    for (size_t at = 0; at < s.size(); at += kRead) {
      std::string_view in(s.data() + at, std::min(kRead, s.size() - at));
      scratch.clear();
      std::string_view rest = snap.feed(scratch, in);
      benchmark::DoNotOptimize(rest);
      spill.clear();
      clip.feed(spill, scratch);
      outBytes += spill.size();
    }
  }
  if (outBytes != s.size() * state.iterations() || writes != 0) state.SkipWithError("the filters changed the bytes");
  state.SetBytesProcessed(int64_t(state.iterations() * s.size()));
}
BENCHMARK(BM_Filters)->ArgName("mixed")->Arg(0)->Arg(1);

void BM_MemchrESC(benchmark::State& state) {
  const std::string& s = input(state);
  size_t found = 0;
  for (auto _ : state) {
    for (size_t at = 0; at < s.size(); at += kRead) {
      const char* p = s.data() + at;
      const char* end = p + std::min(kRead, s.size() - at);
      while (const void* q = std::memchr(p, 0x1b, size_t(end - p))) {
        found++;
        p = static_cast<const char*>(q) + 1;
      }
    }
  }
  benchmark::DoNotOptimize(found);
  state.SetBytesProcessed(int64_t(state.iterations() * s.size()));
}
BENCHMARK(BM_MemchrESC)->ArgName("mixed")->Arg(0)->Arg(1);

void BM_Memcpy(benchmark::State& state) {
  const std::string& s = input(state);
  std::string out(kRead, '\0');
  for (auto _ : state) {
    for (size_t at = 0; at < s.size(); at += kRead) {
      std::memcpy(out.data(), s.data() + at, std::min(kRead, s.size() - at));
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations() * s.size()));
}
BENCHMARK(BM_Memcpy)->ArgName("mixed")->Arg(0)->Arg(1);

}  // namespace
