// The main window's plain web pane: an HTML string, a local file or a local
// video (through a small player page written beside it), with no page
// protocol of its own. The pane shows files an agent wrote, so its page is
// untrusted: no file-URL access, no developer extras, an ephemeral data
// store, no new windows, downloads cancelled, permission requests denied,
// and its main-frame navigations other than the pane's own loads either go
// to OpenLink (a user's link to a web, mail or chat address) or are
// cancelled.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "ruvo/internal/platform/menu.h"

namespace nadro::webview {

// The player page of a video: "." + the video's name + ".nadro.html" in the
// video's folder; "/work/clip.mp4" gives "/work/.clip.mp4.nadro.html".
std::string VideoPage(std::string_view video);

// The video's name as the page's source attribute: escaped as a URL path,
// then for HTML.
std::string videoSource(std::string_view name);

// The player document for a video next to it named `name`: centred, native
// controls, playing at once, muted and tried again when sound is refused.
std::string playerDocument(std::string_view name);

// Writes the player page of `video` (0644) through a fresh temporary file
// renamed over the page, so a link planted at the page's name is replaced,
// never followed. The page's path, or the error.
base::Result<std::string> videoPage(const std::string& video);

// "#rrggbb" of a colour, alpha dropped.
std::string colorText(ruvo::platform::Color c);

// What the pane does with one navigation of its page.
enum class PaneNavigation : int {
  Allow = 0,
  Cancel = 1,
  OpenOutside = 2,  // cancelled here and handed to OpenLink
};

// own: the navigation is one the pane itself started; user: a user's
// gesture started it. The pane's own loads and the engine's about: and PDF
// viewer documents go ahead; a user's web, mail or chat link opens outside;
// anything else is cancelled.
PaneNavigation paneDecide(std::string_view uri, bool own, bool user);

class Pane {
 public:
  // A pane whose links open through `open` (OpenLink when empty).
  static base::Result<std::unique_ptr<Pane>> New(ruvo::platform::Color background,
                                                 std::function<void(const std::string&)> open = nullptr);
  ~Pane();
  Pane(const Pane&) = delete;
  Pane& operator=(const Pane&) = delete;

  // Does nothing for the colour already applied.
  void SetBackground(ruvo::platform::Color c);
  void LoadHTML(const std::string& html);
  void LoadFile(const std::string& path);
  void LoadVideo(const std::string& path);
  // Destroys the web view; also done by the destructor.
  void Close();

  // The WebKitWebView (a GtkWidget); null once closed.
  void* Widget() const;
  // How many times the web view's background was set, and how many
  // navigations the pane cancelled (for the log and tests).
  int BackgroundChanges() const;
  int Cancelled() const;

  struct state;

 private:
  explicit Pane(std::shared_ptr<state> s);
  std::shared_ptr<state> s;
};

}  // namespace nadro::webview
