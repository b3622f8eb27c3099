/*
 * Turns the sidebar's workspace, integration and worktree requests into gateway calls. Each public
 * method aims a fresh copy of the stored client at the given host through at(), unpacks the
 * sidebar's body record into the gateway's arguments and hands back the outcome. Workspace errors
 * pass through as the gateway gave them, while worktree errors first go through worktreeRefusal,
 * which recasts them in the sidebar's own error types. No call changes the stored client, so the
 * methods need no set order.
 */
#include "internal/wire/sidebar.h"

#include "internal/gateway/admin.h"
#include "internal/gateway/workspace.h"
#include "internal/wire/integrations.h"

namespace nadro::wire {

namespace sidebar = screens::sidebar;

gateway::Client GatewayDaemon::at(const std::string& host) const {
  // A copy keeps the route of the original (bridged or not); only the host
  // it aims at changes.
  gateway::Client c = client_;
  // An empty host is assigned as well, so it replaces whatever host the stored client carried.
  c.Host = host;
  return c;
}

base::Error GatewayDaemon::FocusWorkspace(const base::Context& ctx, const std::string& host, const std::string& mux,
                                          const logic::WorkspaceFocusBody& b) {
  // The ids are neighbouring strings, so a swapped pair would still compile; keep them in the
  // gateway's order, with mux last.
  return gateway::FocusWorkspace(at(host), ctx, b.WorkspaceID, b.TabID, b.Session, b.Window, b.PaneID,
                                 b.AllowParentFallback, mux);
}

base::Error GatewayDaemon::CloseWorkspace(const base::Context& ctx, const std::string& host, const std::string& mux,
                                          const logic::WorkspaceCloseBody& b) {
  return gateway::CloseWorkspaceNode(at(host), ctx, b.WorkspaceID, b.TabID, b.Session, b.Window, b.PaneID, mux);
}

// Copies the body field by field into the gateway's request type. A field added to the sidebar's
// body reaches the daemon only once it is copied here too.
base::Error GatewayDaemon::CreateWorkspace(const base::Context& ctx, const std::string& host, const std::string& mux,
                                           const logic::WorkspaceCreateBody& b) {
  // Empty members are left out of the body, so an empty record posts {}.
  hook::gatewayapi::WorkspacesCreateRequest r;
  r.WorkspaceID = b.WorkspaceID;
  r.TabID = b.TabID;
  r.Session = b.Session;
  r.Window = b.Window;
  r.PaneID = b.PaneID;
  r.Cwd = b.Cwd;
  r.Label = b.Label;
  r.Direction = b.Direction;
  r.Ratio = b.Ratio;
  r.Agent = b.Agent;
  return gateway::CreateWorkspaceNode(at(host), ctx, mux, r);
}

base::Error GatewayDaemon::RenameWorkspace(const base::Context& ctx, const std::string& host, const std::string& mux,
                                           const logic::WorkspaceRenameBody& b) {
  // An empty label is sent on as it is and still appears in the request as "label":"".
  return gateway::RenameWorkspaceNode(at(host), ctx, b.WorkspaceID, b.TabID, b.Session, b.Window, b.PaneID, b.Label,
                                      mux);
}

base::Error GatewayDaemon::LaunchWorkspace(const base::Context& ctx, const std::string& host, const std::string& mux,
                                           const logic::WorkspaceLaunchBody& b) {
  // The order differs from the other calls: tab and pane come before session and window, and no
  // workspace id is passed.
  return gateway::LaunchWorkspaceAgent(at(host), ctx, b.TabID, b.PaneID, b.Session, b.Window, b.Agent, mux);
}

base::Result<std::vector<logic::IntegrationRow>> GatewayDaemon::Integrations(const base::Context& ctx,
                                                                             const std::string& host) {
  auto got = gateway::Integrations(at(host), ctx);
  if (!got.ok()) return got.error();
  // The gateway's rows are moved from, so got must not be read after this.
  return IntegrationRows(std::move(*got));
}

base::Error GatewayDaemon::MoveWorkspace(const base::Context& ctx, const std::string& host, const std::string& mux,
                                         const logic::WorkspaceMoveBody& b) {
  // Index 0 is a real position and goes out as "index":0, not as a missing value.
  return gateway::MoveWorkspaceNode(at(host), ctx, b.WorkspaceID, b.TabID, b.Session, b.Window, b.Index, mux);
}

namespace {

// The gateway's refusals as the sidebar knows them.
base::Error worktreeRefusal(base::Error err) {
  // CreateWorktree passes its result here unconditionally, so success has to come back unchanged.
  if (!err) return err;
  // This test comes before the general case so that an outdated hook keeps its own identity. Both
  // the sidebar's error and the original are kept as causes, so a caller can match either one.
  if (base::Is(err, gateway::ErrHookTooOld)) return base::Error::WithCauses(err.Message(), {sidebar::ErrHookTooOld, err});
  const gateway::ActionError* ae = base::As<gateway::ActionError>(err);
  // An error that isn't an ActionError carries an empty text in the payload, which leaves the
  // sidebar to show its general wording.
  return base::Error::WithPayload(sidebar::DaemonRefusal{ae ? ae->Message : ""}, err.Message(), err);
}

}  // namespace

base::Result<hook::gatewayapi::WorktreePrepareResult> GatewayDaemon::PrepareWorktree(const base::Context& ctx,
                                                                                     const std::string& host,
                                                                                     const std::string& mux,
                                                                                     const std::string& workspaceID) {
  hook::gatewayapi::WorktreePrepareResult out;
  // out is returned only when the gateway reports no error, so a partly filled result never
  // reaches the caller.
  if (base::Error err = gateway::PrepareWorktree(at(host), ctx, workspaceID, mux, out)) return worktreeRefusal(err);
  return out;
}

base::Error GatewayDaemon::CreateWorktree(const base::Context& ctx, const std::string& host, const std::string& mux,
                                          const std::string& workspaceID, const std::string& branch,
                                          const std::string& path) {
  return worktreeRefusal(gateway::CreateWorktree(at(host), ctx, workspaceID, branch, path, mux));
}

}  // namespace nadro::wire
