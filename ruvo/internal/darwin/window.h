// The window-level back end's records as the application services see
// them: the native window and surface records, the print-job table.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "ruvo/internal/darwin/objc.h"
#include "ruvo/internal/platform/platform.h"
#include "ruvo/internal/platform/window.h"

namespace ruvo::darwin {

struct surface;
class Backend;

// A native window of the back end: an NSWindow, NSPanel or flyout panel
// with its delegate and content view. It implements the platform window;
// the web-page operations answer as a window without a page does.
struct window final : platform::Window, platform::InputRegionWindow {
  Backend* b = nullptr;
  platform::WindowHandler* h = nullptr;
  platform::WindowOptions opts;
  id win = nullptr;       // its NSWindow
  id view = nullptr;      // the content view
  id web = nullptr;       // its web view, or nil
  id delegate = nullptr;  // its RuvoWindowDelegate
  id ucc = nullptr;
  id effect = nullptr;
  bool glass = false;
  bool keepActive = false;
  std::optional<platform::Color> tint;
  int64_t radius = 0;
  bool systemBacking = false;
  bool glassClear = false;
  id backing = nullptr;
  window* parent = nullptr;
  bool hiddenWithParent = false;
  int64_t hiddenRank = 0;
  bool orderPending = false;
  bool hidMiniaturized = false;
  bool onTop = false;
  bool attached = false, childrenAttached = false;
  platform::Flyout flyout;
  platform::Size flyoutSize;
  bool ignoreMouse = false, ignoring = false;
  std::optional<std::vector<platform::Rect>> inputRegion;  // none: the whole window takes input
  id lastMouseDown = nullptr;  // the last left press (retained), where window drags start
  bool dragging = false;       // the window manager moves the window from our drag
  std::vector<std::string> dropped;
  int64_t attention = 0;
  bool maximized = false;
  bool auxiliary = false;
  bool closed = false;
  bool sheet = false;
  std::optional<platform::Point> trafficLights;
  struct surface* surface = nullptr;
  // A flyout shown as a popover: its NSPopover and view controller (owned);
  // the popover's own window is win while it is shown.
  id popover = nullptr;
  id popoverController = nullptr;
  bool popoverClosing = false;  // hidden by us: the close is no dismissal
  bool popoverHeld = false;     // kept open while a modal window is over it
  std::vector<window*> webViews;
  window* host = nullptr;
  // An embedded web view (webview_embed.cpp): an outside view handed over
  // (no delegate, not in the lookup tables), its two containers (the clip
  // below the host's surface view and the pane in it, both retained), and
  // whether the pointer is over the uncovered page.
  bool foreign = false;
  id clip = nullptr;
  id pane = nullptr;
  bool pointerIn = false;
  // The platform web view that stands for this embedded view.
  std::weak_ptr<platform::WebView> embedded;
  // Keeps the record alive while native callbacks can reach it: set at
  // creation, dropped after the teardown.
  std::shared_ptr<window> self;

  // platform::Window
  void Blur() override;
  platform::Rect Bounds() override;
  void Center() override;
  void Close() override;
  platform::Rect ContentBounds() override;
  void FlashFrame(bool on) override;
  void Focus() override;
  platform::NativeHandle Handle() override;
  bool HasShadow() override;
  void Hide() override;
  bool IsAlwaysOnTop() override;
  bool IsClosable() override;
  bool IsFocused() override;
  bool IsFullScreen() override;
  bool IsMaximizable() override;
  bool IsMaximized() override;
  bool IsMinimizable() override;
  bool IsMinimized() override;
  bool IsMovable() override;
  bool IsResizable() override;
  bool IsVisible() override;
  void Maximize() override;
  void Minimize() override;
  double Opacity() override;
  void PlaceFlyout(const platform::Flyout& f, platform::Size size) override;
  void Restore() override;
  void SetActiveAppearance(bool on) override;
  void SetAlwaysOnTop(bool on) override;
  void SetAutoHideMenu(bool) override {}
  void SetBackgroundColor(platform::Color c) override;
  void SetBounds(platform::Rect r) override;
  void SetClosable(bool on) override;
  void SetContentBounds(platform::Rect r) override;
  void SetContentProtection(bool on) override;
  void SetDocumentEdited(bool on) override;
  void SetFullScreen(bool on) override;
  void SetHasShadow(bool on) override;
  base::Error SetIcon(const platform::Bytes&) override { return {}; }
  void SetIgnoreMouseEvents(bool on) override;
  void SetInputRegion(const std::optional<std::vector<platform::Rect>>& region) override;
  void SetMaximizable(bool on) override;
  void SetMaximumSize(platform::Size s) override;
  void SetMenu(std::shared_ptr<const platform::Menu>) override {}
  void SetMinimizable(bool on) override;
  void SetMinimumSize(platform::Size s) override;
  void SetMovable(bool on) override;
  void SetOpacity(double o) override;
  void SetProgressBar(const std::string& mode, double fraction) override;
  void SetRepresentedFile(const std::string& path) override;
  void SetResizable(bool on) override;
  void SetSkipTaskbar(bool) override {}
  void SetTitle(const std::string& title) override;
  void SetVibrancy(const std::string& material) override;
  void SetVibrancyTint(std::optional<platform::Color> tint) override;
  void SetVisibleOnAllWorkspaces(bool on) override;
  void SetWindowButtonsTheme(const std::string&) override {}
  void Show() override;
  void ShowInactive() override;
  void StartDrag() override;
  platform::Surface* Surface() override;
  std::string Title() override;
  platform::TitleBar TitleBar() override;
  void TitleBarDoubleClicked() override;
  void Unmaximize() override;

  // platform::Page (webview.cpp): the web view's page; a window without
  // one answers as having no page.
  void CallAsyncFunction(const std::string& body, std::function<void(std::string, base::Error)> done) override;
  bool CanGoBack() override;
  bool CanGoForward() override;
  void CapturePage(std::function<void(platform::Bytes, base::Error)> done) override;
  platform::CaptureState CaptureState(platform::CaptureKind kind) override;
  void CloseDevTools() override;
  std::vector<std::string> DroppedFiles() override;
  void Eval(const std::string& script) override;
  int64_t GPUProcessID() override;
  void GoBack() override;
  void GoForward() override;
  bool IsAudible() override;
  bool IsAudioMuted() override;
  bool IsDevToolsOpened() override;
  bool IsLoading() override;
  void LoadFile(const std::string& path, const std::string& readAccess) override;
  void LoadHTML(const std::string& html, const std::string& baseURL) override;
  void LoadURL(const std::string& url) override;
  void OpenDevTools() override;
  void PictureInPictureActive(std::function<void(bool)> done) override;
  void Print() override;
  void PrintToPDF(const platform::PDFOptions&, std::function<void(platform::Bytes, base::Error)> done) override;
  int64_t ProcessID() override;
  void TerminateWebProcess() override;
  void Reload(bool ignoreCache) override;
  bool RestoreSessionState(const platform::Bytes& state) override;
  platform::Bytes SessionState() override;
  void SetAudioMuted(bool mute) override;
  void SetCaptureState(platform::CaptureKind kind, platform::CaptureState state) override;
  void SetContentRules(const std::vector<std::shared_ptr<void>>& rules) override;
  void SetUserAgent(const std::string& ua) override;
  void SetUserScripts(const std::vector<platform::UserScript>& scripts) override;
  void SetZoom(double zoom) override;
  void StopLoading() override;
  void TogglePictureInPicture() override {}
  std::string URL() override;
  std::string UserAgent() override;
  platform::NativeHandle WebViewHandle() override { return reinterpret_cast<platform::NativeHandle>(web); }
  double Zoom() override;

  // The web view (webview.cpp).
  bool observesAudio = false;
  bool observesCapture[3] = {false, false, false};
  bool programmatic = false;
  bool captureMuted[3] = {false, false, false};
  bool pipActive = false;
  bool pageCacheOff = false;
  std::string provisionalURL;
  struct downloadRecord {
    std::string url, path;
  };
  std::map<id, downloadRecord> downloads;
  std::string readAccess;  // the folder LoadFile lets file pages read
  void createWebView(double width, double height);
  void addUserScripts(double zoom);
  void stopObserving();
  // The web half of the teardown: observers, handlers, scripts, delegates.
  void closeWeb();
  void captureChanged(platform::CaptureKind kind);
  void loadFailed(id error, const std::string& fallbackURL);
  void leavingPage() {}
  // Decides an authentication challenge of the page (auth.cpp).
  void authChallenge(id challenge, Block completion);

  // Embedded web views (webview_embed.cpp).
  void closeWebView();
  void tabInto(bool backwards);
  void tabOut(bool backwards);
  void clipBackground(platform::Color c);
  void pressed(id event, int64_t button);
  bool covered(id event);
  void leave(id event);
  bool hasKeyboard();
  void focusEmbedded();
  // Closes the embedded views, the last first.
  void closeWebViews();

  // The creation steps and the teardown.
  void create();
  void createFlyout();
  void fillWindow(int64_t radius, double x, double y, double width, double height);
  void createContent(double x, double y, double width, double height);
  void cleanup();
  void layoutTrafficLights();
  // Backgrounds, rounding and effect views.
  void roundContent(int64_t radius);
  void roundEffect();
  void fillSystemBacking();
  int64_t effectState() const;
  void applyTint();
  void clearForGlass();
  void restoreBacking();
  void removeEffect();
  // Flyouts.
  void showFlyout(bool focus);
  void hideFlyout();
  void dismissFlyout();
  // A modal window whose parent is a flyout: shown over it and kept in
  // front of it.
  bool overFlyout() const { return opts.Modal && parent && parent->opts.Flyout.has_value(); }
  void showOverFlyout(bool activate);
  void leaveFlyout();
  // The visible modal window over this flyout, or null.
  window* modalChild();
  // Popovers (popover.cpp).
  struct popoverPlace {
    id view = nullptr;
    uint64_t edge = 0;
    NSRect rect{};
  };
  void createPopover(double x, double y, double width, double height);
  popoverPlace popoverAnchor();
  void showPopover();
  void placePopover();
  void hidePopover();
  void closePopover();
  void cleanupPopover();
  void adoptPopoverWindow();
  void highlightTray(bool on);
  void holdPopover();
  // Window drags (window_drag.cpp): records a left press; forgets the
  // record of this window; the system starts moving the window.
  void pressedLeft(id event);
  void forgetDrag();
  void willMove();
  // Child windows (child_window.cpp).
  bool isChild() const;
  bool hasChildren();
  bool onScreen();
  std::vector<window*> children(bool withHidden);
  id frontmost(window* shown);
  void orderAbove(id other);
  void showAboveParent(bool activate);
  void orderChildrenLater();
  id orderChildren();
  void hideChildren();
  void hideTree();
  void applyLevel();
  void releaseChildren();
  void attach();
  void attachChildren();
  void detach();
  void leftFullScreen();
};

// The popover delegate methods of RuvoWindowDelegate (popover.cpp).
std::vector<MethodDef> popoverDelegateMethods();
// Closes held popovers on a click outside them (popover.cpp).
void watchOutsideClicks(Backend* b);

// Defines RuvoWindow, RuvoPanel, RuvoFlyout and RuvoWindowDelegate once.
void registerWindowClasses();
// The web callbacks of RuvoWindowDelegate (webview.cpp), and its
// observation of the web view's key paths.
std::vector<MethodDef> webDelegateMethods();
void webObserved(id delegate, SEL s, id keyPath, id object, id change, void* context);
// Defines RuvoWebView and RuvoSchemeHandler once (webview.cpp, scheme.cpp).
void registerWebViewClasses();
// The methods of RuvoWebView for embedded views, and RuvoClipView
// (webview_embed.cpp).
std::vector<MethodDef> embeddedWebViewMethods();
void registerClipViewClass();
// The key-view selection of the window classes: focus leaving an embedded
// web view goes through its tab-out (webview_embed.cpp).
std::vector<MethodDef> keyViewMethods(const char* className);
// The embedded web view a native view lies in (walking up its superviews),
// or null.
window* webViewOf(id view);

// An AppKit rectangle of a framework one (origin bottom left of the primary
// screen).
NSRect rectToMac(const platform::Rect& r);

// The native record of a framework window of this back end; null for a
// window of another kind.
window* nativeWindow(platform::Window* w);

// An accessibility element of a surface.
struct accessibilityElement;

// A running print operation: the window, the caller's callback for the PDF
// bytes and the completion that takes the success flag.
struct printJob {
  struct window* w = nullptr;
  std::function<void(platform::Bytes, base::Error)> cb;
  std::function<void(bool)> done;
};

// An AppKit screen rectangle (origin bottom left of the primary display) in
// the framework's screen coordinates (origin top left, y downwards), each
// value rounded half away from zero.
platform::Rect rectFromMac(double x, double y, double width, double height);
// The frame height of the first screen; 0 when there is none.
double primaryScreenHeight();

// NSColor of 8-bit sRGB components (autoreleased).
id nsColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a);

// Print jobs by the context value handed to AppKit. Main thread only.
std::map<uintptr_t, printJob>& printJobs();

}  // namespace ruvo::darwin
