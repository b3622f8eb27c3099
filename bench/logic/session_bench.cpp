// Transcript session: a 2,000-row snapshot, then streaming patches that
// replace the newest row (what an agent's growing answer looks like).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/logic/transcript_session.h"

namespace {

using nadro::logic::TranscriptSession;
using nadro::logic::TranscriptSessionDeps;
using nadro::logic::TranscriptSocket;
using nadro::logic::TranscriptSocketHandlers;

// Keeps the handlers the session hands over at dial time, so the benchmark can push server
// messages straight into OnMessage with no network; whatever the session sends is dropped.
struct BenchSocket : TranscriptSocket {
  TranscriptSocketHandlers h;
  void Close() override {}
  bool Open() override { return true; }
  void Send(std::string_view) override {}
};

// The kind cycles with i % 3 and createdAt grows with i, so rows are in time order. The id depends
// on i alone, so a row made again with another rev keeps its id; user-text rows ignore rev.
std::string Row(int i, int rev) {
  if (i % 3 == 0)
    return fmt::format(R"({{"kind":"user-text","id":"u{}","createdAt":{},"text":"question {} about the code"}})",
                       i, 1700000000000LL + i, i);
  if (i % 3 == 1)
    return fmt::format(
        R"({{"kind":"tool-call","id":"t{}","createdAt":{},"tool":{{"toolUseId":"tu{}","name":"Read","input":{{"file_path":"/src/file{}.go","limit":200}},"state":"completed","result":"ok","children":[],"rev":{}}}}})",
        i, 1700000000000LL + i, i, i, rev);
  return fmt::format(
      R"({{"kind":"agent-text","id":"a{}","createdAt":{},"text":"Answer {} revision {}: the function reads the file, parses each line and returns the totals."}})",
      i, 1700000000000LL + i, i, rev);
}

void BM_SessionPatch(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::shared_ptr<BenchSocket> sock;
  TranscriptSessionDeps deps;
  // sock stays null until the session dials, so this must have run before the first OnMessage
  // below.
  deps.Dial = [&](const std::string&, TranscriptSocketHandlers h) {
    sock = std::make_shared<BenchSocket>();
    sock->h = std::move(h);
    return sock;
  };
  // Declared before the session, so it is destroyed after it; deps holds only a pointer to it.
  base::FakeClock still;  // timers never fire; the wall clock reads 1700000000000 ms
  deps.Clock = &still;
  auto s = TranscriptSession::New("sess", "claude", "tab", "ws://127.0.0.1:24543/v2/transcripts?s=1", deps);
  size_t seen = 0;
  auto unsub = s->Subscribe([&] { seen += s->Snapshot().Messages->size(); });

  std::string snap = R"({"type":"snapshot","status":"live","messages":[)";
  for (int i = 0; i < n; ++i) snap += (i ? "," : "") + Row(i, 0);
  snap += "]}";
  // Delivered before the timed loop, so the cost of loading the rows is not measured.
  sock->h.OnMessage(snap);

  // 1,000 distinct patches, prepared up front; replayed in order.
  std::vector<std::string> patches;
  const std::string prev = fmt::format("t{}", n - 2);
  // With n = 2000 the patched row is index 1999; 1999 % 3 = 1 makes it a tool-call row, so its id
  // stays t1999 and only its rev changes, from 1 to 1000.
  for (int k = 1; k <= 1000; ++k)
    patches.push_back(fmt::format(R"({{"type":"patch","rev":{},"upsert":[{{"after":"{}","message":{}}}]}})", k,
                                  prev, Row(n - 1, k)));
  size_t i = 0;
  for (auto _ : state) {
    sock->h.OnMessage(patches[i]);
    // The fixed 1,000 iterations use each patch once. With more, the index would wrap and the revs
    // would start again at 1.
    i = (i + 1) % patches.size();
  }
  benchmark::DoNotOptimize(seen);
  state.counters["rows"] = static_cast<double>(s->Snapshot().Messages->size());
  unsub();
}
BENCHMARK(BM_SessionPatch)->Arg(2000)->Iterations(1000)->Unit(benchmark::kMicrosecond);

void BM_SessionSnapshot(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::shared_ptr<BenchSocket> sock;
  TranscriptSessionDeps deps;
  deps.Dial = [&](const std::string&, TranscriptSocketHandlers h) {
    sock = std::make_shared<BenchSocket>();
    sock->h = std::move(h);
    return sock;
  };
  base::FakeClock still;  // timers never fire; the wall clock reads 1700000000000 ms
  deps.Clock = &still;
  std::string snap = R"({"type":"snapshot","status":"live","messages":[)";
  for (int i = 0; i < n; ++i) snap += (i ? "," : "") + Row(i, 0);
  snap += "]}";
  // Each pass makes a new session with the timer paused, so the snapshot is applied to a session
  // that has had no earlier message. s and unsub leave scope after ResumeTiming, so their
  // destruction counts in the time.
  for (auto _ : state) {
    state.PauseTiming();
    auto s = TranscriptSession::New("sess", "claude", "tab", "ws://h/v2?s=1", deps);
    auto unsub = s->Subscribe([] {});
    state.ResumeTiming();
    sock->h.OnMessage(snap);
    benchmark::DoNotOptimize(s->Snapshot().Messages->size());
  }
}
BENCHMARK(BM_SessionSnapshot)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace


