// The "herdr-app" document that herdr-core keeps for its window application:
// spaces, tabs and pane trees, edited as a generic JSON value so members
// the driver does not know survive, with a version check on every write.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json/json.h"

namespace hook::mux::hc {

// Returned by an edit that changed nothing: nothing is written.
inline const base::Error errLayoutUnchanged = base::Error::New("hc: layout unchanged");

struct appTerminal {
  std::string Terminal;
  static constexpr auto JsonMembers() { return base::json::Fields("content", base::json::Field("terminal", &appTerminal::Terminal)); }
};
struct appNode {
  std::string ID;
  std::optional<appTerminal> Content;
  std::vector<appNode> Children;
  static constexpr auto JsonMembers() {
    return base::json::Fields("appNode", base::json::Field("id", &appNode::ID), base::json::Field("content", &appNode::Content),
                              base::json::Field("children", &appNode::Children));
  }
};
struct appTab {
  std::string ID, Name;
  appNode Root;
  static constexpr auto JsonMembers() {
    return base::json::Fields("appTab", base::json::Field("id", &appTab::ID), base::json::Field("name", &appTab::Name),
                              base::json::Field("root", &appTab::Root));
  }
};
struct appSpace {
  std::string ID, Name, Folder;
  std::vector<appTab> Tabs;
  static constexpr auto JsonMembers() {
    return base::json::Fields("appSpace", base::json::Field("id", &appSpace::ID), base::json::Field("name", &appSpace::Name),
                              base::json::Field("folder", &appSpace::Folder), base::json::Field("tabs", &appSpace::Tabs));
  }
};
struct appDocument {
  std::vector<appSpace> Spaces;
  static constexpr auto JsonMembers() { return base::json::Fields("appDocument", base::json::Field("spaces", &appDocument::Spaces)); }
};

using EditFunc = std::function<base::Error(base::json::Value& doc)>;

// Reads the document, runs edit on it and writes it back with the version
// read; a "conflict" refusal starts over, three attempts in all.
base::Error editDocument(const base::Context& ctx, const std::string& socket, const EditFunc& edit);

// The subtree's terminals in depth-first pre-order, appended to list.
std::vector<std::string> docTerminals(const base::json::Value& node, std::vector<std::string> list);
// The "block" nodes of the subtree, the node itself included.
int docBlocks(const base::json::Value& node);
// Removes the first descendant showing terminal (never node itself).
bool docDropTerminal(base::json::Value& node, const std::string& terminal);
struct DocTab {
  base::json::Value* space = nullptr;
  base::json::Value* tab = nullptr;
  bool found() const { return tab != nullptr; }
};
// The first tab that has the id, or whose tree shows the terminal.
DocTab docTab(base::json::Value& doc, const std::string& tabID, const std::string& terminal);
bool docRemoveByID(base::json::Value& container, const std::string& member, const std::string& id);
// Appends entry to the container's member list (a new list).
void docAppend(base::json::Value& container, const std::string& member, base::json::Value entry);
// The string member, "" when absent or not a string.
std::string docString(const base::json::Value& rec, std::string_view key);

// The pane selection kept in "nadro-hook.selection" while no window
// arranges the server, and "nadro-hook.asked".
struct docTabTerms {
  std::string space;
  std::vector<std::string> terms;
};
std::pair<std::string, bool> readSelection(const base::Context& ctx, const std::string& socket);
// doc.set with the version just read; a conflict starts over, three
// attempts in all.
base::Error writeDoc(const base::Context& ctx, const std::string& socket, const std::string& name,
                     const base::json::Value& value);
void markAsked(const base::Context& ctx);
std::vector<docTabTerms> docOrder(const base::json::Value& doc);
std::set<std::string> docKept(const base::json::Value& doc);
// The pane to select once `gone` is no longer shown: the same tab, the
// following then earlier tabs of its space, then other spaces in order.
std::string successor(const std::vector<docTabTerms>& before, const std::set<std::string>& kept,
                      const std::string& gone);
void reselect(const base::Context& ctx, const std::string& socket, const std::vector<docTabTerms>& before,
              const std::set<std::string>& kept);

// prefix + 32 lower-case hex digits from a secure random source.
std::string newID(std::string_view prefix);

}  // namespace hook::mux::hc
