// The chat view, selectable, in a window of 1440 × 900 points opened on a
// transcript with one outsized row: a reply holding a single 20 MB line
// (BM_BigLine), a reply holding a code block of 200,000 lines (BM_BigCode),
// 10,000 replies of about 300 characters each (BM_ManyRows), a reply whose
// table has a cell of 1 MB (BM_BigCell), or a reply of 40 paragraphs of 10
// to 60 KB each (BM_ManyParagraphs).
//   first_frame_ms   the first frame, from the snapshot handed over to the
//                    end of painting (goal: under 100 ms): the UI thread's
//                    time on the reply's arrival;
//   parsed_ms        from then until the reply's parse, made in the
//                    background, has landed in a frame;
//   landed_frame_ms  the frame that lands it;
//   top_frame_ms     the frame after it that jumps to the top of the
//                    transcript (the chat opens at its end);
//   still_frame_ms   the median of 20 frames after it, once the jump's
//                    glide has come to rest, with nothing changed (the
//                    whole view built again);
//   scroll_frame_ms  the median of 20 frames after those, each scrolled
//                    120 points further down;
//   rss_mb           resident memory grown over those frames and a walk
//                    down the whole transcript after them, a row every
//                    twentieth frame (the decoded rows made before are
//                    left out);
//   heap_mb          the same with the live heap's growth in place of RSS's;
//   rss_freed_mb     resident memory still grown after the chat closed and
//                    the background work it left had ended;
//   rss_closed_mb    the same after the allocator was asked to trim.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/runner.h"
#include "base/thread_pool.h"
#include "hook/transcript/jsonx/jsonx.h"
#include "internal/logic/transcript_session.h"
#include "internal/screens/chat/chat.h"
#include "internal/theme/theme.h"
#include "ruvo/ui/headless.h"

namespace {

namespace chat = nadro::chat;
namespace logic = nadro::logic;
namespace ui = ruvo::ui;
namespace theme = nadro::theme;

constexpr int kW = 1440, kH = 900;

std::string Q(const std::string& s) {
  std::string out;
  hook::transcript::jsonx::AppendQuoted(out, s);
  return out;
}

chat::TranscriptMessagePtr Reply(const std::string& id, const std::string& text) {
  return logic::DecodeTranscriptMessage(
             fmt::format(R"({{"kind":"agent-text","id":"{}","createdAt":1,"text":{}}})", id, Q(text)))
      .value();
}

chat::TranscriptMessagePtr Prompt(const std::string& id) {
  return logic::DecodeTranscriptMessage(
             fmt::format(R"({{"kind":"user-text","id":"{}","createdAt":1,"text":"go on"}})", id))
      .value();
}

// Words of varied length, space separated, to about n bytes, no newline.
std::string Words(size_t n, int seed) {
  static const char* const kWords[] = {"alpha", "be", "gamma", "delta", "epsilon", "zeta", "eta", "theta",
                                       "iota",  "k",  "lambda", "mu",   "omicron", "pi",   "rho", "sigma"};
  std::string s;
  s.reserve(n + 16);
  for (unsigned i = unsigned(seed); s.size() < n; i = i * 1103515245u + 12345u) {
    s += kWords[(i >> 16) % 16];
    s += ' ';
  }
  return s;
}

std::vector<chat::TranscriptMessagePtr> Rows(int which) {
  std::vector<chat::TranscriptMessagePtr> rows;
  rows.push_back(Prompt("p0"));
  switch (which) {
    case 0: rows.push_back(Reply("big", Words(20u << 20, 1))); break;
    case 1: {
      std::string code = "```\n";
      for (int i = 0; i < 200000; i++) code += fmt::format("    let value_{} = compute({}, \"{}\");\n", i, i * 7, i % 13);
      code += "```\n";
      rows.push_back(Reply("big", code));
      break;
    }
    case 2:
      for (int i = 0; i < 10000; i++) rows.push_back(Reply("r" + std::to_string(i), Words(300, i)));
      break;
    case 3:
      rows.push_back(Reply("big", "A table:\n\n| text | note |\n|---|---|\n| " + Words(1u << 20, 3) +
                                      "| the long one |\n| short | cell |\n\nAfter the table."));
      break;
    default: {
      std::string text = "Forty paragraphs:";
      for (int i = 0; i < 40; i++) text += "\n\n" + Words(size_t(10 + (i * 37) % 51) << 10, i + 7);
      rows.push_back(Reply("big", text));
    }
  }
  rows.push_back(Prompt("p1"));
  return rows;
}

double rssMB() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

double heapMB() {
  struct mallinfo2 m = mallinfo2();
  return double(m.uordblks + m.hblkhd) / 1048576.0;
}

template <typename F>
double timedMs(F f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void run(benchmark::State& state, int which) {
  auto rows = std::make_shared<const chat::Rows>(Rows(which));
  malloc_trim(0);
  const double rss0 = rssMB(), heap0 = heapMB();
  double first = 0, parsed = 0, landed = 0, top = 0, still = 0, scrolled = 0, rss = 0, heap = 0, freed = 0;
  for (auto _ : state) {
    // The window's runner: results come back to the frames, as the UI
    // thread's queue hands them over.
    std::mutex mu;
    std::vector<std::function<void()>> posted;
    auto runner = std::make_unique<base::Runner>(base::BackgroundPool(), [&](std::function<void()> f) {
      std::lock_guard lock(mu);
      posted.push_back(std::move(f));
      return true;
    });
    chat::Options opts;
    opts.Runner = runner.get();
    auto c = chat::Chat::New(std::move(opts));
    c->EnableSelection(nullptr);
    auto t = ui::NewTester(
        [&](ui::Context& ctx) {
          ctx.SetTheme(&theme::Lookup("nadro").UI());
          ui::Column(ctx).Fill().Background(theme::Of(ctx).BgDeep).Children([&] { c->View(ctx); });
        },
        kW, kH);
    logic::TranscriptResult r;
    r.Messages = rows;
    r.Status = "idle";
    auto frame = [&] {
      std::vector<std::function<void()>> due;
      {
        std::lock_guard lock(mu);
        due.swap(posted);
      }
      for (auto& f : due) f();
      t->clock.Advance(std::chrono::microseconds(16667));
      t->Frame();
    };
    first = timedMs([&] {
      c->SetSnapshot(r);
      frame();
    });
    parsed = timedMs([&] {
      while (c->DocsParsing() > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        landed = timedMs(frame);
      }
    });
    top = timedMs([&] {
      c->scrollListTo(0);
      frame();
    });
    std::vector<double> ms;
    // A second of frames: the jump's glide comes to rest.
    for (int i = 0; i < 60; i++) frame();
    for (int i = 0; i < 20; i++) ms.push_back(timedMs(frame));
    std::sort(ms.begin(), ms.end());
    still = ms[ms.size() / 2];
    ms.clear();
    for (int i = 0; i < 20; i++)
      ms.push_back(timedMs([&] {
        c->ScrollState().Y += 120;
        frame();
      }));
    std::sort(ms.begin(), ms.end());
    scrolled = ms[ms.size() / 2];
    for (int i = 0; i < int(rows->size()); i += 20) {
      c->scrollListTo(i);
      frame();
    }
    rss = rssMB() - rss0;
    heap = heapMB() - heap0;
    t.reset();
    c.reset();
    runner.reset();
    base::BackgroundPool().Wait();
    freed = rssMB() - rss0;
  }
  malloc_trim(0);
  state.counters["first_frame_ms"] = first;
  state.counters["parsed_ms"] = parsed;
  state.counters["landed_frame_ms"] = landed;
  state.counters["top_frame_ms"] = top;
  state.counters["still_frame_ms"] = still;
  state.counters["scroll_frame_ms"] = scrolled;
  state.counters["rss_mb"] = rss;
  state.counters["heap_mb"] = heap;
  state.counters["rss_freed_mb"] = freed;
  state.counters["rss_closed_mb"] = rssMB() - rss0;
}

void BM_BigLine(benchmark::State& state) { run(state, 0); }
void BM_BigCode(benchmark::State& state) { run(state, 1); }
void BM_ManyRows(benchmark::State& state) { run(state, 2); }
void BM_BigCell(benchmark::State& state) { run(state, 3); }
void BM_ManyParagraphs(benchmark::State& state) { run(state, 4); }
BENCHMARK(BM_BigLine)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigCode)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyRows)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigCell)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyParagraphs)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
