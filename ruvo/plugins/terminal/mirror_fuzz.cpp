// Fuzz target for the screen mirror: any byte stream, cut into writes at
// lengths taken from the input's first bytes, fed to a source session; after
// every write the mirror's frame is fed to a receiver session, which must
// then hold the same rows (scrollback and screen), history, screen and
// cursor as the source. A frame held by synchronized output is skipped until
// it is sent.
//
// Built by hand in a build folder, over the package's libraries (the link
// line of ruvo_plugins_terminal_test without its test objects and GoogleTest),
// with clang 15 or later (std::source_location) and mirror.cpp compiled
// again with coverage so that the fuzzer is guided by the mirror's branches:
//   F="-std=c++20 -O1 -g -I.. -isystem /usr/include/harfbuzz -isystem /usr/include/freetype2 \
//     -isystem /usr/include/glib-2.0 -isystem /usr/lib/x86_64-linux-gnu/glib-2.0/include -DFMT_SHARED"
//   clang++-15 $F -fsanitize=fuzzer -DVT_REAL_LIB='"'$PWD/compat/ghostty-vt/libghostty-vt.so'"' \
//     -c ../ruvo/plugins/terminal/mirror_fuzz.cpp -o /tmp/fuzz/mirror_fuzz.o
//   clang++-15 $F -fsanitize=fuzzer-no-link -c ../ruvo/plugins/terminal/mirror.cpp -o /tmp/fuzz/mirror.o
//   clang++-15 -fsanitize=fuzzer /tmp/fuzz/mirror_fuzz.o /tmp/fuzz/mirror.o <those libraries> -o /tmp/fuzz/mirror_fuzz
//   /tmp/fuzz/mirror_fuzz -max_len=8192 -max_total_time=600 /tmp/fuzz/corpus ../compat/ghostty-vt/testdata
#include <algorithm>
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

// What a receiver holds, read the same way from both sessions: the key of
// every row (scrollback then screen; the screen alone on the alternate
// screen), the history as VT text, the screen in use and the cursor.
struct state {
  std::vector<std::string> rows;
  std::string history;
  bool alt = false;
  std::pair<int, int> cursor;
  bool operator==(const state& o) const = default;
};

// A wrapped row without what lies past its last drawn cell: the mirror
// pads a wrapped row with spaces to the edge (one short of it before a wide
// character that wraps) so that the receiver wraps there too, and the
// receiver keeps them as cells, after a style reset, a link end or a style
// written again to keep a cell apart; where the source has empty cells or a
// spacer head (left when the wide character on the next row was
// overwritten, which the receiver keeps or not depending on the next row
// when the row was last written). Trailing spaces go, then the resets and
// link ends that close the row, which say nothing of its cells.
std::string trimmed(const mirrorLine& l) {
  std::string vt = l.vt;
  while (vt.ends_with(' ')) vt.pop_back();
  const std::string_view reset = "\33[0m", unlink = "\33]8;;\33\\";
  for (;;) {
    if (vt.ends_with(reset)) vt.resize(vt.size() - reset.size());
    else if (vt.ends_with(unlink)) vt.resize(vt.size() - unlink.size());
    else break;
  }
  mirrorLine t = l;
  t.vt = std::move(vt);
  return t.key();
}

// A session's state, with the differences the mirror's row writing leaves
// by design and that a receiver shows the same way:
// - the bottom row's wrap flag: a row is marked wrapped on the receiver only
//   by writing past its last column, which at the bottom would scroll the
//   receiver; the mirror writes the bottom row as an ended one, so the
//   source's flag there is taken as cleared (the receiver's must be);
// - the cells of a wrapped row past its last drawn one (above): compared
//   without them on both sides. The history then holds the same text with
//   the spaces inside a row's VT bytes or after them, so the history bytes
//   are compared only when no row had such cells (the rows themselves are
//   compared here).
state read(Terminal& t, bool source, bool& padded) {
  state s;
  s.history = t.History();
  auto l = t.lock();
  vt::Terminal& term = *t.emulator();
  s.alt = term.AltScreen();
  s.cursor = term.Cursor();
  const int64_t sb = s.alt ? 0 : int64_t(term.ScrollbackRows());
  std::vector<mirrorLine> lines = readLines(term, 0, sb);
  const size_t screenTop = lines.size();
  readViewport(term, lines, nullptr);
  for (size_t i = 0; i < lines.size(); i++) {
    const mirrorLine& x = lines[i];
    std::string k = x.key();
    if (x.wrap && i + 1 < lines.size()) {
      std::string t = trimmed(x);
      if (t != k) padded = true;
      k = std::move(t);
    }
    s.rows.push_back(std::move(k));
  }
  if (source && s.rows.size() > screenTop) s.rows.back()[0] = 0;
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
      bool padded = false;
      state want = read(*src, true, padded), got = read(*dst, false, padded);
      // Each history keeps as many rows as its limit allows for the way the
      // session stores them, so at the limit the two may start at different
      // rows: the newest rows that both hold are compared.
      const size_t both = std::min(want.rows.size(), got.rows.size());
      const bool trimmedTop = want.rows.size() != got.rows.size();
      want.rows.erase(want.rows.begin(), want.rows.end() - ptrdiff_t(both));
      got.rows.erase(got.rows.begin(), got.rows.end() - ptrdiff_t(both));
      if (padded || trimmedTop) want.history = got.history;
      if (got == want) continue;
      std::fprintf(stderr, "after %zu bytes: alt %d/%d cursor %d,%d/%d,%d\n", at, want.alt, got.alt,
                   want.cursor.first, want.cursor.second, got.cursor.first,
                   got.cursor.second);
      std::fprintf(stderr, "rows %zu/%zu\n", want.rows.size(), got.rows.size());
      for (size_t i = 0; i < want.rows.size() || i < got.rows.size(); i++) {
        const std::string* a = i < want.rows.size() ? &want.rows[i] : nullptr;
        const std::string* b = i < got.rows.size() ? &got.rows[i] : nullptr;
        if (a && b && *a == *b) continue;
        std::fprintf(stderr, "row %zu\n  source   %s\n  receiver %s\n", i, a ? base::Quote(*a).c_str() : "-",
                     b ? base::Quote(*b).c_str() : "-");
      }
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
