// The 100 MB mixed stream of bench/vt through a session's reader task (its
// stream handed over in 64 KiB reads, as from a pty) while a view of 1440 ×
// 900 points at scale 2 paints at 60 Hz, until the frame that shows the
// stream's last line. Reader and painter share the session as they do in the
// app: each paint takes the session's lock and reads the screen.
//
// Reported, as medians over the runs:
//   mb_per_s     stream bytes over the time from the first read to the end
//                of that frame;
//   paints       frames painted in that time;
//   paint_limit  the time over 16.7 ms, plus 2: the most a 60 Hz painter
//                may take.
// bench_vt's BM_VtWrite (emulator alone) and BM_TmuxDrain give the
// reference figures of the same bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/latency.h"
#include "bench/common/vt_stream.h"
#include "ruvo/plugins/terminal/terminal.h"
#include "ruvo/plugins/terminal/view.h"
#include "ruvo/ui/headless.h"

namespace {

namespace ui = ruvo::ui;
namespace term = ruvo::plugins::terminal;
using steady = std::chrono::steady_clock;

constexpr int kW = 1440, kH = 900;
constexpr float kScale = 2;
constexpr size_t kRead = 64u << 10;
constexpr auto kFrame = std::chrono::microseconds(16667);
const std::string kLastLine = "last line of the stream";

// Hands the stream out in reads of kRead bytes once opened, then waits for
// Close. The read after the last one marks the stream as fed: the reader
// writes each read to the emulator before it reads again.
class streamConn : public term::Conn {
 public:
  explicit streamConn(const std::string& s) : s_(s) {}
  // Lets the reader have the stream (it starts reading as soon as the
  // terminal is made).
  void open() {
    std::lock_guard l(mu_);
    open_ = true;
    cv_.notify_all();
  }
  base::Result<size_t> Read(char* buf, size_t n) override {
    if (at_ == 0) {
      std::unique_lock l(mu_);
      cv_.wait(l, [&] { return open_ || closed_; });
      if (closed_) return base::Error::New("EOF");
      start_ = steady::now();
    }
    if (at_ < s_.size()) {
      n = std::min({n, kRead, s_.size() - at_});
      std::memcpy(buf, s_.data() + at_, n);
      at_ += n;
      return n;
    }
    fed_.store(true);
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
  bool fed() const { return fed_.load(); }
  steady::time_point start() const { return start_; }

 private:
  const std::string& s_;
  size_t at_ = 0;
  steady::time_point start_{};
  std::atomic<bool> fed_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  bool closed_ = false;
};

// One run of the stream: painting at 60 Hz when paint is set, else only the
// frame after the stream was fed.
void streamRun(benchmark::State& state, bool paint) {
  ::setenv("RUVO_GHOSTTY_VT", VT_REAL_LIB, 1);
  static const std::string stream = benchcommon::VtStream() + "\33[m\33[r\33[999;1H\r\n" + kLastLine;
  std::vector<double> rates, paints, limits;
  for (auto _ : state) {
    auto conn = std::make_shared<streamConn>(stream);
    term::Options o;
    o.Conn = conn;
    o.Font.Size = 11;  // about 200 columns by 60 rows in the window
    auto made = term::Terminal::New(o);
    if (!made.ok()) {
      state.SkipWithError(made.error().Message().c_str());
      return;
    }
    std::shared_ptr<term::Terminal> t = *made;
    auto tester = ui::NewTester([&](ui::Context& c) { term::View(c, t).Size(kW, kH); }, kW, kH);
    tester->h->scale = kScale;
    tester->h->img.SetProcessors(8);
    // The first paint sizes the grid; then the stream starts, from the
    // next frame's time on.
    tester->Frame();
    auto next = steady::now() + kFrame;
    conn->open();
    int n = 0;
    for (;;) {
      std::this_thread::sleep_until(next);
      next += kFrame;
      const bool fedBefore = conn->fed();
      if (!paint && !fedBefore) continue;
      tester->Frame();
      n++;
      if (fedBefore) break;
    }
    const double secs = std::chrono::duration<double>(steady::now() - conn->start()).count();
    const std::string text = t->Text();
    if (text.size() < kLastLine.size() || text.compare(text.size() - kLastLine.size(), kLastLine.size(), kLastLine)) {
      state.SkipWithError(("the last frame does not end with the stream's last line: " +
                           text.substr(text.size() - std::min<size_t>(text.size(), 200)))
                              .c_str());
      return;
    }
    rates.push_back(double(stream.size()) / secs / 1e6);
    paints.push_back(n);
    limits.push_back(secs / 0.0166667 + 2);
    t->Close();
    tester.reset();
    t.reset();
    (void)term::WaitTeardowns(std::chrono::seconds(10));
  }
  state.counters["mb_per_s"] = benchcommon::Median(rates);
  state.counters["paints"] = benchcommon::Median(paints);
  state.counters["paint_limit"] = benchcommon::Median(limits);
}

void BM_StreamWhilePainting(benchmark::State& state) { streamRun(state, true); }
BENCHMARK(BM_StreamWhilePainting)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same stream and session with no paint until it is fed: the reader's
// rate with the emulator at the session's size and modes, the figure the
// painted rate is measured against.
void BM_StreamUnpainted(benchmark::State& state) { streamRun(state, false); }
BENCHMARK(BM_StreamUnpainted)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
