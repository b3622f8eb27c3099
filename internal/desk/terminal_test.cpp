// The local terminal starter: a shell in the session's folder, or with -mux
// the local daemon's stream of that multiplexer (the loopback daemon here).
#include "internal/desk/terminal.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "internal/wire/session.h"
#include "ruvo/plugins/terminal/load.h"
#include "testing/daemon/daemon.h"
#include "testing/daemon/sockets.h"
#include "testing/eventually.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace nadro::desk {
namespace {

namespace term = ruvo::plugins::terminal;
using testkit::Eventually;

class Starter : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("RUVO_GHOSTTY_VT", VT_REAL_LIB, 1);
    ASSERT_FALSE(term::Load());
  }
  // The terminals made, so a test can read what they were made with.
  StarterOptions Options() {
    StarterOptions o;
    o.New = [this](term::Options opts) {
      made.push_back(opts);
      return term::Terminal::New(std::move(opts));
    };
    return o;
  }
  static term::Terminal* Plugin(const std::shared_ptr<session::Terminal>& t) {
    auto* p = dynamic_cast<session::PluginTerminal*>(t.get());
    return p ? p->Term().get() : nullptr;
  }
  std::vector<term::Options> made;
};

// A local shell starts in the folder, with shell integration, the local
// terminals' fonts and the given theme's palette; what it prints shows.
TEST_F(Starter, ALocalShellRunsInTheFolder) {
  testkit::TempDir dir;
  testkit::ScopedEnv shell("SHELL", "/bin/sh");
  auto o = Options();
  const theme::Theme& dark = theme::Lookup(theme::BuiltinDefinitions().back().ID);
  o.Theme = [&]() -> const theme::Theme& { return dark; };
  auto t = NewTerminalStarter(std::move(o))(dir.path().string());
  ASSERT_TRUE(t.ok()) << t.error().Message();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].Dir, dir.path().string());
  EXPECT_TRUE(made[0].ShellIntegration);
  EXPECT_EQ(made[0].Font.Family, "JetBrainsMono Nerd Font, JetBrains Mono, monospace");
  EXPECT_EQ(made[0].Font.Size, 13);
  EXPECT_EQ(made[0].Theme, screens::session::terminalTheme(dark));
  EXPECT_EQ(made[0].Conn, nullptr);
  auto* pt = Plugin(*t);
  ASSERT_NE(pt, nullptr);
  pt->Send("echo \"at:$PWD\"\r");
  EXPECT_TRUE(Eventually([&] { return pt->Text().find("at:" + dir.path().string()) != std::string::npos; }))
      << pt->Text();
  pt->Send("exit\r");
  EXPECT_TRUE((*t)->Done().WaitFor(std::chrono::seconds(60)));
}

// With -mux the terminal is the daemon's stream for that multiplexer and
// host; a refusal is the starter's error, and no shell starts instead.
TEST_F(Starter, WithAMuxTheTerminalIsTheDaemonsStream) {
  testkit::daemon::Daemon d;
  testkit::daemon::PtyEndpoint pty{d};
  gateway::Client client;
  client.Addr = d.addr();
  pty.SetOutput("from the mux", 64, 0);
  auto o = Options();
  o.Mux = "tmux:work";
  o.Host = "box";
  o.Dial = wire::NewPTYDialer(client);
  auto start = NewTerminalStarter(o);
  auto t = start("/srv");
  ASSERT_TRUE(t.ok()) << t.error().Message();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_NE(made[0].Conn, nullptr);
  EXPECT_FALSE(made[0].ShellIntegration);
  auto* pt = Plugin(*t);
  ASSERT_NE(pt, nullptr);
  EXPECT_TRUE(Eventually([&] { return pt->Text().find("from the mux") != std::string::npos; })) << pt->Text();
  auto reqs = d.Requests("/v1/pty");
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs[0].Query("mux"), "tmux:work") << reqs[0].target;
  EXPECT_TRUE(reqs[0].Query("host") == "box" || reqs[0].host == "box") << reqs[0].target;
  (*t)->Close();

  pty.Refuse(testkit::daemon::Reply::Error(409, "no such mux"));
  auto refused = start("/srv");
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().Message().find("no such mux"), std::string::npos) << refused.error().Message();
  EXPECT_EQ(made.size(), 1u);
}

}  // namespace
}  // namespace nadro::desk
