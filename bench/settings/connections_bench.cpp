// "Check again" in the settings sheet's Connections section with eight saved
// machines behind one real sshd on 127.0.0.1 (a test daemon each) and this
// machine's own test daemon: from the refresh until all nine rows hold a
// version and the eight remote rows a round trip. The gateway client goes
// through the in-process desktop bridge, as the app does without a local
// daemon. The sheet is drawn on a headless 900 × 700 window while the
// answers come in; every answer is followed by a frame.
//
// The reference, in the same run: eight parallel GETs of "/v1/version", each
// over a new `ssh -W` child through the host's warm control master.
//
// Reported, as medians over the iterations:
//   check_ms      "Check again" until every row is filled
//   ref_ms        the eight parallel `ssh -W` GETs
//   ratio         check_ms / ref_ms (goal: at most 1.5)
//   frame_ms      the median sheet frame while the probes run
//   frame_max_ms  the slowest sheet frame over the run (goal: under 4)
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/update_runner.h"
#include "bench/common/latency.h"
#include "base/context.h"
#include "hook/desktopbridge/desktopbridge.h"
#include "hook/hostproxy/raw_http_test.h"
#include "internal/gateway/client.h"
#include "internal/logic/memory_storage.h"
#include "internal/screens/settings/sheet.h"
#include "ruvo/ui/headless.h"
#include "testing/daemon/daemon.h"
#include "testing/sshd/sshd.h"
#include "testing/temp_dir.h"

namespace nadro::screens::settings {

// Starts a refresh and reads the rows' results.
struct ConnProbe {
  static void refresh(Sheet& s) { s.refreshConnections(); }
  static size_t versions(Sheet& s) { return s.conn_.versions.size(); }
  static size_t latencies(Sheet& s) { return s.conn_.latency.size(); }
  static bool allOK(Sheet& s) {
    for (const auto& [h, v] : s.conn_.versions)
      if (v.State != "ok") return false;
    return true;
  }
};

}  // namespace nadro::screens::settings

namespace {

namespace ui = ruvo::ui;
namespace settings = nadro::screens::settings;
namespace connect = nadro::screens::connect;
namespace gateway = nadro::gateway;
using hook::hostproxy::testhttp::Client;

constexpr int kHosts = 8;

// The saved machines: a fixed list.
class fixedHosts final : public connect::Hosts {
 public:
  explicit fixedHosts(std::vector<std::string> hosts) : hosts_(std::move(hosts)) {}
  void AddHost(const std::string&) override {}
  void ForgetHost(const std::string&) override {}
  std::string HostIcon(const std::string&) override { return ""; }
  std::map<std::string, std::string> HostNicknames() override { return {}; }
  std::string HostTransport(const std::string&) override { return "ssh"; }
  std::string LocalHostname() override { return "bench"; }
  bool TivraUseServerIP(const std::string&) override { return false; }
  std::vector<std::string> RecentHosts() override { return hosts_; }
  void RememberLocalHostname(const std::string&) override {}
  void RenameHost(const std::string&, const std::string&) override {}
  void SetHostIcon(const std::string&, const std::string&) override {}
  void SetHostNickname(const std::string&, const std::string&) override {}
  void SetHostTransport(const std::string&, const std::string&) override {}
  void SetTivraUseServerIP(const std::string&, bool) override {}

 private:
  std::vector<std::string> hosts_;
};

struct World {
  testkit::sshd::Server sshd;
  testkit::daemon::Daemon local;
  std::vector<std::unique_ptr<testkit::daemon::Daemon>> daemons;
  std::vector<std::string> targets;
  testkit::TempDir ctl{"bench"};
  std::unique_ptr<hook::desktopbridge::DesktopBridge> bridge =
      hook::desktopbridge::New("t", ctl.Path("c").string()).value();
  std::mutex mu;
  std::vector<std::thread> served;

  World() {
    for (int i = 0; i < kHosts; i++) {
      daemons.push_back(std::make_unique<testkit::daemon::Daemon>());
      targets.push_back(sshd.Target(daemons.back()->port()));
    }
    gateway::UseInProcess([this](const base::Context&) -> base::Result<int> {
      int sv[2];
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return base::Errorf("socketpair failed");
      std::lock_guard lock(mu);
      served.emplace_back([b = bridge.get(), fd = sv[1]] { b->ServeConn(fd); });
      return sv[0];
    });
  }
  ~World() {
    bridge->Close();
    std::lock_guard lock(mu);
    for (auto& t : served) t.join();
  }

  // One GET of "/v1/version" over a new `ssh -W` child of the host's master.
  bool stdioGet(int i) {
    hook::hostproxy::hostBridge* b = bridge->server().hosts().bridge(targets[size_t(i)]);
    if (!b) return false;
    auto conn = b->dialSSH(base::Context::Background());
    if (!conn.ok()) return false;
    Client c(dup((*conn)->fd()));
    bool ok = c.Send("GET /v1/version HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(daemons[size_t(i)]->port()) +
                     "\r\n\r\n");
    auto r = ok ? c.Read() : std::nullopt;
    (*conn)->Close();
    return r && r->status == 200;
  }
};

void BM_CheckAgainWithEightMachines(benchmark::State& state) {
  if (!testkit::sshd::Available()) return state.SkipWithError("sshd is not installed");
  World w;
  fixedHosts hosts(w.targets);
  gateway::Client localClient;
  localClient.Addr = w.local.addr();

  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> posted;
  settings::ConnectionsDeps cd;
  cd.Machines = &hosts;
  cd.Check = [&](const base::Context& ctx, const std::string& host) {
    gateway::Client c = host.empty() ? localClient : gateway::Client().For(host);
    auto r = c.CheckHostVersion(ctx);
    return connect::HostVersionCheck{std::string(gateway::HostVersionStateText(r.State)), r.Version, r.Hostname,
                                     r.Detail};
  };
  cd.Latency = [](const base::Context& ctx, const std::string& host) {
    auto d = gateway::Client().For(host).Latency(ctx);
    return std::pair<std::chrono::nanoseconds, bool>{d.value_or(std::chrono::nanoseconds(0)), d.has_value()};
  };
  cd.Active = [] { return std::string(); };
  settings::Deps d;
  d.Update = [&](std::function<void()> f) {
    std::lock_guard lock(mu);
    posted.push_back(std::move(f));
    cv.notify_all();
  };
  d.Connections = cd;
  auto runner = base::UpdateRunner(d.Update);
  d.Runner = runner.get();
  settings::Sheet sheet(std::move(d));
  auto t = ui::NewTester([&](ui::Context& c) { sheet.View(c); }, 900, 700);
  t->h->scale = 1.0f / 16;

  std::vector<double> frames;
  // Runs answers and a frame after each until every row is filled.
  auto fill = [&]() -> bool {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (settings::ConnProbe::versions(sheet) < kHosts + 1 || settings::ConnProbe::latencies(sheet) < kHosts) {
      std::function<void()> f;
      {
        std::unique_lock lock(mu);
        if (!cv.wait_until(lock, deadline, [&] { return !posted.empty(); })) return false;
        f = std::move(posted.front());
        posted.pop_front();
      }
      if (f) f();
      frames.push_back(benchcommon::MillisOf([&] { t->Frame(); }));
    }
    return settings::ConnProbe::allOK(sheet);
  };

  // The first opening starts the masters.
  sheet.OpenAt("connections");
  if (!fill()) return state.SkipWithError(("the first probes did not fill the rows: " + w.sshd.Log()).c_str());
  frames.clear();

  std::vector<double> checks, refs;
  for (auto _ : state) {
    double ms = benchcommon::MillisOf([&] {
      settings::ConnProbe::refresh(sheet);
      t->Frame();
      if (!fill()) state.SkipWithError("a refresh did not fill the rows");
    });
    checks.push_back(ms);
    bool all = true;
    refs.push_back(benchcommon::MillisOf([&] {
      std::vector<std::thread> gets;
      std::vector<char> ok(kHosts, 0);
      for (int i = 0; i < kHosts; i++) gets.emplace_back([&, i] { ok[size_t(i)] = w.stdioGet(i); });
      for (auto& g : gets) g.join();
      for (char o : ok) all = all && o;
    }));
    if (!all) state.SkipWithError("an ssh -W GET failed");
  }
  sheet.Close();
  double c = benchcommon::Median(checks), r = benchcommon::Median(refs);
  state.counters["check_ms"] = c;
  state.counters["ref_ms"] = r;
  state.counters["ratio"] = r > 0 ? c / r : 0;
  state.counters["frame_ms"] = benchcommon::Median(frames);
  state.counters["frame_max_ms"] = frames.empty() ? 0 : *std::max_element(frames.begin(), frames.end());
}
BENCHMARK(BM_CheckAgainWithEightMachines)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
