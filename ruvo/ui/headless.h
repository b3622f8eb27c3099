// The headless host: a window that exists only in memory. It draws every
// frame in software into its own pixels, answers window questions from its
// fields and records what the engine asks of the platform. A Tester drives
// one headless engine with a frozen clock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ruvo/internal/platform/menu.h"
#include "ruvo/internal/platform/platform.h"
#include "ruvo/internal/platform/surface.h"
#include "ruvo/internal/raster/raster.h"
#include "ruvo/internal/text/text.h"
#include "ruvo/ui/host.h"
#include "ruvo/ui/spinner.h"
#include "ruvo/ui/ui.h"

namespace ruvo::ui {

class headless final : public host, public framePather, public spinnerHost {
 public:
  float w = 0, h = 0, scale = 1;
  Rect maxButton;
  raster::Renderer img;
  std::atomic<bool> requested{false};
  bool dark = false;
  platform::Preferences prefs;
  std::string lang;
  platform::Region reg;
  bool rtl = false;
  std::string clipboard;
  transfer::Data clipboardData;
  Cursor cursor{};
  platform::TextInputState ime;
  int imeSends = 0;
  std::vector<std::string> opened;
  int escapes = 0, titleDoubles = 0;
  base::Error openErr, clipboardErr;
  std::deque<std::function<void()>> later;
  ui::TitleBar bar;
  std::shared_ptr<platform::AccessTree> access;
  bool glassOffered = false;
  // Presents as a GPU renderer animating spinners would.
  bool spinnerLayers = false;
  std::vector<platform::GlassPlacement> glass;
  int glassCalls = 0, webViewCalls = 0;
  std::vector<std::string> told, announced, alerts;
  bool screenReader = false;
  platform::Menu menu;
  std::array<float, 2> menuAt{};
  std::function<void(int)> chosen;
  float hz = 0;
  bool hidden = false;
  float frameRate = 0;
  bool atOnce = false;
  bool material = false;
  bool inactive = false;
  std::function<void()> reading;
  const scene::Scene* last = nullptr;
  // The rectangles the last frame's software draw redrew.
  std::vector<scene::IntRect> damage;
  transfer::Data dragData;
  std::any dragLocal;
  transfer::DragOptions dragOptions;
  // Where the outgoing drag started (window points times the zoom), and
  // how many drags were started.
  std::array<float, 2> dragAt{};
  int dragsStarted = 0;
  // The formats the window last said it takes, and how often it said so.
  std::vector<transfer::Format> dropFormats;
  int dropFormatSends = 0;
  // A data drag the platform refuses to start, with this error.
  base::Error dragErr;
  std::vector<placedWebView> webViews;
  std::shared_ptr<platform::WebView> tabbedInto;
  bool tabbedBack = false;
  // How often the content took the keyboard back from a web view.
  int keyboardTaken = 0;
  std::atomic<bool> invalidated{false};
  Time afterAt{}, afterFrom{};
  Time repaintAt{};
  const base::Clock* clock = nullptr;
  // Functions given to post, kept (never run) so tests can see them. Post
  // may come from any thread; it holds postedMu.
  std::vector<std::function<void()>> posted;
  // When set, post calls it on the posting thread once f is queued, before
  // it signals: a test holds a poster there, as a busy platform queue might.
  // Set before anything posts.
  std::function<void()> posting;
  std::mutex postedMu;
  std::condition_variable postedCv;
  // Waits until something was posted (a real-time bound keeps a broken test
  // from hanging), then runs what was posted, in order, on this thread;
  // false when nothing came.
  bool runPosted(std::chrono::nanoseconds timeout = std::chrono::seconds(30));

  bool active() override { return !inactive; }
  void afterTimer(Time t) override;
  void cancelDataDrag() override;
  std::vector<transfer::Format> clipboardFormats() override;
  void escape() override { escapes++; }
  bool framesAtOnce() override { return atOnce; }
  void invalidate() override;
  bool isDark() override { return dark; }
  std::string locale() override { return lang; }
  bool nativeGlass() override { return glassOffered; }
  bool animatesSpinners() override { return spinnerLayers; }
  bool occluded() override { return hidden; }
  void openURL(const std::string& url, std::function<void(base::Error)> done) override;
  void placeGlass(const std::vector<platform::GlassPlacement>& l) override {
    glass = l;
    glassCalls++;
  }
  void placeWebViews(const std::vector<placedWebView>& l) override {
    webViews = l;
    webViewCalls++;
  }
  std::shared_ptr<platform::WebView> platformWebView(const std::shared_ptr<platform::WebView>&) override {
    return nullptr;
  }
  void popupMenu(const platform::Menu& m, float x, float y, std::function<void(int)> ch) override;
  void post(std::function<void()> f) override;
  platform::Preferences preferences() override { return prefs; }
  void present(const scene::Scene& s) override;
  std::string readClipboard() override;
  transfer::Data readClipboardData(const std::vector<transfer::Format>& formats) override;
  float refreshRate() override { return hz; }
  platform::Region region() override { return reg; }
  void repaintTimer(Time t) override { repaintAt = t; }
  void requestFrame() override { requested = true; }
  bool rightToLeft() override { return rtl; }
  void setCursor(Cursor c) override { cursor = c; }
  void setDropFormats(const std::vector<transfer::Format>& f) override {
    dropFormats = f;
    dropFormatSends++;
  }
  void setFrameRate(float r) override { frameRate = r; }
  void setMaximizeButton(Rect r) override { maxButton = r; }
  void noteAnnouncements(const std::vector<std::string>& texts) override {
    announced.insert(announced.end(), texts.begin(), texts.end());
  }
  void setTextInput(const platform::TextInputState& s) override {
    ime = s;
    imeSends++;
  }
  sizeInfo size() override { return {w, h, scale}; }
  base::Error startDataDrag(const transfer::Data& d, std::any local, transfer::DragOptions o, float x,
                            float y) override;
  void startDrag() override {}
  void tabIntoWebView(const std::shared_ptr<platform::WebView>& v, bool backwards) override {
    tabbedInto = v;
    tabbedBack = backwards;
  }
  void takeKeyboard() override { keyboardTaken++; }
  ui::TitleBar titleBar() override { return bar; }
  void titleBarDoubleClicked() override { titleDoubles++; }
  void updateAccessibility(const platform::AccessTree& t) override;
  bool vibrancy() override { return material; }
  void writeClipboard(const std::string& text) override;
  void writeClipboardData(const transfer::Data& d) override;
  void writeClipboardThen(const std::string& text, std::function<void(base::Error)> done) override;

  std::string framePath() override { return "drawn in memory"; }
  // The pixels of the last frame as packed RGBA.
  RGBAImage image() const;
  void finishDataDrag(const transfer::Result& r);
};

class Tester {
 public:
  // Closes the engine as a window's closing does, while the host is still
  // there: every element's runner is closed and the work it has running is
  // waited for, so none of it posts to the host once the host is gone.
  ~Tester();
  std::unique_ptr<headless> h;
  // The tester's time: it moves only when the test moves it.
  base::FakeClock clock{base::RealClock().Now()};
  Time frameAt{};
  // Frames run by the last settle.
  int frames = 0;

  // Runs frames until nothing asks for another, at most 20.
  void settle();
  void runLater();
  // Runs one full frame now, asked for or not.
  void Frame();
  // Hands a surface event to the window as the platform does (a frame event
  // runs the frame it calls for).
  bool Event(const platform::SurfaceEvent& e);
  Time Now() const { return clock.Now(); }

 private:
  friend class enginePeer;
  friend std::unique_ptr<Tester> coreNewTesterWith(std::function<void(context&)>, int, int, const Preferences&,
                                                   bool, text::System*);
  std::shared_ptr<engine> rt;
};

std::unique_ptr<Tester> coreNewTesterWith(std::function<void(context&)> view, int width, int height,
                                          const Preferences& prefs, bool dark,
                                          text::System* sys = nullptr);
RGBAImage coreRender(std::function<void(context&)> view, int width, int height, float scale,
                     text::System* sys = nullptr);
// A Tester over a public view function.
std::unique_ptr<Tester> NewTester(ViewFunc view, int width, int height, text::System* sys = nullptr);

}  // namespace ruvo::ui
