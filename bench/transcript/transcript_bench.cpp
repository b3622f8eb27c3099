// Decoding a 2,000-row transcript snapshot (about 4 MB, with nested tool
// calls) into rows, the ordered re-reading of tool values, and writing the
// rows back.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "hook/transcript/jsonx/jsonx.h"
#include "hook/transcript/messages.h"

namespace json = base::json;
namespace transcript = hook::transcript;
namespace jsonx = hook::transcript::jsonx;

namespace {

// Builds one JSON array of transcript rows by appending text directly, with no JSON writer. The
// generator starts from a fixed seed and Below advances it on every draw, so adding, removing or
// reordering a draw changes all the content after it, and with it the input being measured.
class SnapshotGen {
 public:
  std::string Snapshot(int rows) {
    std::string out = "[";
    for (int i = 0; i < rows; ++i) {
      if (i) out += ',';
      Row(out, i, 0);
    }
    out += ']';
    return out;
  }

 private:
  // Gives 0 to n - 1; n must not be zero, because it is the divisor.
  size_t Below(size_t n) { return static_cast<size_t>(rng_() % n); }

  std::string Text(size_t words) {
    // These pieces go between JSON quotes unescaped, so they must already be valid string content.
    // The C++ literal for the quoted word yields a backslash before each quote, and "line\\n"
    // yields a backslash and an n rather than a raw newline.
    static const char* kWords[] = {"the", "function", "returns", "an", "error", "when",
                                   "café", "config", "<tag>", "\\\"quoted\\\"", "path/to/file.go",
                                   "line\\n", "tests", "pass", "ok", "→", "日本", "value"};
    std::string s;
    for (size_t i = 0; i < words; ++i) {
      if (i) s += ' ';
      s += kWords[Below(std::size(kWords))];
    }
    return s;
  }

  // Leaves the object open after createdAt: the caller adds its own fields, each starting with a
  // comma, and the closing brace.
  void Head(std::string& out, const char* kind, int id) {
    out += R"({"kind":")";
    out += kind;
    out += R"(","id":"row-)" + std::to_string(id) + R"(","createdAt":)" +
           std::to_string(1700000000000 + id * 1000);
  }

  // Of the 20 equally likely picks at the top level, 2 give user text, 7 agent text, 9 a tool
  // call, 1 a footer and 1 a marker or notification.
  void Row(std::string& out, int id, int depth) {
    size_t pick = Below(20);
    // Nested rows are agent text (3) or a tool call (10), with even odds.
    if (depth > 0) pick = Below(2) ? 3 : 10;
    if (pick < 2) {
      Head(out, "user-text", id);
      out += R"(,"text":")" + Text(20 + Below(60)) + "\"";
      if (Below(4) == 0) out += R"(,"images":[{"line":12,"block":1,"mediaType":"image/png","width":800,"height":600}])";
      out += '}';
    } else if (pick < 9) {
      Head(out, "agent-text", id);
      out += R"(,"text":")" + Text(40 + Below(220)) + "\"";
      if (Below(5) == 0) out += R"(,"isThinking":true)";
      out += '}';
    } else if (pick < 18) {
      Head(out, "tool-call", id);
      out += R"(,"transcriptLine":)" + std::to_string(id * 3);
      out += R"(,"tool":{"toolUseId":"toolu_)" + std::to_string(id) + R"(","name":")";
      static const char* kTools[] = {"Bash", "Read", "Edit", "Grep", "Task", "apply_patch"};
      const char* tool = kTools[Below(std::size(kTools))];
      out += tool;
      out += R"(","input":{"command":")" + Text(8) + R"(","file_path":"/src/a.go","3":1,"limit":200,)"
             R"("options":{"b":true,"a":[1,2.5,-0.001,"x"]}},"state":"completed",)";
      out += R"("result":")" + Text(100 + Below(340)) + "\",";
      out += R"("resultMeta":{"exitCode":0,"durationMs":1234.5,"truncated":false},"children":[)";
      // Only Task calls nest, with 2 to 6 children. The depth limit ends the recursion: a Task at
      // depth 2 still writes an empty children array. Child ids derive from the parent's, so row
      // 12's second child is 1201.
      if (std::string_view(tool) == "Task" && depth < 2) {
        size_t n = 2 + Below(5);
        for (size_t i = 0; i < n; ++i) {
          if (i) out += ',';
          Row(out, id * 100 + static_cast<int>(i), depth + 1);
        }
      }
      out += R"(],"rev":)" + std::to_string(Below(5)) + "}}";
    } else if (pick < 19) {
      Head(out, "turn-footer", id);
      out += R"(,"footer":"Worked for 2m 5s","durationMs":125000})";
    } else {
      Head(out, Below(2) ? "turn-marker" : "task-notification", id);
      out += R"(,"marker":"compacted","status":"completed","summary":")" + Text(6) + "\"}";
    }
  }

  std::mt19937_64 rng_{7};
};

// Built on the first call and shared afterwards, so the benchmarks read the same bytes whichever
// of them run.
const std::string& Snapshot() {
  static const std::string s = SnapshotGen().Snapshot(2000);
  return s;
}

// Splits only the outer array; each element stays as JSON text for the benchmarks to decode
// themselves.
const std::vector<json::RawMessage>& RawRows() {
  static const std::vector<json::RawMessage> rows =
      json::Decode<std::vector<json::RawMessage>>(Snapshot()).value();
  return rows;
}

// Times both passes: splitting the array, then decoding each row into a message. Freeing the
// previous iteration's rows is timed too.
void BM_DecodeSnapshotRows(benchmark::State& state) {
  const std::string& snap = Snapshot();
  for (auto _ : state) {
    auto raw = json::Decode<std::vector<json::RawMessage>>(snap);
    std::vector<transcript::TranscriptMessagePtr> rows;
    rows.reserve(raw->size());
    for (const json::RawMessage& r : *raw) {
      auto m = transcript::UnmarshalTranscriptMessage(r.bytes);
      if (!m.ok()) state.SkipWithError(m.error().Message().c_str());
      rows.push_back(std::move(*m));
    }
    benchmark::DoNotOptimize(rows.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(snap.size()));
  // Called after the timed loop, so a first-time split here does not count.
  state.counters["rows"] = static_cast<double>(RawRows().size());
  state.counters["snapshot_MB"] = static_cast<double>(snap.size()) / 1e6;
}
BENCHMARK(BM_DecodeSnapshotRows)->Unit(benchmark::kMillisecond);

// The session re-reads each tool-call row with the order-keeping decoder.
void BM_OrderedDecodeRows(benchmark::State& state) {
  const auto& rows = RawRows();
  int64_t bytes = 0;
  // Sums the rows alone, without the outer array's brackets and commas.
  for (const auto& r : rows) bytes += static_cast<int64_t>(r.bytes.size());
  for (auto _ : state) {
    // Every row goes through the decoder, not just the tool calls.
    for (const json::RawMessage& r : rows) {
      auto v = jsonx::Decode(r.bytes);
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}
BENCHMARK(BM_OrderedDecodeRows)->Unit(benchmark::kMillisecond);

// Decoding happens before the loop, so only the writing is timed. Throughput counts the bytes of
// the source rows, not of the strings produced.
void BM_StringifyRows(benchmark::State& state) {
  std::vector<jsonx::Value> values;
  int64_t bytes = 0;
  for (const auto& r : RawRows()) {
    values.push_back(jsonx::Decode(r.bytes).value());
    bytes += static_cast<int64_t>(r.bytes.size());
  }
  for (auto _ : state) {
    for (const jsonx::Value& v : values) {
      auto s = jsonx::Stringify(v);
      benchmark::DoNotOptimize(s);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}
BENCHMARK(BM_StringifyRows)->Unit(benchmark::kMillisecond);

void BM_MarshalRows(benchmark::State& state) {
  std::vector<transcript::TranscriptMessagePtr> rows;
  int64_t bytes = 0;
  for (const auto& r : RawRows()) {
    rows.push_back(transcript::UnmarshalTranscriptMessage(r.bytes).value());
    bytes += static_cast<int64_t>(r.bytes.size());
  }
  for (auto _ : state) {
    // Writes the whole vector in one call, where BM_StringifyRows makes one string per row.
    auto s = json::Marshal(rows);
    benchmark::DoNotOptimize(s);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}
BENCHMARK(BM_MarshalRows)->Unit(benchmark::kMillisecond);

}  // namespace
