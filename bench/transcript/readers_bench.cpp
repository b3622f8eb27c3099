// The Claude-format reader over a 100 MB session file generated from a
// fixed seed: split into lines, decoded and reduced in 1,000-line append
// batches, beside `jq -c .` over the same file. Also the hostile shapes
// that must stay linear: many siblings after a long thread, user rows
// beside a live echo, agent texts after many tool calls, deep sub-agent
// chains, nested pasted-content escapes and one 100 MB prompt line.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "hook/transcript/claude.h"
#include "hook/transcript/tools.h"
#include "testing/transcriptfeed/feed.h"

namespace transcript = hook::transcript;
namespace feed = testkit::transcriptfeed;

namespace {

// Builds one unbroken thread: parent_ holds the uuid of the last record, so each record after the
// first hangs on the one before, across turns too. All draws come from one generator, so an added
// or removed draw changes the text after it.
class SessionGen {
 public:
  explicit SessionGen(uint64_t seed) : rng_(seed) {}

  std::string File(size_t bytes) {
    std::string out;
    out.reserve(bytes + 65536);
    while (out.size() < bytes) Turn(out);
    return out;
  }

 private:
  size_t Below(size_t n) { return static_cast<size_t>(rng_() % n); }

  std::string Words(size_t n) {
    // The words are already escaped for a JSON string: the file gets the quote and newline escapes
    // as two characters each, so a text can be pasted between quotes without ending the string or
    // breaking the line.
    static const char* kWords[] = {"the", "function", "returns", "an", "error", "when", "café",
                                   "config", "<tag>", "\\\"quoted\\\"", "path/to/file.go", "line\\n",
                                   "tests", "pass", "ok", "→", "日本", "value", "\\u2028", "{}"};
    std::string s;
    for (size_t i = 0; i < n; ++i) {
      if (i) s += ' ';
      s += kWords[Below(std::size(kWords))];
    }
    return s;
  }

  // Writes the opening of a record and leaves the object open: the caller adds further members,
  // starting with a comma, and the closing brace.
  std::string Head(const char* type, const std::string& id) {
    std::string s = R"({"parentUuid":)" + (parent_.empty() ? std::string("null") : "\"" + parent_ + "\"") +
                    R"(,"isSidechain":false,"userType":"external","cwd":"/home/dev/project","sessionId":"5f0c",)"
                    R"("version":"1.0.0","gitBranch":"main","type":")" + type + R"(","uuid":")" + id +
                    R"(","timestamp":"2025-06-01T10:)" + Two(Below(60)) + ":" + Two(Below(60)) + "." +
                    std::to_string(100 + Below(900)) + "Z\"";
    // Set only after the old value was written above, or the record would name itself as its
    // parent. Each call of Head therefore moves the thread on by one record.
    parent_ = id;
    return s;
  }
  static std::string Two(size_t v) { return (v < 10 ? "0" : "") + std::to_string(v); }
  // The counter alone makes the id unique; the random part may repeat.
  std::string Id() { return "r" + std::to_string(++n_) + "-" + std::to_string(rng_() % 1000000); }

  // Adds a prompt, one to six pairs of call and result, an answer and a duration record. The
  // duration record is part of the thread too, so the next turn's prompt hangs on it and not on
  // the answer.
  void Turn(std::string& out) {
    out += Head("user", Id()) + R"(,"message":{"role":"user","content":")" + Words(10 + Below(60)) +
           "\"}}\n";
    const size_t steps = 1 + Below(6);
    for (size_t i = 0; i < steps; ++i) {
      const std::string call = "toolu_" + std::to_string(++n_);
      out += Head("assistant", Id()) +
             R"(,"message":{"id":"msg","type":"message","role":"assistant","model":"model-4",)"
             R"("content":[{"type":"thinking","thinking":")" + Words(20 + Below(40)) +
             R"("},{"type":"tool_use","id":")" + call + R"(","name":")" +
             (Below(3) ? "Bash" : "Read") + R"(","input":{"command":")" + Words(6) +
             R"(","description":"run"}}],"usage":{"input_tokens":12,"output_tokens":340}}})" + "\n";
      out += Head("user", Id()) + R"(,"message":{"role":"user","content":[{"tool_use_id":")" + call +
             R"(","type":"tool_result","content":")" + Words(100 + Below(900)) +
             R"(","is_error":false}]},"toolUseResult":{"stdout":"ok","stderr":"","interrupted":false}})" +
             "\n";
    }
    out += Head("assistant", Id()) +
           R"(,"message":{"role":"assistant","model":"model-4","content":[{"type":"text","text":")" +
           Words(40 + Below(200)) + "\"}]}}\n";
    out += Head("system", Id()) + R"(,"subtype":"turn_duration","durationMs":)" +
           std::to_string(1000 + Below(90000)) + "}\n";
  }

  std::mt19937_64 rng_;
  std::string parent_;
  // Shared by record ids and tool call ids, so neither kind repeats a number.
  size_t n_ = 0;
};

const std::string& BigFile() {
  static const std::string file = SessionGen(2026).File(100u << 20);
  return file;
}

const std::string& BigFilePath() {
  static const std::string path = [] {
    // An unset and an empty TMPDIR both lead to /tmp.
    const char* tmp = std::getenv("TMPDIR");
    std::string p = std::string(tmp && *tmp ? tmp : "/tmp") + "/nadro-readers-bench-" +
                    std::to_string(getpid()) + ".jsonl";
    // The unnamed stream is destroyed at the end of this statement, so the bytes are flushed and
    // the file is closed before the path is handed out.
    std::ofstream(p, std::ios::binary) << BigFile();
    std::atexit([] { std::remove(BigFilePath().c_str()); });
    return p;
  }();
  return path;
}

double PeakMB() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  // Linux gives ru_maxrss in KiB. It is the peak of the whole process, so the generated text and
  // earlier benchmarks count in it.
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

// Feeds bytes line by line in 1,000-line batches.
size_t ReduceAll(transcript::TranscriptEngine& e, std::string_view bytes, size_t batch_lines) {
  // The feed belongs to this call, so bytes must start at the beginning of a line.
  feed::LineFeed f;
  size_t start = 0, lines = 0;
  size_t rows = 0;
  while (start < bytes.size()) {
    size_t end = start;
    for (size_t n = 0; n < batch_lines && end < bytes.size(); ++n) {
      size_t nl = bytes.find('\n', end);
      // A last line without a newline runs to the end of the bytes, which also ends both loops.
      end = nl == std::string_view::npos ? bytes.size() : nl + 1;
      ++lines;
    }
    e.Reduce(f.Push(bytes.substr(start, end - start)), "append");
    start = end;
  }
  rows = e.State().Messages.size();
  benchmark::DoNotOptimize(lines);
  return rows;
}

void BM_ClaudeFile100MB(benchmark::State& state) {
  const std::string& file = BigFile();
  size_t rows = 0;
  for (auto _ : state) {
    auto e = transcript::createClaudeTranscriptEngine();
    rows = ReduceAll(*e, file, 1000);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
  state.counters["rows"] = static_cast<double>(rows);
  // The rows of one load; the library multiplies them by the iterations and divides by the time.
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_MB"] = PeakMB();
}
BENCHMARK(BM_ClaudeFile100MB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_JqCompact100MB(benchmark::State& state) {
  // The path is asked for before the loop, so generating and writing the file are not timed.
  const std::string cmd = "jq -c . < '" + BigFilePath() + "' > /dev/null";
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("jq failed");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * BigFile().size()));
}
BENCHMARK(BM_JqCompact100MB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// content goes in as raw JSON, so a plain text must bring its own quotes. An empty parent becomes
// null, and isSidechain is written only when true. Type user, id u0, no parent and a quoted root
// give {"type":"user","uuid":"u0","parentUuid":null,"message":{"content":"root"}}.
std::string Line(const std::string& type, const std::string& id, const std::string& parent,
                 const std::string& content, bool sidechain = false) {
  return R"({"type":")" + type + R"(","uuid":")" + id + R"(","parentUuid":)" +
         (parent.empty() ? std::string("null") : "\"" + parent + "\"") +
         (sidechain ? R"(,"isSidechain":true)" : "") + R"(,"message":{"content":)" + content + "}}\n";
}

// n-row thread, then n siblings under its last row: each abandons the one
// before it.
void BM_SiblingsAfterThread(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::string file = Line("user", "u0", "", R"("root")");
  for (int i = 1; i <= n; ++i)
    file += Line("assistant", "a" + std::to_string(i), i == 1 ? "u0" : "a" + std::to_string(i - 1),
                 R"([{"type":"text","text":"t"}])");
  // Each sibling names the last row of the thread as its parent, so the file has 2n + 1 records: n
  // = 25000 gives 50,001 lines, fed in 51 batches.
  for (int i = 0; i < n; ++i)
    file += Line("user", "s" + std::to_string(i), "a" + std::to_string(n), R"("again")");
  for (auto _ : state) {
    auto e = transcript::createClaudeTranscriptEngine();
    benchmark::DoNotOptimize(ReduceAll(*e, file, 1000));
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_SiblingsAfterThread)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();

// User rows while one echo stays live (it never matches, and is never 15 s
// older than the rows).
void BM_UserRowsBesideEcho(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::string file;
  for (int i = 0; i < n; ++i)
    file += Line("user", "u" + std::to_string(i), i ? "u" + std::to_string(i - 1) : "",
                 R"("prompt )" + std::to_string(i) + "\"");
  for (auto _ : state) {
    auto e = transcript::createClaudeTranscriptEngine();
    // Fifty echoes go in before the rows. Their texts start with "pending" and the prompts with
    // "prompt", so none equals a row. Adding them is timed, but their number does not grow with n.
    for (int k = 0; k < 50; ++k) e->AppendLocalEcho("pending " + std::to_string(k));
    benchmark::DoNotOptimize(ReduceAll(*e, file, 1000));
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_UserRowsBesideEcho)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();

// n tool calls, then n agent texts.
void BM_TextsAfterToolCalls(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::string file;
  std::string prev;
  for (int i = 0; i < n; ++i) {
    const std::string id = "c" + std::to_string(i);
    file += Line("assistant", id, prev,
                 R"([{"type":"tool_use","id":"t)" + std::to_string(i) + R"(","name":"Read","input":{}}])");
    prev = id;
  }
  for (int i = 0; i < n; ++i) {
    const std::string id = "x" + std::to_string(i);
    // prev runs on from the first loop: x0 hangs on the last call, so the 2n records are one
    // thread. No record answers a call, so all n calls are without a result while the texts
    // arrive.
    file += Line("assistant", id, prev, R"([{"type":"text","text":"t"}])");
    prev = id;
  }
  for (auto _ : state) {
    auto e = transcript::createClaudeTranscriptEngine();
    benchmark::DoNotOptimize(ReduceAll(*e, file, 1000));
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_TextsAfterToolCalls)->Arg(25000)->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();

// A chain of sub-agent calls, each inside the one before.
void BM_DeepSubagents(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  std::string file = Line("user", "u", "", R"("go")") +
                     Line("assistant", "a", "u", R"([{"type":"tool_use","id":"t0","name":"Task","input":{}}])");
  // Each sidechain record has a null parent and opens the next Task call. Nothing in the text
  // names the call a record belongs to; only the order of the records and the calls they open can
  // place it.
  for (int i = 1; i <= n; ++i)
    file += Line("assistant", "s" + std::to_string(i), "",
                 R"([{"type":"tool_use","id":"t)" + std::to_string(i) + R"(","name":"Task","input":{}}])", true);
  for (auto _ : state) {
    auto e = transcript::createClaudeTranscriptEngine();
    benchmark::DoNotOptimize(ReduceAll(*e, file, 1000));
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_DeepSubagents)->Arg(25000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_NestedPastedEscapes(benchmark::State& state) {
  // The argument counts the backslashes between the bracket and the name, so 10000 gives a text of
  // 10,015 bytes. The tag has no closing bracket.
  const std::string text = "<" + std::string(static_cast<size_t>(state.range(0)), '\\') + "pasted_content";
  for (auto _ : state) benchmark::DoNotOptimize(transcript::NormalizeEchoText(text));
  state.SetComplexityN(state.range(0));
}
// Four times the backslashes should cost about four times the time; quadratic work would cost
// about sixteen.
BENCHMARK(BM_NestedPastedEscapes)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond)->Complexity();

void BM_PromptLine100MB(benchmark::State& state) {
  std::string prompt(100u << 20, 'x');
  // A space at every 80th position, from 0 on, makes 1,310,720 words of 79 letters.
  for (size_t i = 0; i < prompt.size(); i += 80) prompt[i] = ' ';
  const std::string line = R"({"type":"user","uuid":"big","message":{"content":")" + prompt + "\"}}\n";
  for (auto _ : state) {
    auto e = transcript::createClaudeTranscriptEngine();
    // Feed and engine are new each time, so no iteration starts with buffers they grew in an
    // earlier one.
    feed::LineFeed f;
    benchmark::DoNotOptimize(e->Reduce(f.Push(line), "append"));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_PromptLine100MB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
