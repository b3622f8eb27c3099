// A reply of one 20 MB line in the running app, served by the test daemon
// on the fixed port: the chat shows it and scrolls through it under the
// wheel, the window still takes a click on another agent and shows that
// agent's chat, and the memory the row took goes once the chat has moved
// away from it.
#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "testing/e2e/e2e.h"
#include "testing/e2e/internal.h"
#include "testing/e2e/transcript_rows.h"

namespace testkit::e2e {
namespace {

// Two idle agents: claude in s1, codex in s2.
constexpr char kTwoAgents[] =
    R"({"workspaces":{"kind":"tmux","groups":[{"id":"work","label":"work","focused":true,"children":[)"
    R"({"id":"@1","label":"claude","focused":true,"agent":"claude","agentStatus":"idle","sessionId":"s1",)"
    R"("title":"Fix the login bug","cwd":"/src/app","paneCount":1,)"
    R"("panes":[{"id":"%1","label":"claude","focused":true,"agent":"claude","sessionId":"s1"}]},)"
    R"({"id":"@2","label":"codex","agent":"codex","agentStatus":"idle","sessionId":"s2",)"
    R"("title":"Write the release notes","cwd":"/src/app","paneCount":1,)"
    R"("panes":[{"id":"%2","label":"codex","agent":"codex","sessionId":"s2"}]}]}]}})";

// Resident memory of a process in MB (VmRSS), -1 when it cannot be read.
double rssMB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  return -1;
}

// Words to n bytes on one line, as JSON needs no escape for.
std::string words(size_t n) {
  static const char* const kWords[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};
  std::string s;
  s.reserve(n + 8);
  for (unsigned i = 0; s.size() < n; i = i * 1103515245u + 12345u) {
    s += kWords[(i >> 16) % 8];
    s += ' ';
  }
  s.resize(n);
  return s;
}

class BigText : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!DisplayUp()) GTEST_SKIP() << "no Xvfb";
  }
  // The two agents' chats: the big reply in the first.
  Options options(const std::string& big) {
    Options o;
    o.Env = {{"NADRO_DATA_DIR", home.Path("data").string()}};
    o.Daemon = DaemonChoice::Scripted;
    o.Prepare = [&big](PortDaemon& d) {
      d.Events().Greeting({kGateway, kTwoAgents});
      d.Scripts().Script("/v1/keys", daemon::Reply::Json(200, "{}"));
      d.Transcripts().SetRows("s1", {userRow("u1", "Paste the whole log"), agentRow("a1", big)});
      d.Transcripts().SetRows("s2", {userRow("v1", "Draft the notes"), agentRow("b1", "The notes are drafted.")});
    };
    return o;
  }
  Home home;
};

TEST_F(BigText, ATwentyMegabyteLineLeavesTheWindowResponsiveAndItsMemoryGoes) {
  const std::string big = words(size_t(20) << 20);
  App app(home, options(big));
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();

  // The small chat first: the memory to come back to.
  ASSERT_TRUE(PickChat(app, "Write the release notes")) << app.Tree();
  ASSERT_TRUE(app.WaitFor("table row", "The notes are drafted.")) << app.Tree();
  const double base = rssMB(app.Pid());
  ASSERT_GT(base, 0);

  // The big row shows, named by the start of its text.
  ASSERT_TRUE(PickChat(app, "Fix the login bug")) << app.Tree();
  ASSERT_TRUE(app.WaitFor("table row", big.substr(0, 200))) << app.Tree();
  app.Screenshot("bigtext-row");
  // The wheel is taken: the row moves down as the chat scrolls up (its box,
  // as far as it shows, changes). The wheel is
  // turned over the reply's Play button: the row's own box reaches far
  // above the screen, and so does its centre.
  const auto before = app.Bounds("table row", big.substr(0, 200));
  ASSERT_TRUE(before);
  ASSERT_TRUE(app.Wheel("push button", "Play", true, 20));
  EXPECT_TRUE(Eventually([&] {
    auto now = app.Bounds("table row", big.substr(0, 200));
    return now && *now != *before;
  })) << app.Tree();
  app.Screenshot("bigtext-row-up");
  const double shown = rssMB(app.Pid());

  // A click on the other agent is taken and its chat shows.
  ASSERT_TRUE(app.Click("table row", "Write the release notes"));
  ASSERT_TRUE(app.WaitFor("table row", "The notes are drafted.")) << app.Tree();
  app.Screenshot("bigtext-away");

  // What stays is the transcript's own text (the row as it came, decoded
  // and parsed: some 20 MB each), not its layout, which took gigabytes.
  constexpr double kBound = 400;
  double now = 0;
  EXPECT_TRUE(Eventually([&] {
    now = rssMB(app.Pid());
    return now > 0 && now < base + kBound;
  })) << "resident " << now << " MB, " << base << " MB before the row, " << shown << " MB with it";
  RecordProperty("rss_base_mb", std::to_string(int(base)));
  RecordProperty("rss_shown_mb", std::to_string(int(shown)));
  RecordProperty("rss_away_mb", std::to_string(int(now)));
  std::cerr << "resident: " << base << " MB before the row, " << shown << " MB with it, " << now << " MB after\n";

  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
}

// The find bar over the same reply: opened as the reply arrives, it finds
// every occurrence in it (counted off the UI thread), steps through them,
// and the window still takes a click meanwhile.
TEST_F(BigText, FindOverATwentyMegabyteLineCountsEveryHit) {
  const std::string big = words(size_t(20) << 20);
  size_t zetas = 0;
  for (size_t at = big.find("zeta"); at != std::string::npos; at = big.find("zeta", at + 4)) zetas++;
  ASSERT_GT(zetas, 100000u);
  App app(home, options(big));
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  ASSERT_TRUE(PickChat(app, "Fix the login bug")) << app.Tree();
  ASSERT_TRUE(app.WaitFor("table row", "Paste the whole log")) << app.Tree();
  // The chat shows the reply's end once the reply is laid out at its full
  // height: the prompt above it is thousands of screens up.
  auto promptAt = [&] {
    auto b = app.Bounds("table row", "Paste the whole log");
    return b ? std::optional<int>((*b)[1]) : std::nullopt;
  };
  auto promptShows = [&] {
    auto y = promptAt();
    return y && *y >= 0 && *y < 1080;
  };
  ASSERT_TRUE(Eventually([&] {
    auto y = promptAt();
    return y && *y < -100 * 1080;
  })) << app.Tree();
  ASSERT_TRUE(app.Key("ctrl+f"));
  ASSERT_TRUE(Eventually([&] { return internal::Focused(app.Pid(), "entry", "Find in chat").value_or(false); }))
      << app.Tree();
  ASSERT_TRUE(app.Type("zeta"));
  const std::string all = std::to_string(zetas);
  EXPECT_TRUE(app.WaitFor("", "1/" + all)) << app.Fields();
  // The first hit, at the reply's start, is brought into view with the
  // prompt just above it.
  EXPECT_TRUE(Eventually(promptShows)) << app.Tree();
  app.Screenshot("bigtext-find");
  ASSERT_TRUE(app.Key("ctrl+g"));
  EXPECT_TRUE(app.WaitFor("", "2/" + all)) << app.Fields();
  // Back past the first hit to the last one, at the reply's end, and on to
  // the first again: each is brought into view.
  ASSERT_TRUE(app.Key("ctrl+shift+g ctrl+shift+g"));
  EXPECT_TRUE(app.WaitFor("", all + "/" + all)) << app.Fields();
  EXPECT_TRUE(Eventually([&] {
    auto y = promptAt();
    return y && *y < -100 * 1080;
  })) << app.Tree();
  app.Screenshot("bigtext-find-last");
  ASSERT_TRUE(app.Key("ctrl+g"));
  EXPECT_TRUE(app.WaitFor("", "1/" + all)) << app.Fields();
  EXPECT_TRUE(Eventually(promptShows)) << app.Tree();
  // A longer query narrows to what the reply holds of it.
  size_t zetaAlphas = 0;
  for (size_t at = big.find("zeta alpha"); at != std::string::npos; at = big.find("zeta alpha", at + 4)) zetaAlphas++;
  ASSERT_GT(zetaAlphas, 1000u);
  ASSERT_TRUE(app.Type(" alpha"));
  EXPECT_TRUE(app.WaitFor("", "1/" + std::to_string(zetaAlphas))) << app.Fields();
  ASSERT_TRUE(app.Key("Escape"));
  ASSERT_TRUE(app.Click("table row", "Write the release notes"));
  EXPECT_TRUE(app.WaitFor("table row", "The notes are drafted.")) << app.Tree();

  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
}

}  // namespace
}  // namespace testkit::e2e
