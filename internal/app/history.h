// The navigation history of the main window: a stack of places the user has
// been, with a current index, and the host-tab place recorded for each index
// so that stepping back or forward never leaves the host tab, host and
// multiplexer the user is in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/logic/surface_memory.h"
#include "internal/screens/embed/embed.h"
#include "internal/screens/session/route.h"

namespace nadro::app {

// One history entry.
struct Location {
  // The route of the session screen's target; empty without a session
  // screen. Equal routes name equal targets.
  std::string target;
  // The host-tab place: a JSON array of the active host tab's id, the
  // active host and the active multiplexer; empty without a live store.
  std::string place;
  // The active local terminal session, 0 for none.
  int64_t session = 0;
  // The preview open on the surface, none when closed; mode 0 without one,
  // 1 side by side with the surface, 2 in its place.
  std::optional<screens::embed::Embed> embed;
  int mode = 0;
  // The session screen's target itself, restored as it was (the route
  // writes an empty pane id as "main").
  screens::session::Target shown;
  bool operator==(const Location&) const = default;
};

class History {
 public:
  // Adds loc after the current entry, dropping the entries ahead of it; an
  // entry equal to the current one adds nothing.
  void push(const Location& loc);
  // Overwrites the current entry (push on an empty stack).
  void replace(const Location& loc);
  bool canBack() const { return canStep(-1); }
  bool canForward() const { return canStep(+1); }
  // Moves by dir (−1 or +1) when that stays within the current place; the
  // new current entry, else none.
  std::optional<Location> step(int dir);

  const std::vector<Location>& stack() const { return stack_; }
  // The index of the current entry; −1 while empty.
  int64_t at() const { return at_; }
  const Location* current() const { return stack_.empty() ? nullptr : &stack_[size_t(at_)]; }
  const logic::NavEntries& entries() const { return entries_; }

  // The last session route recorded.
  std::string href;

 private:
  bool canStep(int dir) const;

  std::vector<Location> stack_;
  int64_t at_ = -1;
  logic::NavEntries entries_;
};

}  // namespace nadro::app
