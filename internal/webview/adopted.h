// A page's widget adopted as a native view, and the framework view that
// shows it where a web-view element of a window's content lies: what the
// embedded preview, pane and visual hold of their page. GTK main thread
// only.
#pragma once

#include <memory>

#include "ruvo/ui/platform_view.h"

namespace nadro::webview {

class adoptedView {
 public:
  adoptedView() = default;
  ~adoptedView() { Close(); }
  adoptedView(const adoptedView&) = delete;
  adoptedView& operator=(const adoptedView&) = delete;

  // Adopts widget (the page's GtkWidget); false when the native view could
  // not be made.
  bool Adopt(void* widget);
  // Takes the view out of its window: the framework view lets go of the
  // native view first, then it is given back. Again does nothing.
  void Close();

  // Null once closed.
  const std::shared_ptr<ruvo::ui::PlatformView>& View() const { return view_; }
  // 0 once closed.
  ruvo::platform::NativeHandle Handle() const { return handle_; }

 private:
  ruvo::platform::NativeHandle handle_ = 0;
  std::shared_ptr<ruvo::ui::PlatformView> view_;
};

}  // namespace nadro::webview
