// Workspace requests of the gateway client and TreeCache, the process-wide
// cache of the latest workspace tree per (host, multiplexer).
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "base/context.h"
#include "hook/gatewayapi/gatewayapi.h"
#include "internal/gateway/client.h"

namespace nadro::gateway {

// A compact workspace body: the record's JSON without members that are ""
// or false, except those in `keep`.
std::string webBody(const std::string& record_json, const std::vector<std::string>& keep);

base::Result<std::vector<hook::gatewayapi::MuxOption>> Muxes(const Client& c, const base::Context& ctx);
// On ErrMalformedResponse the decoded tree is still returned in `out`.
base::Error Workspaces(const Client& c, const base::Context& ctx, const std::string& mux,
                       hook::gatewayapi::WorkspaceTree& out);

base::Result<std::vector<hook::gatewayapi::WorkspacePane>> Panes(const Client& c, const base::Context& ctx,
                                                                const std::string& groupID,
                                                                const std::string& childID,
                                                                const std::string& mux);

// Tree operations: a compact body posted with "mux" in the query; a status
// outside 2xx gives a StatusError with the whole body.
base::Error FocusWorkspace(const Client& c, const base::Context& ctx, const std::string& workspaceID,
                           const std::string& tabID, const std::string& session, const std::string& window,
                           const std::string& paneID, bool allowParentFallback, const std::string& mux);
base::Error CloseWorkspaceNode(const Client& c, const base::Context& ctx, const std::string& workspaceID,
                               const std::string& tabID, const std::string& session, const std::string& window,
                               const std::string& paneID, const std::string& mux);
base::Error CreateWorkspaceNode(const Client& c, const base::Context& ctx, const std::string& mux,
                                const hook::gatewayapi::WorkspacesCreateRequest& req);
base::Error LaunchWorkspaceAgent(const Client& c, const base::Context& ctx, const std::string& tabID,
                                 const std::string& paneID, const std::string& session, const std::string& window,
                                 const std::string& agent, const std::string& mux);
base::Error RenameWorkspaceNode(const Client& c, const base::Context& ctx, const std::string& workspaceID,
                                const std::string& tabID, const std::string& session, const std::string& window,
                                const std::string& paneID, const std::string& label, const std::string& mux);
base::Error MoveWorkspaceNode(const Client& c, const base::Context& ctx, const std::string& workspaceID,
                              const std::string& tabID, const std::string& session, const std::string& window,
                              int64_t index, const std::string& mux);

// Git and worktrees: 404 gives ErrHookTooOld, other failures an ActionError.
base::Error RunWorkspaceGit(const Client& c, const base::Context& ctx, const std::string& cwd,
                            const std::string& op);
base::Error PrepareWorktree(const Client& c, const base::Context& ctx, const std::string& workspaceID,
                            const std::string& mux, hook::gatewayapi::WorktreePrepareResult& out);
base::Error CreateWorktree(const Client& c, const base::Context& ctx, const std::string& workspaceID,
                           const std::string& branch, const std::string& path, const std::string& mux);

class TreeCache {
 public:
  using Tree = std::shared_ptr<const hook::gatewayapi::WorkspaceTree>;

  Tree Get(const std::string& host, const std::string& mux) const;
  void Set(const std::string& host, const std::string& mux, Tree tree);
  // One request per target at a time; waiting callers share its result.
  Tree Fetch(const base::Context& ctx, const Client& client, const std::string& host, const std::string& mux);
  // Callers waiting now for another caller's fetch (for diagnostics).
  int Waiters() const;

 private:
  using Key = std::pair<std::string, std::string>;
  struct treeRequest {
    bool done = false;
    Tree tree;
  };
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<Key, Tree> trees_;
  std::map<Key, std::shared_ptr<treeRequest>> inflight_;
  int waiters_ = 0;
};

std::shared_ptr<TreeCache> NewTreeCache();

}  // namespace nadro::gateway
