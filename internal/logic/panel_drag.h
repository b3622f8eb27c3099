// One draggable panel size or split fraction: loaded within bounds, clamped
// while dragged, stored when the drag ends.
#pragma once

#include <string>
#include <string_view>

#include "internal/logic/storage.h"

namespace nadro::logic {

// 0: size dragged by the handle on `edge`; 1: size growing towards smaller
// coordinates; 2: fraction of a row.
using panelDragKind = int;

double DragSplitFraction(double startVal, double displacement, double rowWidth, double min, double max);

class PanelDrag {
 public:
  PanelDrag(KV& s, std::string key, panelDragKind kind, std::string edge, double def, double min, double max);
  double Value() const { return value_; }
  bool Dragging() const { return dragging_; }
  void Begin(double pointer, double rowWidth);
  void Move(double pointer);
  void End();

 private:
  KV& s_;
  std::string key_;
  double min_, max_;
  std::string edge_;
  panelDragKind kind_;
  double value_;
  bool dragging_ = false;
  double start_ = 0, startVal_ = 0, rowWidth_ = 0;
};

PanelDrag NewPanelWidth(KV& s, std::string key, std::string edge, double def, double min, double max);
PanelDrag NewPanelHeight(KV& s, std::string key, double def, double min, double max);
PanelDrag NewSplitFraction(KV& s, std::string key, double def, double min, double max);

}  // namespace nadro::logic
