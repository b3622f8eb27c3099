// The layout pass inside the toolkit: box model, flex, grid, absolute and
// anchored placement, intrinsic sizes and text in layout. Internal to
// ruvo/ui; only layout.cpp, fit.cpp, grid.cpp and their tests include it.
#pragma once

#include <cstdint>
#include <functional>
#include <type_traits>
#include <limits>
#include <utility>
#include <vector>

#include "ruvo/ui/internal.h"

namespace ruvo::ui {

// An available size of +infinity is unbounded; a size is finite below it.
inline constexpr float kUnbounded = std::numeric_limits<float>::infinity();
inline bool finite(float v) { return v < kUnbounded; }

// A margin of +infinity is an auto margin.
inline bool isAuto(float m) { return double(m) > std::numeric_limits<double>::max(); }
inline float solid(float m) { return isAuto(m) ? 0.0f : m; }

// A length against the reference r: (value, resolved). A reference that is
// not finite leaves percentages unresolved.
std::pair<float, bool> resolveLength(const length& l, float r);

float padBorderX(const node* e);
float padBorderY(const node* e);
float marginX(const node* e);
float marginY(const node* e);
float clampW(const node* e, float w, float avail);
float clampH(const node* e, float h, float avail);
// Relative offset of e from its insets against refW × refH.
std::pair<float, float> relative(const node* e, float refW, float refH);
inline bool rtl(const node* e) { return (e->ls.dir & 0x1) != 0; }
inline bool scrollsX(const node* e) { return (e->flags & flagScrollX) != 0; }
inline bool scrollsY(const node* e) { return (e->flags & flagScrollY) != 0; }
inline bool outOfFlow(const node* e) { return (e->flags & flagAbsolute) != 0; }

// The items and lines of the flex containers being laid out, shared by the
// nested calls of one window (each truncates back to what it found).
struct flexItem {
  node* e = nullptr;
  float base = 0, hyp = 0, pad = 0, minMain = 0, maxMain = 0, main = 0, cross = 0, violation = 0;
  float marginMain = 0, marginCr = 0, baseline = 0, factor = 0;
  bool crossKnown = false, stretch = false, frozen = false, byBase = false, laidOut = false;
  int32_t line = 0;
};
struct flexLine {
  int64_t start = 0, end = 0;
  float main = 0, cross = 0, pos = 0, baseline = 0;
};
struct gridItem {
  node* e = nullptr;
  int64_t col = -1, row = -1, colSpan = 1, rowSpan = 1;
  float baseline = 0, w = 0, xOff = 0, natural = 0;
  bool laidOut = false;
};
struct contrib {
  int64_t start = 0, span = 1;
  float min = 0, max = 0;
};
struct layoutScratch {
  std::vector<flexItem> items;
  std::vector<flexLine> lines;
  std::vector<gridItem> gitems;
  std::vector<uint8_t> occ;
  std::vector<contrib> cs;
  std::vector<float> f;
  text::Params params;
};
// The scratch of the UI thread.
layoutScratch& scratch();

// The pass.
void layoutBox(node* e, float w, float h);
void computeBox(node* e, float w, float h);
std::pair<float, float> boxLayout(node* e, bool place, float availW, float availH);
std::pair<float, float> flexLayout(node* e, bool place, float availW, float availH);
std::pair<float, float> gridLayout(node* e, bool place, float availW, float availH);
float gridIntrinsic(node* e, bool max);
void layoutAbsolute(node* e);
void reattach(node* e);
// Moves the laid-out subtree of root to placed positions (scroll offsets
// applied); iterative.
void placeTree(node* root);
bool stretches(const node* child, Align a, bool row);
bool byBaseline(const node* child, Align a, const node* parent);
std::pair<bool, float> boxBaseline(const node* e);
// Window position of e before placement, and its laid-out box.
std::pair<float, float> laidOutOrigin(const node* e);
// The laid-out origin without the element's own sticky shift.
std::pair<float, float> unstuckOrigin(const node* e);
Rect laidOutBox(const node* e);
// The window box of e with the transforms of it and its ancestors.
Rect laidOutVisualBox(const node* e);

// One axis of an anchored element: its position and whether it flipped.
std::pair<float, bool> alongTarget(float t, float ts, float tf, float sf, float s, float m, float W, float edge);
// Runs fn(arg) on a stack large enough for nesting as deep as depth.
void runDeepRaw(int depth, void (*fn)(void*), void* arg);
template <class F>
void runDeep(int depth, F&& f) {
  runDeepRaw(depth, [](void* p) { (*static_cast<std::remove_reference_t<F>*>(p))(); }, &f);
}
int treeDepth(const node* root);

// The element's layout record: the one its node holds, else its state's.
[[gnu::always_inline]] inline layoutRecord* recordOf(const node* e) {
  return e->rec ? e->rec : e->st ? e->st->lay.get() : nullptr;
}

// The marking leaves the measurements of an unchanged element in its
// record, for most are never read: they are taken into the node before
// its first read or write of them.
void pullMeasuredFrom(node* e);
[[gnu::always_inline]] inline void pullMeasured(node* e) {
  if (e->lay & 8) pullMeasuredFrom(e);
}

// Intrinsic widths and natural heights (fit.cpp).
float intrinsic(node* e, bool max);
float contentWidth(node* e, bool max);
float measureIntrinsic(node* e, bool max);
std::pair<float, float> leafWidths(node* e);
float autoMinWidth(node* e);
float fitWidth(node* e, float avail, float ref);
float heightAt(node* e, float w, float ref);
float naturalHeight(node* e, float w, float ref);
float contentHeight(node* e, float innerW);
// Natural size of an image's or icon's picture.
std::pair<float, float> mediaSize(const node* e);

// The layout cache (layoutcache.cpp): a pass begins by comparing the tree
// with its records (and answers the tree's depth); layoutBox reuses or
// records boxes.
int beginLayout(engine* E, node* root);
void reuseBox(engine* E, node* e, const layoutRecord& r);
void keepBox(node* e, uint64_t seq, float w, float h);

// Text in layout (layoutcache.cpp).
void textParams(node* e, float width, text::Params& p);
std::pair<float, float> textWidths(node* e);
text::LayoutPtr textLayout(node* e, float width);

// RUVO_DIRECTION's value read as an override: exactly "ltr" gives 1,
// exactly "rtl" 2, anything else (or none) 0 (direction.cpp).
uint8_t directionFrom(const char* v);

}  // namespace ruvo::ui
