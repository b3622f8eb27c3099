// A small GET (/v1/version of the test daemon) to a remote daemon behind a
// real sshd on 127.0.0.1, four ways:
//  - Pooled: through the desktop bridge on a kept connection (the pooled
//    `ssh -W` connection to the daemon is reused);
//  - NewStdioForward: a new `ssh -W` child through the warm control master
//    for every request;
//  - Direct: straight to the daemon over TCP (kept connection);
//  - ForwardL: through a `ssh -O forward -L` port of the same master (kept
//    connection), the reference for the pooled path.
// Each reports the p50 and p99 latency in microseconds.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "bench/common/latency.h"
#include "hook/desktopbridge/desktopbridge.h"
#include "hook/hostproxy/raw_http_test.h"
#include "testing/daemon/daemon.h"
#include "testing/loopback.h"
#include "testing/sshd/sshd.h"
#include "testing/temp_dir.h"

namespace {

using benchcommon::Timed;
using hook::hostproxy::testhttp::Client;

struct World {
  testkit::sshd::Server sshd;
  testkit::daemon::Daemon daemon;
  testkit::TempDir ctl{"bench"};
  std::unique_ptr<hook::desktopbridge::DesktopBridge> bridge =
      hook::desktopbridge::New("t", ctl.Path("c").string()).value();
  std::string target = sshd.Target(daemon.port());
  std::string escaped =
      "127.0.0.1:" + std::to_string(sshd.port()) + "%23" + std::to_string(daemon.port());
  std::vector<std::thread> threads;

  std::unique_ptr<Client> Bridge() {
    auto [c, t] = hook::hostproxy::testhttp::Connect([b = bridge.get()](int fd) { b->ServeConn(fd); });
    threads.push_back(std::move(t));
    return std::move(c);
  }
  ~World() {
    bridge->Close();
    for (auto& t : threads) t.join();
  }
};

std::unique_ptr<World>& TheWorld() {
  static std::unique_ptr<World> w;
  return w;
}

World& W() {
  if (!TheWorld()) TheWorld() = std::make_unique<World>();
  return *TheWorld();
}

bool Get(Client& c, const std::string& target, const std::string& host) {
  if (!c.Send("GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n")) return false;
  auto r = c.Read();
  return r && r->status == 200;
}

void Pooled(benchmark::State& state) {
  World& w = W();
  auto c = w.Bridge();
  std::string path = "/hosts/" + w.escaped + "/v1/version";
  if (!Get(*c, path, "h")) return state.SkipWithError("bridge request failed");  // warms the master
  Timed(state, [&] { return Get(*c, path, "h"); });
}

void NewStdioForward(benchmark::State& state) {
  World& w = W();
  hook::hostproxy::hostBridge* b = w.bridge->server().hosts().bridge(w.target);
  std::string host = "127.0.0.1:" + std::to_string(w.daemon.port());
  auto once = [&] {
    auto conn = b->dialSSH(base::Context::Background());
    if (!conn.ok()) return false;
    Client c(dup((*conn)->fd()));
    bool ok = Get(c, "/v1/version", host);
    (*conn)->Close();
    return ok;
  };
  if (!once()) return state.SkipWithError("ssh -W failed");
  Timed(state, once);
}

void Direct(benchmark::State& state) {
  World& w = W();
  Client c(testkit::DialLoopback(w.daemon.port()));
  std::string host = "127.0.0.1:" + std::to_string(w.daemon.port());
  Timed(state, [&] { return Get(c, "/v1/version", host); });
}

void ForwardL(benchmark::State& state) {
  World& w = W();
  hook::hostproxy::hostBridge* b = w.bridge->server().hosts().bridge(w.target);
  // Make sure the master runs, then add a forward on a free local port.
  {
    auto c = w.Bridge();
    if (!Get(*c, "/hosts/" + w.escaped + "/v1/version", "h")) return state.SkipWithError("no master");
  }
  testkit::ReservedPort reserved;  // ssh binds it with SO_REUSEADDR
  const uint16_t local = reserved.port();
  std::string forward = "127.0.0.1:" + std::to_string(local) + ":127.0.0.1:" + std::to_string(w.daemon.port());
  hook::hostproxy::SSHResult r =
      hook::hostproxy::runSSH(base::Context::Background(), w.target, b->controlDir(), {"-O", "forward", "-L", forward});
  if (r.err) return state.SkipWithError(("forward failed: " + r.output).c_str());
  Client c(testkit::DialLoopback(local));
  std::string host = "127.0.0.1:" + std::to_string(w.daemon.port());
  Timed(state, [&] { return Get(c, "/v1/version", host); });
  (void)hook::hostproxy::runSSH(base::Context::Background(), w.target, b->controlDir(), {"-O", "cancel", "-L", forward});
}

BENCHMARK(Pooled)->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(NewStdioForward)->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(Direct)->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(ForwardL)->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace

// The world (masters, sshd, daemon) is stopped before the process ends.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  TheWorld().reset();
  benchmark::Shutdown();
  return 0;
}
