// Test helpers shared by the readers' tests: session lines decoded as the
// feed does, and rows compared as canonical JSON.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "hook/transcript/engine.h"
#include "hook/transcript/jsonx/jsonx.h"
#include "hook/transcript/messages.h"
#include "hook/transcript/tools.h"
#include "testing/transcriptfeed/feed.h"

namespace hook::transcript::testrows {

// Sets the readers' clock for the object's life; `Set` moves it.
class Clock {
 public:
  explicit Clock(int64_t at) : old_(SetNowMillis(&Now)) { At() = at; }
  ~Clock() { SetNowMillis(old_); }
  void Set(int64_t at) { At() = at; }

 private:
  static int64_t& At() {
    static int64_t at = 0;
    return at;
  }
  static int64_t Now() { return At(); }
  NowMillisFunc old_;
};

inline std::string Q(const std::string& s) {
  std::string out;
  jsonx::AppendQuoted(out, s);
  return out;
}

inline std::vector<TranscriptEntry> Entries(const std::vector<std::string>& lines, int64_t first) {
  std::vector<TranscriptEntry> out;
  for (size_t i = 0; i < lines.size(); ++i) {
    jsonx::Value v;
    EXPECT_TRUE(testkit::transcriptfeed::DecodeLine(lines[i], v)) << lines[i];
    out.push_back({first + static_cast<int64_t>(i), std::move(v)});
  }
  return out;
}

// Rows compared as JSON: both sides go through the ordered decoder and
// the serialiser, so escaping differences do not count.
inline std::string Canon(const std::string& json) {
  base::Result<jsonx::Value> v = jsonx::Decode(json);
  EXPECT_TRUE(v.ok()) << json;
  return v.ok() ? jsonx::Stringify(v.value()).value() : json;
}

inline std::string RowsJSON(const TranscriptReducerStateBase& s) {
  std::string out = "[";
  for (size_t i = 0; i < s.Messages.size(); ++i) {
    if (i) out += ",\n";
    out += MarshalTranscriptMessage(*s.Messages[i]).value();
  }
  return Canon(out + "]");
}

inline std::string Rows(const std::vector<std::string>& rows) {
  std::string out = "[";
  for (size_t i = 0; i < rows.size(); ++i) out += (i ? ",\n" : "") + rows[i];
  return out + "]";
}

// The rebuild readers: the same lines, shuffled and split into batches of
// one to three lines given as append or prepend batches, give the rows of
// the lines given as one batch.
inline void ExpectSplitIndependent(std::string_view source, const std::vector<TranscriptEntry>& lines) {
  auto whole = CreateTranscriptEngine(source);
  whole->Reduce(lines, "append");
  const std::string want = RowsJSON(whole->State());
  std::vector<TranscriptEntry> all = lines;
  std::mt19937 rng(static_cast<unsigned>(lines.size()));
  for (int round = 0; round < 10; ++round) {
    std::shuffle(all.begin(), all.end(), rng);
    auto e = CreateTranscriptEngine(source);
    for (size_t i = 0; i < all.size();) {
      const size_t k = std::min(all.size() - i, size_t{1} + rng() % 3);
      e->Reduce(std::vector<TranscriptEntry>(all.begin() + static_cast<ptrdiff_t>(i),
                                             all.begin() + static_cast<ptrdiff_t>(i + k)),
                round % 2 ? "prepend" : "append");
      i += k;
    }
    EXPECT_EQ(RowsJSON(e->State()), want) << "round " << round;
  }
}

}  // namespace hook::transcript::testrows
