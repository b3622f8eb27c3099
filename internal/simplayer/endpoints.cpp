#include "internal/simplayer/endpoints.h"

#include "base/url/url.h"

namespace nadro::simplayer {

std::pair<Endpoints, bool> EndpointsFor(std::string_view address) {
  auto parsed = base::url::URL::Parse(address);
  if (!parsed.ok()) return {{}, false};
  const base::url::URL& u = parsed.value();
  if (u.Host.empty() || (u.Scheme != "http" && u.Scheme != "https")) return {{}, false};
  const std::string sim = u.Query().Get("sim");
  if (sim.empty()) return {{}, false};

  std::string path = u.EscapedPath();
  while (!path.empty() && path.back() == '/') path.pop_back();
  const std::string rest = "://" + u.Host + path + "/sim/" + base::url::PathEscape(sim);
  Endpoints e;
  e.Stream = u.Scheme + rest + "/stream.avcc";
  e.MJPEG = u.Scheme + rest + "/stream.mjpeg";
  e.Input = (u.Scheme == "https" ? "wss" : "ws") + rest + "/ws";
  return {std::move(e), true};
}

}  // namespace nadro::simplayer
