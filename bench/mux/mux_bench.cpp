// The herdr-core driver against the fake server, beside tmux doing the same
// work on a private server:
//  - SidebarWorkspaces over 200 live headless terminals (20 spaces x 10
//    tabs) against `tmux list-panes -a -F` over 200 panes;
//  - SendText of 1 KiB against `tmux send-keys -l` of the same 1 KiB.
// Each reports the p50 and p99 latency in microseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "bench/common/latency.h"
#include "base/os/exec.h"
#include "hook/mux/hc/document.h"
#include "hook/mux/hc/hc.h"
#include "testing/fakemux/fakemux.h"

namespace {

using benchcommon::Timed;
using hook::mux::Location;
using Clock = std::chrono::steady_clock;

const std::string kText(1024, 'x');

// The constructor starts the terminals and writes a document that refers to them by id, so the ids
// in both must stay the same.
struct Fake {
  testkit::FakeMux fm;
  hook::mux::hc::Driver d;
  Fake() {
    std::string doc = R"({"spaces":[)";
    // n numbers the tabs across all spaces: space 3, tab 4 gives terminal "t34", tab "tbt34" and
    // block "pdt34".
    int n = 0;
    for (int s = 0; s < 20; s++) {
      doc += (s ? "," : "") + std::string(R"({"id":"sp)") + std::to_string(s) + R"(","name":"","folder":"/tmp","tabs":[)";
      for (int t = 0; t < 10; t++, n++) {
        std::string id = "t" + std::to_string(n);
        // Each terminal is spawned before the document naming it is stored; the long sleep keeps
        // it alive during the runs.
        fm.Command("spawn " + id + " / sleep 3600");
        doc += (t ? "," : "") + std::string(R"({"id":"tb)") + id + R"(","name":"","root":{"id":"tb)" + id +
               R"(","type":"row","children":[{"id":"pd)" + id + R"(","type":"block","content":{"terminal":")" + id +
               R"("}}]}})";
      }
      doc += "]}";
    }
    doc += "]}";
    // The sink reads and drops what BM_SendText sends, so input does not pile up. It is left out
    // of the document and adds nothing to the sidebar tree.
    fm.Command("spawn sink / sh -c cat>/dev/null");
    auto v = base::json::Parse(doc).value();
    (void)hook::mux::hc::editDocument(base::Context(), fm.SocketOf("default"), [&](base::json::Value& d) {
      // This d is the stored document, not the driver member of the same name; it is replaced
      // whole, whatever it held before.
      d = v;
      return base::Error();
    });
  }
};

// Built on first use and shared by both driver benchmarks, so the 200 terminals are spawned once.
Fake& TheFake() {
  static Fake* f = new Fake();
  return *f;
}

void BM_SidebarWorkspaces(benchmark::State& state) {
  Fake& f = TheFake();
  Location loc{"hc", "", "", "", ""};
  Timed(state, [&] {
    // One group is expected for each of the 20 spaces, so an empty or partial tree is not reported
    // as a fast listing.
    auto t = f.d.SidebarWorkspaces(base::Context(), loc);
    if (!t.ok() || t->Groups.size() != 20) state.SkipWithError("tree");
  });
}
BENCHMARK(BM_SidebarWorkspaces)->Iterations(200)->UseRealTime();

void BM_SendText(benchmark::State& state) {
  Fake& f = TheFake();
  Location loc{"hc", "", "", "sink", ""};
  Timed(state, [&] {
    // SendText returns an error that tests true on failure.
    if (f.d.SendText(base::Context(), loc, kText)) state.SkipWithError("send");
  });
}
BENCHMARK(BM_SendText)->Iterations(500)->UseRealTime();

struct Tmux {
  testkit::TempDir dir{"bench-tmux"};
  std::string sock = dir.Path("tmux.sock").string();
  bool Run(std::vector<std::string> args) {
    // These options belong to tmux itself and must stand before the command name. The socket keeps
    // the user's own server out of it, and /dev/null stands in for the user's configuration.
    args.insert(args.begin(), {"-S", sock, "-f", "/dev/null"});
    base::os::Cmd c("tmux", args);
    // tmux sets TMUX inside its panes; blanking it keeps an outer session from showing through
    // when the benchmark is started in one.
    c.AddEnv("TMUX=");
    // Every call starts a tmux client, so the tmux timings include a process start.
    return c.Output().ok();
  }
  Tmux() {
    for (int s = 0; s < 20; s++) {
      std::string name = "s" + std::to_string(s);
      // A detached session has no terminal to take its size from, hence the explicit 80 by 24.
      Run({"new-session", "-d", "-s", name, "-x", "80", "-y", "24", "sleep", "3600"});
      // Starts at 1 because new-session already made one window: 1 + 9 gives 10 per session, 200
      // over the 20 sessions.
      for (int w = 1; w < 10; w++) Run({"new-window", "-t", name, "sleep", "3600"});
    }
    Run({"new-session", "-d", "-s", "sink", "sh", "-c", "cat>/dev/null"});
  }
  ~Tmux() { Run({"kill-server"}); }
};

Tmux& TheTmux() {
  static Tmux* t = new Tmux();
  return *t;
}

void BM_TmuxListPanes(benchmark::State& state) {
  Tmux& t = TheTmux();
  Timed(state, [&] {
    if (!t.Run({"list-panes", "-a", "-F",
                "#{session_name}\t#{window_index}\t#{pane_index}\t#{pane_pid}\t#{pane_current_path}\t#{"
                "pane_current_command}\t#{pane_title}"}))
      state.SkipWithError("list-panes");
  });
}
BENCHMARK(BM_TmuxListPanes)->Iterations(200)->UseRealTime();

void BM_TmuxSendKeys(benchmark::State& state) {
  Tmux& t = TheTmux();
  Timed(state, [&] {
    // With -l the text is typed as it is, without a lookup of key names such as Enter.
    if (!t.Run({"send-keys", "-l", "-t", "sink", kText})) state.SkipWithError("send-keys");
  });
}
// The same 500 iterations as BM_SendText, so both sets of percentiles rest on equally many
// samples.
BENCHMARK(BM_TmuxSendKeys)->Iterations(500)->UseRealTime();

}  // namespace
