/*
 * Works out where scrollbar thumbs and tracks lie, turns a thumb position back into an offset, and
 * paints bars. There are two routes: a Scrollbar record, whose style is resolved at each paint,
 * and the bars of a scrolling element, whose geometry comes from scrollBars and whose style is
 * already resolved. Both size the thumb by the visible share of the content, with a minimum length
 * and the track as upper limit, and both end in scrollThumbFill. Painting an element also records
 * in its state whether its bars are shown.
 */
#include "ruvo/ui/scrollbar.h"

#include <algorithm>
#include <cmath>

#include "ruvo/ui/internal.h"

namespace ruvo::ui {

namespace {

constexpr float kInset = 2, kMinLength = 24;

struct axis {
  float start, length, inset, thumb;
};

// Shared by thumb and OffsetAt, so that both work from the same lengths and stay inverse to each
// other.
axis along(const Scrollbar& b, const ui::ScrollbarStyle& st) {
  axis a;
  a.start = b.Horizontal ? b.Box.X : b.Box.Y;
  a.length = std::max(b.Horizontal ? b.Box.W : b.Box.H, 0.0f);
  float content = std::max(b.Content, b.View);
  a.inset = st.Flush ? 0 : kInset;
  float minimum = st.MinLength > 0 ? st.MinLength : kMinLength;
  float travel = std::max(a.length - 2 * a.inset, 0.0f);
  // The limit to travel comes last and wins over the minimum. A 20-point track has a travel of 16,
  // so the thumb is 16 long and not 24.
  a.thumb = std::min(std::max(travel * b.View / content, minimum), travel);
  return a;
}

// Thumb length and position along a track of length t (end padding pad).
std::pair<float, float> placeThumb(float t, float pad, float minimum, float view, double content, double offset) {
  // With t = 100, pad = 2, view = 100 and content = 1000, a is 96, the share of 9.6 is raised to a
  // minimum of 24, and 72 points stay free. An offset of 450 of 900 then gives p = 36. The caller
  // adds pad.
  float a = std::max(0.0f, t - 2 * pad);
  float len = std::min(std::max(float(view * a / content), minimum), a);
  float f = a - len;
  // The comparison keeps the divisor above zero; the clamp holds the thumb on the track when the
  // offset is out of range.
  float p = double(view) < content ? std::clamp(float(offset * f / (content - view)), 0.0f, f) : 0;
  return {len, p};
}

}  // namespace

std::pair<float, float> Scrollbar::thumb(const ui::ScrollbarStyle& st) const {
  axis a = along(*this, st);
  float content = std::max(Content, View);
  float travel = std::max(a.length - 2 * a.inset, 0.0f);
  float free = travel - a.thumb;
  // For a length of 100, View 100 and Content 400, free is 72. Offset 150 of 300 gives pos 36, and
  // the inset of 2 puts the start at 38.
  float pos = View < content ? std::clamp(Offset * free / (content - View), 0.0f, free) : 0;
  return {a.start + a.inset + pos, a.thumb};
}

// p is the thumb's start, not the pointer, so a caller that drags has to subtract the distance at
// which the thumb was grabbed. Style is used unresolved, as in Thumb().
float Scrollbar::OffsetAt(float p) const {
  axis a = along(*this, Style);
  float free = a.length - 2 * a.inset - a.thumb;
  float range = Content - View;
  // A thumb that fills its track, or content that fits the view, leaves nothing to divide by; the
  // offset is then 0.
  if (free <= 0 || range <= 0) return 0;
  return std::clamp((p - a.start - a.inset) / free, 0.0f, 1.0f) * range;
}

// The strip lies against the right or bottom edge of Box. With a width of 20, a track of 12 and a
// thumb of 6, the thumb starts at 20 - 12 + 3 = 11.
Rect Scrollbar::thumbRect(const ui::ScrollbarStyle& st) const {
  auto [start, len] = thumb(st);
  if (Horizontal)
    return {start, Box.Y + Box.H - st.TrackWidth + (st.TrackWidth - st.ThumbWidth) / 2, len, st.ThumbWidth};
  return {Box.X + Box.W - st.TrackWidth + (st.TrackWidth - st.ThumbWidth) / 2, start, st.ThumbWidth, len};
}

elementBars scrollBars(uint8_t bars, bool rtl, float x, float y, float w, float h, double contentW, double contentH,
                       double scrollX, double scrollY, const std::array<float, 4>& in, const ui::ScrollbarStyle& s) {
  elementBars g;
  g.vertical = (bars & 0x20) && double(h) + 0.5 < contentH;
  g.horizontal = (bars & 0x10) && double(w) + 0.5 < contentW;
  // With both bars present, each track stops short of the shared corner by the track width less 3,
  // which is 9 for a 12-point track.
  float corner = g.vertical && g.horizontal ? std::max(0.0f, s.TrackWidth - 3) : 0;
  float pad = s.Flush ? 0 : kInset;
  float m = s.MinLength > 0 ? s.MinLength : kMinLength;
  if (g.vertical) {
    float t = std::max(0.0f, h - in[0] - in[2] - corner);
    float tx = rtl ? x + in[3] : x + w - in[1] - s.TrackWidth;
    g.vTrack = {tx, y + in[0], s.TrackWidth, t};
    auto [len, p] = placeThumb(t, pad, m, h, contentH, scrollY);
    g.vThumb = {tx + (s.TrackWidth - s.ThumbWidth) / 2, y + in[0] + pad + p, s.ThumbWidth, len};
  }
  if (g.horizontal) {
    float t = std::max(0.0f, w - in[3] - in[1] - corner);
    // Right to left the vertical bar is on the left, so the corner is left free at that end.
    float tx = x + in[3] + (rtl ? corner : 0);
    float ty = y + h - in[2] - s.TrackWidth;
    g.hTrack = {tx, ty, t, s.TrackWidth};
    auto [len, p] = placeThumb(t, pad, m, w, contentW, scrollX);
    // Right to left an offset of 0 puts the thumb at the right end, and a growing offset moves it
    // left.
    float thumbX = rtl ? tx + t - (pad + p) - len : x + in[3] + pad + p;
    g.hThumb = {thumbX, ty + (s.TrackWidth - s.ThumbWidth) / 2, len, s.ThumbWidth};
  }
  return g;
}

// ---- painting ----

void Painter::scrollThumbFill(bool horizontal, bool grown, Rect r, float radius, Color c) {
  // The thumb grows by 2 points toward smaller x or y, while the side next to the edge stays in
  // place.
  if (grown) {
    if (horizontal)
      r.Y -= 2, r.H += 2;
    else
      r.X -= 2, r.W += 2;
    radius += 1;
  }
  // Half the thickness is the largest radius that still gives round ends.
  float rad = std::min(radius, (horizontal ? r.H : r.W) / 2);
  fill(r.X, r.Y, r.W, r.H, 0, {rad, rad, rad, rad}, c, {});
}

void Painter::ScrollbarTrack(const ui::Scrollbar& b) {
  if (!b.Scrolls()) return;
  ui::ScrollbarStyle st = b.Style.Resolve(&CurrentTheme());
  if (st.Track.A == 0) return;
  const Rect& x = b.Box;
  if (b.Horizontal)
    fill(x.X, x.Y + x.H - st.TrackWidth, x.W, st.TrackWidth, 0, {}, st.Track, {});
  else
    fill(x.X + x.W - st.TrackWidth, x.Y, st.TrackWidth, x.H, 0, {}, st.Track, {});
}

void Painter::ScrollbarThumb(const ui::Scrollbar& b, const ScrollbarState& state) {
  if (!b.Scrolls()) return;
  ui::ScrollbarStyle st = b.Style.Resolve(&CurrentTheme());
  if (!state.Color.Zero()) {
    // The two alphas multiply: 128 over 128 gives 0.252, stored as 64. The same colour then serves
    // rest, hover and drag.
    float a = float(state.Color.A) / 255 * (float(st.Thumb.A) / 255);
    Color c = state.Color;
    c.A = a <= 0 ? 0 : a >= 1 ? 255 : uint8_t(a * 255 + 0.5f);
    st.Thumb = st.Hover = st.Active = c;
  }
  Color c = state.Dragging ? st.Active : state.Hovered ? st.Hover : st.Thumb;
  // The thumb grows only if the track has room for 2 more points: 6 fits into 12 but not into 7.
  bool grown = state.Dragging && st.ThumbWidth + 2 <= st.TrackWidth;
  scrollThumbFill(b.Horizontal, grown, b.thumbRect(st), st.Radius, c);
}

void Painter::Scrollbar(const ui::Scrollbar& b, const ScrollbarState& state) {
  ScrollbarTrack(b);
  ScrollbarThumb(b, state);
}

void Painter::scrollbars(node* n) {
  state* st = n->st;
  if (!st) return;
  bool hovered = inHover(rt, n->id);
  const engine::scrollDragRec& drag = rt->scrollDrag;
  bool dragging = drag.st == st;
  bool keep = any(st->barFlags & barBits::keep);
  bool wanted = any(st->barFlags & (barBits::x | barBits::y));
  // Set before the early return, so it also holds while the bars are hidden.
  if (wanted && !keep) st->hoverLook = true;
  bool shown = wanted && (keep || hovered || dragging);
  st->barsShown = shown;
  if (!shown || !st->barStyle) return;
  const ui::ScrollbarStyle& s = *st->barStyle;
  double cw = st->contentW, ch = st->contentH, sx = st->scrollX, sy = st->scrollY;
  // During a drag the bar is drawn for the content size recorded in the drag, so the thumb keeps
  // its length when the content grows. The offset is scaled to match: with a view of 100, 900 of
  // 1800 becomes 450 of 900.
  if (dragging) {
    auto rescale = [](double off, double frozen, double current, double view) {
      return current > view ? off * (frozen - view) / (current - view) : 0.0;
    };
    // Both offsets are rescaled before cw and ch are overwritten, since they need the current
    // sizes.
    sx = rescale(sx, drag.contentW, cw, st->w);
    sy = rescale(sy, drag.contentH, ch, st->h);
    cw = drag.contentW;
    ch = drag.contentH;
  }
  elementBars g = scrollBars(uint8_t(st->barFlags), st->rtl, 0, 0, n->w, n->h, cw, ch, sx, sy, st->barInset, s);
  if (s.Track.A > 0) {
    if (g.vertical) fill(g.vTrack.X, g.vTrack.Y, g.vTrack.W, g.vTrack.H, 0, {}, s.Track, {});
    if (g.horizontal) fill(g.hTrack.X, g.hTrack.Y, g.hTrack.W, g.hTrack.H, 0, {}, s.Track, {});
  }
  bool overV = false, overH = false;
  if (hovered) {
    // The tracks are in the element's own coordinates, so the pointer is converted to them first.
    auto [lx, ly] = st->local(rt->input.pointerX, rt->input.pointerY);
    overV = g.vertical && g.vTrack.Contains(lx, ly);
    overH = g.horizontal && g.hTrack.Contains(lx, ly);
  }
  bool grow = s.TrackWidth >= s.ThumbWidth + 2;
  if (g.vertical) {
    bool active = dragging && !drag.horizontal;
    // Kept bars use the hover colour even without a pointer. The active colour goes to the dragged
    // axis alone.
    Color c = active ? s.Active : (keep || overV) ? s.Hover : s.Thumb;
    scrollThumbFill(false, active && grow, g.vThumb, s.Radius, c);
  }
  if (g.horizontal) {
    bool active = dragging && drag.horizontal;
    Color c = active ? s.Active : (keep || overH) ? s.Hover : s.Thumb;
    scrollThumbFill(true, active && grow, g.hThumb, s.Radius, c);
  }
}

}  // namespace ruvo::ui
