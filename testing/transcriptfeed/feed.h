// A reader's view of a session file that another program is still writing:
// bytes arrive in arbitrary pieces; every complete line becomes one entry,
// decoded into plain records (objects as string-keyed tables), and a torn
// last line waits for the rest of its bytes. Lines that do not decode (bad
// syntax, nesting deeper than 1,000 levels, a number beyond the double
// range) are skipped and counted. Invalid UTF-8 inside strings arrives as
// U+FFFD.
//
// A caller that hands over a whole file at once takes its lines packed
// (PushPacked): each line is a tree only while it is packed, so the batch
// costs about its text instead of several times it; PushInto hands it to
// an engine a slice at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hook/transcript/engine.h"

namespace testkit::transcriptfeed {

// One line as a plain value; false when it does not decode.
bool DecodeLine(std::string_view line, hook::transcript::jsonx::Value& out);

class LineFeed {
 public:
  // The entries of the lines that the bytes complete, in order. Lines are
  // numbered from 1 over the whole file, blank and skipped lines included.
  std::vector<hook::transcript::TranscriptEntry> Push(std::string_view bytes);
  // The same entries with their records packed.
  std::vector<hook::transcript::PackedTranscriptEntry> PushPacked(std::string_view bytes);
  // The entries of the lines that the bytes complete reduced by the engine
  // as one batch (ReduceSlices), decoded `slice` bytes at a time: a whole
  // file handed over at once is never held decoded, and a slice's trees
  // are packed while they are still in the cache. What Reduce returns.
  bool PushInto(hook::transcript::TranscriptEngine& engine, std::string_view bytes,
                const hook::transcript::TranscriptReduceMode& mode, size_t slice = size_t{64} << 10);
  // Lines that did not decode so far.
  int64_t Skipped() const { return skipped_; }
  // Bytes of a torn last line held back.
  size_t Held() const { return pending_.size(); }

 private:
  // Calls add(line number, value) for each line the bytes complete that
  // decodes.
  template <class Add>
  void Lines(std::string_view bytes, Add add);

  std::string pending_;
  int64_t line_ = 0;
  int64_t skipped_ = 0;
};

}  // namespace testkit::transcriptfeed
