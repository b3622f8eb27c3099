/*
 * Draws a document preview: HTML goes to a caller's view, other text is parsed as Markdown and
 * rendered with selectable text, links and images. View keeps the parsed document, layout width
 * and images in State, so later frames reuse them. An image address is filtered, resolved and
 * handed to images::get, which starts a background fetch and returns nothing until a later frame
 * finds the bitmap. Links and images pass the same scheme filter, and extra checks keep a
 * document's own addresses and redirects from reaching this machine.
 */
#include "internal/screens/mdpreview/mdpreview.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <re2/re2.h>

#include <algorithm>
#include <chrono>
#include <span>

#include "base/ascii.h"
#include "base/path/path.h"
#include "base/url/url.h"
#include "internal/logic/links.h"
#include "internal/theme/theme.h"
#include "ruvo/netproxy/http.h"
#include "ruvo/ui/bitmap.h"

namespace nadro::mdpreview {

namespace {

// Bounds one image's whole fetch, redirects included, because a single context is handed down.
constexpr auto kImageTimeout = std::chrono::seconds(30);
constexpr int kMaxRedirects = 10;

const RE2& commentPattern() {
  // The s flag lets a comment span lines, and the non-greedy match ends at the nearest close:
  // "a<!--x-->b<!--y-->c" becomes "abc", not "ac". An unclosed comment stays in the text.
  static const RE2 re("(?s)<!--.*?-->");
  return re;
}

bool allowedScheme(std::string_view s) {
  std::string l = base::ToLowerASCII(s);
  return l == "http" || l == "https" || l == "irc" || l == "ircs" || l == "mailto" || l == "xmpp";
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool loopbackHost(std::string h) {
  if (h.empty()) return false;
  h = base::ToLowerASCII(h);
  while (!h.empty() && h.back() == '.') h.pop_back();
  // ".localhost" has 10 characters, so the size test demands a label in front of it. Trailing dots
  // are gone by now, so "localhost." matches as well.
  if (h == "localhost" || (h.size() > 10 && h.ends_with(".localhost"))) return true;
  // inet_aton takes every IPv4 spelling the resolver takes (127.1, 0x7f.1,
  // 2130706433, ...), so none of them slips past as a "host name".
  in_addr v4{};
  if (inet_aton(h.c_str(), &v4)) {
    // In host byte order the top byte is the first octet: 127.1 becomes 0x7f000001, which gives
    // 127. The all-zero address counts as this machine too.
    uint32_t a = ntohl(v4.s_addr);
    return (a >> 24) == 127 || a == 0;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_UNSPECIFIED(&v6)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) return v6.s6_addr[12] == 127 || (v6.s6_addr[12] | v6.s6_addr[13] | v6.s6_addr[14] | v6.s6_addr[15]) == 0;
  }
  return false;
}

bool webScheme(std::string_view s) { return s == "http" || s == "https"; }

// The bitmap of fetched bytes, or why there is none.
std::pair<std::shared_ptr<ui::Bitmap>, base::Error> fetchBitmap(const base::Context& ctx, const FetchFunc& fetch,
                                                                const std::string& url) {
  base::Result<std::string> bytes = fetch(ctx, url);
  if (!bytes.ok()) return {nullptr, bytes.error()};
  auto b = ui::DecodeBitmap(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()));
  if (!b.ok()) return {nullptr, b.error()};
  return {*b, {}};
}

}  // namespace

// ---- addresses ----

std::string SafeURL(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos) return std::string(url);
  // A colon after a slash, question mark or hash belongs to a relative address, not a scheme:
  // "docs/a:b.md" passes unchanged, while "data:x" is refused with an empty string.
  if (url.substr(0, colon).find_first_of("/?#") != std::string_view::npos) return std::string(url);
  return allowedScheme(url.substr(0, colon)) ? std::string(url) : std::string();
}

std::pair<std::string, bool> RelativeImagePath(std::string_view docPath, std::string_view dest) {
  // Only paths within the document's own tree qualify; fragments, "//host" forms and addresses
  // with a scheme report false.
  if (dest.empty() || dest[0] == '#' || startsWith(dest, "//")) return {"", false};
  size_t colon = dest.find(':');
  if (colon != std::string_view::npos) {
    size_t slash = dest.find('/');
    if (slash == std::string_view::npos || colon < slash) return {"", false};
  }
  // With no query or fragment the search gives npos, and the min turns that into the full length.
  dest = dest.substr(0, std::min(dest.find_first_of("?#"), dest.size()));
  std::string p;
  // A leading slash means the root of the tree, so "/img/x.png" becomes "img/x.png". Otherwise the
  // document's directory is the base: "../img/x.png" in "docs/a/readme.md" gives "docs/img/x.png".
  if (!dest.empty() && dest[0] == '/') {
    size_t i = dest.find_first_not_of('/');
    p = base::path::Clean(i == std::string_view::npos ? std::string_view() : dest.substr(i));
  } else {
    p = base::path::Clean(base::path::Join(base::path::Dir(docPath), dest));
  }
  // Cleaning moves surplus parent steps to the front, so testing the start is enough to spot a
  // path that leaves the tree.
  if (p.empty() || p == "." || p == ".." || startsWith(p, "../")) return {"", false};
  return {p, true};
}

// Looks for the dot in the last path segment only, so "a.b/readme" has no extension. The flag
// separates that from "notes.", which yields an empty extension and true.
std::pair<std::string, bool> extOf(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {"", false};
  return {base::ToLowerASCII(name.substr(dot + 1)), true};
}

bool loopbackURL(std::string_view url) {
  auto u = base::url::URL::Parse(url);
  if (!u.ok()) return false;
  return loopbackHost(u->Hostname());
}

base::Result<std::string> httpFetch(const base::Context& ctx, const std::string& url) {
  auto u = base::url::URL::Parse(url);
  if (!u.ok()) return u.error();
  if (!webScheme(base::ToLowerASCII(u->Scheme))) return base::Error::New("unsupported address: " + url);
  // A redirect may not lead a fetch from elsewhere onto this machine.
  const bool local = loopbackHost(u->Hostname());
  ruvo::netproxy::Client client;
  // Runs for each redirect, and a returned error ends the request. A fetch that began on this
  // machine may be redirected within it; one that began elsewhere may not enter it.
  auto r = client.Get(ctx, url, {}, [local](const base::url::URL& next, int count) -> base::Error {
    if (count > kMaxRedirects) return base::Error::New("stopped after 10 redirects");
    if (!webScheme(base::ToLowerASCII(next.Scheme))) return base::Error::New("redirect to another scheme refused");
    if (!local && loopbackHost(next.Hostname())) return base::Error::New("redirect to this machine refused");
    return {};
  });
  if (!r.ok()) return r.error();
  ruvo::netproxy::Response& resp = *r;
  if (resp.code < 200 || resp.code > 299) return base::Error::New(resp.status);
  std::string body;
  if (!resp.body) return body;
  char buf[64 * 1024];
  while (body.size() < kMaxBody) {
    // The min keeps the total from passing kMaxBody. Reaching that limit ends the loop and returns
    // what was read as a success, while a read error discards the partial body.
    auto n = resp.body->Read(buf, std::min(sizeof buf, kMaxBody - body.size()));
    if (!n.ok()) return n.error();
    if (*n == 0) break;
    body.append(buf, *n);
  }
  return body;
}

markdown::Doc Parse(std::string_view text) {
  std::string s(text);
  // Comments go before parsing, so one that spans several blocks vanishes whole.
  RE2::GlobalReplace(&s, commentPattern(), "");
  return markdown::ParseWith(s, true);
}

// ---- images ----

std::pair<std::shared_ptr<ui::Bitmap>, bool> images::get(const std::string& url) {
  // A known address never starts a second fetch: a pending entry gives no bitmap and no failure,
  // and a failed one stays failed.
  if (auto it = entries_.find(url); it != entries_.end()) return {it->second.bmp, it->second.failed};
  entry& e = entries_[url];
  if (!runner) {
    e.failed = true;
    return {nullptr, true};
  }
  // Tasks belong to the scope of the runner they were started on, so a different runner needs a
  // new scope.
  if (from_ != runner) {
    tasks_ = runner->Scope();
    from_ = runner;
  }
  ++started_;
  FetchFunc f = fetch ? fetch : FetchFunc(httpFetch);
  struct got {
    std::shared_ptr<ui::Bitmap> bmp;
    bool failed = false;
  };
  tasks_->Start(
      [f, url](const base::Context& parent) {
        // The work uses only its own copies of the fetch function and address; entries_ is touched
        // in the completion step below.
        auto [ctx, cancel] = base::WithTimeout(parent, kImageTimeout);
        auto [bmp, err] = fetchBitmap(ctx, f, url);
        cancel();
        return got{bmp, bool(err) || !bmp};
      },
      [this, url](got g) {
        // Looks the entry up again by address instead of holding a reference across the fetch, and
        // drops the result if the entry is gone.
        auto it = entries_.find(url);
        if (it == entries_.end()) return;
        it->second.bmp = g.bmp;
        it->second.failed = g.failed;
      });
  return {nullptr, false};
}

// ---- view ----

std::function<void(const std::string&)> safeOpener(LinkOpener open) {
  return [open = std::move(open)](const std::string& url) {
    std::string safe = SafeURL(url);
    if (!safe.empty() && open) open(safe);
  };
}

ui::Element View(ui::Context& c, const std::string& path, const std::string& text, State* st, LinkOpener open,
                 ImageResolver resolve, FetchFunc fetch, base::Runner* runner,
                 std::shared_ptr<markdown::Diagrams> diagrams, HTMLView html) {
  if (auto [ext, ok] = extOf(path); ok && (ext == "html" || ext == "htm")) {
    ui::Element col = ui::Column(c).Grow(1).MinHeight(0).Background(ui::Color{255, 255, 255, 255});
    col.Children([&] {
      if (html) html(c, text).Grow(1);
    });
    return col;
  }
  std::unique_ptr<State> fresh;
  // Without a caller's State a temporary one serves this call, so the text is parsed anew each
  // time.
  if (!st) {
    fresh = std::make_unique<State>();
    st = fresh.get();
  }
  // The null test matters for empty text, which equals the initial src and would otherwise never
  // be parsed.
  if (!st->doc || st->src != text) {
    st->src = text;
    st->doc = std::make_shared<const markdown::Doc>(Parse(text));
  }
  st->images.fetch = std::move(fetch);
  st->images.runner = runner;
  if (!open) {
    // The services are captured by value because a link can be clicked after View has returned.
    open = [services = c.Services()](const std::string& url) {
      logic::OpenExternalLink(url, [&services](std::string_view u) { services.OpenURL(std::string(u)); });
    };
  }
  auto onLink = safeOpener(open);
  const theme::Theme& t = theme::Of(c);
  st->sel.Scrolls = true;
  st->sel.Begin(c, onLink, {{"md", st->doc}});
  ui::Element surface = ui::Column(c).Grow(1).MinHeight(0).MinWidth(0);
  st->sel.Surface(surface);
  surface.Children([&] {
    ui::Element sc = ui::Scroll(c).Grow(1).MinHeight(0).MinWidth(0).Background(t.BgTerm).TrackScroll(&st->sel.Scroll());
    if (float w = sc.Bounds().W; w > 0) {
      float lw = std::min(w, kColumnMax) - 2 * kColumnSide;
      // Bounds come from an earlier layout, so a new width needs another frame. Asking only on a
      // change lets the redraws stop.
      if (lw != st->width) {
        st->width = lw;
        c.Invalidate();
      }
    } else if (!st->measured) {
      // The first frame has no layout to measure yet: one more frame lays
      // the document out at its real width.
      st->measured = true;
      c.Invalidate();
    }
    sc.Children([&] {
      ui::Column(c).MaxWidth(kColumnMax).WidthPercent(100).AlignSelf(ui::AlignCenter)
          .Padding({24, kColumnSide, 40, kColumnSide})
          .Children([&] {
            markdown::Options o;
            o.Key = "md";
            o.Style = markdown::PreviewStyle(t);
            o.State = &st->md;
            o.Width = st->width;
            o.Image = [st, resolve](std::string_view src) -> std::shared_ptr<ui::Bitmap> {
              std::string safe = SafeURL(src);
              if (safe.empty()) return nullptr;
              std::string u;
              // A resolver decides alone and may turn a relative path into an address. Without
              // one, only absolute web addresses load.
              if (resolve) u = resolve(safe);
              else if (startsWith(safe, "http://") || startsWith(safe, "https://")) u = safe;
              if (u.empty()) return nullptr;
              // Only addresses the resolver made may reach this machine (the
              // daemon's raw files); a document's own loopback address may not.
              if (u == safe && loopbackURL(u)) return nullptr;
              return st->images.get(u).first;
            };
            o.OpenLink = [onLink](std::string_view target) { onLink(std::string(target)); };
            o.Diagrams = diagrams;
            // The selection needs the filled-in options before Render uses them, and all of this
            // has to happen between its Begin and End.
            st->sel.Options(o);
            markdown::Render(c, *st->doc, o);
          });
    });
  });
  st->sel.End(c);
  return surface;
}

}  // namespace nadro::mdpreview
