// Event hub and terminal stream throughput.
//  - HubTreeFrames/direct: tree frames handed to the hub as a socket would
//    (decode, tree cache, delivery on the serial queue), per second.
//  - HubTreeFrames/loopback: the same through a real WebSocket from the test
//    daemon on 127.0.0.1.
//  - HubThreads/<hosts>: threads alive in this process with that many hosts'
//    event sockets connected (the test daemon runs in a child process, so
//    its own per-connection threads are not counted).
//  - PtyStream: terminal output through the stream with acknowledgements
//    (the daemon keeps at most 1 MiB unacknowledged), bytes per second.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <condition_variable>
#include <mutex>
#include <string>

#include "internal/gateway/hub.h"
#include "internal/gateway/pty.h"
#include "testing/daemon/daemon.h"
#include "testing/daemon/sockets.h"

namespace {

using namespace nadro::gateway;

// 10 groups of 5 windows, about 6 KB.
std::string TreeFrame() {
  std::string groups;
  for (int g = 0; g < 10; g++) {
    std::string children;
    for (int c = 0; c < 5; c++) {
      if (c) children += ",";
      // Ids are g * 10 + c, so group 3 holds w30 to w34, each with a pane of the same number. They
      // stay unique only while a group has fewer than 11 windows.
      children += R"({"id":"w)" + std::to_string(g * 10 + c) + R"(","label":"window )" + std::to_string(c) +
                  R"(","kind":"window","focused":false,"agentStatus":"working","panes":[{"id":"%)" +
                  std::to_string(g * 10 + c) + R"(","label":"zsh","focused":true,"cwd":"/home/dev/src/project"}]})";
    }
    if (g) groups += ",";
    groups += R"({"id":"g)" + std::to_string(g) + R"(","label":"session )" + std::to_string(g) +
              R"(","focused":false,"children":[)" + children + "]}";
  }
  return R"({"workspaces":{"kind":"tmux","groups":[)" + groups + "]}}";
}

// Counts deliveries across threads. n never goes back to zero, so callers wait for a running total
// and not for the number since their last wait.
struct Counter {
  std::mutex mu;
  std::condition_variable cv;
  int64_t n = 0;
  void Add() {
    std::lock_guard lk(mu);
    n++;
    cv.notify_all();
  }
  void WaitFor(int64_t want) {
    std::unique_lock lk(mu);
    // The predicate is tested before sleeping, so a total reached before the call returns at once
    // instead of waiting for another notify.
    cv.wait(lk, [&] { return n >= want; });
  }
  bool WaitFor(int64_t want, std::chrono::seconds timeout) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, timeout, [&] { return n >= want; });
  }
};

// Keeps the hub's handler so the benchmark can play the network by calling it directly.
struct DirectSocket : Socket {
  SocketHandler h;
  void Close() override {}
  void Send(std::string) override {}
};

void BM_HubTreeFramesDirect(benchmark::State& state) {
  std::shared_ptr<DirectSocket> sock;
  HubOptions o;
  o.Dial = [&](const std::string&, SocketHandler h) {
    sock = std::make_shared<DirectSocket>();
    sock->h = std::move(h);
    return sock;
  };
  base::FakeClock still;  // retries never fire
  o.Clock = &still;
  auto hub = NewHub(std::move(o));
  // sock is dereferenced on the next line, so Dial must have run by the time Select returns.
  hub->Select("", "tmux");
  sock->h.OnOpen();
  // A plain integer without a lock: the check after the loop relies on each delivery having
  // finished when OnMessage returns.
  int64_t delivered = 0;
  auto cancel = hub->WatchWorkspaceTree([&](WorkspaceTreePtr) { delivered++; });
  std::string frame = TreeFrame();
  for (auto _ : state) sock->h.OnMessage(frame);
  // Tests for equality, with the same frame sent every time, so a hub that skipped unchanged trees
  // would fail here too.
  if (delivered != static_cast<int64_t>(state.iterations())) state.SkipWithError("frames were dropped");
  state.counters["frames/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
  cancel();
}
BENCHMARK(BM_HubTreeFramesDirect)->UseRealTime();

void BM_HubTreeFramesLoopback(benchmark::State& state) {
  testkit::daemon::Daemon d;
  testkit::daemon::EventsEndpoint ev(d);
  HubOptions o;
  o.Client.Addr = d.addr();
  auto hub = NewHub(std::move(o));
  // Shared with the callback, which holds its own reference and so never depends on this
  // function's locals.
  auto counter = std::make_shared<Counter>();
  hub->Select("", "tmux");
  auto cancel = hub->WatchWorkspaceTree([counter](WorkspaceTreePtr) { counter->Add(); });
  ev.WaitOpenNow(1);
  std::string frame = TreeFrame();
  constexpr int kBatch = 100;
  int64_t want = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; i++) ev.Push(frame);
    want += kBatch;
    // Waiting out each batch keeps at most 100 frames in flight; want is the total so far, 300 in
    // the third iteration.
    counter->WaitFor(want);
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kBatch), benchmark::Counter::kIsRate);
  cancel();
  hub.reset();
}
// Wall time, because the work happens largely on other threads while this one sleeps in WaitFor.
BENCHMARK(BM_HubTreeFramesLoopback)->UseRealTime()->Unit(benchmark::kMillisecond);

int ThreadsAlive() {
  int n = 0;
  // Linux keeps one directory here per thread, the calling one included, so the result is at least
  // 1.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) n++;
  return n;
}

// The test daemon in a child process: serves event sockets until the parent
// closes its end of the pipe.
struct ChildDaemon {
  pid_t pid = -1;
  int quit = -1;
  // Stays 0 when the pipes, the fork or the child's start fail; callers test this and not pid.
  uint16_t port = 0;
  ChildDaemon() {
    int ports[2], quits[2];
    if (pipe(ports) != 0 || pipe(quits) != 0) return;
    // fork copies only the calling thread, so the daemon is built after it, in the child, where
    // its threads can run.
    pid = fork();
    if (pid == 0) {
      close(ports[0]);
      // While the child held its own copy of this write end, its read below would never see end of
      // file and it would never quit.
      close(quits[1]);
      {
        // The inner block destroys the endpoint and then the daemon before _exit, which runs no
        // destructors.
        testkit::daemon::Daemon d;
        testkit::daemon::EventsEndpoint ev(d);
        uint16_t p = d.port();
        if (write(ports[1], &p, sizeof p) != sizeof p) _exit(1);
        char c;
        // Nothing is ever written to this pipe. read returns 0 once the parent closes its end, or
        // dies, so the child does not linger.
        while (read(quits[0], &c, 1) > 0) {
        }
      }
      // Unlike exit, this skips the atexit handlers and stdio buffers inherited from the parent,
      // which could otherwise print its pending output twice.
      _exit(0);
    }
    // With this end closed, a child that dies before sending its port gives end of file below, and
    // port becomes 0 instead of the read hanging.
    close(ports[1]);
    close(quits[0]);
    quit = quits[1];
    if (read(ports[0], &port, sizeof port) != sizeof port) port = 0;
    close(ports[0]);
  }
  ~ChildDaemon() {
    // Must come before waitpid: the child leaves its read loop only on this close, so the other
    // order would wait forever.
    if (quit >= 0) close(quit);
    if (pid > 0) waitpid(pid, nullptr, 0);
  }
};

void BM_HubThreads(benchmark::State& state) {
  const int hosts = static_cast<int>(state.range(0));
  ChildDaemon d;
  if (d.port == 0) {
    state.SkipWithError("no daemon");
    return;
  }
  HubOptions o;
  o.Client.Addr = "127.0.0.1:" + std::to_string(d.port);
  auto hub = NewHub(std::move(o));
  auto counter = std::make_shared<Counter>();
  std::vector<Hub::Cancel> cancels;
  for (int i = 0; i < hosts; i++) {
    // Lets each host count once. Without it, with 10 hosts, nine connected and one of them
    // reconnecting would already make 10.
    auto seen = std::make_shared<std::atomic<bool>>(false);
    const std::string host = "host" + std::to_string(i);
    cancels.push_back(hub->WatchSocketHealthFor(host, "tmux", [counter, seen](SocketHealth h) {
      if (h == SocketHealth::Connected && !seen->exchange(true)) counter->Add();
    }));
    cancels.push_back(hub->WatchWorkspaceTreeFor(host, "tmux", [](WorkspaceTreePtr) {}));
  }
  if (!counter->WaitFor(hosts, std::chrono::seconds(30))) {
    state.SkipWithError("hosts did not connect");
    return;
  }
  int threads = 0;
  // A snapshot taken with all hosts connected; the count is the result and the time means nothing,
  // hence the single iteration.
  for (auto _ : state) threads = ThreadsAlive();
  state.counters["threads"] = threads;
  // Watches are cancelled while the hub that issued them still exists.
  for (auto& c : cancels) c();
  hub.reset();
}
BENCHMARK(BM_HubThreads)->Arg(1)->Arg(10)->Arg(50)->Iterations(1)->UseRealTime();

void BM_PtyStream(benchmark::State& state) {
  testkit::daemon::Daemon d;
  testkit::daemon::PtyEndpoint pty(d);
  const size_t total = 64u << 20;
  std::string out(total, 'x');
  // A newline every 97 bytes; as 97 is odd, line ends fall at shifting offsets within power-of-two
  // chunks.
  for (size_t i = 0; i < total; i += 97) out[i] = '\n';
  pty.SetOutput(out, static_cast<size_t>(state.range(0)), 1 << 20);
  Client c;
  c.Addr = d.addr();
  std::vector<char> buf(64 * 1024);
  for (auto _ : state) {
    // Each iteration dials anew, so connection setup is part of the measured time, spread over 64
    // MiB of output.
    auto p = DialPTY(c, base::Context::Background(), "tmux", "", "%1", 80, 24, false, "", "");
    if (!p.ok()) {
      state.SkipWithError(p.error().Message().c_str());
      return;
    }
    size_t got = 0;
    // Read may return less than the buffer holds, so bytes are summed until the total; with 64 KiB
    // at a time that takes at least 1024 reads.
    while (got < total) {
      auto n = (*p)->Read(buf.data(), buf.size());
      if (!n.ok()) break;
      got += *n;
    }
    benchmark::DoNotOptimize(got);
    (*p)->Close();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}
BENCHMARK(BM_PtyStream)->Arg(16 << 10)->Arg(64 << 10)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
