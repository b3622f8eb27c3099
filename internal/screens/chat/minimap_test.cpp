/*
 * Drives a Chat in a 900 by 600 test window and checks the minimap through the accessibility nodes
 * it leaves behind and through the state it keeps. The fixture's make builds a chat from generated
 * rows and settles it; the tests then hover, click, resize or page in older rows. Ticks and
 * outline entries share role and label, so tests tell them apart by count or width.
 */
#include <gtest/gtest.h>

#include <string>

#include "internal/i18n/i18n.h"
#include "internal/kit/kit_test_fixture.h"
#include "internal/screens/chat/chat.h"
#include "internal/transcriptui/testvalues_test.h"

namespace nadro::chat {
namespace {

namespace ui = ruvo::ui;
using namespace nadro::transcriptui::testvalues;
using kit::Win;

// Prompts and replies, alternating, ids from first: u<first>, a<first+1>, ...
Rows Transcript(int n, int first = 0) {
  Rows rows;
  // The id's parity picks the kind, so prompts have even ids: Transcript(60) gives 30 of them, u0
  // to u58, and row i holds id i when first is 0.
  for (int i = first; i < first + n; ++i)
    rows.push_back(i % 2 ? AgentRow("a" + std::to_string(i), "reply " + std::to_string(i))
                         : UserRow("u" + std::to_string(i), "prompt " + std::to_string(i)));
  return rows;
}

struct MinimapView : ::testing::Test {
  Win w{900, 600};
  std::unique_ptr<Chat> chat;
  // Older rows handed out by the page source, once allowed.
  Rows older;
  // While false, the page source returns no rows but says there are more, which keeps the loading
  // row in the outline.
  bool allow = false;

  void SetUp() override { i18n::SetLanguagePref("en"); }
  void make(Rows rows, bool more = false) {
    Options o;
    o.Still = true;
    o.Older = [this](int) -> std::pair<Rows, bool> {
      if (!allow) return {{}, true};
      // The exchange empties older, so its rows are handed out once, with false for nothing left
      // to load.
      return {std::exchange(older, {}), false};
    };
    chat = Chat::New(std::move(o));
    chat->SetMessages(std::make_shared<const Rows>(std::move(rows)));
    chat->HasMore = more;
    chat->AutoLoad = false;
    // Reads chat anew on each frame, so a second make in the same test shows the new chat.
    w.view = [this](ui::Context& c) { chat->View(c); };
    w.t->Frame();
    w.settle();
  }
  bool entry(const std::string& label) { return bool(w.node(ui::RoleButton, label)); }
  bool has(const std::string& label) {
    for (const auto& n : w.host().access->Nodes)
      if (n.Label == label) return true;
    return false;
  }
  int entries(const std::string& label) { return int(w.nodes(ui::RoleButton, label).size()); }
  // x = 10 is far from the rail at the right edge, and 400 ms outlasts the outline's 150 ms exit.
  void leave() {
    w.move(10, 300);
    w.wait(std::chrono::milliseconds(400));
  }
};

// 30 prompts less 24 ticks puts the first tick at index 6, which is u12; u10 has none.
TEST_F(MinimapView, TicksOfTheLastPromptsAndTheWholeOutline) {
  make(Transcript(60));
  ASSERT_EQ(chat->Prompts().size(), 30u);
  EXPECT_EQ(entries("prompt 58"), 1) << "a tick";
  EXPECT_EQ(entries("prompt 12"), 1) << "the 24th tick from the end";
  EXPECT_EQ(entries("prompt 10"), 0) << "older prompts have no tick";
  EXPECT_FALSE(chat->Minimap().open);
  w.hoverNode(ui::RoleButton, "prompt 58");
  EXPECT_TRUE(chat->Minimap().open);
  EXPECT_EQ(chat->Minimap().hovered, "u58");
  EXPECT_EQ(entries("prompt 0"), 1) << "the outline lists every prompt";
  EXPECT_EQ(entries("prompt 58"), 2) << "tick and entry";
  leave();
  EXPECT_FALSE(chat->Minimap().open);
  EXPECT_EQ(chat->Minimap().hovered, "");
  EXPECT_EQ(entries("prompt 0"), 0) << "the outline is gone";
  EXPECT_EQ(chat->Minimap().scroll.Y, 0);
  EXPECT_EQ(chat->Minimap().first, "") << "reopens at its top";
}

TEST_F(MinimapView, ATickTakesTheChatToItsPrompt) {
  make(Transcript(60));
  auto tick = w.node(ui::RoleButton, "prompt 12");
  ASSERT_TRUE(tick);
  w.click(float(tick->Bounds.X + tick->Bounds.W / 2), float(tick->Bounds.Y + tick->Bounds.H / 2));
  w.t->Frame();
  w.settle();
  auto [d, ok] = chat->rowDistance(12);
  ASSERT_TRUE(ok);
  EXPECT_NEAR(d, 0, 1) << "the prompt's row at the top";
}

TEST_F(MinimapView, NoneForOnePromptOrANarrowWindow) {
  make(Transcript(2));
  EXPECT_EQ(entries("prompt 0"), 0);
  // Six rows hold three prompts, enough for a minimap, where the two rows above held one.
  make(Transcript(6));
  EXPECT_EQ(entries("prompt 4"), 1);
  w.resize(639, 600);
  EXPECT_EQ(entries("prompt 4"), 0) << "narrower than 640";
  w.resize(640, 600);
  EXPECT_EQ(entries("prompt 4"), 1);
}

// Switching to another session's rows starts the minimap over: closed,
// nothing hovered, the outline at its top.
TEST_F(MinimapView, AnotherScrollKeyResetsTheMinimap) {
  make(Transcript(60));
  chat->SetScrollKey("claude:A");
  w.t->Frame();
  w.settle();
  w.hoverNode(ui::RoleButton, "prompt 58");
  ASSERT_TRUE(chat->Minimap().open);
  ASSERT_GT(chat->Minimap().scroll.Y, 0) << "the hovered tick's entry is scrolled into view";
  ASSERT_NE(chat->Minimap().first, "");
  // No frame runs between this call and the checks, so the reset has to happen in SetScrollKey
  // itself.
  chat->SetScrollKey("claude:B");
  EXPECT_FALSE(chat->Minimap().open);
  EXPECT_EQ(chat->Minimap().hovered, "");
  EXPECT_FALSE(chat->Minimap().fill);
  EXPECT_EQ(chat->Minimap().scroll.Y, 0);
  EXPECT_EQ(chat->Minimap().first, "");
}

TEST_F(MinimapView, ActivePromptBeforeLayoutIsTheFirst) {
  Options o;
  chat = Chat::New(std::move(o));
  chat->SetMessages(std::make_shared<const Rows>(Transcript(10)));
  // Fills the prompts without a frame, so no row has been laid out when activePrompt is asked.
  chat->derive();
  EXPECT_EQ(chat->activePrompt(), "u0");
  auto empty = Chat::New({});
  EXPECT_EQ(empty->activePrompt(), "");
}

TEST_F(MinimapView, ActivePromptFollowsTheScroll) {
  make(Transcript(60));
  // At the end the probe line is 40 above the list's bottom.
  const std::string atEnd = chat->activePrompt();
  EXPECT_EQ(atEnd, "u58");
  chat->List().ScrollTo(0, 0);
  w.t->Frame();
  w.settle();
  w.t->Frame();
  w.settle();
  EXPECT_EQ(chat->activePrompt(), "u0");
}

TEST_F(MinimapView, OlderPromptsKeepTheOutlineStill) {
  // 75 older rows: 3 prompts among them.
  for (int i = 0; i < 75; ++i)
    older.push_back(i % 25 ? AgentRow("old" + std::to_string(i), "older reply")
                           : UserRow("old" + std::to_string(i), "older prompt " + std::to_string(i)));
  make(Transcript(60), true);
  w.hoverNode(ui::RoleButton, "prompt 58");
  ASSERT_TRUE(chat->Minimap().open);
  EXPECT_TRUE(chat->Minimap().fill);
  ASSERT_TRUE(has("loading earlier…"));
  // The outline's entry, not the tick of the same name.
  auto y = [&](const std::string& label) {
    // Entries fill an outline 288 wide while a tick sits in a 32 wide rail, so 100 separates them;
    // -1 means no entry.
    for (const auto& n : w.nodes(ui::RoleButton, label))
      if (n.Bounds.W > 100) return n.Bounds.Y;
    return -1.0;
  };
  const double before = y("prompt 58");
  ASSERT_GT(before, 0);
  const float rowH = chat->Minimap().rowH;
  ASSERT_GT(rowH, 0);
  const float scrolled = chat->Minimap().scroll.Y;
  allow = true;
  w.t->Frame();
  w.settle();
  // The 30 prompts of the transcript and the three at i = 0, 25 and 50.
  ASSERT_EQ(chat->Prompts().size(), 33u);
  EXPECT_FALSE(chat->HasMore);
  EXPECT_FALSE(has("loading earlier…"));
  // Three rows added above, the loading row gone: two rows' worth.
  EXPECT_NEAR(chat->Minimap().scroll.Y - scrolled, 2 * rowH, 0.5);
  EXPECT_NEAR(y("prompt 58"), before, 0.5) << "the entry under the pointer stays";
}

}  // namespace
}  // namespace nadro::chat
