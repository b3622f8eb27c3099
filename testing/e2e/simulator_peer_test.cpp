// A streamed simulator in the running app: the test daemon reports a local
// simulator whose server (a loopback simulator server reached through a
// relay on a fixed port, so that it can be stopped and started again) plays
// an ffmpeg clip of two colours. Its rail row opens the preview; the drawn
// picture shows ffmpeg's colours; clicks, typing (also under a French
// layout, and Ctrl+C as the device's Command+C) and the header's buttons
// reach the input socket; a landscape configuration turns the picture; a
// stopped server shows "Reconnecting…" with the reason, a restarted one
// frames again.
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "internal/i18n/i18n.h"
#include "internal/screens/simview/server_test.h"
#include "internal/simplayer/clips_test.h"
#include "testing/display/display.h"
#include "testing/e2e/e2e.h"
#include "testing/e2e/internal.h"

namespace testkit::e2e {
namespace {

namespace clips = nadro::simplayer::testclips;
namespace testserver = nadro::screens::simview::testserver;
using namespace std::chrono_literals;

// Accepts on 127.0.0.1 at a port fixed for the relay's life and pipes each
// connection to another loopback port. Stop closes the listener and every
// piped connection; Start listens again on the same port.
class Relay {
 public:
  explicit Relay(uint16_t to) : to_(to) {}
  ~Relay() { Stop(); }
  uint16_t port() const { return port_; }

  bool Start() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = addr(port_);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 16) != 0) {
      ::close(listener_);
      listener_ = -1;
      return false;
    }
    socklen_t n = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    stop_ = false;
    accept_ = std::thread([this] { run(); });
    return true;
  }

  void Stop() {
    if (listener_ < 0) return;
    stop_ = true;
    accept_.join();
    for (auto& t : pipes_) t.join();
    pipes_.clear();
    ::close(listener_);
    listener_ = -1;
  }

 private:
  static sockaddr_in addr(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }

  static void pump(int a, int b, const std::atomic<bool>& stop) {
    pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    char buf[65536];
    while (!stop) {
      if (::poll(p, 2, 100) <= 0) continue;
      bool done = false;
      for (int i = 0; i < 2 && !done; i++) {
        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::read(p[i].fd, buf, sizeof buf);
        if (n <= 0) done = true;
        for (ssize_t off = 0; !done && off < n;) {
          ssize_t w = ::write(p[1 - i].fd, buf + off, size_t(n - off));
          if (w <= 0) done = true;
          else off += w;
        }
      }
      if (done) break;
    }
    ::close(a);
    ::close(b);
  }

  void run() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      int d = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a = addr(to_);
      if (::connect(d, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(c);
        ::close(d);
        continue;
      }
      pipes_.emplace_back(pump, c, d, std::cref(stop_));
    }
  }

  uint16_t to_;
  uint16_t port_ = 0;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::thread accept_;
  std::vector<std::thread> pipes_;
};

// A 300 × 600 H.264 baseline clip tagged BT.601, the top half one colour
// and the bottom half another, as the stream's chunks, with ffmpeg's RGB decode of a point
// in each half upright and turned a quarter clockwise.
struct TwoColours {
  std::string body;
  std::string again;  // the clip's frames without the configuration, to send again
  long top = -1, bottom = -1;                 // (150, 150) and (150, 450) of 300 × 600
  long turnedLeft = -1, turnedRight = -1;     // (150, 150) and (450, 150) of 600 × 300
};

long rgbAt(const clips::Bytes& pix, int w, int x, int y) {
  const size_t at = (size_t(y) * w + x) * 3;
  if (at + 2 >= pix.size()) return -1;
  return long(pix[at]) << 16 | long(pix[at + 1]) << 8 | long(pix[at + 2]);
}

TwoColours makeClip(const TempDir& dir) {
  TwoColours c;
  const std::string h264 = dir.Path("two.h264").string(), rgb = dir.Path("two.rgb").string(),
                    turned = dir.Path("turned.rgb").string();
  EXPECT_TRUE(clips::run("ffmpeg -nostdin -y -loglevel error -f lavfi -i color=c=0xc07030:size=300x600:rate=30 "
                         "-vf drawbox=x=0:y=0:w=300:h=300:color=0x3070c0:t=fill -frames:v 3 -c:v libx264 "
                         "-profile:v baseline -pix_fmt yuv420p -colorspace smpte170m -color_primaries smpte170m "
                         "-color_trc smpte170m -bsf:v h264_mp4toannexb -f h264 " + h264));
  EXPECT_TRUE(clips::run("ffmpeg -nostdin -y -loglevel error -i " + h264 + " -frames:v 1 -pix_fmt rgb24 -f rawvideo " +
                         rgb));
  EXPECT_TRUE(clips::run("ffmpeg -nostdin -y -loglevel error -i " + h264 +
                         " -frames:v 1 -vf transpose=clock -pix_fmt rgb24 -f rawvideo " + turned));
  const clips::Bytes up = clips::readFile(rgb), side = clips::readFile(turned);
  if (up.size() != size_t(300 * 600 * 3) || side.size() != up.size()) return c;
  c.top = rgbAt(up, 300, 150, 150);
  c.bottom = rgbAt(up, 300, 150, 450);
  c.turnedLeft = rgbAt(side, 600, 150, 150);
  c.turnedRight = rgbAt(side, 600, 450, 150);
  clips::Bytes sps, pps, au;
  std::vector<clips::Bytes> frames;
  for (const clips::Bytes& n : clips::nalUnits(clips::readFile(h264))) {
    const int type = n[0] & 31;
    if (type == 7) sps = n;
    else if (type == 8) pps = n;
    else if (type == 1 || type == 5 || type == 6) {
      clips::putLength(au, n.size(), 4);
      au.insert(au.end(), n.begin(), n.end());
      if (type != 6) frames.push_back(std::move(au)), au.clear();
    }
  }
  if (sps.size() < 4 || pps.empty() || frames.empty()) return c;
  clips::Bytes avcc = {1, sps[1], sps[2], sps[3], 0xFF, 0xE1};
  clips::putLength(avcc, sps.size(), 2);
  avcc.insert(avcc.end(), sps.begin(), sps.end());
  avcc.push_back(1);
  clips::putLength(avcc, pps.size(), 2);
  avcc.insert(avcc.end(), pps.begin(), pps.end());
  c.body = testserver::stream(avcc, frames, {true});
  c.again = c.body.substr(testserver::chunk(1, avcc).size());
  return c;
}

// Two decodes of video-range YUV with the same matrix (ffmpeg's and the
// renderer's) may differ by a few steps per channel.
bool near(long a, long b) {
  if (a < 0 || b < 0) return false;
  for (int shift : {0, 8, 16})
    if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > 6) return false;
  return true;
}

std::string hex(long v) {
  char s[16];
  std::snprintf(s, sizeof s, "0x%06lx", v);
  return s;
}

bool xdo(const std::string& args) { return testkit::display::Shared().Run("xdotool " + args) == 0; }
std::string at(int x, int y) { return std::to_string(x) + " " + std::to_string(y); }

std::string tr(const char* key) { return nadro::i18n::Translate("en", key, nullptr); }

class SimulatorRunning : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!DisplayUp()) GTEST_SKIP() << "no Xvfb";
    clip = makeClip(dir);
    ASSERT_FALSE(clip.body.empty());
    ASSERT_NE(clip.top, -1);
    // A live server's stream: it stays open and goes on framing, the clip
    // again every 100 ms. One that ended would have the view reconnecting
    // between its clips, and so keep the view showing "Reconnecting…".
    daemon::Reply stream = daemon::Reply::Text(200, clip.body, "application/octet-stream");
    stream.close_delimited = true;
    stream.repeat = clip.again;
    stream.every = 100ms;
    sim.Script("/sim/A1/stream.avcc", stream);
    inputs.Serve(sim);
    ASSERT_TRUE(relay.Start());
  }

  void TearDown() override {
    if (DisplayUp()) testkit::display::Shared().Run("setxkbmap us");
  }

  // The messages of one type the input socket got.
  std::vector<std::string> got(uint8_t type) {
    std::vector<std::string> out;
    for (const std::string& m : inputs.Got())
      if (!m.empty() && uint8_t(m[0]) == type) out.push_back(m);
    return out;
  }

  Home home;
  TempDir dir{"e2e-simulator"};
  TwoColours clip;
  testserver::Inputs inputs;
  daemon::Daemon sim;
  Relay relay{sim.port()};
};

// The simulator the daemon reports: local, booted, served at the relay.
std::string simulators(uint16_t port) {
  return R"({"simulators":[{"id":"vesk:A1","name":"Simulator","host":"127.0.0.1","port":)" + std::to_string(port) +
         R"(,"deviceName":"Phone","kind":"vesk","udid":"A1","runtime":"Test OS 1","path":"/vesk/sim/A1",)"
         R"("state":"Booted"}]})";
}

constexpr char kTree[] =
    R"({"workspaces":{"kind":"tmux","groups":[{"id":"work","label":"work","focused":true,"children":[)"
    R"({"id":"@1","label":"claude","focused":true,"agent":"claude","agentStatus":"idle","sessionId":"s1",)"
    R"("title":"Build the app","cwd":"/src","paneCount":1,)"
    R"("panes":[{"id":"%1","label":"claude","focused":true,"agent":"claude","sessionId":"s1"}]}]}]}})";

TEST_F(SimulatorRunning, PlaysTakesInputTurnsAndReconnects) {
  App app(home, {.Daemon = DaemonChoice::Scripted, .Prepare = [this](PortDaemon& d) {
                   d.Events().Greeting({kGateway, kTree, simulators(relay.port())});
                 }});
  ASSERT_EQ(app.StartError(), "");
  ASSERT_NE(app.WaitWindow(), 0u) << app.Stderr();

  // The rail's Web tab lists the simulator; its row opens the preview.
  ASSERT_TRUE(app.WaitFor("page tab", "Web")) << app.Tree();
  ASSERT_TRUE(app.Click("page tab", "Web"));
  ASSERT_TRUE(app.WaitFor("push button", "Phone")) << app.Tree();
  app.Screenshot("simulator-rail-row");
  ASSERT_TRUE(app.Click("push button", "Phone"));

  // The view: the largest element named after the device.
  std::optional<internal::Rect> view;
  ASSERT_TRUE(Eventually([&] {
    view.reset();
    for (const internal::Rect& r : internal::AllShown(app.Pid(), "", "Phone"))
      if (!view || r.w * r.h > view->w * view->h) view = r;
    return view && view->w > 150 && view->h > 150;
  })) << app.Tree();
  // Window-relative points from screen points.
  auto web = app.Bounds("page tab", "Web");
  auto webScreen = internal::FindShown(app.Pid(), "page tab", "Web");
  ASSERT_TRUE(web && webScreen);
  const int offX = webScreen->x - (*web)[0], offY = webScreen->y - (*web)[1];
  const int cx = view->x + view->w / 2, cy = view->y + view->h / 2;
  auto pixel = [&](double dx, double dy) { return app.Pixel(int(cx + dx) - offX, int(cy + dy) - offY); };

  // Upright: 300 × 600 fitted into the view, sampled at a quarter and three
  // quarters of its height.
  const double s = std::min(view->w / 300.0, view->h / 600.0);
  long top = -1, bottom = -1;
  EXPECT_TRUE(Eventually([&] {
    top = pixel(0, -150 * s);
    bottom = pixel(0, 150 * s);
    return near(top, clip.top) && near(bottom, clip.bottom);
  })) << "top " << hex(top) << " (ffmpeg " << hex(clip.top) << "), bottom " << hex(bottom) << " (ffmpeg "
      << hex(clip.bottom) << ")";
  app.Screenshot("simulator-playing");

  // A click at the centre: the socket is ready once one comes through.
  ASSERT_TRUE(Eventually([&] {
    if (got(3).empty()) xdo("mousemove " + at(cx, cy) + " click 1");
    return got(3).size() >= 2;
  })) << app.Tree();
  inputs.Clear();
  ASSERT_TRUE(xdo("mousemove " + at(cx, cy) + " click 1"));
  ASSERT_TRUE(Eventually([&] { return got(3).size() >= 2; }));
  std::vector<std::string> t = got(3);
  ASSERT_EQ(t.size(), 2u);
  EXPECT_NE(t[0].find("\"type\":\"begin\""), std::string::npos) << t[0];
  EXPECT_NE(t[1].find("\"type\":\"end\""), std::string::npos) << t[1];
  for (const std::string& m : t) {
    EXPECT_NEAR(testserver::member(m, "x"), 0.5, 0.01) << m;
    EXPECT_NEAR(testserver::member(m, "y"), 0.5, 0.01) << m;
  }

  // Typing "a": the key's usage 4, down then up.
  inputs.Clear();
  ASSERT_TRUE(app.Type("a"));
  ASSERT_TRUE(Eventually([&] { return got(6).size() >= 2; })) << app.Tree();
  EXPECT_EQ(got(6), (std::vector<std::string>{"\x06{\"type\":\"down\",\"usage\":4}",
                                              "\x06{\"type\":\"up\",\"usage\":4}"}));

  // Keys are the layout's: under a French layout the key labelled A (X key
  // code 24, Q on a US keyboard) is the device's A.
  ASSERT_EQ(testkit::display::Shared().Run("setxkbmap fr"), 0);
  inputs.Clear();
  ASSERT_TRUE(xdo("key 24"));
  ASSERT_TRUE(Eventually([&] { return got(6).size() >= 2; })) << app.Tree();
  EXPECT_EQ(got(6), (std::vector<std::string>{"\x06{\"type\":\"down\",\"usage\":4}",
                                              "\x06{\"type\":\"up\",\"usage\":4}"}));
  ASSERT_EQ(testkit::display::Shared().Run("setxkbmap us"), 0);

  // Physical Ctrl is the device's Command: Ctrl+C copies on the device.
  inputs.Clear();
  ASSERT_TRUE(app.Key("ctrl+c"));
  ASSERT_TRUE(Eventually([&] { return got(6).size() >= 4; })) << got(6).size() << " key messages\n" << app.Tree();
  EXPECT_EQ(got(6), (std::vector<std::string>{
                        "\x06{\"type\":\"down\",\"usage\":227}", "\x06{\"type\":\"down\",\"usage\":6}",
                        "\x06{\"type\":\"up\",\"usage\":6}", "\x06{\"type\":\"up\",\"usage\":227}"}));

  // The header's buttons, by name.
  struct {
    const char* key;
    uint8_t type;
  } buttons[] = {{"desktopSimulator.home", 4}, {"desktopSimulator.rotateRight", 7}, {"desktopSimulator.keyboard", 12}};
  for (const auto& b : buttons) {
    inputs.Clear();
    ASSERT_TRUE(app.Click("push button", tr(b.key))) << tr(b.key) << "\n" << app.Tree();
    ASSERT_TRUE(Eventually([&] { return !inputs.Got().empty(); })) << tr(b.key);
    const std::vector<std::string> m = inputs.Got();
    ASSERT_EQ(m.size(), 1u) << tr(b.key);
    EXPECT_EQ(uint8_t(m[0][0]), b.type) << tr(b.key) << ": " << m[0];
  }
  EXPECT_EQ(got(12), std::vector<std::string>{"\x0c"});
  app.Screenshot("simulator-buttons");

  // The server stops: the view says so, with the reason.
  relay.Stop();
  const std::string reconnecting = tr("desktopSimulator.reconnecting");
  ASSERT_TRUE(app.WaitFor("", reconnecting)) << app.Tree();
  std::string tree;
  EXPECT_TRUE(Eventually([&] {
    tree = app.Tree();
    std::transform(tree.begin(), tree.end(), tree.begin(), [](unsigned char ch) { return std::tolower(ch); });
    return tree.find("refused") != std::string::npos;
  })) << tree;
  app.Screenshot("simulator-reconnecting");

  // It comes back in landscape (turned left): the picture is 600 × 300,
  // ffmpeg's quarter turn clockwise.
  inputs.SetConfig(R"({"width":300,"height":600,"orientation":"landscape_left"})");
  ASSERT_TRUE(relay.Start());
  const double ls = std::min(view->w / 600.0, view->h / 300.0);
  long left = -1, right = -1;
  EXPECT_TRUE(Eventually([&] {
    left = pixel(-150 * ls, 0);
    right = pixel(150 * ls, 0);
    return near(left, clip.turnedLeft) && near(right, clip.turnedRight);
  })) << "left " << hex(left) << " (ffmpeg " << hex(clip.turnedLeft) << "), right " << hex(right) << " (ffmpeg "
      << hex(clip.turnedRight) << ")\n"
      << app.Tree();
  // Above the turned picture the view is black.
  EXPECT_TRUE(near(pixel(0, -150 * ls - 20), 0)) << hex(pixel(0, -150 * ls - 20));
  EXPECT_TRUE(Eventually([&] { return !internal::FindShown(app.Pid(), "", reconnecting); })) << app.Tree();
  app.Screenshot("simulator-landscape");

  app.Signal(SIGTERM);
  EXPECT_EQ(app.Wait(), 0) << app.Stderr();
}

}  // namespace
}  // namespace testkit::e2e
