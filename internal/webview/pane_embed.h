// The plain web pane shown inside a framework window: the pane of pane.h
// wrapped as a native view, which the window embeds where a web-view
// element of its content lies. GTK main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "internal/webview/adopted.h"
#include "internal/webview/pane.h"
#include "ruvo/internal/platform/menu.h"
#include "ruvo/ui/platform_view.h"

namespace nadro::webview {

class EmbeddedPane {
 public:
  // A pane whose links open through open (OpenLink when empty).
  static base::Result<std::unique_ptr<EmbeddedPane>> New(ruvo::platform::Color background,
                                                         std::function<void(const std::string&)> open = nullptr);
  ~EmbeddedPane();
  EmbeddedPane(const EmbeddedPane&) = delete;
  EmbeddedPane& operator=(const EmbeddedPane&) = delete;

  void LoadHTML(const std::string& html);
  void LoadFile(const std::string& path);
  void LoadVideo(const std::string& path);
  void SetBackground(ruvo::platform::Color c);
  // The view a web-view element shows (ruvo::ui::WebView); null once closed.
  const std::shared_ptr<ruvo::ui::PlatformView>& View() const { return adopted_.View(); }
  // The native view that is embedded; 0 once closed.
  ruvo::platform::NativeHandle Handle() const { return adopted_.Handle(); }
  // Takes the view out of its window and destroys the pane; also done by
  // the destructor.
  void Close();
  Pane* pane() const { return pane_.get(); }

 private:
  EmbeddedPane() = default;
  std::unique_ptr<Pane> pane_;
  adoptedView adopted_;
};

}  // namespace nadro::webview
