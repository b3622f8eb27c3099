// A web preview shown inside a framework window: the view of embed_page.h
// wrapped as a native view, which the window embeds where a web-view
// element of its content lies. GTK main thread only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/error.h"
#include "internal/webview/adopted.h"
#include "internal/webview/embed.h"
#include "ruvo/internal/platform/menu.h"
#include "ruvo/ui/platform_view.h"

namespace nadro::webview {

class embedPage;

class Embed {
 public:
  static base::Result<std::unique_ptr<Embed>> New(EmbedOptions o, base::Clock& clock);
  ~Embed();
  Embed(const Embed&) = delete;
  Embed& operator=(const Embed&) = delete;

  void Navigate(const std::string& address);
  void Reload();
  void SetCommentMode(bool on);
  void SetAnchors(const std::vector<EmbedAnchor>& anchors);
  void OpenComment(const std::string& id);
  void SetCSS(const std::string& css);
  void SetLabels(const std::map<std::string, std::string>& labels);
  void SetBackground(ruvo::platform::Color c);
  void Focus();

  std::string URL() const;
  std::string PageURL() const;
  bool BridgeReady() const;
  std::vector<FrameInfo> Frames() const;

  // The view a web-view element shows (ruvo::ui::WebView); null once closed.
  const std::shared_ptr<ruvo::ui::PlatformView>& View() const { return adopted_.View(); }
  // Takes the view out of its window and destroys the page; also done by
  // the destructor.
  void Close();
  embedPage* page() const { return page_.get(); }

 private:
  Embed() = default;
  std::unique_ptr<embedPage> page_;
  adoptedView adopted_;
};

}  // namespace nadro::webview
