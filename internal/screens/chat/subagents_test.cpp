/*
 * Checks sub-agent threads at two levels: the label, tone and text helpers are called directly,
 * while the tab bar, footer and Escape handling run in a test window. The window tests share a
 * fixture whose selection callback only records the ids it receives, so a test moves between
 * threads by setting OpenAgentID itself. They find elements by role and label in the accessibility
 * tree, which a frame must have built first. Elapsed times come from the window's clock, not the
 * system's.
 */
#include <gtest/gtest.h>

#include <string>

#include "internal/i18n/i18n.h"
#include "internal/kit/kit_test_fixture.h"
#include "internal/screens/chat/chat.h"
#include "internal/theme/theme.h"
#include "internal/transcriptui/testvalues_test.h"

namespace nadro::chat {
namespace {

namespace ui = ruvo::ui;
using namespace nadro::transcriptui::testvalues;
using kit::Win;
using logic::TranscriptSubagent;

// The tool call id is built from s.AgentID because id has already been moved from. Agent "a1" thus
// belongs to call "tu-a1", which the card lookups rely on.
TranscriptSubagent Agent(std::string id, std::string status, bool hidden = false, std::string name = "") {
  TranscriptSubagent s;
  s.AgentID = std::move(id);
  s.ToolUseID = "tu-" + s.AgentID;
  s.Status = std::move(status);
  s.Hidden = hidden;
  s.Name = std::move(name);
  return s;
}

TEST(Subagents, LabelAndTone) {
  // The fields are filled from the lowest priority upwards, so each step shows that the new one
  // overrides all those set before it.
  TranscriptSubagent s = Agent("0123456789abcdef", "running");
  EXPECT_EQ(SubagentLabel(s), "01234567") << "the first 8 bytes of the id";
  s.AgentType = "explorer";
  EXPECT_EQ(SubagentLabel(s), "explorer");
  s.Description = "look around";
  EXPECT_EQ(SubagentLabel(s), "look around");
  s.Name = "scout";
  EXPECT_EQ(SubagentLabel(s), "scout");
  struct Case {
    const char* status;
    const char* tone;
  };
  // "killed", "stopped" and an invented status share one tone, which pins the fallback for unknown
  // values.
  for (const Case tc : {Case{"running", "live"}, Case{"idle", "quiet"}, Case{"completed", "done"},
                        Case{"killed", "failed"}, Case{"stopped", "failed"}, Case{"whatever", "failed"}})
    EXPECT_EQ(SubagentTone(tc.status), tc.tone) << tc.status;
}

TEST(Subagents, StatusLineAndFacts) {
  // The expected strings are English, so the language is set first.
  i18n::SetLanguagePref("en");
  const base::Time now = base::Time::Unix(1'700'000'000, 0);
  TranscriptSubagent s = Agent("a", "running");
  s.AgentType = "general";
  // 65 seconds before now reads as 1m 5s.
  s.StartedAt = now.Add(-std::chrono::seconds(65)).FormatRFC3339Nano();
  EXPECT_EQ(Chat::subagentStatusLine(now, s), "general \u00b7 running \u00b7 1m 5s");
  s.Status = "completed";
  EXPECT_EQ(Chat::subagentStatusLine(now, s), "general \u00b7 completed") << "no recorded duration, not running";
  // 3,600,000 ms is exactly one hour; the minutes are still written, as 0m. The recorded duration
  // is used although the start time is set too.
  s.DurationMs = 3'600'000;
  EXPECT_EQ(Chat::subagentStatusLine(now, s), "general \u00b7 completed \u00b7 1h 0m");
  // Model and account are still empty here and must leave no separators behind.
  EXPECT_EQ(Chat::subagentFacts(s), "read-only");
  s.Model = "m1";
  s.Account = "work";
  EXPECT_EQ(Chat::subagentFacts(s), "read-only \u00b7 m1 \u00b7 work");
}

// The dot's centre pixel and a pixel on its rim, drawn 20 points wide.
TEST(Subagents, StatusDotColours) {
  const theme::Theme& t = theme::Lookup("nadro");
  struct Case {
    const char* status;
    bool reduced;
    ui::Color centre;
  };
  // A live dot pulses; still, it is a steady Accent disc. Idle is a ring.
  const Case cases[] = {{"running", true, t.Accent}, {"killed", false, t.Danger}, {"failed", false, t.Danger},
                        {"idle", false, t.BgTerm}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.status);
    Options o;
    // Still stops the pulse, so the running dot has one fixed colour to compare.
    o.Still = tc.reduced;
    auto chat = Chat::New(std::move(o));
    ui::RGBAImage img = ui::Render(
        [&](ui::Context& c) {
          c.SetTheme(&t.UI());
          ui::Box(c).Fill().Background(t.BgTerm).Children([&] { chat->statusDot(c, tc.status, 20); });
        },
        40, 40, 1);
    // Reads one pixel, four bytes wide, at row y and column x, and allows each colour channel to
    // be off by up to 7. Alpha is not compared.
    auto near = [&](int x, int y, ui::Color want) {
      const uint8_t* px = &img.Pix[size_t(y) * size_t(img.Stride) + size_t(x) * 4];
      return std::abs(px[0] - want.R) < 8 && std::abs(px[1] - want.G) < 8 && std::abs(px[2] - want.B) < 8;
    };
    // The 20 point dot sits in the top left corner of the image, so its centre is at (10, 10) and
    // (10, 0) lies on its top edge. For idle the centre must show the background, which proves
    // that the ring is hollow.
    EXPECT_TRUE(near(10, 10, tc.centre));
    if (std::string(tc.status) == "idle") { EXPECT_TRUE(near(10, 0, t.InkDim)) << "the ring"; }
  }
}

// A chat with one prompt and one reply in an 800 by 500 window. Navigation is off until a test
// calls navigable(), so the state without a callback can be tested as well.
struct SubagentView : ::testing::Test {
  Win w{800, 500};
  std::unique_ptr<Chat> chat;
  std::vector<std::string> selected;

  void SetUp() override {
    i18n::SetLanguagePref("en");
    Options o;
    o.Still = true;
    // The chat reads the window's clock, so waiting in the window also moves the elapsed times on.
    o.WallNow = [this] { return w.t->clock.WallNow(); };
    chat = Chat::New(std::move(o));
    chat->SetMessages(std::make_shared<const Rows>(Rows{UserRow("u", "hello"), AgentRow("a", "hi")}));
    w.view = [this](ui::Context& c) { chat->View(c); };
  }
  void navigable() {
    chat->OnSelectAgent = [this](const std::string& id) { selected.push_back(id); };
  }
  void frame() {
    w.t->Frame();
    w.settle();
  }
  // Matches a label on a node of any role, for plain text such as the footer's; tab() below
  // accepts only buttons.
  bool has(const std::string& label) {
    if (!w.host().access) return false;
    for (const auto& n : w.host().access->Nodes)
      if (n.Label == label) return true;
    return false;
  }
  bool tab(const std::string& label) { return bool(w.node(ui::RoleButton, label)); }
};

// The list and the open id stay the same throughout; only setting the callback makes the tabs, the
// card lookup and Escape come alive.
TEST_F(SubagentView, WithoutNavigationNothingShows) {
  chat->Subagents = {Agent("a1", "running", false, "scout")};
  chat->OpenAgentID = "a1";
  frame();
  EXPECT_FALSE(tab("Main"));
  EXPECT_FALSE(chat->cardSubagent("tu-a1"));
  w.key(ui::keys::Escape);
  EXPECT_TRUE(selected.empty());
  navigable();
  frame();
  EXPECT_TRUE(tab("Main"));
  ASSERT_TRUE(chat->cardSubagent("tu-a1"));
  EXPECT_EQ(chat->cardSubagent("tu-a1")->AgentID, "a1");
  // A card without a call id must not match anything.
  EXPECT_FALSE(chat->cardSubagent(""));
  w.key(ui::keys::Escape);
  EXPECT_EQ(selected, std::vector<std::string>{""}) << "Escape goes back to the main thread";
}

// In a sub-agent's thread an open lightbox or find bar takes Escape first;
// the next Escape goes back to the main thread.
TEST_F(SubagentView, AnOpenLightboxOrFindTakesEscapeFirst) {
  // Each case opens one layer and tells whether it is still open, so the same key presses can be
  // checked against both.
  struct Case {
    const char* name;
    std::function<void()> open;
    std::function<bool()> isOpen;
  };
  const Case cases[] = {
      {"lightbox", [&] { chat->OpenLightbox({hook::transcript::TranscriptImageRef{}}, 0); },
       [&] { return chat->Lightbox().has_value(); }},
      {"find",
       [&] {
         chat->EnableSelection(nullptr);
         chat->OpenFind();
       },
       [&] { return chat->FindOpen(); }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Both cases use the same chat, so the second must not see the first one's selection.
    selected.clear();
    navigable();
    chat->Subagents = {Agent("a1", "running", false, "scout")};
    chat->OpenAgentID = "a1";
    frame();
    tc.open();
    frame();
    ASSERT_TRUE(tc.isOpen());
    w.key(ui::keys::Escape);
    // The frame between the two presses lets the closed layer take effect before Escape is pressed
    // again.
    frame();
    EXPECT_FALSE(tc.isOpen());
    EXPECT_TRUE(selected.empty()) << "the thread stays";
    w.key(ui::keys::Escape);
    EXPECT_EQ(selected, std::vector<std::string>{""});
  }
}

// The first lookup fills the index from one entry. The new list has two, and the changed length
// makes the next lookup rebuild it.
TEST_F(SubagentView, CardIndexFollowsTheList) {
  navigable();
  chat->Subagents = {Agent("a1", "running")};
  ASSERT_TRUE(chat->cardSubagent("tu-a1"));
  TranscriptSubagent later = Agent("a2", "completed");
  later.ToolUseID = "tu-a1";
  chat->Subagents = {Agent("a1", "running"), later};
  ASSERT_TRUE(chat->cardSubagent("tu-a1"));
  EXPECT_EQ(chat->cardSubagent("tu-a1")->AgentID, "a2") << "a later entry with the same call replaces the earlier";
}

// Starts with hidden entries only, then opens one of them: it joins the tabs and leaves a single
// entry behind the button, hence "+1" rather than "+2".
TEST_F(SubagentView, HiddenOnesAndMore) {
  navigable();
  chat->Subagents = {Agent("h1", "completed", true, "hidden one"), Agent("h2", "killed", true, "hidden two")};
  frame();
  EXPECT_FALSE(tab("Main")) << "only hidden ones, none open: no bar";
  chat->OpenAgentID = "h2";
  frame();
  EXPECT_TRUE(tab("Main"));
  EXPECT_TRUE(tab("hidden two")) << "the open one is among the tabs";
  EXPECT_FALSE(tab("hidden one"));
  // The button keeps the label "+1" in both states, so the lookup works before and after the
  // click; only its value changes.
  auto more = [&] {
    auto n = w.node(ui::RoleButton, "+1");
    return n ? n->Value : "no button";
  };
  EXPECT_EQ(more(), "+1");
  w.clickNode(ui::RoleButton, "+1");
  EXPECT_TRUE(tab("hidden one")) << "shown after more";
  EXPECT_EQ(more(), "\u2212");
  w.clickNode(ui::RoleButton, "+1");
  EXPECT_FALSE(tab("hidden one"));
  EXPECT_EQ(more(), "+1");
  // The callback does not change OpenAgentID, so "hidden two" stays open and clicking it reports
  // its id again.
  w.clickNode(ui::RoleButton, "Main");
  w.clickNode(ui::RoleButton, "hidden two");
  EXPECT_EQ(selected, (std::vector<std::string>{"", "h2"}));
}

// With no entry to name it, the tab is labelled with the first 8 bytes of the open id. It must be
// the selected one, while the known agent keeps its own tab.
TEST_F(SubagentView, UnknownOpenIDGetsItsOwnTab) {
  navigable();
  chat->Subagents = {Agent("a1", "running", false, "scout")};
  chat->OpenAgentID = "zyxwvutsrq";
  frame();
  auto t = w.node(ui::RoleButton, "zyxwvuts");
  ASSERT_TRUE(t);
  // Selection is reported through the checked state.
  EXPECT_TRUE(t->States & ruvo::platform::AccessChecked);
  EXPECT_FALSE(w.node(ui::RoleButton, "Main")->States & ruvo::platform::AccessChecked);
  EXPECT_TRUE(tab("scout"));
}

TEST_F(SubagentView, FooterTicksEachSecondWhileRunning) {
  navigable();
  TranscriptSubagent s = Agent("a1", "running");
  s.AgentType = "general";
  // Starting exactly 65 seconds back puts the next change of the text a full second away, which is
  // what the wait below covers.
  s.StartedAt = base::Time::FromSystem(w.t->clock.WallNow()).Add(-std::chrono::milliseconds(65'000)).FormatRFC3339Nano();
  chat->Subagents = {s};
  chat->OpenAgentID = "a1";
  // Draws the footer alone, without the transcript and the tab bar.
  w.view = [this](ui::Context& c) { chat->SubagentFooter(c); };
  frame();
  EXPECT_TRUE(has("general \u00b7 running \u00b7 1m 5s"));
  EXPECT_TRUE(has("read-only"));
  // No input: the frame asked for at the next whole second shows the tick.
  w.wait(std::chrono::milliseconds(1000));
  EXPECT_TRUE(has("general \u00b7 running \u00b7 1m 6s"));
  w.clickNode(ui::RoleButton, "Back to main");
  EXPECT_EQ(selected, std::vector<std::string>{""});
}

// Builds its own longer chat, since the fixture's two rows leave nothing to scroll. A glide that
// ignored the bar would stop with the row underneath it.
TEST_F(SubagentView, GlideDistanceCountsTheTabBar) {
  Options o;
  o.WallNow = [this] { return w.t->clock.WallNow(); };
  chat = Chat::New(std::move(o));
  Rows rows;
  for (int i = 0; i < 60; ++i)
    rows.push_back(i % 2 ? AgentRow("a" + std::to_string(i), "reply " + std::to_string(i))
                         : UserRow("u" + std::to_string(i), "prompt " + std::to_string(i)));
  chat->SetMessages(std::make_shared<const Rows>(std::move(rows)));
  navigable();
  chat->Subagents = {Agent("a1", "running", false, "scout")};
  frame();
  ASSERT_TRUE(tab("scout"));
  // Index 50 is even and so a prompt, which gives it the id "u50" looked up below.
  chat->List().ScrollTo(50, 0);
  frame();
  // Row boxes measured during layout reach Tops() only at a later build, so one frame is not
  // enough.
  frame();
  auto box = chat->Tops().find("u50");
  ASSERT_NE(box, chat->Tops().end());
  // 34 is the tab bar's height as set in subagentTabs; the two must change together.
  ASSERT_NEAR(box->second.Y, chat->ListRect().Y + chat->TopInset + 34, 1) << "the list keeps the tabs' height free";
  // A row aligned to the top is where a glide to it ends: nothing left.
  auto [d, ok] = chat->rowDistance(50);
  ASSERT_TRUE(ok);
  EXPECT_NEAR(d, 0, 1);
}

// No entry matches the open id, so the footer has no status or model to show and must still draw.
TEST_F(SubagentView, FooterWithoutTheAgent) {
  navigable();
  chat->OpenAgentID = "gone";
  w.view = [this](ui::Context& c) { chat->SubagentFooter(c); };
  frame();
  int readOnly = 0;
  // Adds one for each node with that label. Without an entry both texts fall back to the same
  // words, so a mere check for presence could not tell whether one was missing.
  for (const auto& n : w.host().access->Nodes) readOnly += n.Label == "read-only";
  EXPECT_EQ(readOnly, 2) << "status line and facts";
}

}  // namespace
}  // namespace nadro::chat
