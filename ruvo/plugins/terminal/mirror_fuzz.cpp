// Fuzz target for the screen mirror: any byte stream, cut into writes at
// lengths taken from the input's first bytes, fed to a source session; after
// every write the mirror's frame is fed to a receiver session, which must
// then show the same viewport, history, screen and cursor as the source. A
// frame held by synchronized output is skipped until it is sent.
//
// Built by hand in a build folder, over the package's libraries (the link
// line of ruvo_plugins_terminal_test without its test objects and GoogleTest):
//   clang++ -std=c++20 -O1 -g -fsanitize=fuzzer -I.. -DFMT_SHARED \
//     -DVT_REAL_LIB='"'$PWD/compat/ghostty-vt/libghostty-vt.so'"' \
//     -c ../ruvo/plugins/terminal/mirror_fuzz.cpp -o /tmp/mirror_fuzz.o
//   clang++ -fsanitize=fuzzer /tmp/mirror_fuzz.o <those libraries> -o /tmp/mirror_fuzz
//   /tmp/mirror_fuzz -max_len=8192 -max_total_time=300 /tmp/corpus ../compat/ghostty-vt/testdata
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/strconv.h"
#include "ruvo/plugins/terminal/internal/vt/terminal.h"
#include "ruvo/plugins/terminal/mirror.h"
#include "ruvo/plugins/terminal/terminal.h"
#include "testing/clock.h"

namespace {

using namespace ruvo::plugins::terminal;

// A stream that never speaks: the fuzzer feeds the emulator itself.
class silent : public Conn {
 public:
  base::Result<size_t> Read(char*, size_t) override {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return closed_; });
    return base::Error::New("EOF");
  }
  base::Result<size_t> Write(std::string_view b) override { return b.size(); }
  base::Error Close() override {
    std::lock_guard l(mu_);
    closed_ = true;
    cv_.notify_all();
    return {};
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
};

struct state {
  std::vector<std::string> rows;
  std::string history;
  bool alt = false;
  std::pair<int, int> cursor;
  bool operator==(const state& o) const = default;
};

state read(Terminal& t) {
  state s;
  s.history = t.History();
  auto l = t.lock();
  std::vector<mirrorLine> lines;
  readViewport(*t.emulator(), lines, nullptr);
  for (auto& x : lines) s.rows.push_back(x.key());
  s.alt = t.emulator()->AltScreen();
  s.cursor = t.emulator()->Cursor();
  return s;
}

std::shared_ptr<Terminal> open(base::Clock* clock) {
  Options o;
  o.Conn = std::make_shared<silent>();
  o.Clock = clock;
  o.Scrollback = 100000;
  auto t = Terminal::New(o);
  if (!t.ok()) std::abort();
  (*t)->Resize(20, 6);
  return *t;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("RUVO_GHOSTTY_VT", VT_REAL_LIB, 1);
  if (Load()) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  std::string_view cuts(reinterpret_cast<const char*>(data), 4);
  std::string_view stream(reinterpret_cast<const char*>(data) + 4, size - 4);
  static base::FakeClock clock;
  auto src = open(&clock), dst = open(&clock);
  {
    auto m = src->NewMirror();
    if (!m.ok()) std::abort();
    size_t at = 0, k = 0;
    while (at < stream.size()) {
      size_t n = 1 + static_cast<uint8_t>(cuts[k++ % cuts.size()]) % 256;
      src->Feed(stream.substr(at, n));
      at += n;
      auto [frame, held] = (*m)->Frame();
      dst->Feed(frame);
      if (held) continue;
      state want = read(*src), got = read(*dst);
      if (got == want) continue;
      std::fprintf(stderr, "after %zu bytes: alt %d/%d cursor %d,%d/%d,%d\n", at, want.alt, got.alt,
                   want.cursor.first, want.cursor.second, got.cursor.first,
                   got.cursor.second);
      for (size_t i = 0; i < want.rows.size() || i < got.rows.size(); i++)
        std::fprintf(stderr, "row %zu\n  source   %s\n  receiver %s\n", i,
                     i < want.rows.size() ? base::Quote(want.rows[i]).c_str() : "-",
                     i < got.rows.size() ? base::Quote(got.rows[i]).c_str() : "-");
      std::fprintf(stderr, "history\n  source   %s\n  receiver %s\n", base::Quote(want.history).c_str(),
                   base::Quote(got.history).c_str());
      std::abort();
    }
    (*m)->Close();
  }
  src->Close();
  dst->Close();
  src.reset();
  dst.reset();
  if (!WaitTeardowns(std::chrono::seconds(30))) std::abort();
  return 0;
}
