// A visual page shown inside a framework window: the locked-down page of
// visual_page.h wrapped as a native view, which the window embeds where a
// web-view element of its content lies. GTK main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "internal/webview/adopted.h"
#include "ruvo/internal/platform/menu.h"
#include "ruvo/ui/platform_view.h"

namespace nadro::webview {

class visualPage;

class EmbeddedVisual {
 public:
  // onHeight gets the page's reported heights, open its links (OpenLink
  // when empty). With wheelToWindow the wheel over the page goes to the
  // window's content, which scrolls the page through ScrollTo and, once the
  // page is at its end, itself; otherwise the page takes the wheel.
  static base::Result<std::unique_ptr<EmbeddedVisual>> New(base::Clock& clock, std::function<void(float)> onHeight,
                                                           std::function<void(const std::string&)> open = nullptr,
                                                           bool wheelToWindow = false);
  // Starts, once and without a view (so without a web content process),
  // what the process's first visual would start in the frame that makes it
  // (PrepareVisuals of visual_page.h). Main thread; nothing without a
  // display.
  static void Prepare();
  // Whether Prepare ran; any thread.
  static bool Prepared();
  ~EmbeddedVisual();
  EmbeddedVisual(const EmbeddedVisual&) = delete;
  EmbeddedVisual& operator=(const EmbeddedVisual&) = delete;

  void Load(std::string_view html, std::string_view css);
  void ScrollTo(float y);
  // What hears the offsets the page scrolled to by itself (keys inside it).
  void SetOnScroll(std::function<void(float)> f);
  void SetBackground(ruvo::platform::Color c);
  // The view a web-view element shows (ruvo::ui::WebView); null once closed.
  const std::shared_ptr<ruvo::ui::PlatformView>& View() const { return adopted_.View(); }
  // The native view that is embedded; 0 once closed.
  ruvo::platform::NativeHandle Handle() const { return adopted_.Handle(); }
  // Takes the view out of its window and destroys the page; also done by
  // the destructor.
  void Close();
  visualPage* page() const { return page_.get(); }

 private:
  EmbeddedVisual() = default;
  std::unique_ptr<visualPage> page_;
  adoptedView adopted_;
};

}  // namespace nadro::webview
