#include "internal/webview/visual_view.h"

#include <gtk/gtk.h>

#include "compat/objc/runtime.h"
#include "compat/webkit/webkit.h"
#include "internal/webview/visual_page.h"

namespace nadro::webview {

base::Result<std::unique_ptr<EmbeddedVisual>> EmbeddedVisual::New(base::Clock& clock,
                                                                  std::function<void(float)> onHeight,
                                                                  std::function<void(const std::string&)> open,
                                                                  bool wheelToWindow) {
  if (!gtk_init_check(nullptr, nullptr)) return base::Error::New("webview: no display for the visual");
  compat::webkit::Install();
  std::unique_ptr<EmbeddedVisual> v(new EmbeddedVisual);
  v->page_ = std::make_unique<visualPage>(clock, std::move(onHeight), std::move(open));
  id ns = compat::webkit::AdoptWebView(v->page_->Widget());
  if (!ns) return base::Error::New("webview: the visual's view could not be made");
  compat::webkit::SetWheelToContainer(ns, wheelToWindow);
  v->handle_ = reinterpret_cast<ruvo::platform::NativeHandle>(ns);
  v->view_ = std::make_shared<ruvo::ui::PlatformView>(v->handle_);
  return v;
}

EmbeddedVisual::~EmbeddedVisual() { Close(); }

void EmbeddedVisual::Close() {
  // The embedding lets go of the native view first; the page goes last.
  if (view_) view_->Close();
  view_.reset();
  if (handle_) objc_release(reinterpret_cast<id>(handle_));
  handle_ = 0;
  page_.reset();
}

void EmbeddedVisual::Load(std::string_view html, std::string_view css) {
  if (page_) page_->Load(html, css);
}

void EmbeddedVisual::ScrollTo(float y) {
  if (page_) page_->ScrollTo(y);
}

void EmbeddedVisual::SetOnScroll(std::function<void(float)> f) {
  if (page_) page_->SetOnScroll(std::move(f));
}

void EmbeddedVisual::SetBackground(ruvo::platform::Color c) {
  if (page_) page_->SetBackground(c.R, c.G, c.B);
  if (view_) view_->SetBackgroundColor(c);
}

}  // namespace nadro::webview
