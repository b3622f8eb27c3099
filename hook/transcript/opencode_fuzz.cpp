// Fuzz target for the OpenCode reader. A repeated append batch replays the
// parts' older versions, so it may change rows in place, but adds none.
//
// Build (by hand; the package build skips *_fuzz.cpp):
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. \
//     hook/transcript/opencode_fuzz.cpp $(ls hook/transcript/*.cpp | grep -v _test | grep -v _fuzz) \
//     $(ls hook/transcript/jsonx/*.cpp | grep -v _test) testing/transcriptfeed/feed.cpp \
//     $(ls base/*.cpp base/utf/*.cpp base/json/*.cpp | grep -v _test | grep -v _fuzz) \
//     -lre2 -lfmt -licuuc -o opencode_fuzz
#include "hook/transcript/fuzz_driver.h"
#include "hook/transcript/opencode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto e = hook::transcript::createOpenCodeTranscriptEngine();
  fuzzdriver::Run(in, *e, fuzzdriver::Repeat::kSameRows);
  return 0;
}
