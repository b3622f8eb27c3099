// Program output through a session's feed path (lock, prompt tracker,
// emulator, events, repaint request) beside the bare emulator's write, in
// 64 KiB pieces as the reader task hands them over. The emulator runs with
// and without grapheme clustering (mode 2027), which sessions turn on.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "bench/common/vt_stream.h"
#include "ruvo/plugins/terminal/internal/vt/binding.h"
#include "ruvo/plugins/terminal/internal/vt/terminal.h"
#include "ruvo/plugins/terminal/terminal.h"

namespace term = ruvo::plugins::terminal;

namespace {

// Coloured lines with a prompt mark every 40 lines, 64 KiB.
std::string piece() {
  std::string s;
  for (int i = 0; s.size() < 65536; i++) {
    if (i % 40 == 0) s += "\x1b]133;A\x07$ \x1b]133;B\x07ls -l\r\n\x1b]133;C\x07";
    s += "\x1b[38;5;" + std::to_string(16 + i % 216) + "m-rw-r--r-- 1 user user " + std::to_string(i * 37) +
         " Dec 16 04:17 file" + std::to_string(i) + ".txt\x1b[m\r\n";
  }
  s.resize(65536);
  return s;
}

// A stream that is never read from: its other end stays silent.
class idleConn : public term::Conn {
 public:
  idleConn() { ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_); }
  ~idleConn() override {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  base::Result<size_t> Read(char* buf, size_t n) override {
    ssize_t got = ::read(fds_[0], buf, n);
    if (got <= 0) return base::Error::New("EOF");
    return size_t(got);
  }
  base::Result<size_t> Write(std::string_view b) override { return b.size(); }
  base::Error Close() override {
    ::shutdown(fds_[0], SHUT_RDWR);
    return {};
  }

 private:
  int fds_[2] = {-1, -1};
};

void BM_SessionFeed(benchmark::State& state) {
  ::setenv("RUVO_GHOSTTY_VT", VT_REAL_LIB, 1);
  term::Options o;
  o.Conn = std::make_shared<idleConn>();
  o.ShellIntegration = state.range(0) != 0;
  auto t = term::Terminal::New(o);
  if (!t) {
    state.SkipWithError(t.error().Message().c_str());
    return;
  }
  (*t)->Resize(160, 50);
  int repaints = 0;
  (*t)->bindHooks(nullptr, [&] { repaints++; });
  const std::string p = piece();
  for (auto _ : state) {
    (*t)->markShown();
    (*t)->Feed(p);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.size()));
  state.counters["repaints"] = repaints;
  (*t)->Close();
}
BENCHMARK(BM_SessionFeed)->ArgName("shellIntegration")->Arg(0)->Arg(1);

void BM_EmulatorWrite(benchmark::State& state) {
  if (ruvo::plugins::terminal::vt::Load(VT_REAL_LIB)) {
    state.SkipWithError("libghostty-vt did not load");
    return;
  }
  auto t = term::vt::Terminal::New(160, 50, {});
  // The session's history limit, so both keep the same scrollback.
  (*t)->SetScrollback(10485760);
  if (state.range(0)) (*t)->SetModeDefault(2027, true);
  const std::string p = piece();
  for (auto _ : state) (*t)->Write(p);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.size()));
}
BENCHMARK(BM_EmulatorWrite)->ArgName("graphemes")->Arg(0)->Arg(1);

}  // namespace

namespace {

// The 100 MB stream of bench/vt in 64 KiB writes to the bare emulator, at
// bench_vt's 80 × 24 and at the painted benches' 204 × 68, with and without
// grapheme clustering: what the emulator alone takes for the bytes the
// session's reader hands it in BM_StreamWhilePainting.
void BM_EmulatorStream(benchmark::State& state) {
  if (ruvo::plugins::terminal::vt::Load(VT_REAL_LIB)) {
    state.SkipWithError("libghostty-vt did not load");
    return;
  }
  const std::string& s = benchcommon::VtStream();
  for (auto _ : state) {
    auto t = term::vt::Terminal::New(int(state.range(0)), int(state.range(1)), {});
    (*t)->SetScrollback(10485760);
    if (state.range(2)) (*t)->SetModeDefault(2027, true);
    for (size_t at = 0; at < s.size(); at += 65536) (*t)->Write(std::string_view(s).substr(at, 65536));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.size()));
}
BENCHMARK(BM_EmulatorStream)
    ->ArgNames({"cols", "rows", "graphemes"})
    ->Args({80, 24, 0})
    ->Args({204, 68, 0})
    ->Args({204, 68, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
