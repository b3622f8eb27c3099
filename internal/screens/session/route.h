// What the session screen shows (a Target) and its route form,
// "/session/<pane>?view=…&source=…&session=…&node=…", in which every value
// survives the round trip unchanged.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace nadro::screens::session {

// The surfaces a target can ask for; any other view reads as "chat".
inline constexpr char kViewChat[] = "chat";
inline constexpr char kViewTerm[] = "term";

struct Target {
  std::string View{};       // "chat" or "term"
  std::string NodeID{};     // workspace node; empty when addressed by session only
  std::string Source{};     // agent kind; may be empty
  std::string SessionID{};  // agent session; empty for a plain terminal
  std::string PaneID{};     // the route's path segment; empty means "main"
  bool operator==(const Target&) const = default;
};

// The route of t: the escaped pane id ("main" when empty) and the query of
// view, then the non-empty source, session and node.
std::string Href(const Target& t);

// The target of a session route and true; an empty target and false for any
// other text.
std::pair<Target, bool> ParseHref(std::string_view route);

}  // namespace nadro::screens::session
