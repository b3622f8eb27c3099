// Intrinsic widths and natural heights of elements, cached per frame in the
// element record, and the fit-to-content measure of a window.
#include <algorithm>

#include "ruvo/ui/form.h"
#include "ruvo/ui/layout.h"
#include "ruvo/ui/table.h"

namespace ruvo::ui {

// Gives {0, 0} when there is no geometry record or no picture. For an image element, image wins
// over texture, and svg is reached when it has neither.
std::pair<float, float> mediaSize(const node* e) {
  const nodeGeom* g = e->sideOf<nodeGeom>();
  if (!g) return {0, 0};
  if (e->ls.kind == kindImage) {
    if (g->image) return {float(g->image->w), float(g->image->h)};
    if (g->texture) return g->texture->Size();
  }
  if (g->svg) return {g->svg->w, g->svg->h};
  return {0, 0};
}

namespace {

// The natural size of an icon: as high as its font size, as wide as its
// picture's proportions make it.
std::pair<float, float> iconSize(const node* e) {
  auto [pw, ph] = mediaSize(e);
  textStyle ts = resolvedText(e);
  float size = ts.size > 0 ? ts.size : 14;
  // Without a usable picture the icon still takes up a square of its font size. Otherwise a 48 by
  // 24 picture at size 14 gives 28 by 14.
  if (pw <= 0 || ph <= 0) return {size, size};
  return {size * pw / ph, size};
}

std::pair<float, float> naturalSize(const node* e) {
  if (e->ls.kind == kindIcon) return iconSize(e);
  return mediaSize(e);
}

}  // namespace

// The min-content or max-content width, clamped. Label alignment and the pending column fit run
// before any width is read, and a width in points returns without measuring the content.
float intrinsic(node* e, bool max) {
  if (const nodeAccess* na = e->sideOf<nodeAccess>(); na && na->form) alignLabels(*na->form);
  if (const nodeWidgets* nw = e->sideOf<nodeWidgets>(); nw && nw->colFit && !nw->colFit->done) fitColumns(e);
  if (e->ls.width.u == unit::points) return clampW(e, e->ls.width.v, kUnbounded);
  return clampW(e, contentWidth(e, max), kUnbounded);
}

// Ignores the element's own width and its clamps but includes padding and border. Each result is
// cached under its own bit of intrOK: bit 0 for the max width, bit 1 for the min width.
float contentWidth(node* e, bool max) {
  int i = max ? 0 : 1;
  uint8_t bit = uint8_t(1u << i);
  pullMeasured(e);
  if (e->intrOK & bit) return e->measured.intr[size_t(i)];
  float v = measureIntrinsic(e, max);
  e->measured.intr[size_t(i)] = v;
  e->intrOK |= bit;
  return v;
}

// The pair is {max, min} without padding or border. An image or text input may shrink to 0, while
// an icon has the same width for both.
std::pair<float, float> leafWidths(node* e) {
  pullMeasured(e);
  if (e->measured.leafOK) return {e->measured.leaf[0], e->measured.leaf[1]};
  std::pair<float, float> r{0, 0};
  switch (e->ls.kind) {
    case kindText:
      if (!e->ls.text.empty()) r = textWidths(e);
      break;
    case kindImage:
      r = {naturalSize(e).first, 0};
      break;
    case kindTextInput:
      r = {200, 0};
      break;
    case kindIcon: {
      float w = naturalSize(e).first;
      r = {w, w};
      break;
    }
    default:
      break;
  }
  e->measured.leaf = {r.first, r.second};
  e->measured.leafOK = true;
  return r;
}

// A row adds its children up, except for the min width of a wrapping row, which is its widest
// child. Children of 30 and 50 with a gap of 10 give 90, or 50 for that wrapping minimum. A
// scrolling box can shrink to its padding and border.
float measureIntrinsic(node* e, bool max) {
  float pb = padBorderX(e);
  if (e->ls.kind != kindBox) {
    auto [mx, mn] = leafWidths(e);
    return (max ? mx : mn) + pb;
  }
  bool scrolls = (e->flags & (flagScrollX | flagScrollY)) != 0;
  if (e->ls.grid) {
    if (!max && scrolls) return pb;
    return gridIntrinsic(e, max) + pb;
  }
  if (!max && scrolls) return pb;
  bool sum = e->ls.row && (max || !e->ls.wrap);
  float total = 0;
  int count = 0;
  for (node* c = e->first; c; c = c->next) {
    if (c->hidden || (c->flags & flagAbsolute)) continue;
    float v = intrinsic(c, max);
    // A basis in points caps an item that cannot grow, though not below its automatic minimum, and
    // is a floor for one that cannot shrink. Content of 80 with basis 50 and minimum 30 counts as
    // 50 when grow is 0.
    if (e->ls.row && c->ls.basis.u == unit::points) {
      float u = clampW(c, c->ls.basis.v, kUnbounded);
      if (c->ls.grow == 0) v = std::max(autoMinWidth(c), std::min(u, v));
      if (c->ls.shrink == 0) v = std::max(v, u);
    }
    v += marginX(c);
    if (sum)
      total += v;
    else
      total = std::max(total, v);
    count++;
  }
  if (sum && count >= 2) total += e->ls.gapX * float(count - 1);
  return total + pb;
}

// The floor below which an item is not squeezed: an explicit minimum in points, else padding and
// border if it scrolls or clips, else its min-content width, capped by a width in points.
float autoMinWidth(node* e) {
  float pb = padBorderX(e);
  if (any(e->ls.minW.set & boundSet::px)) return std::max(e->ls.minW.px, pb);
  if (e->flags & (flagScrollX | flagScrollY | flagClipX)) return pb;
  float v = intrinsic(e, false);
  if (e->ls.width.u == unit::points) v = std::min(v, e->ls.width.v);
  return std::max(v, pb);
}

// Takes the available width, kept between the min-content and max-content widths. With 40 and 200
// as those widths, 120 stays 120, 20 becomes 40 and 500 becomes 200.
float fitWidth(node* e, float avail, float ref) {
  if (auto [w, ok] = resolveLength(e->ls.width, ref); ok) return clampW(e, w, ref);
  if (e->ls.aspect > 0 && e->ls.height.u == unit::points) return clampW(e, e->ls.aspect * e->ls.height.v, ref);
  float mx = intrinsic(e, true);
  if (!finite(avail)) return clampW(e, mx, ref);
  return clampW(e, std::min(mx, std::max(intrinsic(e, false), avail)), ref);
}

float heightAt(node* e, float w, float ref) { return clampH(e, naturalHeight(e, w, ref), ref); }

// An explicit height wins, then the aspect ratio, then the content. Content heights are cached by
// exact width for up to four widths; a further width is measured again on each call.
float naturalHeight(node* e, float w, float ref) {
  if (auto [h, ok] = resolveLength(e->ls.height, ref); ok) return h;
  if (e->ls.aspect > 0) return w / e->ls.aspect;
  pullMeasured(e);
  measured& m = e->measured;
  for (int i = 0; i < m.nmeasure; i++)
    if (m.measures[size_t(i)].availW == w) return m.measures[size_t(i)].h;
  float h = contentHeight(e, w - padBorderX(e)) + padBorderY(e);
  if (m.nmeasure < 4) m.measures[size_t(m.nmeasure++)] = {w, h};
  return h;
}

// Takes and returns sizes inside padding and border. Pictures keep their proportions: 48 by 24 at
// an inner width of 100 is 50 high.
float contentHeight(node* e, float innerW) {
  switch (e->ls.kind) {
    case kindText: {
      text::LayoutPtr l = textLayout(e, std::max(innerW, 1.0f));
      return l ? l->Height : 0;
    }
    case kindImage:
    case kindIcon: {
      auto [nw, nh] = naturalSize(e);
      return nw > 0 ? innerW * nh / nw : 0;
    }
    case kindTextInput:
      return inputHeight(e, innerW);
    default:
      break;
  }
  if (!e->first) return 0;
  return boxLayout(e, false, innerW, kUnbounded).second;
}

// ---- fit to content ----

void engine::measureFit(node* root, float frameW, float frameH) {
  if (!fit || insp.open) return;
  float z = contentZoom == 0 ? 1 : contentZoom;
  auto [minW, maxW] = fit->widths();
  float w = 0, h = 0;
  uint64_t seq = lay.laySeq;
  runDeep(treeDepth(root), [&] {
    // Content is measured unzoomed and the limits apply to the zoomed width, so content of 120 at
    // zoom 2 asks for 240. The maximum is applied last and so beats the minimum; 0 means no
    // maximum.
    w = std::max(z * contentWidth(root, true), float(minW));
    if (maxW > 0) w = std::min(w, float(maxW));
    float inner = std::max(w / z - padBorderX(root), 0.0f);
    h = contentHeight(root, inner) + padBorderY(root);
  });
  // Measuring lays out baseline-aligned items at the measured sizes: the
  // frame is then laid out again at its own size.
  if (lay.laySeq != seq) layoutTree(root, frameW, frameH);
  host::sizeInfo now = this->h->size();
  std::array<float, 2> seen{float(now.w), float(now.h)};
  bool resized = seen != fit->laid;
  fit->laid = seen;
  std::array<float, 2> wanted{w, h * z};
  if (wanted == fit->told) return;
  // Stops two sizes from alternating for ever. After telling 100 and then 150, a resize that makes
  // the content want 100 again matches before, and nothing is told.
  if (resized && wanted == fit->before) return;
  fit->before = fit->told;
  fit->told = wanted;
  fit->tell(double(wanted[0]), double(wanted[1]));
}

}  // namespace ruvo::ui
