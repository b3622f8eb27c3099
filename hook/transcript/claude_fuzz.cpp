// Fuzz target for the Claude-format reader: the input becomes session lines,
// batch splits, modes, local echoes and rewinds. Checks: Reduce is true
// exactly when Generation changed; no row identifier appears twice (echoes
// aside); an append batch given again adds nothing.
//
// Build (by hand; the package build skips *_fuzz.cpp):
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. \
//     hook/transcript/claude_fuzz.cpp $(ls hook/transcript/*.cpp | grep -v _test | grep -v _fuzz) \
//     $(ls hook/transcript/jsonx/*.cpp | grep -v _test) testing/transcriptfeed/feed.cpp \
//     $(ls base/*.cpp base/utf/*.cpp base/json/*.cpp | grep -v _test | grep -v _fuzz) \
//     -lre2 -lfmt -licuuc -o claude_fuzz
// Lines beginning with "#" are commands: "#b" ends a batch, "#p" makes the
// next batch a prepend batch, "#e text" sends an echo, "#r id" rewinds to a
// message, "#R id" rewinds to a raw row, "#s" marks the file a sub-agent's.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "hook/transcript/claude.h"
#include "testing/transcriptfeed/feed.h"

namespace {

namespace transcript = hook::transcript;

void Check(bool ok) {
  if (!ok) std::abort();
}

void CollectIds(const transcript::TranscriptMessagePtr& m, std::set<std::string>& ids, int depth) {
  Check(depth <= 40);
  if (m->MessageID().rfind("local-echo-", 0) != 0) Check(ids.insert(m->MessageID()).second);
  if (auto* call = dynamic_cast<const transcript::TranscriptToolCallMessage*>(m.get()))
    if (call->Tool)
      for (const auto& c : call->Tool->Children) CollectIds(c, ids, depth + 1);
}

void CheckIds(const transcript::TranscriptReducerStateBase& s) {
  std::set<std::string> ids;
  for (const auto& m : s.Messages) CollectIds(m, ids, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto e = transcript::createClaudeTranscriptEngine();
  testkit::transcriptfeed::LineFeed feed;
  std::string batch;
  bool prepend = false;
  int64_t prepend_line = 0;
  auto flush = [&] {
    if (batch.empty()) return;
    std::vector<transcript::TranscriptEntry> entries = feed.Push(batch + "\n");
    batch.clear();
    if (prepend) {
      for (auto& en : entries) en.Line = --prepend_line;
    }
    const int64_t before = e->State().Generation;
    const bool changed = e->Reduce(entries, prepend ? "prepend" : "append");
    Check(changed == (e->State().Generation != before));
    if (!prepend) {
      const int64_t again = e->State().Generation;
      Check(!e->Reduce(entries, "append"));
      Check(e->State().Generation == again);
    }
    prepend = false;
    CheckIds(e->State());
  };
  size_t start = 0;
  while (start <= in.size()) {
    size_t nl = in.find('\n', start);
    std::string_view line = in.substr(start, nl == std::string_view::npos ? nl : nl - start);
    if (line.size() >= 2 && line[0] == '#') {
      std::string_view arg = line.size() > 3 ? line.substr(3) : std::string_view();
      switch (line[1]) {
        case 'b': flush(); break;
        case 'p': flush(); prepend = true; break;
        case 'e': e->AppendLocalEcho(arg); break;
        case 'r': flush(); e->RewindTo(arg); break;
        case 'R': flush(); e->RewindRow(std::string(arg)); break;
        case 's': e->ReducerState().SubagentThread = true; break;
        default: break;
      }
    } else {
      if (!batch.empty()) batch += '\n';
      batch += line;
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  flush();
  CheckIds(e->State());
  return 0;
}
