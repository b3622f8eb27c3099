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

inline gw::WorkspaceTree Tree(std::string kind, std::vector<gw::WorkspaceGroup> groups) {
  gw::WorkspaceTree t;
  t.Kind = std::move(kind);
  t.Groups = std::move(groups);
  return t;
}

}  // namespace nadro::screens::session::testtree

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
    return it == m_.end() ? std::pair<std::string, bool>{"", false} : std::pair<std::string, bool>{it->second, true};
  }
  void Set(std::string_view key, std::string_view value) override {
    std::lock_guard l(mu_);
    m_[std::string(key)] = value;
  }
  std::vector<std::string> Keys(std::string_view prefix) const override {
    std::lock_guard l(mu_);
    std::vector<std::string> out;
    for (const auto& [k, v] : m_)
      if (k.starts_with(prefix)) out.push_back(k);
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string> m_;
};

}  // namespace nadro::screens::session::testtree
