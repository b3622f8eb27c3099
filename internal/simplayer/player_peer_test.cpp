// The player against a loopback simulator server serving ffmpeg's clips, with
// the UI thread played by the test and waits on a fake clock.
#include "internal/simplayer/player.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <algorithm>
#include <deque>
#include <mutex>
#include <thread>

#include "internal/simplayer/clips_test.h"
#include "internal/simplayer/jpeg.h"
#include "testing/clock.h"
#include "testing/daemon/daemon.h"
#include "testing/daemon/ws.h"
#include "testing/eventually.h"
#include "testing/platform/mainloop.h"

namespace nadro::simplayer {
namespace {

using namespace std::chrono_literals;
using testclips::Bytes;
using DReply = testkit::daemon::Reply;

std::string chunk(uint8_t type, const Bytes& payload) {
  const uint32_t n = uint32_t(payload.size() + 1);
  std::string out{char(n >> 24), char(n >> 16), char(n >> 8), char(n), char(type)};
  out.append(payload.begin(), payload.end());
  return out;
}

Bytes nv12Of(const Frame& f) {
  const auto [w, h] = f.Size();
  Bytes out;
  for (int64_t y = 0; y < h; y++) {
    const uint8_t* row = f.YUV.Planes[0].data() + y * f.YUV.Strides[0];
    out.insert(out.end(), row, row + w);
  }
  for (int64_t y = 0; y < (h + 1) / 2; y++) {
    const uint8_t* row = f.YUV.Planes[1].data() + y * f.YUV.Strides[1];
    out.insert(out.end(), row, row + (w + 1) / 2 * 2);
  }
  return out;
}

class PlayerTest : public testkit::FakeClockTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testkit::TempDir();
    clip_ = new testclips::Clip(testclips::makeClip(*dir_, 300, 600, 4));
  }
  static void TearDownTestSuite() {
    delete clip_;
    delete dir_;
  }

  PlayerTest() {
    e_.Stream = "http://" + d_.addr() + "/sim/A1/stream.avcc";
    e_.MJPEG = "http://" + d_.addr() + "/sim/A1/stream.mjpeg";
    e_.Input = "ws://" + d_.addr() + "/sim/A1/ws";
    d_.HandleWS("/sim/A1/ws", [this](testkit::daemon::WsPeer& p) {
      p.Accept();
      if (greet_) greet_(p);
      while (auto m = p.Read()) {
        std::lock_guard l(mu_);
        got_.push_back(m->data);
      }
      std::lock_guard l(mu_);
      closeCode_ = p.PeerCloseCode();
    });
  }
  // The daemon's threads use the members declared after it: they end first.
  ~PlayerTest() override { d_.Stop(); }

  Options options() {
    Options o;
    o.Post = [this](std::function<void()> f) {
      std::lock_guard l(mu_);
      ui_.push_back(std::move(f));
    };
    o.Clock = &clock;
    return o;
  }

  // Runs the closures posted to the UI thread so far.
  void drain() {
    for (;;) {
      std::function<void()> f;
      {
        std::lock_guard l(mu_);
        if (ui_.empty()) return;
        f = std::move(ui_.front());
        ui_.pop_front();
      }
      f();
    }
  }
  size_t queued() {
    std::lock_guard l(mu_);
    return ui_.size();
  }

  // Plays the UI thread until cond holds (30 s of real time at most).
  bool until(const std::function<bool()>& cond) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      drain();
      if (cond()) return true;
      if (std::chrono::steady_clock::now() > end) return false;
      std::unique_lock l(mu_);
      wake_.wait_for(l, 5ms);
    }
  }

  // Serves the stream path with a reply built per request, noting the fake
  // time of each request.
  void serveStream(std::function<DReply(size_t n)> reply) {
    d_.Handle("/sim/A1/stream.avcc", [this, reply](const testkit::daemon::Request&) {
      size_t n;
      {
        std::lock_guard l(mu_);
        n = times_.size();
        times_.push_back(clock.Now());
      }
      return reply(n);
    });
  }
  size_t requests() {
    std::lock_guard l(mu_);
    return times_.size();
  }
  std::vector<std::string> got() {
    std::lock_guard l(mu_);
    return got_;
  }

  static DReply streamOf(const std::string& body) { return DReply::Text(200, body, "application/octet-stream"); }
  static std::string config() { return chunk(1, clip_->avcc); }
  static std::string frame(size_t i) { return chunk(clip_->key[i] ? 2 : 3, clip_->frames[i]); }

  static testkit::TempDir* dir_;
  static testclips::Clip* clip_;
  testkit::daemon::Daemon d_;
  Endpoints e_;
  std::function<void(testkit::daemon::WsPeer&)> greet_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> ui_;
  std::vector<base::Clock::time_point> times_;
  std::vector<std::string> got_;
  uint16_t closeCode_ = 0;
};
testkit::TempDir* PlayerTest::dir_ = nullptr;
testclips::Clip* PlayerTest::clip_ = nullptr;

TEST_F(PlayerTest, PlaysDecodedFramesAndReconnectsHalfASecondAfterThem) {
  ASSERT_TRUE(clip_->key[0]);
  ASSERT_FALSE(clip_->key[1]);
  std::string body = config();
  for (size_t i = 0; i < clip_->frames.size(); i++) body += frame(i);
  serveStream([&](size_t) { return streamOf(body); });
  auto p = Player::New(e_, options());
  EXPECT_EQ(p->Status(), kConnecting);
  EXPECT_FALSE(p->Running());
  p->Start();
  EXPECT_TRUE(p->Running());

  std::unique_ptr<Frame> shown;
  ASSERT_TRUE(until([&] { return p->TakeFrame(shown); }));
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->Size(), (std::pair<int64_t, int64_t>{300, 600}));
  const Bytes pic = nv12Of(*shown);
  EXPECT_NE(std::find(clip_->nv12.begin(), clip_->nv12.end(), pic), clip_->nv12.end());

  // The body ends: reconnecting without an error text, then the next
  // request half a second later.
  ASSERT_TRUE(until([&] { return p->Status() == kReconnecting; }));
  EXPECT_EQ(p->Err(), "");
  ASSERT_TRUE(clock.WaitForTimers(2));  // the idle watch and the wait
  clock.Advance(499ms);
  p->TakeFrame(shown);
  EXPECT_EQ(requests(), 1u);
  clock.Advance(1ms);
  // The second connection plays (it may have ended again by now).
  ASSERT_TRUE(until([&] { return requests() == 2 && p->TakeFrame(shown); }));
  EXPECT_NE(p->Status(), kConnecting);
  EXPECT_EQ(p->Err(), "");
  p->Close();
  EXPECT_FALSE(p->Running());
}

// Without a post function the player's state changes wait for the main
// loop: the stream task never writes them itself.
TEST_F(PlayerTest, WithoutPostStateChangesComeThroughTheMainLoop) {
  auto& be = testkit::platform::MainLoopBackend();
  const int signals = be.signals();
  serveStream([&](size_t) { return streamOf(config() + frame(0)); });
  Options o = options();
  o.Post = nullptr;
  auto p = Player::New(e_, std::move(o));
  p->Start();
  ASSERT_TRUE(testkit::Eventually([&] { return be.signals() > signals; }));
  EXPECT_EQ(p->Status(), kConnecting);
  // The one-frame stream ends at once: "playing" and the clean end's
  // "reconnecting" may both be applied in one pass of the loop.
  ASSERT_TRUE(testkit::platform::DrainMainLoopUntil([&] {
    return p->Status() == kPlaying || (p->Status() == kReconnecting && p->Err().empty());
  }));
  std::unique_ptr<Frame> shown;
  EXPECT_TRUE(p->TakeFrame(shown));
  p->Stop();
}

TEST_F(PlayerTest, FailedConnectionsBackOffAndShowTheServersWords) {
  serveStream([](size_t n) { return n == 0 ? DReply::Text(404, " not found \n") : DReply::Text(503, ""); });
  auto p = Player::New(e_, options());
  p->Start();
  ASSERT_TRUE(until([&] { return p->Status() == kReconnecting; }));
  EXPECT_EQ(p->Err(), "not found");

  std::unique_ptr<Frame> none;
  for (size_t k = 1; k <= 6; k++) {
    // Advance timer by timer (taking frames so that the idle watch stays
    // quiet) until the next request comes.
    for (;;) {
      ASSERT_TRUE(clock.WaitForTimers(2));
      if (requests() > k) break;
      clock.AdvanceToNext();
      drain();
      p->TakeFrame(none);
      if (requests() > k) break;
    }
  }
  ASSERT_TRUE(until([&] { return p->Err() == "stream returned HTTP 503"; }));
  EXPECT_EQ(p->Status(), kReconnecting);
  std::vector<std::chrono::nanoseconds> waits;
  {
    std::lock_guard l(mu_);
    for (size_t i = 1; i < times_.size(); i++) waits.push_back(times_[i] - times_[i - 1]);
  }
  const std::vector<std::chrono::nanoseconds> want{500ms, 1s, 2s, 4s, 5s, 5s};
  EXPECT_EQ(std::vector(waits.begin(), waits.begin() + std::min(waits.size(), want.size())), want);
  EXPECT_TRUE(p->Running());
}

TEST_F(PlayerTest, OneRunForTwoStartsAndAStalePlayingIsIgnored) {
  const std::string body = config() + frame(0);
  serveStream([&](size_t n) { return n == 0 ? streamOf(body) : DReply::Hold(); });
  auto p = Player::New(e_, options());
  p->Start();
  p->Start();
  // The first run's frame and its end are posted, not yet run.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (queued() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_GE(queued(), 2u);
  EXPECT_EQ(requests(), 1u);
  p->Stop();
  EXPECT_FALSE(p->Running());
  p->Start();
  ASSERT_TRUE(until([&] { return requests() == 2; }));
  drain();
  EXPECT_EQ(p->Status(), kConnecting);
  EXPECT_EQ(p->Err(), "");
  d_.Release();
  p->Close();
  EXPECT_EQ(requests(), 2u);
}

TEST_F(PlayerTest, FramesWaitForAConfigurationAndAKeyFrame) {
  // An IDR slice header that does not parse.
  const Bytes kJunk = {0, 0, 0, 3, 0x65, 0xFF, 0xFF};
  struct Case {
    const char* name;
    std::string body;
    int want;  // the frame shown, -1 for none
  } cases[] = {
      {"frames before a configuration", frame(0) + frame(1) + config(), -1},
      {"delta frames before a key frame", config() + frame(1) + frame(2) + frame(3), -1},
      {"a key frame after delta frames", config() + frame(1) + frame(2) + frame(0), 0},
      // A configuration waits for a key frame again, even when the decoder
      // could go on: the newest frame shown is the last one before it.
      {"delta frames after a new configuration", config() + frame(0) + frame(1) + config() + frame(2) + frame(3), 1},
      // A frame the decoder refuses is dropped, and the frames that refer to
      // it wait for the next key frame.
      {"delta frames after a frame that fails", config() + frame(0) + chunk(3, kJunk) + frame(1) + frame(2), 0},
      {"a key frame after a frame that fails", config() + frame(0) + frame(1) + chunk(3, kJunk) + frame(2) + frame(0),
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard l(mu_);
      times_.clear();
    }
    serveStream([&](size_t) { return streamOf(c.body); });
    auto p = Player::New(e_, options());
    p->Start();
    ASSERT_TRUE(until([&] { return p->Status() == kReconnecting; }));
    std::unique_ptr<Frame> shown;
    const bool took = p->TakeFrame(shown);
    EXPECT_EQ(took, c.want >= 0);
    if (took && c.want >= 0) {
      EXPECT_TRUE(nv12Of(*shown) == clip_->nv12[size_t(c.want)]);
    }
    p->Close();
  }
}

TEST_F(PlayerTest, LandscapeLeftFramesArriveUpright) {
  std::mutex goMu;
  std::condition_variable goCv;
  bool go = false;
  greet_ = [](testkit::daemon::WsPeer& w) {
    w.Send("\x82{\"width\":300,\"height\":600,\"orientation\":\"landscape_left\",\"foldable\":false}", false);
    w.Send("\x83", false);
  };
  const std::string body = config() + frame(0) + frame(1);
  d_.Handle("/sim/A1/stream.avcc", [&](const testkit::daemon::Request&) {
    std::unique_lock l(goMu);
    goCv.wait_for(l, 30s, [&] { return go; });
    return streamOf(body);
  });
  auto p = Player::New(e_, options());
  p->Start();
  ASSERT_TRUE(until([&] { return p->Config().Orientation == "landscape_left"; }));
  EXPECT_EQ(p->Config(), (ScreenConfig{300, 600, "landscape_left", "", "", false}));
  {
    std::lock_guard l(goMu);
    go = true;
    goCv.notify_all();
  }
  std::unique_ptr<Frame> shown;
  ASSERT_TRUE(until([&] { return p->TakeFrame(shown); }));
  EXPECT_EQ(shown->Size(), (std::pair<int64_t, int64_t>{600, 300}));
  const auto turned = testclips::reference(*dir_, clip_->path, "transpose=clock", 600, 300);
  ASSERT_GE(turned.size(), 2u);
  const Bytes pic = nv12Of(*shown);
  EXPECT_TRUE(pic == turned[0] || pic == turned[1]);
  p->Close();
}

TEST_F(PlayerTest, InputGoesOutOnlyOnceTheServerIsReady) {
  std::mutex readyMu;
  std::condition_variable readyCv;
  bool sendReady = false;
  greet_ = [&](testkit::daemon::WsPeer& w) {
    std::unique_lock l(readyMu);
    readyCv.wait_for(l, 30s, [&] { return sendReady; });
    w.Send("\x83", false);
  };
  serveStream([](size_t) { return DReply::Hold(); });
  auto p = Player::New(e_, options());
  p->Start();
  ASSERT_TRUE(until([&] { return d_.Requests("/sim/A1/ws").size() == 1; }));
  p->Touch("begin", 0.5, 0.25, 0);  // not ready: dropped
  {
    std::lock_guard l(readyMu);
    sendReady = true;
    readyCv.notify_all();
  }
  // Ready is seen by the player's reader: keep sending until one arrives.
  ASSERT_TRUE(until([&] {
    if (got().empty()) p->ToggleKeyboard();
    return !got().empty();
  }));
  p->Touch("begin", 0.5, 0.25, 3);
  p->Key(true, 4);
  p->Button("home");
  p->Stop();  // the queue is written before the close
  std::vector<std::string> want{"\x0c", "\x03{\"edge\":3,\"type\":\"begin\",\"x\":0.5,\"y\":0.25}",
                                "\x06{\"type\":\"down\",\"usage\":4}", "\x04{\"button\":\"home\"}"};
  ASSERT_TRUE(until([&] {
    std::lock_guard l(mu_);
    return closeCode_ != 0;
  }));
  std::vector<std::string> all = got();
  // Keyboard toggles sent while the ready message was on its way may repeat.
  while (all.size() > 1 && all[1] == "\x0c") all.erase(all.begin() + 1);
  EXPECT_EQ(all, want);
  EXPECT_EQ(closeCode_, 1001);
  d_.Release();
  p->Close();
}

TEST_F(PlayerTest, StopsAboutThreeSecondsAfterTheLastTake) {
  serveStream([](size_t) { return DReply::Hold(); });
  auto p = Player::New(e_, options());
  p->Start();
  ASSERT_TRUE(until([&] { return requests() == 1; }));
  // The idle watch looks every second; two seconds without a take are
  // still fine.
  AdvanceWhenArmed(1, 1s);
  AdvanceWhenArmed(1, 1s);
  drain();
  EXPECT_TRUE(p->Running());
  AdvanceWhenArmed(1, 1s);
  ASSERT_TRUE(until([&] { return !p->Running(); }));
  EXPECT_EQ(Elapsed(), 3s);
  // The next build starts it again.
  p->Start();
  EXPECT_TRUE(p->Running());
  EXPECT_EQ(p->Status(), kConnecting);
  d_.Release();
  p->Close();
}

TEST_F(PlayerTest, MJPEGPartsBecomeRGBAFrames) {
  const std::string jpg = dir_->Path("part.jpg").string();
  ASSERT_TRUE(testclips::run("ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc2=size=64x48 -frames:v 1 "
                             "-pix_fmt yuvj420p -c:v mjpeg " + jpg));
  const Bytes data = testclips::readFile(jpg);
  std::string body;
  for (int i = 0; i < 2; i++)
    body += "--next\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(data.size()) + "\r\n\r\n" +
            std::string(data.begin(), data.end()) + "\r\n";
  d_.Script("/sim/A1/stream.mjpeg", DReply::Text(200, body, "multipart/x-mixed-replace; boundary=next"));
  Options o = options();
  o.MJPEG = true;
  auto p = Player::New(e_, o);
  p->Start();
  std::unique_ptr<Frame> shown;
  ASSERT_TRUE(until([&] { return p->TakeFrame(shown); }));
  ASSERT_TRUE(shown->IsRGBA());
  auto want = decodeJPEG(data, [](int64_t w, int64_t h) { return newFrame(w, h, true); });
  ASSERT_TRUE(want.ok());
  EXPECT_EQ(shown->Size(), (std::pair<int64_t, int64_t>{64, 48}));
  EXPECT_TRUE(shown->RGBA->Pix == (*want)->RGBA->Pix);
  EXPECT_TRUE(d_.Requests("/sim/A1/stream.avcc").empty());
  p->Close();
}

}  // namespace
}  // namespace nadro::simplayer
