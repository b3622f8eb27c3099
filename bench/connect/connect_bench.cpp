// Connecting to a saved host, cold, beside plain ssh in the same run. The
// host is the loopback test daemon behind the real sshd on 127.0.0.1 (its
// ssh wrapper first on the app's PATH).
//
// BM_ClickToMainContent: nadro-desk starts in a fresh home that remembers
// the host; once the host's row shows the daemon's version, the control
// master its probe left is ended (so the click dials ssh afresh), and the
// time runs from the click on the row to the main content showing (the
// sidebar's footer on the accessibility bus, polled every millisecond: the
// frame that built it is on screen by then).
//
// BM_SshForwardVersion: `ssh -W 127.0.0.1:<daemon port>` through the same
// server, carrying one GET of /v1/version, from exec to the reply's last
// byte.
//
// Goal: the click within 1.5× the ssh reference plus one frame (16.7 ms),
// and under 1 s.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/daemon/daemon.h"
#include "testing/daemon/sockets.h"
#include "testing/display/display.h"
#include "testing/e2e/e2e.h"
#include "testing/e2e/internal.h"
#include "testing/sshd/sshd.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace e2e = testkit::e2e;

constexpr char kTree[] =
    R"({"workspaces":{"kind":"tmux","groups":[{"id":"backend","label":"backend","focused":true,"children":[)"
    R"({"id":"@1","label":"claude","focused":true,"agent":"claude","agentStatus":"idle","sessionId":"s1",)"
    R"("title":"Tidy the parser","cwd":"/src/app","paneCount":1,)"
    R"("panes":[{"id":"%1","label":"claude","focused":true,"agent":"claude","sessionId":"s1"}]}]}]}})";

// The server and the daemon behind it, for the whole run.
struct Rig {
  testkit::sshd::Server sshd;
  testkit::daemon::Daemon daemon;
  testkit::daemon::EventsEndpoint events{daemon};
  Rig() { events.Greeting({e2e::kGateway, kTree}); }
  std::string target() const { return sshd.Target(daemon.port()); }
  std::string path() const { return sshd.wrapper().substr(0, sshd.wrapper().rfind('/')) + ":/usr/bin:/bin"; }
};

Rig& rig() {
  static Rig r;
  return r;
}

// Runs argv with stdin from input; returns when its output ends (or the
// deadline passes). False when it could not start or ran past the deadline.
bool runWithInput(const std::vector<std::string>& argv, const std::string& input, std::string& output) {
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> av;
  for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  pid_t pid = -1;
  bool ok = posix_spawnp(&pid, av[0], &fa, nullptr, av.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  if (ok) (void)!::write(in[1], input.data(), input.size());
  auto end = Clock::now() + 30s;
  char buf[4096];
  while (ok) {
    pollfd p{out[0], POLLIN, 0};
    if (Clock::now() >= end) {
      ok = false;
      break;
    }
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    output.append(buf, size_t(n));
  }
  ::close(in[1]);
  ::close(out[0]);
  if (pid > 0) {
    if (!ok) ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  return ok;
}

void BM_SshForwardVersion(benchmark::State& state) {
  Rig& r = rig();
  const std::string request =
      "GET /v1/version HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  std::vector<std::string> argv = {r.sshd.wrapper(), "-o", "BatchMode=yes", "-o", "ControlMaster=no",
                                   "-o", "ControlPath=none", "-p", std::to_string(r.sshd.port()),
                                   "-W", "127.0.0.1:" + std::to_string(r.daemon.port()), "--", "127.0.0.1"};
  for (auto _ : state) {
    std::string out;
    auto t0 = Clock::now();
    bool ok = runWithInput(argv, request, out);
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!ok || out.find("\"version\":\"0.9.0\"") == std::string::npos) {
      state.SkipWithError(("ssh -W gave no version: " + out).c_str());
      return;
    }
    state.SetIterationTime(s);
  }
}

// One cold click; false with why when a step did not happen.
bool clickOnce(double& seconds, std::string& why) {
  Rig& r = rig();
  const std::string target = r.target();
  e2e::Home home;
  home.Seed("data/settings.json", R"({"nadro.recentHosts":"[\")" + target + R"(\"]"})");
  e2e::App app(home, {.Env = {{"NADRO_DATA_DIR", home.Path("data").string()},
                              {"NADRO_ANALYTICS", "0"},
                              {"PATH", r.path()}},
                      .Daemon = e2e::DaemonChoice::None});
  if (!app.StartError().empty()) return why = app.StartError(), false;
  if (!app.WaitWindow()) return why = "no window", false;
  bool probed = e2e::Eventually([&] {
    return e2e::internal::Description(app.Pid(), "push button", target).value_or("") == "v0.9.0";
  });
  if (!probed) return why = "the saved row never showed the version:\n" + app.Tree(), false;
  // End the master the probe left, so the click dials afresh.
  std::string runtime = home.Env().at("XDG_RUNTIME_DIR");
  std::string ignored;
  runWithInput({r.sshd.wrapper(), "-o", "ControlPath=" + runtime + "/nadro-desktop-ssh/%C", "-O", "exit", "-p",
                std::to_string(r.sshd.port()), "--", "127.0.0.1"},
               "", ignored);
  auto box = e2e::internal::FindShown(app.Pid(), "push button", target);
  if (!box) return why = "no row on screen", false;
  // Pointer first, so the measured click is the click alone.
  testkit::display::Shared().Run("xdotool mousemove " + std::to_string(box->x + box->w / 2) + " " +
                                 std::to_string(box->y + box->h / 2));
  auto t0 = Clock::now();
  testkit::display::Shared().Run("xdotool click 1");
  auto end = t0 + 30s;
  while (!e2e::internal::Find(app.Pid(), "push button", "Integrations")) {
    if (Clock::now() >= end) return why = "no main content within 30 s:\n" + app.Tree(), false;
    std::this_thread::sleep_for(1ms);
  }
  seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  app.Signal(SIGTERM);
  app.Wait();
  return true;
}

void BM_ClickToMainContent(benchmark::State& state) {
  if (!e2e::DisplayUp()) {
    state.SkipWithError("no Xvfb");
    return;
  }
  for (auto _ : state) {
    double s = 0;
    std::string why;
    if (!clickOnce(s, why)) {
      state.SkipWithError(why.c_str());
      return;
    }
    state.SetIterationTime(s);
  }
}

BENCHMARK(BM_SshForwardVersion)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ClickToMainContent)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
