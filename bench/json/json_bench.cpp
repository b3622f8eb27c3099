// Decoding a 4 MB transcript-like document into records, beside parsing the
// same bytes into nlohmann-json and simdjson DOMs.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "base/json/json.h"

namespace json = base::json;

namespace {

// Times decoding, parsing, validating and encoding over one generated JSON text, so that the
// throughputs can be compared. The nested record types map JSON keys to members through their
// JsonMembers tables, and MakeDocument writes text of that shape. Each benchmark takes the text
// from Document before its timing loop, which keeps the one-time generation out of the measured
// time. The record benchmarks go between the text and a vector of Row; the others work on the text
// without these types.
struct ToolResult {
  int exit_code = 0;
  std::string output;
  bool truncated = false;
  static constexpr auto JsonMembers() {
    // These keys must stay the same as the ones MakeDocument writes; they differ from the member
    // names where those have underscores, as exitCode does from exit_code.
    return json::Fields("ToolResult", json::Field("exitCode", &ToolResult::exit_code),
                        json::Field("output", &ToolResult::output),
                        json::Field("truncated", &ToolResult::truncated, json::omitempty));
  }
};

struct ToolCall {
  std::string id;
  std::string name;
  // The document holds an object here that mixes a string, a number and a nested object, so no
  // single plain member type would fit it.
  json::RawMessage arguments;
  std::optional<ToolResult> result;
  double duration_ms = 0;
  static constexpr auto JsonMembers() {
    return json::Fields("ToolCall", json::Field("id", &ToolCall::id),
                        json::Field("name", &ToolCall::name),
                        json::Field("arguments", &ToolCall::arguments),
                        json::Field("result", &ToolCall::result, json::omitempty),
                        json::Field("durationMs", &ToolCall::duration_ms));
  }
};

struct Usage {
  int64_t input = 0;
  int64_t output = 0;
  static constexpr auto JsonMembers() {
    return json::Fields("Usage", json::Field("input", &Usage::input),
                        json::Field("output", &Usage::output));
  }
};

struct Row {
  std::string id;
  std::string kind;
  std::string created_at;
  int64_t seq = 0;
  std::string text;
  std::vector<std::string> tags;
  // The optional around the vector can tell a missing list from an empty one. MakeDocument gives
  // every row a list of two calls.
  std::optional<std::vector<ToolCall>> tool_calls;
  std::map<std::string, std::string> meta;
  Usage usage;
  // MakeDocument never writes this key, so a freshly decoded row keeps the default false.
  bool hidden = false;
  static constexpr auto JsonMembers() {
    return json::Fields("Row", json::Field("id", &Row::id), json::Field("kind", &Row::kind),
                        json::Field("createdAt", &Row::created_at), json::Field("seq", &Row::seq),
                        json::Field("text", &Row::text), json::Field("tags", &Row::tags),
                        json::Field("toolCalls", &Row::tool_calls, json::omitempty),
                        json::Field("meta", &Row::meta, json::omitempty),
                        json::Field("usage", &Row::usage),
                        json::Field("hidden", &Row::hidden, json::omitempty));
  }
};

// Text with plain words, unicode (2-, 3- and 4-byte) and escapes.
std::string RandomText(std::mt19937& rng, size_t target) {
  static const char* const kPieces[] = {"the ",
                                        "build ",
                                        "failed ",
                                        "with ",
                                        "exit ",
                                        "code ",
                                        "résumé ",
                                        "naïve ",
                                        "日本語 ",
                                        "テキスト ",
                                        "😀 ",
                                        "🚀 ",
                                        "\\n",
                                        "\\t",
                                        "\\\"quoted\\\" ",
                                        "C:\\\\path\\\\to ",
                                        "\\u00e9",
                                        "\\ud83d\\ude00",
                                        "<tag> ",
                                        "a & b ",
                                        "line ",
                                        "function ",
                                        "return ",
                                        "{x: 1} "};
  std::string s;
  // Both ends of the distribution are inclusive, hence the minus one. Whole pieces are added until
  // the target is reached, so the result can run a few bytes over; the target counts encoded
  // bytes, not characters.
  std::uniform_int_distribution<size_t> pick(0, std::size(kPieces) - 1);
  while (s.size() < target) s += kPieces[pick(rng)];
  return s;
}

std::string MakeDocument() {
  // The fixed seed repeats the same text on each run with the same standard library. RandomText
  // takes the generator by reference, so its state moves on and rows get different text.
  std::mt19937 rng(7);
  std::string doc = "[";
  // BM_DecodeRecords checks for this same count of 2000. The random text alone comes to at least
  // 2000 × (1000 + 2 × 200) = 2.8 million bytes.
  for (int i = 0; i < 2000; ++i) {
    if (i) doc += ",\n";
    // For i = 4 this gives msg_100004, kind "user" (4 % 3 is 1), minute 14 and seq 4. Adding 10 to
    // i % 50 keeps the minutes within 10 to 59, always two digits.
    doc += R"({"id":"msg_)" + std::to_string(100000 + i) + R"(","kind":")" +
           (i % 3 == 0   ? "assistant"
            : i % 3 == 1 ? "user"
                         : "tool") +
           R"(","createdAt":"2026-12-14T08:)" + std::to_string(10 + i % 50) +
           R"(:05.123456789+01:00","seq":)" + std::to_string(i) + R"(,"text":")" +
           RandomText(rng, 1000) + R"(","tags":["alpha","beta","gamma"],)";
    doc += R"("toolCalls":[)";
    for (int t = 0; t < 2; ++t) {
      if (t) doc += ",";
      // The call ids stay unique because t is below 10: i = 3, t = 1 gives call_31, with exit code
      // 1 and a duration of 3 × 1.25 + 1 = 4.75.
      doc +=
          R"({"id":"call_)" + std::to_string(i * 10 + t) +
          R"(","name":"bash","arguments":{"command":"ls -la /tmp && grep -rn \"x\" .","timeout":30,"env":{"A":"1"}},)" +
          R"("result":{"exitCode":)" + std::to_string(t) + R"(,"output":")" + RandomText(rng, 200) +
          R"(","truncated":false},"durationMs":)" + std::to_string(i * 1.25 + t) + "}";
    }
    doc += R"(],"meta":{"model":"model-large-2","session":"s-1234"},"usage":{"input":)" +
           std::to_string(1000 + i) + R"(,"output":)" + std::to_string(200 + i) + "}}";
  }
  doc += "]";
  return doc;
}

const std::string& Document() {
  // Built on the first call and kept until the program exits, so the returned reference stays
  // valid and all benchmarks read the same bytes.
  static const std::string doc = MakeDocument();
  return doc;
}

void BM_DecodeRecords(benchmark::State& state) {
  const std::string& doc = Document();
  for (auto _ : state) {
    // Declared inside the loop, so each iteration starts from an empty vector and its time
    // includes allocating and freeing the records.
    std::vector<Row> rows;
    base::Error err = json::Unmarshal(doc, rows);
    if (err || rows.size() != 2000) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(rows);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
  state.counters["bytes"] = static_cast<double>(doc.size());
}
BENCHMARK(BM_DecodeRecords)->Unit(benchmark::kMillisecond);

void BM_DecodeRecordsReused(benchmark::State& state) {
  const std::string& doc = Document();
  // Declared outside the loop, so from the second iteration on the decoder is handed the rows of
  // the previous one.
  std::vector<Row> rows;
  for (auto _ : state) {
    base::Error err = json::Unmarshal(doc, rows);
    if (err) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(rows);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_DecodeRecordsReused)->Unit(benchmark::kMillisecond);

void BM_ParseValue(benchmark::State& state) {
  const std::string& doc = Document();
  for (auto _ : state) {
    auto v = json::Parse(doc);
    if (!v.ok()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ParseValue)->Unit(benchmark::kMillisecond);

void BM_Validate(benchmark::State& state) {
  const std::string& doc = Document();
  for (auto _ : state) {
    bool ok = json::Valid(doc);
    if (!ok) state.SkipWithError("invalid");
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_Validate)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& doc = Document();
  for (auto _ : state) {
    // No error check is needed, as parse throws on malformed input by default. Destroying the DOM
    // falls within the timed iteration.
    nlohmann::json j = nlohmann::json::parse(doc);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

void BM_SimdjsonDom(benchmark::State& state) {
  const std::string& doc = Document();
  // simdjson needs readable padding after the input; this copy provides it and is made before
  // timing starts.
  simdjson::padded_string padded(doc);
  // One parser serves all iterations and owns the parsed document, so its buffers are reused and
  // an element is valid only until the next parse.
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element e;
    auto err = parser.parse(padded).get(e);
    if (err) state.SkipWithError("simdjson failed");
    benchmark::DoNotOptimize(e);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_SimdjsonDom)->Unit(benchmark::kMillisecond);

void BM_EncodeRecords(benchmark::State& state) {
  std::vector<Row> rows;
  // This decode is setup and is not timed; on failure the benchmark returns before the loop,
  // having no records to encode.
  if (json::Unmarshal(Document(), rows)) {
    state.SkipWithError("decode failed");
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    auto out = json::Marshal(rows);
    if (!out.ok()) state.SkipWithError("encode failed");
    bytes = out->size();
    benchmark::DoNotOptimize(out);
  }
  // Throughput here counts the encoded output, whose length can differ from the document's:
  // MakeDocument puts a newline after each comma between rows, for instance.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_EncodeRecords)->Unit(benchmark::kMillisecond);

}  // namespace
