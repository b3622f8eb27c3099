// Workspace files shown as documents: Markdown parsed once per change of its
// text and drawn in a centred reading column with selectable text, safe
// links and fetched images; HTML files handed to the caller's web view. Also
// the address helpers the app uses for a preview's links and images.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/runner.h"
#include "internal/markdown/diagrams.h"
#include "internal/markdown/markdown.h"
#include "internal/markdown/render.h"
#include "internal/markdown/selectable.h"
#include "ruvo/ui/ui.h"

namespace nadro::mdpreview {

namespace ui = ruvo::ui;

// Context and URL to the bytes at that address.
using FetchFunc = std::function<base::Result<std::string>(const base::Context&, const std::string& url)>;
// Runs a closure on the UI thread and redraws.
using UpdateFunc = std::function<void(std::function<void()>)>;
using LinkOpener = std::function<void(const std::string& url)>;
// An image destination of the document to the address to fetch ("" = none).
using ImageResolver = std::function<std::string(const std::string& dest)>;
using HTMLView = std::function<ui::Element(ui::Context&, const std::string& html)>;

// The widest the reading column gets, and its side padding.
inline constexpr float kColumnMax = 832, kColumnSide = 20;
// Most bytes of an image or fetched body.
inline constexpr size_t kMaxBody = 64u << 20;

// Images of one document by address, fetched once each. The entries are
// touched on the UI thread only; fetches run on the cache's scope of the
// window's runner, which hands their results back to the UI thread and
// ends with the cache.
class images {
 public:
  struct entry {
    std::shared_ptr<ui::Bitmap> bmp;
    bool failed = false;
  };
  FetchFunc fetch;
  // The window's runner; none: images are not fetched (they fail).
  base::Runner* runner = nullptr;

  images() = default;
  images(const images&) = delete;
  images& operator=(const images&) = delete;

  // The bitmap of url (none while in flight or failed) and whether it failed.
  std::pair<std::shared_ptr<ui::Bitmap>, bool> get(const std::string& url);
  // Fetches started so far.
  int started() const { return started_; }

 private:
  std::map<std::string, entry, std::less<>> entries_;
  int started_ = 0;
  // The fetches in flight: they end, and their results are dropped, when
  // the cache goes. Last.
  base::Runner* from_ = nullptr;
  std::unique_ptr<base::Runner> tasks_;
};

// One previewed file; owned by the caller and used on the UI thread only.
struct State {
  markdown::State md;
  std::string src;
  std::shared_ptr<const markdown::Doc> doc;
  float width = 0;
  bool measured = false;  // a frame was asked for to measure the first layout
  mdpreview::images images;
  markdown::Selecting sel;

  selection::Controller& Selection() { return sel.Controller(); }
};

// The preview of path with its current text. Empty functions take their
// defaults: links open through the window when they are web addresses,
// images are kept only as http(s) addresses and fetches go through
// httpFetch; images are fetched on a scope of runner (none: not at all).
ui::Element View(ui::Context& c, const std::string& path, const std::string& text, State* st, LinkOpener open,
                 ImageResolver resolve, FetchFunc fetch, base::Runner* runner,
                 std::shared_ptr<markdown::Diagrams> diagrams, HTMLView html);

// The link handler: calls open only with URLs that SafeURL keeps.
std::function<void(const std::string&)> safeOpener(LinkOpener open);

// The document of a file's text, HTML comments removed.
markdown::Doc Parse(std::string_view text);

// The URL unchanged when it is relative or its scheme is http, https, irc,
// ircs, mailto or xmpp (any case); else "".
std::string SafeURL(std::string_view url);

// The workspace path a relative image destination names from the document at
// docPath; ("", false) for absolute, scheme-relative, fragment-only or
// escaping destinations.
std::pair<std::string, bool> RelativeImagePath(std::string_view docPath, std::string_view dest);

// The lower-cased extension of the path's last element, and whether it has one.
std::pair<std::string, bool> extOf(std::string_view path);

// Whether the URL names this machine (localhost, 127.0.0.0/8, 0.0.0.0, ::1,
// ::, or an IPv4-mapped loopback, in any spelling the resolver accepts).
bool loopbackURL(std::string_view url);

// A GET of url; the body (at most kMaxBody bytes) of a 2xx reply, else an
// error with the status line. Loopback addresses, also through redirects,
// are refused: images of a document never reach services of this machine.
base::Result<std::string> httpFetch(const base::Context& ctx, const std::string& url);

}  // namespace nadro::mdpreview
