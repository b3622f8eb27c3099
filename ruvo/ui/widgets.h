// Public functions of widget bases, overlays, toasts, menus and value inputs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ruvo::ui {

class Path;

// A row centred on both axes that does not shrink, takes clicks, is
// focusable and tracks hover.
Element ButtonBase(Context& c, Here at = Here::current());
// A ButtonBase in the theme's button look, with the label as its text.
Element Button(Context& c, std::string_view label, Here at = Here::current());
// A checkbox toggle bound to *b: a click inverts it.
Element CheckboxBase(Context& c, bool* b, Here at = Here::current());
// A slider bound to *v between lo and hi.
Element Slider(Context& c, double* v, double lo, double hi, Here at = Here::current());
// The check mark drawn in the box (x, y, w, h), an open polyline.
Path checkPath(float x, float y, float w, float h);

// The number of tick marks of a slider from lo to hi by step: worked out in
// double and 0 unless finite and at most 61.
int sliderTicks(double lo, double hi, double step);
// The knob of a slider centred on (kx, cy) with spacing unit s, grown by
// 35% when fully held.
Rect knobRect(float kx, float cy, float s, float held);
// Draws a slider knob: a solid body at rest turning into a ring when held.
void paintKnob(Painter& p, Rect r, float held, bool focused);

class Route;

// One location of a router's history.
struct routeEntry {
  std::string loc;
  std::vector<uint64_t> pages;  // page identifier per level
  std::vector<int> layouts;     // segments consumed before each nested level, -1 unknown
  std::string title;
  uint64_t focus = 0;  // the element focused inside the page when it was left
};

// What a router element shows at one level.
struct routeView {
  std::shared_ptr<routeEntry> shown;
  std::shared_ptr<routeEntry> leaving;  // animated away; none when no transition runs
  int dir = 0;  // +1 the new path extends the old one, -1 the old extends the new, 0 neither
  motionTime start{};
  channel progress;  // 0 to 1 over the transition
  bool focusing = false;    // focus moves into the new page at the end of this build
  bool announcing = false;  // the new page's title is announced at the end of this build
};

using PageFunc = std::function<void(Route&)>;

// In-window navigation: a history of locations whose current one is built
// by the page function. The zero value is ready. The embedded Handle is
// bound to the router's element at every build.
class Router : public Handle {
 public:
  // The router's page area.
  Element View(Context& c, const PageFunc& page, Here at = Here::current());
  void Push(std::string_view loc);
  void Replace(std::string_view loc);
  void Go(int steps);
  void Back() { Go(-1); }
  void Forward() { Go(1); }
  bool CanGoBack() const { return at > 0; }
  bool CanGoForward() const { return at + 1 < int(entries.size()); }
  // The unescaped path of the current location.
  std::string Path();
  std::string Location();
  // The first value of the query parameter in the current location.
  std::string Query(std::string_view name);
  std::string Title();

  // Page transition: 0 automatic (slide when the new path lies below or above
  // the old one and motion is allowed, else fade in), 1 fade in, 2 none,
  // 3 cross-fade.
  uint8_t Transition = 0;
  // Replaces the default timing of page transitions when set.
  const ui::Animation* Animation = nullptr;

  std::vector<std::shared_ptr<routeEntry>> entries;
  int at = 0;
  int base = 0;        // entries dropped from the front
  uint64_t pages = 0;  // the last page identifier handed out
  std::weak_ptr<engine> rt;
  routeView view;

  // The history with at least the entry "/".
  routeEntry& current();
  // The new location of loc resolved against the current one; none when it
  // does not parse.
  std::optional<std::string> resolve(std::string_view loc);
  // An entry for loc sharing the current entry's pages where its path
  // agrees.
  std::shared_ptr<routeEntry> share(const std::string& loc);
  // Another pass when inside a build, else a frame.
  void moved();
  // The page identifier of e at level, made on first use.
  uint64_t pageOf(routeEntry& e, int level);
};

// One page of a router, handed to the page function.
class Route {
 public:
  // Matches this level's path against pattern ("/a/{id}/{rest...}"),
  // keeping the parameters on success.
  bool Match(std::string_view pattern);
  // The parameter's value: this level's, then the outer levels', latest first.
  std::string Param(std::string_view name) const;
  std::string Query(std::string_view name) const;
  std::string Path() const;
  void Title(std::string_view t);
  // The page element, only in the pass that built it.
  Element Page() const;
  // A nested router view for the rest of the path.
  Element View(Context& c, const PageFunc& page, Here at = Here::current());

  Router* router = nullptr;
  std::shared_ptr<routeEntry> entry;
  Element page;
  uint64_t pageEpoch = 0;
  int level = 0;
  std::vector<std::string> segments;
  int offset = 0;
  std::vector<std::pair<std::string, std::string>> params, base;
  int rest = -1;
};

}  // namespace ruvo::ui
