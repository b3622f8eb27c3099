#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "compat/metal/metal.h"
#include "compat/objc/runtime.h"
#include "base/utf/utf.h"
#include "ruvo/internal/scene/atlas.h"
#include "ruvo/ui/fixture_test.h"
#include "ruvo/ui/platform_view.h"
#include "ruvo/ui/window.h"

#include "compat/metal/metal.h"
#include "compat/objc/runtime.h"
#include "testing/platform/recording.h"

namespace ruvo::ui {
namespace {

namespace rp = ruvo::platform;
using std::chrono::milliseconds;
using std::chrono::seconds;

class FakeSurface : public rp::Surface,
                    public rp::IdleSurface,
                    public rp::FirstFrameSurface,
                    public rp::KeyboardSurface {
 public:
  void CancelDataDrag() override {}
  rp::SurfaceNative Native() override { return native; }
  base::Result<std::shared_ptr<rp::WebView>> NewWebView(const rp::WindowOptions&, rp::WindowHandler*) override {
    return base::Error::New("no web views");
  }
  void PlaceWebViews(const std::vector<rp::WebViewPlacement>&) override { placements++; }
  void PresentPixels(const uint8_t*, size_t len, int64_t stride, int64_t w, int64_t h) override {
    presented++;
    last = {w, h};
    EXPECT_EQ(len, size_t(stride * h));
  }
  double RefreshRate() override { return rate; }
  void RequestFrame() override { requests++; }
  void SetCursor(rp::Cursor) override {}
  void SetDropFormats(const std::vector<std::string>&) override {}
  void SetTextInput(const rp::TextInputState&) override {}
  SizeInfo Size() override { return {100, 50, 2}; }
  void StartDataDrag(const rp::DragRequest&) override {}
  void UpdateAccessibility(const rp::AccessTree&) override {}
  void Idle() override { idles++; }
  void FirstFrame() override { firstFrames++; }
  void TakeKeyboard() override { keyboardTaken++; }

  rp::SurfaceNative native;
  double rate = 60;
  int presented = 0, requests = 0, idles = 0, firstFrames = 0, placements = 0, keyboardTaken = 0;
  std::pair<int64_t, int64_t> last;
};

class FailingGPU final : public gpuRenderer {
 public:
  explicit FailingGPU(int* renders) : renders(renders) {}
  base::Error Render(const scene::Scene&) override {
    (*renders)++;
    return base::Error::New("device lost");
  }
  void Release() override {}
  int* renders;
};

// A surface that paces frames and reports the display's refreshes when the
// test lets AwaitRefresh return.
class RefreshingSurface final : public FakeSurface, public rp::RefreshSurface, public rp::PacedSurface {
 public:
  void AwaitRefresh() override {
    std::unique_lock<std::mutex> l(mu);
    awaiting++;
    cv.notify_all();
    cv.wait(l, [&] { return refreshes > 0; });
    refreshes--;
  }
  void FrameNow() override { framesNow++; }
  void refresh() {
    std::lock_guard<std::mutex> g(mu);
    refreshes++;
    cv.notify_all();
  }
  std::mutex mu;
  std::condition_variable cv;
  int refreshes = 0, awaiting = 0, framesNow = 0;
};

// A surface that takes software frames with their changed rectangles.
class DamageTakingSurface final : public FakeSurface, public rp::DamageSurface {
 public:
  void PresentDamage(const uint8_t*, size_t len, int64_t stride, int64_t w, int64_t h,
                     const std::vector<rp::Rect>& changed) override {
    damaged.push_back(changed);
    last = {w, h};
    EXPECT_EQ(len, size_t(stride * h));
  }
  std::vector<std::vector<rp::Rect>> damaged;
};

// A surface that takes the frame rate the window asks of it.
class RateSurface final : public FakeSurface, public rp::FrameRateSurface {
 public:
  void SetFrameRate(double fps) override { rates.push_back(fps); }
  std::vector<double> rates;
};

struct Harness {
  base::FakeClock clk;
  std::unique_ptr<FakeSurface> owned;
  FakeSurface& surface;
  Conn conn;
  std::deque<std::function<void()>> posted;
  std::unique_ptr<text::System> sys = text::newTestSystem().first;
  std::shared_ptr<windowHost> h;
  std::vector<std::string> logged;
  int made = 0, renders = 0;
  gpuConstructor saved = newGPURenderer();

  std::vector<std::pair<double, double>> fitted;

  explicit Harness(bool gpu, bool refreshing = false, bool fits = false, ViewFunc view = {},
                   std::unique_ptr<FakeSurface> custom = nullptr)
      : owned(custom       ? std::move(custom)
              : refreshing ? std::make_unique<RefreshingSurface>()
                           : std::make_unique<FakeSurface>()),
        surface(*owned) {
    setLogSink([this](const std::string& l) { logged.push_back(l); });
    if (gpu) surface.native.Layer = 1;
    newGPURenderer() = [this](const rp::SurfaceNative&) {
      made++;
      std::pair<std::unique_ptr<gpuRenderer>, base::Error> r;
      r.first = std::make_unique<FailingGPU>(&renders);
      return r;
    };
    conn.Surface = &surface;
    conn.Post = [this](std::function<void()> f) { posted.push_back(std::move(f)); };
    conn.Invalidate = [] {};
    if (fits) {
      conn.FitWidth = [] { return std::pair<double, double>{0, 500}; };
      conn.ContentSize = [this](double w, double h) { fitted.emplace_back(w, h); };
    }
    if (!view) view = [](Context& c) { Box(c).Size(20, 20).Background({9, 9, 9, 255}); };
    auto content = View(std::move(view));
    h = AttachContent(*content, &conn, clk, sys.get());
    enginePeer(*h).clock(&clk);
  }
  ~Harness() {
    conn.Detach();
    newGPURenderer() = saved;
    setLogSink(nullptr);
  }
  void frame() { conn.Event(rp::SurfaceEvent{}); }
  void runPosted() {
    while (!posted.empty()) {
      auto f = std::move(posted.front());
      posted.pop_front();
      f();
    }
  }
};

TEST(WindowHost, FailingGPURetriedWithBackoff) {
  Harness t(true);
  t.frame();
  // Two attempts in the first present, then the frame went to software.
  EXPECT_EQ(t.made, 2);
  EXPECT_EQ(t.renders, 2);
  EXPECT_EQ(t.surface.presented, 1);
  EXPECT_EQ(t.h->path, "drawn in memory");
  std::vector<int64_t> delays;
  delays.push_back((t.h->retryAt - t.clk.Now()) / milliseconds(1));
  for (int i = 0; i < 7; i++) {
    // Frames before the retry is due are drawn in software without a try.
    t.clk.Advance(milliseconds(500));
    int made = t.made;
    t.frame();
    EXPECT_EQ(t.made, made);
    t.clk.Set(t.h->retryAt);
    t.frame();
    EXPECT_GT(t.made, made);
    delays.push_back((t.h->retryAt - t.clk.Now()) / milliseconds(1));
  }
  EXPECT_EQ(delays, (std::vector<int64_t>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
  EXPECT_EQ(t.surface.presented, 1 + 7 * 2);
  EXPECT_EQ(t.surface.last, (std::pair<int64_t, int64_t>{200, 100}));
  EXPECT_EQ(t.logged.front(), "ruvo: drawing without the GPU: device lost");
}

TEST(WindowHost, DefaultRendererIsMetal) {
  // Without a Metal device the window is drawn in software; one line says
  // why.
  compat::metal::UseRecordingDevice(false);
  {
    Harness t(true);
    newGPURenderer() = t.saved;
    t.frame();
    EXPECT_EQ(t.h->path, "drawn in memory");
    EXPECT_EQ(t.logged, (std::vector<std::string>{"ruvo: drawing without the GPU: metal: no Metal device"}));
    EXPECT_EQ(t.surface.presented, 1);
    EXPECT_FALSE(t.h->animatesSpinners());
  }
  // With one, the frame goes to the Metal layer added under the surface's.
  compat::metal::UseRecordingDevice(true);
  void* layer = compat::metal::NewLayer(200, 100);
  {
    Harness t(true);
    newGPURenderer() = t.saved;
    t.surface.native.Layer = reinterpret_cast<rp::NativeHandle>(layer);
    t.frame();
    EXPECT_EQ(t.h->path, "drawn on the GPU");
    EXPECT_TRUE(t.logged.empty());
    EXPECT_EQ(t.surface.presented, 0);
    // Spinners and pulses become layers of the Metal renderer's own.
    EXPECT_TRUE(t.h->animatesSpinners());
    std::lock_guard lock(compat::metal::Mutex());
    EXPECT_EQ(compat::metal::Rec().committed.size(), 1u);
  }
  compat::metal::UseRecordingDevice(false);
  objc_release(static_cast<id>(layer));
}

TEST(WindowHost, GPUResetKeepsTheBackoff) {
  Harness t(true);
  t.frame();
  Duration b = t.h->backoff;
  rp::SurfaceEvent reset;
  reset.Kind = rp::SurfaceEventKind(30);
  t.conn.Event(reset);
  EXPECT_FALSE(t.h->gpuTried);
  EXPECT_EQ(t.h->backoff, b);
}

TEST(WindowHost, NoGPUWithoutHandlesOrWithRUVO_GPU0) {
  {
    Harness t(false);
    t.frame();
    EXPECT_EQ(t.made, 0);
    EXPECT_TRUE(t.logged.empty());
    EXPECT_EQ(t.surface.presented, 1);
  }
  setenv("RUVO_GPU", "0", 1);
  {
    Harness t(true);
    t.frame();
    EXPECT_EQ(t.made, 0);
    EXPECT_TRUE(t.logged.empty());
  }
  setenv("RUVO_GPU", "false", 1);
  {
    Harness t(true);
    t.frame();
    EXPECT_GT(t.made, 0);
  }
  unsetenv("RUVO_GPU");
}

TEST(WindowHost, MemoryReleasedAfterTwoIdleSeconds) {
  Harness t(false);
  t.frame();
  EXPECT_EQ(t.surface.firstFrames, 1);
  EXPECT_FALSE(t.h->soft.Image.Pix.empty());
  t.clk.Advance(seconds(1));
  t.frame();  // a frame one second later moves the idle time
  t.clk.Advance(seconds(1));
  t.runPosted();
  EXPECT_EQ(t.surface.idles, 0);
  t.clk.Advance(seconds(1));
  t.runPosted();
  EXPECT_EQ(t.surface.idles, 1);
  EXPECT_TRUE(t.h->soft.Image.Pix.empty());
  // The next frame draws again.
  t.frame();
  EXPECT_FALSE(t.h->soft.Image.Pix.empty());
}

TEST(WindowHost, CaptureAndPresentOutsideAFrame) {
  Harness t(false);
  int before = t.surface.presented;
  auto [w, h, pix] = t.conn.Capture();
  // Capture before any frame runs one; that scene is not shown, a frame is
  // asked instead.
  EXPECT_EQ(w, 200);
  EXPECT_EQ(h, 100);
  EXPECT_EQ(pix.size(), size_t(200 * 100 * 4));
  EXPECT_EQ(t.surface.presented, before);
  EXPECT_TRUE(t.h->unshown);
}

TEST(WindowHost, FitRunsAFrameOnlyWhenOneIsDue) {
  Harness plain(false);
  EXPECT_FALSE(plain.conn.Fit);  // no fit-to-content without both callbacks

  Harness t(false, false, true);
  ASSERT_TRUE(t.conn.Fit);
  EXPECT_FALSE(t.conn.Fit());  // nothing presented yet
  t.frame();
  ASSERT_EQ(t.fitted.size(), 1u);
  EXPECT_EQ(t.fitted[0], (std::pair<double, double>{20, 20}));
  uint64_t frames = enginePeer(*t.h).facts().fullFrames;
  EXPECT_FALSE(t.conn.Fit());  // no frame asked
  EXPECT_EQ(enginePeer(*t.h).facts().fullFrames, frames);
  t.conn.Changed();
  EXPECT_TRUE(t.conn.Fit());
  EXPECT_EQ(enginePeer(*t.h).facts().fullFrames, frames + 1);
  EXPECT_EQ(t.fitted.size(), 1u);  // the same size is not told twice
}

TEST(WindowHost, PlacementsSentOnlyWhenChanged) {
  Harness t(false);
  auto v = std::make_shared<testkit::platform::RecordingWebView>(rp::WindowOptions{}, nullptr);
  std::vector<placedWebView> l(1);
  l[0].v = v;
  l[0].frame = {1, 2, 30, 40};
  l[0].covers = {{0, 0, 5, 5}};
  t.h->placeWebViews(l);
  t.h->placeWebViews(l);
  EXPECT_EQ(t.surface.placements, 1);
  l[0].covers[0].W = 6;  // one cover rectangle changed
  t.h->placeWebViews(l);
  EXPECT_EQ(t.surface.placements, 2);
  // A view without a platform web view is left out.
  l[0].v = nullptr;
  t.h->placeWebViews(l);
  EXPECT_EQ(t.surface.placements, 3);
  EXPECT_TRUE(t.h->placed.empty());
}

// A key a page leaves and Tab out of a page come to the content as the
// back end names them: by the platform view that was placed, which for a
// native view is its embedding, not the view the element holds.
TEST(WindowHost, KeysAndTabOutOfAPageReachTheContent) {
  namespace keys = rp::keys;
  using K = rp::SurfaceEventKind;
  enum Focus { Web, Before, After, Elsewhere };
  struct tc {
    const char* name;
    bool native;
    K kind;
    rp::Modifiers mods;
    rp::Key key;
    int shortcuts, escapes;
    Focus want;
  } cases[] = {
      {"ctrl+k in a page", false, K::WebViewUnhandledKey, rp::ModCommand, rp::Key(keys::A + 10), 1, 0, Web},
      {"ctrl+k in a native view", true, K::WebViewUnhandledKey, rp::ModCommand, rp::Key(keys::A + 10), 1, 0, Web},
      {"escape in a page", false, K::WebViewUnhandledKey, 0, keys::Escape, 0, 1, Web},
      {"escape in a native view", true, K::WebViewUnhandledKey, 0, keys::Escape, 0, 1, Web},
      {"tab out of a page", false, K::WebViewTabOut, 0, keys::Tab, 0, 0, After},
      {"tab out of a native view", true, K::WebViewTabOut, 0, keys::Tab, 0, 0, After},
      {"shift+tab out of a native view", true, K::WebViewTabOut, rp::ModShift, keys::Tab, 0, 0, Before},
  };
  for (const tc& k : cases) {
    SCOPED_TRACE(k.name);
    std::shared_ptr<rp::WebView> view;
    if (k.native) {
      SetEmbedHook([](rp::Surface*, rp::NativeHandle, std::function<void()>) -> std::shared_ptr<rp::WebView> {
        return std::make_shared<testkit::platform::RecordingWebView>(rp::WindowOptions{}, nullptr);
      });
      view = std::make_shared<PlatformView>(rp::NativeHandle(0x5eed));
    } else {
      view = std::make_shared<testkit::platform::RecordingWebView>(rp::WindowOptions{}, nullptr);
    }
    int shortcuts = 0, escapes = 0;
    uint64_t ids[4] = {};
    Harness t(false, false, false, [&](Context& c) {
      c.OnShortcut(rp::ModCommand, rp::Key(keys::A + 10), [&] { shortcuts++; });
      Box(c).Row().Children([&] {
        ids[Before] = Box(c).Size(10, 10).Focusable().ID();
        ids[Web] = WebView(c, view).Size(40, 20).ID();
        ids[After] = Box(c).Size(10, 10).Focusable().ID();
        ids[Elsewhere] = Box(c).Size(10, 10).Focusable().ID();
      });
    });
    t.conn.Escape = [&] { escapes++; };
    t.frame();
    t.runPosted();
    ASSERT_EQ(t.h->placed.size(), 1u);
    std::shared_ptr<rp::WebView> placed = t.h->placed[0].WebView;
    EXPECT_EQ(placed != view, k.native);
    enginePeer(*t.h).focus(ids[Elsewhere]);

    rp::SurfaceEvent e;
    e.Kind = k.kind;
    e.WebView = placed;
    e.Mods = k.mods;
    e.Key = k.key;
    t.conn.Event(e);
    t.frame();
    t.runPosted();
    EXPECT_EQ(shortcuts, k.shortcuts);
    EXPECT_EQ(escapes, k.escapes);
    EXPECT_EQ(enginePeer(*t.h).facts().focus.focused, ids[k.want]);

    // Another view's events change nothing.
    enginePeer(*t.h).focus(ids[Elsewhere]);
    e.WebView = std::make_shared<testkit::platform::RecordingWebView>(rp::WindowOptions{}, nullptr);
    t.conn.Event(e);
    t.frame();
    t.runPosted();
    EXPECT_EQ(shortcuts, k.shortcuts);
    EXPECT_EQ(escapes, k.escapes);
    EXPECT_EQ(enginePeer(*t.h).facts().focus.focused, ids[Elsewhere]);
    SetEmbedHook(nullptr);
  }
}

// A shortcut pressed in a page that moves the focus to another element
// (the palette's field) takes the keyboard back from the page, so what is
// typed next reaches that element; focus staying on the page, or going
// nowhere, leaves the page the keyboard.
TEST(WindowHost, TheKeyboardLeavesAPageWithTheFocus) {
  namespace keys = rp::keys;
  enum Move { Stay, ToField, Nowhere };
  struct tc {
    const char* name;
    Move move;
    int taken;
  } cases[] = {
      {"ctrl+k focuses a field", ToField, 1},
      {"ctrl+k keeps the focus on the page", Stay, 0},
      {"ctrl+k clears the focus", Nowhere, 0},
  };
  for (const tc& k : cases) {
    SCOPED_TRACE(k.name);
    auto view = std::make_shared<testkit::platform::RecordingWebView>(rp::WindowOptions{}, nullptr);
    Handle field;
    bool move = false;
    uint64_t web = 0, fieldID = 0;
    Harness t(false, false, false, [&](Context& c) {
      c.OnShortcut(rp::ModCommand, rp::Key(keys::A + 10), [&] { move = true; });
      if (move) {
        move = false;
        if (k.move == ToField) field.Focus(c);
        if (k.move == Nowhere) enginePeer(*t.h).focus(0);
      }
      Box(c).Row().Children([&] {
        web = WebView(c, view).Size(40, 20).ID();
        fieldID = Box(c).Size(10, 10).Focusable().Bind(field).ID();
      });
    });
    t.frame();
    t.runPosted();
    ASSERT_EQ(t.h->placed.size(), 1u);
    // The page had the keyboard: its unhandled Ctrl+K arrives.
    rp::SurfaceEvent e;
    e.Kind = rp::SurfaceEventKind::WebViewUnhandledKey;
    e.WebView = t.h->placed[0].WebView;
    e.Mods = rp::ModCommand;
    e.Key = rp::Key(keys::A + 10);
    t.conn.Event(e);
    for (int i = 0; i < 3; i++) {
      t.frame();
      t.runPosted();
    }
    EXPECT_EQ(t.surface.keyboardTaken, k.taken);
    if (k.move == Stay) { EXPECT_EQ(enginePeer(*t.h).facts().focus.focused, web); }
    if (k.move == ToField) { EXPECT_EQ(enginePeer(*t.h).facts().focus.focused, fieldID); }
  }
}

TEST(WindowHost, DetachIgnoresEvents) {
  Harness t(false);
  t.frame();
  t.conn.Detach();
  EXPECT_FALSE(t.conn.Event(rp::SurfaceEvent{}));
  EXPECT_TRUE(enginePeer(*t.h).facts().closed);
}

TEST(WindowHost, Timers) {
  Harness t(false);
  int invalidated = 0;
  t.conn.Invalidate = [&] { invalidated++; };
  t.h->afterTimer(t.clk.Now() + seconds(3));
  t.h->afterTimer(t.clk.Now() + seconds(2));  // reset, not a second timer
  t.clk.Advance(seconds(2));
  EXPECT_EQ(invalidated, 1);
  t.clk.Advance(seconds(2));
  EXPECT_EQ(invalidated, 1);
  // The repaint timer never fires sooner than 1 ms and posts repaintNow.
  t.frame();
  enginePeer(*t.h).repaintDue(t.clk.Now());
  t.h->repaintTimer(t.clk.Now());
  t.clk.Advance(std::chrono::microseconds(900));
  EXPECT_TRUE(t.posted.empty());
  t.clk.Advance(std::chrono::microseconds(100));
  EXPECT_EQ(t.posted.size(), 1u);
  int requests = t.surface.requests;
  t.runPosted();
  EXPECT_EQ(t.surface.requests, requests + 1);
  // A zero time stops it.
  t.h->repaintTimer(t.clk.Now() + seconds(1));
  t.h->repaintTimer({});
  requests = t.surface.requests;
  t.clk.Advance(seconds(2));
  t.runPosted();  // only the idle release was posted
  EXPECT_EQ(t.surface.requests, requests);
  EXPECT_EQ(t.surface.idles, 1);
}

TEST(WindowHost, SoftwareFramesWaitForTheDisplay) {
  Harness t(false, true);
  auto& rs = static_cast<RefreshingSurface&>(t.surface);
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;
  t.conn.Post = [&](std::function<void()> f) {
    std::lock_guard<std::mutex> g(mu);
    queue.push_back(std::move(f));
    cv.notify_all();
  };
  auto runQueued = [&] {
    std::unique_lock<std::mutex> l(mu);
    cv.wait(l, [&] { return !queue.empty(); });
    auto f = std::move(queue.front());
    queue.pop_front();
    l.unlock();
    f();
  };
  rp::SurfaceEvent paced;
  paced.Paced = true;
  // A frame drawn is not owed: the surface must not offer it again.
  EXPECT_FALSE(t.conn.Event(paced));
  EXPECT_EQ(t.surface.presented, 1);
  ASSERT_NE(t.h->refresh, nullptr);
  EXPECT_TRUE(t.h->refresh->waiting);
  // A paced frame while the display has not refreshed is held back.
  EXPECT_TRUE(t.conn.Event(paced));
  EXPECT_EQ(t.surface.presented, 1);
  EXPECT_TRUE(t.h->waiting);
  rs.refresh();
  runQueued();  // refreshed: wakes the host
  runQueued();  // displayReady: asks for a frame at once
  EXPECT_EQ(rs.framesNow, 1);
  EXPECT_FALSE(t.h->waiting);
  EXPECT_FALSE(t.h->refresh->waiting);
  EXPECT_FALSE(t.conn.Event(paced));
  EXPECT_EQ(t.surface.presented, 2);
  // Let the second wait end before the surface goes away.
  rs.refresh();
  runQueued();
}

// A software frame whose pixels equal the last ones handed to a damage
// surface is not handed again; a changed one hands only its changed
// rectangles; after a redraw request or released memory the whole frame
// goes again.
TEST(WindowHost, UnchangedSoftwareFramesAreNotPresentedAgain) {
  uint8_t shade = 9;
  auto surface = std::make_unique<DamageTakingSurface>();
  DamageTakingSurface& ds = *surface;
  Harness t(false, false, false,
            [&](Context& c) {
              Box(c).Size(100, 50).Children([&] { Box(c).Size(10, 10).Background({shade, 9, 9, 255}); });
            },
            std::move(surface));
  auto whole = std::vector<rp::Rect>{{0, 0, 200, 100}};
  auto redrawn = [&] {
    rp::SurfaceEvent e;
    e.Kind = rp::SurfaceEventKind::Redraw;
    t.conn.Event(e);
  };
  struct frameCase {
    const char* what;
    std::function<void()> before;
    std::vector<std::vector<rp::Rect>> handed;  // PresentDamage calls of the frame
  };
  std::vector<frameCase> cases = {
      {"the first frame", [] {}, {whole}},
      {"the same frame", [&] { t.conn.Changed(); }, {}},
      {"again the same", [&] { t.conn.Changed(); }, {}},
      {"the small box changed", [&] { shade = 200, t.conn.Changed(); }, {{{0, 0, 21, 21}}}},
      {"unchanged after the change", [&] { t.conn.Changed(); }, {}},
      // Handed again; no rectangle named means the whole frame.
      {"after a redraw request", redrawn, {{}}},
      {"unchanged after that", [&] { t.conn.Changed(); }, {}},
      {"after two idle seconds released the memory",
       [&] {
         t.clk.Advance(seconds(3));
         t.runPosted();
         t.conn.Changed();
       },
       {whole}},
  };
  for (const frameCase& fc : cases) {
    SCOPED_TRACE(fc.what);
    ds.damaged.clear();
    fc.before();
    t.frame();
    EXPECT_EQ(ds.damaged, fc.handed);
    EXPECT_EQ(t.h->path, "drawn in memory");
  }
  EXPECT_EQ(ds.firstFrames, 1);
}

// A spinner's 30 frames a second are paced to the display: every other
// refresh of a 60 Hz one, every fourth of a 120 Hz one; a display that reports no rate (a virtual X server) is paced
// as one of 60 Hz, as the surface's own frame loop runs, not left to draw
// at every tick.
TEST(WindowHost, SpinnerFramesPacedWhenTheRateIsUnknown) {
  for (double rate : {60.0, 0.0, 120.0}) {
    SCOPED_TRACE(rate);
    auto surface = std::make_unique<RateSurface>();
    RateSurface& rs = *surface;
    rs.rate = rate;
    Harness t(false, false, false,
              [](Context& c) {
                Box(c).Size(40, 40).Draw([](Painter& p, Rect r) {
                  p.Spinner(r, 2, {0, 0, 255, 255}, 0, 100, milliseconds(900));
                });
              },
              std::move(surface));
    t.frame();
    EXPECT_EQ(rs.rates, (std::vector<double>{30}));
  }
}

TEST(WindowHost, ClipboardWithout) {
  Harness t(false);
  base::Error got = base::Error::New("unset");
  t.h->writeClipboardThen("x", [&](base::Error e) { got = e; });
  t.runPosted();
  EXPECT_EQ(got.Message(), "ui: the window has no clipboard");
}

}  // namespace
}  // namespace ruvo::ui

namespace ruvo::ui {
namespace {

// A surface that lends its frame memory and, at every frame put to it,
// checks the memory against the whole frame drawn again from the scene the
// host last presented.
class LendingSurface final : public FakeSurface, public rp::DamageSurface, public rp::FrameMemorySurface {
 public:
  rp::FrameMemory DrawingMemory(int64_t w, int64_t h) override {
    if (w != mw || h != mh) {
      mem.assign(size_t(w * h * 4), 0);
      mw = w, mh = h;
      kept = false;
    }
    rp::FrameMemory m{mem.data(), mem.size(), w * 4, kept};
    kept = true;
    return m;
  }
  void PresentDrawn(const std::vector<rp::Rect>&, bool) override { put(mem.data(), mw * 4, mw, mh); }
  void PresentDamage(const uint8_t* pixels, size_t, int64_t stride, int64_t w, int64_t h,
                     const std::vector<rp::Rect>&) override {
    kept = false;
    put(pixels, stride, w, h);
  }
  SizeInfo Size() override { return size; }

  void put(const uint8_t* pixels, int64_t stride, int64_t w, int64_t h) {
    shows++;
    const scene::Scene* s = host ? host->last : nullptr;
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(w, s->Width);
    ASSERT_EQ(h, s->Height);
    raster::Image whole;
    whole.Resize(w, h);
    raster::Render(whole, *s);
    int64_t wrong = 0;
    for (int64_t y = 0; y < h; y++)
      if (std::memcmp(pixels + y * stride, whole.Pix.data() + y * whole.Stride, size_t(w * 4)) != 0) wrong++;
    EXPECT_EQ(wrong, 0) << "rows shown unlike the frame drawn whole";
    sizes.emplace_back(w, h);
  }

  windowHost* host = nullptr;
  SizeInfo size{100, 50, 2};
  std::vector<uint8_t> mem;
  int64_t mw = 0, mh = 0;
  bool kept = false;
  int shows = 0;
  std::vector<std::pair<int64_t, int64_t>> sizes;
};

// The host's posts, made from the UI thread and the render thread.
struct Posts {
  struct posted {
    std::function<void()> f;
    std::thread::id from;
  };
  std::mutex mu;
  std::condition_variable cv;
  std::deque<posted> q;
  void post(std::function<void()> f) {
    std::lock_guard<std::mutex> g(mu);
    q.push_back({std::move(f), std::this_thread::get_id()});
    cv.notify_all();
  }
  // Runs the posts, waiting for each, until done says so.
  void runUntil(const std::function<bool()>& done) {
    while (!done()) {
      std::function<void()> f;
      {
        std::unique_lock<std::mutex> l(mu);
        cv.wait(l, [&] { return !q.empty(); });
        f = std::move(q.front().f);
        q.pop_front();
      }
      f();
    }
  }
  // Runs those there are.
  void drain() {
    for (;;) {
      std::function<void()> f;
      {
        std::lock_guard<std::mutex> g(mu);
        if (q.empty()) return;
        f = std::move(q.front().f);
        q.pop_front();
      }
      f();
    }
  }
  // Runs those this thread made, leaving the render thread's where they
  // are: whether a frame in flight is shown by its post or settled by the
  // next frame then depends on no thread's timing.
  void drainOwn() {
    const std::thread::id self = std::this_thread::get_id();
    for (;;) {
      std::function<void()> f;
      {
        std::lock_guard<std::mutex> g(mu);
        auto it = std::find_if(q.begin(), q.end(), [&](const posted& p) { return p.from == self; });
        if (it == q.end()) return;
        f = std::move(it->f);
        q.erase(it);
      }
      f();
    }
  }
};

// Frames drawn on the render thread are shown whole, each once, in order:
// the next frame is built beside the one in flight and settles it before
// it paints, a frame at rest is shown by the put posted when it is drawn,
// and what changes between frames (the size, the text and the glyph atlas
// it fills and empties, a repaint's recorded parts) never reaches a frame
// still being drawn.
TEST(WindowHost, FramesDrawnOnTheRenderThreadAreShownWhole) {
  uint8_t shade = 40;
  int word = 0;
  uint8_t painted = 10;
  auto surface = std::make_unique<LendingSurface>();
  LendingSurface& ls = *surface;
  Services services;
  int builtBeside = 0;  // build passes run while the frame before was in flight
  Harness t(false, false, false,
            [&](Context& c) {
              services = c.Services();
              if (ls.host && ls.host->flying) builtBeside++;
              Box(c).Size(100, 50).Background({250, 250, 250, 255}).Children([&] {
                Box(c).Size(30, 20).Background({shade, 80, 160, 255});
                // The test engine draws glyph g as a g × g square: these
                // words' glyphs fill the atlas, which grows, then evicts.
                if (word > 0) {
                  std::string s;
                  for (int i = 0; i < 3; i++) base::utf::AppendRune(s, char32_t(700 + 97 * word + 31 * i));
                  Text(c, s).TextColor({20, 20, 20, 255});
                }
                Box(c).Size(10, 10).Draw([&](Painter& p, Rect r) { p.Fill(r, {painted, 200, 90, 255}); });
              });
            },
            std::move(surface));
  ls.host = t.h.get();
  Posts posts;
  t.conn.Post = [&](std::function<void()> f) { posts.post(std::move(f)); };
  t.h->offThreadArea = 0;
  t.runPosted();

  struct frameCase {
    const char* what;
    int frames;                    // frames run one after the other
    std::function<void(int)> before;  // before each
    int shownBefore;               // frames shown when the last starts to be drawn
    int builtBeside;               // frames built while the one before was drawn
  };
  std::vector<frameCase> cases = {
      {"one frame", 1, [&](int) { shade += 20, t.conn.Changed(); }, 0, 0},
      {"quick frames: each settles the one before", 4, [&](int) { shade += 20, t.conn.Changed(); }, 3, 3},
      {"resized between frames", 3,
       [&](int i) {
         ls.size = {float(110 + 10 * i), float(55 + 5 * i), 2};
         t.conn.Changed();
       },
       2, 2},
      {"the text changing, the atlas growing and evicting", 6,
       [&](int) {
         word++;
         t.conn.Changed();
       },
       5, 5},
      // Nothing is built: the recorded parts are painted again.
      {"repaint-only frames", 3, [&](int) { painted += 30, services.Repaint(); }, 2, 0},
  };
  uint64_t repaints = t.h->rt->repaintFrames;
  for (const frameCase& fc : cases) {
    SCOPED_TRACE(fc.what);
    int shows = ls.shows, beside = builtBeside;
    for (int i = 0; i < fc.frames; i++) {
      fc.before(i);
      posts.drainOwn();  // a repaint's post asks for the frame
      t.frame();
      EXPECT_EQ(t.h->path, "drawn in memory on the render thread") << i;
    }
    EXPECT_EQ(ls.shows - shows, fc.shownBefore);
    EXPECT_EQ(builtBeside - beside, fc.builtBeside);
    // At rest: the last frame is shown by its post, with no frame after it.
    uint64_t frames = t.h->rt->frame;
    posts.runUntil([&] { return !t.h->flying; });
    EXPECT_EQ(ls.shows - shows, fc.frames);
    EXPECT_EQ(t.h->rt->frame, frames);
    EXPECT_FALSE(t.h->flying);
  }
  EXPECT_EQ(t.h->rt->repaintFrames, repaints + 3);
  EXPECT_EQ(ls.sizes.back(), (std::pair<int64_t, int64_t>{260, 130}));
  // Grown to the largest atlas, the words' later glyphs needed room made.
  EXPECT_EQ(t.h->rt->text->MaskAtlas->W, scene::kMaxAtlasSide);
}

// A frame in flight when the window is captured, goes idle or is detached
// is waited for: captured, it is shown first; detached, it is dropped.
TEST(WindowHost, AFrameInFlightIsSettledOrDropped) {
  uint8_t shade = 40;
  auto surface = std::make_unique<LendingSurface>();
  LendingSurface& ls = *surface;
  auto t = std::make_unique<Harness>(
      false, false, false, [&](Context& c) { Box(c).Size(100, 50).Background({shade, 80, 160, 255}); },
      std::move(surface));
  ls.host = t->h.get();
  Posts posts;
  t->conn.Post = [&](std::function<void()> f) { posts.post(std::move(f)); };
  t->h->offThreadArea = 0;
  t->frame();
  posts.runUntil([&] { return !t->h->flying; });
  int shows = ls.shows;

  shade = 90, t->conn.Changed();
  t->frame();
  auto [w, h, pix] = t->conn.Capture();
  EXPECT_EQ(ls.shows, shows + 1) << "captured: the frame in flight shown first";
  EXPECT_EQ(w, 200);
  ASSERT_GE(pix.size(), 4u);
  EXPECT_EQ(pix[0], 90);
  posts.drain();
  EXPECT_EQ(ls.shows, shows + 1) << "its post shows nothing again";

  shade = 120, t->conn.Changed();
  t->frame();
  t->conn.Detach();
  EXPECT_FALSE(t->h->flying);
  posts.drain();
  EXPECT_EQ(ls.shows, shows + 1) << "detached: the frame in flight is not shown";
  t.reset();
}

// Frames after a frame that redrew little are drawn on the UI thread: a
// spinner's few pixels would cost more to hand over than to draw. A frame
// that changed nothing leaves the choice as it was.
TEST(WindowHost, SmallFramesAreDrawnInline) {
  uint8_t back = 250, shade = 40;
  auto surface = std::make_unique<LendingSurface>();
  LendingSurface& ls = *surface;
  Harness t(false, false, false,
            [&](Context& c) {
              Box(c).Size(100, 50).Background({back, 250, 250, 255}).Children([&] {
                Box(c).Size(4, 4).Background({shade, 80, 160, 255});
              });
            },
            std::move(surface));
  ls.host = t.h.get();
  Posts posts;
  t.conn.Post = [&](std::function<void()> f) { posts.post(std::move(f)); };
  t.h->offThreadArea = 1000;
  const char* here = "drawn in memory";
  const char* there = "drawn in memory on the render thread";
  struct step {
    const char* what;
    std::function<void()> change;
    const char* path;
    int shows;  // frames shown once the frame returns
  };
  std::vector<step> steps = {
      {"the first frame: nothing redrawn before", [] {}, here, 1},
      {"after the whole frame", [&] { back -= 20; }, there, 1},
      {"unchanged after the whole frame", [] {}, there, 2},
      {"a small change after the unchanged frame", [&] { shade += 30; }, there, 2},
      {"a small change after a small change", [&] { shade += 30; }, here, 4},
  };
  for (const step& s : steps) {
    SCOPED_TRACE(s.what);
    posts.drain();
    s.change();
    t.conn.Changed();
    t.frame();
    EXPECT_EQ(t.h->path, s.path);
    EXPECT_EQ(ls.shows, s.shows);
  }
}

}  // namespace
}  // namespace ruvo::ui
