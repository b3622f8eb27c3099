// Table-side services for table builders: column fit and toolbar overflow
// records (the toolkit itself builds neither tables nor overflowing
// toolbars).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ruvo/ui/internal.h"

namespace ruvo::ui {

// Column order and widths of a table; the widths map is replaced, never
// changed in place.
struct TableLayout {
  std::vector<std::string> Order;
  std::shared_ptr<const std::map<std::string, float>> Widths;
};

// A column drag of a table.
struct tableDrag {
  std::string id;
  float dx = 0;
  bool moving = false;
  std::string resizing;
  TableLayout from;
  std::string fit;
  bool fitted = false;
};

// A pending fit of one column, shared by its cells.
struct tableFit {
  std::string id;
  std::vector<node*> cells;
  TableLayout* layout = nullptr;
  tableDrag* drag = nullptr;
  engine* rt = nullptr;
  bool done = false;

  // Once: every cell gets the width of the widest.
  void apply();
};

// One entry of a toolbar's overflow menu.
struct toolbarItem {
  uint64_t id = 0;
  std::string label;
  bool toggle = false, checked = false, menu = false, disabled = false, startsGroup = false;
};

// Runs a pending column fit of a cell.
void fitColumns(node* e);
// Collapses the toolbar items that do not fit in width x into its overflow
// list; the last item is the overflow button.
void layoutToolbar(node* e, float x);
// The overflow entries an element contributes.
void appendToolbarItems(std::vector<toolbarItem>& items, node* e);
// Layout-cache bookkeeping for a changed element, up its ancestors.
void changedUp(node* e);

}  // namespace ruvo::ui
