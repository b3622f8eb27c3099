#include "internal/gateway/workspace.h"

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
    cv_.wait(lk, [&] { return req->done || ctx.Done(); });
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

std::shared_ptr<TreeCache> NewTreeCache() { return std::make_shared<TreeCache>(); }

}  // namespace nadro::gateway
