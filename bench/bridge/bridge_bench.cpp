// The in-process bridge front and the listener-owner lookup:
//  - FrontGet: a small GET (/v1/version of the test daemon) on a new
//    connection made by Dial, through the front's proxy; DirectGet: the same
//    GET on a new TCP connection to the daemon (the reference). Their p50
//    difference is what the front adds (goal: under 0.3 ms).
//  - FrontGetKept / DirectGetKept: the same on one kept connection.
//  - BridgePathDaemonDown: a bridge request (/v1/hosts/forwards) while the
//    daemon's port is closed: the failed connect, then the desktop bridge;
//    ProxyPathDaemonDown: /v1/version then, answered 502 by the front.
//  - OwnerLookupDiag / OwnerLookupProc: the owner of one loopback
//    connection's listener with 5,000 other idle loopback connections open,
//    by sock_diag and by a /proc/net/tcp scan (goal: under 50 µs p50 for
//    the lookup that is used, whatever the socket count).
// Each reports the p50 and p99 latency in microseconds.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "bench/common/latency.h"
#include "hook/hostproxy/raw_http_test.h"
#include "hook/localguard/owner.h"
#include "internal/platform/bridge/bridge.h"
#include "testing/daemon/daemon.h"

namespace {

using benchcommon::Timed;
using hook::hostproxy::testhttp::Client;
namespace bridge = nadro::platform::bridge;

int DialTCP(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool Get(Client& c, const std::string& target, bool close, int want = 200) {
  if (!c.Send("GET " + target + " HTTP/1.1\r\nHost: x\r\n" + (close ? "Connection: close\r\n" : "") + "\r\n"))
    return false;
  auto r = c.Read();
  return r && r->status == want;
}

struct World {
  testkit::daemon::Daemon daemon;
  std::unique_ptr<bridge::Front> front = bridge::Start(daemon.addr()).value();
};

World& W() {
  static World* w = new World();
  return *w;
}

void FrontGet(benchmark::State& state) {
  World& w = W();
  Timed(state, [&] {
    auto fd = w.front->Dial(base::Context::Background());
    if (!fd.ok()) return false;
    Client c(*fd);
    return Get(c, "/v1/version", true);
  });
}

void DirectGet(benchmark::State& state) {
  World& w = W();
  Timed(state, [&] {
    Client c(DialTCP(w.daemon.port()));
    return Get(c, "/v1/version", true);
  });
}

void FrontGetKept(benchmark::State& state) {
  World& w = W();
  Client c(w.front->Dial(base::Context::Background()).value());
  Timed(state, [&] { return Get(c, "/v1/version", false); });
}

void DirectGetKept(benchmark::State& state) {
  World& w = W();
  Client c(DialTCP(w.daemon.port()));
  Timed(state, [&] { return Get(c, "/v1/version", false); });
}

void BridgePathDaemonDown(benchmark::State& state) {
  std::string closed;
  {
    testkit::daemon::Daemon d;
    closed = d.addr();
  }
  auto front = bridge::Start(closed).value();
  Client c(front->Dial(base::Context::Background()).value());
  Timed(state, [&] { return Get(c, "/v1/hosts/forwards", false); });
  (void)front->Close();
}

void ProxyPathDaemonDown(benchmark::State& state) {
  std::string closed;
  {
    testkit::daemon::Daemon d;
    closed = d.addr();
  }
  auto front = bridge::Start(closed).value();
  Client c(front->Dial(base::Context::Background()).value());
  Timed(state, [&] { return Get(c, "/v1/version", false, 502); });
  (void)front->Close();
}

// One listener with 5,000 idle connections to it, plus the connection
// whose owner is looked up.
struct Crowd {
  int listener = -1;
  uint16_t port = 0;
  std::vector<int> fds;
  int probe = -1;
  Crowd() {
    rlimit rl{};
    ::getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = std::max<rlim_t>(rl.rlim_cur, std::min<rlim_t>(rl.rlim_max, 20000));
    ::setrlimit(RLIMIT_NOFILE, &rl);
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener, 4096);
    socklen_t n = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    for (int i = 0; i < 5000; ++i) {
      int c = DialTCP(port);
      if (c < 0) break;
      fds.push_back(c);
      int s = ::accept(listener, nullptr, nullptr);
      if (s >= 0) fds.push_back(s);
    }
    probe = DialTCP(port);
  }
};

Crowd& C() {
  static Crowd* c = new Crowd();
  return *c;
}

void OwnerLookupDiag(benchmark::State& state) {
  Crowd& c = C();
  state.counters["connections"] = static_cast<double>(c.fds.size() / 2);
  Timed(state, [&] { return hook::localguard::PeerOwnerDiag(c.probe).ok(); });
}

void OwnerLookupProc(benchmark::State& state) {
  Crowd& c = C();
  state.counters["connections"] = static_cast<double>(c.fds.size() / 2);
  Timed(state, [&] { return hook::localguard::PeerOwnerProc(c.probe).ok(); });
}

BENCHMARK(FrontGet)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(DirectGet)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(FrontGetKept)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(DirectGetKept)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BridgePathDaemonDown)->Iterations(200)->Unit(benchmark::kMicrosecond);
BENCHMARK(ProxyPathDaemonDown)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(OwnerLookupDiag)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(OwnerLookupProc)->Iterations(50)->Unit(benchmark::kMicrosecond);

}  // namespace
