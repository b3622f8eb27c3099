// Where the navigations of a web preview go (in the preview, outside in the
// user's browser, or nowhere), and how outside addresses are opened.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/url/url.h"

namespace ruvo {
class Window;
}

namespace nadro::webview {

enum class Decision : int {
  Allow = 0,
  Cancel = 1,
  External = 2,
  LoadInEmbed = 3,
};

// "allow", "cancel", "external", "load-in-embed"; "?" for any other value.
std::string String(Decision d);

// One navigation of a preview's page.
struct Navigation {
  std::string URL;
  bool MainFrame = false;   // the host page's own document is navigating
  bool EmbedFrame = false;  // a frame is loading exactly the address last given to "load"
  bool UserLink = false;    // the user started it
};

// True for http(s) addresses on localhost, 127.0.0.1 or ::1.
bool IsLoopback(const base::url::URL& u);

// The lower-cased scheme and host (with its port) joined by "://"; empty for
// an address without a scheme or host, or for text that does not parse.
std::string Origin(std::string_view address);
std::string Origin(const base::url::URL& u);

// Whether an address could be claimed by an installed application.
bool MayBeUniversalLink(std::string_view address);
// Four dot-separated groups of one to three decimal digits.
bool isIPv4(std::string_view host);

class Policy {
 public:
  Policy() = default;
  explicit Policy(std::string start) : Start(std::move(start)), Origin(webview::Origin(Start)) {}

  // The decision for one navigation; a frame's load of the address last
  // given to "load" moves Origin to that address's origin. UI thread only.
  Decision Decide(const Navigation& n);

  std::string Start;
  std::string Origin;

 private:
  bool inside(const base::url::URL& u) const;
};

// The schemes OpenLink hands to the desktop.
bool Openable(std::string_view address);

// Opens an address in the user's default application for its scheme, through
// `xdg-open` with the address as its only argument (no shell). Only http,
// https, mailto, irc, ircs and xmpp addresses are opened; anything else is
// refused with an error. The opener is reaped in the background. No address
// is offered as a universal link here: the desktop has no such claims.
base::Error OpenLink(std::string_view address);

// Where a download named `suggested` goes by default: its last path element
// in the user's download folder (XDG_DOWNLOAD_DIR of user-dirs.dirs, else
// "Downloads" in home); the name alone when home is empty. A name with no
// file in it ("", ".", "..", "/") becomes "download".
std::string defaultDownloadPath(const std::string& home, std::string_view suggested);

// Asks the user where a download goes, proposing defaultDownloadPath; the
// chosen path, or "" when the dialog fails or is cancelled.
std::string chooseDestination(ruvo::Window* w, std::string_view suggested);

// Shows a file in the desktop's file manager.
void Reveal(const std::string& path);

}  // namespace nadro::webview
