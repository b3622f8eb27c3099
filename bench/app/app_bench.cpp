// Start-up of the whole program beside a plain GTK 3 program started alike
// in the same run, on the benchmarks' private X display (no window manager):
// from exec to the first damage report of the program's mapped top-level
// window (its first frame), with no daemon and a fresh home each time; then
// the program's resident memory 3 s later, idle (the process itself; web
// content processes it starts are apart).
//
// Goals: first frame under 300 ms; idle resident memory under 150 MB.
// NADRO_BENCH_DESK_BEFORE=<path> adds another build of the program to the
// same run (see the end of this file).
// Reported per benchmark: the manual time is the first frame; the counter
// rss_MB the idle resident memory.
//
// Each benchmark starts its program once untimed first. The first GTK 3
// program on an X display probes GLX for its visuals (with Mesa's software
// renderer that loads LLVM, a few hundred milliseconds) and keeps the answer
// on the root window (the GDK_VISUALS property) for every later one; on a
// desktop session some GTK 3 program has always run before. Without the
// warm-up whichever benchmark ran first would pay it in one iteration.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/proc_status.h"
#include "testing/display/display.h"
#include "testing/e2e/e2e.h"

// Xlib last: its macros clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Display {
  ::Display* x = nullptr;
  int damageEvent = 0, damageError = 0;
  Atom pidAtom = 0;

  Display() {
    if (!testkit::display::Shared().Ok()) return;
    x = XOpenDisplay(testkit::display::Shared().Display().c_str());
    if (!x || !XDamageQueryExtension(x, &damageEvent, &damageError)) {
      x = nullptr;
      return;
    }
    pidAtom = XInternAtom(x, "_NET_WM_PID", False);
    // Windows of the programs come and go under this connection's requests.
    XSetErrorHandler([](::Display*, XErrorEvent*) { return 0; });
    XSelectInput(x, DefaultRootWindow(x), SubstructureNotifyMask);
  }

  long pidOf(::Window w) {
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(x, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) == 0 && data &&
        n == 1)
      pid = reinterpret_cast<long*>(data)[0];
    if (data) XFree(data);
    return pid;
  }

  // Waits for the next X event up to the deadline.
  bool next(XEvent& e, Clock::time_point end) {
    while (!XPending(x)) {
      if (Clock::now() >= end) return false;
      std::this_thread::sleep_for(200us);
    }
    XNextEvent(x, &e);
    return true;
  }
};

Display& display() {
  static Display d;
  return d;
}

pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; e++) {
    std::string kv = *e;
    size_t eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : extra) env[k] = v;
  std::vector<std::string> envs;
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  std::vector<char*> av, ev;
  for (auto a : argv) av.push_back(strdup(a.c_str()));
  av.push_back(nullptr);
  for (auto& e : envs) ev.push_back(e.data());
  ev.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, av[0], &fa, nullptr, av.data(), ev.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  for (char* a : av) free(a);
  return pid;
}

// One start: the time to the first frame, and the idle RSS in KB.
bool startOnce(const std::vector<std::string>& argv, double& seconds, long& kb, std::string& why) {
  Display& d = display();
  testkit::e2e::Home home;
  auto env = home.Env();
  env["NADRO_ANALYTICS"] = "0";
  env["NADRO_DATA_DIR"] = home.Path("data").string();
  while (XPending(d.x)) {
    XEvent skip;
    XNextEvent(d.x, &skip);
  }
  auto t0 = Clock::now();
  pid_t pid = spawn(argv, env);
  if (pid <= 0) {
    why = "cannot start " + argv[0];
    return false;
  }
  auto end = t0 + 60s;
  Damage damage = 0;
  bool framed = false;
  XEvent e;
  while (!framed && d.next(e, end)) {
    if (e.type == MapNotify && !damage && d.pidOf(e.xmap.window) == pid) {
      damage = XDamageCreate(d.x, e.xmap.window, XDamageReportNonEmpty);
      XFlush(d.x);
    } else if (damage && e.type == d.damageEvent + XDamageNotify) {
      seconds = std::chrono::duration<double>(Clock::now() - t0).count();
      framed = true;
    }
  }
  if (framed) {
    std::this_thread::sleep_for(3s);  // idle time before the memory is read
    kb = benchcommon::RssKB(pid);
  } else {
    why = argv[0] + " showed no frame within 60 s";
  }
  // The damage object goes with the window.
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return framed;
}

void run(benchmark::State& state, const std::vector<std::string>& argv) {
  if (!display().x) {
    state.SkipWithError("no Xvfb with the DAMAGE extension");
    return;
  }
  // One start; false (the benchmark skipped with the reason) when it failed.
  double s = 0;
  long kb = 0;
  auto start = [&] {
    std::string why;
    if (startOnce(argv, s, kb, why)) return true;
    state.SkipWithError(why.c_str());
    return false;
  };
  if (!start()) return;  // the untimed one
  double rss = 0;
  int64_t n = 0;
  for (auto _ : state) {
    if (!start()) return;
    state.SetIterationTime(s);
    rss += double(kb) / 1024;
    n++;
  }
  if (n) state.counters["rss_MB"] = rss / double(n);
}

void BM_DeskFirstFrame(benchmark::State& state) { run(state, {testkit::e2e::DeskBinary()}); }
void BM_Gtk3DemoFirstFrame(benchmark::State& state) { run(state, {"/usr/bin/gtk3-demo"}); }

BENCHMARK(BM_DeskFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Gtk3DemoFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// NADRO_BENCH_DESK_BEFORE names another build of the program (beside the
// libraries it loads from its folder) to measure in the same run, for a
// before-and-after comparison of a change.
const bool kBefore = [] {
  const char* before = std::getenv("NADRO_BENCH_DESK_BEFORE");
  if (!before || !*before) return false;
  benchmark::RegisterBenchmark("BM_DeskBeforeFirstFrame",
                               [path = std::string(before)](benchmark::State& state) { run(state, {path}); })
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5);
  return true;
}();

}  // namespace
