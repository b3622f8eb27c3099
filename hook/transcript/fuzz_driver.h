// The shared driver of the readers' fuzz targets (included only by the
// *_fuzz.cpp files). The input becomes session lines, batch splits, modes
// and local echoes: lines beginning with "#" are commands: "#b" ends a
// batch, "#p" makes the next batch a prepend batch, "#e text" sends an echo.
// Checks after every batch: Reduce is true exactly when Generation changed,
// no row identifier appears twice (echoes aside), every text a row shows is
// valid UTF-8, and the family's own check of a repeated append batch.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf/utf.h"
#include "hook/transcript/engine.h"
#include "testing/transcriptfeed/feed.h"

namespace fuzzdriver {

namespace transcript = hook::transcript;

inline void Check(bool ok) {
  if (!ok) std::abort();
}

inline void CheckRows(const transcript::TranscriptReducerStateBase& s) {
  std::set<std::string> ids;
  for (const auto& m : s.Messages) {
    if (m->MessageID().rfind("local-echo-", 0) != 0) Check(ids.insert(m->MessageID()).second);
    // Echo texts are the caller's own; every other text the reader built.
    if (auto* u = dynamic_cast<const transcript::TranscriptUserTextMessage*>(m.get()))
      Check(u->IsLocalEcho || base::utf::Valid(u->Text));
    if (auto* a = dynamic_cast<const transcript::TranscriptAgentTextMessage*>(m.get()))
      Check(base::utf::Valid(a->Text));
  }
}

// How a family answers an append batch given a second time.
enum class Repeat { kNoChange, kSameRows };

// `command` handles family commands ("#x ..."); it returns true when it
// took the line.
inline void Run(std::string_view in, transcript::TranscriptEngine& e, Repeat repeat,
                const std::function<bool(char, std::string_view)>& command = {}) {
  testkit::transcriptfeed::LineFeed feed;
  std::string batch;
  bool prepend = false;
  int64_t prepend_line = 0;
  auto flush = [&] {
    if (batch.empty()) return;
    std::vector<transcript::TranscriptEntry> entries = feed.Push(batch + "\n");
    batch.clear();
    if (prepend)
      for (auto& en : entries) en.Line = --prepend_line;
    const int64_t before = e.State().Generation;
    const bool changed = e.Reduce(entries, prepend ? "prepend" : "append");
    Check(changed == (e.State().Generation != before));
    if (!prepend) {
      const int64_t again = e.State().Generation;
      const size_t rows = e.State().Messages.size();
      const bool changed_again = e.Reduce(entries, "append");
      Check(changed_again == (e.State().Generation != again));
      if (repeat == Repeat::kNoChange) Check(!changed_again);
      Check(e.State().Messages.size() == rows);
    }
    prepend = false;
    CheckRows(e.State());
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
        case 'e': e.AppendLocalEcho(arg); break;
        default:
          if (command) command(line[1], arg);
      }
    } else {
      if (!batch.empty()) batch += '\n';
      batch += line;
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  flush();
  CheckRows(e.State());
}

// The rebuild readers: the lines of the input given as one append batch,
// and split into two batches given in reverse order (the later half first,
// then the earlier half as a prepend batch), and handed over in slices,
// give the same rows. `keep` may pass over inputs for which the family's
// rows depend on arrival.
inline void CheckSplitIndependent(
    std::string_view in, size_t size,
    const std::function<std::unique_ptr<transcript::TranscriptEngine>()>& create,
    const std::function<bool(const std::vector<transcript::TranscriptEntry>&)>& keep = {}) {
  auto rows = [](const transcript::TranscriptReducerStateBase& s) {
    std::string out;
    for (const auto& m : s.Messages) out += transcript::MarshalTranscriptMessage(*m).value() + "\n";
    return out;
  };
  testkit::transcriptfeed::LineFeed feed;
  std::vector<transcript::TranscriptEntry> all = feed.Push(std::string(in) + "\n");
  if (all.empty() || (keep && !keep(all))) return;
  auto whole = create();
  whole->Reduce(all, "append");
  const size_t cut = size % all.size();
  auto split = create();
  split->Reduce({all.begin() + static_cast<ptrdiff_t>(cut), all.end()}, "append");
  split->Reduce({all.begin(), all.begin() + static_cast<ptrdiff_t>(cut)}, "prepend");
  Check(rows(whole->State()) == rows(split->State()));
  // The same text handed over as one batch in slices of a few bytes.
  auto sliced = create();
  testkit::transcriptfeed::LineFeed slices;
  slices.PushInto(*sliced, std::string(in) + "\n", "append", 1 + size % 97);
  Check(rows(whole->State()) == rows(sliced->State()));
}

}  // namespace fuzzdriver
