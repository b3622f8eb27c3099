// Fuzz target for the snapshot and OSC 52 filters: a stream fed whole and the
// same stream cut into reads (cut lengths taken from the input's first bytes)
// must give the terminal the same bytes and restores in the same order and
// the clipboard the same writes. Built by hand in a build folder:
//   clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -I.. -DFMT_SHARED \
//     ../internal/screens/session/filters_fuzz.cpp ../internal/screens/session/filters.cpp \
//     base/libbase.a base/utf/libbase_utf.a -lfmt -o /tmp/filters_fuzz
//   /tmp/filters_fuzz -max_len=4096 -max_total_time=300 /tmp/corpus
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "internal/screens/session/filters.h"

namespace {

using namespace nadro::screens::session;

struct Chain {
  std::string screen;
  std::vector<std::string> clip;
  snapshotFilter snap{"0123456789abcdef01234567", [this](std::string s) { screen += "\x01R" + s + "\x01"; }};
  osc52Filter osc{[this](std::string s) { clip.push_back(std::move(s)); }};
  std::string scratch;

  void Read(std::string_view in) {
    while (true) {
      scratch.clear();
      std::string_view rest = snap.feed(scratch, in);
      osc.feed(screen, scratch);
      if (auto r = snap.takeReady()) snap.restore()(std::move(*r));
      if (rest.empty()) return;
      in = rest;
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  std::string_view cuts(reinterpret_cast<const char*>(data), 4);
  std::string_view stream(reinterpret_cast<const char*>(data) + 4, size - 4);
  Chain whole, split;
  whole.Read(stream);
  size_t i = 0, k = 0;
  while (i < stream.size()) {
    size_t n = 1 + static_cast<uint8_t>(cuts[k++ % cuts.size()]) % 64;
    split.Read(stream.substr(i, n));
    i += n;
  }
  if (whole.screen != split.screen || whole.clip != split.clip) std::abort();
  return 0;
}
