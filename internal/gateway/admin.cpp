#include "internal/gateway/admin.h"

#include <map>
#include <mutex>

namespace nadro::gateway {

namespace api = hook::gatewayapi;
using std::chrono::seconds;

namespace {

struct Listeners {
  std::mutex mu;
  int64_t next = 0;
  std::map<int64_t, std::function<void()>> fns;
};
Listeners& L() {
  static Listeners* l = new Listeners();
  return *l;
}

base::Error MessageError(int status, std::string_view body, const std::string& fallback) {
  ActionError e;
  e.Status = status;
  e.Message = errorField(body);
  if (e.Message.empty()) e.Message = fallback + " (" + std::to_string(status) + ")";
  return MakeActionError(std::move(e));
}

}  // namespace

std::function<void()> SubscribeForwardsChanged(std::function<void()> f) {
  Listeners& l = L();
  std::lock_guard lk(l.mu);
  int64_t id = l.next++;
  l.fns[id] = std::move(f);
  return [id] {
    Listeners& l = L();
    std::lock_guard lk(l.mu);
    l.fns.erase(id);
  };
}

void notifyForwardsChanged() {
  std::vector<std::function<void()>> copy;
  {
    Listeners& l = L();
    std::lock_guard lk(l.mu);
    for (auto& [id, f] : l.fns) copy.push_back(f);
  }
  for (auto& f : copy) f();
}

base::Error KillServer(const Client& c, const base::Context& ctx, int64_t pid, int64_t port) {
  api::KillServerRequest req;
  req.Host = "127.0.0.1";
  req.Port = port;
  req.PID = pid;
  req.Force = true;
  base::Result<Reply> r = c.do_(ctx, seconds(10), "POST", "/v1/servers/kill", {}, "application/json", Body::Json(req));
  if (!r.ok()) return unreachable();
  if (r->ok()) return {};
  return MessageError(r->status, r->body, "kill failed");
}

base::Error ForwardPorts(const Client& c, const base::Context& ctx, const std::string& host,
                         const std::vector<int>& ports) {
  if (host.empty()) return {};
  RouteInfo route = RouteFor(host);
  if (route.ok) {
    if (!route.forward) {
      ActionError e;
      e.Message = "this machine's connection has no port forwarding";
      return MakeActionError(std::move(e));
    }
    if (base::Error err = route.forward(ports)) {
      ActionError e;
      e.Status = 502;
      e.Message = err.Message();
      return MakeActionError(std::move(e));
    }
  } else {
    api::HostForwardRequest req;
    req.Host = host;
    req.Ports = std::vector<int64_t>(ports.begin(), ports.end());
    base::Result<Reply> r =
        c.Local().do_(ctx, seconds(30), "POST", "/v1/hosts/forward", {}, "application/json", Body::Json(req));
    if (!r.ok()) return unreachable();
    if (!r->ok()) return MessageError(r->status, r->body, "forward failed");
  }
  notifyForwardsChanged();
  return {};
}

base::Result<std::vector<api::HostForward>> Forwards(const Client& c, const base::Context& ctx) {
  auto [tctx, cancel] = base::WithTimeout(ctx, seconds(5));
  api::HostForwards f;
  base::Error e = c.Local().getJSON(tctx, "/v1/hosts/forwards", {}, f);
  cancel();
  if (e) return e;
  return f.Forwards.value_or(std::vector<api::HostForward>{});
}

base::Error StopForward(const Client& c, const base::Context& ctx, const api::HostForward& f) {
  api::HostUnforwardRequest req;
  req.Host = f.Host;
  req.Port = f.Port;
  req.PID = f.PID;
  base::Result<Reply> r =
      c.Local().do_(ctx, seconds(15), "POST", "/v1/hosts/unforward", {}, "application/json", Body::Json(req));
  if (!r.ok()) return unreachable();
  if (!r->ok()) return MessageError(r->status, r->body, "stop failed");
  notifyForwardsChanged();
  return {};
}

base::Error RestartHook(const Client& c, const base::Context& ctx) {
  base::Result<Reply> r = c.do_(ctx, seconds(10), "POST", "/v1/restart", {}, "", Body::None());
  if (!r.ok()) return r.error();
  if (r->ok()) return {};
  if (r->status == 409) return ErrHookBusy;
  return MakeStatusError(r->status, r->body);
}

}  // namespace nadro::gateway
