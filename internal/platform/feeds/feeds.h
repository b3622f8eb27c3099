// The release manifests of the update checks, fetched by a short feed path
// from their download addresses without HTTP caching and kept for an hour;
// and the host-version lookup the daemon check asks through the gateway.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/json/json.h"

namespace ruvo::netproxy {
class Client;
}  // namespace ruvo::netproxy

namespace nadro::gateway {
class Client;
}  // namespace nadro::gateway

namespace nadro::platform::feeds {

// A feed path without a download address.
extern const base::Error ErrNoFeed;
// The most of a manifest body that is read.
inline constexpr size_t kMaxBody = 4u << 20;

// The app's table: "/desktop/update/manifest" and
// "/desktop/hook/update/manifest" to the build's download addresses (a
// path whose address is empty has no feed).
std::map<std::string, std::string, std::less<>> DefaultURLs();

class Fetcher {
 public:
  // The client, or none for the shared one (proxies as the system says).
  std::shared_ptr<const ruvo::netproxy::Client> HTTP;
  std::map<std::string, std::string, std::less<>> URLs;
  std::chrono::nanoseconds TTL{0};  // zero: one hour
  base::Clock* Now = nullptr;       // none: the real clock

  // The feed's decoded JSON. freshFeed bypasses the cache (the body fetched
  // then replaces the cached one).
  base::Result<base::json::Value> Fetch(const base::Context& ctx, std::string_view path, bool freshFeed = false);

  // One download of the address: the body of a 2xx reply, at most kMaxBody.
  base::Result<std::string> get(const base::Context& ctx, const std::string& url);

 private:
  struct cached {
    base::Clock::time_point at;
    std::string body;
  };
  std::mutex mu_;
  std::map<std::string, cached, std::less<>> cache_;
};

// A host's daemon version and whether the host answered (anything but
// unreachable), asked through the gateway client within ctx and at most
// 20 s.
std::function<std::pair<std::string, bool>(const base::Context& ctx, const std::string& host)> HookFeed(
    const gateway::Client& client);

}  // namespace nadro::platform::feeds
