// The framework's window: made from WindowOptions with NewWindow, then shown,
// moved, resized, closed and listened to from any thread. Every operation
// runs on the main thread (a caller elsewhere waits for it). A window hosts
// either native content, attached through a surface connection, or a web
// page; behind it stands one native window of the back end.
#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/runner.h"
#include "ruvo/application.h"
#include "ruvo/internal/platform/platform.h"
#include "ruvo/internal/platform/window.h"
#include "ruvo/internal/surface/conn.h"
#include "ruvo/listeners.h"
#include "ruvo/transfer/transfer.h"

namespace base::json {
class Value;
}

namespace ruvo {

class Menu;

struct Point {
  int64_t X = 0, Y = 0;
  bool operator==(const Point&) const = default;
};

struct Rectangle {
  int64_t X = 0, Y = 0, Width = 0, Height = 0;
  bool operator==(const Rectangle&) const = default;
};

using TitleBarStyle = std::string;
using Vibrancy = std::string;
using ProgressState = std::string;

struct ProgressBar {
  ProgressState State;
  double Value = 0;
};

// Native content a window hosts instead of a web page. AttachContent is
// called once on the main thread while the window is made, with the
// connection whose window half is filled; the content fills its half.
class Content {
 public:
  virtual ~Content() = default;
  virtual void AttachContent(surface::Conn* conn) = 0;
};

// A user script of a page.
struct Script {
  std::string Source;
  // Run when the document has loaded, else at its start.
  bool AtDocumentEnd = false;
  bool AllFrames = false;
};

// The page settings of a window that the window itself reads.
class Session;

// A compiled content-blocking rule list (CompileContentRules).
struct ContentRules {
  std::string id;
  std::shared_ptr<void> list;  // the back end's compiled rules
  const std::string& ID() const { return id; }
};

// Compiles WebKit content-blocker rules (a JSON array of trigger and
// action pairs) under an identifier. Any thread; waits for the engine.
base::Result<ContentRules> CompileContentRules(const std::string& id, const std::string& json);

struct PageOptions {
  // Runs in every document before the page's own scripts; also in
  // sub-frames with PreloadAllFrames.
  std::string PreloadScript;
  bool PreloadAllFrames = false;
  std::vector<Script> Scripts;
  // Sub-frame navigations reach navigation listeners too.
  bool FrameNavigations = false;
  std::string UserAgent, UserAgentSuffix;
  double ZoomFactor = 0;
  bool SafariTabFocus = false;
  // 1 turns background throttling off, 1 allows autoplay.
  int BackgroundThrottling = 0, Autoplay = 0;
  bool SwipeNavigation = false, PinchZoom = false, PictureInPicture = false;
  // 0: on in builds not marked as production; 1: on; other values: off.
  int DevTools = 0;
  std::vector<std::string> TrustedOrigins;
  bool Untrusted = false;
  // A saved page session (Window::SessionState) restored at creation
  // instead of loading the URL.
  std::vector<uint8_t> SessionState;
  // The website data store the page uses; none for the default one.
  std::shared_ptr<ruvo::Session> Session;
  // Content-blocking rule lists applied to the page from its first load.
  std::vector<ruvo::ContentRules> ContentRules;
};

class Window;

struct WindowOptions {
  std::string Title{};
  std::string URL{};
  int64_t Width = 0, Height = 0;
  bool UseContentSize = false;
  int64_t X = 0, Y = 0;
  int64_t MinWidth = 0, MinHeight = 0, MaxWidth = 0, MaxHeight = 0;
  bool FitContent = false;
  bool Hidden = false;
  bool Frameless = false;
  ruvo::TitleBarStyle TitleBarStyle{};
  std::optional<Point> TrafficLightPosition{};
  int64_t TitleBarHeight = 0;
  bool HideWindowButtons = false;
  bool DisableResize = false, DisableMove = false, DisableMinimize = false, DisableMaximize = false,
       DisableClose = false, DisableFullScreen = false, DisableShadow = false;
  bool AlwaysOnTop = false, FullScreen = false, Maximized = false, SkipTaskbar = false,
       AutoHideMenuBar = false, Transparent = false;
  std::string BackgroundColor{};
  ruvo::Vibrancy Vibrancy{};
  std::string VibrancyTint{};
  int64_t CornerRadius = 0;
  double Opacity = 0;
  std::shared_ptr<Window> Parent{};
  bool Modal = false;
  bool Panel = false;
  PageOptions Page{};
  std::string StateKey{};
  std::shared_ptr<ruvo::Content> Content{};
};

// A light/dark colour pair; equal colours do not follow the theme.
struct Background {
  platform::Color light, dark;
  bool follows() const { return !(light == dark); }
};

// The colour syntax of window backgrounds and tints: "#rgb", "#rgba",
// "#rrggbb", "#rrggbbaa", rgb()/rgba() with 3 or 4 fields, "transparent".
base::Result<platform::Color> parseColor(std::string_view text);
// A colour, or light-dark(light, dark).
base::Result<Background> parseBackground(std::string_view text);

// Fit-to-content sizing of a window.
struct fitContent {
  platform::Size min, max;
  double zoom = 1;
  platform::Size size;
  struct measurement {
    double Width = 0, Height = 0, Scrollbar = 0, HorizontalScrollbar = 0;
  } content;
  bool told = false;
  // Fills ContentSize and FitWidth of a flyout's connection before the
  // content attaches.
  std::function<void(Window*, surface::Conn*)> native;
  std::function<void()> show;
  bool measured = false;

  // The size for a measured content (CSS pixels) under a height limit
  // (0: none); not ok for a negative or NaN measure.
  std::tuple<int64_t, int64_t, bool> fit(int64_t heightLimit, double w, double h, double sw,
                                         double sh, double zoom) const;
};

// The active data drag of the process.
struct dataSource;

class Window;
using WindowPtr = std::shared_ptr<Window>;
class WebView;
// Calls in flight, channels and page handlers of a window's page.
struct pageState;
std::shared_ptr<pageState> newPageState();
struct WebViewOptions;

// What a script evaluated in a page threw; the error's text is
// "ruvo: javascript error: " and the message.
struct EvalError {
  std::string Message;
};
base::Error evalError(std::string message);

// A window the page asks to open (window.open, a link to a new window).
struct WindowOpenRequest {
  std::string URL, FrameName;
  int64_t Width = 0, Height = 0;
  bool UserInitiated = false;
};
// Scheme "://" host of a page URL in lower case (a blob URL's inner one);
// "" when it does not parse.
std::string pageOrigin(const std::string& url);

// One message to a page: its text is head, value and tail in turn.
struct pageMessage {
  std::string head, value, tail;
  size_t len() const { return head.size() + value.size() + tail.size(); }
};

class Window final : public AppWindow, public std::enable_shared_from_this<Window> {
 public:
  ~Window() override;

  // ---- plain reads (any thread) ----
  int64_t ID() const { return id_; }
  std::shared_ptr<Window> Parent() const { return parent_; }
  bool IsPanel() const { return panel_; }
  bool IsFlyout() const { return flyout_.has_value(); }
  bool IsDestroyed() const { return destroyed_.load(); }

  // ---- operations (any thread; run on the main thread) ----
  void Focus();
  void Blur();
  void Minimize();
  void Maximize();
  void Unmaximize();
  void Restore();
  void Center();
  bool IsFocused();
  bool IsMinimized();
  bool IsMaximized();
  bool IsFullScreen();
  bool IsVisible();
  bool IsResizable();
  bool IsMovable();
  bool IsMinimizable();
  bool IsMaximizable();
  bool IsClosable();
  bool IsAlwaysOnTop();
  bool HasShadow();
  void ToggleMaximize();
  void SetFullScreen(bool on);
  void ToggleFullScreen();
  void SetTitle(const std::string& title);
  std::string Title();
  void SetRepresentedFile(const std::string& path);
  std::string RepresentedFile();
  void SetDocumentEdited(bool edited);
  bool IsDocumentEdited();
  void SetBounds(Rectangle r);
  void SetContentBounds(Rectangle r);
  Rectangle Bounds();
  Rectangle ContentBounds();
  std::pair<int64_t, int64_t> Size();
  std::pair<int64_t, int64_t> Position();
  std::pair<int64_t, int64_t> ContentSize();
  void SetSize(int64_t width, int64_t height);
  void SetContentSize(int64_t width, int64_t height);
  void SetPosition(int64_t x, int64_t y);
  void SetMinimumSize(int64_t width, int64_t height);
  void SetMaximumSize(int64_t width, int64_t height);
  void SetResizable(bool on);
  void SetMovable(bool on);
  void SetMinimizable(bool on);
  void SetMaximizable(bool on);
  void SetClosable(bool on);
  void SetAlwaysOnTop(bool on);
  void SetHasShadow(bool on);
  void SetIgnoreMouseEvents(bool on);
  void SetContentProtection(bool on);
  void SetSkipTaskbar(bool on);
  void SetVisibleOnAllWorkspaces(bool on);
  void FlashFrame(bool on);
  void SetAutoHideMenuBar(bool on);
  void SetOpacity(double o);
  double Opacity();
  base::Error SetBackgroundColor(const std::string& text);
  void SetVibrancy(const ruvo::Vibrancy& material);
  base::Error SetVibrancyTint(const std::string& text);
  // None clears the region; a present list keeps only rectangles with area.
  void SetInputRegion(const std::optional<std::vector<Rectangle>>& region);
  void SetActiveAppearance(bool on);
  void SetWindowButtonsTheme(const std::string& name);
  void SetProgressBar(ProgressBar p);
  base::Error SetIcon(const std::vector<uint8_t>& png);
  void SetMenu(std::shared_ptr<ruvo::Menu> menu);
  platform::NativeHandle NativeHandle();
  void Show();
  void ShowInactive();
  void Hide();
  void Close();
  void Destroy();

  // Native content.
  void Invalidate();
  void Update(std::function<void()> f);
  // The window's work off the main thread: tasks run on the background
  // pool and hand their results to the main thread, after which the
  // content redraws (as Update). Closing the window cancels every task (a
  // result not yet delivered is dropped); the window's end waits for work
  // still running. Any thread.
  base::Runner& Tasks();
  // The content's pixels, or the page's, as PNG.
  base::Result<std::vector<uint8_t>> CapturePage();
  base::Error StartDataDrag(const transfer::Data& data, transfer::DragOptions options);
  void CancelDataDrag();
  // Flyouts: a new anchor rectangle.
  void SetAnchor(Rectangle r);
  // ---- loading the page (any thread; returns before the page loaded) ----
  // A relative URL resolves under "ruvo://localhost/".
  base::Error LoadURL(const std::string& url);
  // A local file: absolute, else found in the working directory, beside the
  // executable or in the resources folder beside its bin/.
  base::Error LoadFile(const std::string& path);
  // An HTML string; an empty base is about:blank. A reload shows the string
  // again.
  void LoadHTML(const std::string& html, const std::string& baseURL);
  // Where the page is and its navigation history, for PageOptions.SessionState.
  base::Result<std::vector<uint8_t>> SessionState();

  // ---- scripts in the page (any thread; a waiting main thread keeps the
  // event loop turning) ----
  // The script's value: an expression (awaited when it is a promise), else
  // statements that return it. None for undefined; a script that throws
  // fails with an EvalError.
  base::Result<std::optional<base::json::Value>> Eval(const std::string& script);
  base::Result<std::optional<base::json::Value>> EvalContext(base::Context ctx, const std::string& script);
  // The value's JSON text; "" for none.
  base::Result<std::string> evalRaw(base::Context ctx, const std::string& script);

  // ---- page operations (any thread; actions do nothing and queries give
  // zero values for a window showing native content or without its native
  // window) ----
  void Reload();
  void ReloadIgnoringCache();
  void Stop();
  void GoBack();
  void GoForward();
  bool CanGoBack();
  bool CanGoForward();
  std::string URL();
  bool IsLoading();
  // Decides the windows the page opens: the options of the new window, or
  // none to refuse. Without a handler, user-initiated http(s) requests of
  // a page not marked untrusted open in the default browser (one a second
  // at most) and nothing else opens.
  using WindowOpenHandler = std::function<std::optional<WindowOptions>(const WindowOpenRequest&)>;
  void SetWindowOpenHandler(WindowOpenHandler handler);
  // 0 or less is ignored.
  void SetZoomFactor(double factor);
  double ZoomFactor();
  void SetUserAgent(const std::string& ua);
  std::string UserAgent();
  int64_t ProcessID();
  // Ends the page's web process (a script that never yields blocks any
  // reload); OnRenderProcessGone then reports it.
  void TerminateWebProcess();
  int64_t GPUProcessID();
  void OpenDevTools();
  void CloseDevTools();
  bool IsDevToolsOpened();
  void ToggleDevTools();
  // The system print panel for the page.
  void Print();
  // Whether the page plays sound, and muting it.
  bool IsAudible();
  void SetAudioMuted(bool muted);
  bool IsAudioMuted();
  void TogglePictureInPicture();
  // Asks the engine and waits for its answer; false at once for a window
  // showing native content or without its native window.
  bool IsPictureInPictureActive();

  // Embeds a web page in this window's native content; the content places
  // it each frame.
  base::Result<std::shared_ptr<ruvo::WebView>> NewWebView(WebViewOptions options);

  // ---- events (any thread; listeners run on the main thread) ----
  using Remove = std::function<void()>;
  Remove OnClose(std::function<void(CloseEvent*)> f) { return onClose.add(std::move(f)); }
  Remove OnClosed(std::function<void()> f) { return onClosed.add(std::move(f)); }
  Remove OnFocus(std::function<void()> f) { return onFocus.add(std::move(f)); }
  Remove OnBlur(std::function<void()> f) { return onBlur.add(std::move(f)); }
  Remove OnShow(std::function<void()> f) { return onShow.add(std::move(f)); }
  Remove OnHide(std::function<void()> f) { return onHide.add(std::move(f)); }
  Remove OnReadyToShow(std::function<void()> f) { return onReadyToShow.add(std::move(f)); }
  Remove OnResize(std::function<void()> f) { return onResize.add(std::move(f)); }
  Remove OnMove(std::function<void()> f) { return onMove.add(std::move(f)); }
  Remove OnMaximize(std::function<void()> f) { return onMaximize.add(std::move(f)); }
  Remove OnUnmaximize(std::function<void()> f) { return onUnmaximize.add(std::move(f)); }
  Remove OnMinimize(std::function<void()> f) { return onMinimize.add(std::move(f)); }
  Remove OnRestore(std::function<void()> f) { return onRestore.add(std::move(f)); }
  Remove OnEnterFullScreen(std::function<void()> f) { return onEnterFullScreen.add(std::move(f)); }
  Remove OnLeaveFullScreen(std::function<void()> f) { return onLeaveFullScreen.add(std::move(f)); }
  Remove OnFileDrop(std::function<void(const FileDropEvent&)> f) { return onFileDrop.add(std::move(f)); }
  Remove OnPageTitleUpdated(std::function<void(TitleEvent*)> f) { return onPageTitleUpdated.add(std::move(f)); }
  Remove OnWillNavigate(std::function<void(NavigateEvent*)> f) { return onWillNavigate.add(std::move(f)); }
  Remove OnDidNavigate(std::function<void(const std::string&)> f) { return onDidNavigate.add(std::move(f)); }
  Remove OnDOMReady(std::function<void()> f) { return onDOMReady.add(std::move(f)); }
  Remove OnDidFinishLoad(std::function<void()> f) { return onDidFinishLoad.add(std::move(f)); }
  Remove OnDidFailLoad(std::function<void(const LoadError*)> f) { return onDidFailLoad.add(std::move(f)); }
  Remove OnRenderProcessGone(std::function<void(const std::string&)> f) { return onRenderGone.add(std::move(f)); }

  // ---- AppWindow ----
  ruvo::Window* window() override { return this; }
  bool close() override;
  bool hasNative() override { return native_ != nullptr; }
  void fireClose(CloseEvent& e) override;
  void destroy() override;
  std::shared_ptr<ruvo::Menu> menu() override { return menu_; }
  platform::Window* native() override { return native_.get(); }

  // ---- framework-internal (main thread unless said) ----
  bool isContent() const { return content_; }
  surface::Conn* conn() const { return conn_.get(); }
  bool active() const { return active_; }
  const std::string& secret() const { return secret_; }
  const std::optional<Background>& background() const { return background_; }
  bool hiddenTitleBar() const { return hiddenTitleBar_; }
  platform::Size flyoutSize() const { return flyoutSize_; }
  fitContent* fit() const { return fit_.get(); }
  // Sizes the window to a measured content (CSS pixels).
  void fitContentSize(double w, double h, double sw, double sh);
  bool setFlyoutSize(int64_t w, int64_t h);
  // An Escape the content did not use.
  void escape();
  // Routes one surface event to the content (the handler's SurfaceEvent).
  bool surfaceEvent(const platform::SurfaceEvent& e);
  void contentChanged();
  // The dropped files of a page, with the point in the page's points.
  void filesDropped(const std::vector<std::string>& paths, double x, double y);
  // The embedded web view's host; none for other windows.
  WindowPtr host() const { return host_.lock(); }
  bool isWebView() const { return webView_; }
  // Whether the page may use the bridge and hear page-only events: the
  // trust of the URL the page last committed.
  bool trusted() const { return trusted_.load(); }
  bool isTrusted(const std::string& url) const;
  // Made for untrusted pages (PageOptions.Untrusted).
  bool untrusted() const { return untrusted_; }
  // The page's services: calls in flight, channels, handlers. Any thread.
  pageState& pageServices() const { return *pageState_; }
  // A message the page posted through the bridge. Main thread.
  void handleMessage(const std::string& text);
  // A call of the page (the message text after the secret). Main thread.
  void handleCall(std::string_view text);
  // The page scripts of this window: the runtime, then the page's own.
  std::vector<platform::UserScript> userScripts(const PageOptions& o) const;
  // Queues one message for the page; events (needsDOM) wait until the
  // document is ready. Any thread.
  void enqueue(pageMessage m, bool needsDOM);
  // Queues the event name with a JSON payload.
  void sendEvent(std::string_view name, std::string payload);
  // Sends the queued messages to the page in one script. Main thread.
  void flush();
  // A main-frame navigation of the page committed. Main thread.
  void navigationCommitted(const std::string& url);
  // Whether the page may go ahead with a navigation. Main thread.
  bool willNavigate(const platform::Navigation& n);
  // The first load of a new page: a saved session, else the URL.
  base::Error loadPage(const std::vector<uint8_t>& state, const std::string& url);
  // Stores where the content placed its web views this frame and hands
  // the placements to the surface. Main thread.
  void placeWebViews(const std::vector<platform::WebViewPlacement>& placements);
  // Closes this embedded web view; nothing for other windows or twice.
  void destroyWebView();
  void destroyWebViews();
  std::vector<WindowPtr> webViews() const;
  // The context of the page's current document: a new one at creation and
  // at every commit, the old one cancelled; cancelled when the window or
  // web view goes. Any thread.
  base::Context pageContext() const;
  void resetPage();
  // The same with the windows lock already held.
  const std::vector<WindowPtr>& webViewsLocked() const { return webViews_; }

  listeners<void(CloseEvent*)> onClose;
  listeners<void()> onClosed, onFocus, onBlur, onShow, onHide, onReadyToShow, onResize, onMove,
      onMaximize, onUnmaximize, onMinimize, onRestore, onEnterFullScreen, onLeaveFullScreen;
  listeners<void(const FileDropEvent&)> onFileDrop;
  listeners<void(TitleEvent*)> onPageTitleUpdated;
  listeners<void(NavigateEvent*)> onWillNavigate;
  listeners<void(const std::string&)> onDidNavigate, onRenderGone;
  listeners<void()> onDidFinishLoad, onDOMReady;
  listeners<void(const LoadError*)> onDidFailLoad;
  // The page's load and title reports. Main thread.
  void loadFinished();
  void loadFailed(const std::string& url, int64_t code, const std::string& description);
  void titleChanged(const std::string& title);
  // The page asks for a new window; the native window to show it in, or
  // none to refuse. Main thread.
  std::shared_ptr<platform::Window> newWindowRequested(const platform::NewWindowRequest& r);
  // The engine's PNG of the page, waited for.
  base::Result<std::vector<uint8_t>> capturePageImage();
  // The session the page joined; none for the default store.
  std::shared_ptr<ruvo::Session> session() const { return session_; }
  // Leaves the session the page joined, if any. Main thread.
  void leaveSession();

 private:
  friend class windowHandler;
  friend std::unique_ptr<platform::WindowHandler> newWindowHandler(Window* w);
  friend struct windowAccess;
  friend WindowPtr newWindow(std::optional<Background>, std::optional<Background>,
                             platform::NativeHandle, std::optional<platform::Flyout>,
                             std::unique_ptr<fitContent>, const WindowOptions&);
  friend WindowPtr createWindow(const char*, WindowOptions, std::optional<platform::Flyout>,
                                std::unique_ptr<fitContent>);
  struct token {};

 public:
  explicit Window(token);

 private:
  // Runs f with the native window on the main thread after settling a
  // pending first show; nothing without a native window.
  void do_(const std::function<void(platform::Window&)>& f);
  template <typename T>
  T get_(const std::function<T(platform::Window&)>& f);

  void settleShow();
  void show(bool inactive);
  void teardown();
  void attachContent(const std::shared_ptr<ruvo::Content>& c);
  void setActive(bool a);
  void sendBackgrounds();
  void placeFlyout();
  void placeFlyouts();
  base::Error startDataDrag(const transfer::Data& data, std::any local, transfer::DragOptions o,
                            double x, double y);
  void cancelDataDrag();
  void stateChanged();
  void captureState();
  void closeState();
  void initState(const platform::WindowOptions& o);

  int64_t id_ = 0;
  std::shared_ptr<Window> parent_;
  std::optional<platform::Flyout> flyout_;
  platform::Size flyoutSize_;
  bool panel_ = false;
  bool active_ = true, focusKnown_ = false, keepActive_ = false;
  std::unique_ptr<fitContent> fit_;
  bool content_ = false;
  // The hosted content, kept for the window's life: its connection
  // callbacks point into it.
  std::shared_ptr<ruvo::Content> hosted_;
  std::unique_ptr<surface::Conn> conn_;
  // The connection after the window closed: the content may still hold it.
  std::unique_ptr<surface::Conn> retiredConn_;
  bool devTools_ = false;
  std::atomic<uint32_t> invalidating_{0};
  std::string secret_;
  std::shared_ptr<platform::Window> native_;
  std::unique_ptr<platform::WindowHandler> handler_;
  std::atomic<bool> destroyed_{false};
  bool shown_ = false, readyShow_ = false, showLater_ = false, framing_ = false;
  std::optional<Background> background_, vibrancyTint_;
  bool hiddenTitleBar_ = false;
  std::shared_ptr<ruvo::Menu> menu_;
  // The content's last popup menu, kept so its clicks find their items.
  std::shared_ptr<ruvo::Menu> popupMenu_;
  std::string title_, representedFile_;
  bool documentEdited_ = false;
  std::string stateKey_;
  base::Timer stateTimer_;
  bool stateTimerMade_ = false;
  std::vector<std::string> trustedOrigins_;
  bool untrusted_ = false, frameNavs_ = false;
  // The session the page joined, left again at teardown.
  std::shared_ptr<ruvo::Session> session_;
  // The HTML string the page shows or is about to show. Main thread.
  struct htmlDocument {
    std::string html, baseURL;
    bool shown = false;
    bool isAt(const std::string& url) const;
  };
  std::shared_ptr<htmlDocument> html_;
  std::shared_ptr<pageState> pageState_ = newPageState();
  // The key of the page's current document, bound by its first message
  // after a commit. Main thread.
  std::string pageKey_;
  std::atomic<bool> trusted_{false};
  // Origin of the committed untrusted page, which it may navigate within.
  // Main thread.
  std::string origin_;

  // ---- embedded web views ----
  bool webView_ = false;
  std::weak_ptr<Window> host_;
  // This host's web views; the windows lock guards it.
  std::vector<WindowPtr> webViews_;

  // ---- the page's outgoing queue, under outMu_ ----
  std::mutex outMu_;
  std::vector<pageMessage> outbox_, held_;
  bool flushing_ = false, domReady_ = false;

  // ---- the page's document, under mu_ ----
  mutable std::mutex mu_;
  base::Context pageCtx_;
  WindowOpenHandler openHandler_;
  base::CancelFunc pageCancel_;
  // Made on first use; closed once the window is destroyed.
  std::unique_ptr<base::Runner> tasks_;
  bool tasksClosed_ = false;
  void closeTasks();
  void cancelPage();

  void sendTitleBar();
  void sendLocale();
  void sendActive();

 public:
  // Tells the page of a new shown locale.
  void sendLocale(const std::string& tag, bool rightToLeft);
};

// Makes a window; any thread. Off the main thread it first waits until the
// application is ready; on the main thread before then it stops the program.
WindowPtr NewWindow(WindowOptions options);
// A flyout: a window placed next to an anchor of its parent (or a tray item).
WindowPtr NewFlyout(WindowOptions options, platform::Flyout flyout,
                    std::unique_ptr<fitContent> fit = nullptr);
std::vector<WindowPtr> Windows();
WindowPtr FocusedWindow();

// ---- framework-internal ----

// Fills the window hooks of the application's services.
void installWindows(AppServices& s);
// Sends every window the background and tint for the current theme.
void updateBackgrounds();
// Tells every window's content that the theme, or the locale, changed.
void contentThemeChanged();
void contentLocaleChanged();
// Tells every page (windows' and web views') of a new shown locale.
void pagesLocaleChanged(const std::string& tag, bool rightToLeft);
// The windows whose drawn active state is recomputed once per drain.
void requestActiveUpdate();
// 26 characters of the RFC 4648 base32 alphabet from getrandom(2).
std::string randomToken();
// Encodes premultiplied RGBA as PNG (straight alpha).
base::Result<std::vector<uint8_t>> encodePNG(int64_t width, int64_t height,
                                             const std::vector<uint8_t>& premultiplied);
// Forgets every window, the id counter and the drag (tests).
void resetWindowsForTest();

}  // namespace ruvo
