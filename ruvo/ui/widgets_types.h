// Node side record and value types of widget bases, overlays, toasts, menus and value inputs.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ruvo::ui {

class Router;
struct ListState;
struct ListRow;
class Selector;
struct tableFit;
struct toolbarItem;

// The binding of a slider, refreshed by the slider base at every build.
struct sliderValue {
  double* value = nullptr;
  double lo = 0, hi = 0, step = 0;
};

// Slider options: `now` collects what this build's setters record, `shown`
// (what the previous build recorded) is the one in force.
struct sliderOptions {
  double step = 0;
  bool vertical = false;
};
struct sliderSettings {
  sliderOptions now, shown;
};

// The reset position of a split element, kept the same way.
struct splitResetSettings {
  float now = 0, shown = 0;
  bool nowSet = false, shownSet = false;
};

// The browse setting of a calendar element, kept the same way.
struct calendarSettings {
  bool now = false, shown = false;
};

// A value-input action to run after the value inputs, at its nesting level.
struct inputAction {
  struct node* n = nullptr;
  std::function<void()> fn;
  int32_t level = 0;
};

// Value snapping of sliders: value rounded to base + k × step (halves away
// from zero), kept at most max, written with the decimals of step and base.
double snap(double value, double base, double max, double step);
// The decimals of x written in the shortest exponent form (0.25 → 2, 5 → 0).
int decimals(double x);

}  // namespace ruvo::ui
