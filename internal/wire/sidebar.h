// The navigation sidebar's daemon requests over the gateway client.
#pragma once

#include <string>
#include <vector>

#include "internal/gateway/client.h"
#include "internal/screens/sidebar/sidebar.h"

namespace nadro::wire {

// Every request goes through a copy of the client aimed at the request's
// host.
class GatewayDaemon final : public screens::sidebar::Daemon {
 public:
  // Takes the client by value and moves it in, so later changes to the caller's client have no
  // effect here. Set its address before constructing.
  explicit GatewayDaemon(gateway::Client client) : client_(std::move(client)) {}
  // With host "build" the request path starts with /hosts/build, and with an empty host it starts
  // directly at /v1. The mux travels as a query parameter, not in the body.
  base::Error FocusWorkspace(const base::Context& ctx, const std::string& host, const std::string& mux,
                             const logic::WorkspaceFocusBody& body) override;
  base::Error CloseWorkspace(const base::Context& ctx, const std::string& host, const std::string& mux,
                             const logic::WorkspaceCloseBody& body) override;
  base::Error CreateWorkspace(const base::Context& ctx, const std::string& host, const std::string& mux,
                              const logic::WorkspaceCreateBody& body) override;
  // The label is sent even when empty, unlike the empty ids, which are left out.
  base::Error RenameWorkspace(const base::Context& ctx, const std::string& host, const std::string& mux,
                              const logic::WorkspaceRenameBody& body) override;
  base::Error LaunchWorkspace(const base::Context& ctx, const std::string& host, const std::string& mux,
                              const logic::WorkspaceLaunchBody& body) override;
  // Takes no mux, as the answer concerns the host as a whole. A failed request gives an error, not
  // an empty list.
  base::Result<std::vector<logic::IntegrationRow>> Integrations(const base::Context& ctx,
                                                                const std::string& host) override;
  base::Error MoveWorkspace(const base::Context& ctx, const std::string& host, const std::string& mux,
                            const logic::WorkspaceMoveBody& body) override;
  // On failure the error is one that sidebar::worktreeError can turn into text; CreateWorktree
  // follows the same rule.
  base::Result<hook::gatewayapi::WorktreePrepareResult> PrepareWorktree(const base::Context& ctx,
                                                                        const std::string& host,
                                                                        const std::string& mux,
                                                                        const std::string& workspaceID) override;
  // An empty path is left out of the request body.
  base::Error CreateWorktree(const base::Context& ctx, const std::string& host, const std::string& mux,
                             const std::string& workspaceID, const std::string& branch,
                             const std::string& path) override;

 private:
  // Returns a separate client by value, so aiming one request at a host can't affect another.
  gateway::Client at(const std::string& host) const;
  // Const, so each request starts from the same settings; this also rules out assigning one
  // GatewayDaemon to another.
  const gateway::Client client_;
};

}  // namespace nadro::wire
