/*
 * Tests the Diff tab at two levels. The first tests call the text helpers on fixed inputs and
 * drive a bare Rail's history height by hand, with no window. The later ones share a fixture that
 * draws a Rail in a headless window over a fake gateway, sends it pointer input and reads the
 * outcome from the access tree, the pixels, the clipboard or the list of drops.
 */
#include "internal/screens/rail/diffview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <memory>

#include "internal/i18n/i18n.h"
#include "internal/kit/kit_test_fixture.h"
#include "internal/logic/memkv_test.h"
#include "internal/screens/rail/difftab.h"
#include "internal/screens/rail/rail.h"
#include "internal/screens/rail/rail_test.h"
#include "internal/theme/theme.h"
#include "testing/clock.h"
#include "testing/scoped_env.h"

namespace nadro::screens::rail {
namespace {

TEST(DiffView, CommitHoverTextInTheLocalZone) {
  // POSIX counts the TZ offset westwards, so -8 means UTC+8. The C library picks the variable up
  // in tzset, so that call follows the set here and the reset at the end; otherwise later tests
  // could keep this zone.
  auto tz = std::make_unique<testkit::ScopedEnv>("TZ", "XST-8");  // eight hours east of UTC
  tzset();
  // The first three times are the same instant, 01:05:02 UTC on March 7: 03:05:02 less two hours,
  // or 19:35:02 the evening before plus 5:30. Two rows leave the years 1 to 9999 once converted:
  // 9999-12-31T23:59:59 at -23:59 is 10000-01-01 23:58:59 UTC, and eight more hours give January
  // 2.
  struct {
    std::string at, want;
  } cases[] = {
      {"2024-03-07T01:05:02Z", "fix\nAnn · 2024/3/7 09:05:02"},
      {"2024-03-07T03:05:02+02:00", "fix\nAnn · 2024/3/7 09:05:02"},
      {"2024-03-06T19:35:02.123456-05:30", "fix\nAnn · 2024/3/7 09:05:02"},
      {"2024-02-29T23:00:00Z", "fix\nAnn · 2024/3/1 07:00:00"},
      {"0001-01-01T00:00:00+23:59", "fix\nAnn · 0/12/31 08:01:00"},
      {"9999-12-31T23:59:59-23:59", "fix\nAnn · 10000/1/2 07:58:59"},
      // Not RFC 3339: subject and author only.
      {"", "fix\nAnn"},
      {"2023-02-29T00:00:00Z", "fix\nAnn"},
      {"2024-13-01T00:00:00Z", "fix\nAnn"},
      {"2024-03-07 01:05:02Z", "fix\nAnn"},
      {"2024-03-07T24:00:00Z", "fix\nAnn"},
      {"2024-03-07T01:05:02", "fix\nAnn"},
      {"2024-03-07T01:05:02+0200", "fix\nAnn"},
      {"2024-03-07T01:05:02.Z", "fix\nAnn"},
      {"2024-03-07T01:05:02Zjunk", "fix\nAnn"},
      {"+99999-03-07T01:05:02Z", "fix\nAnn"},
      {"2024-03-07T01:05:02+99:00", "fix\nAnn"},
  };
  for (const auto& c : cases) {
    hook::gatewayapi::HistoryEntry e;
    e.Subject = "fix";
    e.Author = "Ann";
    e.CommittedAt = c.at;
    EXPECT_EQ(commitHoverText(e), c.want) << c.at;
  }
  tz.reset();
  tzset();
}

TEST(DiffView, HistoryHeightFollowsTheBodyAndTheHandle) {
  auto kv = std::make_shared<logic::testkv::MapStorage>();
  // Drops every update it is handed, so nothing posted through this runner runs.
  auto runner = base::UpdateRunner([](std::function<void()>) {});
  Deps d;
  d.Settings = kv;
  d.Runner = runner.get();
  Rail r(std::move(d));
  EXPECT_EQ(r.historyHeight(), 200);
  struct {
    float body, want;
  } bounds[] = {{300, 146}, {200, 120}, {600, 200}, {0, 200}};
  // A new rail each time keeps one body height from affecting the next. They share kv, which is
  // still empty here, so no stored height interferes. A body of 300 gives 146, 200 stops at 120,
  // and both 600 and 0 leave the default 200.
  for (const auto& b : bounds) {
    Rail fresh(Deps{.Settings = kv, .Runner = runner.get()});
    fresh.noteDiffBody(b.body);
    EXPECT_EQ(fresh.historyHeight(), b.want) << b.body;
  }
  // Up 40 points in two frames: taller, stored whole once released.
  r.historyFrame(true, -25);
  r.historyFrame(true, -15.4);
  // Upward movement is negative and adds up unrounded: 200 + 25 + 15.4 = 240.4. Nothing is stored
  // while the handle is held; the frame that passes false writes 240.
  EXPECT_FLOAT_EQ(r.historyHeight(), 240.4f);
  EXPECT_EQ(kv->m.count(std::string(kHistoryKey)), 0u);
  r.historyFrame(false, 0);
  EXPECT_EQ(kv->m[std::string(kHistoryKey)], "240");
  // Far down stops at the least height.
  r.historyFrame(true, 500);
  r.historyFrame(false, 0);
  // 500 down from about 240 would be negative, so the height is held at 90, which is also what
  // gets stored.
  EXPECT_EQ(r.historyHeight(), 90);
  EXPECT_EQ(kv->m[std::string(kHistoryKey)], "90");
}

TEST(DiffView, MessageSummaryAndText) {
  // A run without a line feed stays as it is, so the blanks between a and b survive while "\r\n\t"
  // shrinks to one space. The ends are not trimmed.
  struct {
    std::string in, summary;
  } cases[] = {
      {"subject", "subject"},
      {"subject\n\nbody one\n  body two\n\n\nlast", "subject body one body two last"},
      {"a \t b\r\n\tc", "a \t b c"},
      {"trailing\n", "trailing "},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(messageSummary(c.in), c.summary) << c.in;
  // Of a colour sequence just the escape byte goes; the rest stays as text, and so do tags.
  EXPECT_EQ(messageText("fix \x1b[31mred\x1b[0m\n\n<b>body</b>\x7f\t."), "fix [31mred[0m\n\n<b>body</b>\t.");
  std::string huge(70000, 'x');
  // In UTF-8 it takes bytes 65535 and 65536, and 64 KiB ends between them. The character is
  // dropped whole and an ellipsis follows the 65535 bytes left.
  huge.replace(65535, 2, "é");  // the cap falls inside it
  std::string shown = messageText(huge);
  EXPECT_EQ(shown, std::string(65535, 'x') + "…");
}

using namespace test;
using namespace std::chrono_literals;
namespace platform = ruvo::platform;

hook::gatewayapi::ChangedFile changedFile(std::string path, std::string status) {
  hook::gatewayapi::ChangedFile f;
  f.Path = std::move(path);
  f.Status = std::move(status);
  return f;
}

// The Diff tab in a headless window beside a drop target for file drags.
class DiffViewTest : public testkit::FakeClockTest {
 protected:
  static constexpr const char* kHash = "0123456789abcdef0123456789abcdef01234567";

  void SetUp() override {
    gw->files = std::vector<hook::gatewayapi::ChangedFile>{changedFile("src/a.txt", "modified")};
    gw->history = {hook::gatewayapi::HistoryEntry{"Ann", "", "", std::vector<std::string>{}, kHash, "0123456",
                                                  "second"}};
    // Ends in a slash, so the drag test also shows that joining a path to it gives one slash, not
    // two.
    props.Cwd = "/repo/";
    Deps d;
    d.Gateway = gw;
    d.Settings = std::make_shared<logic::testkv::MapStorage>();
    d.Runner = runner.get();
    d.Clock = &clock;
    rail = std::make_unique<Rail>(std::move(d));
    rail->SetTab(std::string(kTabDiff));
    w = std::make_unique<kit::Win>(900, 700);
    // Runs again for each frame and so reads props and rail as they are then.
    w->show([this](kit::Context& c) {
      th = &theme::Of(c);
      ui::Row(c).Fill().AlignItems(ui::AlignStretch).Children([&] {
        ui::Element target = ui::Box(c).Width(200).AlignSelf(ui::AlignStretch).Label("drop here");
        if (auto [d, ok] = ui::Drop<FileDrag>(target); ok) dropped.push_back(d);
        ui::Spacer(c);
        rail->View(c, props);
      });
    });
    until([&] { return shows("src/a.txt") && shows("second"); });
  }
  void TearDown() override { rail->Close(); }
  // Settles before each check, because conditions often read the access tree. gtest's ASSERT
  // macros need a void function, and a failed one ends this helper, not its caller.
  void until(const std::function<bool()>& cond) {
    ASSERT_TRUE(ui.RunUntil([&] {
      w->settle();
      return cond();
    }));
    w->settle();
  }
  // Matches the whole label; a longer text containing name does not count. The result is a copy,
  // so its Bounds don't follow later frames.
  std::optional<platform::AccessNode> labelled(const std::string& name) {
    for (const auto& n : w->host().access->Nodes)
      if (n.Label == name) return n;
    return std::nullopt;
  }
  bool shows(const std::string& name) { return labelled(name).has_value(); }
  void clickLabel(const std::string& name) {
    auto n = labelled(name);
    ASSERT_TRUE(n) << "no node named " << name;
    w->click(float(n->Bounds.X + n->Bounds.W / 2), float(n->Bounds.Y + n->Bounds.H / 2));
  }
  // Selects the commit and makes its state a commit's: one changed file
  // and the message.
  void selectCommit(const std::string& message) {
    clickLabel("second");
    // The load must be done before the fields below are overwritten, or its result could replace
    // them.
    until([&] { return rail->diff()->selected == kHash && rail->diff()->load.Status == kReady; });
    diffTab& tab = *rail->diff();
    tab.load.State->Source.Type = "commit";
    tab.load.State->Source.Message = message;
    tab.load.groups = FileGroups{};
    tab.load.groups.Commit = {{3, 1, 0}};
    w->settle();
  }
  // Whether some pixel inside the node's bounds is clearly coloured, not a
  // shade of grey: the check icon is drawn in the accent, the copy icon in
  // the ink greys, on grey cards.
  bool colourful(const platform::AccessNode& n) {
    ui::RGBAImage im = w->host().image();
    float s = w->host().scale;
    for (int64_t y = int64_t(n.Bounds.Y * s); y < int64_t((n.Bounds.Y + n.Bounds.H) * s) && y < im.H; y++)
      for (int64_t x = int64_t(n.Bounds.X * s); x < int64_t((n.Bounds.X + n.Bounds.W) * s) && x < im.W; x++) {
        // Rows are Stride bytes apart, with four bytes to a pixel. A grey has a spread near 0,
        // while (200, 120, 90) has 110.
        const uint8_t* p = &im.Pix[size_t(y * im.Stride + x * 4)];
        if (std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > 40) return true;
      }
    return false;
  }

  // Order matters: runner is built from ui, and members are destroyed in reverse, so the window
  // goes before the rail it draws, and the rail before the runner it points to.
  uiQueue ui;
  std::unique_ptr<base::Runner> runner = base::UpdateRunner(ui.Update());
  std::shared_ptr<fakeGateway> gw = std::make_shared<fakeGateway>();
  std::unique_ptr<Rail> rail;
  std::unique_ptr<kit::Win> w;
  const theme::Theme* th = nullptr;
  Props props;
  std::vector<FileDrag> dropped;
};

TEST_F(DiffViewTest, CopyHashShowsACheckThatRevertsByItself) {
  selectCommit("subject");
  EXPECT_TRUE(shows(i18n::T("diff.inCommit", {{"ref", "0123456"}})));
  auto button = w->node(ui::RoleButton, i18n::T("diff.copyCommitHash"));
  ASSERT_TRUE(button);
  EXPECT_EQ(button->Description, i18n::T("diff.copyCommitHashTitle", {{"hash", kHash}}));
  // Guards the pixel checks: the accent needs a spread well above the 40 that colourful asks for,
  // or a drawn check could pass for grey.
  ASSERT_GT(std::max({th->AccentDim.R, th->AccentDim.G, th->AccentDim.B}) -
                std::min({th->AccentDim.R, th->AccentDim.G, th->AccentDim.B}),
            80);
  EXPECT_FALSE(colourful(*button));
  w->click(float(button->Bounds.X + button->Bounds.W / 2), float(button->Bounds.Y + button->Bounds.H / 2));
  EXPECT_EQ(w->host().clipboard, kHash);
  w->settle();
  EXPECT_TRUE(colourful(*button));
  // Only the frames the window asks for run, and the pointer stays put:
  // one of them comes 1.2 s after the click and shows the copy icon again.
  ui::Time clicked = w->t->Now();
  // Each round jumps the clock to the wake-up the window asked for. Without a request afterAt is
  // zero and the loop ends, so an icon that waited for other input would fail the next check.
  for (int i = 0; i < 50 && w->host().afterAt != ui::Time{} && w->t->Now() - clicked < 2s; i++) {
    w->advance(w->host().afterAt - w->t->Now());
    w->settle();
    if (!colourful(*button)) break;
  }
  EXPECT_FALSE(colourful(*button));
  EXPECT_GE(w->t->Now() - clicked, 1200ms);
}

TEST_F(DiffViewTest, CommitMessageSummaryAndParagraphPopup) {
  selectCommit("Fix the thing\n\nBody one\n  body two\n\n\nLast <b>x</b>\x1b");
  auto summary = labelled("Fix the thing Body one body two Last <b>x</b>");
  ASSERT_TRUE(summary);
  EXPECT_FALSE(shows("Body one body two"));
  w->move(float(summary->Bounds.X + 10), float(summary->Bounds.Y + summary->Bounds.H / 2));
  // Blank lines part the paragraphs, and a single line feed inside one becomes a space.
  EXPECT_TRUE(shows("Fix the thing"));
  EXPECT_TRUE(shows("Body one body two"));
  auto last = labelled("Last <b>x</b>");
  ASSERT_TRUE(last);
  EXPECT_GE(last->Bounds.Y, summary->Bounds.Y + summary->Bounds.H);
  w->move(5, 5);
  EXPECT_FALSE(shows("Body one body two"));
}

TEST_F(DiffViewTest, OneLineMessageHasOneParagraph) {
  selectCommit("one line");
  auto count = [&] {
    int n = 0;
    for (const auto& node : w->host().access->Nodes) n += node.Label == "one line";
    return n;
  };
  auto summary = labelled("one line");
  ASSERT_TRUE(summary);
  // The summary carries the same label, so the popup is measured by what it adds.
  int before = count();
  w->move(float(summary->Bounds.X + 5), float(summary->Bounds.Y + summary->Bounds.H / 2));
  EXPECT_EQ(count(), before + 1) << "one paragraph";
}

TEST_F(DiffViewTest, FileRowDragsAFileDragWithItsLook) {
  auto row = labelled("src/a.txt");
  ASSERT_TRUE(row);
  ASSERT_TRUE(shows("src/"));
  float x = float(row->Bounds.X + row->Bounds.W / 2), y = float(row->Bounds.Y + row->Bounds.H / 2);
  w->press(x, y);
  w->move(x - 30, y + 10);
  w->move(x - 60, y + 20);
  EXPECT_FALSE(shows("src/")) << "the folder is left out while dragged";
  EXPECT_TRUE(shows("src/a.txt"));
  auto target = labelled("drop here");
  ASSERT_TRUE(target);
  float tx = float(target->Bounds.X + 50), ty = float(target->Bounds.Y + 50);
  w->move(tx, ty);
  w->release(tx, ty);
  // ui::Drop is asked while a frame is built, so one must run before the list is read.
  w->settle();
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].RelPath, "src/a.txt");
  EXPECT_EQ(dropped[0].AbsPath, "/repo/src/a.txt");
  EXPECT_FALSE(dropped[0].Dir);
  EXPECT_TRUE(shows("src/"));
}

}  // namespace
}  // namespace nadro::screens::rail
