/*
 * Chooses for a request URL between a direct connection and one proxy, and gives that choice to
 * the shared Client of Transport. Proxy asks in a fixed order, loopback, environment, system
 * settings, and the first that applies decides. An empty optional means direct throughout, while
 * an error stands for an environment value that does not parse. System answers go through
 * FirstSupported into a process-wide cache, which shares one mutex with the replaceable lookup.
 */
#include "ruvo/netproxy/netproxy.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>

#include "base/strconv.h"
#include "ruvo/netproxy/http.h"

namespace ruvo::netproxy {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  // tolower is undefined for negative values, which a plain char above 127 may be, hence the cast.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// An empty variable counts as unset: with HTTPS_PROXY="" the value of https_proxy is used.
std::string Env(const char* a, const char* b) {
  if (const char* v = std::getenv(a); v && *v) return v;
  if (const char* v = std::getenv(b); v && *v) return v;
  return "";
}

std::string Trim(std::string s) {
  // For a text of blanks only, find_first_not_of gives npos and everything is erased; the next
  // line then finds npos too, and npos + 1 wraps to 0, which is a valid position.
  s.erase(0, s.find_first_not_of(" \t"));
  s.erase(s.find_last_not_of(" \t") + 1);
  return s;
}

// An IP literal: 4 or 16 bytes.
std::optional<std::vector<unsigned char>> ParseIP(std::string_view host) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  std::string h(host);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  unsigned char b[16];
  if (inet_pton(AF_INET, h.c_str(), b) == 1) return std::vector<unsigned char>(b, b + 4);
  if (inet_pton(AF_INET6, h.c_str(), b) == 1) {
    // An IPv4-mapped address counts as IPv4.
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (memcmp(b, mapped, 12) == 0) return std::vector<unsigned char>(b + 12, b + 16);
    return std::vector<unsigned char>(b, b + 16);
  }
  return std::nullopt;
}

bool InCIDR(const std::vector<unsigned char>& ip, std::string_view cidr) {
  size_t slash = cidr.find('/');
  if (slash == std::string_view::npos) return false;
  auto net = ParseIP(cidr.substr(0, slash));
  // Different lengths mean different address families, which never match.
  if (!net || net->size() != ip.size()) return false;
  int bits = 0;
  for (char c : cidr.substr(slash + 1)) {
    if (c < '0' || c > '9') return false;
    bits = bits * 10 + (c - '0');
    // Stopping here keeps a long run of digits from overflowing the int.
    if (bits > 128) return false;
  }
  if (bits > static_cast<int>(ip.size() * 8)) return false;
  for (int i = 0; i < bits; ++i) {
    int byte = i / 8, bit = 7 - i % 8;
    if (((ip[byte] >> bit) & 1) != (((*net)[byte] >> bit) & 1)) return false;
  }
  return true;
}

// Go's no-proxy matching for a host (lower case, no brackets) and port.
bool NoProxyMatches(const std::string& no_proxy, const std::string& host, const std::string& port) {
  auto ip = ParseIP(host);
  size_t start = 0;
  // The <= lets the last entry set start to size + 1, which ends the loop.
  while (start <= no_proxy.size()) {
    size_t end = no_proxy.find(',', start);
    if (end == std::string::npos) end = no_proxy.size();
    std::string e = Lower(Trim(no_proxy.substr(start, end - start)));
    start = end + 1;
    if (e.empty()) continue;
    if (e == "*") return true;
    if (ip && e.find('/') != std::string::npos) {
      if (InCIDR(*ip, e)) return true;
      continue;
    }
    // Split an optional port (IPv6 in brackets).
    std::string eh = e, ep;
    if (e.front() == '[') {
      size_t close = e.find(']');
      if (close == std::string::npos) continue;
      // "[::1]:8080" gives the host "::1" and the port "8080".
      eh = e.substr(1, close - 1);
      if (close + 1 < e.size() && e[close + 1] == ':') ep = e.substr(close + 2);
    } else if (std::count(e.begin(), e.end(), ':') == 1) {
      // Only a single colon marks a port; a bare IPv6 address has more and stays whole.
      size_t colon = e.find(':');
      eh = e.substr(0, colon);
      ep = e.substr(colon + 1);
    }
    if (auto eip = ParseIP(eh)) {
      // Comparing bytes makes different spellings of one IPv6 address equal.
      if (ip && *ip == *eip && (ep.empty() || ep == port)) return true;
      continue;
    }
    if (ip) continue;
    // "*.example.com" becomes ".example.com" and matches subdomains only. "example.com" gets a dot
    // in front and sets match_host, so it matches itself and "a.example.com", but not
    // "badexample.com".
    if (!eh.empty() && eh.front() == '*') eh.erase(0, 1);
    bool match_host = false;
    if (eh.empty() || eh.front() != '.') {
      match_host = true;
      eh = "." + eh;
    }
    bool suffix = host.size() >= eh.size() && host.compare(host.size() - eh.size(), eh.size(), eh) == 0;
    if ((suffix || (match_host && host == eh.substr(1))) && (ep.empty() || ep == port)) return true;
  }
  return false;
}

base::Result<std::optional<base::url::URL>> ParseProxy(const std::string& text) {
  auto u = base::url::URL::Parse(text);
  if (!u || u->Scheme.empty() || u->Host.empty()) {
    // A text such as "proxy.example:3128" yields no usable scheme and host by itself, so it is
    // tried again as an http URL. If both attempts fail, the error quotes the first one, about the
    // text as it was given.
    auto with = base::url::URL::Parse("http://" + text);
    if (with) return std::optional<base::url::URL>(*with);
  }
  if (!u) return base::Errorf("invalid proxy address {}: {}", base::Quote(text), u.error().Message());
  return std::optional<base::url::URL>(*u);
}

}  // namespace

bool IsLoopback(std::string_view host) {
  std::string h = Lower(host);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (h == "localhost") return true;
  // ".localhost" has 10 characters, so the size test asks for at least one more in front of it.
  if (h.size() > 10 && h.compare(h.size() - 10, 10, ".localhost") == 0) return true;
  auto ip = ParseIP(h);
  if (!ip) return false;
  if (ip->size() == 4) return (*ip)[0] == 127;
  static const unsigned char one[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return memcmp(ip->data(), one, 16) == 0;
}

// A lone NO_PROXY is enough to switch the system settings off: Proxy then relies on
// FromEnvironment, which finds no proxy value and answers direct.
bool EnvironmentNamesProxies() {
  for (const char* k : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                        "all_proxy", "NO_PROXY", "no_proxy"})
    if (const char* v = std::getenv(k); v && *v) return true;
  return false;
}

base::Result<std::optional<base::url::URL>> FromEnvironment(const base::url::URL& req) {
  std::string host = Lower(req.Hostname());
  std::string port = req.Port();
  if (port.empty()) port = req.Scheme == "https" ? "443" : "80";
  std::string proxy;
  if (req.Scheme == "https") proxy = Env("HTTPS_PROXY", "https_proxy");
  else if (req.Scheme == "http") proxy = Env("HTTP_PROXY", "http_proxy");
  if (proxy.empty()) return std::optional<base::url::URL>();
  if (IsLoopback(host)) return std::optional<base::url::URL>();
  if (NoProxyMatches(Env("NO_PROXY", "no_proxy"), host, port)) return std::optional<base::url::URL>();
  return ParseProxy(proxy);
}

std::string EnvironmentProxyFor(const std::string& addr) {
  base::url::URL u;
  u.Scheme = "http";
  u.Host = addr;
  auto p = FromEnvironment(u);
  // An error, a direct answer and a proxy of another scheme all end as "".
  if (!p.ok() || !p->has_value() || (*p)->Scheme != "http" || (*p)->Host.empty()) return "";
  return (*p)->Port().empty() ? (*p)->Host + ":80" : (*p)->Host;
}

std::optional<base::url::URL> FirstSupported(const std::vector<std::string>& proxies) {
  for (const std::string& raw : proxies) {
    std::string t = raw;
    t.erase(0, t.find_first_not_of(' '));
    t.erase(t.find_last_not_of(' ') + 1);
    std::string l = Lower(t);
    // Direct ends the search even when usable proxies follow it.
    if (l == "direct" || l == "direct://") return std::nullopt;
    auto u = base::url::URL::Parse(t);
    if (!u || u->Hostname().empty()) continue;
    std::string scheme = Lower(u->Scheme);
    if (scheme == "socks") scheme = "socks5";
    if (scheme != "http" && scheme != "https" && scheme != "socks5" && scheme != "socks5h") continue;
    base::url::URL out;
    // Only scheme, user and host are carried over; a path or query in the text is dropped.
    out.Scheme = scheme;
    out.User = u->User;
    out.Host = u->Host;
    return out;
  }
  return std::nullopt;
}

namespace {

// A direct answer is stored as well, as an entry with an empty proxy.
struct CacheEntry {
  std::optional<base::url::URL> proxy;
  std::chrono::steady_clock::time_point until;
};

// mu guards both cache and lookup. A null cache is the same as an empty one.
struct State {
  std::mutex mu;
  std::unique_ptr<std::map<std::string, CacheEntry>> cache;
  SystemLookup lookup = SystemProxies;
};

State& S() {
  static State* s = new State();
  return *s;
}

}  // namespace

void SetSystemLookup(SystemLookup f) {
  std::lock_guard lk(S().mu);
  // Cached answers of the former lookup stay valid until they expire, so a caller that needs the
  // new one at once also calls ResetCache.
  S().lookup = f ? std::move(f) : SystemLookup(SystemProxies);
}

void ResetCache() {
  std::lock_guard lk(S().mu);
  S().cache.reset();
}

// Counts expired entries too, since expiry alone does not remove them.
size_t CacheSize() {
  std::lock_guard lk(S().mu);
  return S().cache ? S().cache->size() : 0;
}

base::Result<std::optional<base::url::URL>> Proxy(const base::url::URL& req) {
  if (IsLoopback(req.Hostname())) return std::optional<base::url::URL>();
  if (EnvironmentNamesProxies()) return FromEnvironment(req);
  // Host includes the port. The path is left out of the key and of the URL given to the lookup, so
  // one answer serves the whole host.
  const std::string key = req.Scheme + "://" + req.Host;
  // Taken before the lookup, so the time a slow lookup needs counts against the 5 seconds.
  const auto now = std::chrono::steady_clock::now();
  SystemLookup lookup;
  {
    std::lock_guard lk(S().mu);
    if (S().cache) {
      auto it = S().cache->find(key);
      if (it != S().cache->end() && now < it->second.until) return it->second.proxy;
    }
    // Copied under the lock, so SetSystemLookup can replace the original while this call still
    // uses its copy.
    lookup = S().lookup;
  }
  // The lookup runs outside the lock; two concurrent ones may both ask.
  std::optional<base::url::URL> answer;
  if (lookup) answer = FirstSupported(lookup(req.Scheme + "://" + req.Host + "/"));
  std::lock_guard lk(S().mu);
  // At 256 entries the whole map is dropped instead of picking one to evict, which bounds its
  // size.
  if (!S().cache || S().cache->size() >= 256) S().cache = std::make_unique<std::map<std::string, CacheEntry>>();
  (*S().cache)[key] = CacheEntry{answer, now + std::chrono::seconds(5)};
  return answer;
}

std::shared_ptr<Client> Transport() {
  // Never destroyed, like the state above: a background request may still
  // ask for it while the process exits.
  static const auto* c = new std::shared_ptr<Client>(std::make_shared<Client>(
      [](const base::url::URL& u) { return Proxy(u); }));
  return *c;
}

}  // namespace ruvo::netproxy
