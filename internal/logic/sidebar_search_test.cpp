/*
 * Runs the sidebar search over a small fixed tree and compares the ids of the rows in order. The
 * fixture builds one group with three kinds of child, and a second group that shows unrelated rows
 * stay out. Order matters in each comparison, so sorting and merging by session are checked along
 * with matching.
 */
#include "internal/logic/sidebar_search.h"

#include <gtest/gtest.h>

namespace nadro::logic {
namespace {

// Writes a pane row as "child/pane" and a child row as its id alone, so a test can tell which of
// the two was returned.
std::vector<std::string> RowIds(const std::vector<WorkspaceStatusRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.Pane ? r.Child->ID + "/" + r.Pane->ID : r.Child->ID);
  return out;
}

class Search : public ::testing::Test {
 protected:
  Search() {
    WorkspaceGroup g;
    g.ID = "g";
    g.Label = "Main";
    g.Git = hook::gatewayapi::WorkspaceGit{};
    g.Git->Branch = "feature/Login";
    WorkspaceChild single;
    single.ID = "one";
    single.Label = "editor";
    // One pane, so the search must treat the child as a single row and ignore the pane's label.
    single.PaneCount = 1;
    WorkspacePane hidden;
    hidden.ID = "hidden";
    hidden.Label = "secretpane";
    single.Panes = std::vector<WorkspacePane>{hidden};
    WorkspaceChild agent;
    agent.ID = "ag";
    agent.Label = "claude run";
    // The same session as pane p1 below, so when both match they have to merge into one row.
    agent.SessionID = "s1";
    agent.AgentStatus = "done";
    WorkspaceChild split;
    split.ID = "sp";
    split.Label = "split";
    split.PaneCount = 2;
    WorkspacePane p1, p2;
    p1.ID = "p1";
    p1.Label = "claude pane";
    p1.SessionID = "s1";
    p1.AgentStatus = "done";
    p2.ID = "p2";
    p2.Title = "Blocked build";
    p2.AgentStatus = "blocked";
    split.Panes = std::vector<WorkspacePane>{p1, p2};
    g.Children = std::vector<WorkspaceChild>{single, agent, split};
    WorkspaceGroup other;
    other.ID = "o";
    other.Label = "Other";
    WorkspaceChild oc;
    oc.ID = "oc";
    oc.Label = "notes";
    other.Children = std::vector<WorkspaceChild>{oc};
    groups = {g, other};
  }
  std::vector<WorkspaceGroup> groups;
};

// For "LOGIN" the blocked p2 comes first, then the done p1, which has taken the place of "ag", and
// last "one", which has no status.
TEST_F(Search, Table) {
  struct Case {
    const char* query;
    std::vector<std::string> want;
  } cases[] = {
      {"   ", {}},
      {"LOGIN", {"sp/p2", "sp/p1", "one"}},  // branch match lists every row of the group
      {"secretpane", {}},                     // panes of a one-pane child are not searched
      {"claude", {"sp/p1"}},                  // one row per session, the pane in the child's place
      {" notes ", {"oc"}},
      {"build", {"sp/p2"}},
      {"nick", {"ag"}},
  };
  // Names just the child "ag", and does so only if its session id was passed along, which checks
  // both arguments. Pane p1 shares the session but gets no label, so "nick" returns the child row.
  AgentLabelFunc label = [](const std::string& session, const std::string& id) {
    return session.empty() && id == "ag" ? "" : (id == "ag" ? "Nick" : "");
  };
  for (const auto& c : cases) EXPECT_EQ(RowIds(SearchWorkspaceRows(groups, c.query, label)), c.want) << c.query;
  EXPECT_TRUE(SearchWorkspaceRows(groups, "nick").empty());  // no label function
}

}  // namespace
}  // namespace nadro::logic
