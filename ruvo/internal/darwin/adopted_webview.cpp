/*
 * Forwards to the WebKit layer in compat, turning its object pointers into integer handles and
 * back.
 */
#include "ruvo/internal/darwin/adopted_webview.h"

#include "compat/objc/runtime.h"
#include "compat/webkit/webkit.h"

namespace ruvo::darwin {

platform::NativeHandle AdoptWebView(void* widget) {
  compat::webkit::Install();
  return reinterpret_cast<platform::NativeHandle>(compat::webkit::AdoptWebView(widget));
}

void SetWheelToContainer(platform::NativeHandle view, bool on) {
  compat::webkit::SetWheelToContainer(reinterpret_cast<id>(view), on);
}

void ReleaseNativeView(platform::NativeHandle view) {
  // Drops the one reference AdoptWebView handed out, so call it once per adoption.
  if (view) objc_release(reinterpret_cast<id>(view));
}

}  // namespace ruvo::darwin
