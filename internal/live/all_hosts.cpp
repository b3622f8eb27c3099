// The All tab's data: one tree and health watch per member, fetched panes
// per member, and the recency bookkeeping of the All tab's rows.
#include <functional>
#include <optional>

#include "base/runner.h"
#include "base/thread_pool.h"
#include "internal/gateway/workspace.h"
#include "internal/live/store.h"

namespace nadro::live {

namespace {

std::string memberKey(const logic::AllHostsMember& m) { return logic::TabKey(m.Host, m.Mux); }

}  // namespace

// Fills in panes and the attention overlay on a clone, so the tree in the hub's cache stays as it
// was delivered and can be prepared again later.
TreePtr Store::prepareMemberLocked(const TreePtr& tree, const std::string& host, const std::string& mux,
                                   const PaneCache* cache) {
  auto t = std::const_pointer_cast<gw::WorkspaceTree>(cloneTree(tree));
  if (cache && t->Groups)
    for (auto& g : *t->Groups) {
      if (!g.Children) continue;
      for (auto& c : *g.Children) {
        // Panes that came with the tree win over cached ones, and a child with fewer than two
        // panes is left without a list.
        if (c.Panes || c.PaneCount < 2) continue;
        if (auto it = cache->find(c.ID); it != cache->end()) c.Panes = it->second;
      }
    }
  // Comes after the panes are filled in, so the overlay is applied to a tree that already has the
  // cached ones.
  attention_->ApplyAttentionOverlayMux(*t, host, mux);
  return t;
}

void Store::reconcileAllHosts(const std::optional<std::vector<logic::AllHostsMember>>& members) {
  std::string key;
  if (members)
    for (const auto& m : *members) key += m.Host + "|" + m.Mux + "|" + m.SeenMux + "\n";
  // An absent list and an empty one both give an empty key, so whether there is a list is compared
  // as well.
  if (key == allK_ && allSet_ == members.has_value()) return;
  allK_ = key;
  allSet_ = members.has_value();
  // Done before mu_ is taken, because the watches' callbacks lock it themselves.
  for (auto& c : allU_) drop(std::move(c));
  allU_.clear();
  uint64_t gen;
  {
    std::lock_guard lock(mu_);
    all_.revBump();
    // The new watches carry this number. onMemberTree and onMemberHealth ignore a delivery whose
    // number is no longer all_.gen, so one from an earlier member list cannot change the new
    // state.
    gen = all_.gen;
    all_.members = members;
    // Pane caches and recency are kept, so a member that comes back shows its known panes before
    // they are fetched again.
    all_.state.clear();
    if (!members) {
      view_.AllHosts.reset();
    } else {
      for (const auto& m : *members) {
        std::string k = memberKey(m);
        // Starts from what the hub already knows, so the first view need not wait for a delivery.
        memberState st{hub_.SocketHealthFor(m.Host, m.Mux), nullptr};
        if (TreePtr t = hub_.CachedTree(m.Host, m.Mux)) st.tree = prepareMemberLocked(t, m.Host, m.Mux, &all_.paneCaches[k]);
        all_.state[k] = std::move(st);
      }
      publishAllLocked();
    }
    commitLocked();
  }
  notify();
  if (!members) return;
  for (const auto& m : *members) {
    allU_.push_back(hub_.WatchWorkspaceTreeFor(m.Host, m.Mux, [this, gen, m](const TreePtr& t) { onMemberTree(gen, m, t); }));
    allU_.push_back(hub_.WatchSocketHealthFor(m.Host, m.Mux,
                                              [this, gen, m](HubHealth h) { onMemberHealth(gen, m, h); }));
  }
}

void Store::onMemberHealth(uint64_t gen, const logic::AllHostsMember& m, HubHealth health) {
  {
    std::lock_guard lock(mu_);
    if (closed_ || gen != all_.gen) return;
    std::string k = memberKey(m);
    auto it = all_.state.find(k);
    if (it != all_.state.end() && it->second.health == health) return;
    // Only the health changes: a member that goes offline keeps showing its last tree.
    TreePtr tree = it != all_.state.end() ? it->second.tree : nullptr;
    all_.state[k] = memberState{health, tree};
    publishAllLocked();
    commitLocked();
  }
  notify();
}

void Store::onMemberTree(uint64_t gen, const logic::AllHostsMember& m, const TreePtr& tree) {
  std::string k = memberKey(m);
  uint64_t paneRev;
  std::vector<logic::WorkspacePaneTarget> targets;
  {
    std::lock_guard lock(mu_);
    if (closed_ || gen != all_.gen || !tree) return;
    // Noted before publishing, since publishAllLocked copies the recency into the view.
    logic::NoteTreeRecency(all_.recency, m.Host, m.Mux, *tree);
    // Marks the newest tree of this member; a pane fetch started for an earlier one finds a higher
    // number when it finishes and gives up.
    paneRev = ++all_.paneRevs[k];
    targets = logic::WorkspacePaneTargets(tree.get(), {});
    auto& cache = all_.paneCaches[k];
    // Drops the panes of children that are no longer fetch targets, so the cache does not grow
    // with every child ever seen.
    for (auto it = cache.begin(); it != cache.end();) {
      bool keep = std::any_of(targets.begin(), targets.end(), [&](const auto& t) { return t.ChildID == it->first; });
      it = keep ? std::next(it) : cache.erase(it);
    }
    // The tree is shown at once with the panes cached so far; the fetch below publishes it again
    // with fresh ones.
    publishMemberLocked(k, m, tree);
  }
  notify();
  if (targets.empty()) return;
  go([this, gen, m, k, paneRev, targets = std::move(targets)] {
    auto scope = ctx();
    const base::Context& c = scope.first;
    gateway::Client client = client_.For(m.Host);
    // One slot per target, and each task writes only its own, so the tasks need no lock among
    // themselves.
    std::vector<std::optional<base::Result<std::vector<gw::WorkspacePane>>>> results(targets.size());
    std::vector<std::function<void()>> fetches;
    for (size_t i = 0; i < targets.size(); ++i)
      fetches.push_back([&, i] {
        const auto& t = targets[i];
        results[i] = gateway::Panes(client, c, t.GroupID, t.ChildID, m.Mux);
      });
    // The tasks hold references to locals here, and the loop below reads every slot unchecked, so
    // all of them must have finished when this returns.
    base::RunAll(base::BackgroundPool(), std::move(fetches));
    scope.second();
    bool published = false;
    {
      std::lock_guard lock(mu_);
      if (closed_ || all_.paneRevs[k] != paneRev) return;
      auto& cache = all_.paneCaches[k];
      for (size_t i = 0; i < targets.size(); ++i)
        if (results[i]->ok()) cache[targets[i].ChildID] = **results[i];
      // The cache is updated even if the member list has changed meanwhile, but only a fetch from
      // the current list may publish.
      if (gen == all_.gen) {
        // Takes the hub's tree of this moment rather than the one that started the fetch.
        if (TreePtr cached = hub_.CachedTree(m.Host, m.Mux)) {
          publishMemberLocked(k, m, cached);
          published = true;
        }
      }
    }
    if (published) notify();
  });
}

void Store::publishMemberLocked(const std::string& key, const logic::AllHostsMember& m, const TreePtr& tree) {
  auto it = all_.state.find(key);
  // Keeps the health already recorded and asks the hub only for a member without state.
  HubHealth health = it != all_.state.end() ? it->second.health : hub_.SocketHealthFor(m.Host, m.Mux);
  all_.state[key] = memberState{health, prepareMemberLocked(tree, m.Host, m.Mux, &all_.paneCaches[key])};
  publishAllLocked();
  commitLocked();
}

// Prepares each member's tree afresh from the hub's copy, so earlier overlay results are not built
// upon. A member without a cached tree keeps the one it has. Committing and notifying are left to
// the caller.
void Store::reprepareAllLocked() {
  if (!view_.AllHosts || !all_.members) return;
  for (const auto& m : *all_.members) {
    std::string k = memberKey(m);
    auto it = all_.state.find(k);
    if (it == all_.state.end()) continue;
    TreePtr t = hub_.CachedTree(m.Host, m.Mux);
    if (!t) continue;
    it->second.tree = prepareMemberLocked(t, m.Host, m.Mux, &all_.paneCaches[k]);
  }
  publishAllLocked();
}

// Builds a new view instead of changing the published one, so a snapshot that shares the old view
// keeps seeing it unchanged.
void Store::publishAllLocked() {
  auto v = std::make_shared<AllHostsView>();
  if (all_.members) {
    v->Members = *all_.members;
    for (const auto& m : *all_.members) {
      logic::AllHostsEntry e;
      static_cast<logic::AllHostsMember&>(e) = m;
      // Stands for a member that has no state yet.
      e.Health = std::string(HealthText(SocketHealth::Reconnecting));
      if (auto it = all_.state.find(memberKey(m)); it != all_.state.end()) {
        e.Health = std::string(HealthText(it->second.health));
        // A bare pointer; the view's Trees holds the owning one, so the entry's tree lives as long
        // as the view.
        e.Tree = it->second.tree.get();
        if (it->second.tree) v->Trees.push_back(it->second.tree);
      }
      v->Entries.push_back(std::move(e));
    }
  }
  v->Recency = all_.recency;
  view_.AllHosts = v;
}

}  // namespace nadro::live
