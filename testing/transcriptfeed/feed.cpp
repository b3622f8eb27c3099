/*
 * Cuts incoming bytes into lines and decodes each complete, non-blank one into a JSON value. Push,
 * PushPacked and PushInto share one splitter, Lines, and differ in what their callback makes of a
 * value. The torn tail, line number and skip count stay in the LineFeed between calls, so pieces
 * must come in file order.
 */
#include "testing/transcriptfeed/feed.h"

#include "base/json/json.h"

namespace testkit::transcriptfeed {

namespace jsonx = hook::transcript::jsonx;

bool DecodeLine(std::string_view line, jsonx::Value& out) {
  base::json::Decoder d(line);
  d.SkipSpace();
  jsonx::Value v;
  base::Error err;
  if (!jsonx::detail::ReadValue(d, v, /*ordered=*/false, &err)) return false;
  // Finish reports trailing bytes, and numbers that do not fit a double
  // (recorded as type errors by the plain reader).
  if (d.Finish()) return false;
  // Written only on success, so a failed line leaves the caller's value untouched.
  out = std::move(v);
  return true;
}

template <class Add>
void LineFeed::Lines(std::string_view bytes, Add add) {
  auto line = [&](std::string_view text) {
    ++line_;
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text.find_first_not_of(" \t") == std::string_view::npos) return;
    jsonx::Value v;
    if (!DecodeLine(text, v)) {
      ++skipped_;
      return;
    }
    add(line_, std::move(v));
  };
  size_t start = 0;
  for (;;) {
    size_t nl = bytes.find('\n', start);
    if (nl == std::string_view::npos) break;
    if (pending_.empty()) {
      line(bytes.substr(start, nl - start));
    } else {
      pending_.append(bytes.substr(start, nl - start));
      std::string whole = std::move(pending_);
      // A moved-from string has no promised content; the empty() test above needs it truly empty.
      pending_.clear();
      line(whole);
    }
    start = nl + 1;
  }
  // Appended, not assigned: a piece without a newline extends the tail that earlier pieces left.
  pending_.append(bytes.substr(start));
}

std::vector<hook::transcript::TranscriptEntry> LineFeed::Push(std::string_view bytes) {
  std::vector<hook::transcript::TranscriptEntry> out;
  Lines(bytes, [&](int64_t n, jsonx::Value v) { out.push_back({n, std::move(v)}); });
  return out;
}

std::vector<hook::transcript::PackedTranscriptEntry> LineFeed::PushPacked(std::string_view bytes) {
  std::vector<hook::transcript::PackedTranscriptEntry> out;
  Lines(bytes, [&](int64_t n, jsonx::Value v) { out.push_back({n, hook::transcript::PackedValue(v)}); });
  return out;
}

bool LineFeed::PushInto(hook::transcript::TranscriptEngine& engine, std::string_view bytes,
                        const hook::transcript::TranscriptReduceMode& mode, size_t slice) {
  // With a slice of 0, at would never advance and the batch would never end.
  if (slice == 0) slice = 1;
  size_t at = 0;
  return engine.ReduceSlices(
      [&](std::vector<hook::transcript::TranscriptEntry>& out) {
        if (at >= bytes.size()) return false;
        const std::string_view part = bytes.substr(at, slice);
        at += part.size();
        Lines(part, [&](int64_t n, jsonx::Value v) { out.push_back({n, std::move(v)}); });
        return true;
      },
      mode);
}

}  // namespace testkit::transcriptfeed
