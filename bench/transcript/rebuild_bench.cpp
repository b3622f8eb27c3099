// The readers that keep every record (Cursor, Grok, Hermes, Kimi) over
// 100 MB session files generated from a fixed seed: split into lines,
// decoded and reduced in one batch (its lines packed as they are decoded,
// or held as trees) or in 1 MiB pieces, beside `jq -c .` over the same file;
// lines appended one at a time after the load, each adding its rows without
// a rebuild; one huge line and the lines after it; and the hostile Grok
// shapes that must stay linear (rewinds, updates of one call, to-do merges,
// many to-do updates of one call).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "hook/transcript/engine.h"
#include "hook/transcript/grok.h"
#include "bench/transcript/common.h"
#include "testing/transcriptfeed/feed.h"

namespace transcript = hook::transcript;
namespace feed = testkit::transcriptfeed;

namespace {

constexpr size_t kFileBytes = 100u << 20;

using benchtranscript::Gen;
using benchtranscript::PeakMB;

std::string CursorTurn(Gen& g) {
  const std::string at = R"(,"createdAt":")" + g.Time() + "\"";
  std::string out = R"({"role":"user","content":[{"type":"text","text":"<user_query>)" + g.Words(10 + g.Below(60)) +
                    R"(</user_query>"}],"providerOptions":{"cursor":{"requestId":"req-)" + g.Id() + "\"}}" + at + "}\n";
  const size_t steps = 1 + g.Below(6);
  for (size_t i = 0; i < steps; ++i) {
    const std::string call = "call_" + g.Id();
    const std::string msg = R"({"role":"assistant","id":"msg_000)" + g.Id() + R"(","model":"model-4","content":[{"type":"reasoning","text":")" +
                            g.Words(20 + g.Below(40)) + R"("},{"type":"text","text":")" + g.Words(10 + g.Below(40)) +
                            R"("},{"type":"tool-call","toolCallId":")" + call + R"(","toolName":"Bash","args":{"command":")" +
                            g.Words(6) + "\"}}]" + at + "}\n";
    out += msg;
    if (g.Below(4) == 0) out += msg;  // a message written again under its id
    out += R"({"role":"tool","content":[{"type":"tool-result","toolCallId":")" + call + R"(","result":"Exit code: 0\n)" +
           g.Words(100 + g.Below(900)) + "\"}]" + at + "}\n";
  }
  out += R"({"role":"assistant","id":"msg_000)" + g.Id() + R"(","content":")" + g.Words(40 + g.Below(200)) + "\"" + at + "}\n";
  return out;
}

std::string GrokUpdate(Gen& g, const std::string& update) {
  return R"({"jsonrpc":"2.0","method":"session/update","params":{"sessionId":"s1","update":)" + update +
         R"(},"timestamp":")" + g.Time() + "\"}\n";
}

std::string GrokTurn(Gen& g, size_t& prompt) {
  const std::string index = std::to_string(prompt++);
  std::string out;
  for (int i = 0; i < 2; ++i)
    out += GrokUpdate(g, R"({"sessionUpdate":"user_message_chunk","content":{"type":"text","text":")" +
                             g.Words(5 + g.Below(30)) + R"( "},"_meta":{"promptIndex":)" + index + R"(,"modelId":"model-4"}})");
  const size_t steps = 1 + g.Below(6);
  for (size_t s = 0; s < steps; ++s) {
    for (int i = 0; i < 3; ++i)
      out += GrokUpdate(g, R"({"sessionUpdate":"agent_thought_chunk","content":{"type":"text","text":")" +
                               g.Words(5 + g.Below(15)) + R"( "}})");
    const std::string call = "call_" + g.Id();
    out += GrokUpdate(g, R"({"sessionUpdate":"tool_call","toolCallId":")" + call +
                             R"(","title":"bash","kind":"execute","status":"pending","rawInput":{"command":")" + g.Words(6) + R"("}})");
    out += GrokUpdate(g, R"({"sessionUpdate":"tool_call_update","toolCallId":")" + call +
                             R"(","status":"completed","rawOutput":{"output":")" + g.Words(100 + g.Below(900)) + R"("}})");
  }
  for (int i = 0; i < 5; ++i)
    out += GrokUpdate(g, R"({"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":")" +
                             g.Words(8 + g.Below(40)) + R"( "}})");
  out += GrokUpdate(g, R"({"sessionUpdate":"turn_completed","stop_reason":"end_turn"})");
  return out;
}

std::string HermesTurn(Gen& g) {
  auto at = [&] { return std::to_string(1748772000 + g.Below(100000)) + "." + std::to_string(g.Below(1000)); };
  std::string out = R"({"id":)" + g.Id() + R"(,"role":"user","content":")" + g.Words(10 + g.Below(60)) +
                    R"(","timestamp":)" + at() + "}\n";
  const size_t steps = 1 + g.Below(6);
  for (size_t i = 0; i < steps; ++i) {
    const std::string call = "call_" + g.Id();
    out += R"({"id":)" + g.Id() + R"(,"role":"assistant","reasoning_content":")" + g.Words(20 + g.Below(40)) +
           R"(","content":"","tool_calls":"[{\"id\":\")" + call +
           R"(\",\"type\":\"function\",\"function\":{\"name\":\"terminal\",\"arguments\":\"{\\\"command\\\":\\\"ls -la\\\"}\"}}]","timestamp":)" +
           at() + "}\n";
    out += R"({"id":)" + g.Id() + R"(,"role":"tool","tool_call_id":")" + call + R"(","content":)" +
           (g.Below(3) ? "\"" + g.Words(100 + g.Below(900)) + "\""
                       : std::string(R"("{\"exit_code\":0,\"output\":\"done\"}")")) +
           R"(,"timestamp":)" + at() + "}\n";
  }
  out += R"({"id":)" + g.Id() + R"(,"role":"assistant","content":[{"type":"text","text":")" + g.Words(40 + g.Below(200)) +
         R"("}],"timestamp":)" + at() + "}\n";
  return out;
}

std::string KimiTurn(Gen& g) {
  const std::string t = R"("time":)" + std::to_string(1748772000 + g.Below(100000)) + ",";
  std::string out = "{" + t + R"("type":"llm.request","modelAlias":"kimi-model"})" "\n";
  out += "{" + t + R"("type":"turn.prompt","origin":{"kind":"user"},"input":")" + g.Words(10 + g.Below(60)) + "\"}\n";
  const std::string turn = g.Id();
  const size_t steps = 1 + g.Below(6);
  for (size_t i = 0; i < steps; ++i) {
    const std::string step = g.Id();
    for (int k = 0; k < 2; ++k)
      out += "{" + t + R"("type":"context.append_loop_event","event":{"type":"content.part","turnId":")" + turn +
             R"(","stepUuid":")" + step + R"(","part":{"type":"think","think":")" + g.Words(10 + g.Below(30)) + " \"}}}\n";
    const std::string call = "call_" + g.Id();
    out += "{" + t + R"("type":"context.append_loop_event","event":{"type":"tool.call","toolCallId":")" + call +
           R"(","name":"Shell","args":{"command":")" + g.Words(6) + "\"}}}\n";
    out += "{" + t + R"("type":"context.append_loop_event","event":{"type":"tool.result","toolCallId":")" + call +
           R"(","result":{"isError":false,"output":")" + g.Words(100 + g.Below(900)) + "\"}}}\n";
  }
  out += "{" + t + R"("type":"context.append_loop_event","event":{"type":"content.part","turnId":")" + turn +
         R"(","stepUuid":"end","part":{"type":"text","text":")" + g.Words(40 + g.Below(200)) + "\"}}}\n";
  return out;
}

const char* kFamilies[] = {"cursor", "grok", "hermes", "kimi"};

const std::string& File(const std::string& family) {
  static std::map<std::string, std::string> files;
  auto it = files.find(family);
  if (it != files.end()) return it->second;
  Gen g(2026);
  std::string out;
  out.reserve(kFileBytes + 65536);
  size_t prompt = 0;
  while (out.size() < kFileBytes) {
    if (family == "cursor")
      out += CursorTurn(g);
    else if (family == "grok")
      out += GrokTurn(g, prompt);
    else if (family == "hermes")
      out += HermesTurn(g);
    else
      out += KimiTurn(g);
  }
  return files.emplace(family, std::move(out)).first->second;
}

// One more line of the family, numbered n.
std::string OneLine(const std::string& family, size_t n) {
  const std::string s = std::to_string(n);
  if (family == "cursor") return R"({"role":"assistant","content":"one more )" + s + "\"}\n";
  if (family == "grok")
    return R"({"params":{"update":{"sessionUpdate":"agent_message_chunk","content":{"type":"text","text":"more )" + s + "\"}}}}\n";
  if (family == "hermes") return R"({"id":"extra-)" + s + R"(","role":"assistant","content":"more"})" "\n";
  return R"({"type":"turn.prompt","origin":{"kind":"user"},"input":"more )" + s + "\"}\n";
}

std::string WriteTemp(const std::string& name, const std::string& bytes) {
  return benchtranscript::WriteTemp("rebuild", name, bytes);
}

// The file read in pieces of the second argument's KiB, each piece's lines
// one batch, as a reader reads a file; 0: the whole file one batch (whose
// entries are all alive at once, in the caller's hands), its lines packed
// as they are decoded when the third argument is 0, held as decoded trees
// when it is 1 (the form a reader of pieces takes), handed over as its
// bytes and decoded by the feed a 64 KiB slice at a time into the reader's
// ReduceSlices when it is 2. Each iteration is
// measured from the resident size before it, once the heap has handed its
// free pages back (the generated file and what earlier work left stay
// out): reader_peak_MB is the resident peak while the reader runs;
// reader_own_x_file (one batch) the part of that peak above the resident
// size once the batch was decoded, the reader's own; and
// reader_kept_x_file what stays resident once the reader has read the file
// and the caller has dropped its batches. peak_MB is the whole process's
// peak.
void BM_Rebuild100MB(benchmark::State& state) {
  const std::string family = kFamilies[state.range(0)];
  const size_t piece = static_cast<size_t>(state.range(1)) << 10;
  const int64_t form = state.range(2);
  const std::string& file = File(family);
  size_t rows = 0;
  double reader = 0, own = 0, kept = 0;
  if (!benchtranscript::ResetPeak()) state.SkipWithError("no /proc/self/clear_refs");
  for (auto _ : state) {
    state.PauseTiming();
    const double before = benchtranscript::HeldMB();
    benchtranscript::ResetPeak();
    state.ResumeTiming();
    auto e = transcript::CreateTranscriptEngine(family);
    feed::LineFeed f;
    const std::string_view all(file);
    const size_t step = piece ? piece : all.size();
    double decoded = 0;
    for (size_t at = 0; at < all.size(); at += step) {
      if (form == 2) {
        f.PushInto(*e, all.substr(at, step), "append");
      } else if (form == 0) {
        const std::vector<transcript::PackedTranscriptEntry> batch = f.PushPacked(all.substr(at, step));
        if (!piece) decoded = benchtranscript::StatusMB("VmRSS");
        e->ReducePacked(batch, "append");
      } else {
        const std::vector<transcript::TranscriptEntry> batch = f.Push(all.substr(at, step));
        if (!piece) decoded = benchtranscript::StatusMB("VmRSS");
        e->Reduce(batch, "append");
      }
    }
    rows = e->State().Messages.size();
    state.PauseTiming();
    const double peak = benchtranscript::StatusMB("VmHWM");
    reader = std::max(reader, peak - before);
    if (!piece && form != 2) own = std::max(own, peak - decoded);
    kept = std::max(kept, benchtranscript::HeldMB() - before);
    state.ResumeTiming();
  }
  const double file_mb = static_cast<double>(file.size()) / (1 << 20);
  static const char* kForms[] = {", packed", ", trees", ", sliced"};
  state.SetLabel(family + (piece ? ", " + std::to_string(piece >> 10) + " KiB pieces" : ", one batch") + kForms[form]);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["reader_peak_MB"] = reader;
  state.counters["reader_peak_x_file"] = reader / file_mb;
  if (!piece && form != 2) state.counters["reader_own_x_file"] = own / file_mb;
  state.counters["reader_kept_x_file"] = kept / file_mb;
  state.counters["peak_MB"] = PeakMB();
}
BENCHMARK(BM_Rebuild100MB)->ArgsProduct({{0, 1, 2, 3}, {0}, {0, 1, 2}})->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Rebuild100MB)->ArgsProduct({{0, 1, 2, 3}, {1024}, {1}})->Unit(benchmark::kMillisecond)->Iterations(2);

// The whole file decoded by the feed in one batch and held, no reader:
// what a one-batch caller holds while the reader runs, measured as the
// readers' peak is; its lines packed (second argument 0) or decoded trees
// (1).
void BM_DecodedBatch100MB(benchmark::State& state) {
  const std::string family = kFamilies[state.range(0)];
  const bool packed = state.range(1) == 0;
  const std::string& file = File(family);
  const double before = benchtranscript::HeldMB();
  if (!benchtranscript::ResetPeak()) state.SkipWithError("no /proc/self/clear_refs");
  size_t entries = 0;
  for (auto _ : state) {
    feed::LineFeed f;
    entries = packed ? f.PushPacked(file).size() : f.Push(file).size();
  }
  state.SetLabel(family + (packed ? ", packed" : ", trees"));
  state.counters["entries"] = static_cast<double>(entries);
  const double held = benchtranscript::StatusMB("VmHWM") - before;
  state.counters["batch_peak_MB"] = held;
  state.counters["batch_peak_x_file"] = held / (static_cast<double>(file.size()) / (1 << 20));
}
BENCHMARK(BM_DecodedBatch100MB)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_JqCompactRebuild100MB(benchmark::State& state) {
  const std::string family = kFamilies[state.range(0)];
  const std::string path = WriteTemp(family, File(family));
  const std::string peak = path + ".peak";
  // GNU time starts jq from a small process, so jq's own peak is measured
  // (a child forked from this process would report this process's size).
  const std::string cmd = "/usr/bin/time -f %M -o '" + peak + "' jq -c . < '" + path + "' > /dev/null";
  double peak_kb = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("jq failed");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    std::ifstream in(peak);
    double kb = 0;
    if (in >> kb) peak_kb = std::max(peak_kb, kb);
  }
  std::remove(path.c_str());
  std::remove(peak.c_str());
  state.SetLabel(family);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * File(family).size()));
  state.counters["jq_peak_MB"] = peak_kb / 1024.0;
}
BENCHMARK(BM_JqCompactRebuild100MB)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

// Lines after the 100 MB file (one batch of packed lines, or with the
// third argument 1 one batch handed over in slices, or read in pieces of
// the second argument's KiB), one at a time: each adds its rows to the
// rows shown, without a rebuild.
void BM_RebuildAppendOneLine(benchmark::State& state) {
  const std::string family = kFamilies[state.range(0)];
  const size_t piece = static_cast<size_t>(state.range(1)) << 10;
  auto e = transcript::CreateTranscriptEngine(family);
  feed::LineFeed f;
  const std::string_view all(File(family));
  const bool sliced = state.range(2) == 1;
  if (piece)
    for (size_t at = 0; at < all.size(); at += piece) e->Reduce(f.Push(all.substr(at, piece)), "append");
  else if (sliced)
    f.PushInto(*e, all, "append");
  else
    e->ReducePacked(f.PushPacked(all), "append");
  size_t i = 0;
  double first_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string line = OneLine(family, ++i);
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(e->Reduce(f.Push(line), "append"));
    if (i == 1) first_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  }
  state.SetLabel(family + (piece    ? ", file read in " + std::to_string(piece >> 10) + " KiB pieces"
                           : sliced ? ", file one batch in slices"
                                    : ", file one packed batch"));
  // The first line alone: after a file read as one batch, glibc merges the
  // batch's freed small blocks on the first larger allocation that follows,
  // whichever code makes it.
  state.counters["first_line_ms"] = first_ms;
}
BENCHMARK(BM_RebuildAppendOneLine)
    ->ArgsProduct({{0, 1, 2, 3}, {0}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2000);
BENCHMARK(BM_RebuildAppendOneLine)
    ->ArgsProduct({{0, 1, 2, 3}, {1024}, {0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2000);

// One line of n MB (a prompt or an answer of that size) and a short line
// after it: linear in n; the short line costs what it adds.
std::string HugeLine(const std::string& family, size_t bytes) {
  std::string text;
  text.reserve(bytes);
  Gen g(7);
  while (text.size() < bytes) text += g.Words(64) + " ";
  if (family == "cursor") return R"({"role":"user","content":[{"type":"text","text":")" + text + "\"}]}\n";
  if (family == "grok")
    return R"({"params":{"update":{"sessionUpdate":"user_message_chunk","content":{"type":"text","text":")" + text + "\"}}}}\n";
  if (family == "hermes") return R"({"id":1,"role":"user","content":")" + text + "\"}\n";
  return R"({"type":"turn.prompt","origin":{"kind":"user"},"input":")" + text + "\"}\n";
}

void BM_RebuildHugeLine(benchmark::State& state) {
  const std::string family = kFamilies[state.range(0)];
  const size_t bytes = static_cast<size_t>(state.range(1)) << 20;
  const std::string line = HugeLine(family, bytes);
  double after_ms = 0;
  for (auto _ : state) {
    auto e = transcript::CreateTranscriptEngine(family);
    feed::LineFeed f;
    e->Reduce(f.Push(line), "append");
    state.PauseTiming();
    const auto t0 = std::chrono::steady_clock::now();
    e->Reduce(f.Push(OneLine(family, 1)), "append");
    after_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    state.ResumeTiming();
  }
  state.SetLabel(family);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
  state.counters["next_line_ms"] = after_ms;
  state.SetComplexityN(state.range(1));
}
BENCHMARK(BM_RebuildHugeLine)
    ->ArgsProduct({{0, 1, 2, 3}, {25, 50, 100, 200}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Hostile Grok shapes, each with n records: they must stay linear.
std::string GrokLine(const std::string& update) {
  return R"({"params":{"update":)" + update + "}}\n";
}

void BM_GrokHostile(benchmark::State& state) {
  const int64_t shape = state.range(0);
  const int64_t n = state.range(1);
  std::string file;
  if (shape == 0) {
    // A long timeline, then a prompt and a rewind to it, again and again.
    for (int64_t i = 0; i < n; ++i)
      file += GrokLine(R"({"sessionUpdate":"tool_call","toolCallId":"t)" + std::to_string(i) + R"(","title":"bash"})");
    for (int64_t i = 0; i < n; ++i) {
      file += GrokLine(R"({"sessionUpdate":"user_message_chunk","content":{"type":"text","text":"p"}})");
      file += GrokLine(R"({"sessionUpdate":"rewind_marker","target_prompt_index":0})");
    }
  } else if (shape == 1) {
    // One call updated n times, each update adding an input member.
    for (int64_t i = 0; i < n; ++i)
      file += GrokLine(R"({"sessionUpdate":"tool_call_update","toolCallId":"one","title":"bash","rawInput":{"k)" +
                       std::to_string(i) + R"(":1}})");
  } else if (shape == 3) {
    // A to-do list of n items, then another call updated n times, each
    // update merging one item into it.
    std::string items;
    for (int64_t i = 0; i < n; ++i) items += std::string(i ? "," : "") + R"({"id":"i)" + std::to_string(i) + R"(","content":"c"})";
    file += GrokLine(R"({"sessionUpdate":"tool_call","toolCallId":"w1","title":"TodoWrite","rawInput":{"todos":[)" + items + "]}}");
    for (int64_t i = 0; i < n; ++i)
      file += GrokLine(R"({"sessionUpdate":"tool_call_update","toolCallId":"w2","title":"TodoWrite","rawInput":{"merge":true,"todos":[{"id":"i)" +
                       std::to_string(i) + R"(","status":"completed"}]}})");
  } else {
    // A to-do list of n items merged with n updates by id.
    std::string items;
    for (int64_t i = 0; i < n; ++i) items += std::string(i ? "," : "") + R"({"id":"i)" + std::to_string(i) + R"(","content":"c"})";
    file += GrokLine(R"({"sessionUpdate":"tool_call","toolCallId":"w1","title":"TodoWrite","rawInput":{"todos":[)" + items + "]}}");
    std::string merge;
    for (int64_t i = 0; i < n; ++i)
      merge += std::string(i ? "," : "") + R"({"id":"i)" + std::to_string(n - 1 - i) + R"(","status":"completed"})";
    file += GrokLine(R"({"sessionUpdate":"tool_call","toolCallId":"w2","title":"TodoWrite","rawInput":{"merge":true,"todos":[)" + merge + "]}}");
  }
  for (auto _ : state) {
    auto e = transcript::CreateTranscriptEngine("grok");
    feed::LineFeed f;
    benchmark::DoNotOptimize(e->Reduce(f.Push(file), "append"));
  }
  static const char* kShapes[] = {"rewinds", "one call's updates", "to-do merge", "to-do updates"};
  state.SetLabel(kShapes[shape]);
  state.SetComplexityN(n);
}
BENCHMARK(BM_GrokHostile)->ArgsProduct({{0}, {25000, 100000}})->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_GrokHostile)->ArgsProduct({{1}, {25000, 100000}})->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_GrokHostile)->ArgsProduct({{2}, {25000, 100000}})->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_GrokHostile)->ArgsProduct({{3}, {25000, 100000}})->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace
