// The window host: joins one window's engine to a platform surface through
// the surface connection. It presents frames on the GPU renderer when one
// can be made and in software otherwise, falls back and retries the GPU with
// a back-off, waits for the display, releases memory when idle and sends web
// view and glass placements only when they changed.
#pragma once

#include <any>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "base/clock.h"
#include "ruvo/internal/platform/clipboard.h"
#include "ruvo/internal/platform/surface.h"
#include "ruvo/internal/platform/window.h"
#include "ruvo/internal/raster/raster.h"
#include "ruvo/internal/surface/conn.h"
#include "ruvo/internal/text/text.h"
#include "ruvo/ui/host.h"
#include "ruvo/ui/spinner.h"
#include "ruvo/ui/ui.h"
#include "ruvo/window.h"

namespace ruvo::ui {

// The surface connection a window fills before attaching content.
using Conn = surface::Conn;

// The GPU scene renderer of one window and its optional capabilities.
class gpuRenderer {
 public:
  virtual ~gpuRenderer() = default;
  virtual base::Error Render(const scene::Scene& s) = 0;
  virtual void Release() = 0;
};
class displayWaiter {
 public:
  virtual ~displayWaiter() = default;
  // True when it can take a frame now; else wake is called once it can.
  virtual bool Ready(std::function<void()> wake) = 0;
};
class gpuTimedOut {
 public:
  virtual ~gpuTimedOut() = default;
  virtual bool TimedOut() = 0;
};
class gpuSoftware {
 public:
  virtual ~gpuSoftware() = default;
  virtual bool Software() = 0;
};
class gpuPost {
 public:
  virtual ~gpuPost() = default;
  virtual void SetPost(std::function<void(std::function<void()>)> post) = 0;
};
class wideRenderer {
 public:
  virtual ~wideRenderer() = default;
  virtual bool SetWide(bool on) = 0;
};
class gpuFrameInfo {
 public:
  virtual ~gpuFrameInfo() = default;
  virtual std::string FrameInfo() = 0;
};
class gpuInvalidator {
 public:
  virtual ~gpuInvalidator() = default;
  virtual void Invalidate() = 0;
};

using gpuConstructor =
    std::function<std::pair<std::unique_ptr<gpuRenderer>, base::Error>(const platform::SurfaceNative&)>;
// The constructor the window host makes GPU renderers with; by default it
// fails with "the surface has no layer" on a surface without a layer and
// otherwise makes the Metal renderer over the layer (which fails where there
// is no Metal device).
gpuConstructor& newGPURenderer();

// The software path's display waiter: after a software present it waits
// in the background for the display's next refresh (at most two periods)
// and lets the next paced frame through only then.
class refreshWaiter final : public displayWaiter, public std::enable_shared_from_this<refreshWaiter> {
 public:
  platform::RefreshSurface* surface = nullptr;
  std::function<void(std::function<void()>)> post;
  Duration period{16'666'666};
  // UI thread only.
  bool waiting = false;
  std::function<void()> wake;

  // Starts a wait unless one runs (UI thread).
  void presented();
  bool Ready(std::function<void()> w) override;
  // The end of a wait, posted to the UI thread.
  void refreshed();

 private:
  struct signal;
  void await();
  // Touched only by the one running await.
  std::shared_ptr<signal> flush;
};

class windowHost final : public host, public framePather, public spinnerHost {
 public:
  windowHost(Conn* conn, base::Clock& clock);
  ~windowHost() override;

  Conn* conn;
  base::Clock& clk;
  std::shared_ptr<engine> rt;
  std::unique_ptr<gpuRenderer> gpu;
  bool gpuTried = false, onGPU = false, degraded = false;
  Time gpuSince{}, retryAt{};
  Duration backoff{0};
  raster::Renderer soft;
  // The damage surface holds the software renderer's last frame: a frame
  // the renderer finds unchanged is not handed to it again.
  bool softShown = false;
  const scene::Scene* last = nullptr;
  Time lastFrame{};
  bool framing = false, frameAsked = false, unshown = false;
  bool told = false, asked = false;
  std::string path;
  scene::Color background;
  bool wide = false;
  Time wideUntil{};
  base::Timer idleTimer;
  Time idleAt{};
  bool idleArmed = false;
  base::Timer afterT, repaintT;
  bool detached = false, shown = false;
  std::vector<platform::WebViewPlacement> placed;
  std::vector<std::shared_ptr<platform::WebView>> views;
  std::vector<platform::GlassPlacement> glassPlaced;
  bool waiting = false;
  displayWaiter* waitingOn = nullptr;
  Time waitedAt{};
  std::function<void()> wake, displayReady;
  std::shared_ptr<refreshWaiter> refresh;
  // Set when the content is detached; timers and posted work check it.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  // Software frames are drawn on a thread of the window's own while the
  // next frame is built, one frame at a time; the frame drawn is shown from
  // the UI thread. A frame after one that redrew fewer pixels than
  // offThreadArea is drawn here instead: handing it over would cost more
  // than drawing it.
  int64_t offThreadArea = 256 * 256;
  int64_t drawnArea = 0;  // pixels the last software frame that changed any redrew
  struct renderThread;
  std::unique_ptr<renderThread> drawer;
  // The frame in flight: how it is shown once drawn.
  struct flight {
    platform::Surface* surface = nullptr;
    platform::DamageSurface* damage = nullptr;
    platform::FrameMemorySurface* lender = nullptr;
    platform::FrameMemory lent;
    uint64_t frame = 0;
  };
  flight inFlight;
  bool flying = false;
  uint64_t flights = 0;  // frames handed to the thread so far
  // Written by the render thread, read once it is done: the frame's damage
  // (the renderer's list) and the time it took.
  const std::vector<scene::IntRect>* flyingDamage = nullptr;
  int64_t flyingNs = 0;

  // host
  bool active() override;
  void afterTimer(Time t) override;
  void cancelDataDrag() override;
  std::vector<transfer::Format> clipboardFormats() override;
  void escape() override;
  bool framesAtOnce() override;
  void invalidate() override;
  bool isDark() override;
  std::string locale() override;
  bool nativeGlass() override;
  bool occluded() override;
  void openURL(const std::string& url, std::function<void(base::Error)> done) override;
  void placeGlass(const std::vector<platform::GlassPlacement>& l) override;
  void placeWebViews(const std::vector<placedWebView>& l) override;
  std::shared_ptr<platform::WebView> platformWebView(const std::shared_ptr<platform::WebView>& v) override;
  void popupMenu(const platform::Menu& m, float x, float y, std::function<void(int)> chosen) override;
  void post(std::function<void()> f) override;
  platform::Preferences preferences() override;
  void present(const scene::Scene& s) override;
  std::string readClipboard() override;
  transfer::Data readClipboardData(const std::vector<transfer::Format>& formats) override;
  float refreshRate() override;
  platform::Region region() override;
  void repaintTimer(Time t) override;
  void requestFrame() override;
  bool rightToLeft() override;
  void setCursor(Cursor c) override;
  void setDropFormats(const std::vector<transfer::Format>& formats) override;
  void setFrameRate(float rate) override;
  void setMaximizeButton(Rect r) override;
  void setTextInput(const platform::TextInputState& s) override;
  sizeInfo size() override;
  base::Error startDataDrag(const transfer::Data& d, std::any local, transfer::DragOptions o, float x,
                            float y) override;
  void startDrag() override;
  void tabIntoWebView(const std::shared_ptr<platform::WebView>& v, bool backwards) override;
  void takeKeyboard() override;
  ui::TitleBar titleBar() override;
  void titleBarDoubleClicked() override;
  void updateAccessibility(const platform::AccessTree& t) override;
  bool vibrancy() override;
  void writeClipboard(const std::string& text) override;
  void writeClipboardData(const transfer::Data& d) override;
  void writeClipboardThen(const std::string& text, std::function<void(base::Error)> done) override;

  std::string framePath() override;
  // Whether a GPU renderer that draws on the GPU exists (trying one first
  // when a frame is being handled and none was tried).
  bool accelerated();
  // The renderer's answer, false without one or while degraded.
  bool animatesSpinners() override;

  bool event(const platform::SurfaceEvent& e);
  // Waits for the frame in flight, if any, and shows it.
  void settle();
  std::tuple<int64_t, int64_t, std::vector<uint8_t>> capture();
  bool fit();
  void detach();

 private:
  // What the connection's surface can do beyond drawing, asked once per
  // surface: every frame asks some of it, and a cast across the surface's
  // many interfaces is slow.
  struct surfaceCaps {
    platform::Surface* of = nullptr;
    platform::OccludableSurface* occludable = nullptr;
    platform::DamageSurface* damage = nullptr;
    platform::FrameMemorySurface* lender = nullptr;
    platform::RefreshSurface* refresh = nullptr;
    platform::PacedSurface* paced = nullptr;
  };
  surfaceCaps caps_;
  const surfaceCaps& caps();

  Time now() { return clk.Now(); }
  void setTimer(base::Timer& timer, Time t, std::function<void()> fire);
  bool waitDisplay(Time t);
  void ready();
  void makeGPU();
  bool render(const scene::Scene& s);
  void retryLater();
  void useWide(const scene::Scene& s, Time t);
  void armIdle(Duration d);
  void idle();
  void recheck();
  void refreshPresented();
  // Shows the software frame just drawn, changed in damage.
  void show(const std::vector<scene::IntRect>& damage, const flight& f);
  // Waits for the frame in flight without showing it.
  void drop();
  // Waits for the frame in flight and lets it go; false when none was.
  bool land();
};

// Attaches a view to a window: makes the host and the engine, fills the
// connection's callbacks and asks for the first frame. The clock drives the
// host's timers (the real clock in a window).
std::shared_ptr<windowHost> AttachContent(const Content& content, Conn* conn,
                                          base::Clock& clock = base::RealClock(),
                                          text::System* sys = nullptr);

// A view as a framework window's native content: attaching it makes the
// window host, which fills the content half of the connection.
class WindowContent final : public ruvo::Content {
 public:
  explicit WindowContent(ui::Content content, base::Clock& clock = base::RealClock())
      : content_(std::move(content)), clock_(clock) {}
  void AttachContent(surface::Conn* conn) override { host_ = ui::AttachContent(content_, conn, clock_); }
  // The host once attached.
  const std::shared_ptr<windowHost>& host() const { return host_; }

 private:
  ui::Content content_;
  base::Clock& clock_;
  std::shared_ptr<windowHost> host_;
};

}  // namespace ruvo::ui
