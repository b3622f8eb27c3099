// Fuzz target for the Pi-family reader, run as "omp" (every step of "pi"
// plus advisories and plans); "#o" switches to a plain "pi" engine before
// the first batch. A repeated append batch changes nothing.
//
// Build (by hand; the package build skips *_fuzz.cpp):
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. \
//     hook/transcript/pi_fuzz.cpp $(ls hook/transcript/*.cpp | grep -v _test | grep -v _fuzz) \
//     $(ls hook/transcript/jsonx/*.cpp | grep -v _test) testing/transcriptfeed/feed.cpp \
//     $(ls base/*.cpp base/utf/*.cpp base/json/*.cpp | grep -v _test | grep -v _fuzz) \
//     -lre2 -lfmt -licuuc -o pi_fuzz
#include "hook/transcript/fuzz_driver.h"
#include "hook/transcript/pi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto e = in.starts_with("#o") ? hook::transcript::createPiTranscriptEngine()
                                : hook::transcript::createOMPTranscriptEngine();
  fuzzdriver::Run(in, *e, fuzzdriver::Repeat::kNoChange);
  return 0;
}
