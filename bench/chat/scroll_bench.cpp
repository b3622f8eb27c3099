// The chat view over a 2,000-row transcript (prompts, some with pictures,
// shell commands with their exit lines, thinking, reads and edits folded
// into group cards with their diffs, shell runs, replies with code blocks
// and tables, task notifications) in a window of 1440 × 900 points at
// scale 2 (2880 × 1800 pixels) on the software renderer limited to 8
// workers. Frames advance 1/60 s each.
//
// BM_ChatScrollFrames: the chat opens on its newest page and the wheel moves
// it up 40 pt a frame until the first row shows; older pages come from a
// synchronous page source, 75 rows each. Each frame is build, layout, paint,
// rasterising of the whole window (the renderer's damage reset first) and
// the accessibility tree sent to the platform (an assistive client is
// listening, as under the desktop's accessibility bus).
//   frame_ms, p95_ms, p99_ms,    over those frames (goal: median under 4,
//   worst_ms                     99th percentile under 8.3);
//   frames                       how many frames the scroll took;
//   multi_pass_frames            of those, the ones that built the view
//                                more than once;
//   access_nodes                 records in the last accessibility tree;
//   rss_per_1k_rows_mb           resident memory of the decoded rows plus
//                                what grew over the scroll (the window's
//                                buffers made before it) per 1,000 rows
//                                (goal: under 20);
//   heap_per_1k_rows_mb          the same with the live heap's growth in
//                                place of RSS's (what the allocator keeps
//                                after frees left out);
//   layout_cache_mb              the text system's cached layouts then;
//   picture_mb                   the chat's decoded pictures then (held to
//                                the image cache's pixel budget);
//   picture_frames,              frames in which a decoded picture came
//   slow_picture_frames          into the chat (its image cache's pixels
//                                changed), and of them those among the
//                                slowest 1%.
//   frame_sum                    with NADRO_FRAME_SUMS=1 in the
//                                environment: a checksum of every frame's
//                                pixels (0 without), equal before and after
//                                a change to the renderer;
//   frames_differing             with NADRO_FRAME_CHECK=1: of every
//                                tenth frame's scene drawn again by a new
//                                renderer with one worker, how many gave
//                                other pixels (0 without);
// NADRO_BENCH_FRAME_STATS=1 (set before the first window is made: the
// engine reads its setting once) times the steps of every frame, as
// RUVO_FRAME_STATS=all logs them, to 0.1 ms:
//   step_<s>_p50_ms, step_<s>_p99_ms   each step over the frames, for s in
//                                build, layout, paint, present (the
//                                rasterising) and other (the
//                                accessibility tree and the rest);
//   slow_<s>_ms                  each step's mean over the slowest 1% of
//                                frames (by their whole time): the step
//                                that sets the 99th percentile;
//   text_layouts_p50, _mean,     text layouts a frame made (rows built
//   slow_text_layouts            anew shape their texts), over all frames
//                                and over the slowest 1%.
// NADRO_SCROLL_WORKERS=n sets the worker count (default 8).
// NADRO_SCROLL_FRAMES=n stops the scroll after n frames (the figures are of
// those; the top need not be reached), for runs under callgrind:
//   NADRO_SCROLL_WORKERS=1 NADRO_SCROLL_FRAMES=200 valgrind --tool=callgrind
//     --toggle-collect='ruvo::raster::Renderer::Render*' bench_chat_scroll
//     --benchmark_filter=BM_ChatScrollFrames
// counts the instructions of the frames' rasterising alone (with one
// worker every band is drawn on the calling thread).
// BM_ChatStillFrames: the chat open on its newest page, frames run with
// nothing changed (as under a key typed elsewhere in the window, which
// builds the whole view again): build, layout, paint and the accessibility
// tree; the renderer finds nothing to draw.
//   frame_ms, p95_ms, p99_ms     over 300 frames;
//   text_layouts, docs_parsed,   text layouts made, replies parsed and tool
//   tools_presented              calls presented over them (0: the rows
//                                built again are made from their memos).
// BM_ChatFirstFrame: a new chat (memos cold) given all 2,000 rows by
// SetSnapshot, to the end of its first frame (goal: under 100 ms).
// BM_ChromiumChatScroll, the outside reference: headless Chromium holding
// the same transcript as an HTML page, its scroller moved up 40 px a step
// from the end to the top, each step timed with the layout it forces
// (Chromium paints only on its own schedule, so painting is not in it).
// The page's clock ticks in 0.1 ms (Chromium coarsens it for a page that
// is not cross-origin isolated), finer than most steps: chromium_mean_ms,
// the whole scroll's time over its steps, has the finer figure.
// BM_ChromiumChatMemory, the outside reference for the memory: headless
// Chromium in a 1440 × 900 window holding the same page, scrolled a
// window's height a frame from the end to the top, a second after:
//   chromium_pss_per_1k_rows_mb  the proportional memory of all its
//                                processes beyond that of the same page
//                                without the transcript, per 1,000 rows;
//   chromium_rss_per_1k_rows_mb  the same of their resident sets;
//   chromium_pss_mb,             all its processes' proportional memory
//   chromium_bare_pss_mb         with the transcript and without it.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <numeric>
#include <unistd.h>
#include <sstream>
#include <string>
#include <vector>

#include "bench/common/chat_transcript.h"
#include "bench/common/latency.h"
#include "bench/ui/chromium_page.h"
#include "internal/logic/transcript_session.h"
#include "internal/screens/chat/chat.h"
#include "internal/theme/theme.h"
#include "ruvo/internal/text/text.h"
#include "ruvo/ui/framestats.h"
#include "ruvo/ui/headless.h"

namespace {

namespace chat = nadro::chat;
namespace logic = nadro::logic;
namespace ui = ruvo::ui;
namespace platform = ruvo::platform;
namespace theme = nadro::theme;

constexpr int kW = 1440, kH = 900;
constexpr float kScale = 2;
constexpr int kRows = benchcommon::kChatRows, kPage = 75;
constexpr float kWheel = 40;

std::vector<chat::TranscriptMessagePtr> AllRows() {
  std::vector<chat::TranscriptMessagePtr> rows;
  for (int i = 0; i < kRows; ++i) rows.push_back(logic::DecodeTranscriptMessage(benchcommon::ChatRowJSON(i)).value());
  return rows;
}

// Five such pictures, made once before anything is measured.
const std::vector<std::string>& Pngs() {
  static const std::vector<std::string> pngs = [] {
    std::vector<std::string> out;
    for (int i = 0; i < 5; i++) out.push_back(benchcommon::ChatPicturePNG(i));
    return out;
  }();
  return pngs;
}

// Bytes the allocator has handed out and not had back (live heap, mapped
// blocks included), in MB: RSS less what freed memory the allocator keeps.
double heapMB() {
  struct mallinfo2 m = mallinfo2();
  return double(m.uordblks + m.hblkhd) / 1048576.0;
}

double rssMB() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// The steps of the frames the engine logs (RUVO_FRAME_STATS=all): build,
// layout, paint, present and other, in ms, one record per frame.
struct stepLog {
  static constexpr int kSteps = 5;
  static constexpr const char* kNames[kSteps] = {"build", "layout", "paint", "present", "other"};
  std::vector<std::array<double, kSteps>> frames;
  // Text layouts each frame made.
  std::vector<double> layouts;
  std::mutex mu;

  // Reads "... took T ms: build B[ (notes)], layout L, paint P, present R (path), other O; ...,
  // N text layouts; ...".
  void line(const std::string& l) {
    if (l.rfind("ruvo: frame ", 0) != 0) return;
    std::array<double, kSteps> v{};
    for (int k = 0; k < kSteps; k++) {
      const std::string key = std::string(k == 0 ? ": " : ", ") + kNames[k] + " ";
      size_t at = l.find(key);
      if (at == std::string::npos) return;
      v[size_t(k)] = std::atof(l.c_str() + at + key.size());
    }
    const size_t end = l.find(" text layouts");
    const size_t from = end == std::string::npos ? end : l.rfind(", ", end);
    if (from == std::string::npos) return;
    std::lock_guard<std::mutex> g(mu);
    frames.push_back(v);
    layouts.push_back(std::atof(l.c_str() + from + 2));
  }
};

bool frameStatsAsked() {
  const char* v = std::getenv("NADRO_BENCH_FRAME_STATS");
  return v && *v && std::string(v) != "0";
}

template <typename F>
double timedMs(F f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// FNV-1a of the frame's pixels, 64-bit words, continued from h.
uint64_t frameSum(const ruvo::raster::Image& img, uint64_t h) {
  for (int64_t y = 0; y < img.H; y++) {
    const uint8_t* row = img.Pix.data() + y * img.Stride;
    for (int64_t x = 0; x + 2 <= img.W; x += 2) {
      uint64_t v;
      std::memcpy(&v, row + 4 * x, 8);
      h = (h ^ v) * 0x100000001b3ull;
    }
  }
  return h;
}

// The chat alone in a window.
struct Window {
  std::vector<chat::TranscriptMessagePtr> all;
  // Rows not yet handed to the chat: all[0, older).
  int older = 0;
  std::unique_ptr<chat::Chat> c;
  std::unique_ptr<ui::Tester> t;
  // Build passes of the view since the last frame began.
  int passes = 0;

  // Opens on the newest page (paged) or with every row at once.
  Window(std::vector<chat::TranscriptMessagePtr> rows, bool paged) : all(std::move(rows)) {
    chat::Options o;
    o.Still = false;
    // Pictures come through the chat's own image cache, as from the daemon.
    o.BlobURL = [](const hook::transcript::TranscriptImageRef& ref) {
      return "http://daemon.invalid/blob?line=" + std::to_string(ref.Line);
    };
    o.Fetch = [](const base::Context&, const std::string& url) {
      const auto& pngs = Pngs();
      return std::pair{pngs[std::hash<std::string>{}(url) % pngs.size()], base::Error()};
    };
    o.Older = [this](int n) {
      const int from = std::max(0, older - n);
      chat::Rows page(all.begin() + from, all.begin() + older);
      older = from;
      return std::pair{std::move(page), older > 0};
    };
    c = chat::Chat::New(std::move(o));
    c->EnableSelection(nullptr);
    older = paged ? int(all.size()) - kPage : 0;
    logic::TranscriptResult r;
    r.Messages = std::make_shared<const chat::Rows>(all.begin() + older, all.end());
    r.HasMore = older > 0;
    r.Status = "idle";
    t = ui::NewTester(
        [this](ui::Context& ctx) {
          ++passes;
          ctx.SetTheme(&theme::Lookup("nadro").UI());
          ui::Column(ctx).Fill().Background(theme::Of(ctx).BgDeep).Children([&] { c->View(ctx); });
        },
        kW, kH);
    t->h->scale = kScale;
    const char* workers = std::getenv("NADRO_SCROLL_WORKERS");
    t->h->img.SetProcessors(workers ? std::max(1, std::atoi(workers)) : 8);
    c->SetSnapshot(r);
    platform::SurfaceEvent a;
    a.Kind = platform::SurfaceEventKind::AccessibilityStarted;
    t->Event(a);
  }
  void frame() {
    passes = 0;
    t->clock.Advance(std::chrono::microseconds(16667));
    t->h->img.Invalidate();
    t->Frame();
  }
  void wheelUp() {
    platform::SurfaceEvent e;
    e.Kind = platform::SurfaceEventKind::Scroll;
    e.X = kW / 2.0;
    e.Y = kH / 2.0;
    e.DY = -kWheel;
    t->Event(e);
    frame();
  }
  // The first row shows and further wheel steps no longer move the list.
  int still = 0;
  std::pair<int64_t, double> place{-1, 0};
  bool atTop() {
    auto& l = c->List();
    const std::pair<int64_t, double> now{l.anchor, l.inset};
    still = now == place ? still + 1 : 0;
    place = now;
    return older == 0 && !c->HasMore && l.Visible().first == 0 && still >= 3;
  }
};

void BM_ChatScrollFrames(benchmark::State& state) {
  Pngs();
  const double rssBefore = rssMB();
  auto rows = AllRows();
  // The decoded rows, which the app holds as well.
  const double rowsMB = rssMB() - rssBefore;
  const bool stepped = frameStatsAsked();
  if (stepped) setenv("RUVO_FRAME_STATS", "all", 1);
  stepLog steps;
  for (auto _ : state) {
    Window w(rows, true);
    for (int i = 0; i < 10; i++) w.frame();
    if (stepped) ui::setLogSink([&steps](const std::string& l) { steps.line(l); });
    // From here on the window's own buffers are in place: what grows is
    // the chat's per-row state (heights, memos, layouts, pictures).
    const double rss0 = rssMB(), heap0 = heapMB();
    std::vector<double> ms;
    // Far more frames than the scroll needs; it stops at the first row.
    const char* sums = std::getenv("NADRO_FRAME_SUMS");
    const bool summed = sums && std::string(sums) == "1";
    uint64_t sum = 0xcbf29ce484222325ull;
    const char* check = std::getenv("NADRO_FRAME_CHECK");
    const bool checked = check && std::string(check) == "1";
    int differing = 0;
    std::vector<int> passes;
    const char* limit = std::getenv("NADRO_SCROLL_FRAMES");
    const int most = limit ? std::max(1, std::atoi(limit)) : 200000;
    // Frames in which a picture came into the chat's image cache (its
    // decoded pixels changed).
    std::vector<bool> pictured;
    for (int i = 0; i < most && !w.atTop(); i++) {
      const int64_t pixels = w.c->Images().pixels;
      ms.push_back(timedMs([&] { w.wheelUp(); }));
      pictured.push_back(w.c->Images().pixels != pixels);
      passes.push_back(w.passes);
      if (summed) sum = frameSum(w.t->h->img.Image, sum);
      if (checked && i % 10 == 0 && w.t->h->last) {
        ruvo::raster::Renderer one;
        one.SetProcessors(1);
        one.Render(*w.t->h->last);
        const auto& a = one.Image.Pix;
        const auto& b = w.t->h->img.Image.Pix;
        if (a.size() != b.size() || !std::equal(a.begin(), a.end(), b.begin())) differing++;
      }
    }
    if (stepped) ui::setLogSink(nullptr);
    const bool top = w.atTop();
    if (!limit && !top) {
      state.SkipWithError("the scroll never reached the first row");
      return;
    }
    const size_t timedFrames = ms.size();
    // The last wheel steps found the top and moved nothing.
    if (top) ms.resize(ms.size() - 3);
    passes.resize(ms.size());
    pictured.resize(ms.size());
    state.counters["multi_pass_frames"] = double(std::count_if(passes.begin(), passes.end(), [](int p) { return p > 1; }));
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    state.counters["frames"] = double(ms.size());
    state.counters["frames_differing"] = differing;
    state.counters["frame_sum"] = summed ? double(sum & ((uint64_t(1) << 52) - 1)) : 0;
    state.counters["frame_ms"] = sorted[sorted.size() / 2];
    state.counters["p95_ms"] = sorted[sorted.size() * 95 / 100];
    state.counters["p99_ms"] = sorted[sorted.size() * 99 / 100];
    state.counters["worst_ms"] = sorted.back();
    state.counters["rows_shown"] = double(w.c->Messages().size());
    state.counters["access_nodes"] = w.t->h->access ? double(w.t->h->access->Nodes.size()) : 0;
    state.counters["rss_per_1k_rows_mb"] = (rowsMB + rssMB() - rss0) / (kRows / 1000.0);
    state.counters["heap_per_1k_rows_mb"] = (rowsMB + heapMB() - heap0) / (kRows / 1000.0);
    state.counters["rows_decoded_mb"] = rowsMB;
    state.counters["layout_cache_mb"] = double(ruvo::text::SharedSystem().CachedBytes()) / 1048576.0;
    state.counters["picture_mb"] = double(w.c->Images().pixels) * 4 / 1048576.0;
    state.counters["picture_budget_mb"] = double(w.c->Images().budget) * 4 / 1048576.0;
    // One log record per timed frame, in the frames' order.
    if (stepped && steps.frames.size() != timedFrames) {
      state.SkipWithError("the engine logged another number of frames than were timed");
      return;
    }
    std::vector<size_t> bySpeed(ms.size());
    for (size_t i = 0; i < bySpeed.size(); i++) bySpeed[i] = i;
    std::sort(bySpeed.begin(), bySpeed.end(), [&](size_t a, size_t b) { return ms[a] < ms[b]; });
    const size_t slow = std::max<size_t>(1, ms.size() / 100);
    state.counters["picture_frames"] = double(std::count(pictured.begin(), pictured.end(), true));
    state.counters["slow_picture_frames"] = 0;
    for (size_t i = ms.size() - std::min(slow, ms.size()); i < ms.size(); i++)
      state.counters["slow_picture_frames"] += pictured[bySpeed[i]] ? 1 : 0;
    if (stepped && !ms.empty()) {
      steps.frames.resize(ms.size());
      steps.layouts.resize(ms.size());
      double slowLayouts = 0;
      for (size_t i = ms.size() - slow; i < ms.size(); i++) slowLayouts += steps.layouts[bySpeed[i]];
      state.counters["slow_text_layouts"] = slowLayouts / double(slow);
      std::vector<double> layouts = steps.layouts;
      std::sort(layouts.begin(), layouts.end());
      state.counters["text_layouts_p50"] = layouts[layouts.size() / 2];
      state.counters["text_layouts_mean"] =
          std::accumulate(layouts.begin(), layouts.end(), 0.0) / double(layouts.size());
      for (int k = 0; k < stepLog::kSteps; k++) {
        std::vector<double> v;
        for (const auto& f : steps.frames) v.push_back(f[size_t(k)]);
        double slowSum = 0;
        for (size_t i = ms.size() - slow; i < ms.size(); i++) slowSum += v[bySpeed[i]];
        std::sort(v.begin(), v.end());
        const std::string name = stepLog::kNames[k];
        state.counters["step_" + name + "_p50_ms"] = v[v.size() / 2];
        state.counters["step_" + name + "_p99_ms"] = v[v.size() * 99 / 100];
        state.counters["slow_" + name + "_ms"] = slowSum / double(slow);
      }
    }
  }
}
BENCHMARK(BM_ChatScrollFrames)->Iterations(1)->Unit(benchmark::kSecond);

void BM_ChatStillFrames(benchmark::State& state) {
  Pngs();
  auto rows = AllRows();
  for (auto _ : state) {
    Window w(rows, true);
    for (int i = 0; i < 10; i++) w.frame();
    ruvo::text::System& text = ruvo::text::SharedSystem();
    const uint64_t layouts = text.LayoutsMade(), docs = w.c->DocsParsed(), tools = w.c->ToolsPresented();
    std::vector<double> ms;
    for (int i = 0; i < 300; i++)
      ms.push_back(timedMs([&] {
        w.t->clock.Advance(std::chrono::microseconds(16667));
        w.t->Frame();
      }));
    std::sort(ms.begin(), ms.end());
    state.counters["frame_ms"] = ms[ms.size() / 2];
    state.counters["p95_ms"] = ms[ms.size() * 95 / 100];
    state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
    state.counters["text_layouts"] = double(text.LayoutsMade() - layouts);
    state.counters["docs_parsed"] = double(w.c->DocsParsed() - docs);
    state.counters["tools_presented"] = double(w.c->ToolsPresented() - tools);
  }
}
BENCHMARK(BM_ChatStillFrames)->Iterations(1)->Unit(benchmark::kSecond);

void BM_ChatFirstFrame(benchmark::State& state) {
  Pngs();
  auto rows = AllRows();
  std::vector<double> ms;
  for (auto _ : state) {
    std::unique_ptr<Window> w;
    ms.push_back(timedMs([&] {
      w = std::make_unique<Window>(rows, false);
      w->frame();
    }));
    state.PauseTiming();
    w.reset();
    state.ResumeTiming();
  }
  std::sort(ms.begin(), ms.end());
  state.counters["first_ms"] = ms[ms.size() / 2];
}
BENCHMARK(BM_ChatFirstFrame)->Iterations(15)->Unit(benchmark::kMillisecond);

// The page's script: the scroller moved up 40 px a step from the end to
// the top, each step timed with the layout it forces.
std::string html() {
  return benchcommon::ChatPageHTML(
      "<pre id=\"out\"></pre><script>\n"
      "const list = document.getElementById('list');\n"
      "list.scrollTop = list.scrollHeight; list.offsetHeight;\n"
      "const ms = [];\n"
      "const t0 = performance.now();\n"
      "while (list.scrollTop > 0) {\n"
      "  const t = performance.now();\n"
      "  list.scrollTop -= 40; list.firstElementChild.getBoundingClientRect(); list.offsetHeight;\n"
      "  ms.push(performance.now() - t);\n"
      "}\n"
      "const mean = (performance.now() - t0) / ms.length;\n"
      "ms.sort((x, y) => x - y);\n"
      "document.getElementById('out').textContent = ms[ms.length >> 1] + ' ' + ms[Math.floor(ms.length * 0.95)] + "
      "' ' + ms[ms.length - 1] + ' ' + ms.length + ' ' + mean;\n"
      "</script></body></html>\n");
}

void BM_ChromiumChatScroll(benchmark::State& state) {
  auto out = benchui::ChromiumOut("chat", html());
  double median = 0, p95 = 0, worst = 0, steps = 0, mean = 0;
  if (out.ok() && !(std::istringstream(*out) >> median >> p95 >> worst >> steps >> mean))
    out = base::Error::New("no timings in chromium's page");
  if (!out.ok()) {
    state.SkipWithError(out.error().Message().c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(median);
  state.counters["chromium_step_ms"] = median;
  state.counters["chromium_p95_ms"] = p95;
  state.counters["chromium_worst_ms"] = worst;
  state.counters["chromium_steps"] = steps;
  state.counters["chromium_mean_ms"] = mean;
}
BENCHMARK(BM_ChromiumChatScroll)->Iterations(1);

// The page for memory: rows of the transcript, the scroller moved up a
// window's height a frame from the end to the top (every row laid out and
// painted, as the chat's scroll shows each), then a word on the console.
constexpr const char* kScrolled = "nadro-scrolled";
std::string memoryHTML(int rows) {
  return benchcommon::ChatPageHTML(fmt::format("<script>\n"
                                               "const list = document.getElementById('list');\n"
                                               "list.scrollTop = list.scrollHeight;\n"
                                               "function step() {{\n"
                                               "  if (list.scrollTop > 0) {{ list.scrollTop -= 900; "
                                               "requestAnimationFrame(step); }}\n"
                                               "  else console.log('{}');\n"
                                               "}}\n"
                                               "requestAnimationFrame(step);\n"
                                               "</script></body></html>\n",
                                               kScrolled),
                                   rows);
}

void BM_ChromiumChatMemory(benchmark::State& state) {
  auto bare = benchui::ChromiumPageMemory("chat-bare", memoryHTML(0), kScrolled);
  auto full = bare.ok() ? benchui::ChromiumPageMemory("chat-full", memoryHTML(kRows), kScrolled) : bare;
  if (!full.ok()) {
    state.SkipWithError(full.error().Message().c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(full->pss);
  const double thousands = kRows / 1000.0;
  state.counters["chromium_pss_mb"] = double(full->pss) / 1024;
  state.counters["chromium_bare_pss_mb"] = double(bare->pss) / 1024;
  state.counters["chromium_pss_per_1k_rows_mb"] = double(full->pss - bare->pss) / 1024 / thousands;
  state.counters["chromium_rss_per_1k_rows_mb"] = double(full->rss - bare->rss) / 1024 / thousands;
  state.counters["chromium_processes"] = full->processes;
}
BENCHMARK(BM_ChromiumChatMemory)->Iterations(1);

}  // namespace
