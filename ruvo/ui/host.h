// The host contract: everything the engine of a window reaches outside the
// toolkit. The window host and the headless host implement it.
#pragma once

#include <any>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "ruvo/platform_types.h"
#include "ruvo/transfer/transfer.h"
#include "ruvo/ui/theme.h"

namespace ruvo::platform {
class WebView;
struct GlassPlacement;
struct Menu;
struct Preferences;
struct TextInputState;
}  // namespace ruvo::platform
namespace ruvo::scene {
struct Scene;
}  // namespace ruvo::scene

namespace ruvo::ui {

using Time = base::Clock::time_point;
using Duration = base::Clock::duration;
// The user's regional settings: locale, first weekday and hour cycle.
using Region = platform::Region;

// An embedded web view placed by the frame, in window points.
struct placedWebView {
  std::shared_ptr<platform::WebView> v;
  Rect frame, clip;
  std::array<float, 2> size{};
  std::array<float, 4> radii{};
  std::vector<Rect> covers;
};

class host {
 public:
  virtual ~host() = default;
  virtual bool active() = 0;
  virtual void afterTimer(Time t) = 0;
  virtual void cancelDataDrag() = 0;
  virtual std::vector<transfer::Format> clipboardFormats() = 0;
  virtual void escape() = 0;
  virtual bool framesAtOnce() = 0;
  virtual void invalidate() = 0;
  virtual bool isDark() = 0;
  virtual std::string locale() = 0;
  virtual bool nativeGlass() = 0;
  virtual bool occluded() = 0;
  virtual void openURL(const std::string& url, std::function<void(base::Error)> done) = 0;
  virtual void placeGlass(const std::vector<platform::GlassPlacement>& l) = 0;
  virtual void placeWebViews(const std::vector<placedWebView>& l) = 0;
  virtual std::shared_ptr<platform::WebView> platformWebView(const std::shared_ptr<platform::WebView>& v) = 0;
  virtual void popupMenu(const platform::Menu& m, float x, float y, std::function<void(int)> chosen) = 0;
  virtual void post(std::function<void()> f) = 0;
  virtual platform::Preferences preferences() = 0;
  virtual void present(const scene::Scene& s) = 0;
  virtual std::string readClipboard() = 0;
  virtual transfer::Data readClipboardData(const std::vector<transfer::Format>& formats) = 0;
  virtual float refreshRate() = 0;
  virtual platform::Region region() = 0;
  virtual void repaintTimer(Time t) = 0;
  virtual void requestFrame() = 0;
  virtual bool rightToLeft() = 0;
  virtual void setCursor(Cursor c) = 0;
  virtual void setDropFormats(const std::vector<transfer::Format>& formats) = 0;
  virtual void setFrameRate(float rate) = 0;
  virtual void setMaximizeButton(Rect r) = 0;
  virtual void setTextInput(const platform::TextInputState& s) = 0;
  struct sizeInfo {
    float w = 0, h = 0, scale = 1;
  };
  virtual sizeInfo size() = 0;
  virtual base::Error startDataDrag(const transfer::Data& d, std::any local, transfer::DragOptions o, float x,
                                    float y) = 0;
  virtual void startDrag() = 0;
  virtual void tabIntoWebView(const std::shared_ptr<platform::WebView>& v, bool backwards) = 0;
  // Takes the keyboard back from an embedded web view that holds it.
  virtual void takeKeyboard() {}
  virtual ui::TitleBar titleBar() = 0;
  virtual void titleBarDoubleClicked() = 0;
  virtual void updateAccessibility(const platform::AccessTree& t) = 0;
  virtual bool vibrancy() = 0;
  virtual void writeClipboard(const std::string& text) = 0;
  virtual void writeClipboardData(const transfer::Data& d) = 0;
  virtual void writeClipboardThen(const std::string& text, std::function<void(base::Error)> done) = 0;
  // The texts announced to assistive technology in the frame that ended, in
  // order (the announcements themselves go out with the accessibility tree).
  virtual void noteAnnouncements(const std::vector<std::string>& texts) { (void)texts; }
};

// Optional extra of a host: how the last frame reached the screen.
class framePather {
 public:
  virtual ~framePather() = default;
  virtual std::string framePath() = 0;
};

}  // namespace ruvo::ui
