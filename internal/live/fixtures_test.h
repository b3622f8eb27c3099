// Shared pieces of the store's tests: a thread-safe settings store and
// small tree builders.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/gateway/client.h"
#include "internal/live/hub.h"
#include "internal/live/store.h"
#include "internal/logic/storage.h"

namespace nadro::live::fixtures {

// A settings store safe to use from the store's tasks.
class LockedStorage final : public logic::Storage {
 public:
  void Delete(std::string_view key) override {
    std::lock_guard lock(mu_);
    m_.erase(std::string(key));
  }
  std::pair<std::string, bool> Get(std::string_view key) const override {
    std::lock_guard lock(mu_);
    auto it = m_.find(std::string(key));
    return it == m_.end() ? std::pair<std::string, bool>{"", false} : std::pair{it->second, true};
  }
  void Set(std::string_view key, std::string_view value) override {
    std::lock_guard lock(mu_);
    m_[std::string(key)] = std::string(value);
  }
  std::vector<std::string> Keys(std::string_view prefix) const override {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& [k, v] : m_)
      if (k.compare(0, prefix.size(), prefix) == 0) out.push_back(k);
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string> m_;
};

inline gw::WorkspacePane Pane(std::string id, std::string status = "", std::string session = "") {
  gw::WorkspacePane p;
  p.ID = std::move(id);
  p.AgentStatus = std::move(status);
  p.SessionID = std::move(session);
  return p;
}

// A window; with panes == nullopt and paneCount >= 2 and an agent, the
// store fetches its panes.
inline gw::WorkspaceChild Win(std::string id, std::string status, int64_t paneCount,
                       std::optional<std::vector<gw::WorkspacePane>> panes = std::nullopt) {
  gw::WorkspaceChild c;
  c.ID = std::move(id);
  c.AgentStatus = std::move(status);
  c.Agent = "codex";
  c.SessionID = "s-" + c.ID;
  c.PaneCount = paneCount;
  c.Panes = std::move(panes);
  return c;
}

inline TreePtr MakeTree(std::vector<gw::WorkspaceChild> children, std::string group = "g1") {
  gw::WorkspaceGroup g;
  g.ID = std::move(group);
  g.Children = std::move(children);
  auto t = std::make_shared<gw::WorkspaceTree>();
  t->Kind = "tmux";
  t->Groups = std::vector{g};
  return t;
}

inline std::string PanesReply(std::vector<std::string> ids) {
  std::string out = R"({"panes":[)";
  for (size_t i = 0; i < ids.size(); ++i) out += (i ? "," : "") + std::string(R"({"id":")") + ids[i] + R"("})";
  return out + "]}";
}

// A clock nobody advances: its wall clock reads Unix 1700000000000 ms.
inline base::FakeClock& StillClock() {
  static base::FakeClock clock;
  return clock;
}

// Store dependencies for tests: the client points at addr, time stands still.
inline Deps TestDeps(const std::string& addr, Hub* hub, logic::Storage* kv) {
  Deps d;
  gateway::Client c;
  c.Addr = addr;
  d.Client = c;
  d.Hub = hub;
  d.Settings = kv;
  d.Clock = &StillClock();
  return d;
}

}  // namespace nadro::live::fixtures
