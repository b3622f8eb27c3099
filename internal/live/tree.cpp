// The active target's tree with fetched pane lists, the watched agent and
// the terminal context.
#include <functional>
#include <optional>

#include "base/runner.h"
#include "base/thread_pool.h"
#include "internal/gateway/workspace.h"
#include "internal/live/store.h"

namespace nadro::live {

namespace json = base::json;
using MutTree = std::shared_ptr<gw::WorkspaceTree>;

TreePtr cloneTree(const TreePtr& tree) {
  if (!tree) return nullptr;
  // Copying the record copies its groups, their children and pane lists;
  // the trees are values, so nothing is shared with the source.
  return std::make_shared<const gw::WorkspaceTree>(*tree);
}

namespace {

// The result is a fresh copy to write to, so a tree already handed out in a snapshot keeps the
// content its readers saw. Null gives null, and callers dereference the result, so they check the
// tree first.
MutTree Mutable(const TreePtr& tree) { return std::const_pointer_cast<gw::WorkspaceTree>(cloneTree(tree)); }

}  // namespace

// Call with mu_ held and a non-null tree. Children that arrive without panes get them from
// tree_.paneCache by child ID, while panes already in the tree win over cached ones. The source
// tree isn't changed.
TreePtr Store::prepareTreeLocked(const TreePtr& tree) {
  MutTree t = Mutable(tree);
  attention_->ApplyAttentionOverlay(*t);
  bool inserted = false;
  if (t->Groups)
    for (auto& g : *t->Groups) {
      if (!g.Children) continue;
      for (auto& c : *g.Children) {
        if (c.Panes) continue;
        auto it = tree_.paneCache.find(c.ID);
        if (it == tree_.paneCache.end()) continue;
        c.Panes = it->second;
        inserted = true;
      }
    }
  // The first overlay pass ran before the cached panes were in place, so a second one covers them.
  if (inserted) attention_->ApplyAttentionOverlay(*t);
  return t;
}

// Publishes the tree at once with whatever panes are cached, then fetches the target pane lists
// through go() and lets fetchPanes publish again. Readers therefore see the new tree without
// waiting for the network.
void Store::ingestTree(const TreePtr& tree) {
  uint64_t rev;
  std::string host, mux;
  std::vector<logic::WorkspacePaneTarget> targets;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    // Each arrival, null included, makes pane fetches still in flight stale: one started at
    // revision 4 finds 5 when it returns and discards its result.
    rev = ++tree_.rev;
    tree_.raw = tree;
    host = tree_.host = hub_.ActiveHost();
    mux = tree_.mux = hub_.MuxFor(host);
    if (tree) {
      // The targets depend on the previous subscriptions, including those ExpandChild added, so
      // they are worked out before the map is replaced.
      targets = logic::WorkspacePaneTargets(tree.get(), tree_.subscribed);
      std::unordered_map<std::string, std::string> subscribed;
      for (const auto& t : targets) subscribed[t.ChildID] = t.GroupID;
      tree_.subscribed = std::move(subscribed);
      // Pane lists of children that are no longer targets go before prepareTreeLocked reads the
      // cache.
      for (auto it = tree_.paneCache.begin(); it != tree_.paneCache.end();)
        it = tree_.subscribed.count(it->first) ? std::next(it) : tree_.paneCache.erase(it);
      view_.Tree = prepareTreeLocked(tree);
    } else {
      view_.Tree.reset();
    }
    recountTabsLocked();
    commitLocked();
  }
  notify();
  if (!targets.empty())
    go([this, host, mux, rev, tree, targets = std::move(targets)]() mutable {
      fetchPanes(host, mux, rev, tree, std::move(targets));
    });
}

void Store::fetchPanes(std::string host, std::string mux, uint64_t rev, TreePtr tree,
                       std::vector<logic::WorkspacePaneTarget> targets) {
  // The context pair must last until RunAll returns, since the fetches use it by reference; its
  // second half is called only after that.
  auto scope = ctx();
  const base::Context& c = scope.first;
  gateway::Client client = client_.For(host);
  // One slot per target lets parallel fetches write without a lock. A failed fetch leaves its slot
  // empty, and the pane list cached earlier, if there is one, stays.
  std::vector<std::optional<std::vector<gw::WorkspacePane>>> results(targets.size());
  std::vector<std::function<void()>> fetches;
  for (size_t i = 0; i < targets.size(); ++i)
    fetches.push_back([&, i] {
      const auto& t = targets[i];
      auto got = gateway::Panes(client, c, t.GroupID, t.ChildID, mux);
      if (got.ok()) results[i] = std::move(*got);
    });
  base::RunAll(base::BackgroundPool(), std::move(fetches));
  scope.second();
  {
    std::lock_guard lock(mu_);
    if (closed_ || tree_.rev != rev) return;
    for (size_t i = 0; i < targets.size(); ++i)
      if (results[i]) tree_.paneCache[targets[i].ChildID] = std::move(*results[i]);
    // Starts again from the tree as it arrived, so the cache supplies both these results and panes
    // ExpandChild stored under the same revision.
    view_.Tree = prepareTreeLocked(tree);
    recountTabsLocked();
    commitLocked();
  }
  notify();
}

// Fetches panes for one child on demand. It does nothing if the child is unknown, already has
// panes or is already subscribed.
void Store::ExpandChild(const std::string& groupID, const std::string& windowID) {
  uint64_t rev;
  std::string host, mux;
  {
    std::lock_guard lock(mu_);
    if (!tree_.raw || !tree_.raw->Groups || tree_.subscribed.count(windowID)) return;
    const gw::WorkspaceChild* found = nullptr;
    for (const auto& g : *tree_.raw->Groups) {
      if (g.ID != groupID || !g.Children) continue;
      for (const auto& c : *g.Children)
        if (c.ID == windowID) found = &c;
      if (found) break;
    }
    if (!found || found->Panes) return;
    rev = tree_.rev;
    host = tree_.host;
    mux = tree_.mux;
    // Set before the fetch starts, so a second call for the same window returns early instead of
    // fetching twice.
    tree_.subscribed[windowID] = groupID;
  }
  go([this, groupID, windowID, rev, host, mux] {
    auto [c, cancel] = ctx();
    auto got = gateway::Panes(client_.For(host), c, groupID, windowID, mux);
    cancel();
    if (!got.ok()) return;
    {
      std::lock_guard lock(mu_);
      if (closed_ || tree_.rev != rev || !view_.Tree) return;
      tree_.paneCache[windowID] = *got;
      // Builds on the published tree, which keeps panes filled in so far; the cache entry above
      // serves later rebuilds.
      MutTree t = Mutable(view_.Tree);
      if (t->Groups)
        for (auto& g : *t->Groups) {
          if (g.ID != groupID || !g.Children) continue;
          for (auto& ch : *g.Children)
            if (ch.ID == windowID && !ch.Panes) ch.Panes = *got;
        }
      attention_->ApplyAttentionOverlay(*t);
      view_.Tree = t;
      commitLocked();
    }
    notify();
  });
}

// An empty or zero field in the new frame counts as not reported and keeps its earlier value:
// title "Build" followed by "" stays "Build".
gw::AgentWatchStatus mergeAgentStatus(const std::optional<gw::AgentWatchStatus>& previous,
                                      const gw::AgentWatchStatus& next) {
  gw::AgentWatchStatus out = next;
  if (!previous) return out;
  const auto& p = *previous;
  if (out.Title.empty()) out.Title = p.Title;
  if (out.ModelName.empty()) out.ModelName = p.ModelName;
  if (out.Cwd.empty()) out.Cwd = p.Cwd;
  if (out.ContextRemaining == 0) out.ContextRemaining = p.ContextRemaining;
  if (out.Commands.empty()) out.Commands = p.Commands;
  // Carried only between two consecutive working frames, so an idle frame in between ends it.
  if (out.Status == "working" && !out.Ephemeral && p.Status == "working" && p.Ephemeral)
    out.Ephemeral = p.Ephemeral;
  return out;
}

// Empty input, JSON that fails to parse and kinds other than question or plan all give no prompt.
std::optional<gw::PendingPrompt> asPendingPrompt(const json::RawMessage& raw) {
  if (raw.empty()) return std::nullopt;
  gw::PendingPrompt p;
  if (json::Unmarshal(raw.bytes, p)) return std::nullopt;
  if (p.Kind != "question" && p.Kind != "plan") return std::nullopt;
  return p;
}

void Store::WatchSession(const std::string& source, const std::string& sessionID) {
  CfgLock cfg(*this);
  // "codex" and "s1" give "codex\ns1"; if either part is empty the key is empty, which means watch
  // nothing.
  std::string key = (!source.empty() && !sessionID.empty()) ? source + "\n" + sessionID : std::string();
  bool changed = false;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    bool unchanged = key == agentKey_ && (key.empty() || agentU_);
    if (!unchanged) {
      // The key changes before the old watch is cancelled, so a late frame from that watch fails
      // the key check in onAgentFrame.
      agentKey_ = key;
      agentRaw_.reset();
      view_.Agent.reset();
      commitLocked();
      changed = true;
    }
  }
  if (!changed) return;
  notify();
  if (agentU_) {
    Cancel c = std::move(agentU_);
    agentU_ = nullptr;
    drop(std::move(c));
  }
  if (!key.empty())
    agentU_ = hub_.WatchAgentStatus(source, sessionID,
                                    [this, key, source, sessionID](const gw::AgentWatchStatus& s) {
                                      onAgentFrame(key, source, sessionID, s);
                                    });
}

void Store::onAgentFrame(const std::string& key, const std::string& source, const std::string& session,
                         const gw::AgentWatchStatus& status) {
  {
    std::lock_guard lock(mu_);
    if (closed_ || agentKey_ != key) return;
    // Stores the merged status, so a title sent once lasts through any number of later frames
    // without one.
    agentRaw_ = mergeAgentStatus(agentRaw_, status);
    auto a = std::make_shared<AgentView>();
    a->Source = source;
    a->SessionID = session;
    a->Status = *agentRaw_;
    // Read from the new frame alone, so a prompt disappears as soon as a frame comes without it.
    a->Prompt = asPendingPrompt(status.PendingPrompt);
    view_.Agent = std::move(a);
    commitLocked();
  }
  notify();
}

void Store::SetTerminalSurface(bool shown) {
  CfgLock cfg(*this);
  // A held watch means the surface is shown, so repeating the same state does nothing.
  if (shown == static_cast<bool>(ctxU_)) return;
  if (!shown) {
    Cancel c = std::move(ctxU_);
    ctxU_ = nullptr;
    drop(std::move(c));
    update([](View& v) {
      v.TerminalContext.reset();
      return true;
    });
    return;
  }
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
  }
  ctxU_ = hub_.WatchTerminalContext([this](const gw::TerminalContext& c) {
    auto p = std::make_shared<const gw::TerminalContext>(c);
    update([&](View& v) {
      v.TerminalContext = p;
      return true;
    });
  });
}

// Herdr takes precedence when both are present. Outside copy mode the position is reported as 0,
// so a leftover position of 12 gives {false, 0} and compares equal to the unscrolled state.
ScrollState TerminalScrollState(const gw::TerminalContext* ctx) {
  if (!ctx) return {};
  if (ctx->Herdr) return {ctx->Herdr->CopyMode, ctx->Herdr->CopyMode ? ctx->Herdr->ScrollPosition : 0};
  if (!ctx->Tmux) return {};
  return {ctx->Tmux->CopyMode, ctx->Tmux->CopyMode ? ctx->Tmux->ScrollPosition : 0};
}

}  // namespace nadro::live
