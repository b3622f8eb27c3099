// Terminal streams against tmux's own ceiling, on a private tmux socket:
//  - TmuxControlStream: 50 MB of text printed in a pane, through the tmux
//    control-mode stream of the bridge to a client that acknowledges what
//    it consumed (locally; with the sshd fixture also over ssh);
//  - BareTmuxC: a bare reader of `tmux -C` for the same output;
//  - CatRawPty: `cat` of the same bytes into a raw pseudo-terminal;
//  - Snapshot2000: selecting a pane with 2,000 lines of history until its
//    snapshot has arrived, against the two `tmux capture-pane` commands
//    run directly (Capture2000).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "base/os/exec.h"
#include "hook/hostproxy/pty.h"
#include "hook/hostproxy/raw_http_test.h"
#include "hook/hostproxy/server.h"
#include "testing/sshd/sshd.h"
#include "testing/temp_dir.h"

namespace {

using hook::hostproxy::testhttp::Client;

constexpr size_t kTextBytes = 50'000'000;

// Shared by the benchmarks that call F(): one text file and one tmux server on a private socket.
// dir comes first because sock and text are paths inside it, and it is removed last, after the
// destructor has killed the server.
struct Fixture {
  testkit::TempDir dir{"streambench"};
  std::string sock = dir.Path("sock").string();
  std::string tmux = base::os::LookPath("tmux").value_or("tmux");
  std::string text = dir.Path("text").string();
  std::string pane;

  Fixture() {
    {
      std::ofstream f(text);
      std::string line;
      // n is the byte offset at which each line starts and also its number, so lines differ. The
      // file ends on a whole line and may pass kTextBytes by less than one line.
      for (size_t n = 0; n < kTextBytes; n += line.size()) {
        line = "line " + std::to_string(n) + " the quick brown fox jumps over the lazy dog 0123456789\n";
        f << line;
      }
    }
    // An empty configuration keeps the user's tmux settings out of the numbers; the size is fixed
    // at 120 by 32.
    base::os::Cmd(tmux, {"-S", sock, "-f", "/dev/null", "new-session", "-d", "-s", "b", "-x", "120", "-y", "32", "sh"})
        .Run();
    base::os::Cmd c(tmux, {"-S", sock, "display", "-p", "-t", "b:", "#{pane_id}"});
    pane = c.Output().output;
    while (!pane.empty() && pane.back() == '\n') pane.pop_back();
    // A process-wide hook, replaced before a stream is opened: a name with a slash, such as the
    // path in sock, is turned into server arguments, and a plain name gives nullopt.
    hook::hostproxy::localTmuxServerArgs = [](std::string_view name) -> std::optional<std::vector<std::string>> {
      if (name.find('/') == std::string_view::npos) return std::nullopt;
      return hook::hostproxy::tmuxServerArgs(name);
    };
  }
  ~Fixture() { base::os::Cmd(tmux, {"-S", sock, "kill-server"}).Run(); }
  // Enter is a separate argument, so tmux presses the key instead of typing the word.
  void Type(const std::string& keys) {
    base::os::Cmd(tmux, {"-S", sock, "send-keys", "-t", pane, keys, "Enter"}).Run();
  }
  // The shell prints the file, then a marker the typed line does not hold.
  void PrintText(int run) { Type("cat " + text + "; echo DONE-$((" + std::to_string(run) + "+1))"); }
};

Fixture& F() {
  static Fixture f;
  return f;
}

// Reads stream frames, acknowledging every 256 KiB, until `marker` shows.
size_t ReadStream(Client& c, const std::string& marker) {
  // got counts payload bytes and acked is the total last reported; each ack carries the running
  // total, not the difference.
  size_t got = 0, acked = 0;
  std::string tail;
  while (true) {
    auto f = c.ReadFrame();
    // Opcode 8 is a WebSocket close and 2 is binary data. A failed read or a close returns the
    // bytes so far, so the caller can't tell from the result that the marker never came.
    if (!f || f->first == 8) return got;
    if (f->first != 2) continue;
    got += f->second.size();
    tail += f->second;
    if (tail.find(marker) != std::string::npos) return got;
    // Keeping the last 64 bytes finds a marker split over two frames. This must follow the search,
    // or a marker early in a long frame would be cut away.
    if (tail.size() > 64) tail.erase(0, tail.size() - 64);
    if (got - acked >= (256 << 10)) {
      acked = got;
      c.SendFrame(R"({"type":"ack","bytes":)" + std::to_string(got) + "}");
    }
  }
}

// A WebSocket client joined to a thread that serves the other end. The thread uses the Server by
// reference, so the Server must outlive the Stream.
struct Stream {
  std::unique_ptr<Client> c;
  std::thread t;
  Stream(hook::hostproxy::Server& s, const std::string& target) {
    auto [cl, th] = hook::hostproxy::testhttp::Connect([&s](int fd) {
      hook::hostproxy::ServeConn(fd, [&s](hook::hostproxy::ResponseWriter& w, hook::hostproxy::Request& r) {
        s.Handler(r.path)(w, r);
      });
    });
    c = std::move(cl);
    t = std::move(th);
    c->Send("GET " + target +
            " HTTP/1.1\r\nHost: b\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    c->Read(true);
    c->SendFrame(R"({"type":"ack","bytes":0})");
  }
  ~Stream() {
    // The client goes first so that the serving thread sees its connection end; joining before
    // that could wait forever.
    c.reset();
    t.join();
  }
};

void RunControlStream(benchmark::State& state, const std::string& host) {
  Fixture& f = F();
  hook::hostproxy::Server s(f.dir.Path("c").string());
  // Pane ids look like %3. The percent sign has to be escaped in a URL, so substr(1) drops it and
  // %25 puts it back: %3 is sent as %253.
  std::string target = "/v1/pty?mux=tmux:" + f.sock + "&muxSession=b&pane=%25" + f.pane.substr(1);
  if (!host.empty()) target += "&host=" + host;
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Stream st(s, target);
    // The snapshot comes first; then the text.
    st.c->ReadFrame();
    st.c->ReadFrame();
    run++;
    state.ResumeTiming();
    f.PrintText(run);
    // For run 1 the shell is sent DONE-$((1+1)) and prints DONE-2, which is the marker awaited
    // here; the echoed command never matches it.
    size_t got = ReadStream(*st.c, "DONE-" + std::to_string(run + 1));
    state.counters["received_MB"] = static_cast<double>(got) / 1e6;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTextBytes));
}

void BM_TmuxControlStream(benchmark::State& state) { RunControlStream(state, ""); }
// Real time is used because much of the work happens in tmux, the shell and the serving thread,
// which this thread's CPU time leaves out.
BENCHMARK(BM_TmuxControlStream)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_TmuxControlStreamOverSSH(benchmark::State& state) {
  if (!testkit::sshd::Available()) return state.SkipWithError("sshd is not installed");
  testkit::sshd::Server sshd;
  RunControlStream(state, sshd.Target(1));
}
BENCHMARK(BM_TmuxControlStreamOverSSH)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_BareTmuxC(benchmark::State& state) {
  Fixture& f = F();
  // Starting at 100 makes the first marker DONE-102, apart from the low numbers the control-stream
  // runs leave in the same pane.
  int run = 100;
  for (auto _ : state) {
    state.PauseTiming();
    base::os::Cmd c(f.tmux, {"-S", f.sock, "-C", "attach", "-t", "b"});
    c.std_in = base::os::Stdio::Pipe();
    c.std_out = base::os::Stdio::Pipe();
    c.Start();
    run++;
    // Gives the client time to attach before the text starts, outside the timed part.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    state.ResumeTiming();
    f.PrintText(run);
    std::string marker = "DONE-" + std::to_string(run + 1), tail;
    char buf[64 << 10];
    ssize_t n;
    while ((n = ::read(c.StdoutPipe(), buf, sizeof buf)) > 0) {
      tail.append(buf, n);
      if (tail.find(marker) != std::string::npos) break;
      if (tail.size() > 64) tail.erase(0, tail.size() - 64);
    }
    state.PauseTiming();
    // End of input makes the control client exit, so Wait can return.
    c.CloseStdin();
    c.Wait();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTextBytes));
}
BENCHMARK(BM_BareTmuxC)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_CatRawPty(benchmark::State& state) {
  Fixture& f = F();
  for (auto _ : state) {
    // Raw mode turns off output processing, so newlines are not expanded to CR LF and the reader
    // gets the file's bytes as they are.
    auto child = hook::hostproxy::startInPTY("/bin/sh", {"sh", "-c", "stty raw -echo; cat " + f.text},
                                             {"PATH=/usr/bin:/bin"}, 120, 32);
    if (!child.ok()) return state.SkipWithError("pty");
    char buf[64 << 10];
    ssize_t n;
    // On Linux the master reports EIO once the child has gone, which ends the loop like a zero
    // read; only EINTR is retried.
    while ((n = ::read(child->master, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
    }
    ::close(child->master);
    int st;
    waitpid(child->pid, &st, 0);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTextBytes));
}
BENCHMARK(BM_CatRawPty)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// Session h, with 2,100 printed lines on 32 rows: counting the cursor's line, 2101 - 32 = 2,069
// scroll off the top. The sleep command keeps the pane alive. Two benchmarks each hold one of
// these; the later new-session finds the name taken, and display returns the existing pane.
struct HistoryPane {
  std::string pane;
  HistoryPane() {
    Fixture& f = F();
    base::os::Cmd(f.tmux, {"-S", f.sock, "new-session", "-d", "-s", "h", "-x", "120", "-y", "32",
                           "seq -f 'history line %g with some text' 1 2100; sleep 100000"})
        .Run();
    base::os::Cmd c(f.tmux, {"-S", f.sock, "display", "-p", "-t", "h:", "#{pane_id}"});
    pane = c.Output().output;
    while (!pane.empty() && pane.back() == '\n') pane.pop_back();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
};

void BM_Snapshot2000(benchmark::State& state) {
  Fixture& f = F();
  static HistoryPane h;
  hook::hostproxy::Server s(f.dir.Path("c").string());
  for (auto _ : state) {
    // Connecting, the upgrade and the teardown are all timed here, unlike in RunControlStream.
    Stream st(s, "/v1/pty?mux=tmux:" + f.sock + "&muxSession=h&pane=%25" + h.pane.substr(1));
    st.c->ReadFrame();  // size
    auto snap = st.c->ReadFrame();
    state.counters["snapshot_KB"] = snap ? static_cast<double>(snap->second.size()) / 1e3 : 0;
  }
}
BENCHMARK(BM_Snapshot2000)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_Capture2000(benchmark::State& state) {
  Fixture& f = F();
  static HistoryPane h;
  for (auto _ : state) {
    // The first -S is the socket, the second the start line, 2,000 lines back in history. The
    // second command asks for the alternate screen with -a, and -q silences the error when there
    // is none.
    base::os::Cmd(f.tmux, {"-S", f.sock, "capture-pane", "-p", "-e", "-t", h.pane, "-S", "-2000"}).Output();
    base::os::Cmd(f.tmux, {"-S", f.sock, "capture-pane", "-p", "-e", "-a", "-q", "-t", h.pane, "-S", "-2000"}).Output();
  }
}
BENCHMARK(BM_Capture2000)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace
