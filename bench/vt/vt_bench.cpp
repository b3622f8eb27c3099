// vt_write on a 100 MB mixed stream of program output (ASCII, heavy SGR, CJK,
// emoji, cursor redraws, scrolling) made from a seeded recipe; the same bytes
// through libvterm's vterm_input_write and drained by tmux; and our peak
// memory with 10 MiB of scrollback. Both terminals take the stream in reads
// of kReadBytes, as from a pty; each reference reports our throughput over
// its own, both from wall time, as "ours_x".
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "bench/common/vt_stream.h"
#include "compat/ghostty-vt/ghostty_vt.h"

namespace {

constexpr size_t kStreamBytes = benchcommon::kVtStreamBytes;
// One read from a pty. libvterm 0.1.4 copies each write's text into an array
// on the stack as large as the write, so a write must stay small.
constexpr size_t kReadBytes = 64u << 10;
// Our throughput in bytes per second, once BM_VtWrite has run.
double oursRate = 0;

template <typename F>
void InReads(const std::string& s, F write) {
  for (size_t i = 0; i < s.size(); i += kReadBytes) write(s.data() + i, std::min(kReadBytes, s.size() - i));
}

// Our throughput over a reference's, given its seconds for one stream.
void ReportRatio(benchmark::State& state, double seconds) {
  if (oursRate > 0 && seconds > 0) state.counters["ours_x"] = oursRate / (static_cast<double>(kStreamBytes) / seconds);
}

// An 80x24 terminal with 10 MiB of scrollback, fed s.
GhosttyTerminal Fed(const std::string& s) {
  GhosttyTerminal t = nullptr;
  ghostty_terminal_new(nullptr, &t, 80, 24);
  size_t limit = 10u << 20;
  ghostty_terminal_set(t, GHOSTTY_TERMINAL_OPT_SCROLLBACK_LIMIT, &limit);
  InReads(s, [&](const char* p, size_t n) { ghostty_terminal_vt_write(t, reinterpret_cast<const uint8_t*>(p), n); });
  return t;
}

void BM_VtWrite(benchmark::State& state) {
  const std::string& s = benchcommon::VtStream();
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    GhosttyTerminal t = Fed(s);
    ghostty_terminal_free(t);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (seconds > 0) oursRate = static_cast<double>(state.iterations() * s.size()) / seconds;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}

// libvterm runs in a child process, so a crash of the reference is reported
// instead of ending the whole run.
void BM_LibvtermInputWrite(benchmark::State& state) {
  const std::string& s = benchcommon::VtStream();
  double total = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
      VTerm* vt = vterm_new(24, 80);
      vterm_set_utf8(vt, 1);
      vterm_screen_reset(vterm_obtain_screen(vt), 1);
      InReads(s, [&](const char* p, size_t n) { vterm_input_write(vt, p, n); });
      vterm_free(vt);
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError(("libvterm died with signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0)).c_str());
      break;
    }
    double seconds = std::chrono::duration<double>(end - start).count();
    total += seconds;
    state.SetIterationTime(seconds);
  }
  if (state.iterations() > 0) ReportRatio(state, total / static_cast<double>(state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}

// Wall time for tmux to take the whole stream from a pane's program.
void BM_TmuxDrain(benchmark::State& state) {
  const std::string& s = benchcommon::VtStream();
  std::string path = "/tmp/vt-bench-stream-" + std::to_string(getpid());
  std::ofstream(path, std::ios::binary).write(s.data(), static_cast<std::streamsize>(s.size()));
  std::string sock = "vt-bench-" + std::to_string(getpid());
  double total = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    std::string cmd = "tmux -L " + sock + " -f /dev/null new-session -d -x 80 -y 24 \"sh -c \\\"stty -opost; cat " + path +
                      "; tmux -L " + sock + " wait-for -S done\\\"\" && tmux -L " + sock + " wait-for done";
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("tmux failed");
    auto end = std::chrono::steady_clock::now();
    double seconds = std::chrono::duration<double>(end - start).count();
    total += seconds;
    state.SetIterationTime(seconds);
    std::system(("tmux -L " + sock + " kill-server 2>/dev/null").c_str());
  }
  if (state.iterations() > 0) ReportRatio(state, total / static_cast<double>(state.iterations()));
  std::remove(path.c_str());
  std::remove(("/tmp/tmux-" + std::to_string(getuid()) + "/" + sock).c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.size()));
}

// Peak resident memory of one terminal fed the stream with 10 MiB of
// scrollback, counted above the process's peak before it.
void BM_PeakMemory(benchmark::State& state) {
  const std::string& s = benchcommon::VtStream();
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  for (auto _ : state) {
    GhosttyTerminal t = Fed(s);
    size_t rows = 0;
    ghostty_terminal_get(t, GHOSTTY_TERMINAL_DATA_SCROLLBACK_ROWS, &rows);
    state.counters["scrollback_rows"] = static_cast<double>(rows);
    ghostty_terminal_free(t);
  }
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  state.counters["peak_rss_mib"] = static_cast<double>(after.ru_maxrss) / 1024.0;
  state.counters["peak_rss_growth_mib"] = static_cast<double>(after.ru_maxrss - before.ru_maxrss) / 1024.0;
}

}  // namespace

// Memory first, so the growth is ours and not libvterm's or an earlier run's.
BENCHMARK(BM_PeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VtWrite)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_LibvtermInputWrite)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TmuxDrain)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
