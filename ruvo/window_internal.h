// What the window files share: the process's window list and the other
// process-wide state of windows, and reach into the Window record.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "ruvo/window.h"
#include "ruvo/window_state.h"

namespace ruvo {

// The running data drag of the process.
struct dataSource {
  std::weak_ptr<Window> w;
  Window* owner = nullptr;
  std::string token;
  transfer::Data data;
  std::any local;
  std::function<void(const transfer::Result&)> done;
  bool finished = false, escaped = false;
  transfer::Operation operations = 0;

  // Reports the outcome once and stops being the active drag.
  void finish(transfer::Result r);
};

struct windowGlobals {
  // The windows lock guards the list, the focused window and the id counter.
  std::mutex mu;
  std::vector<WindowPtr> list;
  // Windows kept out of the list (window_unlisted.h).
  std::vector<WindowPtr> unlisted;
  WindowPtr focused;
  int64_t nextID = 0;
  // Main thread only.
  bool activePending = false;
  int nestedDestroy = 0;
  std::shared_ptr<dataSource> drag;
};

windowGlobals& globals();
Application& app();
MainLoop& loop();
platform::Backend& backendOf();
bool productionBuild();
void updateActive();

// A colour option's light/dark pair; an invalid text stops the program.
std::optional<Background> backgroundOption(const std::string& text);
// The colour of the pair for the current theme.
std::optional<platform::Color> forTheme(const std::optional<Background>& b);
platform::WindowOptions platformOptions(const WindowOptions& o);
// The framework's version as pages see it (window.ruvo.version).
inline constexpr std::string_view kFrameworkVersion = "0.9.0";
// The user scripts of a page: its preload script, then its own scripts.
std::vector<platform::UserScript> pageScripts(const PageOptions& o);
// The windows and their web views, for the events every page hears.
std::vector<WindowPtr> pageWindows();
// The callbacks a native window or web view reports to w through.
std::unique_ptr<platform::WindowHandler> newWindowHandler(Window* w);

WindowPtr newWindow(std::optional<Background> bg, std::optional<Background> tint,
                    platform::NativeHandle nativeHandle, std::optional<platform::Flyout> flyout,
                    std::unique_ptr<fitContent> fit, const WindowOptions& o);
WindowPtr createWindow(const char* op, WindowOptions o, std::optional<platform::Flyout> flyout,
                       std::unique_ptr<fitContent> fit);

// The first of several deliveries of an asynchronous answer (completion,
// window destroyed, caller's context ended); later ones are dropped, so no
// deliverer ever waits. A main thread waiting for it keeps the event loop
// turning.
template <typename T>
struct awaited {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<T> v;

  void put(T value) {
    {
      std::lock_guard lock(mu);
      if (v) return;
      v.emplace(std::move(value));
    }
    cv.notify_all();
    loop().backend().Wake();
  }
  T take() {
    if (loop().isMainThread()) {
      for (;;) {
        {
          std::lock_guard lock(mu);
          if (v) return *v;
        }
        loop().backend().Step();
      }
    }
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return v.has_value(); });
    return *v;
  }
};

struct windowAccess {
  static bool keepActive(const Window* w) { return w->keepActive_; }
  static bool focusKnown(const Window* w) { return w->focusKnown_; }
  static void setActive(Window& w, bool a) { w.setActive(a); }
  static void sendBackgrounds(Window& w) { w.sendBackgrounds(); }
  static std::shared_ptr<platform::Window> native(const Window& w) { return w.native_; }
};

}  // namespace ruvo
