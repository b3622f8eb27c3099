// The chat view, selectable, in a window of 1440 × 900 points opened on a
// transcript with one outsized row: a reply holding a single 20 MB line
// (BM_BigLine), a reply holding a code block of 200,000 lines (BM_BigCode),
// or 10,000 replies of about 300 characters each (BM_ManyRows); the chat's
// background work runs on a runner whose results each frame takes first,
// as the window's loop would.
//   first_frame_ms   the first frame, from the snapshot handed over to the
//                    end of painting (goal: under 100 ms): the UI thread's
//                    time on the reply's arrival;
//   parsed_ms        from then until the reply's parse, made in the
//                    background, has landed in a frame;
//   landed_frame_ms  the frame that lands it;
//   top_frame_ms     the frame after it that jumps to the top of the
//                    transcript (the chat opens at its end);
//   still_frame_ms   the median of 20 frames after it with nothing
//                    changed (the whole view built again);
//   rss_mb           resident memory grown over those frames and a walk
//                    down the whole transcript after them, a row every
//                    twentieth frame (the decoded rows made before are
//                    left out);
//   heap_mb          the same with the live heap's growth in place of RSS's;
//   rss_freed_mb     resident memory still grown after the chat closed and
//                    the background work it left had ended;
//   rss_closed_mb    the same after the allocator was asked to trim.
// BM_BigLineFind is BM_BigLine with the find bar open and "zeta" typed
// before the reply arrives, and then a query typed and deleted key by key:
//   found_ms         from the parse's landing until the find bar holds the
//                    reply's hits;
//   found_frame_ms   the longest frame in that time (the landing frame
//                    included);
//   key_frame_ms     the median frame right after a key, over the keys of
//                    "epsilon" typed and deleted again (13 keys);
//   key_max_ms       the longest frame from a key until its hits are all
//                    in, over those keys;
//   key_found_ms     the median time from a key until its hits are in;
//   direct_ms        the reference: one direct search of the reply's text
//                    (folding it and finding "zeta" in it), the whole-text
//                    work a frame would do for it.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/runner.h"
#include "base/thread_pool.h"
#include "hook/transcript/jsonx/jsonx.h"
#include "internal/logic/transcript_session.h"
#include "internal/screens/chat/chat.h"
#include "internal/selection/model.h"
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
    default:
      for (int i = 0; i < 10000; i++) rows.push_back(Reply("r" + std::to_string(i), Words(300, i)));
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

// The UI thread's queue of the window's runner: results wait here until a
// frame runs them.
struct uiQueue {
  std::mutex mu;
  std::vector<std::function<void()>> q;
  base::Runner runner{base::BackgroundPool(), [this](std::function<void()> f) {
                        std::lock_guard l(mu);
                        q.push_back(std::move(f));
                        return true;
                      }};
  void drain() {
    std::vector<std::function<void()>> now;
    {
      std::lock_guard l(mu);
      now.swap(q);
    }
    for (auto& f : now) f();
  }
};

size_t directHits(const std::string& text, const std::string& query) {
  return nadro::selection::FindAll(nadro::selection::Fold(text), nadro::selection::Fold(query)).size();
}

void run(benchmark::State& state, int which, bool find = false) {
  auto rows = std::make_shared<const chat::Rows>(Rows(which));
  // The find bar's queries, and the hit counts a direct search gives.
  const std::string& text =
      static_cast<const hook::transcript::TranscriptAgentTextMessage&>(*(*rows)[1]).Text;
  std::vector<std::string> keys;
  for (size_t n = 1; n <= 7; n++) keys.push_back(std::string("epsilon").substr(0, n));
  for (size_t n = 6; n >= 1; n--) keys.push_back(keys[n - 1]);
  std::vector<size_t> want;
  double direct = 0;
  size_t zetas = 0;
  if (find) {
    direct = timedMs([&] { zetas = directHits(text, "zeta"); });
    for (const std::string& k : keys) want.push_back(directHits(text, k));
  }
  malloc_trim(0);
  const double rss0 = rssMB(), heap0 = heapMB();
  double first = 0, parsed = 0, landed = 0, top = 0, still = 0, rss = 0, heap = 0, freed = 0;
  double found = 0, foundFrame = 0, keyFrame = 0, keyMax = 0, keyFound = 0;
  uiQueue ui;
  for (auto _ : state) {
    chat::Options o;
    o.Runner = &ui.runner;
    auto c = chat::Chat::New(std::move(o));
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
      t->clock.Advance(std::chrono::microseconds(16667));
      ui.drain();
      t->Frame();
    };
    // Frames, 1 ms apart, until the find bar holds n hits (at most 20 s):
    // the time it took and the longest frame.
    auto until = [&](size_t n) {
      double longest = 0;
      const auto t0 = std::chrono::steady_clock::now();
      while (c->FindHits().first.size() != n && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(20)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        longest = std::max(longest, timedMs(frame));
      }
      return std::make_pair(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count(),
                            longest);
    };
    if (find) {
      c->OpenFind();
      c->SetFindQuery("zeta");
      frame();
      frame();
    }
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
    if (find) {
      std::tie(found, foundFrame) = until(zetas);
      foundFrame = std::max(foundFrame, landed);
      c->SetFindQuery("");
      frame();
      std::vector<double> frames, times;
      for (size_t k = 0; k < keys.size(); k++) {
        double ms = 0;
        const double key = timedMs([&] {
          c->SetFindQuery(keys[k]);
          ms = timedMs(frame);
        });
        auto [rest, longest] = until(want[k]);
        frames.push_back(ms);
        times.push_back(key + rest);
        keyMax = std::max({keyMax, ms, longest});
      }
      std::sort(frames.begin(), frames.end());
      std::sort(times.begin(), times.end());
      keyFrame = frames[frames.size() / 2];
      keyFound = times[times.size() / 2];
      c->CloseFind();
    }
    top = timedMs([&] {
      c->scrollListTo(0);
      frame();
    });
    std::vector<double> ms;
    for (int i = 0; i < 20; i++) ms.push_back(timedMs(frame));
    std::sort(ms.begin(), ms.end());
    still = ms[ms.size() / 2];
    for (int i = 0; i < int(rows->size()); i += 20) {
      c->scrollListTo(i);
      frame();
    }
    rss = rssMB() - rss0;
    heap = heapMB() - heap0;
    t.reset();
    c.reset();
    base::BackgroundPool().Wait();
    ui.drain();
    freed = rssMB() - rss0;
  }
  malloc_trim(0);
  state.counters["first_frame_ms"] = first;
  state.counters["parsed_ms"] = parsed;
  state.counters["landed_frame_ms"] = landed;
  state.counters["top_frame_ms"] = top;
  state.counters["still_frame_ms"] = still;
  state.counters["rss_mb"] = rss;
  state.counters["heap_mb"] = heap;
  state.counters["rss_freed_mb"] = freed;
  state.counters["rss_closed_mb"] = rssMB() - rss0;
  if (find) {
    state.counters["found_ms"] = found;
    state.counters["found_frame_ms"] = foundFrame;
    state.counters["key_frame_ms"] = keyFrame;
    state.counters["key_max_ms"] = keyMax;
    state.counters["key_found_ms"] = keyFound;
    state.counters["direct_ms"] = direct;
  }
}

void BM_BigLine(benchmark::State& state) { run(state, 0); }
void BM_BigCode(benchmark::State& state) { run(state, 1); }
void BM_ManyRows(benchmark::State& state) { run(state, 2); }
void BM_BigLineFind(benchmark::State& state) { run(state, 0, true); }
BENCHMARK(BM_BigLine)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigCode)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyRows)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigLineFind)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
