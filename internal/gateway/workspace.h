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

class TreeCache {
 public:
  using Tree = std::shared_ptr<const hook::gatewayapi::WorkspaceTree>;

  Tree Get(const std::string& host, const std::string& mux) const;
  void Set(const std::string& host, const std::string& mux, Tree tree);
  // One request per target at a time; waiting callers share its result.
  Tree Fetch(const base::Context& ctx, const Client& client, const std::string& host, const std::string& mux);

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
};

std::shared_ptr<TreeCache> NewTreeCache();

}  // namespace nadro::gateway
