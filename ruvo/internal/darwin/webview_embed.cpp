// Web views embedded in a window's native content: a framework web view
// (NewWebView) or an outside native view (EmbedView) sits in two container
// views below the surface view; each placement positions, scales, clips,
// rounds and stacks them, the pointer reaches a page only where no cover
// lies over it, and keyboard focus moves into and out of the page, keys
// the page leaves going back to the content.
#include <algorithm>
#include <cmath>

#include "ruvo/internal/darwin/access.h"
#include "ruvo/internal/darwin/app.h"
#include "ruvo/internal/darwin/surface.h"
#include "ruvo/internal/darwin/webview.h"
#include "ruvo/internal/darwin/window.h"

namespace ruvo::darwin {
namespace {

using Kind = platform::SurfaceEventKind;

// The platform web view of an embedded view: page operations act on the
// window record's web view; Close, Focus, the background and TabInto are
// the embedded view's own.
struct embeddedWebView final : platform::WebView {
  std::shared_ptr<window> w;
  explicit embeddedWebView(std::shared_ptr<window> rec) : w(std::move(rec)) {}

  void Close() override { w->closeWebView(); }
  void Focus() override { w->focusEmbedded(); }
  void SetBackgroundColor(platform::Color c) override { w->clipBackground(c); }
  void TabInto(bool backward) override { w->tabInto(backward); }

  void CallAsyncFunction(const std::string& body, std::function<void(std::string, base::Error)> done) override {
    w->CallAsyncFunction(body, std::move(done));
  }
  bool CanGoBack() override { return w->CanGoBack(); }
  bool CanGoForward() override { return w->CanGoForward(); }
  void CapturePage(std::function<void(platform::Bytes, base::Error)> done) override { w->CapturePage(std::move(done)); }
  platform::CaptureState CaptureState(platform::CaptureKind k) override { return w->CaptureState(k); }
  void CloseDevTools() override { w->CloseDevTools(); }
  std::vector<std::string> DroppedFiles() override { return w->DroppedFiles(); }
  void Eval(const std::string& script) override { w->Eval(script); }
  int64_t GPUProcessID() override { return w->GPUProcessID(); }
  void GoBack() override { w->GoBack(); }
  void GoForward() override { w->GoForward(); }
  bool IsAudible() override { return w->IsAudible(); }
  bool IsAudioMuted() override { return w->IsAudioMuted(); }
  bool IsDevToolsOpened() override { return w->IsDevToolsOpened(); }
  bool IsLoading() override { return w->IsLoading(); }
  void LoadFile(const std::string& path, const std::string& access) override { w->LoadFile(path, access); }
  void LoadHTML(const std::string& html, const std::string& base) override { w->LoadHTML(html, base); }
  void LoadURL(const std::string& url) override { w->LoadURL(url); }
  void OpenDevTools() override { w->OpenDevTools(); }
  void PictureInPictureActive(std::function<void(bool)> done) override { w->PictureInPictureActive(std::move(done)); }
  void Print() override { w->Print(); }
  void PrintToPDF(const platform::PDFOptions& o, std::function<void(platform::Bytes, base::Error)> done) override {
    w->PrintToPDF(o, std::move(done));
  }
  int64_t ProcessID() override { return w->ProcessID(); }
  void TerminateWebProcess() override { w->TerminateWebProcess(); }
  void Reload(bool fromOrigin) override { w->Reload(fromOrigin); }
  bool RestoreSessionState(const platform::Bytes& s) override { return w->RestoreSessionState(s); }
  platform::Bytes SessionState() override { return w->SessionState(); }
  void SetAudioMuted(bool m) override { w->SetAudioMuted(m); }
  void SetCaptureState(platform::CaptureKind k, platform::CaptureState s) override { w->SetCaptureState(k, s); }
  void SetContentRules(const std::vector<std::shared_ptr<void>>& r) override { w->SetContentRules(r); }
  void SetUserAgent(const std::string& ua) override { w->SetUserAgent(ua); }
  void SetUserScripts(const std::vector<platform::UserScript>& s) override { w->SetUserScripts(s); }
  void SetZoom(double z) override { w->SetZoom(z); }
  void StopLoading() override { w->StopLoading(); }
  void TogglePictureInPicture() override { w->TogglePictureInPicture(); }
  std::string URL() override { return w->URL(); }
  std::string UserAgent() override { return w->UserAgent(); }
  platform::NativeHandle WebViewHandle() override { return w->WebViewHandle(); }
  double Zoom() override { return w->Zoom(); }
};

// The embedded view of this back end behind a platform web view, or null.
window* embeddedOf(const platform::WebView* v) {
  auto* e = dynamic_cast<const embeddedWebView*>(v);
  return e ? e->w.get() : nullptr;
}

// A container: layer-backed, clipping to its bounds, flipped (its class).
id newContainer() {
  id v = sendTyped<id, NSRect>(sendID(cls("RuvoClipView"), "alloc"), sel("initWithFrame:"), NSRect{{0, 0}, {0, 0}});
  send(v, "setWantsLayer:", boolArg(true));
  id layer = sendID(v, "layer");
  if (layer && respondsTo(layer, "setMasksToBounds:")) send(layer, "setMasksToBounds:", boolArg(true));
  return v;
}

// Makes clip and pane, nests view in them and puts clip below the host's
// surface view.
void nest(window* v, id inner) {
  v->clip = newContainer();
  send(v->clip, "setAutoresizingMask:", 8);
  send(v->clip, "setHidden:", boolArg(true));
  v->pane = newContainer();
  send(v->pane, "addSubview:", inner);
  send(v->clip, "addSubview:", v->pane);
  send(v->host->view, "addSubview:positioned:relativeTo:", v->clip, int64_t{-1}, v->host->surface->view);
}

std::shared_ptr<platform::WebView> adapterFor(const std::shared_ptr<window>& v) {
  auto a = std::make_shared<embeddedWebView>(v);
  v->embedded = a;
  return a;
}

void setRect(id view, const char* selector, double x, double y, double w, double h) {
  sendTyped<void, NSRect>(view, sel(selector), NSRect{{x, y}, {w, h}});
}

// The shape of a clip where the window system clips it itself: the page's
// frame in the clip's points, its corner radii in the same points and the
// covers, also in the clip's points. Given only when the clip answers it.
struct clipShape {
  NSRect frame;
  double radii[4];
  const NSRect* covers;
  uint64_t count;
};

// Rounds the pane's corners: one radius on the corners that have one, or
// (radii that differ) a shape mask, where the layer can do so; where the
// window system clips the view, the clip's shape carries the corners.
void roundPane(window* v, double w, double h, const std::array<double, 4>& radii) {
  id layer = sendID(v->pane, "layer");
  if (!layer || !respondsTo(layer, "setCornerRadius:")) return;
  double largest = *std::max_element(radii.begin(), radii.end());
  bool uniform = std::all_of(radii.begin(), radii.end(), [&](double r) { return r <= 0 || r == largest; });
  if (largest <= 0 || !uniform) {
    sendTyped<void, double>(layer, sel("setCornerRadius:"), 0);
    return;
  }
  NSRect f = sendTyped<NSRect>(v->pane, sel("frame"));
  double s = w > 0 ? f.Size.Width / w : 1;
  (void)h;
  sendTyped<void, double>(layer, sel("setCornerRadius:"), largest * s);
  if (respondsTo(layer, "setMaskedCorners:")) {
    // The pane is flipped: its top corners are the layer's minimum y.
    uint64_t mask = 0;
    if (radii[0] > 0) mask |= 1;
    if (radii[1] > 0) mask |= 2;
    if (radii[2] > 0) mask |= 8;
    if (radii[3] > 0) mask |= 4;
    send(layer, "setMaskedCorners:", mask);
  }
}

// Set while the back end itself moves the keyboard into an embedded view:
// such a move is no press of the user's.
int ownMoves = 0;
struct ownMove {
  ownMove() { ownMoves++; }
  ~ownMove() { ownMoves--; }
  ownMove(const ownMove&) = delete;
  ownMove& operator=(const ownMove&) = delete;
};

// Reinserts the shown views' clips below the surface view when their order
// among the content view's subviews is not the placement order.
void stackWebViews(window* host, const std::vector<window*>& shown) {
  if (shown.size() < 2) return;
  size_t next = 0;
  for (id sub : arrayItems(sendID(host->view, "subviews")))
    if (next < shown.size() && sub == shown[next]->clip) next++;
  if (next == shown.size()) return;
  ownMove own;
  id first = sendID(host->win, "firstResponder");
  for (window* v : shown) {
    retain(v->clip);
    send(v->clip, "removeFromSuperview");
    send(host->view, "addSubview:positioned:relativeTo:", v->clip, int64_t{-1}, host->surface->view);
    release(v->clip);
  }
  if (sendID(host->win, "firstResponder") != first) send(host->win, "makeFirstResponder:", first);
}

// ---- RuvoWebView's methods for embedded views ----

window* registered(id webView) {
  Backend* b = currentBackend();
  if (!b) return nullptr;
  auto it = b->byWebView.find(webView);
  return it == b->byWebView.end() ? nullptr : it->second;
}
// An outside view (EmbedView) that one of the windows embeds and that
// match accepts: outside views are not web views of the back end, so they
// are found through their hosts.
template <class F>
window* outsideView(Backend* b, F match) {
  for (auto& [nsWindow, host] : b->byNSWindow)
    for (window* v : host->webViews)
      if (v->foreign && !v->closed && match(v)) return v;
  return nullptr;
}
window* embeddedWeb(id webView) {
  window* w = registered(webView);
  return w && w->host ? w : nullptr;
}

bool acceptsFirstMouse(id, SEL, id) { return true; }

void scrollWheel(id self, SEL s, id e) {
  window* w = embeddedWeb(self);
  if (w && !w->closed && w->host->surface && w->host->opts.ScrollToContainer) {
    // The content scrolls; the page does not.
    send(w->host->surface->view, "scrollWheel:", e);
    return;
  }
  sendSuper(self, "RuvoWebView", s, {word(e)});
}
void rightMouseDown(id self, SEL s, id e) {
  if (window* w = embeddedWeb(self)) w->pressed(e, 1);
  sendSuper(self, "RuvoWebView", s, {word(e)});
}
void otherMouseDown(id self, SEL s, id e) {
  if (window* w = embeddedWeb(self)) w->pressed(e, 2);
  sendSuper(self, "RuvoWebView", s, {word(e)});
}
void mouseDown(id self, SEL s, id e) {
  if (window* w = registered(self)) {
    if (w->host) w->pressed(e, 0);
    window* mover = w->host ? w->host : w;
    if (!mover->closed) mover->pressedLeft(e);
  }
  sendSuper(self, "RuvoWebView", s, {word(e)});
}
// The file paths of a drop: the dragging pasteboard's file URLs, each as
// its path URL's path, empty ones left out.
std::vector<std::string> draggedFiles(id info) {
  std::vector<std::string> out;
  withPool([&] {
    id board = sendID(info, "draggingPasteboard");
    id options = sendID(cls("NSDictionary"), "dictionaryWithObjects:forKeys:", nsArray({nsBool(true)}),
                        nsArray({nsString("NSPasteboardURLReadingFileURLsOnlyKey")}));
    id urls = board ? sendID(board, "readObjectsForClasses:options:", nsArray({cls("NSURL")}), options) : nullptr;
    for (id u : arrayItems(urls)) {
      std::string p = stringFromNS(sendID(sendID(u, "filePathURL"), "path"));
      if (!p.empty()) out.push_back(std::move(p));
    }
  });
  return out;
}
// A drop on a page keeps its files for DroppedFiles; the page hears of it
// through the superclass.
bool performDragOperation(id self, SEL s, id info) {
  if (window* w = registered(self)) w->dropped = draggedFiles(info);
  return sendSuper(self, "RuvoWebView", s, {word(info)}) & 0xff;
}
// Moves, entries and cursor updates over a cover stay away from the page;
// the first one after the pointer was over the page ends its hover.
void pointerOver(id self, SEL s, id e) {
  window* w = embeddedWeb(self);
  if (w && w->covered(e)) {
    if (w->pointerIn) {
      w->pointerIn = false;
      w->leave(e);
    }
    return;
  }
  if (w) w->pointerIn = true;
  sendSuper(self, "RuvoWebView", s, {word(e)});
}
void mouseExited(id self, SEL s, id e) {
  if (window* w = embeddedWeb(self)) w->pointerIn = false;
  sendSuper(self, "RuvoWebView", s, {word(e)});
}
id accessibilityParent(id self, SEL s) {
  if (window* w = registered(self))
    if (id p = accessParentOf(w)) return p;
  return reinterpret_cast<id>(sendSuper(self, "RuvoWebView", s, {}));
}

// ---- RuvoClipView ----

// The embedded view (a framework web view or an outside view) whose clip
// or pane is the container, with an open host that has a surface.
window* containerOwner(id container) {
  Backend* b = currentBackend();
  if (!b) return nullptr;
  auto holds = [&](window* w) {
    return w->host && (w->clip == container || w->pane == container) && !w->host->closed && w->host->surface;
  };
  for (auto& [web, w] : b->byWebView)
    if (holds(w)) return w;
  return outsideView(b, holds);
}

bool unhandledKey(id container, id e) {
  window* w = containerOwner(container);
  if (!w) return false;
  platform::Key key = keyOfEvent(e);
  if (key == platform::keys::Tab) return false;
  platform::SurfaceEvent ev;
  ev.Kind = Kind::WebViewUnhandledKey;
  ev.Key = key;
  ev.PhysicalKey = physicalKeyOfEvent(e);
  ev.Mods = modsOfEvent(e);
  ev.Repeat = sendBool(e, "isARepeat");
  ev.WebView = w->embedded.lock();
  w->host->surface->send(ev);
  return true;
}
bool unhandledCommand(id container, platform::Key command) {
  window* w = containerOwner(container);
  if (!w) return false;
  platform::SurfaceEvent ev;
  ev.Kind = Kind::WebViewUnhandledKey;
  ev.Key = command;
  ev.WebView = w->embedded.lock();
  w->host->surface->send(ev);
  return true;
}

bool clipFlipped(id, SEL) { return true; }
void clipKeyDown(id self, SEL s, id e) {
  if (unhandledKey(self, e)) return;
  sendSuper(self, "RuvoClipView", s, {word(e)});
}
void clipCancel(id self, SEL s, id sender) {
  if (unhandledCommand(self, platform::keys::Escape)) return;
  if (id next = sendID(self, "nextResponder"))
    if (respondsTo(next, "doCommandBySelector:")) send(next, "doCommandBySelector:", s);
  (void)sender;
}
id clipAccessChildren(id, SEL) { return nsArray({}); }
// The wheel an outside page hands to its container scrolls the window's
// content, as the wheel over a page that scrolls to its container does.
void clipScrollWheel(id self, SEL, id e) {
  if (window* w = containerOwner(self)) send(w->host->surface->view, "scrollWheel:", e);
}

// ---- key views of the window classes ----

const char* const kWindowClasses[3] = {"RuvoWindow", "RuvoPanel", "RuvoFlyout"};

template <int N, bool Backwards>
void selectKeyView(id self, SEL s, id view) {
  window* v = webViewOf(view);
  if (v && v->host) {
    v->tabOut(Backwards);
    return;
  }
  sendSuper(self, kWindowClasses[N], s, {word(view)});
}

// An outside view took the keyboard by a press in it. Its presses are not
// seen here (its class is not RuvoWebView), so the content hears of the
// press where the pointer is, as a framework page's press reaches it; a
// pointer off the view (or over a cover) tells nothing.
void outsidePressed(window* v) {
  window* host = v->host;
  if (!host || host->closed || !host->surface) return;
  NSPoint inWindow = sendTyped<NSPoint>(host->win, sel("mouseLocationOutsideOfEventStream"));
  NSPoint at = sendTyped<NSPoint, NSPoint, id>(host->surface->view, sel("convertPoint:fromView:"), inWindow, nullptr);
  if (host->surface->webViewAt(at.X, at.Y) != v) return;
  platform::SurfaceEvent ev;
  ev.Kind = Kind::WebViewPress;
  ev.X = at.X;
  ev.Y = at.Y;
  ev.Button = 0;
  host->surface->send(ev);
}

// The window's first responder changes: one that an outside view becomes
// by a press (not by the key-view loop nor by the back end) is told as
// that press.
template <int N>
bool makeFirstResponder(id self, SEL s, id responder) {
  window* before = webViewOf(sendID(self, "firstResponder"));
  bool made = sendSuper(self, kWindowClasses[N], s, {word(responder)}) & 0xff;
  if (!made || !responder || ownMoves > 0 || sendInt(self, "keyViewSelectionDirection") != 0) return made;
  window* v = webViewOf(responder);
  if (v && v->foreign && v != before && sendID(self, "firstResponder") == responder) outsidePressed(v);
  return made;
}

}  // namespace

// Besides the key-view selection, a window class's first-responder
// changes: an outside view taking the keyboard by a press is told as that
// press.
std::vector<MethodDef> keyViewMethods(const char* className) {
  for (int i = 0; i < 3; i++) {
    if (std::string(className) != kWindowClasses[i]) continue;
    switch (i) {
      case 0:
        return {method("selectKeyViewFollowingView:", selectKeyView<0, false>),
                method("selectKeyViewPrecedingView:", selectKeyView<0, true>),
                method("makeFirstResponder:", makeFirstResponder<0>)};
      case 1:
        return {method("selectKeyViewFollowingView:", selectKeyView<1, false>),
                method("selectKeyViewPrecedingView:", selectKeyView<1, true>),
                method("makeFirstResponder:", makeFirstResponder<1>)};
      default:
        return {method("selectKeyViewFollowingView:", selectKeyView<2, false>),
                method("selectKeyViewPrecedingView:", selectKeyView<2, true>),
                method("makeFirstResponder:", makeFirstResponder<2>)};
    }
  }
  return {};
}

window* webViewOf(id view) {
  Backend* b = currentBackend();
  if (!b) return nullptr;
  for (id cur = view; cur; cur = respondsTo(cur, "superview") ? sendID(cur, "superview") : nullptr) {
    auto it = b->byWebView.find(cur);
    if (it != b->byWebView.end()) return it->second;
    if (window* v = outsideView(b, [&](window* o) { return o->web == cur; })) return v;
  }
  return nullptr;
}

std::vector<MethodDef> embeddedWebViewMethods() {
  return {method("acceptsFirstMouse:", acceptsFirstMouse),
          method("scrollWheel:", scrollWheel),
          method("rightMouseDown:", rightMouseDown),
          method("otherMouseDown:", otherMouseDown),
          method("mouseMoved:", pointerOver),
          method("mouseEntered:", pointerOver),
          method("cursorUpdate:", pointerOver),
          method("mouseExited:", mouseExited),
          method("accessibilityParent", accessibilityParent),
          method("mouseDown:", mouseDown),
          method("performDragOperation:", performDragOperation)};
}

void registerClipViewClass() {
  classDef("RuvoClipView", "NSView", {},
           {method("isFlipped", clipFlipped), method("keyDown:", clipKeyDown),
            method("cancelOperation:", clipCancel), method("accessibilityChildren", clipAccessChildren),
            method("scrollWheel:", clipScrollWheel)});
}

// ---- the surface's embedding ----

base::Result<std::shared_ptr<platform::WebView>> surface::NewWebView(const platform::WindowOptions& options,
                                                                     platform::WindowHandler* handler) {
  window* host = w;
  auto v = std::make_shared<window>();
  v->self = v;
  v->b = host->b;
  v->h = handler;
  v->opts = options;
  v->win = host->win;
  v->host = host;
  std::shared_ptr<platform::WebView> adapter = adapterFor(v);
  withPool([&] {
    v->delegate = alloc("RuvoWindowDelegate");
    v->createWebView(0, 0);
    if (!v->web) return;
    ::ruvo::darwin::send(v->web, "setAutoresizingMask:", 0);
    nest(v.get(), v->web);
    if (options.BackgroundColor && !options.Transparent) v->clipBackground(*options.BackgroundColor);
  });
  host->b->byDelegate[v->delegate] = v.get();
  if (v->web) host->b->byWebView[v->web] = v.get();
  host->webViews.push_back(v.get());
  return adapter;
}

base::Result<std::shared_ptr<platform::WebView>> surface::EmbedView(platform::NativeHandle handle) {
  window* host = w;
  if (host->closed) return base::Error::New("darwin: the window is closed");
  auto v = std::make_shared<window>();
  v->self = v;
  v->b = host->b;
  v->h = host->h;
  v->win = host->win;
  v->host = host;
  v->foreign = true;
  std::shared_ptr<platform::WebView> adapter = adapterFor(v);
  withPool([&] {
    id outside = reinterpret_cast<id>(handle);
    v->web = retain(outside);
    ::ruvo::darwin::send(outside, "removeFromSuperview");
    ::ruvo::darwin::send(outside, "setAutoresizingMask:", 0);
    nest(v.get(), outside);
  });
  host->webViews.push_back(v.get());
  return adapter;
}

void surface::PlaceWebViews(const std::vector<platform::WebViewPlacement>& placements) {
  window* host = w;
  if (host->closed) return;
  placed = placements;
  NSRect bounds = sendTyped<NSRect>(host->view, sel("bounds"));
  double H = bounds.Size.Height;
  std::vector<window*> shown;
  withPool([&] {
    for (const platform::WebViewPlacement& p : placements) {
      window* v = embeddedOf(p.WebView.get());
      if (!v || v->host != host || v->closed || !v->clip) continue;
      if (std::find(shown.begin(), shown.end(), v) != shown.end()) continue;
      if (v->foreign && sendID(v->web, "superview") != v->pane) ::ruvo::darwin::send(v->pane, "addSubview:", v->web);
      auto [lw, lh] = p.Size();
      setRect(v->clip, "setFrame:", p.Clip.X, H - p.Clip.Y - p.Clip.H, p.Clip.W, p.Clip.H);
      setRect(v->pane, "setFrame:", p.Frame.X - p.Clip.X, p.Frame.Y - p.Clip.Y, p.Frame.W, p.Frame.H);
      if (respondsTo(v->pane, "setBoundsSize:")) sendTyped<void, NSSize>(v->pane, sel("setBoundsSize:"), NSSize{lw, lh});
      setRect(v->web, "setFrame:", 0, 0, lw, lh);
      roundPane(v, lw, lh, p.Radii);
      if (sendBool(v->clip, "isHidden")) ::ruvo::darwin::send(v->clip, "setHidden:", boolArg(false));
      // Where the window system clips the view itself, the clip learns
      // the page's frame, its rounded corners and the covers.
      if (respondsTo(v->clip, "setClipFrame:radii:covers:count:")) {
        double sx = lw > 0 ? p.Frame.W / lw : 1, sy = lh > 0 ? p.Frame.H / lh : 1;
        double s = std::min(sx, sy);
        double radii[4] = {p.Radii[0] * s, p.Radii[1] * s, p.Radii[2] * s, p.Radii[3] * s};
        std::vector<NSRect> covers;
        for (const platform::RectF& c : p.Covers) covers.push_back(NSRect{{c.X - p.Clip.X, c.Y - p.Clip.Y}, {c.W, c.H}});
        NSRect frame{{p.Frame.X - p.Clip.X, p.Frame.Y - p.Clip.Y}, {p.Frame.W, p.Frame.H}};
        sendTyped<void, NSRect, const double*, const NSRect*, uint64_t>(
            v->clip, sel("setClipFrame:radii:covers:count:"), frame, radii, covers.data(), covers.size());
      }
      shown.push_back(v);
    }
    for (window* v : host->webViews) {
      if (!v->clip || std::find(shown.begin(), shown.end(), v) != shown.end() || sendBool(v->clip, "isHidden")) continue;
      if (v->hasKeyboard()) ::ruvo::darwin::send(host->win, "makeFirstResponder:", view);
      ::ruvo::darwin::send(v->clip, "setHidden:", boolArg(true));
    }
    stackWebViews(host, shown);
  });
}

void surface::TakeKeyboard() {
  if (!w || w->closed) return;
  withPool([&] {
    for (window* v : w->webViews)
      if (!v->closed && v->hasKeyboard()) {
        ::ruvo::darwin::send(w->win, "makeFirstResponder:", view);
        return;
      }
  });
}

window* surface::webViewAt(double x, double y) {
  for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
    window* v = embeddedOf(it->WebView.get());
    if (!v || v->closed || v->host != w) continue;
    if (it->At(x, y)) return v;
  }
  return nullptr;
}

// ---- the embedded view's own operations ----

bool window::covered(id event) {
  if (!host || !host->surface) return false;
  auto [x, y] = locationInSurface(host->surface, event);
  return host->surface->webViewAt(x, y) != this;
}

void window::leave(id event) {
  withPool([&] {
    double ts = sendTyped<double>(event, sel("timestamp"));
    int64_t number = sendInt(host->win, "windowNumber");
    id exit = sendTyped<id, uint64_t, NSPoint, uint64_t, double, int64_t, id, int64_t, int64_t, void*>(
        cls("NSEvent"), sel("enterExitEventWithType:location:modifierFlags:timestamp:windowNumber:context:"
                            "eventNumber:trackingNumber:userData:"),
        9, NSPoint{-100000, -100000}, 0, ts, number, nullptr, 0, 0, nullptr);
    if (exit) sendSuper(web, "RuvoWebView", sel("mouseExited:"), {word(exit)});
  });
}

void window::pressed(id event, int64_t button) {
  if (!host || !host->surface || host->closed) return;
  auto [x, y] = locationInSurface(host->surface, event);
  platform::SurfaceEvent ev;
  ev.Kind = Kind::WebViewPress;
  ev.X = x;
  ev.Y = y;
  ev.Button = button;
  ev.Mods = modsOfEvent(event);
  host->surface->send(ev);
}

bool window::hasKeyboard() {
  if (!web) return false;
  id r = sendID(win, "firstResponder");
  if (!r || !respondsTo(r, "superview")) return false;
  for (id cur = r; cur; cur = sendID(cur, "superview"))
    if (cur == web) return true;
  return false;
}

void window::tabInto(bool backwards) {
  if (!host || closed || !host->surface || !web) return;
  id surfaceView = host->surface->view;
  ownMove own;
  withPool([&] {
    if (backwards) {
      send(web, "setNextKeyView:", surfaceView);
      send(win, "selectKeyViewPrecedingView:", surfaceView);
    } else {
      send(surfaceView, "setNextKeyView:", web);
      send(win, "selectKeyViewFollowingView:", surfaceView);
    }
  });
}

void window::tabOut(bool backwards) {
  if (!host || !host->surface || host->closed) return;
  send(win, "makeFirstResponder:", host->surface->view);
  platform::SurfaceEvent ev;
  ev.Kind = Kind::WebViewTabOut;
  ev.Key = platform::keys::Tab;
  ev.Mods = backwards ? platform::ModShift : 0;
  ev.WebView = embedded.lock();
  host->surface->send(ev);
}

void window::focusEmbedded() {
  if (closed || !web) return;
  ownMove own;
  send(win, "makeFirstResponder:", web);
}

void window::clipBackground(platform::Color c) {
  if (!pane) return;
  withPool([&] {
    id layer = sendID(pane, "layer");
    if (layer && respondsTo(layer, "setBackgroundColor:"))
      send(layer, "setBackgroundColor:", sendID(nsColor(c.R, c.G, c.B, c.A), "CGColor"));
  });
}

void window::closeWebView() {
  if (closed) return;
  closed = true;
  std::shared_ptr<window> keep = self;
  withPool([&] {
    if (host && host->surface && hasKeyboard()) send(win, "makeFirstResponder:", host->surface->view);
    if (foreign) {
      send(web, "removeFromSuperview");
      if (clip) send(clip, "removeFromSuperview");
      release(web);
    } else {
      closeWeb();
      if (clip) send(clip, "removeFromSuperview");
      b->byDelegate.erase(delegate);
      if (web) b->byWebView.erase(web);
      forgetDrag();
      release(ucc);
      release(web);
      send(delegate, "autorelease");
    }
    release(pane);
    release(clip);
  });
  web = ucc = pane = clip = nullptr;
  if (host) {
    std::erase(host->webViews, this);
    if (host->surface)
      std::erase_if(host->surface->placed,
                    [&](const platform::WebViewPlacement& p) { return embeddedOf(p.WebView.get()) == this; });
  }
  self.reset();
  if (b) b->post([keep] {});
}

void window::closeWebViews() {
  while (!webViews.empty()) {
    window* last = webViews.back();
    last->closeWebView();
    if (!webViews.empty() && webViews.back() == last) webViews.pop_back();
  }
}

}  // namespace ruvo::darwin
