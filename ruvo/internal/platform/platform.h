// The platform contract, application level: the one Backend an operating
// system back end provides, the AppHandler through which it reports to the
// framework, and the service interfaces it hands out. Interfaces list their
// operations alphabetically. Unless said otherwise everything is called on
// the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "ruvo/internal/platform/menu.h"
#include "ruvo/platform_types.h"

namespace ruvo::platform {

using Bytes = std::vector<uint8_t>;
using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::system_clock::time_point;

// The general "operation not supported" condition; the unsupported error
// matches it through base::Is.
const base::Error& ErrUnsupported();
// "not supported on this platform": what an operation returns when the
// system cannot perform it. Test for it with base::Is(err, ErrUnsupported()).
base::Error Unsupported();
// "ruvo: secret not found": what Secrets::Secret returns for a missing item.
const base::Error& ErrSecretNotFound();
// "ruvo: the user does not allow notifications": what ShowNotification
// completes with when notifications are refused.
const base::Error& ErrNotificationsDenied();
// "file watch queue overflow": carried inside a file-watch notice when a
// driver lost events.
const base::Error& ErrWatchOverflow();

// ---- plain records ----

struct AppOptions {
  std::string Name;
  std::string ActivationPolicy;
  std::string DMABUFRenderer;
  bool Background = false;
};

struct Application {
  std::string Name, ID, Path;
};

struct PackageInfo {
  std::string Name, Version, Identifier;
  bool operator==(const PackageInfo&) const = default;
};

struct AboutPanelOptions {
  std::string ApplicationName, ApplicationVersion, Version, Copyright, Credits;
};

struct JumpListTask {
  std::string Title, Description, Path;
  std::vector<std::string> Args;
  std::string WorkingDir, IconPath;
  int64_t IconIndex = 0;
};

struct JumpList {
  std::vector<JumpListTask> Tasks;
};

struct NotificationSender {
  std::string ID, Name;
  Bytes Avatar;
};

struct Notification {
  std::string ID, Title, Subtitle, Body;
  bool Silent = false;
  std::string Group;
  Bytes Image;
  std::optional<NotificationSender> Sender;
};

// A set of media commands (NowPlayingInfo.Commands) or one command.
using MediaCommand = uint32_t;
inline constexpr MediaCommand MediaPlay = 1u << 0;
inline constexpr MediaCommand MediaPause = 1u << 1;
inline constexpr MediaCommand MediaTogglePlayPause = 1u << 2;
inline constexpr MediaCommand MediaStop = 1u << 3;
inline constexpr MediaCommand MediaNextTrack = 1u << 4;
inline constexpr MediaCommand MediaPreviousTrack = 1u << 5;
inline constexpr MediaCommand MediaSeek = 1u << 6;
inline constexpr MediaCommand MediaSkipForward = 1u << 7;
inline constexpr MediaCommand MediaSkipBackward = 1u << 8;

struct NowPlayingInfo {
  std::string Title, Artist, Album;
  Bytes Artwork;
  platform::Duration Duration{};
  platform::Duration Position{};
  double Rate = 0;
  std::string State;
  MediaCommand Commands = 0;
};

struct NetworkStatus {
  bool Online = false;
  bool Metered = false;
  bool operator==(const NetworkStatus&) const = default;
};

struct Point {
  int64_t X = 0, Y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  int64_t Width = 0, Height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  int64_t X = 0, Y = 0, Width = 0, Height = 0;
  bool operator==(const Rect&) const = default;
};

struct Display {
  int64_t ID = 0;
  std::string Label;
  Rect Bounds;
  Rect WorkArea;
  double ScaleFactor = 1;
  int64_t Rotation = 0;
  bool Internal = false;
  bool Primary = false;
};

enum class PointerAccuracy : uint8_t { None = 0, Coarse = 1, Fine = 2 };

struct Preferences {
  Color Accent;
  bool ReduceMotion = false, ReduceTransparency = false, HighContrast = false;
  double TextScale = 1;
  PointerAccuracy Pointer = PointerAccuracy::Fine, AnyPointer = PointerAccuracy::Fine;
  bool NoHover = false, NoAnyHover = false;
};

struct FontRendering {
  std::string Antialias, Hinting, Subpixels;
};

struct Texts {
  std::string OK, Cancel, Open, Save, SelectFolder, About;
};

// The standard words in the shown language, kept process-wide and replaced
// whenever the shown locale changes. Before the first replacement: "OK",
// "Cancel", "Open", "Save", "Select Folder" and "About " followed by a NUL
// that stands for the application's name. Any thread.
std::shared_ptr<const Texts> CurrentTexts();
void SetTexts(Texts t);

struct MessageBoxOptions {
  std::string Type, Title, Message, Detail;
  std::vector<std::string> Buttons;
  int64_t DefaultID = 0, CancelID = 0;
  std::vector<int64_t> DestructiveIDs;
  std::string CheckboxLabel;
  bool CheckboxChecked = false;
};

struct MessageBoxResult {
  int64_t Response = 0;
  bool CheckboxChecked = false;
};

struct FileFilter {
  std::string Name;
  std::vector<std::string> Extensions;
  std::vector<std::string> MIMETypes;
};

struct OpenDialogOptions {
  std::string Title, DefaultPath, ButtonLabel, Message;
  std::vector<FileFilter> Filters;
  bool OpenFiles = false, OpenDirectories = false, Multiple = false, ShowHiddenFiles = false,
       CreateDirectories = false, TreatPackagesAsDirectories = false;
};

struct SaveDialogOptions {
  std::string Title, DefaultPath, ButtonLabel, Message, NameFieldLabel;
  std::vector<FileFilter> Filters;
  bool ShowHiddenFiles = false, CreateDirectories = false, TreatPackagesAsDirectories = false;
};

// A file's state as a watch saw it.
struct FileInfo {
  std::string Name;
  int64_t Size = 0;
  uint32_t Mode = 0;
  TimePoint ModTime{};
  bool IsDir = false;
  // The system's identity of the file, when System is set (taken by stat).
  bool System = false;
  uint64_t Device = 0, Inode = 0;
};

struct FileWatchTarget {
  uint64_t ID = 0;
  std::string Path;
  bool Directory = false;
  FileInfo Info;
  bool Subtree = false;
};

// Changed: something happened at the entry that the other kinds do not
// name; Unmount: the volume holding it went away.
enum class FileWatchKind : uint8_t { Changed = 0, Create = 1, Write = 2, Remove = 3, Rename = 4, Chmod = 5, Unmount = 6 };

struct FileWatchNotice {
  uint64_t Target = 0;
  FileWatchKind Kind = FileWatchKind::Write;
  std::string Name;
  base::Error Err;
};

struct Cookie {
  std::string Name, Value, Domain, Path;
  TimePoint Expires{};
  bool Secure = false, HTTPOnly = false;
  std::string SameSite;
};

struct CookieKey {
  std::string Name, Domain, Path;
};

struct DataStoreOptions {
  std::string ID;
  bool Ephemeral = false;
  std::string DataDir, CacheDir;
};

// Kinds of website data to clear.
struct SiteData {
  uint32_t bits = 0;
  static constexpr uint32_t Cookies = 1, Storage = 2, Databases = 4, Caches = 8,
                            ServiceWorkers = 16, Other = 1u << 31;
  // Every kind, including the ones without a bit of their own.
  bool All() const {
    constexpr uint32_t all = Cookies | Storage | Databases | Caches | ServiceWorkers | Other;
    return (bits & all) == all;
  }
  bool Has(uint32_t kind) const { return (bits & kind) != 0; }
};

// Reports whether a cookie applies to a URL, by the domain-match and
// path-match rules of RFC 6265 (expiry is not looked at).
bool CookieMatchesURL(const Cookie& c, std::string_view url);

// ---- interfaces ----

class Window;
class WindowHandler;
struct WindowOptions;
class Clipboard;
class Tray;
class TrayHandler;

// A website data store made by AppController::NewDataStore.
class DataStore {
 public:
  virtual ~DataStore() = default;
  virtual void Close() = 0;
};

using DoneFunc = std::function<void(base::Error)>;

class AppController {
 public:
  virtual ~AppController() = default;
  virtual void Activate() = 0;
  virtual base::Error AddRecentDocument(const std::string& path) = 0;
  virtual void AllowForeground() = 0;
  virtual std::string Badge() = 0;
  virtual int64_t Bounce(bool critical) = 0;
  virtual void CancelBounce(int64_t id) = 0;
  virtual void ClearBrowsingData(DataStore* store, SiteData kinds, DoneFunc done) = 0;
  virtual void ClearCookies(DataStore* store, DoneFunc done) = 0;
  virtual base::Error ClearRecentDocuments() = 0;
  // done receives the compiled rules as an opaque value.
  virtual void CompileContentRules(const std::string& id, const std::string& json,
                                   const std::string& extra,
                                   std::function<void(std::shared_ptr<void>, base::Error)> done) = 0;
  virtual void DeleteCookie(DataStore* store, const CookieKey& key, DoneFunc done) = 0;
  virtual void Hide() = 0;
  virtual bool IsActive() = 0;
  virtual bool IsHidden() = 0;
  virtual bool IsURLSchemeRegistered(const std::string& scheme, const std::string& a,
                                     const std::string& b) = 0;
  virtual void ListCookies(DataStore* store, const std::string& url,
                           std::function<void(std::vector<Cookie>, base::Error)> done) = 0;
  virtual base::Result<std::shared_ptr<DataStore>> NewDataStore(const DataStoreOptions& o) = 0;
  virtual bool OpenAtLogin(const std::string& a, const std::string& b, const std::string& c) = 0;
  virtual bool OpenedAtLogin() = 0;
  // The running application's own package, and whether it runs from one.
  virtual std::pair<PackageInfo, bool> Package() = 0;
  virtual std::vector<std::string> PreferredLanguages() = 0;
  virtual platform::Region Region() = 0;
  virtual base::Error RegisterURLScheme(const std::string& scheme, const std::string& a,
                                        const std::string& b) = 0;
  virtual bool SaveLocale(const std::string& tag) = 0;
  virtual std::pair<std::string, bool> SavedLocale() = 0;
  virtual void SetActivationPolicy(const std::string& name) = 0;
  virtual void SetBadge(const std::string& text) = 0;
  virtual void SetCookie(DataStore* store, const Cookie& c, DoneFunc done) = 0;
  virtual base::Error SetDockIcon(const Bytes& png) = 0;
  virtual void SetDockMenu(std::shared_ptr<const Menu> menu) = 0;
  virtual base::Error SetJumpList(const JumpList& list) = 0;
  virtual void SetLanguages(const std::vector<std::string>& tags, bool rightToLeft) = 0;
  virtual base::Error SetOpenAtLogin(bool enabled, const std::string& a, const std::string& b,
                                     const std::string& c) = 0;
  virtual void ShowAboutPanel(const AboutPanelOptions& o) = 0;
  virtual void Unhide() = 0;
  virtual base::Error UnregisterURLScheme(const std::string& scheme, const std::string& a,
                                          const std::string& b) = 0;
  // Runs fn with the activation token another process handed over applied.
  virtual void WithActivationToken(const std::string& token, const std::function<void()>& fn) = 0;
};

class Shell {
 public:
  virtual ~Shell() = default;
  virtual void Beep() = 0;
  virtual base::Result<Application> DefaultApp(const std::string& urlOrType) = 0;
  virtual base::Result<Bytes> FileIcon(const std::string& path, int64_t size) = 0;
  virtual base::Error OpenApplication(const std::string& path) = 0;
  virtual base::Error OpenExternal(const std::string& url) = 0;
  virtual base::Error OpenPath(const std::string& path) = 0;
  virtual base::Error PreviewItem(const std::string& path) = 0;
  virtual void ShowItemInFolder(const std::string& path) = 0;
  virtual base::Error TrashItem(const std::string& path) = 0;
  virtual base::Result<Bytes> TypeIcon(const std::string& type, int64_t size) = 0;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // parent may be null (a free-standing panel). done is called exactly once,
  // on the main thread.
  virtual void ShowMessageBox(Window* parent, const MessageBoxOptions& o,
                              std::function<void(MessageBoxResult, base::Error)> done) = 0;
  virtual void ShowOpenDialog(Window* parent, const OpenDialogOptions& o,
                              std::function<void(std::vector<std::string>, base::Error)> done) = 0;
  virtual void ShowSaveDialog(Window* parent, const SaveDialogOptions& o,
                              std::function<void(std::string, base::Error)> done) = 0;
};

class Theme {
 public:
  virtual ~Theme() = default;
  virtual platform::FontRendering FontRendering() = 0;
  virtual bool IsDark() = 0;
  virtual platform::Preferences Preferences() = 0;
  // "dark" or "light" force an appearance; any other name follows the system.
  virtual void SetSource(const std::string& name) = 0;
  virtual std::string UIFont() = 0;
};

using ReleaseFunc = std::function<void()>;

class Power {
 public:
  virtual ~Power() = default;
  virtual Duration IdleTime() = 0;
  virtual ReleaseFunc KeepAwake(bool display, const std::string& reason) = 0;
  virtual ReleaseFunc KeepRunning(const std::string& reason) = 0;
  virtual bool OnBattery() = 0;
  virtual void Watch() = 0;
};

class Screen {
 public:
  virtual ~Screen() = default;
  virtual Point CursorPoint() = 0;
  virtual std::vector<Display> Displays() = 0;
};

// Safe to call from any thread.
class Secrets {
 public:
  virtual ~Secrets() = default;
  virtual base::Error DeleteSecret(const std::string& service, const std::string& name) = 0;
  virtual base::Result<Bytes> Secret(const std::string& service, const std::string& name) = 0;
  virtual base::Error SetSecret(const std::string& service, const std::string& name,
                                const Bytes& value) = 0;
};

class Network {
 public:
  virtual ~Network() = default;
  virtual NetworkStatus Status() = 0;
  virtual void Watch() = 0;
};

class NowPlaying {
 public:
  virtual ~NowPlaying() = default;
  virtual void Set(const NowPlayingInfo& info) = 0;
};

class TrayHandler {
 public:
  virtual ~TrayHandler() = default;
  virtual void AppearanceChanged() = 0;
  virtual void Clicked() = 0;
  virtual void RightClicked() = 0;
};

class Tray {
 public:
  virtual ~Tray() = default;
  virtual Rect Bounds() = 0;
  virtual bool Dark() = 0;
  virtual void Destroy() = 0;
  virtual void PopUpMenu(std::shared_ptr<const Menu> menu) = 0;
  virtual void SetActivatable(bool on) = 0;
  virtual void SetID(const std::string& id) = 0;
  virtual base::Error SetImage(const Bytes& png, bool isTemplate) = 0;
  virtual void SetMenu(std::shared_ptr<const Menu> menu) = 0;
  virtual void SetTitle(const std::string& text) = 0;
  virtual void SetToolTip(const std::string& text) = 0;
  // Whether Destroy has let the native item go.
  virtual bool Destroyed() { return false; }
};

// Its operations run on the watch's own task, where notify is called too.
class FileWatch {
 public:
  virtual ~FileWatch() = default;
  virtual base::Error Add(const FileWatchTarget& target) = 0;
  virtual void Close() = 0;
  virtual void Remove(uint64_t id) = 0;
};

// Implemented by the framework; the back end calls every callback on the
// main thread.
class AppHandler {
 public:
  virtual ~AppHandler() = default;
  virtual void Activated(bool hasVisibleWindows) = 0;
  virtual void DidBecomeActive() = 0;
  virtual void DidResignActive() = 0;
  virtual void Dispatch() = 0;
  virtual void DisplaysChanged() = 0;
  virtual void HotkeyPressed(int64_t id) = 0;
  virtual void LocaleChanged() = 0;
  virtual void MediaCommand(platform::MediaCommand command, Duration position) = 0;
  virtual void MenuItemClicked(int64_t id) = 0;
  virtual void NetworkChanged(NetworkStatus status) = 0;
  virtual void NotificationClicked(const std::string& id) = 0;
  virtual void OpenFiles(const std::vector<std::string>& paths) = 0;
  virtual void OpenURLs(const std::vector<std::string>& urls) = 0;
  virtual void PowerEvent(const std::string& name) = 0;
  virtual bool QuitRequested() = 0;
  virtual void Ready() = 0;
  virtual void Terminating() = 0;
  virtual void ThemeChanged() = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual AppController& App() = 0;
  virtual base::Result<std::vector<Application>> Applications() = 0;
  // The one system clipboard, the same object for the whole run.
  virtual platform::Clipboard& Clipboard() = 0;
  virtual platform::Dialogs& Dialogs() = 0;
  virtual base::Error Init(AppHandler* handler, const AppOptions& options) = 0;
  // Callable from any thread; never blocks.
  virtual bool IsMainThread() = 0;
  virtual std::string Name() = 0;
  virtual platform::Network& Network() = 0;
  virtual base::Result<std::shared_ptr<FileWatch>> NewFileWatch(
      std::function<void(const FileWatchNotice&)> notify) = 0;
  virtual base::Result<std::shared_ptr<Tray>> NewTray(TrayHandler* handler) = 0;
  virtual base::Result<std::shared_ptr<Window>> NewWindow(const WindowOptions& options,
                                                          WindowHandler* handler) = 0;
  virtual bool NotificationsSupported() = 0;
  virtual platform::NowPlaying& NowPlaying() = 0;
  virtual void PopupMenu(std::shared_ptr<const Menu> menu, Window* window,
                         std::optional<Point> at) = 0;
  virtual platform::Power& Power() = 0;
  virtual void Quit() = 0;
  virtual base::Error RegisterHotkey(int64_t id, const std::string& accelerator) = 0;
  virtual void RemoveAllNotifications() = 0;
  virtual void RemoveNotification(const std::string& id) = 0;
  virtual base::Error ReplaceFile(const std::string& target, const std::string& replacement) = 0;
  virtual base::Error Run() = 0;
  virtual platform::Screen& Screen() = 0;
  virtual platform::Secrets& Secrets() = 0;
  virtual void SetApplicationMenu(std::shared_ptr<const Menu> menu) = 0;
  virtual platform::Shell& Shell() = 0;
  virtual void ShowNotification(const Notification& n, DoneFunc done) = 0;
  // Asks for one AppHandler::Dispatch on the main thread. Any thread, never
  // blocks; several signals may be answered by one dispatch.
  virtual void Signal() = 0;
  virtual void Step() = 0;
  virtual platform::Theme& Theme() = 0;
  virtual void UnregisterHotkey(int64_t id) = 0;
  virtual void UpdateMenuItem(const MenuItem& item) = 0;
  // Makes a Step that waits return. Any thread, never blocks.
  virtual void Wake() = 0;
  virtual bool WebViewAvailable() = 0;
};

}  // namespace ruvo::platform
