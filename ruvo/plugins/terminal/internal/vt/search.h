// Incremental search over a terminal's screen and scrollback, and selection
// gestures that turn pointer events into selections.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "ruvo/plugins/terminal/internal/vt/terminal.h"

namespace ruvo::plugins::terminal::vt {

using SearchStatus = int32_t;
// Tick and Status pass on the library's number as it is, so a status is not limited to these two
// values.
inline constexpr SearchStatus SearchComplete = 2, SearchNeedInput = 1;

// Owns one library handle, hence no copying. After SetText, call Tick until it returns
// SearchComplete before relying on Total or the matches. Free ends the object's use, since the
// other methods hand over h_ without checking it.
class Search {
 public:
  static base::Result<std::unique_ptr<Search>> New(const Terminal& t);
  ~Search();
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;
  void Free();

  void SetText(std::string_view text);
  void Feed();
  SearchStatus Tick();
  SearchStatus Status() const;
  uint64_t Total() const;
  std::pair<uint64_t, bool> Selected() const;
  std::pair<Selection, bool> SelectedMatch() const;
  bool Select(bool previous);
  // The matches in the viewport, written into buffer (grown when too small).
  std::vector<Selection>& ViewportMatches(std::vector<Selection>& buffer) const;

 private:
  Search() = default;
  void* h_ = nullptr;
};

// Columns counts cells; the other members use the same unit as the x and y of the pointer.
struct Geometry {
  int Columns = 0, CellWidth = 0, PadLeft = 0, Height = 0;
};

// Remembers earlier presses and the drag between calls, so events must arrive in the order they
// happened. The bool in a returned pair says whether there is a selection.
class Gesture {
 public:
  // Presses closer together than intervalNs build up from a single to a double and triple press.
  static base::Result<std::unique_ptr<Gesture>> New(uint64_t intervalNs, double distance);
  ~Gesture();
  Gesture(const Gesture&) = delete;
  Gesture& operator=(const Gesture&) = delete;
  void Free(const Terminal* t);

  std::pair<Selection, bool> Press(const Terminal& t, const GridRef& cell, double x, double y, uint64_t timeNs);
  std::pair<Selection, bool> Drag(const Terminal& t, const GridRef& cell, double x, double y, Geometry g, bool mod);
  std::pair<Selection, bool> Tick(const Terminal& t, int column, int row, double x, double y, Geometry g, bool mod);
  void Release(const Terminal& t, const GridRef* cell);
  bool Dragged(const Terminal& t) const;
  // -1 scroll up, +1 down, 0 none.
  int Autoscroll(const Terminal& t) const;
  void Reset(const Terminal& t);

 private:
  Gesture() = default;
  std::pair<Selection, bool> apply(const Terminal& t, void* ev);
  void* h_ = nullptr;
  void* ev_[4] = {nullptr, nullptr, nullptr, nullptr};  // press, release, drag, tick
};

}  // namespace ruvo::plugins::terminal::vt
