// Fuzz target for the Codex reader and its exec-tool normaliser. "#x text"
// hands the text to the normaliser as an "exec" script (which must answer
// at least one call, in time linear in the script). A repeated append batch
// may change the model name back and forth but adds no rows.
//
// Build (by hand; the package build skips *_fuzz.cpp):
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. \
//     hook/transcript/codex_fuzz.cpp $(ls hook/transcript/*.cpp | grep -v _test | grep -v _fuzz) \
//     $(ls hook/transcript/jsonx/*.cpp | grep -v _test) testing/transcriptfeed/feed.cpp \
//     $(ls base/*.cpp base/utf/*.cpp base/json/*.cpp | grep -v _test | grep -v _fuzz) \
//     -lre2 -lfmt -licuuc -o codex_fuzz
#include "hook/transcript/codex.h"
#include "hook/transcript/fuzz_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (in.starts_with("#x")) {
    const auto calls = hook::transcript::NormalizeCodexExecTools(
        "exec", hook::transcript::jsonx::Value(std::string(in.substr(2))));
    fuzzdriver::Check(!calls.empty());
    return 0;
  }
  auto e = hook::transcript::createCodexTranscriptEngine();
  fuzzdriver::Run(in, *e, fuzzdriver::Repeat::kSameRows);
  return 0;
}
