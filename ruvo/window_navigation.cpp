// A window's page operations (reload, history, zoom, user agent) and what
// the page reports back: loads finished or failed, titles, and the origin
// an untrusted page's navigations are held to.
#include <chrono>
#include <cstdio>

#include "base/ascii.h"
#include "base/url/url.h"
#include "ruvo/page.h"
#include "ruvo/window_internal.h"

namespace ruvo {

std::string pageOrigin(const std::string& raw) {
  auto u = base::url::URL::Parse(raw);
  if (!u.ok()) return "";
  if (base::ToLowerASCII(u->Scheme) == "blob") {
    u = base::url::URL::Parse(u->Opaque);
    if (!u.ok()) return "";
  }
  return base::ToLowerASCII(u->Scheme + "://" + u->Host);
}

namespace {

// The query's answer on the main thread; the zero value for native
// content or without a native window.
template <typename T, typename N, typename F>
T pageQuery(bool content, N native, F f) {
  if (content) return T{};
  T out{};
  loop().onMain([&] {
    if (auto n = native()) out = f(*n);
  });
  return out;
}

}  // namespace

void Window::Reload() {
  if (!content_) do_([](platform::Window& n) { n.Reload(false); });
}
void Window::ReloadIgnoringCache() {
  if (!content_) do_([](platform::Window& n) { n.Reload(true); });
}
void Window::Stop() {
  if (!content_) do_([](platform::Window& n) { n.StopLoading(); });
}
void Window::GoBack() {
  if (!content_) do_([](platform::Window& n) { n.GoBack(); });
}
void Window::GoForward() {
  if (!content_) do_([](platform::Window& n) { n.GoForward(); });
}

bool Window::CanGoBack() {
  return pageQuery<bool>(content_, [this] { return native_; }, [](platform::Window& n) { return n.CanGoBack(); });
}
bool Window::CanGoForward() {
  return pageQuery<bool>(content_, [this] { return native_; }, [](platform::Window& n) { return n.CanGoForward(); });
}
std::string Window::URL() {
  return pageQuery<std::string>(content_, [this] { return native_; }, [](platform::Window& n) { return n.URL(); });
}
bool Window::IsLoading() {
  return pageQuery<bool>(content_, [this] { return native_; }, [](platform::Window& n) { return n.IsLoading(); });
}
double Window::ZoomFactor() {
  return pageQuery<double>(content_, [this] { return native_; }, [](platform::Window& n) { return n.Zoom(); });
}
std::string Window::UserAgent() {
  return pageQuery<std::string>(content_, [this] { return native_; },
                                [](platform::Window& n) { return n.UserAgent(); });
}

void Window::SetZoomFactor(double factor) {
  if (content_ || !(factor > 0)) return;
  auto self = shared_from_this();
  loop().onMain([&] {
    settleShow();
    if (!native_) return;
    native_->SetZoom(factor);
    // The title-bar geometry the page knows is in page points.
    sendTitleBar();
  });
}

void Window::SetUserAgent(const std::string& ua) {
  if (content_) return;
  auto self = shared_from_this();
  loop().onMain([&] {
    settleShow();
    if (native_) native_->SetUserAgent(ua);
  });
}

int64_t Window::ProcessID() {
  return pageQuery<int64_t>(content_, [this] { return native_; }, [](platform::Window& n) { return n.ProcessID(); });
}
void Window::TerminateWebProcess() {
  if (!content_) do_([](platform::Window& n) { n.TerminateWebProcess(); });
}
int64_t Window::GPUProcessID() {
  return pageQuery<int64_t>(content_, [this] { return native_; },
                            [](platform::Window& n) { return n.GPUProcessID(); });
}
bool Window::IsDevToolsOpened() {
  return pageQuery<bool>(content_, [this] { return native_; },
                         [](platform::Window& n) { return n.IsDevToolsOpened(); });
}
bool Window::IsAudible() {
  return pageQuery<bool>(content_, [this] { return native_; }, [](platform::Window& n) { return n.IsAudible(); });
}
bool Window::IsAudioMuted() {
  return pageQuery<bool>(content_, [this] { return native_; }, [](platform::Window& n) { return n.IsAudioMuted(); });
}

void Window::OpenDevTools() {
  if (!content_) do_([](platform::Window& n) { n.OpenDevTools(); });
}
void Window::CloseDevTools() {
  if (!content_) do_([](platform::Window& n) { n.CloseDevTools(); });
}
void Window::ToggleDevTools() {
  if (content_) return;
  do_([](platform::Window& n) {
    if (n.IsDevToolsOpened())
      n.CloseDevTools();
    else
      n.OpenDevTools();
  });
}
void Window::Print() {
  if (!content_) do_([](platform::Window& n) { n.Print(); });
}
void Window::SetAudioMuted(bool muted) {
  if (!content_) do_([muted](platform::Window& n) { n.SetAudioMuted(muted); });
}
void Window::TogglePictureInPicture() {
  if (!content_) do_([](platform::Window& n) { n.TogglePictureInPicture(); });
}

bool Window::IsPictureInPictureActive() {
  if (content_) return false;
  auto answer = std::make_shared<awaited<bool>>();
  bool asked = false;
  auto self = shared_from_this();
  loop().onMain([&] {
    if (!native_) return;
    asked = true;
    native_->PictureInPictureActive([answer](bool active) { answer->put(active); });
  });
  return asked && answer->take();
}

base::Result<std::vector<uint8_t>> Window::capturePageImage() {
  using shot = std::pair<std::vector<uint8_t>, base::Error>;
  auto got = std::make_shared<awaited<shot>>();
  auto self = shared_from_this();
  Remove removeClosed;
  bool asked = false;
  loop().onMain([&] {
    if (!native_) return;
    asked = true;
    removeClosed = onClosed.add([got] { got->put({{}, base::Error::New("ruvo: window has been destroyed")}); });
    native_->CapturePage([got](platform::Bytes png, base::Error err) { got->put({std::move(png), std::move(err)}); });
  });
  if (!asked) return base::Error::New("ruvo: window has been destroyed");
  auto [png, err] = got->take();
  if (removeClosed) removeClosed();
  if (err) return err;
  return png;
}

void Window::loadFinished() {
  pageLoadEnded(*this);
  onDidFinishLoad.fire();
  if (!readyShow_) {
    readyShow_ = true;
    onReadyToShow.fire();
  }
}

void Window::loadFailed(const std::string& url, int64_t code, const std::string& description) {
  pageLoadEnded(*this);
  LoadError e{url, code, description};
  onDidFailLoad.fire(&e);
}

void Window::titleChanged(const std::string& title) {
  if (title.empty()) return;
  TitleEvent e;
  e.Title = title;
  onPageTitleUpdated.fire(&e);
  if (e.DefaultPrevented() || !native_) return;
  title_ = title;
  native_->SetTitle(title);
}

void Window::SetWindowOpenHandler(WindowOpenHandler handler) {
  std::lock_guard lock(mu_);
  openHandler_ = std::move(handler);
}

namespace {

// The default browser opens a page's user-initiated http(s) request, one a
// second at most, so a page cannot flood the desktop with tabs.
void openOutside(const std::string& url) {
  auto u = base::url::URL::Parse(url);
  if (!u.ok()) return;
  std::string scheme = base::ToLowerASCII(u->Scheme);
  if (scheme != "http" && scheme != "https") return;
  static std::mutex mu;
  static std::chrono::steady_clock::time_point last;
  static bool opened = false;
  {
    std::lock_guard lock(mu);
    auto now = std::chrono::steady_clock::now();
    if (opened && now - last < std::chrono::seconds(1)) return;
    opened = true;
    last = now;
  }
  loop().post([url] { (void)backendOf().Shell().OpenExternal(url); });
}

std::optional<Background> openColour(const std::string& text) {
  if (text.empty()) return std::nullopt;
  auto b = parseBackground(text);
  if (!b.ok()) {
    std::fprintf(stderr, "ruvo: window open handler: %s\n", b.error().Message().c_str());
    return std::nullopt;
  }
  return *b;
}

}  // namespace

std::shared_ptr<platform::Window> Window::newWindowRequested(const platform::NewWindowRequest& r) {
  WindowOpenHandler handler;
  {
    std::lock_guard lock(mu_);
    handler = openHandler_;
  }
  if (!handler) {
    if (!untrusted_ && r.UserInitiated) openOutside(r.URL);
    return nullptr;
  }
  WindowOpenRequest q{r.URL, r.FrameName, r.Width, r.Height, r.UserInitiated};
  std::optional<WindowOptions> made = handler(q);
  if (!made) return nullptr;
  WindowOptions o = *made;
  if (o.Width == 0 && r.Width > 0) {
    o.Width = r.Width;
    o.Height = r.Height;
  }
  // The new page loads the request itself, in the opener's session.
  o.URL.clear();
  o.Page.Session = session_;
  WindowPtr w = newWindow(openColour(o.BackgroundColor), openColour(o.VibrancyTint), r.Native, std::nullopt, nullptr, o);
  return w ? w->native_ : nullptr;
}

}  // namespace ruvo
