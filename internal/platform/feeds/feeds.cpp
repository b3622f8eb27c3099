/*
 * Turns a feed path into decoded JSON and asks a host for its daemon version. Fetch looks the path
 * up in URLs, takes the body from the cache or downloads it with get, and parses it anew on each
 * call. The mutex guards only the cache, while URLs, TTL, HTTP and Now are read without it and so
 * must be set before concurrent use.
 */
#include "internal/platform/feeds/feeds.h"

#include <fmt/format.h>

#include "base/url/url.h"
#include "internal/gateway/client.h"
#include "ruvo/netproxy/http.h"
#include "ruvo/netproxy/netproxy.h"

namespace nadro::platform::feeds {

const base::Error ErrNoFeed = base::Error::New("feeds: no feed at this path");

namespace {

constexpr auto kDefaultTTL = std::chrono::hours(1);
constexpr auto kHostVersionLimit = std::chrono::seconds(20);

}  // namespace

std::map<std::string, std::string, std::less<>> DefaultURLs() {
  return {{"/desktop/update/manifest", NADRO_DESKTOP_FEED_URL},
          {"/desktop/hook/update/manifest", NADRO_HOOK_FEED_URL}};
}

base::Result<base::json::Value> Fetcher::Fetch(const base::Context& ctx, std::string_view path, bool freshFeed) {
  auto u = URLs.find(path);
  if (u == URLs.end() || u->second.empty()) return ErrNoFeed;
  base::Clock& clock = Now ? *Now : base::RealClock();
  const auto ttl = TTL.count() > 0 ? TTL : std::chrono::nanoseconds(kDefaultTTL);
  std::string body;
  bool hit = false;
  {
    std::lock_guard lk(mu_);
    auto it = cache_.find(path);
    // An entry exactly ttl old is already stale.
    if (it != cache_.end() && !freshFeed && clock.Now() - it->second.at < ttl) {
      body = it->second.body;
      hit = true;
    }
  }
  // The lock is not held during the download, so a slow server does not block other paths. Two
  // callers may therefore fetch the same feed at once, and the last to finish is kept.
  if (!hit) {
    base::Result<std::string> got = get(ctx, u->second);
    if (!got.ok()) return got.error();
    body = std::move(*got);
    std::lock_guard lk(mu_);
    // Reached only after a successful download, so a failure leaves the old entry and its age
    // alone. The body is stored before it is parsed.
    cache_[std::string(path)] = {clock.Now(), body};
  }
  return base::json::Parse(body);
}

base::Result<std::string> Fetcher::get(const base::Context& ctx, const std::string& url) {
  std::shared_ptr<const ruvo::netproxy::Client> client = HTTP;
  if (!client) client = ruvo::netproxy::Transport();
  const bool secure = url.compare(0, 8, "https://") == 0;
  // A manifest asked for over https never continues over plain http.
  ruvo::netproxy::RedirectCheck check = [secure](const base::url::URL& next, int) -> base::Error {
    if (secure && next.Scheme != "https") return base::Error::New("refusing a redirect from https to " + next.Scheme);
    return {};
  };
  base::Result<ruvo::netproxy::Response> r = client->Get(ctx, url, {{"Cache-Control", "no-cache"}}, check);
  if (!r.ok()) return r.error();
  if (r->code < 200 || r->code > 299) return base::Errorf("feeds: {}: {}", url, r->status);
  std::string body;
  char buf[64 << 10];
  // Each read asks for no more than the room left, so a longer body is cut at kMaxBody without an
  // error.
  while (body.size() < kMaxBody) {
    base::Result<size_t> n = r->body->Read(buf, std::min(sizeof buf, kMaxBody - body.size()));
    if (!n.ok()) return n.error();
    if (*n == 0) break;
    body.append(buf, *n);
  }
  return body;
}

std::function<std::pair<std::string, bool>(const base::Context& ctx, const std::string& host)> HookFeed(
    const gateway::Client& client) {
  // The client is captured by copy, so the returned function may outlive the caller's object.
  return [client](const base::Context& parent, const std::string& host) -> std::pair<std::string, bool> {
    auto [ctx, cancel] = base::WithTimeout(parent, kHostVersionLimit);
    gateway::HostVersionCheck c = client.For(host).CheckHostVersion(ctx);
    cancel();
    // A host too old to report a version still counts as answered, with an empty version.
    return {c.Version, c.State != gateway::HostVersionState::kUnreachable};
  };
}

}  // namespace nadro::platform::feeds
