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
  out = std::move(v);
  return true;
}

void LineFeed::Line(std::string_view line, std::vector<hook::transcript::TranscriptEntry>& out) {
  ++line_;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.find_first_not_of(" \t") == std::string_view::npos) return;
  jsonx::Value v;
  if (!DecodeLine(line, v)) {
    ++skipped_;
    return;
  }
  out.push_back({line_, std::move(v)});
}

std::vector<hook::transcript::TranscriptEntry> LineFeed::Push(std::string_view bytes) {
  std::vector<hook::transcript::TranscriptEntry> out;
  size_t start = 0;
  for (;;) {
    size_t nl = bytes.find('\n', start);
    if (nl == std::string_view::npos) break;
    if (pending_.empty()) {
      Line(bytes.substr(start, nl - start), out);
    } else {
      pending_.append(bytes.substr(start, nl - start));
      std::string whole = std::move(pending_);
      pending_.clear();
      Line(whole, out);
    }
    start = nl + 1;
  }
  pending_.append(bytes.substr(start));
  return out;
}

}  // namespace testkit::transcriptfeed
