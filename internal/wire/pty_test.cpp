// The attach pool over the loopback daemon's terminal streams.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "internal/gateway/pty.h"
#include "internal/screens/session/pool.h"
#include "internal/wire/session.h"
#include "testing/daemon/daemon.h"
#include "testing/daemon/sockets.h"
#include "testing/eventually.h"

namespace nadro::wire {
namespace {

namespace ss = screens::session;
using testkit::Eventually;
using testkit::daemon::Reply;

class PoolOverDaemon : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("RUVO_GHOSTTY_VT", VT_REAL_LIB, 1);
    ASSERT_FALSE(ss::term::Load());
  }
  PoolOverDaemon() {
    client.Addr = d.addr();
    ss::pool::Deps deps;
    deps.dialPTY = NewPTYDialer(client);
    deps.writeClipboard = [this](std::string s) {
      std::lock_guard lock(mu);
      clip.push_back(std::move(s));
    };
    deps.go = [this](std::function<void()> f) {
      std::lock_guard lock(mu);
      threads.emplace_back(std::move(f));
    };
    p = ss::pool::Make(std::move(deps));
  }
  ~PoolOverDaemon() override {
    p->DisposeAll();
    auto [ctx, cancel] = base::WithTimeout(base::Context(), std::chrono::seconds(30));
    EXPECT_TRUE(p->Wait(ctx)) << "a reader never ended";
    cancel();
    for (;;) {
      std::vector<std::thread> ts;
      {
        std::lock_guard lock(mu);
        ts.swap(threads);
      }
      if (ts.empty()) break;
      for (auto& t : ts) t.join();
    }
  }
  std::shared_ptr<ss::attach> Make() {
    ss::AttachSpec wanted{.Key = "k", .TabID = "", .Host = "", .Mux = "tmux", .MuxSession = "main",
                        .TmuxServer = "", .StreamPane = ""};
    auto r = p->Create(wanted, logic::TerminalPrefs{});
    EXPECT_TRUE(r) << r.error().Message();
    return r ? std::dynamic_pointer_cast<ss::attach>(*r) : nullptr;
  }
  bool Shows(const std::shared_ptr<ss::attach>& a, const std::string& text) {
    return Eventually([&] { return a->Text().find(text) != std::string::npos; });
  }

  testkit::daemon::Daemon d;
  testkit::daemon::PtyEndpoint pty{d};
  gateway::Client client;
  std::mutex mu;
  std::vector<std::string> clip;
  std::vector<std::thread> threads;
  std::shared_ptr<ss::pool> p;
};

// The pane's output reaches the terminal with its OSC 52 write taken out and
// handed to the clipboard; typed input reaches the daemon.
TEST_F(PoolOverDaemon, OutputInputAndClipboard) {
  pty.SetOutput("hello from the pane\x1b]52;c;Y29waWVk\x07 and on", 5, 0);
  auto a = Make();
  ASSERT_TRUE(Eventually([&] { return a->Status() == "live"; }));
  ASSERT_TRUE(Shows(a, "hello from the pane and on"));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(clip, std::vector<std::string>{"copied"});
  }
  a->Type("ls\r");
  ASSERT_TRUE(Eventually([&] {
    for (const auto& m : pty.Received())
      if (m == R"({"type":"input","data":"ls\r"})") return true;
    return false;
  }));
}

// A refusal without anything parked to evict is shown once, with the
// daemon's own text, and not dialled again.
TEST_F(PoolOverDaemon, ARefusalShowsTheDaemonsText) {
  pty.Refuse(Reply::Error(429, "too many pty streams"));
  auto a = Make();
  ASSERT_TRUE(Eventually([&] { return a->Status() == "error"; }));
  EXPECT_TRUE(Shows(a, "too many pty streams"));
  EXPECT_EQ(d.Requests("/v1/pty").size(), 1u);
}

// A stream the host ends shows its close reason as plain text: an escape
// sequence in it never reaches the emulator or the clipboard.
TEST_F(PoolOverDaemon, ACloseReasonIsShownAsText) {
  auto a = Make();
  ASSERT_TRUE(Eventually([&] { return a->Status() == "live"; }));
  ASSERT_TRUE(pty.WaitOpenNow(1));
  pty.CloseAll(1000, "pane gone \x1b]52;c;eA==\x07");
  ASSERT_TRUE(Eventually([&] { return a->Status() == "closed"; }));
  EXPECT_TRUE(Shows(a, "pane gone"));
  EXPECT_TRUE(Shows(a, "]52;c;eA=="));
  std::lock_guard lock(mu);
  EXPECT_TRUE(clip.empty());
}

}  // namespace
}  // namespace nadro::wire
