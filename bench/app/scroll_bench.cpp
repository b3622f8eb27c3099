// The whole window of the running program scrolled by the wheel, beside
// headless Chromium scrolling the same transcript as one HTML page, in the
// same run.
//
// BM_DeskChatWheel: nadro-desk as the end-to-end harness starts it (its
// display, Xvfb 3840x2160 with openbox and the accessibility bus, with
// GDK_SCALE=2: the window's 1440 × 900 points are 2880 × 1800 pixels),
// against the loopback test daemon on the fixed port. The sidebar holds 50
// agents in three workspaces; the focused agent's chat shows the 2,000-row
// transcript of bench/common/chat_transcript.h (pictures served by the
// daemon), picked as a user does (its row, then the header's Chat); the
// rail's Diff tab lists the changes of a git repository (edits in five
// files, one staged, one new file). Once the window has stopped drawing,
// the wheel (XTest button 4) turns up over the chat, one click every
// 1/60 s, kClicks clicks. The program logs every frame's steps
// (RUVO_FRAME_STATS=all); the frames logged from the first click until the
// window stopped drawing after the last are the figures:
//   frame_p50_ms, frame_p99_ms   the whole frame (goal: under 4 and 8.3);
//   <step>_p50_ms, <step>_p99_ms for build, layout, paint, present (the
//                                rasterising and the put of the pixels) and
//                                other (the accessibility tree and the rest);
//   slow_<step>_ms               each step's mean over the slowest 1% of
//                                frames (by their whole time);
//   frames, multi_pass_frames    frames drawn, and those that built the view
//                                more than once;
//   render_thread_p50_ms, _p99_ms, render_thread_frames
//                                the frames drawn on the window's render
//                                thread (beside the main thread, not in
//                                the frame's time) and their drawing time;
//   shown_p50_ms, shown_p99_ms   the main thread's time putting each such
//                                frame to the window once drawn (in the
//                                frame's time only when the next frame
//                                found it still in flight);
//   window_w, window_h           the window's size in pixels.
// Then the rest case: 10 s with nothing changing (the pointer still over
// the chat):
//   rest_frames                  frames the program drew (goal: 0);
//   rest_cpu_ms                  the process's CPU time (user and system,
//                                /proc/<pid>/stat; goal: 0).
// NADRO_SCREENSHOT_DIR=<dir> saves the window before and after the scroll.
// NADRO_BENCH_PERF=<file> records the call stacks of the program's main
// thread, where its frames run, over the scroll into file (perf record,
// DWARF unwinding at 250 Hz), for perf report; and those of all its
// threads over the rest into <file>.rest.
// NADRO_BENCH_PROGRAM=<path> starts that copy of the program instead of the
// build's (another build's binary beside its shared libraries), so two
// builds can be measured one after the other on the same machine.
//
// BM_ChromiumChatWheel, the outside reference: the same texts as one page
// (a scroller of 1440 × 900 CSS pixels at device scale 2) in headless
// Chromium, driven over its DevTools pipe by tools/renderpage/wheelframes.mjs:
// kClicks wheel events of 40 px, one a frame, frames not held to the
// display's rate:
//   chromium_work_p50_ms, _p99_ms      each frame's rendering work on the
//                                      main thread (style, layout, paint,
//                                      commit; rasterising, on Chromium's
//                                      own threads, is not in it);
//   chromium_frame_p50_ms, _p99_ms     the gaps between frames;
//   chromium_frames.
//
// The daemon's port is taken under the harness's machine-wide lock (see
// testing/e2e): run it in a network namespace of its own.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json/json.h"
#include "base/os/exec.h"
#include "bench/common/chat_transcript.h"
#include "internal/i18n/i18n.h"
#include "testing/daemon/files.h"
#include "testing/daemon/gitdiff.h"
#include "testing/display/display.h"
#include "testing/e2e/e2e.h"
#include "testing/paths.h"
#include "testing/temp_dir.h"

// Xlib last: its macros clash with the names above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace e2e = testkit::e2e;
namespace daemon = testkit::daemon;

constexpr int kClicks = 1200;
constexpr int kAgents = 50;

// The display this bench starts: room for the window at scale 2.
const bool kScreen = [] {
  ::setenv("NADRO_XVFB_SCREEN", "3840x2160x24", 0);
  return true;
}();

std::string tr(const char* key) { return nadro::i18n::Translate("en", key, nullptr); }

// Three workspaces of tmux windows, one agent each; the first, focused,
// runs claude in session s1 in the folder cwd, titled "Fix the login bug".
std::string tree(const std::string& cwd) {
  static const char* groups[] = {"api", "web", "ops"};
  // No agent is working: a working agent's row animates, and the rest case
  // needs a window with nothing changing.
  static const char* statuses[] = {"idle", "done", "blocked", "idle"};
  std::string out = R"({"workspaces":{"kind":"tmux","groups":[)";
  int agent = 0;
  for (int g = 0; g < 3; g++) {
    if (g) out += ",";
    out += fmt::format(R"({{"id":"{}","label":"{}"{},"children":[)", groups[g], groups[g], g == 0 ? R"(,"focused":true)" : "");
    const int n = kAgents / 3 + (g < kAgents % 3 ? 1 : 0);
    for (int k = 0; k < n; k++, agent++) {
      const bool first = agent == 0;
      const std::string kind = agent % 3 == 1 ? "codex" : "claude";
      const std::string title = first ? "Fix the login bug" : fmt::format("Task {}: tidy the {} module", agent, groups[g]);
      const std::string session = "s" + std::to_string(agent + 1);
      const std::string focused = first ? R"("focused":true,)" : "";
      if (k) out += ",";
      out += fmt::format(
          R"({{"id":"@{0}",{1}"label":"{2}","agent":"{2}","agentStatus":"{3}","sessionId":"{4}","title":{5},)"
          R"("cwd":{6},"paneCount":1,"panes":[{{"id":"%{0}",{1}"label":"{2}","agent":"{2}","sessionId":"{4}"}}]}})",
          agent + 1, focused, kind, first ? "idle" : statuses[agent % 4], session, benchcommon::ChatQuoted(title),
          benchcommon::ChatQuoted(first ? cwd : "/src/" + std::string(groups[g])));
    }
    out += "]}";
  }
  return out + "]}}";
}

// A git repository with changes: five files edited (one of them staged),
// one new.
struct Repo {
  testkit::TempDir dir{"bench-app-repo"};
  std::string root;
  bool ok = true;

  Repo() {
    for (int f = 0; f < 6; f++) {
      std::string text;
      for (int l = 0; l < 200; l++) text += fmt::format("func step{}_{}(s *Session) error {{ return s.check({}) }}\n", f, l, l);
      dir.WriteFile(fmt::format("work/src/file{}.go", f), text);
    }
    root = std::filesystem::canonical(dir.Path("work")).string();
    ok = git("init -q") && git("add -A") && git("commit -qm one");
    for (int f = 0; f < 5; f++) {
      std::string text;
      for (int l = 0; l < 200; l++)
        text += l % 9 == f ? fmt::format("func step{}_{}(s *Session) error {{ return s.checkMs({}) }}\n", f, l, l * 1000)
                           : fmt::format("func step{}_{}(s *Session) error {{ return s.check({}) }}\n", f, l, l);
      dir.WriteFile(fmt::format("work/src/file{}.go", f), text);
    }
    ok = ok && git("add src/file0.go");
    dir.WriteFile("work/src/expiry.go", "package auth\n\nconst expiryMs = 3600 * 1000\n");
  }
  bool git(const std::string& args) const {
    return std::system(("GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=T "
                        "GIT_AUTHOR_EMAIL=t@example.com GIT_COMMITTER_NAME=T GIT_COMMITTER_EMAIL=t@example.com git -C " +
                        daemon::ShellQuote(root) + " " + args + " >/dev/null 2>&1")
                           .c_str()) == 0;
  }
};

// One frame line of the program's log: its whole time, its steps (build,
// layout, paint, present, other) in ms, and its build passes.
struct FrameLine {
  static constexpr int kSteps = 5;
  static constexpr const char* kNames[kSteps] = {"build", "layout", "paint", "present", "other"};
  double total = 0;
  std::array<double, kSteps> steps{};
  int passes = 1;
};

// The frame lines of the log ("ruvo: frame N took T ms: build B[ (notes)],
// layout L, paint P, present R (path), other O; ...").
std::vector<FrameLine> frameLines(const std::string& log) {
  std::vector<FrameLine> out;
  std::istringstream in(log);
  for (std::string l; std::getline(in, l);) {
    if (l.rfind("ruvo: frame ", 0) != 0) continue;
    FrameLine f;
    size_t took = l.find(" took ");
    if (took == std::string::npos) continue;
    f.total = std::atof(l.c_str() + took + 6);
    bool ok = true;
    for (int k = 0; k < FrameLine::kSteps && ok; k++) {
      const std::string key = std::string(k == 0 ? ": " : ", ") + FrameLine::kNames[k] + " ";
      size_t at = l.find(key);
      ok = at != std::string::npos;
      if (ok) f.steps[size_t(k)] = std::atof(l.c_str() + at + key.size());
    }
    if (!ok) continue;
    if (size_t at = l.find(" passes)"); at != std::string::npos)
      f.passes = std::atoi(l.c_str() + l.rfind('(', at) + 1);
    else if (l.find("(painted again)") != std::string::npos)
      f.passes = 0;
    out.push_back(f);
  }
  return out;
}

// The frames drawn on a render thread ("ruvo: frame N drawn on the render
// thread in T ms, shown in S ms"): the drawing's time there and the
// showing's on the main thread.
std::pair<std::vector<double>, std::vector<double>> renderLines(const std::string& log) {
  std::pair<std::vector<double>, std::vector<double>> out;
  std::istringstream in(log);
  const std::string drawn = " drawn on the render thread in ", shown = " ms, shown in ";
  for (std::string l; std::getline(in, l);) {
    if (l.rfind("ruvo: frame ", 0) != 0) continue;
    size_t at = l.find(drawn), put = l.find(shown);
    if (at == std::string::npos || put == std::string::npos) continue;
    out.first.push_back(std::atof(l.c_str() + at + drawn.size()));
    out.second.push_back(std::atof(l.c_str() + put + shown.size()));
  }
  return out;
}

// The value at the percentile of v (sorted here).
double at(std::vector<double> v, size_t pc) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * pc / 100)];
}

// The process's CPU time, user and system, in ms; -1 when unreadable.
double cpuMs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = s.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream f(s.substr(close + 2));
  std::string field;
  // Fields from the state (the 3rd) on: utime and stime are the 14th and 15th.
  for (int i = 3; i < 14 && f >> field; i++) {
  }
  long long user = 0, sys = 0;
  if (!(f >> user >> sys)) return -1;
  return double(user + sys) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// Waits until the program has logged no frame for quiet (at most limit);
// false when it kept drawing.
bool waitQuiet(e2e::App& app, std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  int last = app.Frames().All();
  auto since = Clock::now();
  while (Clock::now() < end) {
    std::this_thread::sleep_for(50ms);
    const int now = app.Frames().All();
    if (now != last) {
      last = now;
      since = Clock::now();
    } else if (Clock::now() - since >= quiet) {
      return true;
    }
  }
  return false;
}

// Turns the wheel up over the point of the screen, one click a frame.
bool wheel(int x, int y, int clicks) {
  ::Display* d = XOpenDisplay(testkit::display::Shared().Display().c_str());
  if (!d) return false;
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XSync(d, False);
  auto next = Clock::now();
  for (int i = 0; i < clicks; i++) {
    next += std::chrono::microseconds(16667);
    XTestFakeButtonEvent(d, 4, True, CurrentTime);
    XTestFakeButtonEvent(d, 4, False, CurrentTime);
    XFlush(d);
    std::this_thread::sleep_until(next);
  }
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

std::pair<int, int> windowSize(unsigned long xid) {
  ::Display* d = XOpenDisplay(testkit::display::Shared().Display().c_str());
  if (!d) return {0, 0};
  XWindowAttributes a{};
  std::pair<int, int> out{0, 0};
  if (XGetWindowAttributes(d, xid, &a)) out = {a.width, a.height};
  XCloseDisplay(d);
  return out;
}

// perf record with the arguments, started and sampling; null when it did
// not start.
std::unique_ptr<base::os::Cmd> record(std::vector<std::string> args) {
  args.insert(args.begin(), {"record", "-q"});
  auto perf = std::make_unique<base::os::Cmd>("perf", std::move(args));
  if (perf->Start()) return nullptr;
  std::this_thread::sleep_for(500ms);  // its sampling set up
  return perf;
}
void stop(std::unique_ptr<base::os::Cmd>& perf) {
  if (!perf) return;
  perf->Signal(SIGINT);
  perf->Wait();
  perf.reset();
}

void BM_DeskChatWheel(benchmark::State& state) {
  // The display first: the program takes its variables from this process.
  if (!e2e::DisplayUp()) {
    state.SkipWithError("no Xvfb");
    return;
  }
  Repo repo;
  if (!repo.ok) {
    state.SkipWithError("git could not make the repository");
    return;
  }
  std::vector<std::string> rows;
  for (int i = 0; i < benchcommon::kChatRows; i++) rows.push_back(benchcommon::ChatRowJSON(i));
  std::vector<std::string> pictures;
  for (int i = 0; i < 5; i++) pictures.push_back(benchcommon::ChatPicturePNG(i));

  e2e::Home home;
  e2e::Options o;
  o.Env = {{"NADRO_DATA_DIR", home.Path("data").string()}, {"RUVO_FRAME_STATS", "all"}, {"GDK_SCALE", "2"}};
  o.Daemon = e2e::DaemonChoice::Scripted;
  if (const char* program = std::getenv("NADRO_BENCH_PROGRAM"); program && *program) o.Program = program;
  std::unique_ptr<daemon::GitDiff> viewer;
  const std::string root = repo.root;
  o.Prepare = [&](e2e::PortDaemon& d) {
    d.Events().Greeting({e2e::kGateway, tree(root)});
    d.Events().SetAgentStatus(R"({"source":"claude","session":"s1","status":"idle","cwd":)" +
                              benchcommon::ChatQuoted(root) + "}");
    d.Transcripts().SetRows("s1", rows);
    d.Scripts().Handle("/v1/transcripts/blob", [pictures](const daemon::Request& r) {
      if (r.Query("session") != "s1") return daemon::Reply::Error(404, "no such image");
      const size_t line = size_t(std::atoi(r.Query("line").c_str()));
      return daemon::Reply::Text(200, pictures[line % pictures.size()], "image/png");
    });
    daemon::ServeFolder(d.Scripts(), root);
    d.Scripts().Handle("/v1/diff/start",
                       [](const daemon::Request&) { return daemon::Reply::Json(200, R"({"url":"/diff/1/","git":true})"); });
    viewer = std::make_unique<daemon::GitDiff>(d.Scripts(), "/diff/1/", root);
  };
  e2e::App app(home, o);
  auto fail = [&](const std::string& why) {
    const std::string err = app.Stderr();
    std::fprintf(stderr, "%s\n%s\nstandard error of the program (its end):\n%s\n", why.c_str(), app.Tree().c_str(),
                 err.substr(err.size() > 4000 ? err.size() - 4000 : 0).c_str());
    state.SkipWithError(why.c_str());
  };
  if (!app.StartError().empty()) return fail(app.StartError());
  const unsigned long xid = app.WaitWindow();
  if (!xid) return fail("no window");
  if (!app.WaitFor("table row", "Fix the login bug") || !app.WaitStill("table row", "Fix the login bug") ||
      !e2e::PickChat(app, "Fix the login bug") || !app.WaitFor("push button", tr("header.copySessionId")))
    return fail("the chat did not open");
  if (!app.WaitFor("page tab", "Diff") || !app.Click("page tab", "Diff") ||
      !app.WaitFor("heading", tr("diff.groupUnstaged")) || !app.WaitFor("", "file3.go"))
    return fail("the Diff tab did not list the changes");
  // The newest rows' pictures were asked for.
  auto& scripts = app.Daemon()->Scripts();
  if (!e2e::Eventually([&] { return !scripts.Requests("/v1/transcripts/blob").empty(); }, 60s))
    return fail("no picture was asked for");
  const auto size = windowSize(xid);
  state.counters["window_w"] = size.first;
  state.counters["window_h"] = size.second;
  if (!waitQuiet(app, 1s, 60s)) return fail("the window kept drawing");
  app.Screenshot("app-wheel-before");

  for (auto _ : state) {
    const size_t from = app.Stderr().size();
    // Over the chat's column: the sidebar and the rail take the window's
    // sides.
    const int x = size.first * 55 / 100, y = size.second / 2;
    const char* perfOut = std::getenv("NADRO_BENCH_PERF");
    std::unique_ptr<base::os::Cmd> perf;
    if (perfOut && *perfOut &&
        !(perf = record({"--call-graph", "dwarf,16384", "-F", "250", "-t", std::to_string(app.Pid()), "-o", perfOut})))
      return fail("perf did not start");
    if (!wheel(x, y, kClicks)) return fail("no X connection for the wheel");
    stop(perf);
    if (!waitQuiet(app, 1s, 60s)) return fail("the window kept drawing after the wheel");
    const std::string log = app.Stderr();
    std::vector<FrameLine> frames = frameLines(log.substr(std::min(from, log.size())));
    if (frames.empty()) return fail("the wheel drew no frame");
    app.Screenshot("app-wheel-after");

    std::vector<double> total;
    for (const auto& f : frames) total.push_back(f.total);
    state.counters["frames"] = double(frames.size());
    state.counters["multi_pass_frames"] =
        double(std::count_if(frames.begin(), frames.end(), [](const FrameLine& f) { return f.passes > 1; }));
    state.counters["frame_p50_ms"] = at(total, 50);
    state.counters["frame_p99_ms"] = at(total, 99);
    std::vector<size_t> bySpeed(frames.size());
    for (size_t i = 0; i < bySpeed.size(); i++) bySpeed[i] = i;
    std::sort(bySpeed.begin(), bySpeed.end(), [&](size_t a, size_t b) { return total[a] < total[b]; });
    const size_t slow = std::max<size_t>(1, frames.size() / 100);
    for (int k = 0; k < FrameLine::kSteps; k++) {
      std::vector<double> v;
      for (const auto& f : frames) v.push_back(f.steps[size_t(k)]);
      double slowSum = 0;
      for (size_t i = frames.size() - slow; i < frames.size(); i++) slowSum += v[bySpeed[i]];
      const std::string name = FrameLine::kNames[k];
      state.counters[name + "_p50_ms"] = at(v, 50);
      state.counters[name + "_p99_ms"] = at(v, 99);
      state.counters["slow_" + name + "_ms"] = slowSum / double(slow);
    }
    // Frames drawn on the window's render thread, beside the main thread.
    auto [drawn, shown] = renderLines(log.substr(std::min(from, log.size())));
    state.counters["render_thread_frames"] = double(drawn.size());
    state.counters["render_thread_p50_ms"] = at(drawn, 50);
    state.counters["render_thread_p99_ms"] = at(drawn, 99);
    state.counters["shown_p50_ms"] = at(shown, 50);
    state.counters["shown_p99_ms"] = at(shown, 99);
    state.SetIterationTime(at(total, 99) / 1000);

    // The rest: nothing changes for 10 s.
    if (perfOut && *perfOut &&
        !(perf = record({"-g", "-p", std::to_string(app.Pid()), "-o", std::string(perfOut) + ".rest"})))
      return fail("perf did not start");
    const int restFrom = app.Frames().All();
    const double cpu0 = cpuMs(app.Pid());
    std::this_thread::sleep_for(10s);
    state.counters["rest_frames"] = app.Frames().All() - restFrom;
    state.counters["rest_cpu_ms"] = cpuMs(app.Pid()) - cpu0;
    stop(perf);
  }
  app.Signal(SIGTERM);
  app.Wait(10s);
}
BENCHMARK(BM_DeskChatWheel)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// What wheelframes.mjs prints.
struct WheelFrames {
  std::vector<double> Frames, Work;
  double ScrollTop = 0;
  static constexpr auto JsonMembers() {
    return base::json::Fields("WheelFrames", base::json::Field("frames", &WheelFrames::Frames),
                              base::json::Field("work", &WheelFrames::Work),
                              base::json::Field("scrollTop", &WheelFrames::ScrollTop));
  }
};

void BM_ChromiumChatWheel(benchmark::State& state) {
  testkit::TempDir dir{"bench-app-chromium"};
  dir.WriteFile("page.html", benchcommon::ChatPageHTML("</body></html>\n"));
  WheelFrames r;
  for (auto _ : state) {
    base::os::Cmd run("node", {NADRO_SOURCE_DIR + "/tools/renderpage/wheelframes.mjs", dir.Path("page.html").string(),
                               dir.Path("profile").string(), "1440", "900", "2", "720", "450",
                               std::to_string(kClicks), "-40"});
    base::os::CmdOutput out = run.Output();
    if (!out.ok()) {
      state.SkipWithError(("wheelframes.mjs: " + out.err.Message()).c_str());
      return;
    }
    if (base::Error e = base::json::Unmarshal(out.output, r); e || r.Work.empty()) {
      state.SkipWithError(("no frame times from chromium: " + (e ? e.Message() : out.output.substr(0, 200))).c_str());
      return;
    }
    state.SetIterationTime(at(r.Work, 99) / 1000);
  }
  state.counters["chromium_work_p50_ms"] = at(r.Work, 50);
  state.counters["chromium_work_p99_ms"] = at(r.Work, 99);
  state.counters["chromium_frame_p50_ms"] = at(r.Frames, 50);
  state.counters["chromium_frame_p99_ms"] = at(r.Frames, 99);
  state.counters["chromium_frames"] = double(r.Frames.size());
}
BENCHMARK(BM_ChromiumChatWheel)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
