#include "internal/logic/terminal_colors.h"

#include <gtest/gtest.h>

namespace nadro::logic {
namespace {

const std::string E = "\x1b";

struct Fixture {
  explicit Fixture(std::string mux = "", bool answer = false, std::string mode = "dark") {
    TerminalThemeReportingOptions o;
    o.Mux = std::move(mux);
    o.AnswerQueries = answer;
    o.Apply = [this](const theme::XtermTheme& t) { applied.push_back(t); };
    ThemeReportState s;
    s.Mode = std::move(mode);
    s.Palette.Foreground = "#1a2b3c";
    s.Palette.Background = "#fff";
    r = InstallTerminalThemeReporting([this](std::string_view b) { sent.emplace_back(b); }, o, s);
  }
  void Mode(const std::string& m, theme::XtermTheme p = {}) {
    if (p == theme::XtermTheme{}) {
      p.Foreground = "#1a2b3c";
      p.Background = "#fff";
    }
    r->Update(ThemeReportState{m, p});
  }
  std::vector<std::string> sent;
  std::vector<theme::XtermTheme> applied;
  std::unique_ptr<TerminalThemeReporting> r;
};

TEST(TerminalThemeReporting, NotificationsFollowMode2031) {
  Fixture f;
  EXPECT_EQ(f.applied.size(), 1u);  // the initial palette at install
  f.Mode("light");
  EXPECT_TRUE(f.sent.empty());  // not switched on yet
  f.r->Feed(E + "[?2031h");
  f.Mode("dark");
  EXPECT_EQ(f.sent, std::vector<std::string>{E + "[?997;1n"});
  f.r->Feed(E + "[?2031l");
  f.Mode("light");
  EXPECT_EQ(f.sent.size(), 1u);
  f.r->Feed(E + "[?1049;2031h");
  f.r->Feed(E + "c");  // full reset
  f.Mode("dark");
  EXPECT_EQ(f.sent.size(), 1u);
  f.r->Feed(E + "[?1049;2031h");
  f.Mode("light");
  EXPECT_EQ(f.sent.back(), E + "[?997;2n");
  // Same mode and palette: nothing, and no Apply.
  size_t applied = f.applied.size();
  f.Mode("light");
  EXPECT_EQ(f.sent.size(), 2u);
  EXPECT_EQ(f.applied.size(), applied);
  // A palette change in the same mode still reports.
  theme::XtermTheme p;
  p.Foreground = "#000";
  p.Background = "#111";
  f.Mode("light", p);
  EXPECT_EQ(f.sent.size(), 3u);
  f.r->Dispose();
  f.r->Feed(E + "[?2031h");
  f.Mode("dark");
  EXPECT_EQ(f.sent.size(), 3u);
}

TEST(TerminalThemeReporting, HerdrColourReports) {
  Fixture f("herdr");
  f.r->Feed(E + "[?2031h");
  f.Mode("light");
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_EQ(f.sent[0], E + "]10;rgb:1a1a/2b2b/3c3c" + E + "\\" + E + "]11;rgb:ffff/ffff/ffff" + E + "\\" +
                           E + "[?997;2n");
  theme::XtermTheme named;
  named.Foreground = "#ABCDEF";
  named.Background = "white";
  f.Mode("dark", named);
  EXPECT_EQ(f.sent[1], E + "[?997;1n");
  named.Background = "#12";
  f.Mode("light", named);
  EXPECT_EQ(f.sent[2], E + "[?997;2n");
}

TEST(TerminalThemeReporting, QueriesAndScannerStates) {
  Fixture off("", false);
  off.r->Feed(E + "[?996n" + E + "[?2031$p");
  EXPECT_TRUE(off.sent.empty());

  Fixture on("", true);
  on.r->Feed(E + "[?99");
  on.r->Feed("6n" + E + "[?2031$p");
  EXPECT_EQ(on.sent, (std::vector<std::string>{E + "[?997;1n", E + "[?2031;2$y"}));
  on.r->Feed(E + "[?2031h" + E + "[?2031$p");
  EXPECT_EQ(on.sent.back(), E + "[?2031;1$y");
  on.r->Feed(E + "[996n" + E + "[?996;1n" + E + "[>996n");  // no '?', extra param, other prefix
  EXPECT_EQ(on.sent.size(), 3u);

  // A window title holding the bytes of CSI ? 2031 h does not count, and BEL
  // or ST end the string.
  Fixture t;
  t.r->Feed(E + "]0;[?2031h\x07");
  t.Mode("light");
  EXPECT_TRUE(t.sent.empty());
  t.r->Feed(E + "]0;title" + E + "\\" + E + "[?2031h");
  t.Mode("dark");
  EXPECT_EQ(t.sent.size(), 1u);

  // CAN in the middle of the sequence cancels it.
  Fixture c;
  c.r->Feed(E + "[?20\x18" "31h");
  c.Mode("light");
  EXPECT_TRUE(c.sent.empty());
  // An intermediate before digits ignores the sequence; huge numbers are capped.
  Fixture i("", true);
  i.r->Feed(E + "[? 2031h" + E + "[?99999999999999999996n");
  i.Mode("light");
  EXPECT_TRUE(i.sent.empty());
  // ESC inside a string that is not ST starts a new sequence.
  Fixture s;
  s.r->Feed(E + "]0;x" + E + "[?2031h");
  s.Mode("light");
  EXPECT_EQ(s.sent.size(), 1u);
}

}  // namespace
}  // namespace nadro::logic
