/*
 * Shows a native view through the web-view interface by having the installed hook embed it in a
 * connection's surface. SurfaceWebView makes or reuses one embedding and remembers its connection;
 * the forwarding calls act on it and do nothing while there is none. Leaving is final, but after
 * Close a later SurfaceWebView can embed the view again.
 */
#include "ruvo/ui/platform_view.h"

#include <mutex>

namespace ruvo::ui {
namespace {

std::mutex hookMu;
EmbedHook& hookSlot() {
  static auto* h = new EmbedHook;
  return *h;
}

}  // namespace

void SetEmbedHook(EmbedHook hook) {
  std::lock_guard lock(hookMu);
  hookSlot() = std::move(hook);
}

std::shared_ptr<platform::WebView> PlatformView::SurfaceWebView(surface::Conn* conn) {
  if (gone_ || !conn) return nullptr;
  if (embed_ && conn_ == conn) return embed_;
  EmbedHook hook;
  {
    // The hook is copied under the lock and called outside it, so a hook that itself calls
    // SetEmbedHook does not deadlock.
    std::lock_guard lock(hookMu);
    hook = hookSlot();
  }
  if (!hook || !conn->Surface) return nullptr;
  std::weak_ptr<PlatformView> self = weak_from_this();
  auto made = hook(conn->Surface, h_, [self] {
    if (auto v = self.lock()) v->leave();
  });
  if (!made) return nullptr;
  // The old embedding is given up only here: a refusal has already returned with embed_ and conn_
  // unchanged.
  if (embed_) embed_->Close();
  embed_ = std::move(made);
  conn_ = conn;
  return embed_;
}

void PlatformView::leave() {
  gone_ = true;
  if (embed_) embed_->Close();
  embed_.reset();
  conn_ = nullptr;
}

void PlatformView::Close() {
  if (embed_) embed_->Close();
  embed_.reset();
  conn_ = nullptr;
}
void PlatformView::Focus() {
  if (embed_) embed_->Focus();
}
void PlatformView::SetBackgroundColor(platform::Color c) {
  if (embed_) embed_->SetBackgroundColor(c);
}
void PlatformView::TabInto(bool backward) {
  if (embed_) embed_->TabInto(backward);
}

void PlatformView::CallAsyncFunction(const std::string&, std::function<void(std::string, base::Error)> done) {
  done("", base::Error::New("ruvo: a native view has no page"));
}
void PlatformView::CapturePage(std::function<void(platform::Bytes, base::Error)> done) {
  done({}, base::Error::New("ruvo: a native view has no page"));
}
void PlatformView::PrintToPDF(const platform::PDFOptions&, std::function<void(platform::Bytes, base::Error)> done) {
  done({}, base::Error::New("ruvo: a native view has no page"));
}

}  // namespace ruvo::ui
