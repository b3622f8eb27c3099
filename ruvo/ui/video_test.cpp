// Videos off screen: a muted video that a window stops showing is paused at
// the end of that frame and plays again when shown; the application's own
// pause, an unmuted video and a video that ended are left alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ruvo/ui/fixture_test.h"
#include "ruvo/ui/video.h"

namespace ruvo::ui {
namespace {

// A media player that records what it was asked.
class Player final : public mediaEngine {
 public:
  std::vector<std::string> calls;
  uint8_t state = 1;
  void Play() override { calls.push_back("play"); }
  void Pause() override { calls.push_back("pause"); }
  void SetMuted(bool m) override { calls.push_back(m ? "mute" : "unmute"); }
  uint8_t State() override { return state; }
  void Close() override { calls.push_back("close"); }
};

struct Shown {
  Window w;
  std::shared_ptr<Player> p = std::make_shared<Player>();
  std::shared_ptr<videoEngine> v = std::make_shared<videoEngine>(p);

  // One frame that shows the video or not.
  void frame(bool show) {
    w.frame([&](Context& c) {
      Box(c).Size(40, 30);
      if (show) showVideo(*enginePeer::build(c)->rt, v);
    });
  }
};

using Calls = std::vector<std::string>;

TEST(Videos, OffScreenMutedVideosAreHeldUntilShownAgain) {
  struct Case {
    const char* name;
    bool muted, paused;
    uint8_t state;
    Calls gone;   // after the frame that no longer shows it
    Calls back;   // after the frame that shows it again
  } cases[] = {
      {"muted", true, false, 1, {"pause"}, {"pause", "play"}},
      {"unmuted keeps playing", false, false, 1, {}, {}},
      {"paused by the application", true, true, 1, {}, {}},
      {"ended", true, false, kMediaEnded, {"pause"}, {"pause"}},
      {"failed", true, false, kMediaFailed, {"pause"}, {"pause"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shown s;
    s.v->setMuted(c.muted);
    if (c.paused) s.v->setPaused(true);
    s.p->state = c.state;
    s.frame(true);
    s.frame(true);
    s.p->calls.clear();
    s.frame(false);
    EXPECT_EQ(s.p->calls, c.gone);
    EXPECT_EQ(s.v->isHeld(), c.muted);
    s.frame(false);
    EXPECT_EQ(s.p->calls, c.gone);  // held once
    s.frame(true);
    EXPECT_EQ(s.p->calls, c.back);
    EXPECT_FALSE(s.v->isHeld());
    EXPECT_EQ(s.v->isPaused(), c.paused);
  }
}

// The application's play of a held video waits for the video to be shown;
// its pause of a held one stays when the video comes back.
TEST(Videos, TheApplicationsChoiceWinsOverTheHold) {
  Shown s;
  s.v->setMuted(true);
  s.frame(true);
  s.frame(false);
  ASSERT_TRUE(s.v->isHeld());
  s.p->calls.clear();
  s.v->setPaused(true);
  s.v->setPaused(false);
  EXPECT_EQ(s.p->calls, (Calls{"pause"}));
  s.frame(true);
  EXPECT_EQ(s.p->calls, (Calls{"pause", "play"}));
  s.v->setPaused(true);
  s.frame(false);
  s.frame(true);
  EXPECT_EQ(s.p->calls, (Calls{"pause", "play", "pause"}));
}

// Frames that only repaint keep the frame number: the video they do not
// build is not off screen.
TEST(Videos, RepaintOnlyFramesDoNotSweep) {
  Shown s;
  s.v->setMuted(true);
  s.p->calls.clear();
  s.frame(true);
  s.w.peer().repaintFrame(200, 100, 1);
  s.w.peer().repaintFrame(200, 100, 1);
  EXPECT_TRUE(s.p->calls.empty());
  EXPECT_FALSE(s.v->isHeld());
  s.frame(false);
  EXPECT_EQ(s.p->calls, (Calls{"pause"}));
}

// A video that moved to another window is held by the window it left and
// played by the one that shows it.
TEST(Videos, AVideoMovedToAnotherWindow) {
  Shown a;
  a.v->setMuted(true);
  a.p->calls.clear();
  Window b;
  auto inB = [&](bool show) {
    b.frame([&](Context& c) {
      if (show) showVideo(*enginePeer::build(c)->rt, a.v);
    });
  };
  a.frame(true);
  inB(true);
  a.frame(false);
  EXPECT_EQ(a.p->calls, (Calls{"pause"}));
  inB(true);
  EXPECT_EQ(a.p->calls, (Calls{"pause", "play"}));
  // b's own sweep sees it shown in b's frame.
  inB(true);
  EXPECT_EQ(a.p->calls, (Calls{"pause", "play"}));
}

// Closing a window holds the videos it showed, muted or not, and forgets
// them; a closed video is never played or paused again.
TEST(Videos, ClosingTheWindowHoldsItsVideos) {
  Shown s;
  auto loud = std::make_shared<Player>();
  auto lv = std::make_shared<videoEngine>(loud);
  s.w.frame([&](Context& c) {
    showVideo(*enginePeer::build(c)->rt, s.v);
    showVideo(*enginePeer::build(c)->rt, lv);
  });
  s.w.peer().close();
  EXPECT_EQ(s.p->calls, (Calls{"pause"}));
  EXPECT_EQ(loud->calls, (Calls{"pause"}));
  EXPECT_TRUE(lv->isHeld());
  lv->close();
  lv->hold(false);
  lv->setPaused(true);
  EXPECT_EQ(loud->calls, (Calls{"pause", "close"}));
}

}  // namespace
}  // namespace ruvo::ui
