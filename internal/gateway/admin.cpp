#include "internal/gateway/admin.h"

#include <map>

#include "base/callback_list.h"
#include "base/url/url.h"

namespace nadro::gateway {

namespace api = hook::gatewayapi;
namespace json = base::json;
using std::chrono::seconds;

namespace {

base::CallbackList<void()>& forwardsListeners() {
  static auto* l = new base::CallbackList<void()>;
  return *l;
}

}  // namespace

std::function<void()> SubscribeForwardsChanged(std::function<void()> f) {
  return forwardsListeners().Subscribe(std::move(f));
}

void notifyForwardsChanged() { forwardsListeners().Notify(); }

base::Error KillServer(const Client& c, const base::Context& ctx, int64_t pid, int64_t port) {
  api::KillServerRequest req;
  req.Host = "127.0.0.1";
  req.Port = port;
  req.PID = pid;
  req.Force = true;
  base::Result<Reply> r = c.do_(ctx, seconds(10), "POST", "/v1/servers/kill", {}, "application/json", Body::Json(req));
  if (!r.ok()) return unreachable();
  if (r->ok()) return {};
  return messageFailed(r->status, r->body, "kill failed");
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
    if (!r->ok()) return messageFailed(r->status, r->body, "forward failed");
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
  if (!r->ok()) return messageFailed(r->status, r->body, "stop failed");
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

base::Result<std::vector<api::IntegrationStatus>> Integrations(const Client& c, const base::Context& ctx) {
  auto [tctx, cancel] = base::WithTimeout(ctx, seconds(10));
  api::Integrations r;
  base::Error e = c.getJSON(tctx, "/v1/integrations", {}, r);
  cancel();
  if (e) return e;
  if (!r.Integrations) return ErrMalformedResponse;
  return std::move(*r.Integrations);
}

namespace {

base::Result<IntegrationsChange> changeIntegrations(const Client& c, const base::Context& ctx, const char* op,
                                                    const std::optional<std::vector<std::string>>& targets) {
  Body body = Body::RawJson("{}");
  if (targets) {
    api::IntegrationsRequest req;
    req.Targets = *targets;
    body = Body::Json(req);
  }
  base::Result<Reply> r = c.do_(ctx, seconds(30), "POST", std::string("/v1/integrations/") + op, {},
                                "application/json", body);
  if (!r.ok()) return r.error();
  if (r->status == 404) return ErrHookTooOld;
  if (!r->ok()) return MakeStatusError(r->status, std::move(r->body));
  api::IntegrationsChangeResult res;
  if (json::Unmarshal(r->body, res) || !res.Results || !res.Integrations) return ErrMalformedResponse;
  return IntegrationsChange{std::move(*res.Integrations), std::move(*res.Results)};
}

struct SettingsReply {
  json::RawMessage settings;
  static constexpr auto JsonMembers() {
    return json::Fields("settingsReply", json::Field("settings", &SettingsReply::settings));
  }
};
struct UpdateReply {
  json::RawMessage update;
  static constexpr auto JsonMembers() {
    return json::Fields("updateReply", json::Field("update", &UpdateReply::update));
  }
};

// A POST whose 2xx reply is decoded into target; other statuses give a
// StatusError with the whole body, transport failures come unwrapped.
template <class T>
base::Error postDecoded(const Client& c, const base::Context& ctx, std::chrono::nanoseconds timeout,
                        const char* path, const Body& body, T& target) {
  base::Result<Reply> r = c.do_(ctx, timeout, "POST", path, {}, body.kind == Body::Kind::kNone ? "" : "application/json",
                                body);
  if (!r.ok()) return r.error();
  if (!r->ok()) return MakeStatusError(r->status, std::move(r->body));
  return json::Unmarshal(r->body, target);
}

}  // namespace

base::Result<IntegrationsChange> InstallIntegrations(const Client& c, const base::Context& ctx,
                                                     const std::optional<std::vector<std::string>>& targets) {
  return changeIntegrations(c, ctx, "install", targets);
}

base::Result<IntegrationsChange> UninstallIntegrations(const Client& c, const base::Context& ctx,
                                                       const std::optional<std::vector<std::string>>& targets) {
  return changeIntegrations(c, ctx, "uninstall", targets);
}

base::Result<json::RawMessage> HookSettings(const Client& c, const base::Context& ctx) {
  auto [tctx, cancel] = base::WithTimeout(ctx, seconds(10));
  SettingsReply r;
  base::Error e = c.getJSON(tctx, "/v1/settings", {}, r);
  cancel();
  if (e) return e;
  return std::move(r.settings);
}

base::Result<json::RawMessage> SaveHookSetting(const Client& c, const base::Context& ctx, const std::string& name,
                                               const std::string& value) {
  api::SettingsRequest req;
  req.Name = name;
  req.Value = value;
  SettingsReply r;
  if (base::Error e = postDecoded(c, ctx, seconds(10), "/v1/settings", Body::Json(req), r)) return e;
  return std::move(r.settings);
}

base::Result<json::RawMessage> CheckHookUpdate(const Client& c, const base::Context& ctx) {
  UpdateReply r;
  if (base::Error e = postDecoded(c, ctx, seconds(25), "/v1/update/check", Body::None(), r)) return e;
  return std::move(r.update);
}

base::Result<json::RawMessage> ApplyHookUpdate(const Client& c, const base::Context& ctx) {
  base::Result<Reply> r = c.do_(ctx, seconds(10), "POST", "/v1/update/apply", {}, "", Body::None());
  if (!r.ok()) return MakeActionError(ActionError{});
  if (!r->ok()) {
    ActionError e;
    e.Status = r->status;
    e.Message = errorField(r->body);
    return MakeActionError(std::move(e));
  }
  UpdateReply u;
  if (json::Unmarshal(r->body, u)) return json::RawMessage{};
  return std::move(u.update);
}

base::Result<UpdateManifest> HookUpdateManifest(const Client& c, const base::Context& ctx) {
  base::Result<Reply> r = c.Local().do_(ctx, seconds(10), "GET", "/v1/update/manifest", {}, "", Body::None());
  if (!r.ok()) return r.error();
  if (!r->ok()) return MakeStatusError(r->status, std::move(r->body));
  struct Feed {
    std::optional<json::Value> latest;
    std::optional<std::vector<json::RawMessage>> releases;
    static constexpr auto JsonMembers() {
      return json::Fields("manifest", json::Field("latest", &Feed::latest), json::Field("releases", &Feed::releases));
    }
  } feed;
  if (json::Unmarshal(r->body, feed) || !feed.releases || !feed.latest || !feed.latest->is_string())
    return ErrMalformedResponse;
  UpdateManifest m;
  m.Latest = feed.latest->string();
  struct Release {
    std::optional<json::Value> version;
    std::string date;
    std::optional<json::Value> notes;
    static constexpr auto JsonMembers() {
      return json::Fields("release", json::Field("version", &Release::version), json::Field("date", &Release::date),
                          json::Field("notes", &Release::notes));
    }
  };
  for (const json::RawMessage& raw : *feed.releases) {
    Release rel;
    if (json::Unmarshal(raw.bytes, rel)) continue;
    if (!rel.version || !rel.version->is_string() || !rel.notes || !rel.notes->is_string()) continue;
    m.Releases.push_back({rel.version->string(), rel.date, rel.notes->string()});
  }
  return m;
}

base::Result<std::vector<SimulatorCatalogEntry>> SimulatorCatalog(const Client& c, const base::Context& ctx) {
  base::Result<Reply> r = c.do_(ctx, seconds(10), "GET", "/vesk/api/simulators", {}, "", Body::None());
  if (!r.ok()) return unreachable();
  if (!r->ok()) return messageFailed(r->status, r->body, "simulators failed");
  struct Catalog {
    std::optional<std::vector<SimulatorCatalogEntry>> simulators;
    static constexpr auto JsonMembers() {
      return json::Fields("catalog", json::Field("simulators", &Catalog::simulators));
    }
  } cat;
  if (base::Error e = json::Unmarshal(r->body, cat)) return e;
  std::vector<SimulatorCatalogEntry> out;
  if (cat.simulators)
    for (SimulatorCatalogEntry& s : *cat.simulators)
      if (!s.UDID.empty() && !s.Name.empty() && !s.State.empty()) out.push_back(std::move(s));
  return out;
}

base::Error SimulatorAction(const Client& c, const base::Context& ctx, const std::string& udid,
                            const std::string& action) {
  // The id travels escaped as one segment, so the URL is built as sent.
  std::string u = c.BaseURL() + "/vesk/api/simulators/" + base::url::PathEscape(udid) + "/" + action;
  base::Result<Reply> r = c.doURL(ctx, seconds(60), "POST", u, "", Body::None());
  if (!r.ok()) return unreachable();
  struct OK {
    std::optional<json::Value> ok;
    static constexpr auto JsonMembers() { return json::Fields("simAction", json::Field("ok", &OK::ok)); }
  } ok;
  bool refused = false;
  if (r->ok()) {
    (void)json::Unmarshal(r->body, ok);
    refused = ok.ok && ok.ok->is_bool() && !ok.ok->bool_value();
  }
  if (r->ok() && !refused) return {};
  return messageFailed(r->status, r->body, action + " failed");
}

namespace {

base::Error TivraUnreachable(const base::Error& transport) {
  return logic::MakeTivraSetupError({"gateway_unreachable", transport.Message(), std::nullopt});
}

}  // namespace

base::Result<logic::TivraHostStatus> TivraStatus(const Client& c, const base::Context& ctx) {
  base::Result<Reply> r = c.do_(ctx, seconds(15), "GET", "/v1/tivra/status", {}, "", Body::None());
  if (!r.ok()) return TivraUnreachable(r.error());
  if (!r->ok()) return logic::MakeTivraSetupError(logic::ClassifyTivraGatewayAnswer(r->status, r->body));
  return logic::ParseTivraStatus(r->body);
}

base::Result<logic::TivraEnrollment> TivraEnroll(const Client& c, const base::Context& ctx, const std::string& name,
                                                 const std::string& key, const json::Value& build,
                                                 const std::map<std::string, std::string>& sums,
                                                 const std::string& dialHost,
                                                 std::chrono::system_clock::time_point now) {
  TivraEnrollRequest req{name, key, build, sums};
  // A host given checksums may first fetch and verify a roaming build.
  auto limit = sums.empty() ? seconds(60) : seconds(150);
  base::Result<Reply> r = c.do_(ctx, limit, "POST", "/v1/tivra/enroll", {}, "application/json", Body::Json(req));
  if (!r.ok()) return TivraUnreachable(r.error());
  if (!r->ok()) return logic::MakeTivraSetupError(logic::ClassifyTivraGatewayAnswer(r->status, r->body));
  return logic::ParseTivraEnrollResponse(r->body, dialHost, now);
}

Query PTYStreamQuery(const PTYStreamOptions& o) {
  Query q{{"mux", {o.Mux}}};
  if (!o.Pane.empty()) {
    q["pane"] = {o.Pane};
    q["cols"] = {std::to_string(o.Cols)};
    q["rows"] = {std::to_string(o.Rows)};
  } else if (o.Mux == "herdr") {
    q["hideSidebar"] = {o.HideSidebar ? "true" : "false"};
  }
  if (!o.MuxSession.empty()) q["muxSession"] = {o.MuxSession};
  if (!o.Snapshot.empty()) q["snapshot"] = {o.Snapshot};
  if (!o.Host.empty() && !RouteFor(o.Host).ok) q["host"] = {o.Host};
  return q;
}

PTYCommandResult PTYCommand(const Client& c, const base::Context& ctx, const PTYStreamOptions& o) {
  Query q = PTYStreamQuery(o);
  q.erase("host");
  base::Result<Reply> r = c.do_(ctx, seconds(15), "GET", "/v1/pty/command", q, "", Body::None());
  if (!r.ok()) return {{}, false, r.error()};
  if (r->status == 404) return {{}, false, {}};
  if (!r->ok()) return {{}, true, MakeStatusError(r->status, std::move(r->body))};
  api::PTYCommand cmd;
  if (json::Unmarshal(r->body, cmd) || !cmd.Argv || cmd.Argv->empty()) return {{}, true, ErrMalformedResponse};
  return {std::move(*cmd.Argv), true, {}};
}

}  // namespace nadro::gateway
