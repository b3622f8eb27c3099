// What the running program costs while its screen stands still: the real
// nadro-desk under the end-to-end harness (a private Xvfb, the scripted
// loopback daemon on 127.0.0.1:24543), brought to one state per benchmark,
// left to settle, then watched for 10 s: the CPU time of its process (all
// threads, from its CPU clock) as a share of one core, and the frames it
// drew per second, split into frames that built the window and frames that
// only painted it again. The frames are counted by the app itself
// (RUVO_FRAME_STATS=count), which writes its counts when sent SIGUSR1 at
// the spell's start and end: a line logged at every frame would be charged
// to the app it measures.
//
// States: the machines screen with no daemon; the chat of a connected idle
// agent; the same chat while the agent works (its sidebar row shows the
// small working spinner; then also the chat's working line with its larger
// one); the session screen's offline card after the daemon went away, with
// the agent idle or working behind it.
// Goal: under 1 % of a core in every state.
// Outside reference: BM_Idle/Reference/GtkSpinner watches GTK's own
// spinner (GtkSpinner, 16 px) beside a label in a window of the app's size,
// on the same display, the same way (bench_idle_gtk_spinner); and
// BM_Idle/Reference/GtkArc30 the same window with a 16 px arc that GTK
// draws with cairo 30 times a second, the rate of the app's spinners.
//
// Reported per benchmark: the manual time is the watched spell; counters
// cpu_pct (per cent of one core), fps (frames per second), built_fps, and
// rss_MB (the process's resident memory at the spell's end; the app runs
// with the accessibility bus, which the harness reads it through).
// NADRO_SCREENSHOT_DIR saves each state's window as idle-<state>.png, and
// NADRO_BENCH_IDLE_LOGS=<folder> its standard error as idle-<state>.log.
// NADRO_BENCH_IDLE_BASELINE=<program> watches that program too, each state
// right after this build's (BM_Idle/<state>/baseline), so that an older
// build is measured beside the new one under the same load; with
// NADRO_BENCH_IDLE_BASELINE_FRAMES=log its frames are counted from its
// per-frame log (RUVO_FRAME_STATS=all), for a build that cannot count them,
// and NADRO_BENCH_IDLE_FRAMES=log does the same for this build.
//
// It binds the daemon's fixed port: run it under the shared port lock
// (flock /tmp/e2e-port.lock build/bench/idle/bench_idle).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "bench/common/proc_status.h"
#include "testing/e2e/e2e.h"
#include "testing/e2e/transcript_rows.h"

namespace {

using namespace std::chrono_literals;
using testkit::e2e::App;
using testkit::e2e::DaemonChoice;
using testkit::e2e::PortDaemon;

constexpr auto kSettle = 3s;
constexpr auto kSpell = 10s;

// The process's user and system CPU time so far, in seconds: from its CPU
// clock (nanoseconds, all threads, those ended too), else from
// /proc/<pid>/stat (in clock ticks, a hundredth of a second: one tick is
// 0.1 % of a core over the spell).
double cpuSeconds(pid_t pid) {
  clockid_t clock;
  timespec ts{};
  if (clock_getcpuclockid(pid, &clock) == 0 && clock_gettime(clock, &ts) == 0)
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name is in parentheses and may hold spaces: fields are
  // counted from after its closing one (field 3, the state, comes first).
  size_t close = all.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(all.substr(close + 2));
  std::string f;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; i++) {
    if (i == 14) utime = std::stoull(f);
    if (i == 15) stime = std::stoull(f);
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// The tree of kTree with the agent's status given.
std::string treeWith(const std::string& status) {
  std::string t = testkit::e2e::kTree;
  const std::string idle = R"("agentStatus":"idle")";
  t.replace(t.find(idle), idle.size(), R"("agentStatus":")" + status + "\"");
  return t;
}

void prepare(PortDaemon& d, const std::string& status) {
  d.Events().Greeting({testkit::e2e::kGateway, treeWith(status)});
  d.Transcripts().SetRows("s1", {testkit::e2e::userRow("u1", "Why does login fail?"),
                                 testkit::e2e::agentRow("a1", "The session cookie expired early. I fixed the check.")});
}

bool openChat(App& app) {
  return testkit::e2e::PickChat(app, "Fix the login bug") && app.WaitFor("table row", "Why does login fail?");
}

// Whether frames are counted from the per-frame log rather than by the app.
bool logFrames(const char* setting) {
  const char* v = std::getenv(setting);
  return v && std::string(v) == "log";
}

// The app's frame counts, written on SIGUSR1 under RUVO_FRAME_STATS=count
// (the reference writes its own line, every frame painted again): the next
// such line after the `seen` already written; false when none comes.
bool askFrames(const App& app, bool reference, int& seen, App::Drawn& d) {
  const std::string_view what = reference ? "gtk spinner: frames painted: " : "ruvo: frames drawn: ";
  app.Signal(SIGUSR1);
  std::string line;
  bool got = testkit::e2e::Eventually([&] {
    const std::string err = app.Stderr();
    int n = 0;
    for (size_t at = err.find(what); at != std::string::npos; at = err.find(what, at + what.size())) {
      size_t end = err.find('\n', at);
      if (end == std::string::npos) break;
      if (++n == seen + 1) line = err.substr(at + what.size(), end - at - what.size());
    }
    return !line.empty();
  });
  if (!got) return false;
  seen++;
  unsigned long long built = 0, repainted = 0;
  if (reference ? std::sscanf(line.c_str(), "%llu", &repainted) != 1
                : std::sscanf(line.c_str(), "%llu built, %llu painted again", &built, &repainted) != 2)
    return false;
  d.built = int(built);
  d.repainted = int(repainted);
  return true;
}

struct State {
  std::string program;  // empty: this build's nadro-desk
  DaemonChoice daemon;
  std::string status;  // the agent's, with the scripted daemon
  std::function<bool(App&)> reach;
  bool logFrames = false;  // counted from the per-frame log
  bool reference = false;  // the outside reference (program names it)
  std::map<std::string, std::string> env{};  // more of the program's environment
};

// The first GTK 3 program on an X display probes GLX for its visuals (with
// Mesa's software renderer that loads LLVM, some 45 MB resident) and keeps
// the answer on the root window for every later one; on a desktop some GTK
// program has always run before. One untimed start of the GTK reference
// leaves that answer, so the first state's memory is not charged for it.
void warmDisplay() {
  static bool warm = false;
  if (warm) return;
  warm = true;
  testkit::e2e::Home home;
  testkit::e2e::Options o;
  o.Program = GTK_SPINNER;
  o.Daemon = DaemonChoice::None;
  App app(home, o);
  if (!app.StartError().empty()) return;
  app.WaitWindow();
  app.Signal(SIGTERM);
  app.Wait();
}

void watch(benchmark::State& state, const std::string& name, const State& s) {
  if (!testkit::e2e::DisplayUp()) {
    state.SkipWithError("no Xvfb");
    return;
  }
  warmDisplay();
  for (auto _ : state) {
    testkit::e2e::Home home;
    testkit::e2e::Options o;
    o.Env = {{"NADRO_DATA_DIR", home.Path("data").string()}, {"RUVO_FRAME_STATS", s.logFrames ? "all" : "count"}};
    o.Env.insert(s.env.begin(), s.env.end());
    o.Daemon = s.daemon;
    o.Program = s.program;
    if (s.daemon == DaemonChoice::Scripted) o.Prepare = [&](PortDaemon& d) { prepare(d, s.status); };
    App app(home, o);
    if (!app.StartError().empty()) {
      state.SkipWithError(app.StartError().c_str());
      return;
    }
    if (app.WaitWindow() == 0 || !s.reach(app)) {
      state.SkipWithError(("the app did not reach the state " + name).c_str());
      return;
    }
    std::this_thread::sleep_for(kSettle);
    // For a profiler to attach to the spell (perf record -p <pid>).
    std::fprintf(stderr, "watching %s: pid %d for %d s\n", name.c_str(), int(app.Pid()),
                 int(std::chrono::seconds(kSpell).count()));
    // The counts are asked for inside the timed spell, so that the frames
    // counted are those drawn within it.
    int seen = 0;
    App::Drawn f0, f1;
    double c0 = cpuSeconds(app.Pid());
    auto t0 = std::chrono::steady_clock::now();
    bool counted = s.logFrames ? (f0 = app.Frames(), true) : askFrames(app, s.reference, seen, f0);
    auto tf0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kSpell);
    counted = counted && (s.logFrames ? (f1 = app.Frames(), true) : askFrames(app, s.reference, seen, f1));
    auto tf1 = std::chrono::steady_clock::now();
    double c1 = cpuSeconds(app.Pid());
    const double rss = double(benchcommon::RssKB(app.Pid())) / 1024;
    double spell = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Frames a second between the two counts' arrivals.
    double counting = std::chrono::duration<double>(tf1 - tf0).count();
    if (!counted) {
      state.SkipWithError(("the app did not tell its frames in " + name).c_str());
      return;
    }
    app.Screenshot("idle-" + name);
    if (const char* dir = std::getenv("NADRO_BENCH_IDLE_LOGS"); dir && *dir)
      std::ofstream(std::string(dir) + "/idle-" + name + ".log") << app.Stderr();
    state.SetIterationTime(spell);
    state.counters["cpu_pct"] = 100 * (c1 - c0) / spell;
    state.counters["fps"] = double(f1.All() - f0.All()) / counting;
    state.counters["built_fps"] = double(f1.built - f0.built) / counting;
    state.counters["rss_MB"] = rss;
    app.Signal(SIGTERM);
    app.Wait();
  }
}

void one(const std::string& label, const std::string& shot, State st) {
  benchmark::RegisterBenchmark(("BM_Idle/" + label).c_str(), [shot, st](benchmark::State& b) { watch(b, shot, st); })
      ->UseManualTime()
      ->Unit(benchmark::kSecond)
      ->Iterations(1);
}

void reg(const std::string& name, State s) {
  s.logFrames = logFrames("NADRO_BENCH_IDLE_FRAMES");
  one(name, name, s);
  if (const char* base = std::getenv("NADRO_BENCH_IDLE_BASELINE"); base && *base) {
    s.program = base;
    s.logFrames = logFrames("NADRO_BENCH_IDLE_BASELINE_FRAMES");
    one(name + "/baseline", name + "-baseline", s);
  }
}

// The agent's own working line in the chat, beside its row's spinner.
bool working(App& app) {
  auto& events = app.Daemon()->Events();
  return testkit::e2e::Eventually([&] {
    events.Push(R"({"agentStatus":{"source":"claude","session":"s1","status":"working"}})");
    return app.Tree().find("Working") != std::string::npos;
  });
}

// The daemon goes away: new event connections are refused, the open one
// closes, and the session screen shows its offline card.
bool offline(App& app) {
  auto& events = app.Daemon()->Events();
  events.Refuse(testkit::daemon::Reply::Error(503, "stopped"));
  events.CloseAll(1001, "going away");
  return app.WaitFor("dialog", "Can't reach the nadro daemon");
}

const bool kRegistered = [] {
  reg("Machines", {"", DaemonChoice::None, "", [](App& app) { return app.WaitFor("push button", "This machine"); }});
  reg("ChatIdle", {"", DaemonChoice::Scripted, "idle", openChat});
  // The agent's row in the sidebar shows its small working spinner.
  reg("ChatWorkingRow", {"", DaemonChoice::Scripted, "working", openChat});
  // And the chat its working line.
  reg("ChatWorking", {"", DaemonChoice::Scripted, "working", [](App& app) { return openChat(app) && working(app); }});
  reg("Offline", {"", DaemonChoice::Scripted, "idle", [](App& app) { return openChat(app) && offline(app); }});
  // Offline while the last tree heard had the agent working: its row's
  // spinner turns behind the card.
  reg("OfflineWorkingRow", {"", DaemonChoice::Scripted, "working", [](App& app) { return openChat(app) && offline(app); }});
  // And the chat's working line too.
  reg("OfflineWorking", {"", DaemonChoice::Scripted, "working",
                         [](App& app) { return openChat(app) && working(app) && offline(app); }});
  State gtk{GTK_SPINNER, DaemonChoice::None, "", [](App&) { return true; }};
  gtk.reference = true;
  one("Reference/GtkSpinner", "Reference-GtkSpinner", gtk);
  gtk.env = {{"GTK_SPINNER_FPS", "30"}};
  one("Reference/GtkArc30", "Reference-GtkArc30", gtk);
  return true;
}();

}  // namespace
