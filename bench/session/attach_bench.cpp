// `cat` of 50 MB of mixed program output in a real tmux pane on the loopback
// sshd host, seen two ways in the same run:
//  - Attach: the session's terminal attach (pool, stream connection,
//    filters, terminal) over the in-process desktop bridge's "/v1/pty", a
//    whole-session attach, from the command to the read after the one that
//    carried the line printed after the `cat` (the terminal has shown it).
//  - PlainClient: `tmux attach` in a pseudo-terminal drained by a reader,
//    from the command to the read that carries that line.
// Goal: the attach within 1.5x of the plain client.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/os/exec.h"
#include "bench/common/vt_stream.h"
#include "hook/desktopbridge/desktopbridge.h"
#include "internal/gateway/client.h"
#include "internal/screens/session/pool.h"
#include "internal/wire/session.h"
#include "testing/eventually.h"
#include "testing/sshd/sshd.h"
#include "testing/temp_dir.h"

namespace {

namespace ss = nadro::screens::session;
namespace term = ruvo::plugins::terminal;
using steady = std::chrono::steady_clock;

constexpr size_t kCatBytes = 50u << 20;
const std::string kEnd = "cat-bench-done-end";
// Typed after the cat; the line it prints is kEnd, which the typed command
// itself does not hold.
const std::string kCommand = "printf 'cat-bench-%s-end\\n' done";

// Finds kEnd in a stream read a part at a time.
class endWatch {
 public:
  bool see(std::string_view bytes) {
    tail_.append(bytes);
    bool found = tail_.find(kEnd) != std::string::npos;
    if (tail_.size() > kEnd.size()) tail_.erase(0, tail_.size() - kEnd.size());
    return found;
  }
  void reset() { tail_.clear(); }

 private:
  std::string tail_;
};

// Passes the attach's stream through to its terminal and notes when the
// terminal came back for more after the read that carried kEnd.
class watchedConn : public term::Conn, public term::ResizeConn {
 public:
  explicit watchedConn(std::shared_ptr<term::Conn> c) : c_(std::move(c)) {}
  base::Result<size_t> Read(char* buf, size_t n) override {
    if (seen_.load() && !shown_.load()) {
      std::lock_guard l(mu_);
      shownAt_ = steady::now();
      shown_.store(true);
    }
    auto r = c_->Read(buf, n);
    size_t got = r ? *r : 0;
    if (!r)
      if (const size_t* k = base::As<size_t>(r.error())) got = *k;
    if (got && armed_.load() && watch_.see(std::string_view(buf, std::min(got, n)))) seen_.store(true);
    return r;
  }
  base::Result<size_t> Write(std::string_view b) override { return c_->Write(b); }
  base::Error Close() override { return c_->Close(); }
  base::Error Resize(int cols, int rows) override {
    auto* r = dynamic_cast<term::ResizeConn*>(c_.get());
    return r ? r->Resize(cols, rows) : base::Error{};
  }
  void arm() {
    watch_.reset();
    seen_.store(false);
    shown_.store(false);
    armed_.store(true);
  }
  bool shown() const { return shown_.load(); }
  steady::time_point shownAt() {
    std::lock_guard l(mu_);
    return shownAt_;
  }

 private:
  std::shared_ptr<term::Conn> c_;
  endWatch watch_;  // the reader's thread only
  std::atomic<bool> armed_{false}, seen_{false}, shown_{false};
  std::mutex mu_;
  steady::time_point shownAt_{};
};

class rig {
 public:
  rig() {
    ::setenv("RUVO_GHOSTTY_VT", VT_REAL_LIB, 1);
    if (ss::term::Load()) throw std::runtime_error("the terminal library did not load");
    tmux_ = base::os::LookPath("tmux").value_or("");
    if (tmux_.empty()) throw std::runtime_error("tmux is missing");
    sock_ = dir_.Path("sock").string();
    file_ = dir_.Path("out").string();
    std::ofstream(file_, std::ios::binary)
        .write(benchcommon::VtStream().data(), std::streamsize(std::min(kCatBytes, benchcommon::VtStream().size())));
    if (Tmux({"new-session", "-d", "-s", "w", "-x", "120", "-y", "40", "env PS1=ps1. sh"}).Run())
      throw std::runtime_error("tmux did not start");
    bridge_ = hook::desktopbridge::New("front-token", dir_.Path("c").string()).value();
    nadro::gateway::UseInProcess([this](const base::Context&) -> base::Result<int> {
      int sv[2];
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return base::Errorf("socketpair failed");
      std::lock_guard lk(mu_);
      threads_.emplace_back([this, fd = sv[1]] { bridge_->ServeConn(fd); });
      return sv[0];
    });
    host_ = sshd_.Target(1);
  }
  ~rig() {
    (void)Tmux({"kill-server"}).Run();
    if (bridge_) bridge_->Close();
    nadro::gateway::setGatewayAddr("");
    join();
  }
  void join() {
    for (;;) {
      std::vector<std::thread> ts;
      {
        std::lock_guard lk(mu_);
        ts.swap(threads_);
      }
      if (ts.empty()) break;
      for (auto& t : ts) t.join();
    }
  }
  base::os::Cmd Tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"-S", sock_, "-f", "/dev/null"});
    return base::os::Cmd(tmux_, args);
  }
  // Types the cat and the end line into the pane, outside the stream seen.
  bool startCat() {
    return !Tmux({"send-keys", "-t", "w:0.0", "clear; cat " + file_ + "; " + kCommand, "Enter"}).Run();
  }
  std::string paneText() { return Tmux({"capture-pane", "-p", "-t", "w:0.0"}).Output().output; }

  // One run through the attach; its seconds, or a negative number.
  double attachRun(std::string& err) {
    std::shared_ptr<watchedConn> watched;
    ss::pool::Deps d;
    nadro::gateway::Client c;
    c.Host = host_;
    d.dialPTY = nadro::wire::NewPTYDialer(c);
    d.go = [this](std::function<void()> f) {
      std::lock_guard lk(mu_);
      threads_.emplace_back(std::move(f));
    };
    d.newTerminal = [&watched](term::Options o) {
      watched = std::make_shared<watchedConn>(o.Conn);
      o.Conn = watched;
      return term::Terminal::New(std::move(o));
    };
    auto p = ss::pool::Make(std::move(d));
    ss::AttachSpec wanted{.Key = "k", .Host = host_, .Mux = "tmux", .MuxSession = "w", .TmuxServer = sock_};
    auto made = p->Create(wanted, nadro::logic::TerminalPrefs{});
    double secs = -1;
    if (!made) {
      err = made.error().Message();
      return secs;
    }
    // The size a view would give it: the client's, so tmux draws for the
    // rows the terminal has.
    if (auto a = std::dynamic_pointer_cast<ss::attach>(*made)) a->terminal()->Resize(120, 40);
    if (!testkit::Eventually([&] { return (*made)->Text().find("ps1.") != std::string::npos; })) {
      err = "the attach never showed the prompt: " + (*made)->Status() + "\n" + (*made)->Text() + "\n--\n" + paneText();
    } else {
      watched->arm();
      auto start = steady::now();
      if (!startCat()) {
        err = "send-keys failed";
      } else if (!testkit::Eventually([&] { return watched->shown(); }, std::chrono::seconds(300))) {
        err = "the end line never reached the attach";
      } else {
        secs = std::chrono::duration<double>(watched->shownAt() - start).count();
        if ((*made)->Text().find(kEnd) == std::string::npos) {
          err = "the terminal does not show the end line";
          secs = -1;
        }
      }
    }
    p->DisposeAll();
    auto [ctx, cancel] = base::WithTimeout(base::Context(), std::chrono::seconds(30));
    (void)p->Wait(ctx);
    cancel();
    join();
    return secs;
  }

  // One run through a plain `tmux attach` client; its seconds, or a
  // negative number.
  double plainRun(std::string& err) {
    int master = -1;
    winsize ws{};
    ws.ws_col = 120, ws.ws_row = 40;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) {
      err = "forkpty failed";
      return -1;
    }
    if (pid == 0) {
      ::setenv("TERM", "xterm-256color", 1);
      ::execl(tmux_.c_str(), "tmux", "-S", sock_.c_str(), "-f", "/dev/null", "attach", "-t", "w", (char*)nullptr);
      _exit(127);
    }
    std::vector<char> buf(65536);
    endWatch watch;
    // Reads until kEnd is seen or the deadline passes.
    auto drainUntil = [&](std::function<bool(std::string_view)> done, steady::time_point deadline) {
      for (;;) {
        const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count());
        if (left <= 0) return false;
        pollfd pf{master, POLLIN, 0};
        if (::poll(&pf, 1, left) <= 0) continue;
        ssize_t n = ::read(master, buf.data(), buf.size());
        if (n <= 0) return false;
        if (done(std::string_view(buf.data(), size_t(n)))) return true;
      }
    };
    double secs = -1;
    std::string seen;
    // The client has drawn the pane once its prompt came through.
    if (!drainUntil(
            [&](std::string_view b) {
              seen.append(b);
              return seen.find("ps1.") != std::string::npos;
            },
            steady::now() + std::chrono::seconds(30))) {
      err = "the plain client never drew the pane";
    } else {
      auto start = steady::now();
      if (!startCat())
        err = "send-keys failed";
      else if (!drainUntil([&](std::string_view b) { return watch.see(b); }, start + std::chrono::seconds(300)))
        err = "the end line never reached the plain client";
      else
        secs = std::chrono::duration<double>(steady::now() - start).count();
    }
    ::kill(pid, SIGTERM);
    // Drained until the client goes, so it never blocks on a full pty.
    (void)drainUntil([](std::string_view) { return false; }, steady::now() + std::chrono::seconds(5));
    ::close(master);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return secs;
  }

 private:
  testkit::TempDir dir_{"attach-bench"};
  testkit::sshd::Server sshd_;
  std::string tmux_, sock_, file_, host_;
  std::unique_ptr<hook::desktopbridge::DesktopBridge> bridge_;
  std::mutex mu_;
  std::vector<std::thread> threads_;
};

// Made for the first run, kept for the next; torn down by main once the
// benchmarks have run, before the program's own teardown.
std::unique_ptr<rig> theRig;

rig* rigFor(std::string& err) {
  if (theRig) return theRig.get();
  try {
    theRig = std::make_unique<rig>();
  } catch (const std::exception& e) {
    err = e.what();
  }
  return theRig.get();
}

void run(benchmark::State& state, bool attach) {
  std::string why;
  rig* rp = rigFor(why);
  if (!rp) {
    state.SkipWithError(why.c_str());
    return;
  }
  rig& r = *rp;
  for (auto _ : state) {
    std::string err;
    double secs = attach ? r.attachRun(err) : r.plainRun(err);
    if (secs < 0) {
      state.SkipWithError(err.c_str());
      break;
    }
    state.SetIterationTime(secs);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * kCatBytes));
}

void BM_CatThroughAttach(benchmark::State& state) { run(state, true); }
void BM_CatThroughPlainClient(benchmark::State& state) { run(state, false); }
BENCHMARK(BM_CatThroughPlainClient)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatThroughAttach)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  theRig.reset();
  return 0;
}
