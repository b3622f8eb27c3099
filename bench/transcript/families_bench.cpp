// The incremental readers of the other agent families (Codex, Pi run as
// "omp", OpenCode) over 100 MB session files generated from a fixed seed:
// split into lines, decoded and reduced in 1,000-line append batches,
// beside `jq -c .` over the same file; and one line appended after the
// whole file is loaded. Also the exec-tool normaliser on hostile scripts.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "hook/transcript/codex.h"
#include "hook/transcript/engine.h"
#include "bench/transcript/common.h"
#include "testing/transcriptfeed/feed.h"

namespace transcript = hook::transcript;
namespace feed = testkit::transcriptfeed;

namespace {

using benchtranscript::Gen;
using benchtranscript::PeakMB;

// A turn is a prompt, written once in each of two record forms, then one to six steps of
// reasoning, call and output, then an answer. The time is drawn once, so all lines of the turn
// carry the same timestamp.
std::string CodexTurn(Gen& g) {
  const std::string ts = R"({"timestamp":")" + g.Time() + R"(",)";
  const std::string prompt = g.Words(10 + g.Below(60)) + " " + std::to_string(g.Next());
  std::string out = ts + R"("type":"event_msg","payload":{"type":"user_message","message":")" + prompt + "\"}}\n";
  out += ts + R"("type":"response_item","payload":{"type":"message","role":"user","content":[{"type":"input_text","text":")" +
         prompt + "\"}]}}\n";
  const size_t steps = 1 + g.Below(6);
  for (size_t i = 0; i < steps; ++i) {
    const std::string call = "call_" + std::to_string(g.Next());
    out += ts + R"("type":"response_item","payload":{"type":"reasoning","summary":[{"type":"summary_text","text":")" +
           g.Words(20 + g.Below(40)) + "\"}]}}\n";
    // About half the calls carry their arguments as JSON inside a JSON string, the others a
    // script. Both kinds are answered by the same function_call_output record, paired through
    // call_id.
    if (g.Below(2)) {
      out += ts + R"("type":"response_item","payload":{"type":"function_call","call_id":")" + call +
             R"(","name":"shell","arguments":"{\"command\":[\"bash\",\"-lc\",\"ls\"]}"}})" + "\n";
    } else {
      // The script makes two tool calls under one call_id. Its last piece needs the raw-string
      // delimiter x, because the text contains a parenthesis followed by a quote, which would end
      // a plain raw string.
      out += ts + R"("type":"response_item","payload":{"type":"custom_tool_call","call_id":")" + call +
             R"(","name":"exec","input":"const p = \"*** Begin Patch\\n\"; await tools.exec_command({cmd: 'rg )" +
             g.Words(3) + R"x(', yield_time_ms: 1000,}); tools.apply_patch(p)"}})x" + "\n";
    }
    out += ts + R"("type":"response_item","payload":{"type":"function_call_output","call_id":")" + call +
           R"(","output":"Process exited with code 0\n)" + g.Words(100 + g.Below(900)) + "\"}}\n";
  }
  out += ts + R"("type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":")" +
         g.Words(40 + g.Below(200)) + "\"}]}}\n";
  return out;
}

// parent is read and written: it comes in as the id of the last entry and leaves as the id of this
// turn's last one. Passing the same string to every turn makes the file one unbroken chain.
std::string PiTurn(Gen& g, std::string& parent) {
  auto entry = [&](const std::string& message) {
    // Entries and calls draw from one counter. With a new generator and parent h, a turn starts
    // with e1 under h, then call t2, its message e3 under e1 and its result e4 under e3.
    const std::string id = "e" + std::to_string(g.Next());
    std::string s = R"({"type":"message","id":")" + id + R"(","parentId":")" + parent +
                    R"(","timestamp":")" + g.Time() + R"(","message":)" + message + "}\n";
    // Must follow the building of s, or the entry would name itself as its parent.
    parent = id;
    return s;
  };
  std::string out = entry(R"({"role":"user","content":")" + g.Words(10 + g.Below(60)) + "\"}");
  const size_t steps = 1 + g.Below(6);
  for (size_t i = 0; i < steps; ++i) {
    const std::string call = "t" + std::to_string(g.Next());
    out += entry(R"({"role":"assistant","model":"model-4","content":[{"type":"thinking","thinking":")" +
                 g.Words(20 + g.Below(40)) + R"("},{"type":"toolCall","id":")" + call +
                 R"(","name":"bash","arguments":{"command":")" + g.Words(6) + R"("}}],"stopReason":"toolUse"})");
    out += entry(R"({"role":"toolResult","toolCallId":")" + call + R"(","content":[{"type":"text","text":")" +
                 g.Words(100 + g.Below(900)) + R"("}],"isError":false})");
  }
  out += entry(R"({"role":"assistant","model":"model-4","content":[{"type":"text","text":")" +
               std::string(g.Below(4) ? "" : "<advisory severity=\\\"info\\\">") + g.Words(40 + g.Below(200)) +
               "\"}]}");
  return out;
}

// OpenCode writes a message again as its parts grow.
std::string OpenCodeTurn(Gen& g) {
  const std::string u = "msg_u" + std::to_string(g.Next());
  const std::string a = "msg_a" + std::to_string(g.Next());
  std::string out = R"({"info":{"id":")" + u + R"(","role":"user","time":{"created":1748772000}},"parts":[{"id":")" +
                    u + R"(p","type":"text","text":")" + g.Words(10 + g.Below(60)) + "\"}]}\n";
  // text and parts carry over from step to step, so each later line repeats what came before. Two
  // steps give four assistant lines under one id, with 2, 2, 3 and 3 parts.
  std::string text;
  std::string parts;
  const size_t steps = 1 + g.Below(4);
  for (size_t i = 0; i < steps; ++i) {
    text += (text.empty() ? "" : " ") + g.Words(20 + g.Below(60));
    const std::string tool = R"({"id":")" + a + "t" + std::to_string(i) +
                             R"(","type":"tool","callID":"c","tool":"bash","state":{"status":"running","input":{"command":"ls"}}})";
    const std::string done = R"({"id":")" + a + "t" + std::to_string(i) +
                             R"(","type":"tool","callID":"c","tool":"bash","state":{"status":"completed","input":{"command":"ls"},"output":")" +
                             g.Words(100 + g.Below(600)) + "\"}}";
    // head leaves the parts array open after the text part; what is appended begins with a comma,
    // and the two lines below close the array and the object.
    const std::string head = R"({"info":{"id":")" + a + R"(","role":"assistant","modelID":"model-4","parentID":")" + u +
                             R"(","time":{"created":1748772001}},"parts":[{"id":")" + a + R"(x","type":"text","text":")" + text + "\"}";
    out += head + parts + "," + tool + "]}\n";
    // Only the completed form is kept for later lines; a running call shows up in one line alone.
    parts += "," + done;
    out += head + parts + "]}\n";
  }
  return out;
}

// Generates a family's text on first use and keeps it for the life of the process. The returned
// reference stays valid, since a std::map does not move its elements when others are added.
const std::string& File(const std::string& family) {
  static std::map<std::string, std::string> files;
  auto it = files.find(family);
  if (it != files.end()) return it->second;
  // Each family starts from a new generator with the same seed, so its text does not depend on
  // which benchmarks ran before.
  Gen g(2026);
  std::string out;
  out.reserve((100u << 20) + 65536);
  std::string parent = "h";
  if (family == "omp") out += R"({"type":"session","id":"h","version":3})" "\n";
  while (out.size() < (100u << 20)) {
    if (family == "codex")
      out += CodexTurn(g);
    else if (family == "omp")
      out += PiTurn(g, parent);
    else
      out += OpenCodeTurn(g);
  }
  return files.emplace(family, std::move(out)).first->second;
}

// Writes the file anew at each call; the caller removes it.
std::string FilePath(const std::string& family) {
  return benchtranscript::WriteTemp("families", family, File(family));
}

// batch_lines must be at least 1: with 0, end stays at start and the outer loop does not finish.
// With 2, three lines are fed as a batch of two and a batch of one.
size_t ReduceAll(transcript::TranscriptEngine& e, feed::LineFeed& f, std::string_view bytes, size_t batch_lines) {
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = start;
    for (size_t n = 0; n < batch_lines && end < bytes.size(); ++n) {
      size_t nl = bytes.find('\n', end);
      end = nl == std::string_view::npos ? bytes.size() : nl + 1;
    }
    e.Reduce(f.Push(bytes.substr(start, end - start)), "append");
    start = end;
  }
  return e.State().Messages.size();
}

// The benchmarks' argument is an index into this array, so its order and length must agree with
// DenseRange(0, 2). The names also select the engine, and File takes any name but the first two as
// OpenCode.
const char* kFamilies[] = {"codex", "omp", "opencode"};

void BM_Family100MB(benchmark::State& state) {
  const std::string family = kFamilies[state.range(0)];
  const std::string& file = File(family);
  size_t rows = 0;
  for (auto _ : state) {
    // Engine and feed are new in each iteration and destroyed inside it, so the time includes
    // freeing what they hold.
    auto e = transcript::CreateTranscriptEngine(family);
    feed::LineFeed f;
    rows = ReduceAll(*e, f, file, 1000);
  }
  state.SetLabel(family);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_MB"] = PeakMB();
}
BENCHMARK(BM_Family100MB)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_JqCompactFamily100MB(benchmark::State& state) {
  const std::string family = kFamilies[state.range(0)];
  const std::string path = FilePath(family);
  const std::string cmd = "jq -c . < '" + path + "' > /dev/null";
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("jq failed");
      // A break rather than a return, so that the temporary file is still removed below.
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  std::remove(path.c_str());
  state.SetLabel(family);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * File(family).size()));
}
BENCHMARK(BM_JqCompactFamily100MB)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

// One more line after the whole file was loaded.
void BM_FamilyAppendOneLine(benchmark::State& state) {
  const std::string family = kFamilies[state.range(0)];
  auto e = transcript::CreateTranscriptEngine(family);
  feed::LineFeed f;
  // Loaded once outside the loop; engine and feed live through all iterations, so each line lands
  // on the file plus the lines before it.
  ReduceAll(*e, f, File(family), 1000);
  size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string n = std::to_string(++i);
    std::string line;
    // The first omp line names a parent that is not in the file, where entry ids are h or e with a
    // number; z2 then names z1, and z3 names z2.
    if (family == "codex")
      line = R"({"type":"event_msg","payload":{"type":"user_message","message":"one more )" + n + "\"}}\n";
    else if (family == "omp")
      line = R"({"type":"message","id":"z)" + n + R"(","parentId":")" + (i == 1 ? std::string("unseen") : "z" + std::to_string(i - 1)) +
             R"(","message":{"role":"assistant","content":[{"type":"text","text":"more"}]}})" "\n";
    else
      line = R"({"info":{"id":"z)" + n + R"(","role":"assistant"},"parts":[{"type":"text","text":"more"}]})" "\n";
    state.ResumeTiming();
    benchmark::DoNotOptimize(e->Reduce(f.Push(line), "append"));
  }
  state.SetLabel(family);
}
BENCHMARK(BM_FamilyAppendOneLine)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond)->Iterations(200);

// The normaliser on n unclosed calls: linear, thanks to the reading budget.
void BM_ExecUnclosedCalls(benchmark::State& state) {
  std::string script;
  for (int64_t i = 0; i < state.range(0); ++i) script += "tools.a(";
  const transcript::jsonx::Value input(script);
  for (auto _ : state) benchmark::DoNotOptimize(transcript::NormalizeCodexExecTools("exec", input));
  state.SetComplexityN(state.range(0));
}
// The larger input is four times the smaller, so linear work takes about four times as long and
// quadratic work about sixteen.
BENCHMARK(BM_ExecUnclosedCalls)->Arg(25000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
