// The offscreen renderer on a display (Xvfb): page warm-up, an uncached
// inline formula, a display formula, a 20-node flowchart and a cached hit.
// Goals: warm-up under 2 s, inline formula under 60 ms and flowchart under
// 300 ms at the median, cached hit under 20 µs. The Node* benchmarks are the
// outside reference: node typesetting the same sources with the same
// packages, so layout, capture, PNG and decoding show in the difference.
// Each benchmark reports its median (p50_ms or p50_us); the renderer's also
// report the script, capture and decoding parts of a job.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "internal/webview/render.h"
#include "ruvo/darwin_app_for_test.h"
#include "testing/display/display.h"
#include "testing/oracle/oracle.h"
#include "testing/temp_dir.h"

namespace nadro::webview {
namespace {

using Clock = std::chrono::steady_clock;

ruvo::DarwinTestApp* app = nullptr;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::shared_ptr<Renderer> makeReady() {
  std::shared_ptr<Renderer> r;
  std::atomic<bool> ready{false};
  app->loop.onMain([&] {
    auto made = Renderer::New();
    if (!made.ok()) {
      std::fprintf(stderr, "renderer: %s\n", made.error().Message().c_str());
      return;
    }
    r = *made;
    r->WhenReady([&] { ready = true; });
  });
  if (!r) {
    std::fprintf(stderr, "no renderer was made\n");
    return nullptr;
  }
  if (!ruvo::eventually([&] { return ready.load(); }, 60000)) {
    std::fprintf(stderr, "the page did not load in 60 s\n");
    return nullptr;
  }
  return r;
}

void closeRenderer(std::shared_ptr<Renderer>& r) {
  app->loop.onMain([&] {
    if (r) r->Close();
    r.reset();
  });
}

// Renders q and waits for the answer; null on an error or after 30 s.
RenderResult renderWait(const std::shared_ptr<Renderer>& r, const RenderRequest& q) {
  struct answer {
    std::mutex mu;
    bool done = false;
    RenderResult r;
  };
  auto a = std::make_shared<answer>();
  app->loop.onMain([&] {
    r->Render(q, [a](RenderResult res, base::Error e) {
      std::lock_guard l(a->mu);
      a->done = true;
      if (!e) a->r = std::move(res);
    });
  });
  ruvo::eventually(
      [&] {
        std::lock_guard l(a->mu);
        return a->done;
      },
      30000);
  std::lock_guard l(a->mu);
  return a->r;
}

std::string inlineSource(int i) { return "x_{" + std::to_string(i) + "}^2 + \\alpha \\cdot \\frac{a}{b}"; }
std::string displaySource(int i) {
  return "\\sum_{k=1}^{n} k^{" + std::to_string(i) + "} = \\int_0^1 \\frac{\\sqrt{x^2+1}}{1+e^{-x}}\\,dx";
}
std::string flowchartSource(int i) {
  std::string s = "graph TD\n";
  for (int n = 0; n < 19; n++)
    s += "  N" + std::to_string(n) + "[Step " + std::to_string(n) + " of " + std::to_string(i) + "] --> N" +
         std::to_string(n + 1) + "\n";
  return s;
}

RenderRequest request(const std::string& kind, std::string src, bool display) {
  RenderRequest q;
  q.Kind = kind;
  q.Source = std::move(src);
  q.Display = display;
  return q;
}

void BM_WarmUp(benchmark::State& state) {
  std::vector<double> warm;
  for (auto _ : state) {
    auto start = Clock::now();
    auto r = makeReady();
    if (!r) {
      state.SkipWithError("the page did not load");
      return;
    }
    warm.push_back(ms(Clock::now() - start));
    closeRenderer(r);
  }
  state.counters["p50_ms"] = median(warm);
}

// Uncached jobs of one kind: each iteration a new source.
void jobs(benchmark::State& state, const std::string& kind, std::string (*source)(int), bool display) {
  auto r = makeReady();
  if (!r) {
    state.SkipWithError("the page did not load");
    return;
  }
  // One job first, so fonts and code paths are warm.
  renderWait(r, request(kind, source(-1), display));
  std::vector<double> total, js, snap, dec;
  int i = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    RenderResult out = renderWait(r, request(kind, source(i++), display));
    if (!out || !out->PNG) {
      state.SkipWithError("no image");
      break;
    }
    total.push_back(ms(Clock::now() - start));
    js.push_back(ms(out->JS));
    snap.push_back(ms(out->Snapshot));
    dec.push_back(ms(out->Decode));
  }
  state.counters["p50_ms"] = median(total);
  state.counters["script_ms"] = median(js);
  state.counters["capture_ms"] = median(snap);
  state.counters["decode_ms"] = median(dec);
  closeRenderer(r);
}

void BM_InlineFormula(benchmark::State& state) { jobs(state, "math", inlineSource, false); }
void BM_DisplayFormula(benchmark::State& state) { jobs(state, "math", displaySource, true); }
void BM_Flowchart20(benchmark::State& state) { jobs(state, "mermaid", flowchartSource, false); }

void BM_CachedHit(benchmark::State& state) {
  auto r = makeReady();
  if (!r) {
    state.SkipWithError("the page did not load");
    return;
  }
  RenderRequest q = request("math", inlineSource(0), false);
  if (!renderWait(r, q)) {
    state.SkipWithError("no image");
    return;
  }
  std::vector<double> us;
  for (auto _ : state) {
    // Timed on the UI thread itself: the answer comes before Render returns.
    double t = app->loop.onMainValue([&] {
      bool hit = false;
      auto start = Clock::now();
      r->Render(q, [&](RenderResult res, base::Error) { hit = res && res->Cached; });
      double d = std::chrono::duration<double>(Clock::now() - start).count();
      return hit ? d : -1.0;
    });
    if (t < 0) {
      state.SkipWithError("not answered from the cache");
      break;
    }
    state.SetIterationTime(t);
    us.push_back(t * 1e6);
  }
  state.counters["p50_us"] = median(us);
  closeRenderer(r);
}

// node typesetting the same sources with the page's packages and options;
// the median of its own timing of each call.
void node(benchmark::State& state, const std::string& kind) {
  const std::string script = R"JS(
const path = require('path');
const tool = process.argv[1];
const kind = process.argv[2];
const n = Number(process.argv[3]);
const katex = require(path.join(tool, 'node_modules', 'katex'));
(async () => {
  const {katexOptions} = await import(path.join(tool, 'options.mjs'));
  const bm = await import(path.join(tool, 'node_modules', 'beautiful-mermaid', 'dist', 'index.js'));
  const inline = i => `x_{${i}}^2 + \\alpha \\cdot \\frac{a}{b}`;
  const display = i => `\\sum_{k=1}^{n} k^{${i}} = \\int_0^1 \\frac{\\sqrt{x^2+1}}{1+e^{-x}}\\,dx`;
  const flow = i => {
    let s = 'graph TD\n';
    for (let k = 0; k < 19; k++) s += `  N${k}[Step ${k} of ${i}] --> N${k + 1}\n`;
    return s;
  };
  const one = i => {
    if (kind === 'inline') return katex.renderToString(inline(i), katexOptions(false));
    if (kind === 'display') return katex.renderToString(display(i), katexOptions(true));
    return bm.renderMermaidSVG(flow(i).trim(), {font: 'ui-sans-serif, system-ui, sans-serif', transparent: false});
  };
  one(-1);
  const t = [];
  for (let i = 0; i < n; i++) {
    const s = performance.now();
    one(i);
    t.push(performance.now() - s);
  }
  t.sort((a, b) => a - b);
  console.log(JSON.stringify(t[Math.floor(t.length / 2)]));
})().catch(e => { console.error(String(e)); process.exit(1); });
)JS";
  double p50 = 0;
  for (auto _ : state) {
    auto got = testkit::oracle::RunNode(script, "", {NADRO_RENDERPAGE_TOOL, kind, "50"});
    if (!got.ok()) {
      state.SkipWithError(got.error().Message().c_str());
      return;
    }
    p50 = std::atof(got->c_str());
  }
  state.counters["p50_ms"] = p50;
}

void BM_NodeInlineFormula(benchmark::State& state) { node(state, "inline"); }
void BM_NodeDisplayFormula(benchmark::State& state) { node(state, "display"); }
void BM_NodeFlowchart20(benchmark::State& state) { node(state, "flowchart"); }

BENCHMARK(BM_WarmUp)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InlineFormula)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DisplayFormula)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Flowchart20)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CachedHit)->Iterations(2000)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_NodeInlineFormula)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NodeDisplayFormula)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NodeFlowchart20)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace nadro::webview

// The application's loop turns on the main thread; the benchmarks run on
// another and hand their calls to it.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!testkit::display::Shared().Ok()) {
    std::fprintf(stderr, "bench_webview needs Xvfb\n");
    return 1;
  }
  setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  testkit::TempDir dir{"nadro-webview-bench"};
  ruvo::DarwinTestApp x(dir.path().string());
  nadro::webview::app = &x;
  x.runOff([] { benchmark::RunSpecifiedBenchmarks(); });
  benchmark::Shutdown();
  return 0;
}
