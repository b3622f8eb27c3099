// An attach of the pool on a real tmux pane of the far host (this machine,
// tmux on a private socket) through the in-process desktop bridge and sshd:
// what the terminal shows is compared with tmux's own capture of the pane.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/os/exec.h"
#include "hook/desktopbridge/desktopbridge.h"
#include "internal/gateway/client.h"
#include "internal/logic/terminal_input.h"
#include "internal/screens/session/pool.h"
#include "internal/wire/session.h"
#include "testing/eventually.h"
#include "testing/sshd/sshd.h"
#include "testing/temp_dir.h"

namespace nadro::wire {
namespace {

namespace ss = screens::session;
using testkit::Eventually;

// Lines without trailing blanks, and without trailing empty lines.
std::string Screen(std::string s) {
  std::string out, line;
  for (char c : s + "\n") {
    if (c != '\n') {
      line += c;
      continue;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
    line.clear();
  }
  while (out.size() > 1 && out.ends_with("\n\n")) out.pop_back();
  return out;
}

class TmuxOverBridge : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("RUVO_GHOSTTY_VT", VT_REAL_LIB, 1);
    ASSERT_FALSE(ss::term::Load());
  }
  void SetUp() override {
    tmux = base::os::LookPath("tmux").value_or("");
    ASSERT_FALSE(tmux.empty()) << "tmux is a test peer";
    sock = ctl.Path("sock").string();
    ASSERT_FALSE(Tmux({"new-session", "-d", "-s", "w", "-x", "80", "-y", "24", "env PS1=ps1. sh"}).Run());
    ASSERT_FALSE(Tmux({"split-window", "-d", "-t", "w:", "env PS1=ps1. sh"}).Run());
    bridge = hook::desktopbridge::New("front-token", ctl.Path("c").string()).value();
    gateway::UseInProcess([this](const base::Context&) -> base::Result<int> {
      int sv[2];
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return base::Errorf("socketpair failed");
      std::lock_guard lk(mu);
      threads.emplace_back([this, fd = sv[1]] { bridge->ServeConn(fd); });
      return sv[0];
    });
    host = sshd.Target(1);
    gateway::Client c;
    c.Host = host;
    ss::pool::Deps d;
    d.dialPTY = NewPTYDialer(c);
    d.go = [this](std::function<void()> f) {
      std::lock_guard lk(mu);
      threads.emplace_back(std::move(f));
    };
    p = ss::pool::Make(std::move(d));
  }
  void TearDown() override {
    if (p) {
      p->DisposeAll();
      auto [ctx, cancel] = base::WithTimeout(base::Context(), std::chrono::seconds(30));
      EXPECT_TRUE(p->Wait(ctx)) << "a reader never ended";
      cancel();
    }
    (void)Tmux({"kill-server"}).Run();
    if (bridge) bridge->Close();
    gateway::setGatewayAddr("");
    for (;;) {
      std::vector<std::thread> ts;
      {
        std::lock_guard lk(mu);
        ts.swap(threads);
      }
      if (ts.empty()) break;
      for (auto& t : ts) t.join();
    }
  }
  base::os::Cmd Tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"-S", sock, "-f", "/dev/null"});
    return base::os::Cmd(tmux, args);
  }
  std::string Out(std::vector<std::string> args) { return Tmux(std::move(args)).Output().output; }
  std::string PaneID(int index) {
    std::string id = Out({"display", "-p", "-t", "w:0." + std::to_string(index), "#{pane_id}"});
    while (!id.empty() && id.back() == '\n') id.pop_back();
    return id;
  }
  std::shared_ptr<ss::attach> Attach(const std::string& pane) {
    ss::AttachSpec wanted{.Key = "k", .TabID = "", .Host = host, .Mux = "tmux", .MuxSession = "w",
                        .TmuxServer = sock, .StreamPane = pane};
    auto r = p->Create(wanted, logic::TerminalPrefs{});
    EXPECT_TRUE(r) << r.error().Message();
    return r ? std::dynamic_pointer_cast<ss::attach>(*r) : nullptr;
  }
  // Whether the terminal shows what tmux captures of the pane, once both
  // hold the text.
  bool Matches(const std::shared_ptr<ss::attach>& a, const std::string& pane, const std::string& text) {
    return Eventually([&] {
      std::string want = Screen(Out({"capture-pane", "-p", "-J", "-t", pane}));  // wrapped lines joined, as Text gives them
      return want.find(text) != std::string::npos && Screen(a->Text()) == want;
    });
  }

  testkit::sshd::Server sshd;
  testkit::TempDir ctl{"attach"};
  std::string tmux, sock, host;
  std::unique_ptr<hook::desktopbridge::DesktopBridge> bridge;
  std::mutex mu;
  std::vector<std::thread> threads;
  std::shared_ptr<ss::pool> p;
};

TEST_F(TmuxOverBridge, TypedInputAndOutputMatchThePane) {
  std::string pane = PaneID(0);
  auto a = Attach(pane);
  ASSERT_TRUE(Eventually([&] { return a->Status() == "live"; })) << a->Text();
  ASSERT_TRUE(Matches(a, pane, "ps1."));  // the shell's prompt: the stream is set up on the far side
  a->Type("echo hi-$((6*7))\r");
  EXPECT_TRUE(Matches(a, pane, "hi-42")) << a->Text() << "\n--\n" << Out({"capture-pane", "-p", "-t", pane});

  // Moving to the other pane keeps the socket and shows that pane.
  std::string other = PaneID(1);
  auto s = a->conn()->current();
  a->Retarget(other);
  ASSERT_TRUE(Matches(a, other, "ps1."));
  a->Type("echo there\r");
  EXPECT_TRUE(Matches(a, other, "there")) << a->Text();
  EXPECT_EQ(a->conn()->current(), s);
}

// A file name holding ESC, the end of a bracketed paste and a newline,
// escaped as the paste of a file path is, arrives as one word and runs
// nothing.
TEST_F(TmuxOverBridge, AnEscapedHostileNameIsOneWord) {
  std::string pane = PaneID(0);
  auto a = Attach(pane);
  ASSERT_TRUE(Eventually([&] { return a->Status() == "live"; }));
  ASSERT_TRUE(Matches(a, pane, "ps1."));
  testkit::TempDir work("hostile");
  std::string name = "x\x1b[201~\ntouch pwned;y";
  a->Type("cd " + logic::ShellEscapePath(work.path().string()) + " && set -- " + logic::ShellEscapePath(name) +
          " && echo args=$#\r");
  EXPECT_TRUE(Matches(a, pane, "args=1")) << a->Text();
  EXPECT_FALSE(std::filesystem::exists(work.Path("pwned")));
}

}  // namespace
}  // namespace nadro::wire
