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
