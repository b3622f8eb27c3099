#include "internal/gateway/workspace.h"

#include <algorithm>

namespace nadro::gateway {

namespace json = base::json;
namespace api = hook::gatewayapi;

std::string webBody(const std::string& record_json, const std::vector<std::string>& keep) {
  base::Result<json::Value> v = json::Parse(record_json);
  if (!v.ok() || !v->is_object()) return record_json;
  json::Value::Object kept;
  for (const auto& [k, val] : v->object()) {
    bool listed = std::find(keep.begin(), keep.end(), k) != keep.end();
    bool empty = (val.is_string() && val.string().empty()) || (val.is_bool() && !val.bool_value());
    if (!listed && empty) continue;
    kept.emplace_back(k, val);
  }
  base::Result<std::string> out = json::Marshal(json::Value::MakeObject(std::move(kept)));
  return out.ok() ? *out : record_json;
}

base::Result<std::vector<api::MuxOption>> Muxes(const Client& c, const base::Context& ctx) {
  auto [tctx, cancel] = base::WithTimeout(ctx, std::chrono::seconds(6));
  struct R {
    std::optional<std::vector<api::MuxOption>> muxes;
    static constexpr auto JsonMembers() { return json::Fields("muxesReply", json::Field("muxes", &R::muxes)); }
  } r;
  base::Error e = c.getJSON(tctx, "/v1/muxes", {}, r);
  cancel();
  if (e) return e;
  if (!r.muxes) return base::Error::New("gateway: /v1/muxes without a muxes list");
  return std::move(*r.muxes);
}

base::Error Workspaces(const Client& c, const base::Context& ctx, const std::string& mux, api::WorkspaceTree& out) {
  auto limit = c.Host.empty() ? std::chrono::seconds(6) : std::chrono::seconds(15);
  auto [tctx, cancel] = base::WithTimeout(ctx, limit);
  Query q;
  if (!mux.empty()) q["mux"] = {mux};
  base::Error e = c.getJSON(tctx, "/v1/workspaces", q, out);
  cancel();
  if (e) return e;
  if (!out.Groups) return ErrMalformedResponse;
  return {};
}

namespace {

Query MuxQ(const std::string& mux) {
  if (mux.empty()) return {};
  return {{"mux", {mux}}};
}

template <class T>
base::Error workspaceCall(const Client& c, const base::Context& ctx, const std::string& path, const T& rec,
                          const std::vector<std::string>& keep, const std::string& mux,
                          std::chrono::nanoseconds timeout) {
  base::Result<std::string> raw = json::Marshal(rec);
  if (!raw.ok()) return raw.error();
  base::Result<Reply> r =
      c.do_(ctx, timeout, "POST", path, MuxQ(mux), "application/json", Body::RawJson(webBody(*raw, keep)));
  if (!r.ok()) return r.error();
  if (r->ok()) return {};
  return MakeStatusError(r->status, r->body);
}

base::Error gitOutcome(const base::Result<Reply>& r) {
  if (!r.ok()) return unreachable();
  if (r->status == 404) return ErrHookTooOld;
  if (r->ok()) return {};
  ActionError e;
  e.Status = r->status;
  e.Message = errorField(r->body);
  return MakeActionError(std::move(e));
}

}  // namespace

base::Result<std::vector<api::WorkspacePane>> Panes(const Client& c, const base::Context& ctx,
                                                    const std::string& groupID, const std::string& childID,
                                                    const std::string& mux) {
  auto [tctx, cancel] = base::WithTimeout(ctx, std::chrono::seconds(6));
  Query q = MuxQ(mux);
  q["groupId"] = {groupID};
  q["childId"] = {childID};
  api::WorkspacePaneList list;
  base::Error e = c.getJSON(tctx, "/v1/workspaces/panes", q, list);
  cancel();
  if (e) return e;
  if (!list.Panes) return ErrMalformedResponse;
  return std::move(*list.Panes);
}

using std::chrono::seconds;

base::Error FocusWorkspace(const Client& c, const base::Context& ctx, const std::string& workspaceID,
                           const std::string& tabID, const std::string& session, const std::string& window,
                           const std::string& paneID, bool allowParentFallback, const std::string& mux) {
  api::WorkspacesFocusRequest r{workspaceID, tabID, session, window, paneID, allowParentFallback};
  return workspaceCall(c, ctx, "/v1/workspaces/focus", r, {}, mux, seconds(6));
}
base::Error CloseWorkspaceNode(const Client& c, const base::Context& ctx, const std::string& workspaceID,
                               const std::string& tabID, const std::string& session, const std::string& window,
                               const std::string& paneID, const std::string& mux) {
  api::WorkspacesCloseRequest r{workspaceID, tabID, session, window, paneID};
  return workspaceCall(c, ctx, "/v1/workspaces/close", r, {}, mux, seconds(10));
}
base::Error CreateWorkspaceNode(const Client& c, const base::Context& ctx, const std::string& mux,
                                const api::WorkspacesCreateRequest& req) {
  return workspaceCall(c, ctx, "/v1/workspaces/create", req, {}, mux, seconds(10));
}
base::Error LaunchWorkspaceAgent(const Client& c, const base::Context& ctx, const std::string& tabID,
                                 const std::string& paneID, const std::string& session, const std::string& window,
                                 const std::string& agent, const std::string& mux) {
  api::WorkspacesLaunchRequest r{tabID, paneID, session, window, agent};
  return workspaceCall(c, ctx, "/v1/workspaces/launch", r, {"agent"}, mux, seconds(10));
}
base::Error RenameWorkspaceNode(const Client& c, const base::Context& ctx, const std::string& workspaceID,
                                const std::string& tabID, const std::string& session, const std::string& window,
                                const std::string& paneID, const std::string& label, const std::string& mux) {
  api::WorkspacesRenameRequest r{workspaceID, tabID, session, window, paneID, label};
  return workspaceCall(c, ctx, "/v1/workspaces/rename", r, {"label"}, mux, seconds(10));
}
base::Error MoveWorkspaceNode(const Client& c, const base::Context& ctx, const std::string& workspaceID,
                              const std::string& tabID, const std::string& session, const std::string& window,
                              int64_t index, const std::string& mux) {
  api::WorkspacesMoveRequest r{workspaceID, tabID, session, window, index};
  return workspaceCall(c, ctx, "/v1/workspaces/move", r, {}, mux, seconds(10));
}

base::Error RunWorkspaceGit(const Client& c, const base::Context& ctx, const std::string& cwd, const std::string& op) {
  api::WorkspaceGitRequest r{cwd, op};
  return gitOutcome(c.do_(ctx, seconds(75), "POST", "/v1/workspaces/git", {}, "application/json", Body::Json(r)));
}

base::Error PrepareWorktree(const Client& c, const base::Context& ctx, const std::string& workspaceID,
                            const std::string& mux, api::WorktreePrepareResult& out) {
  api::WorktreeRequest req{workspaceID, "", ""};
  base::Result<std::string> raw = json::Marshal(req);
  if (!raw.ok()) return raw.error();
  base::Result<Reply> r = c.do_(ctx, seconds(10), "POST", "/v1/workspaces/worktree/prepare", MuxQ(mux),
                                "application/json", Body::RawJson(webBody(*raw, {"workspaceId"})));
  if (base::Error e = gitOutcome(r)) return e;
  if (json::Unmarshal(r->body, out)) {
    ActionError e;
    e.Status = r->status;
    return MakeActionError(std::move(e));
  }
  return {};
}

base::Error CreateWorktree(const Client& c, const base::Context& ctx, const std::string& workspaceID,
                           const std::string& branch, const std::string& path, const std::string& mux) {
  api::WorktreeRequest req{workspaceID, branch, path};
  base::Result<std::string> raw = json::Marshal(req);
  if (!raw.ok()) return raw.error();
  return gitOutcome(c.do_(ctx, seconds(30), "POST", "/v1/workspaces/worktree/create", MuxQ(mux),
                          "application/json", Body::RawJson(webBody(*raw, {"workspaceId", "branch"}))));
}

TreeCache::Tree TreeCache::Get(const std::string& host, const std::string& mux) const {
  std::lock_guard lk(mu_);
  auto it = trees_.find({host, mux});
  return it == trees_.end() ? nullptr : it->second;
}

void TreeCache::Set(const std::string& host, const std::string& mux, Tree tree) {
  std::lock_guard lk(mu_);
  trees_[{host, mux}] = std::move(tree);
}

TreeCache::Tree TreeCache::Fetch(const base::Context& ctx, const Client& client, const std::string& host,
                                 const std::string& mux) {
  Key key{host, mux};
  std::unique_lock lk(mu_);
  if (auto it = inflight_.find(key); it != inflight_.end()) {
    std::shared_ptr<treeRequest> req = it->second;
    auto stop = ctx.AfterDone([this] {
      std::lock_guard l(mu_);
      cv_.notify_all();
    });
    waiters_++;
    cv_.wait(lk, [&] { return req->done || ctx.Done(); });
    waiters_--;
    Tree result;
    if (req->done) {
      result = req->tree;
    } else {
      auto t = trees_.find(key);
      result = t == trees_.end() ? nullptr : t->second;
    }
    lk.unlock();
    stop();
    return result;
  }
  auto req = std::make_shared<treeRequest>();
  inflight_[key] = req;
  Tree before;
  if (auto t = trees_.find(key); t != trees_.end()) before = t->second;
  lk.unlock();

  Client c;
  c.Addr = client.Addr;
  c.HTTP = client.HTTP;
  c.Host = host;
  auto fetched = std::make_shared<api::WorkspaceTree>();
  base::Error err = Workspaces(c, ctx, mux, *fetched);

  lk.lock();
  Tree now;
  if (auto t = trees_.find(key); t != trees_.end()) now = t->second;
  if (now == before && !err) {
    trees_[key] = fetched;
    now = fetched;
  }
  req->tree = now;
  req->done = true;
  inflight_.erase(key);
  lk.unlock();
  cv_.notify_all();
  return now;
}

int TreeCache::Waiters() const {
  std::lock_guard lk(mu_);
  return waiters_;
}

std::shared_ptr<TreeCache> NewTreeCache() { return std::make_shared<TreeCache>(); }

}  // namespace nadro::gateway
