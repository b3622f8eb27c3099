// A virtualised list of 1,000,000 rows (a text and a 16-point box standing
// for the icon): frames following the end with one row appended per frame,
// and frames jumping to random offsets, each timed whole in a one-point
// window (so the host's rasterisation is left out), and the list layout alone, with the
// height blocks kept; beside them, headless Chromium's forced relayout of a
// scroll container holding the same visible rows, and of a jump (its
// scrollTop set to a random offset), timed by performance.now in the page.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "base/os/exec.h"
#include "base/os/file.h"
#include "ruvo/internal/text/testengine.h"
#include "ruvo/ui/enginepeer_test.h"
#include "ruvo/ui/headless.h"
#include "bench/ui/chromium_page.h"

namespace {

using namespace ruvo::ui;

constexpr int64_t kRows = 1'000'000;
const char* kWords[] = {"alpha beta", "gamma delta epsilon", "zeta", "eta theta iota kappa"};

struct Listed {
  std::unique_ptr<ruvo::text::System> sys = ruvo::text::newTestSystem().first;
  std::unique_ptr<Tester> t;
  ListState s;
  int64_t n = kRows;

  explicit Listed(bool follow) {
    s.FollowEnd = follow;
    t = NewTester(
        [this](Context& c) {
          List(c, &s, n, {[&c](int64_t i) {
                 Row(c).Gap(4).Children([&] {
                   Box(c).Size(16, 16);  // the icon
                   Text(c, kWords[i % 4]);
                 });
               }})
              .Size(800, 600);
        },
        // A one-point window: the list keeps its 800 × 600 box, while
        // culling and rasterisation, which are not the list's, cost little.
        1, 1, sys.get());
    enginePeer(*t).handleChecks(false);
    for (int i = 0; i < 3; i++) t->Frame();
  }
  void layout() { enginePeer(*t).layout(1, 1); }
  // One frame: build (sync, plan, row builds), layout, commit and paint.
  double frame() {
    using clock = std::chrono::steady_clock;
    auto t0 = clock::now();
    t->Frame();
    return std::chrono::duration<double>(clock::now() - t0).count();
  }
};

void BM_ListFollowAppend(benchmark::State& state) {
  Listed l(true);
  for (auto _ : state) {
    l.n++;
    state.SetIterationTime(l.frame());
  }
  state.counters["height_blocks"] = double(l.s.heights.ids.size());
  state.counters["at_end"] = l.s.AtEnd() ? 1 : 0;
}
BENCHMARK(BM_ListFollowAppend)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_ListJump(benchmark::State& state) {
  Listed l(false);
  std::mt19937_64 rng(7);
  for (auto _ : state) {
    l.s.ScrollTo(int64_t(rng() % uint64_t(kRows)), 0);
    state.SetIterationTime(l.frame());
  }
  state.counters["height_blocks"] = double(l.s.heights.ids.size());
}
BENCHMARK(BM_ListJump)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The list layout alone (sync, plan and row builds run in the frame's build).
void BM_ListLayoutOnly(benchmark::State& state) {
  Listed l(false);
  l.s.ScrollTo(kRows / 2, 0);
  l.t->Frame();
  for (auto _ : state) l.layout();
}
BENCHMARK(BM_ListLayoutOnly)->Unit(benchmark::kMicrosecond);

std::string html() {
  std::ostringstream o;
  o << "<!DOCTYPE html><html><body style=\"margin:0;font:14px sans-serif\">"
       "<div id=\"list\" style=\"height:600px;width:800px;overflow-y:auto\">"
       "<div id=\"content\" style=\"position:relative;height:"
    << kRows * 20 << "px\">";
  for (int i = 0; i < 34; i++)
    o << "<div class=\"r\" style=\"position:absolute;left:0;right:0;top:" << i * 20
      << "px;height:20px;display:flex;gap:4px;align-items:center\"><div style=\"width:16px;height:16px\"></div><span>"
      << kWords[i % 4] << "</span></div>";
  o << "</div></div><pre id=\"out\"></pre><script>\n"
       "const list = document.getElementById('list'), rows = document.querySelectorAll('.r');\n"
       "list.offsetHeight;\n"
       "function median(a) { a.sort((x, y) => x - y); return a[a.length >> 1]; }\n"
       "const relayout = [], jump = [];\n"
       "let seed = 7;\n"
       "for (let i = 0; i < 41; i++) {\n"
       "  let t = performance.now(); list.style.width = (i % 2 ? 800 : 801) + 'px'; list.offsetHeight;\n"
       "  relayout.push(performance.now() - t);\n"
       "  seed = (seed * 1103515245 + 12345) % 2147483648;\n"
       "  const top = (seed % "
    << kRows
    << ") * 20;\n"
       "  t = performance.now(); list.scrollTop = top;\n"
       "  rows.forEach((r, k) => { r.style.top = (top + k * 20) + 'px'; }); list.offsetHeight;\n"
       "  jump.push(performance.now() - t);\n"
       "}\n"
       "document.getElementById('out').textContent = median(relayout) + ' ' + median(jump);\n"
       "</script></body></html>\n";
  return o.str();
}

void BM_ChromiumListRelayout(benchmark::State& state) {
  auto out = benchui::ChromiumOut("list", html());
  double relayout = 0, jump = 0;
  if (out.ok() && !(std::istringstream(*out) >> relayout >> jump)) out = base::Error::New("no timings in chromium's page");
  if (!out.ok()) {
    state.SkipWithError(out.error().Message().c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(relayout);
  state.counters["chromium_relayout_ms"] = relayout;
  state.counters["chromium_jump_ms"] = jump;
}
BENCHMARK(BM_ChromiumListRelayout)->Iterations(1);

}  // namespace
