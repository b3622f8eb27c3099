// The Vez and tuios drivers' pane listings against their fakes, beside
// tmux's listing in mux_bench.cpp (BM_TmuxListPanes, same 200 panes):
//  - Vez ListPanes of one session view of 20 windows x 10 terminal blocks:
//    the view, then 600 block calls on the one shared connection; the
//    process's peak thread count while listing is reported too;
//  - tuios ListPanes of 200 windows.
// Each reports the p50 and p99 latency in microseconds.
#include <benchmark/benchmark.h>
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "bench/common/latency.h"
#include "hook/mux/tuios/tuios.h"
#include "hook/mux/vez/vez.h"
#include "testing/fakemux/program.h"
#include "testing/temp_dir.h"

namespace {

using hook::mux::Location;
using Clock = std::chrono::steady_clock;

// Linux keeps one entry under /proc/self/task for each live thread of the process, so counting
// them gives the thread count; 0 means the directory could not be opened.
int Threads() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    // "." and ".." are listed too and would add two to the count.
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') n++;
    closedir(d);
  }
  return n;
}

const std::string kSession = "session:11111111-1111-1111-1111-111111111111";

// The zero padding to 12 digits gives each id the same length: Block(7) ends in 000000000007. The
// whole id is 42 characters, within the buffer.
std::string Block(int n) {
  char id[64];
  snprintf(id, sizeof id, "block:aaaaaaaa-0000-0000-0000-%012d", n);
  return id;
}

// The members depend on their order: the socket path is made from dir, and the fake is started
// with that path. Destruction runs backwards, so the fake goes before its directory.
struct VezFake {
  testkit::TempDir dir{"bench-vez"};
  std::string socket = dir.path().string() + "/server.sock";
  testkit::FakeProgram fake{{NADRO_FAKEVEZ, "--socket", socket}};
  VezFake() {
    std::string windows;
    // n runs on across the windows while b starts again in each: window 3, block 4 is n = 34, with
    // the title "pane 34" and pid 1034.
    for (int w = 0, n = 0; w < 20; w++) {
      std::string blocks;
      for (int b = 0; b < 10; b++, n++)
        blocks += std::string(b ? "," : "") + R"({"id":")" + Block(n) +
                  R"(","creator":"app.vez.terminal","title":"pane )" + std::to_string(n) +
                  R"(","pwd":"file://host/home/me/p)" + std::to_string(n) + R"(","process":{"pid":)" +
                  std::to_string(1000 + n) + R"(,"name":"zsh","argv0":"-zsh"}})";
      // Block(w * 10) is the first block of window w, so the focused id names a block that the
      // window really holds.
      windows += std::string(w ? "," : "") + R"({"id":"window:)" + std::to_string(w) +
                 R"(","label":"w","focused":")" + Block(w * 10) + R"(","layers":[{"id":"l","bounds":[0,0,80,24],"blocks":[)" +
                 blocks + "]}]}";
    }
    // The state is sent once, complete. Its session id has to be kSession, since that is the
    // session the benchmark's Location asks for.
    fake.Command(R"(state {"sessions":[{"id":")" + kSession + R"(","label":"bench","active":"window:0","windows":[)" +
                 windows + "]}]}");
  }
};

void BM_VezListPanes(benchmark::State& state) {
  static VezFake* f = new VezFake();
  hook::mux::vez::Driver d;
  Location loc{"vez", kSession, "", "", f->socket};
  std::atomic<bool> sampling{true};
  std::atomic<int> peak{0};
  std::thread sampler([&] {
    while (sampling) {
      // Only this thread writes peak, so a separate load and store lose no update.
      peak = std::max(peak.load(), Threads() - 1);  // less the sampler
      // Threads that come and go between two samples are not seen, so the peak is a lower bound.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::vector<double> us;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto panes = d.ListPanes(base::Context(), loc);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    // Checked after the clock is read, so it costs the sample nothing. Index 199 is window 19,
    // block 9; its title shows that the blocks came back in the order they were laid out.
    if (!panes.ok() || panes->size() != 200 || (*panes)[199].Title != "pane 199") state.SkipWithError("listing");
  }
  // The flag must be cleared before the join, or the sampler would loop forever; the join comes
  // before peak is read for the report.
  sampling = false;
  sampler.join();
  benchcommon::ReportPercentiles(state, us);
  state.counters["peak_threads"] = peak.load();
}
// Wall time is used because CPU time would leave out the waits for the fake's replies.
BENCHMARK(BM_VezListPanes)->Iterations(200)->UseRealTime();

struct TuiosFake {
  testkit::TempDir dir{"bench-tuios"};
  std::string socket = dir.path().string() + "/tuios.sock";
  testkit::FakeProgram fake{{NADRO_FAKETUIOS, "--socket", socket}};
  TuiosFake() {
    // Ten windows go to each session: i = 57 sends "window s5 w57 7 0 title - /home/me zsh".
    for (int i = 0; i < 200; i++)
      fake.Command("window s" + std::to_string(i / 10) + " w" + std::to_string(i) + " " + std::to_string(i % 10) +
                   " 0 title - /home/me zsh");
  }
};

void BM_TuiosListPanes(benchmark::State& state) {
  static TuiosFake* f = new TuiosFake();
  hook::mux::tuios::Driver d;
  // No session is named here, yet all 200 windows of the 20 sessions are expected back.
  Location loc{"tuios", "", "", "", f->socket};
  std::vector<double> us;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto panes = d.ListPanes(base::Context(), loc);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (!panes.ok() || panes->size() != 200) state.SkipWithError("listing");
  }
  benchcommon::ReportPercentiles(state, us);
}
BENCHMARK(BM_TuiosListPanes)->Iterations(200)->UseRealTime();

}  // namespace
