// Fuzz target for the Hermes reader. Besides the driver's checks: the same lines
// given as one batch, and split into two batches given in reverse order,
// give the same rows.
// Only inputs whose records all have distinct ids are checked for split
// independence: the first record of an id wins, so arrival decides.
//
// Build (by hand; the package build skips *_fuzz.cpp):
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. \
//     hook/transcript/hermes_fuzz.cpp $(ls hook/transcript/*.cpp | grep -v _test | grep -v _fuzz) \
//     $(ls hook/transcript/jsonx/*.cpp | grep -v _test) testing/transcriptfeed/feed.cpp \
//     $(ls base/*.cpp base/utf/*.cpp base/json/*.cpp | grep -v _test | grep -v _fuzz) \
//     -lre2 -lfmt -licuuc -o hermes_fuzz
#include "hook/transcript/fuzz_driver.h"
#include "hook/transcript/hermes.h"

#include <set>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace transcript = hook::transcript;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto e = transcript::createHermesTranscriptEngine();
  fuzzdriver::Run(in, *e, fuzzdriver::Repeat::kNoChange);
  fuzzdriver::CheckSplitIndependent(in, size, transcript::createHermesTranscriptEngine,
                                    [](const std::vector<transcript::TranscriptEntry>& all) {
                                      std::set<std::string> keys;
                                      for (const auto& en : all) {
                                        const std::string k = transcript::hermesRowKey(transcript::jsMember(en.Raw, "id"));
                                        if (!k.empty() && !keys.insert(k).second) return false;
                                      }
                                      return true;
                                    });
  return 0;
}
