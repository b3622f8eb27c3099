// Web-view placement: where each embedded web view shows (at whole device
// pixels), its corners, the parts of it under toolkit content, and input
// crossing from a page back into the tree.
#include <algorithm>
#include <cmath>

#include "ruvo/ui/internal.h"

namespace ruvo::ui {

namespace {

Rect meet(Rect a, Rect b) {
  float x0 = std::max(a.X, b.X), y0 = std::max(a.Y, b.Y);
  float x1 = std::min(a.X + a.W, b.X + b.W), y1 = std::min(a.Y + a.H, b.Y + b.H);
  if (!(x1 > x0 && y1 > y0)) return {x0, y0, 0, 0};
  return {x0, y0, x1 - x0, y1 - y0};
}

bool hasArea(Rect r) { return r.W > 0 && r.H > 0; }

bool inside(Rect a, Rect b) { return a.X >= b.X && a.Y >= b.Y && a.X + a.W <= b.X + b.W && a.Y + a.H <= b.Y + b.H; }

// The element's box inside border and padding, in its own coordinates.
Rect contentOf(const node* n) {
  const auto& b = n->ls.border;
  const auto& p = n->ls.pad;
  return {b[3] + p[3], b[0] + p[0], n->w - b[1] - b[3] - p[1] - p[3], n->h - b[0] - b[2] - p[0] - p[2]};
}

// Whether a transform is the identity or a pure scale (with translation).
bool simple(const scene::Affine& m, float& a, float& d) {
  a = d = 1;
  if (!m.Set) return true;
  if (m.B != 0 || m.C != 0 || m.G != 0 || m.H != 0 || m.Behind || !(m.A > 0) || !(m.D > 0)) return false;
  a = m.A;
  d = m.D;
  return true;
}

// The state holding the web view v, found in the focus order.
state* holder(engine* e, const std::shared_ptr<platform::WebView>& v) {
  if (!v) return nullptr;
  for (uint64_t id : e->focus.focusOrder)
    if (state* s = e->states.find(id); s && s->webView == v) return s;
  return nullptr;
}

}  // namespace

Rect snapPixels(float x, float y, float w, float h, float scale) {
  float x0 = std::round(x * scale), y0 = std::round(y * scale);
  return {x0, y0, std::round((x + w) * scale) - x0, std::round((y + h) * scale) - y0};
}

std::array<float, 4> holeRadii(const node* n, const scene::Affine& world, float scale) {
  float tx = world.Set ? world.X : 0, ty = world.Set ? world.Y : 0;
  Rect box = snapPixels(tx, ty, n->w, n->h, scale);
  scene::Rect sb{box.X, box.Y, box.W, box.H};
  std::array<float, 4> r = n->radius;
  for (float& v : r) v *= scale;
  r = scene::FitRadii(sb, r);
  std::array<float, 4> in;
  for (size_t i = 0; i < 4; i++) in[i] = (n->ls.border[i] + n->ls.pad[i]) * scale;
  auto [inner, ir] = scene::InnerRadii(sb, r, in);
  for (float& v : ir) v = std::fabs(v);
  return ir;
}

void Painter::hole(node* n) {
  Rect B = contentOf(n);
  if (hasArea(B)) {
    scene::Op op;
    op.Kind = scene::KindHole;
    op.Rect = place(B.X, B.Y, B.W, B.H);
    op.Radii = holeRadii(n, worldOf(n), scale);
    op.Opacity = opacity;
    add(op);
  }
  Rect r = meet(transformRect(transform, B), clip);
  if (hasArea(r)) holes.push_back(r);
}

void engine::noteWebView(node* n, bool invisible, Rect clip) {
  if (invisible || commitHidden || !n->st) return;
  float s = painted[2] > 0 ? painted[2] : 1;
  Rect B = contentOf(n);
  float a = 1, d = 1;
  bool plain = simple(n->world, a, d);
  webPlace p;
  if (plain && (a != 1 || d != 1)) {
    Rect q = snapPixels(B.X, B.Y, B.W, B.H, s);
    float x = q.X / s, y = q.Y / s, w = q.W / s, h = q.H / s;
    p.frame = {n->world.X + a * x, n->world.Y + d * y, a * w, d * h};
    p.size = {w, h};
  } else {
    Rect t = transformRect(n->world, B);
    Rect q = snapPixels(t.X, t.Y, t.W, t.H, s);
    p.frame = {q.X / s, q.Y / s, q.W / s, q.H / s};
    p.size = {p.frame.W, p.frame.H};
  }
  p.clip = meet(p.frame, clip);
  if (!hasArea(p.clip)) p.clip.W = p.clip.H = 0;
  if (!hasArea(p.frame) || !hasArea(p.clip)) return;
  if (plain) {
    p.radii = holeRadii(n, s);
    for (float& v : p.radii) v /= s;
  }
  p.v = n->webView;
  p.id = n->id;
  p.hit = hits.size();
  p.inert = n->c && n->c->inert;
  webPlaces.push_back(std::move(p));
}

std::span<const placedWebView> engine::webViewPlacements() {
  // Entries are reused: their cover lists keep their room between frames.
  size_t n = 0;
  std::vector<uint32_t>& from = webFrom;
  from.clear();
  for (size_t i = 0; i < webPlaces.size(); i++) {
    const webPlace& p = webPlaces[i];
    size_t earlier = n;
    for (size_t k = 0; k < n; k++)
      if (webOut[k].v == p.v) earlier = k;
    if (earlier < n) {
      if (p.inert || !webPlaces[from[earlier]].inert) continue;
      // A live place wins over an inert one: the earlier leaves the list.
      std::rotate(webOut.begin() + std::ptrdiff_t(earlier), webOut.begin() + std::ptrdiff_t(earlier) + 1,
                  webOut.begin() + std::ptrdiff_t(n));
      from.erase(from.begin() + std::ptrdiff_t(earlier));
      n--;
    }
    if (n == webOut.size()) webOut.emplace_back();
    placedWebView& o = webOut[n++];
    o.v = p.v;
    o.frame = p.frame;
    o.clip = p.clip;
    o.size = p.size;
    o.radii = p.radii;
    from.push_back(uint32_t(i));
  }
  webLive = n;
  placeCovers(n);
  return {webOut.data(), n};
}

// The covers of the first n placements in one walk over the hit regions:
// each region's window rectangle is made once and tried against the clips
// of the live places committed before it (an inert place is covered
// whole). Regions missing every clip are passed over at one test.
void engine::placeCovers(size_t n) {
  size_t lo = hits.size();
  Rect all{};
  for (size_t k = 0; k < n; k++) {
    const webPlace& p = webPlaces[webFrom[k]];
    std::vector<Rect>& out = webOut[k].covers;
    out.clear();
    if (p.inert) {
      out.push_back(p.clip);
      continue;
    }
    lo = std::min(lo, p.hit);
    if (!hasArea(all)) {
      all = p.clip;
    } else {
      float x0 = std::min(all.X, p.clip.X), y0 = std::min(all.Y, p.clip.Y);
      float x1 = std::max(all.X + all.W, p.clip.X + p.clip.W), y1 = std::max(all.Y + all.H, p.clip.Y + p.clip.H);
      all = {x0, y0, x1 - x0, y1 - y0};
    }
  }
  for (size_t i = lo; i < hits.size(); i++) {
    const hit& h = hits[i];
    // A region's rectangle is its box in its parent; the element's world
    // transform places the box itself.
    Rect r = h.st ? transformRect(h.st->world, h.frag ? h.r : Rect{0, 0, h.r.W, h.r.H}) : h.r;
    if (!hasArea(meet(r, all))) continue;
    for (size_t k = 0; k < n; k++) {
      const webPlace& p = webPlaces[webFrom[k]];
      // The view's own region does not cover it.
      if (p.inert || i < p.hit || (i == p.hit && h.st && h.st->id == p.id)) continue;
      Rect c = meet(r, p.clip);
      if (!hasArea(c)) continue;
      std::vector<Rect>& out = webOut[k].covers;
      if (std::any_of(out.begin(), out.end(), [&](const Rect& o) { return inside(c, o); })) continue;
      out.push_back(c);
    }
  }
}

void engine::placeWebViews() {
  if (webPlaces.empty() && !webShown) return;
  webShown = !webPlaces.empty();
  webViewPlacements();
  std::vector<placedWebView> out(webOut.begin(), webOut.begin() + std::ptrdiff_t(webLive));
  if (contentZoom != 0 && contentZoom != 1) {
    float z = contentZoom;
    auto zr = [z](Rect& r) { r = {r.X * z, r.Y * z, r.W * z, r.H * z}; };
    for (placedWebView& p : out) {
      zr(p.frame);
      zr(p.clip);
      for (float& v : p.size) v *= z;
      for (float& v : p.radii) v *= z;
      for (Rect& c : p.covers) zr(c);
    }
  }
  h->placeWebViews(out);
}

void engine::keyboardFollowsFocus() {
  state* s = focus.focused ? states.find(focus.focused) : nullptr;
  // A focus that went nowhere leaves the keyboard where it is: only an
  // element that takes keys itself claims it back from the page.
  if (!s) return;
  bool onPage = s->webView != nullptr;
  if (focusOnPage && !onPage) h->takeKeyboard();
  focusOnPage = onPage;
}

void engine::webViewPress(int64_t button, float x, float y) {
  std::vector<uint64_t> chain;
  hitChain(chain, x, y);
  pointerMove(x, y);
  input.downs.push_back(chain.empty() ? 0 : chain.front());
  if (button == 0) {
    uint64_t to = 0;
    for (uint64_t id : chain)
      if (state* s = states.find(id); s && s->webView) {
        to = id;
        break;
      }
    focus.focused = to;
    focus.focusVisible = false;
    if (to) focusOnPage = true;
  }
  requestFrame();
}

void engine::webViewKey(const std::shared_ptr<platform::WebView>& v, platform::Modifiers mods, platform::Key key,
                        platform::Key physical, bool repeat) {
  if (key == platform::keys::Tab || (key == 0 && physical == 0)) return;
  state* s = holder(this, v);
  if (!s) return;
  input.arrived = true;
  focus.focused = s->id;
  focus.focusVisible = false;
  // The page holds the keyboard: a shortcut of this key that moves the
  // focus on within the frame takes it back.
  focusOnPage = true;
  keyDownPhysical(mods, key, physical, 0, repeat);
  updateTextInput();
}

void engine::webViewTabOut(const std::shared_ptr<platform::WebView>& v, bool backward) {
  // Focus moves on from the view's element; a view no element holds
  // leaves the focus where it is.
  state* s = holder(this, v);
  if (!s) return;
  focus.focused = s->id;
  moveFocus(backward);
  requestFrame();
}

}  // namespace ruvo::ui
