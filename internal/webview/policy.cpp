/*
 * Decides where each navigation of an embedded page goes and carries out the parts that leave it:
 * opening links, choosing a download's place and showing a file. Decide parses the address, asks
 * inside whether it belongs to the previewed site, and may move Origin, so its answers depend on
 * the navigations decided before. The free functions keep no state. An address that does not parse
 * gets the refusing answer: Cancel, false or an empty origin.
 */
#include "internal/webview/policy.h"

#include <memory>
#include <thread>

#include "base/ascii.h"
#include "base/os/exec.h"
#include "base/os/file.h"
#include "base/path/path.h"
#include "base/strconv.h"
#include "ruvo/dialog.h"
#include "ruvo/modules.h"
#include "ruvo/paths.h"

namespace nadro::webview {

namespace {

bool isWeb(const base::url::URL& u) {
  std::string s = base::ToLowerASCII(u.Scheme);
  return s == "http" || s == "https";
}

}  // namespace

std::string String(Decision d) {
  switch (d) {
    case Decision::Allow: return "allow";
    case Decision::Cancel: return "cancel";
    case Decision::External: return "external";
    case Decision::LoadInEmbed: return "load-in-embed";
  }
  // Reached only by a value cast from outside the enumerators, such as Decision(7).
  return "?";
}

bool IsLoopback(const base::url::URL& u) {
  if (!isWeb(u)) return false;
  std::string h = base::ToLowerASCII(u.Hostname());
  return h == "localhost" || h == "127.0.0.1" || h == "::1";
}

std::string Origin(const base::url::URL& u) {
  if (u.Scheme.empty() || u.Host.empty()) return "";
  return base::ToLowerASCII(u.Scheme) + "://" + base::ToLowerASCII(u.Host);
}

std::string Origin(std::string_view address) {
  auto u = base::url::URL::Parse(address);
  if (!u.ok()) return "";
  return Origin(*u);
}

bool isIPv4(std::string_view host) {
  int parts = 0;
  size_t at = 0;
  while (true) {
    size_t dot = host.find('.', at);
    std::string_view part = host.substr(at, dot == std::string_view::npos ? std::string_view::npos : dot - at);
    if (part.empty() || part.size() > 3) return false;
    for (char c : part)
      if (c < '0' || c > '9') return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  return parts == 4;
}

bool MayBeUniversalLink(std::string_view address) {
  auto u = base::url::URL::Parse(address);
  if (!u.ok() || base::ToLowerASCII(u->Scheme) != "https") return false;
  std::string host = u->Hostname();
  auto endsWith = [&](std::string_view suffix) {
    return host.size() >= suffix.size() && host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0;
  };
  // A colon can only come from an IPv6 host here, as Hostname leaves the port out.
  if (host.empty() || host.find(':') != std::string::npos || isIPv4(host) || host == "localhost" ||
      endsWith(".localhost") || endsWith(".local"))
    return false;
  return host.find('.') != std::string::npos;
}

bool Policy::inside(const base::url::URL& u) const {
  if (IsLoopback(u)) return true;
  std::string o = webview::Origin(u);
  // Without the empty check, an unset Origin would match a web address that has no host, whose
  // origin is empty too.
  if (!Origin.empty() && o == Origin) return true;
  // Start keeps counting after Origin has moved away from it.
  if (!Start.empty() && o == webview::Origin(Start)) return true;
  return false;
}

Decision Policy::Decide(const Navigation& n) {
  auto parsed = base::url::URL::Parse(n.URL);
  if (!parsed.ok()) return Decision::Cancel;
  const base::url::URL& u = *parsed;
  std::string scheme = base::ToLowerASCII(u.Scheme);
  // Each path in this block returns, so everything below concerns frames only.
  if (n.MainFrame) {
    if (n.URL == "about:blank") return Decision::Allow;
    if (scheme == "about" && u.Opaque == "blank") return Decision::Allow;
    if (!isWeb(u)) return Decision::Cancel;
    return inside(u) ? Decision::LoadInEmbed : Decision::External;
  }
  if (isWeb(u)) {
    if (n.URL == Start || inside(u)) {
      if (n.EmbedFrame) Origin = webview::Origin(u);
      return Decision::Allow;
    }
    // Other outside frames, such as a video player the page embeds, load in place.
    if (n.EmbedFrame || n.UserLink) return Decision::External;
    return Decision::Allow;
  }
  if (scheme == "blob" || scheme == "data" || scheme == "about" || scheme == "srcdoc" || scheme == "javascript")
    return Decision::Allow;
  return Decision::Cancel;
}

bool Openable(std::string_view address) {
  auto u = base::url::URL::Parse(address);
  if (!u.ok()) return false;
  std::string s = base::ToLowerASCII(u->Scheme);
  if (s == "http" || s == "https") return !u->Host.empty();
  return s == "mailto" || s == "irc" || s == "ircs" || s == "xmpp";
}

base::Error OpenLink(std::string_view address) {
  if (!Openable(address))
    return base::Error::New("webview: not opening " + base::Quote(address) + ": not a web, mail or chat address");
  // Held on the heap because the waiting thread outlives this call and takes it over.
  auto cmd = std::make_unique<base::os::Cmd>("xdg-open", std::vector<std::string>{std::string(address)});
  if (base::Error e = cmd->Start(); !e.ok()) return base::Wrap(e, "webview: open link");
  // The opener usually exits at once, having handed the address on; it is
  // waited for away from the caller so no zombie stays behind.
  std::thread([cmd = std::move(cmd)] { (void)cmd->Wait(); }).detach();
  // Success means the opener started; its exit status is dropped.
  return {};
}

std::string defaultDownloadPath(const std::string& home, std::string_view suggested) {
  std::string name = base::path::Base(suggested);
  // The last element of "a/..", "/" or "" names no file: never propose a
  // folder (or its parent) as the file to write.
  if (name.empty() || name == "." || name == ".." || name == "/") name = "download";
  if (home.empty()) return name;
  return base::path::Join(std::vector<std::string>{ruvo::userDir(home, "downloads"), name});
}

std::string chooseDestination(ruvo::Window* w, std::string_view suggested) {
  auto home = base::os::UserHomeDir();
  ruvo::SaveDialogOptions o;
  o.Parent = w;
  // An unknown home directory leaves the bare file name as the proposal.
  o.DefaultPath = defaultDownloadPath(home.ok() ? *home : "", suggested);
  auto got = ruvo::Dialog.Save(o);
  return got.ok() ? *got : "";
}

void Reveal(const std::string& path) { ruvo::Shell.ShowItemInFolder(path); }

}  // namespace nadro::webview
