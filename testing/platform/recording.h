// A platform back end that lives in memory: an event loop with Signal, Step,
// Wake and Quit driven by the caller, and recorded menus, windows, surfaces,
// web views, clipboard and service calls, so the framework is tested without
// a windowing system. The thread that makes it is its main thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ruvo/internal/platform/clipboard.h"
#include "ruvo/internal/platform/drag.h"
#include "ruvo/internal/platform/platform.h"
#include "ruvo/internal/platform/surface.h"
#include "ruvo/internal/platform/webview.h"
#include "ruvo/internal/platform/window.h"

namespace testkit::platform {

namespace rp = ruvo::platform;

// The Page operations, recorded. Base is rp::Window or rp::WebView.
template <typename Base>
class PageRecorder : public Base {
 public:
  // Guards the recorded state below and the state that RecordingWebView and RecordingWindow add.
  // It is not recursive, so code that holds it must not call get, set, record or a page method
  // that locks; doing so would lock it twice on one thread. A test that reads these public fields
  // while another thread drives the page has to take it too.
  std::mutex mu;
  std::vector<std::string> loads;  // "url:<u>", "file:<p>", "html:<h>"
  std::vector<std::string> evals;
  std::vector<rp::UserScript> userScripts;
  std::string url, userAgent;
  double zoom = 1;
  bool audioMuted = false, devToolsOpen = false, loading = false;
  int reloads = 0, stops = 0, prints = 0;
  // Holds just the kinds that have been set; CaptureState answers CaptureNone for a kind that has
  // no entry.
  std::map<rp::CaptureKind, rp::CaptureState> capture;
  rp::Bytes sessionState;
  // No method of this class fills it: a test puts paths here, and DroppedFiles hands out a copy.
  std::vector<std::string> dropped;

  // Lands in the same list as Eval, so evals keeps the order of both but does not tell them apart.
  // The answer is fixed: the text null and an empty error, whatever the script is.
  void CallAsyncFunction(const std::string& script,
                         std::function<void(std::string, base::Error)> done) override {
    record(evals, script);
    // Runs before CallAsyncFunction returns, on the caller's thread. record has let go of mu by
    // now, so the callback may call back into this page without a deadlock.
    done("null", {});
  }
  bool CanGoBack() override { return false; }
  bool CanGoForward() override { return false; }
  // Fails at once, inside the call, and leaves no trace in the recorded fields. Code under test
  // must cope with done running before CapturePage returns.
  void CapturePage(std::function<void(rp::Bytes, base::Error)> done) override {
    done({}, rp::Unsupported());
  }
  rp::CaptureState CaptureState(rp::CaptureKind kind) override {
    std::lock_guard lock(mu);
    // Uses find, not the index operator, so that asking about a kind does not add an entry and
    // capture still shows just what SetCaptureState stored.
    auto it = capture.find(kind);
    return it == capture.end() ? rp::CaptureNone : it->second;
  }
  void CloseDevTools() override { set(devToolsOpen, false); }
  std::vector<std::string> DroppedFiles() override {
    std::lock_guard lock(mu);
    return dropped;
  }
  void Eval(const std::string& script) override { record(evals, script); }
  int64_t GPUProcessID() override { return 0; }
  // Does nothing and is not counted, in step with CanGoBack and CanGoForward, which answer false:
  // this page keeps no history.
  void GoBack() override {}
  void GoForward() override {}
  bool IsAudible() override { return false; }
  bool IsAudioMuted() override { return get(audioMuted); }
  bool IsDevToolsOpened() override { return get(devToolsOpen); }
  bool IsLoading() override { return get(loading); }
  // Shares loads with LoadHTML and LoadURL, so one list shows the order of all three; loading
  // "/a.html" adds "file:/a.html". The second argument is dropped and url stays as it was.
  void LoadFile(const std::string& path, const std::string&) override { record(loads, "file:" + path); }
  void LoadHTML(const std::string& html, const std::string&) override { record(loads, "html:" + html); }
  void LoadURL(const std::string& u) override {
    // Must come before the guard below: record takes mu itself and releases it on return, so
    // moving the guard above this line would lock mu twice on one thread.
    record(loads, "url:" + u);
    std::lock_guard lock(mu);
    // The url changes right away, with no navigation callback to a handler and without setting
    // loading. A test that needs those events sends them itself.
    url = u;
  }
  void OpenDevTools() override { set(devToolsOpen, true); }
  void PictureInPictureActive(std::function<void(bool)> done) override { done(false); }
  void Print() override {
    std::lock_guard lock(mu);
    ++prints;
  }
  // Unlike Print, this does not raise prints; it reports Unsupported through done before it
  // returns.
  void PrintToPDF(const rp::PDFOptions&, std::function<void(rp::Bytes, base::Error)> done) override {
    done({}, rp::Unsupported());
  }
  int64_t ProcessID() override { return 0; }
  void TerminateWebProcess() override {}
  // Counts both kinds of reload alike, as the flag is dropped, and adds nothing to loads.
  void Reload(bool) override {
    std::lock_guard lock(mu);
    ++reloads;
  }
  // Accepts any bytes, empty ones included, without looking at them, and SessionState gives the
  // same bytes back. Nothing is loaded: url and loads stay as they were.
  bool RestoreSessionState(const rp::Bytes& s) override {
    std::lock_guard lock(mu);
    sessionState = s;
    return true;
  }
  rp::Bytes SessionState() override {
    std::lock_guard lock(mu);
    return sessionState;
  }
  void SetAudioMuted(bool m) override { set(audioMuted, m); }
  void SetCaptureState(rp::CaptureKind k, rp::CaptureState s) override {
    std::lock_guard lock(mu);
    capture[k] = s;
  }
  // Keeps nothing of the rules. This matches RecordingApp::CompileContentRules, which yields a
  // null rule set and an error.
  void SetContentRules(const std::vector<std::shared_ptr<void>>&) override {}
  void SetUserAgent(const std::string& ua) override {
    std::lock_guard lock(mu);
    userAgent = ua;
  }
  // Replaces the whole list rather than adding to it, so userScripts is the latest set and an
  // empty argument clears it.
  void SetUserScripts(const std::vector<rp::UserScript>& s) override {
    std::lock_guard lock(mu);
    userScripts = s;
  }
  void SetZoom(double z) override { set(zoom, z); }
  void StopLoading() override {
    std::lock_guard lock(mu);
    ++stops;
  }
  void TogglePictureInPicture() override {}
  std::string URL() override {
    std::lock_guard lock(mu);
    return url;
  }
  std::string UserAgent() override {
    std::lock_guard lock(mu);
    return userAgent;
  }
  // The object's own address serves as the handle: not null, and different for each live page. It
  // names no native view, so it is good for comparing but must not be passed to a system call.
  rp::NativeHandle WebViewHandle() override { return reinterpret_cast<rp::NativeHandle>(this); }
  double Zoom() override { return get(zoom); }

 protected:
  // Returns a copy, not a reference. The copy is made before the guard is destroyed, so it is
  // taken under mu and stays valid when another thread changes the field later.
  template <typename T>
  T get(const T& field) {
    std::lock_guard lock(mu);
    return field;
  }
  // T is deduced from both arguments, so the value must have exactly the field's type: setting a
  // double field with an int literal does not compile. The old value is destroyed while mu is
  // held, which for a shared pointer can mean freeing what it pointed to.
  template <typename T>
  void set(T& field, T v) {
    std::lock_guard lock(mu);
    field = std::move(v);
  }
  // Takes the text by value and moves it in, so callers can pass a string they have just joined.
  // mu is free again on return, which LoadURL and CallAsyncFunction rely on.
  void record(std::vector<std::string>& list, std::string v) {
    std::lock_guard lock(mu);
    list.push_back(std::move(v));
  }
};

// Records what is asked of an embedded web view on top of the page state, under the same mutex.
// Close and Focus just set their flags and do not call the handler, so a test that needs such a
// callback makes it itself.
class RecordingWebView final : public PageRecorder<rp::WebView> {
 public:
  // The parameters have the members' names: inside the parentheses options and handler mean the
  // parameters, outside them the members. In a constructor body the same name would mean the
  // parameter, which has been moved from by then.
  RecordingWebView(rp::WindowOptions options, rp::WindowHandler* handler)
      : options(std::move(options)), handler(handler) {}
  void Close() override { set(closed, true); }
  void Focus() override { set(focused, true); }
  void SetBackgroundColor(rp::Color c) override { set(background, c); }
  void TabInto(bool backward) override {
    std::lock_guard lock(mu);
    tabIns.push_back(backward);
  }

  rp::WindowOptions options;
  // Not owned. Whoever passes it must keep it alive for as long as a test or the framework calls
  // through it.
  rp::WindowHandler* handler;
  // No method here sets these back to false: focused means that Focus was called at some time, not
  // that the view has the focus now.
  bool closed = false, focused = false;
  rp::Color background;
  // One entry for each TabInto call, in order; true stands for a backward one.
  std::vector<bool> tabIns;
};

// One object answers four interfaces, so the calls made through each of them end up in the same
// fields. It has no mutex, unlike the page recorders: the calls and the test's reads must stay on
// one thread or be ordered by other means.
class RecordingSurface final : public rp::Surface,
                               public rp::FirstFrameSurface,
                               public rp::FrameRateSurface,
                               public rp::PacedSurface {
 public:
  struct Frame {
    int64_t width, height, stride;
    // The frame owns its bytes, so a recorded frame does not depend on the buffer that a caller
    // passed to PresentPixels.
    std::vector<uint8_t> pixels;
  };

  // Just counts. The request stays in drags and its Done is not run here, so a test that plays out
  // a cancelled drag still has to call it.
  void CancelDataDrag() override { ++cancelledDrags; }
  rp::SurfaceNative Native() override { return {}; }
  base::Result<std::shared_ptr<rp::WebView>> NewWebView(const rp::WindowOptions& options,
                                                        rp::WindowHandler* handler) override;
  // Appends the whole list on each call, an empty one too, so placements.back() is the current
  // layout and the earlier entries show how it came about. Check that placements is not empty
  // before using back().
  void PlaceWebViews(const std::vector<rp::WebViewPlacement>& p) override { placements.push_back(p); }
  void PresentPixels(const uint8_t* pixels, size_t len, int64_t stride, int64_t width,
                     int64_t height) override;
  double RefreshRate() override { return refreshRate; }
  // No frame follows by itself. The count tells the test that one was asked for, and the test
  // decides when to send it; requests are not merged, so three calls give 3.
  void RequestFrame() override { ++frameRequests; }
  void SetCursor(rp::Cursor c) override { cursor = c; }
  void SetDropFormats(const std::vector<std::string>& f) override { dropFormats = f; }
  void SetTextInput(const rp::TextInputState& s) override { textInput = s; }
  SizeInfo Size() override { return size; }
  void StartDataDrag(const rp::DragRequest& r) override {
    ++startedDrags;
    // Keeps a copy of the request, so startedDrags and drags.size() go up together. If a test
    // removes an answered request, the counter still holds the total.
    drags.push_back(r);
  }
  void UpdateAccessibility(const rp::AccessTree& t) override { accessTrees.push_back(t); }
  void FirstFrame() override { firstFrame = true; }
  void SetFrameRate(double fps) override { frameRate = fps; }
  void FrameNow() override { ++framesNow; }

  std::vector<Frame> frames;
  std::vector<std::vector<rp::WebViewPlacement>> placements;
  std::vector<std::shared_ptr<RecordingWebView>> webViews;
  std::vector<rp::AccessTree> accessTrees;
  // Every data drag started, its Done still to be called by the test.
  std::vector<rp::DragRequest> drags;
  std::vector<std::string> dropFormats;
  rp::TextInputState textInput;
  rp::Cursor cursor = 0;
  SizeInfo size{800, 600, 2};
  // refreshRate is the answer given to the framework, and a test may change it; frameRate is what
  // the framework asked for through SetFrameRate, 0 until then. Neither one affects the other.
  double refreshRate = 60, frameRate = 0;
  int frameRequests = 0, framesNow = 0, startedDrags = 0, cancelledDrags = 0;
  bool firstFrame = false;
};

// Records a window in three ways: plain fields hold the latest value, traits holds the on/off
// settings by name, and calls holds actions in their order. The window state shares the page
// recorder's mutex, so every rule about mu there holds here too.
class RecordingWindow final : public PageRecorder<rp::Window>, public rp::InputRegionWindow {
 public:
  RecordingWindow(rp::WindowOptions options, rp::WindowHandler* handler);

  rp::WindowOptions options;
  rp::WindowHandler* handler;
  std::unique_ptr<RecordingSurface> surface;  // when the window hosts native content
  std::string title;
  rp::Rect bounds, contentBounds;
  bool visible = false, focused = false, minimized = false, maximized = false,
       fullscreen = false, closed = false, activeAppearance = true;
  std::map<std::string, bool> traits;  // the Set* trait setters, by name
  // Stored as given by SetOpacity, with no limit applied, so a test sees the exact number that the
  // framework sent.
  double opacity = 1;
  rp::Size minSize, maxSize;
  std::shared_ptr<const rp::Menu> menu;
  std::vector<std::string> calls;  // state changes in order: "show", "hide", …
  // Set by the back end: a window taking the focus blurs the one that had it.
  std::function<void(RecordingWindow*)> focusing;

  // Asks the framework whether the window may close (as the close button
  // does) and closes it when allowed.
  bool UserClose();

  void Blur() override;
  rp::Rect Bounds() override { return get(bounds); }
  void Center() override { call("center"); }
  void Close() override;
  rp::Rect ContentBounds() override { return get(contentBounds); }
  // Two different words, so that calls shows whether the flashing was started or stopped.
  void FlashFrame(bool on) override { call(on ? "flash" : "unflash"); }
  void Focus() override;
  rp::NativeHandle Handle() override { return reinterpret_cast<rp::NativeHandle>(this); }
  bool HasShadow() override { return trait("HasShadow"); }
  void Hide() override;
  bool IsAlwaysOnTop() override { return trait("AlwaysOnTop"); }
  bool IsClosable() override { return trait("Closable"); }
  bool IsFocused() override { return get(focused); }
  bool IsFullScreen() override { return get(fullscreen); }
  bool IsMaximizable() override { return trait("Maximizable"); }
  bool IsMaximized() override { return get(maximized); }
  bool IsMinimizable() override { return trait("Minimizable"); }
  bool IsMinimized() override { return get(minimized); }
  bool IsMovable() override { return trait("Movable"); }
  bool IsResizable() override { return trait("Resizable"); }
  bool IsVisible() override { return get(visible); }
  void Maximize() override;
  void Minimize() override;
  double Opacity() override { return get(opacity); }
  void PlaceFlyout(const rp::Flyout& f, rp::Size size) override;
  void Restore() override;
  void SetActiveAppearance(bool on) override { set(activeAppearance, on); }
  void SetAlwaysOnTop(bool on) override { setTrait("AlwaysOnTop", on); }
  void SetAutoHideMenu(bool on) override { setTrait("AutoHideMenu", on); }
  void SetBackgroundColor(rp::Color c) override {
    std::lock_guard lock(mu);
    // Both fields change under one lock, so after any call here background equals
    // backgrounds.back(). The list is what shows a colour that was sent twice or soon replaced.
    background = c;
    backgrounds.push_back(c);
  }
  // Changes bounds alone: contentBounds is not derived from it, and SetContentBounds does not
  // touch bounds. No Moved or Resized reaches the handler from here.
  void SetBounds(rp::Rect r) override { set(bounds, r); }
  void SetClosable(bool on) override { setTrait("Closable", on); }
  void SetContentBounds(rp::Rect r) override { set(contentBounds, r); }
  void SetContentProtection(bool on) override { setTrait("ContentProtection", on); }
  void SetDocumentEdited(bool on) override { setTrait("DocumentEdited", on); }
  void SetFullScreen(bool on) override;
  void SetHasShadow(bool on) override { setTrait("HasShadow", on); }
  base::Error SetIcon(const rp::Bytes&) override { return rp::Unsupported(); }
  void SetIgnoreMouseEvents(bool on) override { setTrait("IgnoreMouseEvents", on); }
  void SetMaximizable(bool on) override { setTrait("Maximizable", on); }
  void SetMaximumSize(rp::Size s) override { set(maxSize, s); }
  // Shares the menu instead of copying it, so the window keeps it alive until another one, or
  // null, is set.
  void SetMenu(std::shared_ptr<const rp::Menu> m) override { set(menu, std::move(m)); }
  void SetMinimizable(bool on) override { setTrait("Minimizable", on); }
  void SetMinimumSize(rp::Size s) override { set(minSize, s); }
  void SetMovable(bool on) override { setTrait("Movable", on); }
  void SetOpacity(double o) override { set(opacity, o); }
  void SetProgressBar(const std::string& mode, double value) override {
    // std::to_string writes a double with six decimals, so mode "normal" with 0.5 gives
    // "progress:normal:0.500000". A test has to compare with that full text.
    call("progress:" + mode + ":" + std::to_string(value));
  }
  void SetRepresentedFile(const std::string& path) override { call("represent:" + path); }
  void SetResizable(bool on) override { setTrait("Resizable", on); }
  void SetSkipTaskbar(bool on) override { setTrait("SkipTaskbar", on); }
  void SetTitle(const std::string& t) override { set(title, t); }
  void SetVibrancy(const std::string& m) override { call("vibrancy:" + m); }
  void SetVibrancyTint(std::optional<rp::Color> c) override {
    std::lock_guard lock(mu);
    // Pushed directly and not through call, which would lock mu a second time. Each tint adds one
    // entry to calls and one to tints, so the second "tint" in calls belongs to tints[1].
    calls.push_back("tint");
    tints.push_back(c);
  }
  void SetInputRegion(const std::optional<std::vector<rp::Rect>>& r) override {
    std::lock_guard lock(mu);
    // A missing region and an empty list of rectangles are different requests, and the optional
    // keeps them apart in the record.
    inputRegions.push_back(r);
  }
  void SetVisibleOnAllWorkspaces(bool on) override { setTrait("VisibleOnAllWorkspaces", on); }
  void SetWindowButtonsTheme(const std::string& n) override { call("buttons:" + n); }
  void Show() override;
  void ShowInactive() override;
  void StartDrag() override { call("drag"); }
  // Null for a window without native content, so a caller must check. The window keeps ownership,
  // and the pointer is good no longer than the window's surface is.
  rp::Surface* Surface() override { return surface.get(); }
  std::string Title() override { return get(title); }
  rp::TitleBar TitleBar() override { return {28, 78, 0, 0}; }
  void TitleBarDoubleClicked() override { call("titlebar-double-click"); }
  void Unmaximize() override;

  rp::Color background;
  // Every background colour and tint sent after creation, in order.
  std::vector<rp::Color> backgrounds;
  // An entry without a value records a call that passed no colour, which is not the same as no
  // call.
  std::vector<std::optional<rp::Color>> tints;
  std::vector<std::optional<std::vector<rp::Rect>>> inputRegions;

 private:
  // For actions that have no state to keep. It locks mu, so a method that already holds mu must
  // push to calls itself, as SetVibrancyTint does.
  void call(std::string c) {
    std::lock_guard lock(mu);
    calls.push_back(std::move(c));
  }
  // A name that was never set reads as false, and asking does not add it. The text must match the
  // setter's exactly: IsClosable looks up "Closable", which SetClosable writes, and a misspelt
  // name would quietly read false.
  bool trait(const std::string& name) {
    std::lock_guard lock(mu);
    auto it = traits.find(name);
    return it != traits.end() && it->second;
  }
  // Adds the name on first use. Some settings, such as SkipTaskbar and ContentProtection, have no
  // getter in this class, so a test looks for them in traits.
  void setTrait(const std::string& name, bool on) {
    std::lock_guard lock(mu);
    traits[name] = on;
  }
};

// A clipboard that holds one payload. Lazy data is fetched when it is read
// (as another application would) or flushed; the release callback of a
// payload runs, outside the lock, when a later write, a clear or the close
// replaces it.
class RecordingClipboard final : public rp::Clipboard {
 public:
  std::vector<std::string> AvailableFormats() override;
  void Clear() override;
  void Close() override;
  base::Error Flush() override;
  std::vector<ruvo::transfer::Format> Formats() override;
  base::Result<ruvo::transfer::Data> ReadData(const std::vector<ruvo::transfer::Format>& formats) override;
  std::string ReadHTML() override;
  rp::Bytes ReadImage() override;
  std::string ReadText() override;
  base::Error WriteData(const ruvo::transfer::Data& data, bool concealed,
                        std::function<void()> released) override;
  void WriteHTML(const std::string& html) override;
  base::Error WriteImage(const rp::Bytes& png) override;
  void WriteText(const std::string& text) override;

  // The current contents.
  ruvo::transfer::Data contents();
  bool concealed();

  // Not recursive, so a callback that may use the clipboard again must run with it released.
  std::mutex mu;
  int flushes = 0, clears = 0, writes = 0;
  bool closed = false;
  // WriteData fails with this (and keeps the old contents) when set.
  base::Error writeErr;
  // Runs inside WriteData after the new payload is in place and before the
  // old one is released, on the writer's thread.
  std::function<void()> duringWrite;

 private:
  // Puts a payload in place and releases the one it replaces.
  void replace(ruvo::transfer::Data d, bool concealed, std::function<void()> released);
  std::string readString(const ruvo::transfer::Format& f);

  // These three describe one payload and have to change together: released_ belongs to the data
  // held now, not to the data that comes next. It can be empty, and calling an empty std::function
  // throws, so it needs a test first.
  ruvo::transfer::Data data_;
  bool concealed_ = false;
  std::function<void()> released_;
};

// Stands in for the application's system calls. Plain requests are counted by name and settings
// are kept in fields. The cookie and browsing data calls that take a done function run it before
// they return, on the caller's thread, so code under test must not hold a lock that its callback
// needs.
class RecordingApp final : public rp::AppController {
 public:
  void Activate() override { count("Activate"); }
  base::Error AddRecentDocument(const std::string& path) override;
  void AllowForeground() override { count("AllowForeground"); }
  std::string Badge() override;
  // The new count doubles as the request's id: the first call returns 1, the second 2. It is
  // raised without mu, so calls to Bounce belong on one thread.
  int64_t Bounce(bool) override { return ++bounces; }
  // Counts the call but drops the id, so a test cannot tell from here which bounce was cancelled.
  void CancelBounce(int64_t) override { count("CancelBounce"); }
  void ClearBrowsingData(rp::DataStore*, rp::SiteData, rp::DoneFunc done) override { done({}); }
  void ClearCookies(rp::DataStore*, rp::DoneFunc done) override { done({}); }
  base::Error ClearRecentDocuments() override;
  void CompileContentRules(const std::string&, const std::string&, const std::string&,
                           std::function<void(std::shared_ptr<void>, base::Error)> done) override {
    done(nullptr, rp::Unsupported());
  }
  void DeleteCookie(rp::DataStore*, const rp::CookieKey&, rp::DoneFunc done) override { done({}); }
  void Hide() override { count("Hide"); }
  // Constant, as is IsHidden: Activate, Hide and Unhide are counted but do not change these
  // answers.
  bool IsActive() override { return true; }
  bool IsHidden() override { return false; }
  bool IsURLSchemeRegistered(const std::string&, const std::string&, const std::string&) override {
    return false;
  }
  void ListCookies(rp::DataStore*, const std::string&,
                   std::function<void(std::vector<rp::Cookie>, base::Error)> done) override {
    // No cookies and no error. SetCookie reports success but stores nothing, so a cookie that was
    // set does not show up here.
    done({}, {});
  }
  base::Result<std::shared_ptr<rp::DataStore>> NewDataStore(const rp::DataStoreOptions&) override {
    return rp::Unsupported();
  }
  bool OpenAtLogin(const std::string&, const std::string&, const std::string&) override { return false; }
  bool OpenedAtLogin() override { return false; }
  std::pair<rp::PackageInfo, bool> Package() override;
  std::vector<std::string> PreferredLanguages() override;
  rp::Region Region() override;
  base::Error RegisterURLScheme(const std::string&, const std::string&, const std::string&) override {
    return rp::Unsupported();
  }
  bool SaveLocale(const std::string& tag) override;
  std::pair<std::string, bool> SavedLocale() override;
  void SetActivationPolicy(const std::string& name) override;
  void SetBadge(const std::string& text) override;
  void SetCookie(rp::DataStore*, const rp::Cookie&, rp::DoneFunc done) override { done({}); }
  base::Error SetDockIcon(const rp::Bytes&) override { return rp::Unsupported(); }
  void SetDockMenu(std::shared_ptr<const rp::Menu> menu) override;
  // Reports success without keeping the list, unlike SetDockIcon, which reports Unsupported.
  base::Error SetJumpList(const rp::JumpList&) override { return {}; }
  void SetLanguages(const std::vector<std::string>& tags, bool rtl) override;
  base::Error SetOpenAtLogin(bool, const std::string&, const std::string&, const std::string&) override {
    return rp::Unsupported();
  }
  void ShowAboutPanel(const rp::AboutPanelOptions&) override { count("ShowAboutPanel"); }
  void Unhide() override { count("Unhide"); }
  base::Error UnregisterURLScheme(const std::string&, const std::string&, const std::string&) override {
    return rp::Unsupported();
  }
  void WithActivationToken(const std::string& token, const std::function<void()>& fn) override;

  int calls(const std::string& name);

  std::mutex mu;
  // Has an entry just for names that were called at least once; read it with find or under mu,
  // since the index operator adds the name.
  std::map<std::string, int> counts;
  std::optional<rp::PackageInfo> package;  // none: not running from a package
  std::vector<std::string> preferredLanguages{"en-US"};
  rp::Region region{"en_US", 0, 12};
  std::string savedLocale;
  // A flag of its own, so that a saved tag that is empty can be told from none saved.
  bool hasSavedLocale = false;
  std::string badge, activationPolicy;
  std::vector<std::string> recentDocuments;
  std::shared_ptr<const rp::Menu> dockMenu;
  std::vector<std::string> languages;
  bool languagesRTL = false;
  std::vector<std::string> activationTokens;
  int64_t bounces = 0;

 private:
  void count(const std::string& name) {
    std::lock_guard lock(mu);
    // The index operator starts a new name at 0, so the first call leaves 1.
    ++counts[name];
  }
};

// One object stands behind eight interfaces, with one mutex and one event list. The back end
// returns this same object for the shell, dialogs, theme, power, screen, secrets and now-playing
// services, so events keeps the order of calls across them.
class RecordingServices final : public rp::Shell,
                                public rp::Dialogs,
                                public rp::Theme,
                                public rp::Power,
                                public rp::Screen,
                                public rp::Secrets,
                                public rp::Network,
                                public rp::NowPlaying {
 public:
  // Shell
  void Beep() override { record("beep"); }
  base::Result<rp::Application> DefaultApp(const std::string&) override { return rp::Unsupported(); }
  base::Result<rp::Bytes> FileIcon(const std::string&, int64_t) override { return rp::Unsupported(); }
  // record returns an empty error, so this and the other calls that return its result report
  // success. Nothing is opened or moved to the trash; the event text is the whole effect.
  base::Error OpenApplication(const std::string& p) override { return record("open-app:" + p); }
  base::Error OpenExternal(const std::string& u) override { return record("open-external:" + u); }
  base::Error OpenPath(const std::string& p) override { return record("open-path:" + p); }
  base::Error PreviewItem(const std::string& p) override { return record("preview:" + p); }
  void ShowItemInFolder(const std::string& p) override { record("show-in-folder:" + p); }
  base::Error TrashItem(const std::string& p) override { return record("trash:" + p); }
  base::Result<rp::Bytes> TypeIcon(const std::string&, int64_t) override { return rp::Unsupported(); }
  // Dialogs: requests wait until the test answers them.
  void ShowMessageBox(rp::Window*, const rp::MessageBoxOptions& o,
                      std::function<void(rp::MessageBoxResult, base::Error)> done) override;
  void ShowOpenDialog(rp::Window*, const rp::OpenDialogOptions& o,
                      std::function<void(std::vector<std::string>, base::Error)> done) override;
  void ShowSaveDialog(rp::Window*, const rp::SaveDialogOptions& o,
                      std::function<void(std::string, base::Error)> done) override;
  // Theme
  rp::FontRendering FontRendering() override { return {"subpixel", "slight", "rgb"}; }
  bool IsDark() override;
  rp::Preferences Preferences() override {
    std::lock_guard lock(mu);
    return preferences;
  }
  void SetSource(const std::string& name) override;
  std::string UIFont() override { return "DejaVu Sans"; }
  // Power
  rp::Duration IdleTime() override { return {}; }
  rp::ReleaseFunc KeepAwake(bool, const std::string& reason) override;
  rp::ReleaseFunc KeepRunning(const std::string& reason) override;
  bool OnBattery() override { return false; }
  // Overrides Watch for both Power and Network, since both bases declare it with the same
  // signature. A network watch started through this object would thus be logged as "power-watch",
  // which is why the back end hands out RecordingNetwork for the network.
  void Watch() override { record("power-watch"); }
  // Screen
  rp::Point CursorPoint() override { return {}; }
  std::vector<rp::Display> Displays() override;
  // Secrets (any thread)
  base::Error DeleteSecret(const std::string& service, const std::string& name) override;
  base::Result<rp::Bytes> Secret(const std::string& service, const std::string& name) override;
  base::Error SetSecret(const std::string& service, const std::string& name,
                        const rp::Bytes& value) override;
  // Network
  rp::NetworkStatus Status() override;
  // NowPlaying
  void Set(const rp::NowPlayingInfo& info) override;

  std::vector<std::string> log();

  // Also taken by RecordingNetwork, which writes to events from outside the class. It is not
  // recursive, so do not call record while holding it.
  std::mutex mu;
  std::vector<std::string> events;
  bool dark = false;
  std::string themeSource;
  rp::Preferences preferences;
  std::vector<rp::Display> displays{{1, "Built-in", {0, 0, 1440, 900}, {0, 25, 1440, 875}, 2, 0, true, true}};
  // Keyed by service and name together, so the same name under two services is two secrets.
  std::map<std::pair<std::string, std::string>, rp::Bytes> secrets;
  // The thread of each Secret and SetSecret call; both fail with secretErr
  // when it is set.
  std::vector<std::thread::id> secretThreads;
  base::Error secretErr;
  // Called by SetSecret and DeleteSecret before they change anything,
  // without mu held: a test holds a write there to make it slow.
  std::function<void()> secretWriteHook;
  rp::NetworkStatus network{true, false};
  std::optional<rp::NowPlayingInfo> nowPlaying;
  // Each entry is a request that still waits for its answer. Move the function out of the list
  // before calling it: the callback may open another dialog, and a vector that grows moves its
  // elements, the running function among them.
  std::vector<std::function<void(rp::MessageBoxResult, base::Error)>> pendingMessageBoxes;
  std::vector<std::function<void(std::vector<std::string>, base::Error)>> pendingOpenDialogs;
  std::vector<rp::OpenDialogOptions> openDialogs;
  std::vector<std::function<void(std::string, base::Error)>> pendingSaveDialogs;

 private:
  // Returns an empty error so that a method can log and report success in one statement; the
  // methods that return nothing, such as Beep, drop it.
  base::Error record(std::string e) {
    std::lock_guard lock(mu);
    events.push_back(std::move(e));
    return {};
  }
};

// The network service on its own, so that its watch ("network-watch") is
// told apart from the power watch; the status is the services' network.
class RecordingNetwork final : public rp::Network {
 public:
  // Keeps a reference, so the services object must outlive this one. Changing the network field of
  // the services changes what Status reports here.
  explicit RecordingNetwork(RecordingServices& s) : s_(s) {}
  rp::NetworkStatus Status() override { return s_.Status(); }
  void Watch() override {
    // Locks the services' own mutex and pushes directly, because their record method is private.
    // The event takes its place in order among the other services' events.
    std::lock_guard lock(s_.mu);
    s_.events.push_back("network-watch");
  }

 private:
  RecordingServices& s_;
};

// An application handler that does nothing and lets the app quit; tests
// override the events they watch.
class QuietAppHandler : public rp::AppHandler {
 public:
  void Activated(bool) override {}
  void DidBecomeActive() override {}
  void DidResignActive() override {}
  void Dispatch() override {}
  void DisplaysChanged() override {}
  void HotkeyPressed(int64_t) override {}
  void LocaleChanged() override {}
  void MediaCommand(rp::MediaCommand, rp::Duration) override {}
  void MenuItemClicked(int64_t) override {}
  void NetworkChanged(rp::NetworkStatus) override {}
  void NotificationClicked(const std::string&) override {}
  void OpenFiles(const std::vector<std::string>&) override {}
  void OpenURLs(const std::vector<std::string>&) override {}
  void PowerEvent(const std::string&) override {}
  bool QuitRequested() override { return true; }
  void Ready() override {}
  void Terminating() override {}
  void ThemeChanged() override {}
};

// An application handler that only answers Dispatch, for code that uses the
// back end's loop without an application object.
class DispatchHandler final : public QuietAppHandler {
 public:
  explicit DispatchHandler(std::function<void()> dispatch) : dispatch_(std::move(dispatch)) {}
  // Calls the function without a check, so the constructor must be given a real one: an empty
  // std::function throws std::bad_function_call here. It runs on whatever thread calls Dispatch.
  void Dispatch() override { dispatch_(); }

 private:
  std::function<void()> dispatch_;
};

// A window handler that does nothing and answers every question as a page
// host that asks nothing of the user would; tests override what they watch.
class QuietWindowHandler : public rp::WindowHandler {
 public:
  void AudibleChanged(bool) override {}
  rp::AuthResponse AuthRequested(const rp::AuthRequest&) override { return {true, "", ""}; }
  void Blurred() override {}
  void CaptureStateChanged(rp::CaptureKind, rp::CaptureState) override {}
  bool CertificateError(const rp::CertificateError&) override { return false; }
  rp::ClientCertificateResponse ClientCertificateRequested(const rp::ClientCertificateRequest&) override {
    return {true, false, std::nullopt};
  }
  void Closed() override {}
  void ClosedByPage() override {}
  rp::ContextMenuResponse ContextMenu(const rp::ContextMenu&) override { return {true, nullptr}; }
  void DownloadFinished(const std::string&, const std::string&, base::Error) override {}
  std::string DownloadStarted(const std::string&, const std::string&) override { return ""; }
  void EnteredFullScreen() override {}
  void Focused() override {}
  // This and the two answers below say that the handler does not deal with these cases itself. A
  // test that overrides CertificateError or a similar question may need to override the matching
  // one here as well.
  bool HandlesCertificateErrors() override { return false; }
  bool HandlesClientCertificates() override { return false; }
  bool HandlesContextMenu() override { return false; }
  void LeftFullScreen() override {}
  void LoadFailed(const std::string&, int64_t, const std::string&) override {}
  void LoadFinished() override {}
  void Maximized() override {}
  void MenuItemClicked(int64_t) override {}
  void Message(const std::string&) override {}
  void Minimized() override {}
  void Moved() override {}
  void NavigationCommitted(const std::string&) override {}
  void NavigationStarted(const std::string&) override {}
  std::shared_ptr<rp::Window> NewWindow(const rp::NewWindowRequest&) override { return nullptr; }
  bool PermissionRequested(const std::vector<std::string>&, const std::string&) override { return false; }
  void RenderProcessGone(const std::string&) override {}
  void Resized() override {}
  void Restored() override {}
  void SchemeDownload(const std::string&) override {}
  void SchemeRequest(const rp::SchemeRequest&) override {}
  bool ShouldClose() override { return true; }
  bool SurfaceEvent(const rp::SurfaceEvent&) override { return true; }
  void TitleBarChanged() override {}
  void TitleChanged(const std::string&) override {}
  void Unmaximized() override {}
  bool WillNavigate(const rp::Navigation&) override { return true; }
};

// A window handler that records every callback by name (with its first
// argument where one is useful) and answers with settable values.
class RecordingWindowHandler final : public rp::WindowHandler {
 public:
  // Grows with each recorded callback, in order. There is no lock, so the callbacks and the test's
  // reads must happen on one thread or be ordered by other means.
  std::vector<std::string> calls;
  bool shouldClose = true;
  bool surfaceHandled = true;
  bool allowNavigation = true;
  std::vector<rp::SurfaceEvent> surfaceEvents;

  // The flag becomes part of the text, so going audible and then silent gives "AudibleChanged:1"
  // and "AudibleChanged:0".
  void AudibleChanged(bool a) override { rec(a ? "AudibleChanged:1" : "AudibleChanged:0"); }
  rp::AuthResponse AuthRequested(const rp::AuthRequest& r) override {
    rec("AuthRequested:" + r.Host);
    return {true, "", ""};
  }
  void Blurred() override { rec("Blurred"); }
  void CaptureStateChanged(rp::CaptureKind, rp::CaptureState) override { rec("CaptureStateChanged"); }
  bool CertificateError(const rp::CertificateError& e) override {
    rec("CertificateError:" + e.Host);
    return false;
  }
  rp::ClientCertificateResponse ClientCertificateRequested(const rp::ClientCertificateRequest& r) override {
    rec("ClientCertificateRequested:" + r.Host);
    return {true, false, std::nullopt};
  }
  void Closed() override { rec("Closed"); }
  void ClosedByPage() override { rec("ClosedByPage"); }
  rp::ContextMenuResponse ContextMenu(const rp::ContextMenu&) override {
    rec("ContextMenu");
    return {true, nullptr};
  }
  void DownloadFinished(const std::string& url, const std::string&, base::Error) override {
    rec("DownloadFinished:" + url);
  }
  std::string DownloadStarted(const std::string& url, const std::string&) override {
    rec("DownloadStarted:" + url);
    return "";
  }
  void EnteredFullScreen() override { rec("EnteredFullScreen"); }
  void Focused() override { rec("Focused"); }
  // These three questions are not recorded, so calls does not show that they were asked.
  // CertificateError, ClientCertificateRequested and ContextMenu still record themselves when they
  // are called.
  bool HandlesCertificateErrors() override { return false; }
  bool HandlesClientCertificates() override { return false; }
  bool HandlesContextMenu() override { return false; }
  void LeftFullScreen() override { rec("LeftFullScreen"); }
  void LoadFailed(const std::string& url, int64_t, const std::string&) override { rec("LoadFailed:" + url); }
  void LoadFinished() override { rec("LoadFinished"); }
  void Maximized() override { rec("Maximized"); }
  void MenuItemClicked(int64_t id) override { rec("MenuItemClicked:" + std::to_string(id)); }
  void Message(const std::string& text) override { rec("Message:" + text); }
  void Minimized() override { rec("Minimized"); }
  void Moved() override { rec("Moved"); }
  void NavigationCommitted(const std::string& url) override { rec("NavigationCommitted:" + url); }
  void NavigationStarted(const std::string& url) override { rec("NavigationStarted:" + url); }
  std::shared_ptr<rp::Window> NewWindow(const rp::NewWindowRequest& r) override {
    rec("NewWindow:" + r.URL);
    return nullptr;
  }
  bool PermissionRequested(const std::vector<std::string>&, const std::string& origin) override {
    rec("PermissionRequested:" + origin);
    return false;
  }
  void RenderProcessGone(const std::string& reason) override { rec("RenderProcessGone:" + reason); }
  void Resized() override { rec("Resized"); }
  void Restored() override { rec("Restored"); }
  void SchemeDownload(const std::string& url) override { rec("SchemeDownload:" + url); }
  void SchemeRequest(const rp::SchemeRequest& r) override { rec("SchemeRequest:" + r.URL); }
  bool ShouldClose() override {
    // Recorded before the answer is given, so a test that sets shouldClose to false can still see
    // that the question was asked.
    rec("ShouldClose");
    return shouldClose;
  }
  bool SurfaceEvent(const rp::SurfaceEvent& e) override {
    // The list of calls gets just the kind as a number, so a kind with value 3 reads
    // "SurfaceEvent:3". The whole event goes to surfaceEvents, where the entries follow the same
    // order.
    rec("SurfaceEvent:" + std::to_string(static_cast<int>(e.Kind)));
    surfaceEvents.push_back(e);
    return surfaceHandled;
  }
  void TitleBarChanged() override { rec("TitleBarChanged"); }
  void TitleChanged(const std::string& t) override { rec("TitleChanged:" + t); }
  void Unmaximized() override { rec("Unmaximized"); }
  bool WillNavigate(const rp::Navigation& n) override {
    rec("WillNavigate:" + n.URL);
    // One answer for all URLs until the test changes it; the URL asked about is in calls either
    // way.
    return allowNavigation;
  }

 private:
  void rec(std::string c) { calls.push_back(std::move(c)); }
};

// Joins the recorders into one platform and adds a loop that the caller drives. Accessors return
// references to members, so the app, clipboard and services objects live exactly as long as the
// back end, and the framework must let go of them before it is destroyed.
class RecordingBackend final : public rp::Backend {
 public:
  RecordingBackend();

  // ---- the contract ----
  rp::AppController& App() override { return app_; }
  base::Result<std::vector<rp::Application>> Applications() override { return rp::Unsupported(); }
  rp::Clipboard& Clipboard() override { return clipboard_; }
  rp::Dialogs& Dialogs() override { return services_; }
  base::Error Init(rp::AppHandler* handler, const rp::AppOptions& options) override;
  // The id is atomic, so any thread may ask, even while SetMainThread hands the role to another
  // thread.
  bool IsMainThread() override { return std::this_thread::get_id() == mainThread_.load(); }
  std::string Name() override { return "recording"; }
  // Returns the separate network object and not services_, so that a network watch is logged under
  // its own name.
  rp::Network& Network() override { return network_; }
  base::Result<std::shared_ptr<rp::FileWatch>> NewFileWatch(
      std::function<void(const rp::FileWatchNotice&)>) override {
    return rp::Unsupported();
  }
  base::Result<std::shared_ptr<rp::Tray>> NewTray(rp::TrayHandler*) override { return rp::Unsupported(); }
  base::Result<std::shared_ptr<rp::Window>> NewWindow(const rp::WindowOptions& options,
                                                      rp::WindowHandler* handler) override;
  bool NotificationsSupported() override { return true; }
  rp::NowPlaying& NowPlaying() override { return services_; }
  void PopupMenu(std::shared_ptr<const rp::Menu> menu, rp::Window* window,
                 std::optional<rp::Point> at) override;
  rp::Power& Power() override { return services_; }
  void Quit() override;
  base::Error RegisterHotkey(int64_t id, const std::string& accelerator) override;
  void RemoveAllNotifications() override;
  void RemoveNotification(const std::string& id) override;
  base::Error ReplaceFile(const std::string& target, const std::string& replacement) override;
  base::Error Run() override;
  rp::Screen& Screen() override { return services_; }
  rp::Secrets& Secrets() override { return services_; }
  void SetApplicationMenu(std::shared_ptr<const rp::Menu> menu) override;
  rp::Shell& Shell() override { return services_; }
  void ShowNotification(const rp::Notification& n, rp::DoneFunc done) override;
  void Signal() override;
  void Step() override;
  rp::Theme& Theme() override { return services_; }
  void UnregisterHotkey(int64_t id) override;
  void UpdateMenuItem(const rp::MenuItem& item) override;
  void Wake() override;
  bool WebViewAvailable() override { return true; }

  // ---- driving it ----

  // Makes the calling thread the main thread.
  void SetMainThread() { mainThread_ = std::this_thread::get_id(); }
  // Runs fn on the main thread at the loop's next turn, as a system event.
  void Inject(std::function<void()> fn);
  // The handler given to Init (null before).
  rp::AppHandler* handler() const { return handler_.load(); }
  // Run reports Ready when it starts (default true).
  bool readyOnRun = true;
  // Quit counts but does not end Run (a loop that will not stop).
  std::atomic<bool> ignoreQuit{false};
  // Ends Run whatever ignoreQuit says.
  void EndRun();
  // What Init and Run return.
  base::Error initErr, runErr;

  // ---- recorded ----
  int signals() const { return signals_.load(); }
  int wakes() const { return wakes_.load(); }
  int quits() const { return quits_.load(); }
  int dispatches() const { return dispatches_.load(); }
  int steps() const { return steps_.load(); }
  bool running() const { return running_.load(); }
  rp::AppOptions options() const;

  std::mutex mu;
  std::vector<std::shared_ptr<const rp::Menu>> applicationMenus;
  std::vector<rp::MenuItem> updatedItems;
  struct Popup {
    // Shared, so a recorded menu can still be inspected after the framework has dropped it.
    std::shared_ptr<const rp::Menu> menu;
    // Not owned, and it does not keep the window alive. Compare it freely, but use it just while
    // the window is known to exist.
    rp::Window* window;
    std::optional<rp::Point> at;
  };
  std::vector<Popup> popups;
  // Each entry holds a share of its window, so a test can still look at a window that the
  // framework has let go of. The windows stay alive until the list is cleared or the back end is
  // destroyed.
  std::vector<std::shared_ptr<RecordingWindow>> windows;
  std::vector<rp::Notification> notifications;
  // One accelerator for each id; the map cannot hold two for the same one.
  std::map<int64_t, std::string> hotkeys;

  RecordingApp& app() { return app_; }
  RecordingClipboard& clipboard() { return clipboard_; }
  RecordingServices& services() { return services_; }

 private:
  // Runs what is pending; false when nothing was.
  bool runPending(std::unique_lock<std::mutex>& lock);

  std::atomic<std::thread::id> mainThread_;
  // Not owned, so it must stay alive while the loop can still call it. It is atomic so that
  // handler() can be read from any thread.
  std::atomic<rp::AppHandler*> handler_{nullptr};
  rp::AppOptions options_;
  RecordingApp app_;
  RecordingClipboard clipboard_;
  RecordingServices services_;
  // Declared after services_, whose reference it keeps. Members are destroyed in reverse order, so
  // network_ goes first and its reference stays valid for its whole life; keep this order.
  RecordingNetwork network_{services_};

  // Goes with loopCv_. A waiting thread checks its flags with this held, and a change to them must
  // be made under it before the notify; otherwise the change can fall between the check and the
  // sleep, and the wake-up is lost.
  std::mutex loopMu_;
  std::condition_variable loopCv_;
  // A flag and not a count: setting it again before the loop has looked changes nothing, so
  // repeated requests merge into one. The totals are in the atomic counters below.
  bool signalled_ = false;
  bool woken_ = false;
  bool quit_ = false;
  // Apart from quit_ because ignoreQuit can make the loop disregard a quit, while EndRun has to
  // end it in any case.
  bool endRun_ = false;
  // A queue, so that work can be taken from the front in the order it was added. A function from
  // here may call Inject again, so it must not run while loopMu_ is held if Inject takes that
  // lock.
  std::deque<std::function<void()>> injected_;
  std::atomic<int> signals_{0}, wakes_{0}, quits_{0}, dispatches_{0}, steps_{0};
  std::atomic<bool> running_{false};
};

}  // namespace testkit::platform
