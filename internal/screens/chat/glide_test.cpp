#include <gtest/gtest.h>

#include <cmath>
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

RowList Transcript(const std::string& prefix, int n) {
  Rows rows;
  for (int i = 0; i < n; ++i)
    rows.push_back(i % 2 ? AgentRow(prefix + "a" + std::to_string(i), "reply " + std::to_string(i))
                         : UserRow(prefix + "u" + std::to_string(i), "prompt " + std::to_string(i)));
  return std::make_shared<const Rows>(std::move(rows));
}

struct Glide : ::testing::Test {
  Win w{500, 400};
  std::unique_ptr<Chat> chat;

  void make(bool still = false) {
    i18n::SetLanguagePref("en");
    Options o;
    o.Still = still;
    chat = Chat::New(std::move(o));
    w.view = [this](ui::Context& c) { chat->View(c); };
    chat->AutoLoad = false;
  }
  void frame(std::chrono::microseconds dt = std::chrono::milliseconds(16)) {
    w.advance(dt);
    w.t->Frame();
  }
  bool framesUntil(const std::function<bool()>& cond) {
    for (int i = 0; i < 30 * 60; ++i) {
      if (cond()) return true;
      frame();
    }
    return cond();
  }
  void top(int r) {
    chat->List().ScrollTo(r, 0);
    w.t->Frame();
    w.settle();
    w.t->Frame();
  }
  // The row's distance from the top of the list's rows.
  float atTop(int row) {
    auto [d, ok] = chat->rowDistance(row);
    EXPECT_TRUE(ok);
    return ok ? d : 1e9f;
  }
  // The first visible row, once the list laid out.
  int64_t first() { return chat->List().Visible().first; }
};

TEST_F(Glide, NearRowHalvesIn62msAndEndsAtTheTop) {
  make();
  chat->SetMessages(Transcript("", 200));
  w.settle();
  top(100);
  int target = 100;
  float d = 0;
  while (target < 199) {
    ++target;
    auto [dist, ok] = chat->rowDistance(target);
    ASSERT_TRUE(ok);
    d = dist;
    if (d >= 250) break;
  }
  ASSERT_GE(d, 250);
  ASSERT_LE(d, 400) << "within two list heights";
  chat->glideTo(target);
  ASSERT_TRUE(chat->Glide().on);
  ASSERT_EQ(chat->Glide().settle, 0) << "no jump for a near row";
  const float y0 = chat->ScrollState().Y;
  // Four frames of 15.6 ms: e^(−0.0624/0.09) ≈ 0.5 of the way left.
  for (int i = 0; i < 4; ++i) frame(std::chrono::microseconds(15600));
  const float moved = chat->ScrollState().Y - y0;
  EXPECT_NEAR(moved / d, 0.5, 0.12) << "moved " << moved << " of " << d;
  ASSERT_TRUE(framesUntil([&] { return !chat->Glide().on; }));
  w.settle();
  w.t->Frame();
  const float ended = atTop(target);
  top(target);
  EXPECT_NEAR(ended, atTop(target), 0.5) << "the row ends where the list puts a row at its top";
}

TEST_F(Glide, FarRowJumpsThenWaitsTwoFrames) {
  make();
  chat->SetMessages(Transcript("", 400));
  w.settle();
  top(300);
  chat->glideTo(20);
  ASSERT_TRUE(chat->Glide().on);
  EXPECT_EQ(chat->Glide().settle, 2) << "far: one jump first";
  frame();
  const float afterJump = chat->ScrollState().Y;
  const int64_t at = first();
  EXPECT_GT(at, 20) << "landed before the target (moving up: after it)";
  EXPECT_LT(at, 40);
  frame();
  EXPECT_EQ(chat->ScrollState().Y, afterJump) << "the waiting frames do not move";
  EXPECT_EQ(chat->Glide().settle, 0);
  ASSERT_TRUE(framesUntil([&] { return !chat->Glide().on; }));
  w.settle();
  EXPECT_NEAR(atTop(20), 0, 1);
}

// A target whose place cannot be told (its row gone past the end of the
// rows) is waited for 10 frames, the glide standing still; then it goes on
// with the distance it had.
TEST_F(Glide, AnUnknownRowIsWaitedForTenFrames) {
  make();
  chat->SetMessages(Transcript("", 200));
  w.settle();
  top(100);
  chat->glideTo(104);
  ASSERT_TRUE(chat->Glide().on);
  ASSERT_EQ(chat->Glide().settle, 0) << "a near row";
  frame();
  const float left = chat->Glide().left;
  ASSERT_NE(left, 0);
  chat->SetMessages(Transcript("", 103));
  for (int i = 1; i <= 10; ++i) {
    frame();
    ASSERT_TRUE(chat->Glide().on);
    EXPECT_EQ(chat->Glide().waits, i);
    EXPECT_EQ(chat->Glide().left, left) << "frame " << i;
  }
  frame();
  EXPECT_TRUE(!chat->Glide().on || chat->Glide().left != left) << "the glide goes on after 10 waits";
}

TEST_F(Glide, LongPauseMovesOneFiftyMillisecondStep) {
  // The same glide from the same place, paused 50 ms and 200 ms.
  auto stepAfter = [&](std::chrono::milliseconds pause) {
    make();
    chat->SetMessages(Transcript("", 200));
    w.settle();
    top(100);
    chat->glideTo(103);
    EXPECT_TRUE(chat->Glide().on);
    frame();  // the first step is 1/60 s
    const float y = chat->ScrollState().Y;
    frame(pause);
    return chat->ScrollState().Y - y;
  };
  const float fifty = stepAfter(std::chrono::milliseconds(50));
  const float pause = stepAfter(std::chrono::milliseconds(200));
  EXPECT_GT(fifty, 0);
  EXPECT_EQ(pause, fifty);
  EXPECT_LT(stepAfter(std::chrono::milliseconds(20)), fifty);
}

TEST_F(Glide, StillMovesAtOnce) {
  make(true);
  chat->SetMessages(Transcript("", 200));
  w.settle();
  chat->glideTo(30);
  EXPECT_FALSE(chat->Glide().on);
  w.t->Frame();
  w.settle();
  w.t->Frame();  // rows first built in a layout have boxes from the next frame
  EXPECT_NEAR(atTop(30), 0, 1);
  chat->GlideToEnd();
  EXPECT_FALSE(chat->Glide().on);
  w.t->Frame();
  w.settle();
  EXPECT_TRUE(chat->AtEnd());
}

TEST_F(Glide, ToTheEndJumpsOnceAndFollowsNewRows) {
  make();
  chat->SetMessages(Transcript("", 400));
  w.settle();
  top(10);
  w.t->Frame();
  chat->GlideToEnd();
  frame();
  EXPECT_TRUE(chat->Glide().jumped);
  EXPECT_EQ(chat->Glide().settle, 2);
  frame();
  frame();
  // New rows while gliding: the distance is read again each frame.
  Rows more = chat->Messages();
  for (int i = 0; i < 40; ++i) more.push_back(AgentRow("late" + std::to_string(i), "late reply " + std::to_string(i)));
  chat->SetMessages(std::make_shared<const Rows>(more));
  int jumps = 0;
  ASSERT_TRUE(framesUntil([&] {
    if (chat->Glide().settle == 2) ++jumps;
    return !chat->Glide().on;
  }));
  EXPECT_EQ(jumps, 0) << "one jump per glide";
  w.settle();
  EXPECT_TRUE(chat->AtEnd());
  EXPECT_EQ(chat->List().Visible().second, chat->rows() - 1);
}

// A wheel click (40 points) and a touchpad's few precise points both take
// the list from the glide, with text selection on (as in the app) or off.
TEST_F(Glide, WheelEndsAGlide) {
  struct Case {
    const char* name;
    double dy;
    bool precise, selectable;
  };
  for (const Case& tc : {Case{"wheel click", -40, false, false}, Case{"touchpad", -3, true, false},
                         Case{"wheel click, selectable", -40, false, true},
                         Case{"touchpad, selectable", -3, true, true}}) {
    SCOPED_TRACE(tc.name);
    make();
    if (tc.selectable) chat->EnableSelection(nullptr);
    chat->SetMessages(Transcript("", 200));
    w.settle();
    top(20);
    chat->GlideToEnd();
    frame();
    ASSERT_TRUE(chat->Glide().on);
    w.move(250, 200);
    ASSERT_TRUE(chat->Glide().on);
    ruvo::platform::SurfaceEvent e;
    e.Kind = ruvo::platform::SurfaceEventKind::Scroll;
    e.X = 250;
    e.Y = 200;
    e.DY = tc.dy;
    e.Precise = tc.precise;
    w.send(e);
    EXPECT_FALSE(chat->Glide().on);
  }
}

TEST_F(Glide, ScrollPlacesPerKey) {
  make();
  chat->SetMessages(Transcript("A", 200));
  chat->SetScrollKey("claude:A");
  w.settle();
  top(50);
  const int64_t placeA = first();
  ASSERT_FALSE(chat->AtEnd());

  chat->SetScrollKey("claude:B");
  chat->SetMessages(Transcript("B", 200));
  w.t->Frame();
  w.settle();
  EXPECT_TRUE(chat->AtEnd()) << "a chat first seen opens at its end";

  chat->SetScrollKey("claude:A");
  chat->SetMessages(Transcript("A", 200));
  w.t->Frame();
  w.settle();
  EXPECT_EQ(first(), placeA) << "A's place back";

  // B was at its end: it comes back at its end, with the rows added since.
  chat->SetScrollKey("claude:B");
  chat->SetMessages(Transcript("B", 230));
  w.t->Frame();
  w.settle();
  EXPECT_TRUE(chat->AtEnd());
  EXPECT_EQ(chat->List().Visible().second, 229);

  // 100 other keys later A's place is gone: it opens at its end.
  for (int i = 0; i < 100; ++i) chat->SetScrollKey("other:" + std::to_string(i));
  chat->SetScrollKey("claude:A");
  chat->SetMessages(Transcript("A", 200));
  w.t->Frame();
  w.settle();
  EXPECT_TRUE(chat->AtEnd());
}

// The list serves an ask at its next layout. Rows that come above before
// then (an older page, while the outline fills) do not move it: the chat
// comes to the row asked for, not to the row that then has its index.
TEST_F(Glide, RowsArrivingAboveBeforeTheListMovesDoNotMoveTheTarget) {
  make(true);
  chat->SetMessages(Transcript("", 200));
  w.settle();
  chat->glideTo(150);
  Rows rows = *Transcript("old", 75);
  const RowList now = Transcript("", 200);
  rows.insert(rows.end(), now->begin(), now->end());
  chat->SetMessages(std::make_shared<const Rows>(std::move(rows)));
  w.t->Frame();
  w.settle();
  w.t->Frame();
  auto at = chat->RowOf().find("u150");
  ASSERT_NE(at, chat->RowOf().end());
  EXPECT_EQ(at->second, 225);
  EXPECT_NEAR(atTop(225), 0, 1) << "first row " << first();
}

}  // namespace
}  // namespace nadro::chat
