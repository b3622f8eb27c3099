/*
 * Turns a widget into a native view wrapped in a shared PlatformView, and on closing drops the
 * wrapper before releasing the handle.
 */
#include "internal/webview/adopted.h"

#include "ruvo/internal/darwin/adopted_webview.h"

namespace nadro::webview {

bool adoptedView::Adopt(void* widget) {
  handle_ = ruvo::darwin::AdoptWebView(widget);
  if (!handle_) return false;
  view_ = std::make_shared<ruvo::ui::PlatformView>(handle_);
  return true;
}

void adoptedView::Close() {
  if (view_) view_->Close();
  view_.reset();
  ruvo::darwin::ReleaseNativeView(handle_);
  handle_ = 0;
}

}  // namespace nadro::webview
