// The simulator view in a headless toolkit window, its player connected to a
// loopback simulator server that streams an ffmpeg clip and records every
// input message: where presses land on the device, touch edges, key and
// modifier order, releases, rotation steps, postures and the status overlay.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <regex>
#include <thread>

#include "internal/kit/kit_test_fixture.h"
#include "internal/screens/simview/simview.h"
#include "internal/screens/simview/server_test.h"
#include "internal/simplayer/clips_test.h"
#include "testing/daemon/daemon.h"
#include "testing/daemon/ws.h"

namespace nadro::screens::simview {
namespace {

using namespace std::chrono_literals;
namespace clips = simplayer::testclips;
using DReply = testkit::daemon::Reply;

using testserver::member;

class SimView : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testkit::TempDir();
    clip_ = new clips::Clip(clips::makeClip(*dir_, 300, 600, 3));
  }
  static void TearDownTestSuite() {
    delete clip_;
    delete dir_;
  }

  SimView() {
    inputs_.Serve(d_);
    d_.Handle("/sim/A1/stream.avcc", [this](const testkit::daemon::Request&) {
      std::unique_lock l(mu_);
      goCv_.wait_for(l, 30s, [&] { return go_; });
      if (!stream_.empty()) return stream_.front();
      return DReply::Text(200, testserver::stream(clip_->avcc, clip_->frames, clip_->key), "application/octet-stream");
    });
  }
  ~SimView() override {
    {
      std::lock_guard l(mu_);
      go_ = true;
    }
    goCv_.notify_all();
    if (v_) v_->Close();
    d_.Release();
    v_.reset();
  }

  // A view in a window of w × h beside a focusable "other" box, with the
  // header buttons above it.
  void open(int w = 400, int h = 300) {
    win_ = std::make_unique<kit::Win>(w, h + 40);
    v_ = View::New("http://" + d_.addr() + "/?sim=A1", nullptr,
                   [this](std::function<void()> f) {
                     std::lock_guard l(mu_);
                     ui_.push_back(std::move(f));
                   },
                   &clock_);
    ASSERT_TRUE(v_);
    win_->show([this, w, h](ui::Context& c) {
      ui::Column(c).Size(float(w), float(h + 40)).Children([&] {
        ui::Row(c).Height(30).Shrink(0).Children([&] {
          v_->Buttons(c);
          ui::Box(c).Size(20, 20).Focusable().Role(ui::RoleButton).Label("other");
        });
        ui::Column(c).Size(float(w), float(h)).Children([&] { v_->Build(c, "Simulator"); });
      });
    });
  }
  // Lets the stream through and waits until its frames were read and the
  // newest is on screen (the player's clock never moves, so it does not
  // reconnect).
  void play() {
    {
      std::lock_guard l(mu_);
      go_ = true;
    }
    goCv_.notify_all();
    ASSERT_TRUE(until([&] { return v_->player().Status() == simplayer::kReconnecting; }));
  }
  // Runs what the player and the window posted, then settles the window.
  void pump() {
    for (;;) {
      std::deque<std::function<void()>> todo;
      {
        std::lock_guard l(mu_);
        todo.swap(ui_);
      }
      std::vector<std::function<void()>> host;
      {
        std::lock_guard l(win_->host().postedMu);
        host.swap(win_->host().posted);
      }
      if (todo.empty() && host.empty()) break;
      for (auto& f : todo) f();
      for (auto& f : host) f();
    }
    win_->settle();
  }
  bool until(const std::function<bool()>& cond) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      pump();
      if (cond()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(2ms);
    }
  }
  // Waits until the input socket is ready: a keyboard toggle goes through
  // (it is then dropped from the record).
  void ready() {
    ASSERT_TRUE(until([&] {
      if (got().empty()) v_->player().ToggleKeyboard();
      return !got().empty();
    }));
    // Toggles sent while the ready message was on its way may arrive too,
    // before a marker sent after them.
    v_->player().Button("marker");
    ASSERT_TRUE(until([&] {
      auto g = got();
      return !g.empty() && g.back() == "\x04{\"button\":\"marker\"}";
    }));
    inputs_.Clear();
  }
  std::vector<std::string> got() { return inputs_.Got(); }
  // Waits until n messages arrived; the record.
  std::vector<std::string> await(size_t n) {
    EXPECT_TRUE(until([&] { return got().size() >= n; })) << "only " << got().size() << " messages";
    return got();
  }
  void key(ui::KeyboardKey k, bool down, ui::Modifiers mods) {
    ruvo::platform::SurfaceEvent e;
    e.Kind = down ? ruvo::platform::SurfaceEventKind::KeyDown : ruvo::platform::SurfaceEventKind::KeyUp;
    e.Key = k;
    e.Mods = mods;
    win_->send(e);
    pump();
  }
  // Window point of the view's top-left corner (below the header row).
  static constexpr float kTop = 30;

  static testkit::TempDir* dir_;
  static clips::Clip* clip_;
  testserver::Inputs inputs_;
  base::FakeClock clock_;
  std::unique_ptr<kit::Win> win_;
  std::unique_ptr<View> v_;
  std::mutex mu_;
  std::condition_variable goCv_;
  bool go_ = false;
  std::deque<DReply> stream_;
  std::deque<std::function<void()>> ui_;
  // Last, so that it goes first: its handlers read the members above.
  testkit::daemon::Daemon d_;
};
testkit::TempDir* SimView::dir_ = nullptr;
clips::Clip* SimView::clip_ = nullptr;

TEST_F(SimView, PressesOnTheBarClampToTheScreenAndDragsMove) {
  open();
  play();
  ready();
  // The 300 × 600 picture fills the 300-point height: x 125 to 275.
  win_->click(50, kTop + 150);
  win_->press(200, kTop + 150);
  win_->move(200, kTop + 75);
  win_->release(200, kTop + 75);
  const std::vector<std::string> want{
      "\x03{\"type\":\"begin\",\"x\":0,\"y\":0.5}", "\x03{\"type\":\"end\",\"x\":0,\"y\":0.5}",
      "\x03{\"type\":\"begin\",\"x\":0.5,\"y\":0.5}", "\x03{\"type\":\"move\",\"x\":0.5,\"y\":0.25}",
      "\x03{\"type\":\"end\",\"x\":0.5,\"y\":0.25}"};
  EXPECT_EQ(await(want.size()), want);
}

TEST_F(SimView, PressesMapThroughTheOrientationAndOnlyPortraitHasTheBottomEdge) {
  struct Case {
    const char* orientation;
    int w;
    float x, y;  // view point
    double fx, fy;
    bool edge;
  } cases[] = {
      {"portrait", 400, 200, 295, 0.5, 295.0 / 300, true},
      // 600 × 300 upright in 800 × 300: x 100 to 700.
      {"landscape_left", 800, 700, 0, 0, 0, false},
      {"landscape_right", 800, 100, 299.5f, 0, 0, false},
      {"landscape_left", 800, 400, 295, 295.0 / 300, 0.5, false},
      {"portrait_upside_down", 400, 125, 0, 1, 1, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.orientation + std::string(" at ") + std::to_string(k.x) + "," + std::to_string(k.y));
    if (v_) v_->Close();
    v_.reset();
    {
      std::lock_guard l(mu_);
      go_ = false;
    }
    inputs_.Clear();
    inputs_.SetConfig(std::string("{\"width\":300,\"height\":600,\"orientation\":\"") + k.orientation +
              "\",\"foldable\":false}");
    open(k.w, 300);
    ASSERT_TRUE(until([&] { return v_->player().Config().Orientation == k.orientation; }));
    play();
    ready();
    win_->press(k.x, kTop + k.y);
    const std::string begin = await(1)[0];
    EXPECT_NEAR(member(begin, "x"), k.fx, 0.01) << begin;
    EXPECT_NEAR(member(begin, "y"), k.fy, 0.01) << begin;
    EXPECT_EQ(begin.find("\"edge\":3") != std::string::npos, k.edge) << begin;
    win_->release(k.x, kTop + k.y);
    await(2);
  }
}

TEST_F(SimView, ShiftIsReportedAroundTheKeyAndReleasedAfterIt) {
  open();
  play();
  ready();
  key(ui::keys::A, true, ui::ModShift);
  key(ui::keys::A, true, ui::ModShift);  // a second down while held sends nothing
  key(ui::keys::A, false, ui::ModShift);
  key(ui::keys::ContextMenu, true, 0);  // not a device key
  key(ui::keys::Digit0, true, ui::ModCommand);
  key(ui::keys::Digit0, false, ui::ModCommand);
  const std::vector<std::string> want{
      "\x06{\"type\":\"down\",\"usage\":225}", "\x06{\"type\":\"down\",\"usage\":4}",
      "\x06{\"type\":\"up\",\"usage\":4}",     "\x06{\"type\":\"up\",\"usage\":225}",
      "\x06{\"type\":\"down\",\"usage\":227}", "\x06{\"type\":\"down\",\"usage\":39}",
      "\x06{\"type\":\"up\",\"usage\":39}",    "\x06{\"type\":\"up\",\"usage\":227}"};
  EXPECT_EQ(await(want.size()), want);
}

// The menu's edit commands (the menu takes Ctrl+C before the view sees the
// key) reach the device as Command chords; redo adds Shift.
TEST_F(SimView, EditCommandsAreTheDevicesCommandChords) {
  open();
  play();
  ready();
  for (const char* name : {"copy", "redo", "find"}) {
    ruvo::platform::SurfaceEvent e;
    e.Kind = ruvo::platform::SurfaceEventKind::EditCommand;
    e.Text = name;
    win_->send(e);
    pump();
  }
  const std::vector<std::string> want{
      "\x06{\"type\":\"down\",\"usage\":227}", "\x06{\"type\":\"down\",\"usage\":6}",
      "\x06{\"type\":\"up\",\"usage\":6}",     "\x06{\"type\":\"up\",\"usage\":227}",
      "\x06{\"type\":\"down\",\"usage\":225}", "\x06{\"type\":\"down\",\"usage\":227}",
      "\x06{\"type\":\"down\",\"usage\":29}",  "\x06{\"type\":\"up\",\"usage\":29}",
      "\x06{\"type\":\"up\",\"usage\":225}",   "\x06{\"type\":\"up\",\"usage\":227}"};
  EXPECT_EQ(await(want.size()), want);
}

TEST_F(SimView, AKeyHeldWhenFocusLeavesIsReleasedAndARightClickOnlyFocuses) {
  open();
  play();
  ready();
  key(ui::KeyboardKey(ui::keys::A + 1), true, 0);
  win_->clickNode(ui::RoleButton, "other");
  pump();
  EXPECT_EQ(await(2), (std::vector<std::string>{"\x06{\"type\":\"down\",\"usage\":5}",
                                                "\x06{\"type\":\"up\",\"usage\":5}"}));
  // A right click and a Control-click touch nothing but take the focus
  // back: the next key reaches the device.
  win_->click(200, kTop + 150, 1);
  key(ui::KeyboardKey(ui::keys::A + 2), true, 0);
  key(ui::KeyboardKey(ui::keys::A + 2), false, 0);
  win_->clickNode(ui::RoleButton, "other");
  win_->click(200, kTop + 150, 0, ui::ModControl);
  key(ui::KeyboardKey(ui::keys::A + 3), true, 0);
  key(ui::KeyboardKey(ui::keys::A + 3), false, 0);
  // The physical Ctrl key arrives as Command: a Ctrl-click touches.
  win_->click(200, kTop + 150, 0, ui::ModCommand);
  const std::vector<std::string> want{
      "\x06{\"type\":\"down\",\"usage\":5}", "\x06{\"type\":\"up\",\"usage\":5}",
      "\x06{\"type\":\"down\",\"usage\":6}", "\x06{\"type\":\"up\",\"usage\":6}",
      "\x06{\"type\":\"down\",\"usage\":7}", "\x06{\"type\":\"up\",\"usage\":7}",
      "\x03{\"type\":\"begin\",\"x\":0.5,\"y\":0.5}", "\x03{\"type\":\"end\",\"x\":0.5,\"y\":0.5}"};
  EXPECT_EQ(await(want.size()), want);
}

TEST_F(SimView, CloseEndsTheTouchAndReleasesKeysBeforeGoingAway) {
  open();
  play();
  ready();
  win_->press(200, kTop + 150);
  key(ui::keys::A, true, ui::ModOption);
  v_->Close();
  ASSERT_TRUE(until([&] { return inputs_.CloseCode() != 0; }));
  const std::vector<std::string> want{
      "\x03{\"type\":\"begin\",\"x\":0.5,\"y\":0.5}", "\x06{\"type\":\"down\",\"usage\":226}",
      "\x06{\"type\":\"down\",\"usage\":4}", "\x03{\"type\":\"end\",\"x\":0,\"y\":0}",
      "\x06{\"type\":\"up\",\"usage\":4}", "\x06{\"type\":\"up\",\"usage\":226}"};
  EXPECT_EQ(got(), want);
  EXPECT_EQ(inputs_.CloseCode(), 1001);
}

TEST_F(SimView, WheelScrollsInScreenFractions) {
  open();
  play();
  ready();
  ruvo::platform::SurfaceEvent e;
  e.Kind = ruvo::platform::SurfaceEventKind::Scroll;
  e.X = 200;
  e.Y = kTop + 150;
  e.DY = 30;
  e.Precise = true;
  win_->send(e);
  const std::string m = await(1)[0];
  ASSERT_EQ(m[0], 11) << m;
  EXPECT_NEAR(std::abs(member(m, "dy")), 0.1, 1e-6) << m;
  EXPECT_EQ(member(m, "dx"), 0) << m;
  EXPECT_EQ(member(m, "x"), 0.5) << m;
  EXPECT_EQ(member(m, "y"), 0.5) << m;
}

TEST_F(SimView, RotateRightTwiceWithinTwoSecondsStepsFromTheRequest) {
  open();
  ready();
  win_->clickNode(ui::RoleButton, "Rotate right");
  win_->advance(1s);
  win_->clickNode(ui::RoleButton, "Rotate right");
  // Long after, with no report from the device, the last request is still
  // the origin; "Rotate left" steps back from it.
  win_->advance(3s);
  win_->clickNode(ui::RoleButton, "Rotate left");
  win_->clickNode(ui::RoleButton, "Home");
  win_->clickNode(ui::RoleButton, "Keyboard");
  const std::vector<std::string> want{"\x07{\"orientation\":\"landscape_left\"}",
                                      "\x07{\"orientation\":\"portrait_upside_down\"}",
                                      "\x07{\"orientation\":\"landscape_left\"}", "\x04{\"button\":\"home\"}",
                                      "\x0c"};
  EXPECT_EQ(await(want.size()), want);
  EXPECT_FALSE(win_->node(ui::RoleButton, "Rotate"));
  EXPECT_FALSE(win_->node(ui::RoleButton, "Closed"));
}

TEST_F(SimView, FoldablesRotateInOneStepAndChoosePostures) {
  inputs_.SetConfig("{\"width\":2853,\"height\":2007,\"orientation\":\"portrait\",\"pose\":\"\",\"foldable\":true}");
  open();
  ASSERT_TRUE(until([&] { return v_->player().Config().Foldable; }));
  ready();
  EXPECT_FALSE(win_->node(ui::RoleButton, "Rotate right"));
  ASSERT_TRUE(win_->node(ui::RoleButton, "Rotate"));
  ASSERT_TRUE(win_->node(ui::RoleButton, "Open"));
  EXPECT_FALSE(win_->node(ui::RoleButton, "Book")->States & ruvo::platform::AccessChecked);
  win_->clickNode(ui::RoleButton, "Book");
  win_->clickNode(ui::RoleButton, "Rotate");
  EXPECT_EQ(await(2), (std::vector<std::string>{"\x10{\"pose\":\"book\"}",
                                                "\x07{\"orientation\":\"landscape_left\"}"}));
  pump();
  EXPECT_TRUE(win_->node(ui::RoleButton, "Book")->States & ruvo::platform::AccessChecked);
  EXPECT_FALSE(win_->node(ui::RoleButton, "Open")->States & ruvo::platform::AccessChecked);
}

TEST_F(SimView, TheOverlaySpinsUntilAPictureAndShowsWhyItReconnects) {
  {
    std::lock_guard l(mu_);
    stream_.push_back(DReply::Text(503, ""));
  }
  open();
  EXPECT_EQ(win_->nodes(ui::RoleProgress).size(), 1u);
  EXPECT_EQ(v_->player().Status(), simplayer::kConnecting);
  play();
  EXPECT_TRUE(win_->nodes(ui::RoleProgress).size() == 1);
  EXPECT_TRUE(win_->node(ui::RoleText, "Reconnecting…"));
  EXPECT_TRUE(win_->node(ui::RoleText, "stream returned HTTP 503"));
}

TEST(SimViewRules, AddressesWithoutASimulatorGiveNoView) {
  EXPECT_FALSE(View::New("http://127.0.0.1:9/?sim=", nullptr, nullptr));
  EXPECT_FALSE(View::New("ftp://127.0.0.1:9/?sim=A1", nullptr, nullptr));
  auto v = View::New("https://127.0.0.1:9/base/?sim=A1", nullptr, nullptr);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->URL(), "https://127.0.0.1:9/base/?sim=A1");
  EXPECT_EQ(v->player().Endpoints().Input, "wss://127.0.0.1:9/base/sim/A1/ws");
  EXPECT_FALSE(v->player().Running());
}

}  // namespace
}  // namespace nadro::screens::simview
