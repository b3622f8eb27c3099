// Column fit: a table column takes the width of its widest cell when
// layout first measures one of its cells. No constructor of the toolkit
// attaches a fit; table builders do.
#include <algorithm>

#include "ruvo/ui/layout.h"
#include "ruvo/ui/table.h"

namespace ruvo::ui {

void changedUp(node* e) {
  for (node* p = e; p; p = p->parent) {
    pullMeasured(p);
    p->intrOK = 0;
    p->measured.nmeasure = 0;
    p->lay &= uint8_t(~2u);
  }
}

void tableFit::apply() {
  if (done) return;
  done = true;
  if (drag) drag->fit.clear();
  float w = 0;
  for (node* cell : cells) {
    cell->ls.width = {};
    cell->ls.grow = 0;
    cell->ls.shrink = 1;
    changedUp(cell);
    w = std::max(w, intrinsic(cell, true));
  }
  for (node* cell : cells) {
    cell->ls.width = {w, unit::points};
    cell->ls.grow = 0;
    cell->ls.shrink = 0;
    changedUp(cell);
  }
  if (!layout) return;
  if (layout->Widths) {
    auto it = layout->Widths->find(id);
    if (it != layout->Widths->end() && it->second == w) return;
  }
  // A new map: layouts handed out earlier keep their values.
  auto widths = layout->Widths ? std::make_shared<std::map<std::string, float>>(*layout->Widths)
                               : std::make_shared<std::map<std::string, float>>();
  (*widths)[id] = w;
  layout->Widths = std::move(widths);
  if (drag) {
    drag->fitted = true;
    if (drag->resizing == id) drag->from = {layout->Order, layout->Widths};
  }
  if (rt) rt->animating = true;
}

void fitColumns(node* e) {
  nodeWidgets* w = e->sideOf<nodeWidgets>();
  if (w && w->colFit && !w->colFit->done) w->colFit->apply();
}

}  // namespace ruvo::ui
