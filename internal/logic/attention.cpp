/*
 * Decides when a finished agent shows as "done" and when it goes back to "idle". Each overlay pass
 * loads two stored tables, one of completions still to be noticed and one of those already seen,
 * then walks the tree and rewrites its statuses in place. The order number of a node tells whether
 * a record belongs to its present state or an earlier one. MarkAttentionSeen supplies the ids in
 * view, which later passes use. Previous statuses live only in memory, so a change is noticed only
 * between two passes of the same store.
 */
#include "internal/logic/attention.h"

#include <chrono>

namespace nadro::logic {

namespace json = base::json;

// Brings older keys to the host|mux|id form with an empty mux: "id" becomes "||id" and "h|id"
// becomes "h||id". Keys with two or more separators are left alone.
std::string MigrateAttentionKey(std::string_view key) {
  size_t first = key.find('|');
  if (first == std::string_view::npos) return "||" + std::string(key);
  if (key.find('|', first + 1) == std::string_view::npos) {
    std::string out(key.substr(0, first));
    out += "||";
    out += key.substr(first + 1);
    return out;
  }
  return std::string(key);
}

std::string AttnKeyFor(std::string_view host, std::string_view mux, std::string_view id) {
  std::string out;
  out.reserve(host.size() + mux.size() + id.size() + 2);
  out.append(host).append("|").append(mux).append("|").append(id);
  return out;
}

// A pane count above one is not enough; without a filled pane list the child is treated as a
// single node.
bool AllHostsUsePanes(const WorkspaceChild& child) {
  return child.PaneCount > 1 && child.Panes && !child.Panes->empty();
}

HostAttentionCounts CountAttention(const WorkspaceTree* tree) {
  HostAttentionCounts n;
  if (!tree || !tree->Groups) return n;
  auto add = [&](const std::string& s) {
    if (s == "working") ++n.Working;
    else if (s == "blocked") ++n.Blocked;
    else if (s == "done") ++n.Done;
  };
  for (const auto& g : *tree->Groups) {
    if (!g.Children) continue;
    for (const auto& c : *g.Children) {
      // Panes are counted instead of their child, not in addition to it, so one agent is not
      // counted twice.
      if (AllHostsUsePanes(c)) {
        for (const auto& p : *c.Panes) add(p.AgentStatus);
      } else {
        add(c.AgentStatus);
      }
    }
  }
  return n;
}

SavedAttentionMap LoadAttentionTable(const KV& kv, std::string_view key, double now) {
  SavedAttentionMap out;
  auto [text, ok] = kv.Get(key);
  if (!ok || text.empty()) return out;
  auto parsed = json::Parse(text);
  if (!parsed.ok() || !parsed->is_object()) return out;
  for (const auto& [k, v] : parsed->object()) {
    if (!v.is_object()) continue;
    const json::Value* at = v.Find("at");
    const json::Value* order = v.Find("order");
    if (!at || !at->is_number()) continue;
    // A missing or null order is accepted and read as 0, but an order of another type drops the
    // entry.
    if (order && !order->is_null() && !order->is_number()) continue;
    SavedAttention a{order && order->is_number() ? order->number() : 0, at->number()};
    // Old entries are skipped only in the loaded map; storage keeps them until the table is next
    // saved.
    if (now - a.At >= kAttentionTTLMillis) continue;
    // If two stored keys migrate to the same key, the one met first is kept.
    out.emplace(MigrateAttentionKey(k), a);
  }
  return out;
}

namespace {

void SaveTable(KV& kv, std::string_view key, const SavedAttentionMap& m) {
  if (auto text = json::Marshal(m); text.ok()) kv.Set(key, *text);
}

double WallMillis(const base::Clock& clock) {
  using namespace std::chrono;
  return static_cast<double>(duration_cast<milliseconds>(clock.WallNow().time_since_epoch()).count());
}

}  // namespace

// Working state of one overlay call, shared by all its OverlayNode calls so that the tables are
// loaded and saved at most once.
struct AttentionStore::Pass {
  std::string host, mux;
  SavedAttentionMap completion, seen;
  // Borrowed from viewedIDs_ or a static empty set, so it is not valid beyond the pass.
  const std::unordered_set<std::string>* viewing = nullptr;
  std::unordered_set<std::string> lastViewed;
  bool herdr = false;
  // Keys whose status change was already judged in this pass.
  std::unordered_set<std::string> evaluated;
  double now = 0;
  bool changed = false;
};

// Missing callbacks get defaults here, so the other methods can call them without checks. A
// missing WindowAttended counts as attended.
AttentionStore::AttentionStore(Storage& s, AttentionDeps deps) : s_(s), deps_(std::move(deps)) {
  if (!deps_.ActiveHost) deps_.ActiveHost = [] { return std::string(); };
  if (!deps_.ActiveMux) deps_.ActiveMux = [] { return std::string(); };
  if (!deps_.ActiveMuxFor) deps_.ActiveMuxFor = [](const std::string&) { return std::string(); };
  if (!deps_.WindowAttended) deps_.WindowAttended = [] { return true; };
  if (!deps_.Clock) deps_.Clock = &base::RealClock();
}

WorkspaceTree& AttentionStore::ApplyAttentionOverlay(WorkspaceTree& tree) {
  return ApplyAttentionOverlayHost(tree, deps_.ActiveHost());
}

WorkspaceTree& AttentionStore::ApplyAttentionOverlayHost(WorkspaceTree& tree, const std::string& host) {
  std::string mux = host == deps_.ActiveHost() ? deps_.ActiveMux() : deps_.ActiveMuxFor(host);
  return ApplyAttentionOverlayMux(tree, host, mux);
}

WorkspaceTree& AttentionStore::ApplyAttentionOverlayMux(WorkspaceTree& tree, const std::string& host,
                                                        const std::string& mux) {
  static const std::unordered_set<std::string> kEmpty;
  const bool active = host == deps_.ActiveHost() && mux == deps_.ActiveMux();
  const bool attended = deps_.WindowAttended();
  Pass p;
  p.host = host;
  p.mux = mux;
  p.now = WallMillis(*deps_.Clock);
  p.completion = LoadAttentionTable(s_, kAttentionKey, p.now);
  p.seen = LoadAttentionTable(s_, kAttentionSeenKey, p.now);
  // A node counts as being viewed only in the active host and mux, and only while the window is
  // attended.
  p.viewing = active && attended ? &viewedIDs_ : &kEmpty;
  // For another host or mux, the last viewed ids come from storage and count only if saved for
  // exactly this pair. For the active pair in an unattended window they come from memory, and in
  // an attended one the set stays empty.
  if (!active) {
    auto [text, ok] = s_.Get(kAttentionLastViewedKey);
    if (ok && !text.empty()) {
      if (auto v = json::Parse(text); v.ok() && v->is_object()) {
        const json::Value* h = v->Find("host");
        const json::Value* m = v->Find("mux");
        const json::Value* ids = v->Find("ids");
        if (h && h->is_string() && m && m->is_string() && h->string() == host &&
            m->string() == mux && ids && ids->is_array()) {
          for (const auto& id : ids->array())
            if (id.is_string()) p.lastViewed.insert(id.string());
        }
      }
    }
  } else if (!attended) {
    p.lastViewed = viewedIDs_;
  }
  p.herdr = tree.Kind == "herdr";
  if (tree.Groups) {
    for (auto& g : *tree.Groups) {
      if (!g.Children) continue;
      for (auto& c : *g.Children) {
        // The status is passed by reference, so the overlay changes the tree itself.
        OverlayNode(p, c.ID, c.Agent, c.SessionID, c.StateChangeOrder, c.AgentStatus);
        if (!c.Panes) continue;
        for (auto& pane : *c.Panes)
          OverlayNode(p, pane.ID, pane.Agent, pane.SessionID, pane.StateChangeOrder, pane.AgentStatus);
      }
    }
  }
  // Both tables are written only after a real change, so repeated passes over an unchanged tree
  // usually cost no writes.
  if (p.changed) {
    SaveTable(s_, kAttentionKey, p.completion);
    SaveTable(s_, kAttentionSeenKey, p.seen);
  }
  return tree;
}

void AttentionStore::OverlayNode(Pass& p, const std::string& id, const std::string& agent,
                                 const std::string& session, uint64_t order, std::string& status) {
  // A node with neither agent nor session keeps its status and leaves no record.
  if (agent.empty() && session.empty()) return;
  const bool viewing = p.viewing->count(id) || (!session.empty() && p.viewing->count(session));
  // Records follow the session when there is one, so they survive a change of node id.
  const std::string key = AttnKeyFor(p.host, p.mux, session.empty() ? id : session);
  const double n = static_cast<double>(order);

  bool completed = false;
  // A child and its pane can share a session and so a key. Only the first is compared, because the
  // second would find the status that the first has just stored.
  if (p.evaluated.insert(key).second) {
    const std::string now = status.empty() ? "unknown" : status;
    std::string& slot = prevStatus_[key];
    // The old status must be taken out before the slot is overwritten. For a new key it is empty,
    // which never counts as a completion.
    const std::string prev = std::move(slot);
    slot = now;
    // Finishing means going from working or blocked to idle. For the "herdr" kind the node must
    // also be among the last viewed.
    completed = now == "idle" && (prev == "working" || prev == "blocked") &&
                (!p.herdr || p.lastViewed.count(id) ||
                 (!session.empty() && p.lastViewed.count(session)));
  }
  if (completed && !viewing) {
    // The last branch below finds this record with the same order and turns the idle status into
    // "done" within the same pass.
    p.completion[key] = {n, p.now};
    p.changed = true;
  }
  // A seen record from a lower order says nothing about the present state, so it is dropped.
  auto eraseSeenBelow = [&] {
    auto it = p.seen.find(key);
    if (it != p.seen.end() && it->second.Order < n) {
      p.seen.erase(it);
      p.changed = true;
    }
  };
  auto eraseCompletion = [&] {
    if (p.completion.erase(key)) p.changed = true;
  };

  if (status == "done") {
    auto seenIt = p.seen.find(key);
    // Done shows as idle when it is in view or was seen at this order or later. With a seen order
    // of 5, a done at 5 becomes idle and one at 6 stays done.
    if (viewing || (seenIt != p.seen.end() && seenIt->second.Order >= n)) {
      // Order 0 is not recorded as seen, because it would also match every later done that reports
      // 0.
      if (viewing && order != 0 && (seenIt == p.seen.end() || seenIt->second.Order < n)) {
        p.seen[key] = {n, p.now};
        p.changed = true;
      }
      eraseCompletion();
      status = "idle";
    } else {
      if (seenIt != p.seen.end()) p.seen.erase(seenIt);
      // Written again on each pass that still reports done, so its age counts from the latest one.
      p.completion[key] = {n, p.now};
      p.changed = true;
    }
  } else if (status == "working" || status == "blocked") {
    // A running or blocked agent has moved on, so any completion still waiting for it is dropped.
    eraseSeenBelow();
    eraseCompletion();
  } else {
    eraseSeenBelow();
    auto it = p.completion.find(key);
    if (it != p.completion.end()) {
      // A record from a lower order belongs to an earlier state, and one in view has been noticed;
      // both go. Otherwise the node keeps showing "done" on later passes.
      if (it->second.Order < n || viewing) {
        p.completion.erase(it);
        p.changed = true;
      } else {
        status = "done";
      }
    }
  }
}

void AttentionStore::MarkAttentionSeen(const std::vector<std::string>& ids) {
  std::vector<std::string> kept;
  std::unordered_set<std::string> set;
  // The set finds duplicates and serves lookups, while the list keeps the caller's order for
  // storage.
  for (const auto& id : ids)
    if (!id.empty() && set.insert(id).second) kept.push_back(id);
  const std::string host = deps_.ActiveHost();
  const std::string mux = deps_.ActiveMux();
  // In an unattended window nobody has seen the result, so completions stay and only the viewed
  // ids are updated.
  if (deps_.WindowAttended()) {
    auto completion = LoadAttentionTable(s_, kAttentionKey, WallMillis(*deps_.Clock));
    bool removed = false;
    // The erase stands before the || so that it runs for every id; the other way round it would
    // stop after the first removal.
    for (const auto& id : kept) removed = completion.erase(AttnKeyFor(host, mux, id)) > 0 || removed;
    if (removed) SaveTable(s_, kAttentionKey, completion);
  }
  // An empty list leaves the stored ids alone, so the last view that had any is still known.
  if (!kept.empty()) {
    json::Value::Array arr;
    for (const auto& id : kept) arr.push_back(json::Value::String(id));
    json::Value v = json::Value::MakeObject({{"host", json::Value::String(host)},
                                             {"mux", json::Value::String(mux)},
                                             {"ids", json::Value::MakeArray(std::move(arr))}});
    if (auto text = json::Marshal(v); text.ok()) s_.Set(kAttentionLastViewedKey, *text);
  }
  // Compared before the move below empties the set. Listeners run after it, and only for a real
  // change, so they find the new ids in place.
  const bool differs = set != viewedIDs_;
  viewedIDs_ = std::move(set);
  if (differs) listeners_.Notify();
}

}  // namespace nadro::logic
