// Layout of a 10,000-element tree (rows, columns, a grid per section, text):
// a full layout (cache off) and the layout of a frame in which one text deep
// inside changed through the view (the build, the marking at its end and the
// layout, apart, and marking and layout together), with the heap
// allocations per layout; beside them, headless Chromium's forced relayout
// of the same tree as HTML, full and after the same change, timed by
// performance.now in the page. Under callgrind with --collect-atstart=no
// only the timed steps are counted; --benchmark_min_time=0.000001 runs one
// iteration, so the totals are the instructions of one step.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_TOGGLE_COLLECT
#endif

#include "base/os/exec.h"
#include "base/os/file.h"
#include "bench/ui/alloc_count.h"
#include "ruvo/internal/text/testengine.h"
#include "ruvo/ui/headless.h"
#include "ruvo/ui/enginepeer_test.h"
#include "bench/ui/chromium_page.h"

namespace {

using namespace ruvo::ui;

constexpr int kSections = 500;  // 20 elements each
const char* kWords[] = {"alpha beta", "gamma delta epsilon", "zeta", "eta theta iota kappa"};

// One section: a row holding a label, a column (a text and a row of three
// boxes), a 3-column grid of nine boxes and a trailing text. The middle
// section's column shows deep in place of its word.
void view(Context& c, const std::string& deep) {
  Column(c).Padding({8}).Gap(2).Children([&] {
    for (int s = 0; s < kSections; s++)
      Row(c).Gap(4).Padding({2}).Children([&] {
        Text(c, kWords[s % 4]);
        Column(c).Grow(1).Children([&] {
          Text(c, s == kSections / 2 ? std::string_view(deep) : std::string_view(kWords[(s + 1) % 4]));
          Row(c).Gap(2).Children([&] {
            for (int i = 0; i < 3; i++) Box(c).Size(10, 10);
          });
        });
        Grid(c).Columns(3).Gap(2).Width(90).Children([&] {
          for (int i = 0; i < 9; i++) Box(c).Height(8);
        });
        Text(c, kWords[(s + 2) % 4]);
      });
  });
}

std::string html() {
  std::ostringstream o;
  o << "<!DOCTYPE html><html><body style=\"margin:0;font:14px sans-serif\">"
       "<div id=\"root\" style=\"display:flex;flex-direction:column;padding:8px;gap:2px;width:1200px\">";
  for (int s = 0; s < kSections; s++) {
    o << "<div style=\"display:flex;gap:4px;padding:2px;align-items:center\"><span>" << kWords[s % 4]
      << "</span><div style=\"display:flex;flex-direction:column;flex:1 1 0%\"><span"
      << (s == kSections / 2 ? " id=\"deep\"" : "") << ">" << kWords[(s + 1) % 4]
      << "</span><div style=\"display:flex;gap:2px;align-items:center\">";
    for (int i = 0; i < 3; i++) o << "<div style=\"width:10px;height:10px\"></div>";
    o << "</div></div><div style=\"display:grid;grid-template-columns:repeat(3,minmax(0,1fr));gap:2px;width:90px\">";
    for (int i = 0; i < 9; i++) o << "<div style=\"height:8px\"></div>";
    o << "</div><span>" << kWords[(s + 2) % 4] << "</span></div>";
  }
  o << "</div><pre id=\"out\"></pre><script>\n"
       "const root = document.getElementById('root'), deep = document.getElementById('deep');\n"
       "root.offsetHeight;\n"
       "function median(a) { a.sort((x, y) => x - y); return a[a.length >> 1]; }\n"
       "const full = [], changed = [];\n"
       "for (let i = 0; i < 41; i++) {\n"
       "  let t = performance.now(); root.style.width = (i % 2 ? 1200 : 1201) + 'px'; root.offsetHeight;\n"
       "  full.push(performance.now() - t);\n"
       "  t = performance.now(); deep.textContent = i % 2 ? 'zeta' : 'zeta eta'; root.offsetHeight;\n"
       "  changed.push(performance.now() - t);\n"
       "}\n"
       "document.getElementById('out').textContent = median(full) + ' ' + median(changed);\n"
       "</script></body></html>\n";
  return o.str();
}

struct Tree {
  std::unique_ptr<ruvo::text::System> sys = ruvo::text::newTestSystem().first;
  std::unique_ptr<Tester> t;
  std::string deep = kWords[(kSections / 2 + 1) % 4];
  Tree() {
    t = NewTester([this](Context& c) { view(c, deep); }, 1200, 800, sys.get());
    enginePeer(*t).handleChecks(false);
    for (int i = 0; i < 3; i++) t->Frame();
  }
  void layout() { enginePeer(*t).layout(1200, 800); }
};

void BM_LayoutFull(benchmark::State& state) {
  Tree tree;
  enginePeer(*tree.t).noLayoutCache(true);
  tree.layout();
  uint64_t before = gAllocs.load();
  int64_t n = 0;
  for (auto _ : state) {
    CALLGRIND_TOGGLE_COLLECT;
    tree.layout();
    CALLGRIND_TOGGLE_COLLECT;
    n++;
  }
  state.counters["allocs/layout"] = double(gAllocs.load() - before) / double(n);
  state.counters["elements"] = double(enginePeer(*tree.t).facts().c.used);
}
BENCHMARK(BM_LayoutFull)->Unit(benchmark::kMillisecond);

// A frame in which one text deep inside changed: the view builds it, the
// build ends by marking the tree (markTree), then layout runs over the
// marks. The first times the layout alone, the second the marking alone,
// the third both, as a frame runs them, and the last the build alone.
enum class part { layout, mark, both, build };

void oneTextChanged(benchmark::State& state, part timed) {
  Tree tree;
  enginePeer peer(*tree.t);
  std::string texts[2] = {"zeta", "zeta eta"};
  auto frame = [&](int i) {
    tree.deep = texts[i % 2];
    peer.build();
    peer.markTree();
    tree.layout();
  };
  for (int i = 0; i < 4; i++) frame(i);
  // A step outside the timed part runs with the clock paused; under
  // callgrind (--collect-atstart=no) only the timed part is counted.
  auto step = [&](bool timedStep, auto&& f) {
    if (!timedStep) state.PauseTiming();
    if (timedStep) CALLGRIND_TOGGLE_COLLECT;
    f();
    if (timedStep) CALLGRIND_TOGGLE_COLLECT;
    if (!timedStep) state.ResumeTiming();
  };
  uint64_t before = gAllocs.load();
  int64_t n = 0;
  for (auto _ : state) {
    tree.deep.assign(texts[n % 2]);
    step(timed == part::build, [&] { peer.build(); });
    step(timed == part::mark || timed == part::both, [&] { peer.markTree(); });
    step(timed == part::layout || timed == part::both, [&] { tree.layout(); });
    n++;
  }
  state.counters["allocs/layout"] = double(gAllocs.load() - before) / double(n);
  state.counters["computed"] = double(peer.facts().lay.computed);
}

void BM_LayoutOneTextChanged(benchmark::State& state) { oneTextChanged(state, part::layout); }
BENCHMARK(BM_LayoutOneTextChanged)->Unit(benchmark::kMicrosecond);
void BM_MarkOneTextChanged(benchmark::State& state) { oneTextChanged(state, part::mark); }
BENCHMARK(BM_MarkOneTextChanged)->Unit(benchmark::kMicrosecond);
void BM_MarkAndLayoutOneTextChanged(benchmark::State& state) { oneTextChanged(state, part::both); }
BENCHMARK(BM_MarkAndLayoutOneTextChanged)->Unit(benchmark::kMicrosecond);
void BM_BuildOneTextChanged(benchmark::State& state) { oneTextChanged(state, part::build); }
BENCHMARK(BM_BuildOneTextChanged)->Unit(benchmark::kMicrosecond);

// Chromium's own timings of the same tree, as counters in milliseconds.
void BM_ChromiumRelayout(benchmark::State& state) {
  auto out = benchui::ChromiumOut("layout", html());
  double full = 0, changed = 0;
  if (out.ok() && !(std::istringstream(*out) >> full >> changed)) out = base::Error::New("no timings in chromium's page");
  if (!out.ok()) {
    state.SkipWithError(out.error().Message().c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(full);
  state.counters["chromium_full_ms"] = full;
  state.counters["chromium_changed_ms"] = changed;
}
BENCHMARK(BM_ChromiumRelayout)->Iterations(1);

}  // namespace
