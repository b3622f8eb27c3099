/*
 * Turns calls from the host screens into gateway calls on a stored client and translates the
 * answers into the screens' own types. The install and uninstall answers share one conversion, and
 * the two settings calls share another that hands the JSON on unparsed. Where the sheet must tell
 * one failure from another, the gateway's error is retagged with the sheet's identity or given a
 * payload; elsewhere it passes through as it came. The adapters keep no state besides the client
 * and dialer given at construction.
 */
#include "internal/wire/hostsheet.h"

#include "internal/gateway/actions.h"
#include "internal/gateway/admin.h"
#include "internal/gateway/hub.h"
#include "internal/wire/integrations.h"

namespace nadro::wire {

namespace hs = screens::hostsheet;

namespace {

// The gateway's own error identities as the sheet knows them.
base::Error mapped(const base::Error& err) {
  // The new error keeps the gateway's message and lists both identities as causes. RestartHook
  // passes its outcome here unchecked, so whatever matches neither identity has to come back
  // unchanged, a success included.
  if (base::Is(err, gateway::ErrHookTooOld)) return base::Error::WithCauses(err.Message(), {hs::ErrHookTooOld, err});
  if (base::Is(err, gateway::ErrHookBusy)) return base::Error::WithCauses(err.Message(), {hs::ErrHookBusy, err});
  return err;
}

// Taken by value so that the integrations can be moved out of it. Of a result, just the target and
// the action are carried over.
base::Result<hs::InstallReply> replyOf(base::Result<gateway::IntegrationsChange> r) {
  if (!r.ok()) return mapped(r.error());
  hs::InstallReply out;
  out.Integrations = IntegrationRows(std::move(r->Integrations));
  for (const auto& res : r->Results) out.Results.push_back({res.Target, res.Action});
  return out;
}

// The sheet gets the JSON text itself, so reading the settings is left to the caller.
base::Result<std::string> raw(base::Result<base::json::RawMessage> r) {
  if (!r.ok()) return r.error();
  return r->bytes;
}

class daemon final : public hs::Daemon {
 public:
  daemon(gateway::Client c, gateway::Dialer dial) : c_(std::move(c)), dial_(std::move(dial)) {}

  base::Result<std::vector<logic::IntegrationRow>> Integrations(const base::Context& ctx) override {
    auto r = gateway::Integrations(c_, ctx);
    if (!r.ok()) return r.error();
    return IntegrationRows(std::move(*r));
  }
  base::Result<hs::InstallReply> InstallIntegrations(const base::Context& ctx,
                                                     const std::optional<std::vector<std::string>>& t) override {
    return replyOf(gateway::InstallIntegrations(c_, ctx, t));
  }
  base::Result<hs::InstallReply> UninstallIntegrations(const base::Context& ctx,
                                                       const std::optional<std::vector<std::string>>& t) override {
    return replyOf(gateway::UninstallIntegrations(c_, ctx, t));
  }
  base::Result<std::string> HookSettings(const base::Context& ctx) override {
    return raw(gateway::HookSettings(c_, ctx));
  }
  base::Result<std::string> SaveHookSetting(const base::Context& ctx, const std::string& name,
                                            const std::string& value) override {
    return raw(gateway::SaveHookSetting(c_, ctx, name, value));
  }
  base::Error RestartHook(const base::Context& ctx) override { return mapped(gateway::RestartHook(c_, ctx)); }
  base::Error CheckHookUpdate(const base::Context& ctx) override {
    auto r = gateway::CheckHookUpdate(c_, ctx);
    return r.ok() ? base::Error() : r.error();
  }
  base::Error ApplyHookUpdate(const base::Context& ctx) override {
    auto r = gateway::ApplyHookUpdate(c_, ctx);
    if (r.ok()) return {};
    // The pointer is null when the error holds no ActionError; the payload's message is then
    // empty, while the outer error still has the original text and cause.
    const gateway::ActionError* ae = base::As<gateway::ActionError>(r.error());
    return base::Error::WithPayload(hs::ApplyError{ae ? ae->Message : ""}, r.error().Message(), r.error());
  }
  bool RequestDoctorRefresh(const base::Context& ctx, std::chrono::nanoseconds timeout) override {
    return gateway::RequestDoctorRefresh(c_, ctx, dial_, timeout);
  }

 private:
  gateway::Client c_;
  gateway::Dialer dial_;
};

class hostClient final : public hs::HostClient {
 public:
  explicit hostClient(gateway::Client c) : c_(std::move(c)) {}
  // There is no error return: a check that failed shows in the state and detail. The state is
  // handed over as text, such as "ok" or "outdated".
  hs::VersionCheck CheckHostVersion(const base::Context& ctx) override {
    gateway::HostVersionCheck v = c_.CheckHostVersion(ctx);
    return {std::string(gateway::HostVersionStateText(v.State)), v.Version, v.Hostname, v.Detail};
  }

 private:
  gateway::Client c_;
};

}  // namespace

std::shared_ptr<hs::Daemon> NewHostDaemon(gateway::Client c, gateway::Dialer dial) {
  return std::make_shared<daemon>(std::move(c), std::move(dial));
}

std::shared_ptr<hs::HostClient> NewHostClient(gateway::Client c) { return std::make_shared<hostClient>(std::move(c)); }

}  // namespace nadro::wire
