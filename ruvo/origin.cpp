/*
 * Rewrites http origins under .localhost into the origin of an app scheme, and words the error for
 * a method that is not bound. AppOrigin checks the form of the URL and passes the host to AppHost,
 * which looks for a known scheme at the end of the name and checks what stands before it with
 * validHost. Apart from that, usePlugin records names in a set guarded by a mutex, and notBound
 * reads it to choose its message.
 */
#include "ruvo/origin.h"

#include <cctype>
#include <mutex>
#include <set>

#include "base/ascii.h"

namespace ruvo {

namespace {

// Accepts lower-case letters only, so callers must convert the name first, as AppHost does.
bool validLabel(std::string_view l) {
  if (l.empty() || l.size() > 63 || l.front() == '-' || l.back() == '-') return false;
  for (char c : l)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

std::mutex pluginsMu;
// Never destroyed, so it can still be used while the process exits.
std::set<std::string>& plugins() {
  static std::set<std::string>* s = new std::set<std::string>;
  return *s;
}

}  // namespace

// An empty label fails, which rules out "a..b" and a trailing dot.
bool validHost(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  size_t start = 0;
  for (;;) {
    size_t dot = host.find('.', start);
    if (!validLabel(host.substr(start, dot == std::string_view::npos ? host.npos : dot - start)))
      return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

AppHostResult AppHost(std::string_view hostname, const SchemePredicate& isScheme) {
  static constexpr std::string_view kSuffix = ".localhost";
  std::string h = base::ToLowerASCII(hostname);
  // The <= also turns away a bare ".localhost", which has nothing in front of the suffix.
  if (h.size() <= kSuffix.size() || h.compare(h.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
    return {};
  std::string prefix = h.substr(0, h.size() - kSuffix.size());
  // Tries suffixes from longest to shortest. For a.b.app.localhost the candidates are a.b.app,
  // b.app and app; if only app is a scheme, the result is scheme app with host a.b.
  size_t at = 0;
  for (;;) {
    std::string candidate = prefix.substr(at);
    if (isScheme(candidate)) {
      if (at == 0) return {candidate, "localhost", true};
      // Stops one character short of the candidate to leave out the dot. A bad host ends the
      // search without trying shorter schemes.
      std::string host = prefix.substr(0, at - 1);
      if (validHost(host)) return {candidate, host, true};
      return {};
    }
    size_t dot = prefix.find('.', at);
    if (dot == std::string::npos) return {};
    at = dot + 1;
  }
}

std::string AppOrigin(std::string_view origin, const SchemePredicate& isScheme) {
  std::string unchanged(origin);
  // The URL must be http://host with no user information, no port and an
  // empty or "/" path (no query or fragment either).
  auto colon = origin.find(':');
  if (colon == std::string_view::npos || base::ToLowerASCII(origin.substr(0, colon)) != "http") return unchanged;
  std::string_view rest = origin.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return unchanged;
  rest.remove_prefix(2);
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (!(tail.empty() || tail == "/")) return unchanged;
  if (authority.find('@') != std::string_view::npos) return unchanged;
  if (authority.find(':') != std::string_view::npos) return unchanged;
  if (authority.empty()) return unchanged;
  for (char c : authority)
    if (static_cast<unsigned char>(c) <= 0x20 || c == '%' || c == '[' || c == ']') return unchanged;
  AppHostResult r = AppHost(authority, isScheme);
  if (!r.found) return unchanged;
  return r.scheme + "://" + r.host;
}

void usePlugin(std::string name) {
  std::lock_guard lock(pluginsMu);
  plugins().insert(std::move(name));
}

base::Error notBound(std::string_view method) {
  static constexpr std::string_view kPrefix = "plugin:";
  if (method.substr(0, kPrefix.size()) == kPrefix) {
    std::string_view rest = method.substr(kPrefix.size());
    // The name ends at the first dot, so "plugin:store.get" gives store; without a dot the whole
    // rest is the name.
    std::string name(rest.substr(0, rest.find('.')));
    bool used;
    {
      std::lock_guard lock(pluginsMu);
      used = plugins().count(name) > 0;
    }
    if (!used)
      return base::Errorf("the {} plugin is not used: call ruvo.Use with it before App.Run", name);
  }
  return base::Errorf("method {} is not bound", method);
}

}  // namespace ruvo
