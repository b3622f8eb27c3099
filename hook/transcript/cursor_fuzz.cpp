// Fuzz target for the Cursor reader (also "antigravity"). Besides the driver's checks: the same lines
// given as one batch, and split into two batches given in reverse order,
// give the same rows.
//
// Build (by hand; the package build skips *_fuzz.cpp):
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. \
//     hook/transcript/cursor_fuzz.cpp $(ls hook/transcript/*.cpp | grep -v _test | grep -v _fuzz) \
//     $(ls hook/transcript/jsonx/*.cpp | grep -v _test) testing/transcriptfeed/feed.cpp \
//     $(ls base/*.cpp base/utf/*.cpp base/json/*.cpp | grep -v _test | grep -v _fuzz) \
//     -lre2 -lfmt -licuuc -o cursor_fuzz
#include "hook/transcript/fuzz_driver.h"
#include "hook/transcript/cursor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto e = hook::transcript::createCursorTranscriptEngine();
  fuzzdriver::Run(in, *e, fuzzdriver::Repeat::kNoChange);
  fuzzdriver::CheckSplitIndependent(in, size, hook::transcript::createCursorTranscriptEngine);
  return 0;
}
