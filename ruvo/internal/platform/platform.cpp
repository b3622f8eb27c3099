/*
 * Holds the parts of the contract that have code of their own: shared error values, the cookie
 * test and the standard words. Each error is built on the first call and the same object is
 * returned from then on. CookieMatchesURL splits the URL and checks host, path and scheme in turn,
 * and the first mismatch decides. SetTexts swaps in a complete new Texts, so a caller of
 * CurrentTexts keeps a consistent set even if it is replaced meanwhile.
 */
#include "ruvo/internal/platform/platform.h"

#include <algorithm>
#include <atomic>
#include <cctype>

namespace ruvo::platform {

const base::Error& ErrUnsupported() {
  static const base::Error err = base::Error::New("unsupported operation");
  return err;
}

base::Error Unsupported() {
  static const base::Error err =
      base::Error::WithCause("not supported on this platform", ErrUnsupported());
  return err;
}

namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

struct URLParts {
  std::string scheme, host, path;
};

// Splits scheme://[userinfo@]host[:port]/path?query#fragment; only what
// cookie matching needs.
URLParts SplitURL(std::string_view url) {
  URLParts p;
  if (auto h = url.find('#'); h != std::string_view::npos) url = url.substr(0, h);
  auto colon = url.find(':');
  auto firstSlash = url.find('/');
  if (colon != std::string_view::npos && colon > 0 &&
      (firstSlash == std::string_view::npos || colon < firstSlash)) {
    p.scheme = std::string(url.substr(0, colon));
    url = url.substr(colon + 1);
  }
  if (url.substr(0, 2) == "//") {
    url = url.substr(2);
    auto end = url.find_first_of("/?");
    std::string_view auth = url.substr(0, end);
    url = end == std::string_view::npos ? std::string_view() : url.substr(end);
    if (auto at = auth.rfind('@'); at != std::string_view::npos) auth = auth.substr(at + 1);
    if (!auth.empty() && auth.front() == '[') {
      auto close = auth.find(']');
      p.host = std::string(auth.substr(1, close == std::string_view::npos ? auth.size() - 1 : close - 1));
    } else {
      auto c = auth.rfind(':');
      p.host = std::string(auth.substr(0, c));
    }
  }
  auto q = url.find('?');
  p.path = std::string(url.substr(0, q));
  return p;
}

bool IsIPLiteral(const std::string& host) {
  if (host.find(':') != std::string::npos) return true;  // IPv6
  int dots = 0;
  size_t partLen = 0;
  for (char c : host) {
    if (c == '.') {
      if (partLen == 0) return false;
      ++dots;
      partLen = 0;
    } else if (c >= '0' && c <= '9') {
      if (++partLen > 3) return false;
    } else {
      return false;
    }
  }
  return dots == 3 && partLen > 0;
}

}  // namespace

bool CookieMatchesURL(const Cookie& c, std::string_view url) {
  URLParts u = SplitURL(url);
  std::string host = Lower(u.host);
  std::string domain = Lower(c.Domain);
  // A leading dot lets the cookie cover subdomains; without one the host must be equal.
  if (!domain.empty() && domain.front() == '.') {
    domain.erase(0, 1);
    bool ok = host == domain;
    // For a.example.com and example.com the character at 13 - 11 - 1 = 1 is the dot, while
    // badexample.com has a d in that place and fails. The size test keeps the index in range. An
    // IP address matches only as a whole.
    if (!ok && host.size() > domain.size() + 1 &&
        host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
        host[host.size() - domain.size() - 1] == '.' && !IsIPLiteral(host))
      ok = true;
    if (!ok) return false;
  } else if (host != domain) {
    return false;
  }
  std::string_view path = u.path;
  if (path.empty() || path.front() != '/') path = "/";
  std::string_view cpath = c.Path.empty() ? std::string_view("/") : std::string_view(c.Path);
  if (path != cpath) {
    if (path.compare(0, cpath.size(), cpath) != 0 || path.size() < cpath.size()) return false;
    // Cookie path /foo covers /foo/bar but not /foobar. The index is valid because path starts
    // with cpath and is not equal to it, so it is longer.
    if (cpath.back() != '/' && path[cpath.size()] != '/') return false;
  }
  if (c.Secure && Lower(u.scheme) != "https") return false;
  return true;
}

const base::Error& ErrSecretNotFound() {
  static const base::Error e = base::Error::New("ruvo: secret not found");
  return e;
}

const base::Error& ErrNotificationsDenied() {
  static const base::Error e = base::Error::New("ruvo: the user does not allow notifications");
  return e;
}

const base::Error& ErrWatchOverflow() {
  static const base::Error e = base::Error::New("file watch queue overflow");
  return e;
}

namespace {

std::atomic<std::shared_ptr<const Texts>>& textsSlot() {
  // Never freed, so the texts can still be read while static objects are destroyed at exit. The
  // length 7 keeps the NUL after "About ", where a plain literal would end.
  static auto* slot = new std::atomic<std::shared_ptr<const Texts>>(std::make_shared<const Texts>(
      Texts{"OK", "Cancel", "Open", "Save", "Select Folder", std::string("About \0", 7)}));
  return *slot;
}

}  // namespace

std::shared_ptr<const Texts> CurrentTexts() { return textsSlot().load(); }

void SetTexts(Texts t) { textsSlot().store(std::make_shared<const Texts>(std::move(t))); }

}  // namespace ruvo::platform
