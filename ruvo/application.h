// The one application object: start-up on the main thread (Run), readiness
// and the work queued for it (WhenReady), the application menu, display name
// and version, and the whole quit sequence. It receives the back end's
// application callbacks through its AppHandler.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "ruvo/i18n/locale.h"
#include "ruvo/internal/platform/platform.h"
#include "ruvo/launch.h"
#include "ruvo/listeners.h"
#include "ruvo/mainloop.h"

namespace ruvo {

using PathName = std::string;

// What the quit sequence needs of one open window; the framework's windows
// implement it.
class AppWindow {
 public:
  virtual ~AppWindow() = default;
  // The framework window this is (for the close event), or null.
  virtual ruvo::Window* window() = 0;
  // Asks the window to close: fires its close event; false when a listener
  // prevented it. A window already destroyed answers true.
  virtual bool close() = 0;
  // Whether the native window still exists.
  virtual bool hasNative() = 0;
  // Fires the window's close listeners with the event.
  virtual void fireClose(CloseEvent& e) = 0;
  // Records the window's state, closes the native window and runs the
  // window-closed handling.
  virtual void destroy() = 0;
  // The window's own menu (may be none).
  virtual std::shared_ptr<ruvo::Menu> menu() { return nullptr; }
  // The platform window, none before it is made and after it is destroyed.
  virtual platform::Window* native() { return nullptr; }
};

// The framework pieces the application object calls into, installed by the
// packages that provide them. A piece left empty is not part of the program.
struct AppServices {
  // The open windows, a copy taken under the window-list lock.
  std::function<std::vector<std::shared_ptr<AppWindow>>()> windows;
  std::function<ruvo::Window*()> focusedWindow;
  std::function<void()> saveWindowStates;
  // Writes the typed page client to a path (RUVO_GENERATE).
  std::function<base::Error(const std::string&)> writeClient;
  std::function<void()> cleanUpdateLeftovers;
  // Starts the program again with these arguments.
  std::function<void(const std::vector<std::string>&)> relaunchNow;
  // Menus: a snapshot of a live menu (null for none), the default menu bar,
  // and click dispatch.
  std::function<std::shared_ptr<const platform::Menu>(const std::shared_ptr<Menu>&)> snapshotMenu;
  std::function<std::shared_ptr<Menu>()> defaultMenu;
  std::function<void(int64_t, ruvo::Window*)> menuItemClicked;
  // A framework window's platform window (none when absent) and the window
  // that hosts an embedded or auxiliary window (none otherwise).
  std::function<platform::Window*(ruvo::Window*)> nativeWindow;
  std::function<ruvo::Window*(ruvo::Window*)> hostWindow;
  // Theme: hands a chosen source to the back end; reacts to a system change.
  std::function<void()> applyThemeSource;
  std::function<void()> themeChanged;
  // Locale: start-up, and a change of the system's locale.
  std::function<void()> startLocale;
  std::function<void()> systemLocaleChanged;
  // A new shown locale or region for every window's native content, and a
  // new shown locale (tag, right-to-left) for every page window.
  std::function<void()> contentLocaleChanged;
  std::function<void(const std::string&, bool)> pagesLocaleChanged;
  // Clipboard: flush lazy data at quit; close at the end.
  std::function<void()> flushClipboard;
  std::function<void()> closeClipboard;
  std::function<void()> stopFileWatches;
  // Service module callbacks.
  std::function<void(const std::string&)> powerEvent;
  std::function<void(int64_t)> hotkeyPressed;
  std::function<void(const std::string&)> notificationClicked;
  std::function<void(NetworkStatus)> networkChanged;
  std::function<void(platform::MediaCommand, platform::Duration)> mediaCommand;
  // Starts the quit-signal watcher.
  std::function<void()> watchSignals;
  // Ends the process (forced stop).
  std::function<void(int)> exitProcess;
};

class Dock {
 public:
  std::shared_ptr<ruvo::Menu> Menu() const {
    std::lock_guard lock(mu_);
    return menu_;
  }
  void SetMenu(std::shared_ptr<ruvo::Menu> m) {
    std::lock_guard lock(mu_);
    menu_ = std::move(m);
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<ruvo::Menu> menu_;
};

class JumpList {
 public:
  std::mutex mu;
  std::vector<platform::JumpListTask> tasks;
};


class Application {
 public:
  // How long the event loop may take to stop before the process is ended.
  static constexpr std::chrono::seconds kQuitGrace{3};
  // How much longer the process waits, past kQuitGrace, for keychain
  // writes still under way: ending it then would lose the secret.
  static constexpr std::chrono::seconds kSecretWriteGrace{20};

  Application(MainLoop& loop, base::Clock& clock, AppServices services);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Main thread, once: starts the back end and blocks until the loop ends.
  base::Error Run();
  void WhenReady(std::function<void()> f);
  bool IsReady() const;
  void Quit();
  void Relaunch(std::vector<std::string> args = {});

  std::string Name() const;
  std::string Version() const;
  std::string ActivationPolicy() const;
  void SetName(std::string name);
  void SetVersion(std::string version);
  void SetActivationPolicy(std::string policy);

  void SetMenu(std::shared_ptr<ruvo::Menu> menu);
  std::shared_ptr<ruvo::Menu> Menu() const;

  // Named paths: an override, else the platform default (created on the way
  // for the application's own folders).
  base::Result<std::string> Path(const PathName& name) const;
  // The same path without creating anything.
  base::Result<std::string> pathOf(const PathName& name) const;
  void SetPath(const PathName& name, std::string path);

  using Remove = std::function<void()>;
  Remove OnReady(std::function<void()> f) { return onReady.add(std::move(f)); }
  Remove OnWindowAllClosed(std::function<void()> f) { return onWindowAllClosed.add(std::move(f)); }
  Remove OnBeforeQuit(std::function<void(QuitEvent*)> f) { return onBeforeQuit.add(std::move(f)); }
  Remove OnWillQuit(std::function<void(QuitEvent*)> f) { return onWillQuit.add(std::move(f)); }
  Remove OnQuitCanceled(std::function<void()> f) { return onQuitCanceled.add(std::move(f)); }
  Remove OnQuit(std::function<void()> f) { return onQuit.add(std::move(f)); }
  Remove OnActivate(std::function<void(bool)> f) { return onActivate.add(std::move(f)); }
  Remove OnDidBecomeActive(std::function<void()> f) { return onDidBecomeActive.add(std::move(f)); }
  Remove OnDidResignActive(std::function<void()> f) { return onDidResignActive.add(std::move(f)); }
  Remove OnOpenURL(std::function<void(std::string)> f) { return onOpenURL.add(std::move(f)); }
  Remove OnOpenFile(std::function<void(std::string)> f) { return onOpenFile.add(std::move(f)); }
  Remove OnWindowCreated(std::function<void(ruvo::Window*)> f) { return onWindowCreated.add(std::move(f)); }
  Remove OnNotificationClick(std::function<void(std::string)> f) {
    return onNotificationClick.add(std::move(f));
  }

  ruvo::Dock Dock;
  ruvo::JumpList JumpList;

  // ---- framework-internal ----

  // The back end's callbacks.
  platform::AppHandler& handler();
  // The application's installed pieces; set before Run.
  AppServices& services() { return services_; }
  MainLoop& loop() { return loop_; }
  base::Clock& clock() { return clock_; }

  // Called by the window layer when the last window has gone.
  void lastWindowClosed();
  // Delivers launch arguments relative to a base folder: URLs of handled
  // schemes to onOpenURL, documents to onOpenFile.
  void deliverArgs(const std::vector<std::string>& args, const std::string& base);

  // The package information, asked of the back end once.
  PackageInfo packageInfo() const;
  bool initialized() const { return initialized_.load(); }
  // Run has been entered.
  bool running() const {
    std::lock_guard lock(mu_);
    return running_;
  }
  // The locale machinery, once installed (installLocale).
  std::shared_ptr<i18n::LocaleState> locale() const { return std::atomic_load(&locale_); }
  void setLocale(std::shared_ptr<i18n::LocaleState> l) { std::atomic_store(&locale_, std::move(l)); }
  bool quitting() const { return quitting_; }
  bool stopping() const { return stopping_; }
  bool ended() const { return ended_; }
  // Script evaluation in pages fails once this is set.
  bool eventLoopStopped() const { return eventLoopStopped_.load(); }
  // Windows show without activating while this is set.
  bool startInactive() const { return startInactive_.load(); }
  void clearStartInactive() { startInactive_ = false; }
  // Blocks until readiness (window creation off the main thread).
  void waitReady();
  // A keychain write begins or ends (any thread). A forced stop waits
  // while one is under way, kSecretWriteGrace at most.
  void secretWriteBegan();
  void secretWriteEnded();

  listeners<void()> onReady, onWindowAllClosed, onQuitCanceled, onQuit, onDidBecomeActive,
      onDidResignActive;
  listeners<void(QuitEvent*)> onBeforeQuit, onWillQuit;
  listeners<void(bool)> onActivate;
  listeners<void(std::string)> onOpenURL, onOpenFile, onNotificationClick;
  listeners<void(ruvo::Window*)> onWindowCreated;
  // Fired on a change of displays; no component of the app registers one.
  listeners<void()> onDisplaysChanged;

 private:
  class Handler;

  platform::Backend& backend() { return loop_.backend(); }
  void handleReady();
  void quitStep();
  bool prepareQuit();
  void stopLoop();
  void loopStopping();
  void forceStop();
  void endSession();
  void finish();
  void relaunchStep(std::vector<std::string> args);
  bool quitRequested();
  void terminating();
  void installMenu(const std::shared_ptr<ruvo::Menu>& menu);
  // The override of a named path, empty when none is set.
  std::string pathOverride(const PathName& name) const;

  MainLoop& loop_;
  base::Clock& clock_;
  AppServices services_;
  std::unique_ptr<Handler> handler_;

  mutable std::mutex mu_;
  std::string name_, version_, policy_, dmabuf_;
  bool running_ = false;
  bool ready_ = false;
  std::vector<std::function<void()>> whenReady_;
  std::shared_ptr<ruvo::Menu> menu_;
  bool menuSet_ = false;
  std::map<PathName, std::string> paths_;
  std::condition_variable readyCv_;
  int secretWrites_ = 0;       // keychain writes under way
  bool stopDeferred_ = false;  // a forced stop waits for them

  std::once_flag finished_;
  // Written on the main thread only.
  bool quitting_ = false;
  bool stopping_ = false;
  bool ended_ = false;
  bool relaunch_ = false;
  std::vector<std::string> relaunchArgs_;
  std::atomic<bool> initialized_{false};
  std::atomic<bool> eventLoopStopped_{false};
  std::atomic<bool> startInactive_{false};
  base::Timer graceTimer_;
  base::Timer secretGraceTimer_;
  bool secretGraceOver_ = false;  // main thread only
  mutable std::once_flag pkgOnce_;
  mutable PackageInfo pkg_;
  std::shared_ptr<i18n::LocaleState> locale_;
};

// The process's application object.
Application& App();

// The application the framework's modules serve: App(), unless another one
// was installed (tests install their own).
Application& currentApp();
void setCurrentApp(Application* app);

}  // namespace ruvo
