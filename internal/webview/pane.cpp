/*
 * Writes a small HTML player beside a video and decides what a pane may navigate to. videoPage
 * takes the page's name from VideoPage and its text from playerDocument, writes a temporary file
 * in the same folder and renames it into place, so the page's name never shows a half-written
 * document.
 */
#include "internal/webview/pane.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/ascii.h"
#include "base/os/random.h"
#include "base/path/path.h"
#include "base/url/url.h"
#include "internal/webview/policy.h"

namespace nadro::webview {

// Gives clips/a.mp4 the page clips/.a.mp4.nadro.html. The folder keeps its slash, so a video
// directly under / still has / as its folder and not an empty one.
std::string VideoPage(std::string_view video) {
  size_t slash = video.rfind('/');
  std::string_view folder = slash == std::string_view::npos ? std::string_view() : video.substr(0, slash + 1);
  std::string_view name = slash == std::string_view::npos ? video : video.substr(slash + 1);
  std::string page = "." + std::string(name) + ".nadro.html";
  return base::path::Join(folder, page);
}

namespace {

std::string escapeHTML(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

// The name is a URL inside an HTML attribute, so it is escaped for the URL first and for HTML
// second; the browser undoes them in the opposite order.
std::string videoSource(std::string_view name) { return escapeHTML(base::url::PathEscape(name)); }

// The video is addressed by its bare name, so the page works only from the video's own folder.
std::string playerDocument(std::string_view name) {
  return R"(<!doctype html>
<html><head><meta charset="utf-8">
<style>
html, body { margin: 0; height: 100%; overflow: hidden; background: transparent; }
video { position: absolute; inset: 0; margin: auto; max-width: calc(100% - 2rem); max-height: calc(100% - 2rem); }
</style></head>
<body><video id="v" src=")" +
         videoSource(name) + R"(" controls playsinline preload="metadata"></video>
<script>
(() => {
  const v = document.getElementById("v");
  let user = false;
  for (const e of ["pointerdown", "keydown"]) addEventListener(e, () => { user = true; }, true);
  // Sound without a user's gesture is refused, either by the play promise
  // or by the engine pausing the video once its sound starts: play muted;
  // the user unmutes through the controls.
  const muted = () => {
    if (v.muted || user) return;
    v.muted = true;
    const q = v.play();
    if (q && q.catch) q.catch(() => {});
  };
  v.addEventListener("pause", () => { if (!v.ended) muted(); }, { once: true });
  const p = v.play();
  if (p && p.catch) p.catch(muted);
})();
</script></body></html>
)";
}

base::Result<std::string> videoPage(const std::string& video) {
  std::string page = VideoPage(video);
  std::string doc = playerDocument(base::path::Base(video));
  std::string folder = base::path::Dir(page);
  auto rnd = base::os::RandomBytes(8);
  if (!rnd.ok()) return rnd.error();
  std::string tag;
  static const char hex[] = "0123456789abcdef";
  for (unsigned char b : *rnd) {
    tag += hex[b >> 4];
    tag += hex[b & 15];
  }
  // A new file of our own (never an existing name or link), renamed over
  // the page: rename replaces a link at the page's name instead of writing
  // through it.
  std::string temp = base::path::Join(folder, ".nadro-player-" + tag + ".tmp");
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return base::Error::New("write " + page + ": " + std::strerror(errno));
  auto fail = [&](const std::string& what) {
    // Saved first, because close and unlink may overwrite errno before the message is built.
    int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return base::Error::New(what + " " + page + ": " + std::strerror(err));
  };
  size_t done = 0;
  // write may take only part of the data, so the loop continues from what was accepted.
  while (done < doc.size()) {
    ssize_t n = ::write(fd, doc.data() + done, doc.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write");
    }
    done += size_t(n);
  }
  // Opens the mode up only once the text is complete, and unlike the mode given to open it is not
  // reduced by the umask.
  if (::fchmod(fd, 0644) != 0) return fail("chmod");
  // Does not use fail, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return base::Error::New("write " + page + ": " + std::strerror(err));
  }
  if (::rename(temp.c_str(), page.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return base::Error::New("rename " + page + ": " + std::strerror(err));
  }
  return page;
}

std::string colorText(ruvo::platform::Color c) {
  // Holds #, six digits and the terminating zero: 255, 0, 16 gives #ff0010.
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c.R, c.G, c.B);
  return buf;
}

PaneNavigation paneDecide(std::string_view uri, bool own, bool user) {
  if (own) return PaneNavigation::Allow;
  // Schemes ignore case, and 32 bytes are enough for the longest prefix compared, which has 20.
  std::string lower = base::ToLowerASCII(uri.substr(0, 32));
  // The engine's own documents: about: frames and the PDF viewer's page.
  if (lower.starts_with("about:") || lower.starts_with("webkit-pdfjs-viewer:")) return PaneNavigation::Allow;
  if (user && Openable(uri)) return PaneNavigation::OpenOutside;
  return PaneNavigation::Cancel;
}

}  // namespace nadro::webview
