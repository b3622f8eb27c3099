// What the accessibility tree remembers of an element between frames, so
// that a frame rebuilds only the records of what changed: the inputs its
// record was made from (compared at each commit), the marks that commit
// leaves for the next tree, and where the element's records lie in the
// last tree. Included by the accessibility code only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "ruvo/platform_types.h"
#include "ruvo/ui/node.h"

namespace ruvo::ui {

// The plain inputs of an element's record, compared as bytes (floats as
// their bits, so that a record is made again exactly when its inputs differ):
// every field is set by the commit, and the layout has no padding.
struct accessInputs {
  // What every element has.
  uint32_t flags = 0;  // the committed flags (with an ancestor's disabled bit)
  uint32_t w = 0, h = 0;  // the committed size
  uint32_t bits = 0;      // accessBit* flags
  uint8_t role = 0, parentRole = 0, checked = 0, orient = 0, popup = 0, kind = 0;
  uint8_t current = 0, autoComplete = 0;
  // What few elements have (compared only when set).
  uint64_t step = 0;                    // accStep
  uint64_t range[3] = {0, 0, 0};        // accRange
  int64_t rowIndex = -1, rowCount = 0;  // a list row's place and its list's row count
  int32_t level = 0;
  int32_t set[2] = {0, 0};
  int32_t grid[4] = {0, 0, 0, 0};
  int32_t runeStart = 0, runeEnd = 0;      // an inline child's runes in its paragraph
  int32_t parentCols = 0, parentRows = 0;  // the tracks of a grid parent
  int16_t cell[4] = {0, 0, 0, 0};
  uint8_t sort = 0;
  uint8_t pad[3] = {0, 0, 0};
  friend bool operator==(const accessInputs&, const accessInputs&) = default;
};
// The bytes of the part every element has.
inline constexpr size_t kAccessCoreInputs = 24;
static_assert(offsetof(accessInputs, step) == kAccessCoreInputs);
static_assert(std::has_unique_object_representations_v<accessInputs>, "accessInputs is compared as bytes");

// A build's walk context of an element: what the records of its subtree
// take from above it.
struct accessContext {
  bool inScroller = false, off = false, inTable = false;
  platform::AccessRole tableRecordRole = 0;
  Role tableRole = RoleAuto;
  friend bool operator==(const accessContext&, const accessContext&) = default;
};

// Fields in the order the tree reads them: the bounds and marks of a
// record taken from the last tree on the first cache line, then its
// place, then what only the commit compares.
struct alignas(64) accessMemo {
  uint64_t id = 0;  // the element it was made for
  // Marks for the tree of epoch e (equal to e): its bounds changed, a
  // descendant's did; its own inputs changed or it is rebuilt every time,
  // a descendant's did.
  uint64_t moved = 0, movedBelow = 0;
  platform::RectF bounds;  // the committed box in the window (accessBounds)
  uint64_t dirty = 0, below = 0;

  // Its records in the last tree it was placed in: placed by the tree of
  // epoch stamp, its first record that many records after its parent's
  // first (the top's from the start), the count of its subtree's records
  // and whether the first is its own; the epoch it was last walked into,
  // the context of that walk, and whether its subtree marks the enclosing
  // table selectable or holds selectable cells.
  uint64_t stamp = 0, walked = 0;
  int64_t rel = 0, count = 0;
  bool own = false;
  accessContext ctx;
  bool touchesTable = false, selectedCells = false;

  // What its record was made from as of the last commit (valid once
  // snapped): the inputs, texts, relations and children, as bytes; held
  // here when they fit, which they mostly do.
  bool snapped = false;
  uint32_t size = 0;
  char held[148];
  std::string spilled;
  const char* inputs() const { return size <= sizeof held ? held : spilled.data(); }
};

}  // namespace ruvo::ui
