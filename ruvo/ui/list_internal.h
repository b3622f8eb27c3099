// The list code's internal entry points shared by its files.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "ruvo/ui/internal.h"
#include "ruvo/ui/list.h"

namespace ruvo::ui {

// The row of key near a row (1001 rows at most), and whether it was found.
std::pair<int64_t, bool> findKey(ListState& s, const ui::Key& key, int64_t near, int64_t n);
// Reconciles the state with data changes and with scrolling done by others.
void syncList(ListState& s, node* e, int64_t n);
// The scroll part of syncList: takes a position the element's state moved
// to since the list last saw it (scrolled by the user or adopted from a
// tracked ScrollState).
void syncScroll(ListState& s, node* e);
// The anchor row and the rows [from, to) to build.
std::array<int64_t, 3> planList(ListState& s, node* e, int64_t n);
// Builds row i under the list (during the build, or late, during layout).
node* buildRow(listFrame& f, int64_t i);
node* buildLate(listFrame& f, int64_t i);

// Whether an element shortcut fired (widgets.cpp).
bool elementShortcut(node* n, platform::Modifiers mods, platform::Key key);

// Selection and keys (rowclick.cpp).
void listInput(ListState& s);
void rowInput(ListState& s, node* row, int64_t i);
void pickForMenu(ListState& s);
// choose and extendBy of the list's selection, and its change notice.
void listChoose(ListState& s, int64_t row);
void listExtend(ListState& s, int64_t row);
void listChanged(ListState& s);
void listChooseAll(ListState& s);

// Drag selection (dragselect.cpp) and cell selection (cellselect.cpp).
void dragSelect(ListState& s, state* press);
int64_t rowAtPoint(ListState& s, float x, float y);
std::pair<int, int> cellBlock(const ListState& s);
bool inCellBlock(const ListState& s, int pos);
int columnAt(ListState& s, float x, float y);
void revealColumn(ListState& s, int pos);
void cellKeys(ListState& s, bool move, bool all);
void startDragCells(ListState& s, bool shift, float x, float y);
void dragCells(ListState& s, float x, float y);

// The drop index for a point at y in the list's coordinates.
int64_t dropAt(ListState& s, float y);
// Reordering: the drag payload of rows of a list.
struct rowDrag {
  ListState* s = nullptr;
  std::vector<int64_t> rows;
};

}  // namespace ruvo::ui
