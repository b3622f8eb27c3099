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
// The cases below run in a chat whose long parses run on a runner (the
// window's, as in the app), after a warm-up chat on a few rows was opened
// and closed (the program's code, fonts and the text system's caches, which
// any chat brings in once, are then in place), and measure from before the
// chat opened, the rows decoded:
// BM_BigLineAway, BM_BigCodeAway: the outsized reply with 2,000 short rows
// after it, opened on the reply, scrolled to the end (the reply far out of
// view) and back:
//   shown_rss_mb, shown_heap_mb   grown with the reply on screen, its parse
//                                 landed;
//   away_rss_mb, away_heap_mb     the same once it was scrolled away and
//                                 120 frames went by;
//   back_ms                       from the scroll back until the reply's
//                                 parse (when made again) has landed, 20
//                                 frames included;
//   closed_rss_mb, closed_heap_mb after the chat closed and the work it
//                                 left had ended (the bench asks for no
//                                 trim);
//   before_rss_mb                 resident memory before the chat opened.
// BM_ManyRowsClosed: the 10,000 replies walked as in BM_ManyRows, the same
//   counters but away_*, back_ms (shown_*: after the walk).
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
#include <deque>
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

size_t directHits(const std::string& text, const std::string& query) {
  return nadro::selection::FindAll(nadro::selection::Fold(text), nadro::selection::Fold(query)).size();
}

void run(benchmark::State& state, int which, bool find = false) {
  auto rows = std::make_shared<const chat::Rows>(Rows(which));
  // The find bar's queries, and the hit counts a direct search gives.
  std::vector<std::string> keys;
  for (size_t n = 1; n <= 7; n++) keys.push_back(std::string("epsilon").substr(0, n));
  for (size_t n = 6; n >= 1; n--) keys.push_back(keys[n - 1]);
  std::vector<size_t> want;
  double direct = 0;
  size_t zetas = 0;
  if (find) {
    const std::string& text = static_cast<const hook::transcript::TranscriptAgentTextMessage&>(*(*rows)[1]).Text;
    direct = timedMs([&] { zetas = directHits(text, "zeta"); });
    for (const std::string& k : keys) want.push_back(directHits(text, k));
  }
  malloc_trim(0);
  const double rss0 = rssMB(), heap0 = heapMB();
  double first = 0, parsed = 0, landed = 0, top = 0, still = 0, scrolled = 0, rss = 0, heap = 0, freed = 0;
  double found = 0, foundFrame = 0, keyFrame = 0, keyMax = 0, keyFound = 0;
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
    runner->Wait();  // the window stays: what the chat left it ends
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
  if (find) {
    state.counters["found_ms"] = found;
    state.counters["found_frame_ms"] = foundFrame;
    state.counters["key_frame_ms"] = keyFrame;
    state.counters["key_max_ms"] = keyMax;
    state.counters["key_found_ms"] = keyFound;
    state.counters["direct_ms"] = direct;
  }
}

// The UI thread's queue: what the chat's runner and Update hand it, run by
// the frames.
struct uiQueue {
  std::mutex mu;
  std::deque<std::function<void()>> q;
  void post(std::function<void()> f) {
    std::lock_guard<std::mutex> l(mu);
    q.push_back(std::move(f));
  }
  void drain() {
    for (;;) {
      std::function<void()> f;
      {
        std::lock_guard<std::mutex> l(mu);
        if (q.empty()) return;
        f = std::move(q.front());
        q.pop_front();
      }
      f();
    }
  }
};

// A selectable chat in a window, its background work on a runner that posts
// to the frames' queue.
struct shownChat {
  uiQueue ui;
  std::unique_ptr<base::Runner> tasks;
  std::unique_ptr<chat::Chat> c;
  std::unique_ptr<ui::Tester> t;

  explicit shownChat(std::shared_ptr<const chat::Rows> rows) {
    tasks = std::make_unique<base::Runner>(base::BackgroundPool(), [this](std::function<void()> f) {
      ui.post(std::move(f));
      return true;
    });
    chat::Options o;
    o.Update = [this](std::function<void()> f) { ui.post(std::move(f)); };
    o.Runner = tasks.get();
    c = chat::Chat::New(std::move(o));
    c->EnableSelection(nullptr);
    t = ui::NewTester(
        [this](ui::Context& ctx) {
          ctx.SetTheme(&theme::Lookup("nadro").UI());
          ui::Column(ctx).Fill().Background(theme::Of(ctx).BgDeep).Children([&] { c->View(ctx); });
        },
        kW, kH);
    logic::TranscriptResult r;
    r.Messages = std::move(rows);
    r.Status = "idle";
    c->SetSnapshot(r);
  }
  void frame() {
    ui.drain();
    t->clock.Advance(std::chrono::microseconds(16667));
    t->Frame();
  }
  // Frames until what the background parses has landed and been drawn.
  void settle() {
    for (int i = 0; i < 10; i++) frame();
    while (c->DocsParsing() > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      frame();
    }
    for (int i = 0; i < 10; i++) frame();
  }
  // Closes the chat as a window that stays does: the view, then the chat;
  // the window's runner ends the work they left it.
  void close() {
    t.reset();
    c.reset();
    tasks->Wait();
    tasks.reset();
    base::BackgroundPool().Wait();
    ui.drain();
  }
};

// A chat on a few rows opened, walked and closed.
void warmUp() {
  auto rows = std::make_shared<chat::Rows>();
  for (int i = 0; i < 20; i++) {
    rows->push_back(Prompt("w" + std::to_string(i)));
    rows->push_back(Reply("wr" + std::to_string(i), Words(300, i)));
  }
  rows->push_back(Reply("wcode", "```\nlet x = 1;\n```\n"));
  shownChat w(std::move(rows));
  w.settle();
  for (int i = 0; i < 41; i += 5) {
    w.c->scrollListTo(i);
    w.frame();
  }
  w.close();
}

// which: 0 the 20 MB line, 1 the long code block, each with 2,000 short
// rows after it; 2 the 10,000 replies.
void runOpened(benchmark::State& state, int which) {
  auto rows = std::make_shared<chat::Rows>(Rows(which));
  if (which != 2)
    for (int i = 0; i < 1000; i++) {
      rows->push_back(Prompt("q" + std::to_string(i)));
      rows->push_back(Reply("s" + std::to_string(i), Words(300, i)));
    }
  std::shared_ptr<const chat::Rows> all = std::move(rows);
  warmUp();
  malloc_trim(0);
  const double rss0 = rssMB(), heap0 = heapMB();
  double shownRSS = 0, shownHeap = 0, awayRSS = 0, awayHeap = 0, back = 0;
  for (auto _ : state) {
    shownChat w(all);
    if (which == 2) {
      w.settle();
      for (int i = 0; i < int(all->size()); i += 20) {
        w.c->scrollListTo(i);
        w.frame();
      }
    } else {
      w.c->scrollListTo(1);
      w.settle();
    }
    shownRSS = rssMB() - rss0;
    shownHeap = heapMB() - heap0;
    if (which != 2) {
      w.c->ScrollToEnd();
      for (int i = 0; i < 120; i++) w.frame();
      base::BackgroundPool().Wait();
      w.frame();
      awayRSS = rssMB() - rss0;
      awayHeap = heapMB() - heap0;
      back = timedMs([&] {
        w.c->scrollListTo(1);
        w.settle();
      });
    }
    w.close();
  }
  state.counters["before_rss_mb"] = rss0;
  state.counters["shown_rss_mb"] = shownRSS;
  state.counters["shown_heap_mb"] = shownHeap;
  if (which != 2) {
    state.counters["away_rss_mb"] = awayRSS;
    state.counters["away_heap_mb"] = awayHeap;
    state.counters["back_ms"] = back;
  }
  state.counters["closed_rss_mb"] = rssMB() - rss0;
  state.counters["closed_heap_mb"] = heapMB() - heap0;
}

void BM_BigLine(benchmark::State& state) { run(state, 0); }
void BM_BigCode(benchmark::State& state) { run(state, 1); }
void BM_ManyRows(benchmark::State& state) { run(state, 2); }
void BM_BigLineFind(benchmark::State& state) { run(state, 0, true); }
void BM_BigCell(benchmark::State& state) { run(state, 3); }
void BM_ManyParagraphs(benchmark::State& state) { run(state, 4); }
BENCHMARK(BM_BigLine)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigCode)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyRows)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigLineFind)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigCell)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyParagraphs)->Iterations(1)->Unit(benchmark::kMillisecond);
void BM_BigLineAway(benchmark::State& state) { runOpened(state, 0); }
void BM_BigCodeAway(benchmark::State& state) { runOpened(state, 1); }
void BM_ManyRowsClosed(benchmark::State& state) { runOpened(state, 2); }
BENCHMARK(BM_BigLineAway)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BigCodeAway)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ManyRowsClosed)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
