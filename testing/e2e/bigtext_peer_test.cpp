// A reply of one 20 MB line in the running app, served by the test daemon
// on the fixed port: the chat shows it and scrolls through it under the
// wheel, the window still takes a click on another agent and shows that
// agent's chat, and the memory the row took goes once the chat has moved
// away from it. A reply of a few MB far above the end of its chat shows
// whole as the wheel reaches it, lets go of its parse far away, and shows
// whole again where it was.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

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

// Anonymous resident memory of a process in MB (RssAnon: its heap, not the
// pages of the libraries it maps, which come in as it first uses them), -1
// when it cannot be read.
double anonMB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("RssAnon:", 0) == 0) return std::stod(line.substr(8)) / 1024;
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
  // The two agents' chats: the big reply in the first, after it the rows
  // given.
  Options options(const std::string& big, const std::vector<std::string>& after = {}) {
    Options o;
    o.Env = {{"NADRO_DATA_DIR", home.Path("data").string()}};
    o.Daemon = DaemonChoice::Scripted;
    o.Prepare = [&big, after](PortDaemon& d) {
      d.Events().Greeting({kGateway, kTwoAgents});
      d.Scripts().Script("/v1/keys", daemon::Reply::Json(200, "{}"));
      std::vector<std::string> rows{userRow("u1", "Paste the whole log"), agentRow("a1", big)};
      rows.insert(rows.end(), after.begin(), after.end());
      d.Transcripts().SetRows("s1", rows);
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

// A reply of some 4 MB far above the end of its chat, which opens at its
// end: the wheel brings it into view from below, whole, its last paragraph
// just above the row after it (the rows below stay put as its parse lands);
// back at the end the reply lets go of its parse and layouts, and the
// process's memory falls back; the wheel up again shows it at once and
// whole, its ending where it was. The other agent's chat takes a click
// meanwhile, and the reply shows as it was left on the way back.
TEST_F(BigText, AReplyFarAboveTheEndLetsGoAndShowsWholeAgain) {
  const std::string ending = "The ledger closes with quokka marmalade and a zeppelin harbour.";
  std::string big;
  for (int i = 0; i < 64; i++) big += words(size_t(64) << 10) + "\\n\\n";
  big += ending;
  const std::string reply = big.substr(0, 200);
  std::vector<std::string> after;
  for (int i = 0; i < 100; i++) {
    const std::string n = std::to_string(i);
    after.push_back(i % 2 ? agentRow("r" + n, "Reply number " + n) : userRow("q" + n, "Question number " + n));
  }
  const std::string next = "Question number 0", last = "Reply number 99";
  Options o = options(big, after);
  App app(home, o);
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();
  ASSERT_TRUE(PickChat(app, "Write the release notes")) << app.Tree();
  ASSERT_TRUE(app.WaitFor("table row", "The notes are drafted.")) << app.Tree();
  ASSERT_TRUE(PickChat(app, "Fix the login bug")) << app.Tree();
  ASSERT_TRUE(app.WaitFor("table row", last)) << app.Tree();

  const int height = PictureOf(app).h;
  ASSERT_GT(height, 0);
  // The chat's rows show below its header, whose page tabs end above them.
  const auto tabs = app.Bounds("page tab", "Chat");
  ASSERT_TRUE(tabs);
  const int top = (*tabs)[1] + (*tabs)[3];
  using Box = std::array<int, 4>;
  // The element's box when all of it is in the window.
  auto shows = [&](const std::string& role, const std::string& name) -> std::optional<Box> {
    auto b = app.Bounds(role, name);
    if (b && (*b)[3] > 0 && (*b)[1] >= 0 && (*b)[1] + (*b)[3] <= height) return b;
    return std::nullopt;
  };
  // Whether the window's pixels in the part of the box inside it are more
  // than one colour: something is drawn there.
  auto drawn = [&](const Box& b) {
    const Picture p = PictureOf(app);
    const int x0 = std::max(0, b[0]), x1 = std::min(p.w, b[0] + b[2]);
    const int y0 = std::max(0, b[1]), y1 = std::min(p.h, b[1] + b[3]);
    if (x0 >= x1 || y0 >= y1) return false;
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++)
        if (p.at(x, y) != p.at(x0, y0)) return true;
    return false;
  };
  // Turns the wheel up over the chat a few notches at a time until the
  // reply's ending shows. On the way, the reply's box, once it is there,
  // ends above the row after it and is drawn where it shows; the first
  // sight of it below the header is saved as shot.
  auto upToEnding = [&](const std::string& shot) {
    bool sighted = false;
    for (int turn = 0; turn < 200; turn++) {
      if (Eventually([&] { return shows("", ending).has_value(); }, std::chrono::milliseconds(300))) break;
      auto r = app.Bounds("table row", reply);
      auto q = app.Bounds("table row", next);
      if (r) {
        EXPECT_GT((*r)[3], 0);
        if (q) {
          EXPECT_LE((*r)[1] + (*r)[3], (*q)[1]) << "the reply runs into the row after it";
        }
        Box seen = *r;
        seen[1] = std::max(seen[1], top);
        seen[3] = std::min((*r)[1] + (*r)[3], height) - seen[1];
        if (seen[3] > 0) {
          EXPECT_TRUE(drawn(seen)) << "the reply shows blank";
          if (!sighted) app.Screenshot(shot);
          sighted = true;
        }
      }
      if (!app.Wheel("", "", true, 8)) return false;
    }
    if (!sighted) app.Screenshot(shot);
    return shows("", ending).has_value();
  };
  // Where the reply's ending and the row after it rest (two looks agree),
  // the reply laid out whole: over a hundred windows tall.
  struct Place {
    Box ending{}, next{}, row{};
  };
  auto settled = [&]() -> std::optional<Place> {
    std::optional<Place> was, now;
    const bool held = Eventually([&] {
      auto e = shows("", ending);
      auto q = app.Bounds("table row", next);
      auto r = app.Bounds("table row", reply);
      was = now;
      now = e && q && r ? std::optional<Place>(Place{*e, *q, *r}) : std::nullopt;
      return now && was && now->ending == was->ending && now->next == was->next && now->row[3] > 100 * height;
    });
    if (!held) return std::nullopt;
    return now;
  };

  // At the end, the reply far above is not built.
  ASSERT_TRUE(Eventually([&] { return shows("table row", last).has_value(); })) << app.Tree();
  EXPECT_FALSE(app.Bounds("table row", reply)) << app.Tree();
  app.Screenshot("bigtext-far-end");
  const double before = anonMB(app.Pid());
  ASSERT_GT(before, 0);

  ASSERT_TRUE(app.Hover("table row", last));
  ASSERT_TRUE(upToEnding("bigtext-far-first-sight")) << app.Tree();
  const std::optional<Place> first = settled();
  ASSERT_TRUE(first) << app.Tree();
  // The ending lies just above the row after the reply.
  EXPECT_LT(first->ending[1], first->next[1]);
  EXPECT_LE(first->row[1] + first->row[3], first->next[1]);
  EXPECT_TRUE(drawn(first->ending)) << "the ending is not drawn";
  app.Screenshot("bigtext-far-whole");
  const double shown = anonMB(app.Pid());

  // Back to the end: the reply is far away and lets go of what showing it
  // took (its text and selectable text stay: some 4 MB each).
  ASSERT_TRUE(app.Click("push button", "Scroll to bottom")) << app.Tree();
  ASSERT_TRUE(Eventually([&] { return shows("table row", last).has_value(); })) << app.Tree();
  app.Screenshot("bigtext-far-end-again");
  double away = 0;
  const bool fell = Eventually([&] {
    away = anonMB(app.Pid());
    return away > 0 && away < shown - (shown - before) / 3;
  });
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // (A sanitizer's allocator keeps freed memory for itself.)
  EXPECT_TRUE(fell) << "anonymous resident " << away << " MB, " << before << " MB before the reply showed, " << shown
                    << " MB with it";
#endif
  RecordProperty("anon_before_mb", std::to_string(int(before)));
  RecordProperty("anon_shown_mb", std::to_string(int(shown)));
  RecordProperty("anon_away_mb", std::to_string(int(away)));
  std::cerr << "anonymous resident: " << before << " MB before the reply, " << shown << " MB with it, " << away
            << " MB away\n";

  // Up again: it shows at once, never blank, and whole, its ending as far
  // above the row after it as before. The boxes are whole pixels, their
  // tops floored from places with fractions, and the chat may rest at
  // another fraction of a pixel than the first time: the two tops floored
  // may then lie a pixel nearer or farther apart than they did.
  ASSERT_TRUE(app.Hover("table row", last));
  ASSERT_TRUE(upToEnding("bigtext-far-again-first-sight")) << app.Tree();
  const std::optional<Place> again = settled();
  ASSERT_TRUE(again) << app.Tree();
  EXPECT_NEAR(again->next[1] - again->ending[1], first->next[1] - first->ending[1], 1);
  EXPECT_LE(again->row[1] + again->row[3], again->next[1]);
  EXPECT_TRUE(drawn(again->ending)) << "the ending is not drawn";
  app.Screenshot("bigtext-far-again-whole");

  // The other agent's chat takes a click; back, the reply shows where it
  // was left, whole.
  ASSERT_TRUE(app.Click("table row", "Write the release notes"));
  ASSERT_TRUE(app.WaitFor("table row", "The notes are drafted.")) << app.Tree();
  app.Screenshot("bigtext-far-other");
  ASSERT_TRUE(app.Click("table row", "Fix the login bug"));
  // The reply may show its opening for a moment first, where its ending
  // comes.
  app.Screenshot("bigtext-far-returning");
  ASSERT_TRUE(Eventually([&] { return shows("", ending).has_value(); })) << app.Tree();
  const std::optional<Place> back = settled();
  ASSERT_TRUE(back) << app.Tree();
  EXPECT_EQ(back->next[1], again->next[1]);
  EXPECT_EQ(back->ending[1], again->ending[1]);
  app.Screenshot("bigtext-far-returned");

  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
}

}  // namespace
}  // namespace testkit::e2e
