// The back end's lifecycle: the record, Init (native classes, NSApp, the
// application delegate, the run-loop source of the main-thread queue, the
// observers), the event loop (Run, Step, Wake, Quit) and the queue that
// carries work from other threads to the main thread.
//
// The operations of the application-level services are added by their own
// files (app controller, menus, ...); those not written yet (clipboard,
// dialogs, notifications, ...) are left to a subclass.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "ruvo/internal/darwin/clipboard.h"
#include "ruvo/internal/darwin/dialog.h"
#include "ruvo/internal/darwin/objc.h"
#include "ruvo/internal/darwin/power.h"
#include "ruvo/internal/darwin/system.h"
#include "ruvo/internal/darwin/window.h"
#include "ruvo/internal/platform/platform.h"

namespace ruvo::darwin {

// The subtype of the application-defined event that Wake posts and Step drops.
inline constexpr int16_t kWakeSubtype = 29302;
inline constexpr uint64_t kEventTypeApplicationDefined = 15;

class Backend;

// The application controller: a view of the back end.
class appController final : public platform::AppController {
 public:
  explicit appController(Backend* b) : b(b) {}
  Backend* b;

  void Activate() override;
  base::Error AddRecentDocument(const std::string& path) override;
  void AllowForeground() override;
  std::string Badge() override;
  int64_t Bounce(bool critical) override;
  void CancelBounce(int64_t id) override;
  void ClearBrowsingData(platform::DataStore* store, platform::SiteData kinds, platform::DoneFunc done) override;
  void ClearCookies(platform::DataStore* store, platform::DoneFunc done) override;
  base::Error ClearRecentDocuments() override;
  void CompileContentRules(const std::string& id, const std::string& json, const std::string& extra,
                           std::function<void(std::shared_ptr<void>, base::Error)> done) override;
  void DeleteCookie(platform::DataStore* store, const platform::CookieKey& key, platform::DoneFunc done) override;
  void Hide() override;
  bool IsActive() override;
  bool IsHidden() override;
  bool IsURLSchemeRegistered(const std::string& scheme, const std::string& a, const std::string& c) override;
  void ListCookies(platform::DataStore* store, const std::string& url,
                   std::function<void(std::vector<platform::Cookie>, base::Error)> done) override;
  base::Result<std::shared_ptr<platform::DataStore>> NewDataStore(const platform::DataStoreOptions& o) override;
  bool OpenAtLogin(const std::string& a, const std::string& c, const std::string& d) override;
  bool OpenedAtLogin() override;
  std::pair<platform::PackageInfo, bool> Package() override;
  std::vector<std::string> PreferredLanguages() override;
  platform::Region Region() override;
  base::Error RegisterURLScheme(const std::string& scheme, const std::string& a, const std::string& c) override;
  bool SaveLocale(const std::string& tag) override;
  std::pair<std::string, bool> SavedLocale() override;
  void SetActivationPolicy(const std::string& name) override;
  void SetBadge(const std::string& text) override;
  void SetCookie(platform::DataStore* store, const platform::Cookie& c, platform::DoneFunc done) override;
  base::Error SetDockIcon(const platform::Bytes& png) override;
  void SetDockMenu(std::shared_ptr<const platform::Menu> menu) override;
  base::Error SetJumpList(const platform::JumpList& list) override;
  void SetLanguages(const std::vector<std::string>& tags, bool rightToLeft) override;
  base::Error SetOpenAtLogin(bool enabled, const std::string& a, const std::string& c,
                             const std::string& d) override;
  void ShowAboutPanel(const platform::AboutPanelOptions& o) override;
  void Unhide() override;
  base::Error UnregisterURLScheme(const std::string& scheme, const std::string& a, const std::string& c) override;
  void WithActivationToken(const std::string& token, const std::function<void()>& fn) override;
};

// "ruvo: invalid image data".
const base::Error& errInvalidImage();

// The now-playing service: accepted and ignored.
class nowPlaying final : public platform::NowPlaying {
 public:
  void Set(const platform::NowPlayingInfo&) override {}
};

// The progress bar drawn over the dock tile: all nil while none is shown.
struct dockProgressViews {
  id view = nullptr;
  id icon = nullptr;
  id track = nullptr;
  id fill = nullptr;
};

class Backend : public platform::Backend, public platform::RadicalIdeographSource {
 public:
  // Loads the bridge; the maps start empty.
  Backend();
  // The font service's answer (ideographs.cpp).
  std::unique_ptr<std::map<uint32_t, uint32_t>> RadicalIdeographs(
      const std::string& postScriptName, const std::vector<uint32_t>& codePoints) override;
  // Gives back what Init made: the delegate (first taken from the
  // application and the notification centres) and the run-loop source.
  ~Backend() override;

  base::Error Init(platform::AppHandler* handler, const platform::AppOptions& options) override;
  bool IsMainThread() override;
  std::string Name() override;
  void Quit() override;
  base::Error Run() override;
  void Signal() override;
  void Step() override;
  void Wake() override;

  platform::AppController& App() override { return controller; }
  platform::Shell& Shell() override { return shellService; }
  platform::Screen& Screen() override { return screenService; }
  platform::Theme& Theme() override { return themeService; }
  platform::Clipboard& Clipboard() override { return clipboardService; }
  platform::Power& Power() override { return powerService; }
  platform::Dialogs& Dialogs() override { return dialogService; }
  platform::Network& Network() override { return networkService; }
  bool WebViewAvailable() override;
  // Menus.
  void SetApplicationMenu(std::shared_ptr<const platform::Menu> menu) override;
  void UpdateMenuItem(const platform::MenuItem& item) override;
  void PopupMenu(std::shared_ptr<const platform::Menu> menu, platform::Window* w,
                 std::optional<platform::Point> at) override;
  // Native windows.
  base::Result<std::shared_ptr<platform::Window>> NewWindow(const platform::WindowOptions& options,
                                                            platform::WindowHandler* handler) override;
  // Status-bar items.
  base::Result<std::shared_ptr<platform::Tray>> NewTray(platform::TrayHandler* h) override;
  // Global hot keys.
  base::Error RegisterHotkey(int64_t id, const std::string& accelerator) override;
  void UnregisterHotkey(int64_t id) override;
  // Keychain secrets and file replacement.
  platform::Secrets& Secrets() override;
  base::Error ReplaceFile(const std::string& target, const std::string& replacement) override;
  // Installed applications.
  base::Result<std::vector<platform::Application>> Applications() override;
  // User notifications.
  bool NotificationsSupported() override;
  void ShowNotification(const platform::Notification& n, platform::DoneFunc done) override;
  void RemoveNotification(const std::string& id) override;
  void RemoveAllNotifications() override;
  platform::NowPlaying& NowPlaying() override { return nowPlayingService; }
  // Makes the notification delegate and hands it to the notification
  // centre, when notifications are supported.
  void attachNotificationDelegate();
  // File watching.
  base::Result<std::shared_ptr<platform::FileWatch>> NewFileWatch(
      std::function<void(const platform::FileWatchNotice&)> notify) override;

  // Runs fn now on the main thread, else posts it.
  void runOnMain(std::function<void()> fn);
  // Appends fn to the main-thread queue and signals. Any thread.
  void post(std::function<void()> fn);
  // Posts an application-defined event with this subtype at the front.
  void postEvent(int16_t subtype);
  // Shows the dock tile's progress bar (any non-empty state) or removes it.
  void setDockProgress(const std::string& state, double value);
  // The application's native windows known here, front to back.
  std::vector<window*> windowsFrontToBack();
  // Gives the windows' system-drawn parts the application's appearance.
  void refreshSystemBackings();
  // Closes the popovers held open over modal windows on a click elsewhere
  // (the clicked NSWindow, or nil).
  void closeHeldPopovers(id clicked);

  // The record.
  platform::AppHandler* h = nullptr;
  id app = nullptr;
  id delegate = nullptr;
  // The main-thread queue's run-loop source, published once Init has made it
  // (with mainLoop set before): Signal reads it from any thread, also before.
  std::atomic<void*> source{nullptr};
  void* mainLoop = nullptr;
  bool background = false;
  std::map<id, window*> byDelegate, byWebView, byNSWindow;
  std::map<id, surface*> bySurface;
  std::map<id, accessibilityElement*> byAccess;
  bool quitAfterModal = false;
  bool orderingChildren = false;
  bool openedAtLogin = false;
  // A notification held back until the user answers the authorization
  // question.
  struct waitingNotification {
    platform::Notification n;
    platform::DoneFunc done;
  };
  id notifyDelegate = nullptr;
  bool notifyAnswered = false;
  std::vector<waitingNotification> notifyWaiting;
  id menuTarget = nullptr;
  std::map<id, class tray*> trays;
  std::map<int64_t, void*> hotkeys;
  dockProgressViews dockProgress;
  bool hkInstalled = false;
  id dockMenu = nullptr;
  int64_t dockMenuOwner = 0;
  appController controller{this};
  shell shellService;
  screen screenService;
  theme themeService{this};
  clipboard clipboardService;
  nowPlaying nowPlayingService;
  power powerService{this};
  dialogs dialogService;
  network networkService{this};

  // Each drain runs at most the functions queued when it began, plus those
  // that the running functions post on the main thread; later posts from
  // other threads wait for the next turn, so a steady producer cannot keep
  // the loop from its events. Off: drain until the queue is empty.
  bool boundDrain = true;
};

// The back end that Init ran on.
Backend* currentBackend();
// Posts fn to the main thread through the current back end, from any thread;
// false when there is none. Threads that hold no reference of their own to
// the back end post here: the back end is not destroyed while this runs.
bool postToCurrent(std::function<void()> fn);

// Defines the native classes once per process.
void registerClasses();
void registerAppDelegate();
// Defines RuvoNotificationDelegate when the system has a notification centre.
void registerNotificationDelegate();
// The installed application's bundle path: on this system a desktop entry,
// the counterpart of a ".app" folder.
bool isBundlePath(const std::string& path);
// The hour cycle a date-format pattern writes: 12 for "h" or "K", 24 for
// "H" or "k" (the first outside quoted text decides), 0 for neither.
int hourCycle(std::string_view pattern);
// Whether the launch under way was made as a login item.
bool launchedAsLoginItem();
// The login item's autostart entry: the Linux counterpart of the launch
// agent, in $XDG_CONFIG_HOME/autostart; an error for identifiers that are
// no file name.
base::Result<std::string> launchAgentPath(const std::string& identifier);
// An Exec value of a desktop entry running the program with the arguments:
// each quoted, "%" doubled, backslashes escaped; a newline is refused.
base::Result<std::string> execLine(const std::vector<std::string>& args);
// Whether the bundle's information declares the URL scheme (any letter case).
bool declaresScheme(id bundle, const std::string& scheme);

// The name of the notification of a change of the current locale.
id currentLocaleDidChange();

}  // namespace ruvo::darwin
