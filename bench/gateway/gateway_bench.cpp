// Event hub and terminal stream throughput.
//  - HubTreeFrames/direct: tree frames handed to the hub as a socket would
//    (decode, tree cache, delivery on the serial queue), per second.
//  - HubTreeFrames/loopback: the same through a real WebSocket from the test
//    daemon on 127.0.0.1.
//  - PtyStream: terminal output through the stream with acknowledgements
//    (the daemon keeps at most 1 MiB unacknowledged), bytes per second.
#include <benchmark/benchmark.h>

#include <atomic>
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
    cv.wait(lk, [&] { return n >= want; });
  }
};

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
  hub->Select("", "tmux");
  sock->h.OnOpen();
  int64_t delivered = 0;
  auto cancel = hub->WatchWorkspaceTree([&](WorkspaceTreePtr) { delivered++; });
  std::string frame = TreeFrame();
  for (auto _ : state) sock->h.OnMessage(frame);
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
    counter->WaitFor(want);
  }
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kBatch), benchmark::Counter::kIsRate);
  cancel();
  hub.reset();
}
BENCHMARK(BM_HubTreeFramesLoopback)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PtyStream(benchmark::State& state) {
  testkit::daemon::Daemon d;
  testkit::daemon::PtyEndpoint pty(d);
  const size_t total = 64u << 20;
  std::string out(total, 'x');
  for (size_t i = 0; i < total; i += 97) out[i] = '\n';
  pty.SetOutput(out, static_cast<size_t>(state.range(0)), 1 << 20);
  Client c;
  c.Addr = d.addr();
  std::vector<char> buf(64 * 1024);
  for (auto _ : state) {
    auto p = DialPTY(c, base::Context::Background(), "tmux", "", "%1", 80, 24, false, "", "");
    if (!p.ok()) {
      state.SkipWithError(p.error().Message().c_str());
      return;
    }
    size_t got = 0;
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
