// Fuzz target for the Kimi reader. Besides the driver's checks: the same
// lines given as one batch, and split into two batches given in reverse
// order, give the same rows.
//
// Build (by hand; the package build skips *_fuzz.cpp):
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. \
//     hook/transcript/kimi_fuzz.cpp $(ls hook/transcript/*.cpp | grep -v _test | grep -v _fuzz) \
//     $(ls hook/transcript/jsonx/*.cpp | grep -v _test) testing/transcriptfeed/feed.cpp \
//     $(ls base/*.cpp base/utf/*.cpp base/json/*.cpp | grep -v _test | grep -v _fuzz) \
//     -lre2 -lfmt -licuuc -o kimi_fuzz
#include "hook/transcript/fuzz_driver.h"
#include "hook/transcript/kimi.h"

namespace {

std::string Rows(const hook::transcript::TranscriptReducerStateBase& s) {
  std::string out;
  for (const auto& m : s.Messages) out += hook::transcript::MarshalTranscriptMessage(*m).value() + "\n";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto e = hook::transcript::createKimiTranscriptEngine();
  fuzzdriver::Run(in, *e, fuzzdriver::Repeat::kNoChange);

  testkit::transcriptfeed::LineFeed feed;
  std::vector<hook::transcript::TranscriptEntry> all = feed.Push(std::string(in) + "\n");
  auto whole = hook::transcript::createKimiTranscriptEngine();
  whole->Reduce(all, "append");
  const size_t cut = all.empty() ? 0 : size % all.size();
  auto split = hook::transcript::createKimiTranscriptEngine();
  split->Reduce({all.begin() + static_cast<ptrdiff_t>(cut), all.end()}, "append");
  split->Reduce({all.begin(), all.begin() + static_cast<ptrdiff_t>(cut)}, "prepend");
  fuzzdriver::Check(Rows(whole->State()) == Rows(split->State()) || all.empty());
  return 0;
}
