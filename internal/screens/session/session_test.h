// Workspace trees for the session screen's tests.
#pragma once

#include <string>
#include <vector>

#include "hook/gatewayapi/events.h"

namespace nadro::screens::session::testtree {

namespace gw = hook::gatewayapi;

inline gw::WorkspacePane Pane(std::string id, bool focused, std::string agent = "", std::string session = "") {
  gw::WorkspacePane p;
  p.ID = std::move(id);
  p.Focused = focused;
  p.Agent = std::move(agent);
  p.SessionID = std::move(session);
  return p;
}

// A tab; a non-empty pane list also sets its pane count.
inline gw::WorkspaceChild Tab(std::string id, bool focused, std::string agent, std::string session,
                              std::vector<gw::WorkspacePane> panes) {
  gw::WorkspaceChild c;
  c.ID = std::move(id);
  c.Focused = focused;
  c.Agent = std::move(agent);
  c.SessionID = std::move(session);
  // The size must be read before the list is moved from on the next line. An empty list sets the
  // count to 0 and leaves Panes at its default.
  c.PaneCount = static_cast<int64_t>(panes.size());
  if (!panes.empty()) c.Panes = std::move(panes);
  return c;
}

inline gw::WorkspaceGroup Group(std::string id, bool focused, std::vector<gw::WorkspaceChild> tabs) {
  gw::WorkspaceGroup g;
  g.ID = std::move(id);
  g.Focused = focused;
  g.Children = std::move(tabs);
  return g;
}

// Calls nest: Tree takes Groups, a Group takes Tabs, a Tab takes Panes. Focus flags are stored as
// given, so a test can build a tree with several focused entries or none.
inline gw::WorkspaceTree Tree(std::string kind, std::vector<gw::WorkspaceGroup> groups) {
  gw::WorkspaceTree t;
  t.Kind = std::move(kind);
  t.Groups = std::move(groups);
  return t;
}

}  // namespace nadro::screens::session::testtree

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string_view>

#include "internal/logic/storage.h"

namespace nadro::screens::session::testtree {

// A settings store for tests, safe from any thread.
class MapStorage final : public logic::Storage {
 public:
  void Delete(std::string_view key) override {
    std::lock_guard l(mu_);
    m_.erase(std::string(key));
  }
  std::pair<std::string, bool> Get(std::string_view key) const override {
    std::lock_guard l(mu_);
    auto it = m_.find(std::string(key));
    // The flag tells a missing key from one stored with an empty value. The value is copied under
    // the lock, so a later Set cannot change it.
    return it == m_.end() ? std::pair<std::string, bool>{"", false} : std::pair<std::string, bool>{it->second, true};
  }
  void Set(std::string_view key, std::string_view value) override {
    std::lock_guard l(mu_);
    m_[std::string(key)] = value;
  }
  std::vector<std::string> Keys(std::string_view prefix) const override {
    std::lock_guard l(mu_);
    std::vector<std::string> out;
    // The map is sorted, so keys come out in ascending order; an empty prefix lists them all.
    for (const auto& [k, v] : m_)
      if (k.starts_with(prefix)) out.push_back(k);
    return out;
  }

 private:
  // Mutable so that the const readers can lock it.
  mutable std::mutex mu_;
  std::map<std::string, std::string> m_;
};

// The UI thread of a test: results posted by the runner and Update wait in
// a queue until the test drains it.
class uiQueue {
 public:
  void post(std::function<void()> fn) {
    std::lock_guard l(mu_);
    q_.push_back(std::move(fn));
    cv_.notify_all();
  }
  // Runs queued functions until pred holds; false after a generous deadline.
  bool runUntil(const std::function<bool()>& pred) {
    // One deadline covers the whole call, not each function.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The condition is tested without the lock, at the start and after each function. A change
    // made on another thread without a post goes unnoticed until something is queued.
    while (!pred()) {
      std::function<void()> fn;
      {
        std::unique_lock l(mu_);
        if (!cv_.wait_until(l, deadline, [&] { return !q_.empty(); })) return false;
        fn = std::move(q_.front());
        q_.pop_front();
      }
      // Run outside the lock, so that fn may post again without deadlocking.
      fn();
    }
    return true;
  }
  // Never waits, but also runs what the drained functions post themselves, so one that keeps
  // reposting itself would keep this from returning.
  void drain() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard l(mu_);
        if (q_.empty()) return;
        fn = std::move(q_.front());
        q_.pop_front();
      }
      fn();
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> q_;
};

}  // namespace nadro::screens::session::testtree
