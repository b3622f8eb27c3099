// The simulator view in a real toolkit window on Xvfb: this program, with
// NADRO_SIMVIEW_URL set, shows the simulator at that address; this process
// serves it from a loopback simulator server (an ffmpeg clip of one colour),
// reads the drawn picture back from the window, and clicks and drags on it
// with xdotool while the server records the input messages.
#include <gtest/gtest.h>

#include <cstdlib>

#include "internal/screens/simview/server_test.h"
#include "internal/screens/simview/simview.h"
#include "internal/simplayer/clips_test.h"
#include "internal/theme/theme.h"
#include "ruvo/window.h"
#include "testing/atspi/atspi.h"
#include "testing/atspi/peer.h"
#include "testing/daemon/daemon.h"
#include "testing/daemon/ws.h"
#include "testing/darwin/window_app.h"
#include "testing/display/display.h"
#include "testing/window/child.h"
#include "testing/window/x11.h"

namespace nadro::screens::simview {
namespace {

namespace window = testkit::window;
namespace clips = simplayer::testclips;

// The window's side; runs only in the child process, until killed.
TEST(SimViewWindowApp, Run) {
  const char* url = std::getenv("NADRO_SIMVIEW_URL");
  if (!url) GTEST_SKIP() << "the window side of SimViewWindow";
  testkit::darwin::WindowApp app("simview-window");
  auto v = View::New(url, nullptr, [&app](std::function<void()> f) { app.Update(std::move(f)); });
  ASSERT_TRUE(v);
  ruvo::WindowOptions wo{.Title = "simulator window", .Width = 400, .Height = 640, .X = 20, .Y = 40};
  EXPECT_FALSE(app.Run(wo, [&](ui::Context& c) {
    const theme::Theme& th = theme::Lookup("nadro");
    c.SetTheme(&th.UI());
    ui::Column(c).Fill().Children([&] {
      ui::Row(c).Height(40).Shrink(0).Children([&] { v->Buttons(c); });
      v->Build(c, "Simulator");
    });
  }));
  v->Close();
}

// ---- the user's side ----

struct Solid {
  clips::Bytes avcc;
  std::vector<clips::Bytes> frames;
  long rgb = -1;  // ffmpeg's decode of the centre pixel, 0xRRGGBB
};

// A 300 × 600 H.264 baseline clip of one colour, as chunks, and ffmpeg's
// own RGB decode of its centre.
Solid makeSolid(const testkit::TempDir& dir) {
  Solid s;
  const std::string h264 = dir.Path("solid.h264").string(), rgb = dir.Path("solid.rgb").string();
  EXPECT_TRUE(clips::run("ffmpeg -nostdin -y -loglevel error -f lavfi -i color=c=0x3070c0:size=300x600:rate=30 "
                         "-frames:v 3 -c:v libx264 -profile:v baseline -pix_fmt yuv420p "
                         "-bsf:v h264_mp4toannexb -f h264 " + h264));
  EXPECT_TRUE(clips::run("ffmpeg -nostdin -y -loglevel error -i " + h264 +
                         " -frames:v 1 -pix_fmt rgb24 -f rawvideo " + rgb));
  const clips::Bytes pix = clips::readFile(rgb);
  if (pix.size() == size_t(300 * 600 * 3)) {
    const size_t at = (size_t(300) * 300 + 150) * 3;
    s.rgb = long(pix[at]) << 16 | long(pix[at + 1]) << 8 | long(pix[at + 2]);
  }
  clips::Bytes sps, pps, au;
  for (const clips::Bytes& n : clips::nalUnits(clips::readFile(h264))) {
    const int type = n[0] & 31;
    if (type == 7) sps = n;
    else if (type == 8) pps = n;
    else if (type == 1 || type == 5 || type == 6) {
      clips::putLength(au, n.size(), 4);
      au.insert(au.end(), n.begin(), n.end());
      if (type != 6) s.frames.push_back(std::move(au)), au.clear();
    }
  }
  if (sps.size() < 4 || pps.empty()) return s;
  s.avcc = {1, sps[1], sps[2], sps[3], 0xFF, 0xE1};
  clips::putLength(s.avcc, sps.size(), 2);
  s.avcc.insert(s.avcc.end(), sps.begin(), sps.end());
  s.avcc.push_back(1);
  clips::putLength(s.avcc, pps.size(), 2);
  s.avcc.insert(s.avcc.end(), pps.begin(), pps.end());
  return s;
}

using testserver::member;

bool near(long a, long b, int tolerance) {
  for (int shift : {0, 8, 16})
    if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > tolerance) return false;
  return true;
}

class SimViewWindow : public testkit::atspi::WindowPeer<> {
 protected:
  void SetUp() override {
    if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
    solid_ = makeSolid(dir_);
    ASSERT_FALSE(solid_.frames.empty());
    ASSERT_NE(solid_.rgb, -1);
    // The first access unit is the clip's key frame.
    const std::string body = testserver::stream(solid_.avcc, solid_.frames, {true});
    d_.Script("/sim/A1/stream.avcc", testkit::daemon::Reply::Text(200, body, "application/octet-stream"));
    inputs_.Serve(d_);
    start("SimViewWindowApp.Run", {{"NADRO_SIMVIEW_URL", "http://" + d_.addr() + "/?sim=A1"}});
  }
  std::vector<std::string> touches() {
    std::vector<std::string> out;
    for (const std::string& m : inputs_.Got())
      if (!m.empty() && m[0] == 3) out.push_back(m);
    return out;
  }
  static std::string at(int px, int py) { return std::to_string(px) + " " + std::to_string(py); }

  testkit::TempDir dir_;
  Solid solid_;
  testserver::Inputs inputs_;
  testkit::daemon::Daemon d_;
};

TEST_F(SimViewWindow, DrawsTheStreamAndSendsClicksAndDrags) {
  const testkit::atspi::Box view = find("Simulator");
  ASSERT_TRUE(view.found()) << tree();
  const unsigned long xid = window::WindowOf(app.Pid());
  ASSERT_NE(xid, 0u);
  const window::Placement place = window::PlacementOf(xid);
  const int px = view.cx() - place.x, py = view.cy() - place.y;
  long seen = -1;
  // The picture is drawn: the centre shows ffmpeg's colour, within what
  // two conversions of video-range YUV may differ by.
  EXPECT_TRUE(app.Until([&] { return near(seen = window::PixelAt(xid, px, py), solid_.rgb, 6); }))
      << std::hex << "centre 0x" << seen << ", ffmpeg 0x" << solid_.rgb;
  // Outside the picture's column the box stays black.
  EXPECT_TRUE(near(window::PixelAt(xid, view.x - place.x + 2, py), 0, 0));
  window::Screenshot(xid, "simview-playing");

  // The input socket is ready once a click comes through.
  ASSERT_TRUE(app.Until([&] {
    if (touches().empty()) window::Xdo("mousemove " + at(view.cx(), view.cy()) + " click 1");
    return touches().size() >= 2;
  }));
  inputs_.Clear();
  ASSERT_EQ(window::Xdo("mousemove " + at(view.cx(), view.cy()) + " click 1"), "");
  ASSERT_TRUE(app.Until([&] { return touches().size() >= 2; }));
  std::vector<std::string> t = touches();
  EXPECT_NE(t[0].find("\"type\":\"begin\""), std::string::npos) << t[0];
  EXPECT_NE(t[1].find("\"type\":\"end\""), std::string::npos) << t[1];
  for (const std::string& m : t) {
    EXPECT_NEAR(member(m, "x"), 0.5, 0.01) << m;
    EXPECT_NEAR(member(m, "y"), 0.5, 0.01) << m;
  }

  // A drag up by a quarter of the view's height.
  inputs_.Clear();
  const int dy = view.h / 4;
  ASSERT_EQ(window::Xdo("mousemove " + at(view.cx(), view.cy()) + " mousedown 1"), "");
  ASSERT_EQ(window::Xdo("mousemove " + at(view.cx(), view.cy() - dy / 2)), "");
  ASSERT_EQ(window::Xdo("mousemove " + at(view.cx(), view.cy() - dy)), "");
  ASSERT_EQ(window::Xdo("mouseup 1"), "");
  ASSERT_TRUE(app.Until([&] {
    auto all = touches();
    return !all.empty() && all.back().find("\"type\":\"end\"") != std::string::npos;
  }));
  t = touches();
  ASSERT_GE(t.size(), 3u);
  EXPECT_NE(t.front().find("\"type\":\"begin\""), std::string::npos) << t.front();
  for (size_t i = 1; i + 1 < t.size(); i++) EXPECT_NE(t[i].find("\"type\":\"move\""), std::string::npos) << t[i];
  EXPECT_NEAR(member(t.back(), "y"), 0.5 - double(dy) / view.h, 0.02) << t.back();
  EXPECT_NEAR(member(t.back(), "x"), 0.5, 0.01) << t.back();
}

}  // namespace
}  // namespace nadro::screens::simview
