#include "internal/logic/panel_drag.h"

#include <cmath>
#include <cstdlib>
#include <fmt/format.h>

namespace nadro::logic {

namespace {

double Clamp(double v, double min, double max) {
  if (v < min) v = min;
  if (v > max) v = max;
  return v;
}

// The stored text as a number: empty reads 0, anything unparsable NaN.
double ParseStored(std::string_view text) {
  auto sp = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  size_t b = 0, e = text.size();
  while (b < e && sp(text[b])) ++b;
  while (e > b && sp(text[e - 1])) --e;
  std::string t(text.substr(b, e - b));
  if (t.empty()) return 0;
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  if (end != t.c_str() + t.size()) return std::nan("");
  return v;
}

}  // namespace

double DragSplitFraction(double startVal, double displacement, double rowWidth, double min, double max) {
  if (rowWidth > 0) return Clamp(startVal - displacement / rowWidth, min, max);
  return startVal;
}

PanelDrag::PanelDrag(KV& s, std::string key, panelDragKind kind, std::string edge, double def, double min,
                     double max)
    : s_(s), key_(std::move(key)), min_(min), max_(max), edge_(std::move(edge)), kind_(kind), value_(def) {
  auto [text, ok] = s_.Get(key_);
  double v = ParseStored(ok ? text : "");
  bool inBounds = v >= min_ && v <= max_;
  bool usable = kind_ == 2 ? (v != 0 && !std::isnan(v)) : std::isfinite(v);
  if (inBounds && usable) value_ = v;
}

void PanelDrag::Begin(double pointer, double rowWidth) {
  dragging_ = true;
  start_ = pointer;
  startVal_ = value_;
  rowWidth_ = rowWidth;
}

void PanelDrag::Move(double pointer) {
  if (!dragging_) return;
  const double d = pointer - start_;
  if (kind_ == 2) {
    value_ = DragSplitFraction(startVal_, d, rowWidth_, min_, max_);
    return;
  }
  double v = (kind_ == 0 && edge_ == "right") ? startVal_ + d : startVal_ - d;
  value_ = Clamp(v, min_, max_);
}

void PanelDrag::End() {
  if (!dragging_) return;
  dragging_ = false;
  if (kind_ == 2) s_.Set(key_, fmt::format("{:.4f}", value_));
  else s_.Set(key_, fmt::format("{:.0f}", std::round(value_)));
}

PanelDrag NewPanelWidth(KV& s, std::string key, std::string edge, double def, double min, double max) {
  return PanelDrag(s, std::move(key), 0, std::move(edge), def, min, max);
}
PanelDrag NewPanelHeight(KV& s, std::string key, double def, double min, double max) {
  return PanelDrag(s, std::move(key), 1, "", def, min, max);
}
PanelDrag NewSplitFraction(KV& s, std::string key, double def, double min, double max) {
  return PanelDrag(s, std::move(key), 2, "", def, min, max);
}

}  // namespace nadro::logic
