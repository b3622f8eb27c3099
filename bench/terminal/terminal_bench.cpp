// A terminal frame of 1440 × 900 points at scale 2 (2880 × 1800 pixels)
// with every row changed since the last: the session's painter builds and
// shapes the rows, and the software renderer draws them on 8 workers. Each
// iteration feeds a new screen of coloured text (outside the timing) and
// times one frame.
//
// Reported, as medians over the run:
//   frame_ms  paint plus rasterising of the whole window;
//   cols, rows  the grid the frame held.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/common/latency.h"
#include "ruvo/plugins/terminal/terminal.h"
#include "ruvo/plugins/terminal/view.h"
#include "ruvo/ui/headless.h"

namespace {

namespace ui = ruvo::ui;
namespace term = ruvo::plugins::terminal;

constexpr int kW = 1440, kH = 900;
constexpr float kScale = 2;

// A stream that says nothing until it is closed: the bench feeds the
// emulator itself.
class quietConn : public term::Conn {
 public:
  base::Result<size_t> Read(char*, size_t) override {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return closed_; });
    return base::Error::New("EOF");
  }
  base::Result<size_t> Write(std::string_view b) override { return b.size(); }
  base::Error Close() override {
    std::lock_guard l(mu_);
    closed_ = true;
    cv_.notify_all();
    return {};
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
};

}  // namespace

// A screen of rows, each different from the screen before: words in the 16
// colours, some bold, a box-drawing border at the ends. The VTE reference
// draws the same screens.
std::string fullFrameScreen(int rows, int cols, int round) {
  static const char* const words[] = {"commit", "branch", "merge", "HEAD", "origin/main", "diff", "--stat", "42"};
  std::string out = "\33[H";
  for (int r = 0; r < rows; r++) {
    std::string line = "\xe2\x94\x82";  // │
    int used = 1;
    for (int k = 0; used < cols - 2; k++) {
      const char* w = words[(r + k + round) % 8];
      const int n = int(std::char_traits<char>::length(w));
      if (used + n + 1 > cols - 2) break;
      line += "\33[" + std::to_string(31 + (r + k + round) % 7) + ((k + round) % 3 == 0 ? ";1m" : "m") + w + "\33[m ";
      used += n + 1;
    }
    line += std::string(size_t(std::max(cols - 1 - used, 0)), ' ') + "\xe2\x94\x82";
    out += line;
    if (r + 1 < rows) out += "\r\n";
  }
  return out;
}

namespace {

void BM_FullFrame(benchmark::State& state) {
  ::setenv("RUVO_GHOSTTY_VT", VT_REAL_LIB, 1);
  term::Options o;
  o.Conn = std::make_shared<quietConn>();
  o.Font.Size = 11;  // 200 columns by about 60 rows in the window
  auto made = term::Terminal::New(o);
  if (!made.ok()) {
    state.SkipWithError(made.error().Message().c_str());
    return;
  }
  std::shared_ptr<term::Terminal> t = *made;
  auto tester = ui::NewTester([&](ui::Context& c) { term::View(c, t).Size(kW, kH); }, kW, kH);
  tester->h->scale = kScale;
  tester->h->img.SetProcessors(8);
  tester->Frame();  // the first paint sizes the grid
  auto [cols, rows] = t->Size();
  std::vector<double> ms;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    t->Feed(fullFrameScreen(rows, cols, round++));
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    tester->Frame();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["frame_ms"] = benchcommon::Median(ms);
  state.counters["cols"] = cols;
  state.counters["rows"] = rows;
  t->Close();
}
BENCHMARK(BM_FullFrame)->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace
