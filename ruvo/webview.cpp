// Web views embedded in native content: creation, placement each frame,
// the native view handed to the content that places it, and destruction.
#include "ruvo/webview.h"

#include <cstdio>

#include "ruvo/session.h"
#include "ruvo/window_internal.h"

namespace ruvo {

// Builds a second Window record for the page, with this window as its host, and wraps it in a
// WebView. The background is parsed before anything is created. The rest runs on the main thread
// and hands its result back through made and err.
base::Result<std::shared_ptr<WebView>> Window::NewWebView(WebViewOptions o) {
  std::optional<Background> bg;
  if (!o.BackgroundColor.empty()) {
    auto b = parseBackground(o.BackgroundColor);
    if (!b.ok()) return b.error();
    bg = *b;
  }
  if (!content_)
    return base::Error::New("ruvo: web views go in windows showing native UI (WindowOptions.Content)");
  auto self = shared_from_this();
  std::shared_ptr<WebView> made;
  // Holds until the last step clears it, so a host without a native window or surface reports this
  // error.
  base::Error err = base::Error::New("ruvo: window has been destroyed");
  loop().onMain([&] {
    if (!native_ || !conn_ || !conn_->Surface) return;
    auto& g = globals();
    auto r = std::make_shared<Window>(token{});
    {
      // Takes ids from the counter newWindow uses, so a view and a window do not share one: after
      // window 1, its first view is 2.
      std::lock_guard lock(g.mu);
      r->id_ = ++g.nextID;
    }
    r->webView_ = true;
    r->host_ = self;
    r->trustedOrigins_ = o.Page.TrustedOrigins;
    r->untrusted_ = o.Page.Untrusted;
    r->frameNavs_ = o.Page.FrameNavigations;
    r->secret_ = randomToken();
    r->background_ = bg;
    r->resetPage();

    WindowOptions wo;
    wo.Page = o.Page;
    wo.Transparent = o.Transparent;
    platform::WindowOptions p = platformOptions(wo);
    p.ScrollToContainer = o.ScrollToContainer;
    p.UserScripts = r->userScripts(o.Page);
    // The colour is read before a transparent view drops it. Later theme changes then find no
    // background to send.
    p.BackgroundColor = forTheme(r->background_);
    if (o.Transparent) r->background_.reset();
    r->devTools_ = p.DevTools;
    if (o.Page.Session) {
      auto store = o.Page.Session->attach();
      if (!store.ok()) {
        err = base::Wrap(store.error(), "ruvo: cannot create a web view");
        return;
      }
      if (*store) r->session_ = o.Page.Session;
      p.DataStore = *store;
    }

    r->handler_ = newWindowHandler(r.get());
    auto web = conn_->Surface->NewWebView(p, r->handler_.get());
    if (!web.ok()) {
      // A record that gets no native view never reaches destroyWebView, so its session is detached
      // here.
      r->leaveSession();
      err = base::Wrap(web.error(), "ruvo: cannot create a web view");
      return;
    }
    r->native_ = std::make_shared<webViewNative>(native_, *web);
    if (!o.Page.ContentRules.empty()) applyContentRules(*r->native_, o.Page.ContentRules);
    made = std::make_shared<WebView>(r);
    {
      std::lock_guard lock(g.mu);
      webViews_.push_back(r);
    }
    // A failed load is only logged. The view is already registered with its host, so the caller
    // still gets it.
    if (auto e = r->loadPage(o.Page.SessionState, o.URL))
      std::fprintf(stderr, "ruvo: web view: %s\n", e.Message().c_str());
    err = {};
  });
  if (err) return err;
  return made;
}

// Returns a copy, which lets destroyWebViews loop while each destroyed view erases itself from the
// list.
std::vector<WindowPtr> Window::webViews() const {
  std::lock_guard lock(globals().mu);
  return webViews_;
}

void Window::placeWebViews(const std::vector<platform::WebViewPlacement>& placements) {
  {
    std::lock_guard lock(globals().mu);
    for (const auto& r : webViews_) {
      auto* a = dynamic_cast<webViewNative*>(r->native_.get());
      if (!a) continue;
      // A view that no placement names stays marked as not shown.
      a->shown = false;
      for (const auto& p : placements) {
        if (p.WebView != a->web()) continue;
        a->frame = p.Frame;
        a->shown = true;
        double w = p.Width, h = p.Height;
        // Scale is drawn size over the size asked for: a 400 by 300 frame for an 800 by 600 view
        // gives 0.5 both ways. Without a positive size the frame stands in, giving 1, and an empty
        // frame avoids a division by zero.
        if (w <= 0 || h <= 0) {
          w = p.Frame.W;
          h = p.Frame.H;
        }
        if (w > 0 && h > 0) {
          a->scaleX = p.Frame.W / w;
          a->scaleY = p.Frame.H / h;
        } else {
          a->scaleX = a->scaleY = 1;
        }
      }
    }
  }
  if (conn_ && conn_->Surface) conn_->Surface->PlaceWebViews(placements);
}

void Window::destroyWebView() {
  // The native side is null after the first call, so a repeated call ends here and onClosed fires
  // once.
  if (!webView_ || !dynamic_cast<webViewNative*>(native_.get())) return;
  auto self = shared_from_this();
  // Let go of the adapter first: a close the back end reports while the
  // view closes finds the record already destroyed.
  std::shared_ptr<platform::Window> n = std::move(native_);
  native_.reset();
  destroyed_ = true;
  n->Close();
  // The empty task holds the adapter until a later turn, as this may run inside a callback from
  // the native view.
  loop().post([n] {});
  leaveSession();
  if (auto h = host_.lock()) {
    std::lock_guard lock(globals().mu);
    std::erase(h->webViews_, self);
  }
  cancelPage();
  closeTasks();
  onClosed.fire();
}

void Window::destroyWebViews() {
  for (const auto& r : webViews()) r->destroyWebView();
}

// Lists the windows first and then their views: A with views a1 and a2, and B, give A, B, a1, a2.
// Unlisted windows are left out.
std::vector<WindowPtr> pageWindows() {
  auto& g = globals();
  std::lock_guard lock(g.mu);
  std::vector<WindowPtr> out = g.list;
  for (const auto& w : g.list) {
    auto vs = w->webViewsLocked();
    out.insert(out.end(), vs.begin(), vs.end());
  }
  return out;
}

// ---- WebView ----

void WebView::Focus() {
  auto r = w_;
  loop().onMain([r] {
    if (auto* n = r->native()) n->Focus();
  });
}

base::Error WebView::SetBackgroundColor(const std::string& text) { return w_->SetBackgroundColor(text); }

// Fires no onClose, so a listener cannot refuse as it can with Window::Close.
void WebView::Destroy() {
  auto r = w_;
  loop().onMain([r] { r->destroyWebView(); });
}

std::shared_ptr<platform::WebView> WebView::SurfaceWebView(surface::Conn* conn) {
  auto* a = dynamic_cast<webViewNative*>(w_->native());
  if (!a) return nullptr;
  auto h = w_->host();
  if (!conn) return nullptr;
  if (h && conn == h->conn()) return a->web();
  // The pointer form of any_cast gives null instead of throwing when the connection belongs to
  // something other than a Window.
  auto* const* cw = std::any_cast<ruvo::Window*>(&conn->Window);
  if (!cw || !*cw) return nullptr;
  // Content may ask again and again, so the message is printed once for each view.
  if (!a->misplaced) {
    a->misplaced = true;
    int64_t id = (*cw)->ID();
    std::fprintf(stderr, "ruvo: the content of window %lld shows a web view of window %lld\n",
                 static_cast<long long>(id), static_cast<long long>(h ? h->ID() : 0));
  }
  return nullptr;
}

}  // namespace ruvo
