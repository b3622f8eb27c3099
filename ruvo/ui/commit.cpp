// The commit: one depth-first walk of the laid-out tree that copies each
// element's final transform, box, clip, visible rectangle and behaviour into
// its state and builds the frame's hit list and focus order.
#include <cmath>

#include "base/scope_exit.h"
#include "ruvo/ui/inline.h"
#include "ruvo/ui/internal.h"
#include "ruvo/ui/scroll.h"

namespace ruvo::ui {

namespace {

// Boxes that only touch count as empty: {0, 0, 10, 10} against a clip starting at x = 10 gives
// zero width and height. The corner is still the larger left and top, so an empty result keeps a
// position.
Rect intersect(Rect b, Rect clip) {
  float l = std::max(b.X, clip.X), r = std::min(b.X + b.W, clip.X + clip.W);
  float t = std::max(b.Y, clip.Y), bt = std::min(b.Y + b.H, clip.Y + clip.H);
  if (r <= l || bt <= t) return {l, t, 0, 0};
  return {l, t, r - l, bt - t};
}

}  // namespace

void engine::commit(node* root, float w, float hh) {
  // The walk appends to these lists and takes the first maximize button it meets, so whatever the
  // last commit left must go first.
  webPlaces.clear();
  glassPlaces.clear();
  hits.clear();
  liftHits.clear();
  maxButton = {};
  focus.focusOrder.clear();
  commitPage = 0;
  commitHidden = false;
  geom.stickyBlocks.clear();
  commitElement(root, false, {0, 0, w, hh});
  // Waits for the whole walk, because stickyBlocks holds index ranges into hits that are final
  // only now. Appending liftHits any earlier would put them before entries still to come.
  liftStickyHits(*this);
  hits.insert(hits.end(), liftHits.begin(), liftHits.end());
  liftHits.clear();
  hitIndex.stale = true;
  focus.afterCommit(*this);
  collectSelectable(*this, root);
  syncTextSelection(*this);
}

// Works from the root down: a child reads its parent's world transform and state, so these must be
// written before the walk descends. The ink goes the other way and is gathered from the children
// at the end.
void engine::commitElement(node* n, bool parentInvisible, Rect clip) {
  bool savedHidden = commitHidden;
  uint64_t savedPage = commitPage;
  // Hidden and page apply to this element's subtree; restoring them on exit keeps them from
  // leaking into the next sibling.
  base::ScopeExit r([this, savedHidden, savedPage] {
    commitHidden = savedHidden;
    commitPage = savedPage;
  });
  commitHidden = commitHidden || n->hidden;
  state* st = n->st;
  if (n->ls.kind == kindText) prepareSelectable(*this, n);
  // Read before the next line changes it, so a page element belongs to the page around it and only
  // its descendants get its own id.
  st->page = commitPage;
  if (n->flags & flagPage) commitPage = n->id;
  motion.samplePose(*this, n);

  // World transform: the local transform placed at the laid-out position,
  // composed under the parent's.
  n->world = n->transformAt(n->x, n->y);
  // The pose is multiplied on the right, so it acts in the element's own space, inside the
  // laid-out position and the parent's transform.
  if (const scene::Affine* pose = poseOf(n)) n->world = n->world.Mul(*pose);
  bool overlay = n->id == kOverlayID;
  // The overlay skips its parent's transform and so stays placed in the window.
  if (n->parent && !overlay) n->world = n->parent->world.Mul(n->world);
  st->world = n->world;
  st->laidX = st->scrollX;
  st->laidY = st->scrollY;
  st->clips = (n->flags & (flagScrollX | flagScrollY | flagClipX | flagClipY)) != 0;
  if (st->clips) {
    st->clipRect = {0, 0, n->w, n->h};
    st->clipRadii = n->radius;
  }
  const nodePaint* look = n->paintOf();
  if (look && look->hitFn)
    st->hitFn = look->hitFn;
  else if (st->hitFn)
    st->hitFn = nullptr;
  st->selfClips = n->selfClip(st->selfClip, st->selfRadius);

  // Box and behaviour.
  st->x = n->x;
  st->y = n->y;
  st->w = n->w;
  st->h = n->h;
  state* ps = n->parent ? n->parent->st : nullptr;
  st->parent = n->parent ? n->parent->id : 0;
  // The parent's state already includes what it inherited, so one step up is enough for a disabled
  // ancestor at any depth. The lines below for input and accessibility rely on the same.
  st->flags = n->flags | (ps && (ps->flags & flagDisabled) ? flagDisabled : 0);
  st->rtl = (n->ls.dir & 0x1) != 0;
  st->ignoreInput = n->ignoreInput || (ps && ps->ignoreInput);
  st->handleDoubleClick = n->handleDoubleClick;
  st->accessHidden = n->accessHidden || (n->flags & flagInert) || (ps && ps->accessHidden);
  st->accessDisabled = n->accessDisabled || (ps && ps->accessDisabled);
  st->cursor = n->cursor;
  if (st->cursor == 0 && (n->flags & flagTextInput)) st->cursor = 3;
  st->role = n->role;

  // Visible rectangle in window coordinates.
  Rect b = transformRect(n->world, {0, 0, n->w, n->h});
  Rect v = intersect(b, clip);
  st->vx = v.X, st->vy = v.Y, st->vw = v.W, st->vh = v.H;
  st->reposed = false;
  const auto& pad = n->ls.pad;
  const auto& bd = n->ls.border;
  st->cx = pad[3] + bd[3];
  st->cy = bd[0] + pad[0];
  // Padding and borders can exceed the box: a width of 20 with 15 of padding on both sides would
  // give -10, so the size stops at 0.
  st->cw = std::max(n->w - pad[1] - pad[3] - bd[1] - bd[3], 0.0f);
  st->ch = std::max(n->h - pad[0] - pad[2] - bd[0] - bd[2], 0.0f);

  // Scrolling: the bars shown.
  barBits bars = barBits::none;
  if (n->flags & (flagScrollX | flagScrollY)) {
    st->contentW = n->contentW;
    st->contentH = n->contentH;
    static const nodePaint none;
    const nodePaint& own = look ? *look : none;
    st->barInset = own.barInset;
    // Another element may supply the bar settings through barsFrom; the inset above always comes
    // from this one.
    const nodePaint* srcp = own.barsFrom ? own.barsFrom->paintOf() : &own;
    const nodePaint& src = srcp ? *srcp : none;
    if (!any(src.hiddenScrollbars & barBits::all)) {
      bars = ((n->flags & flagScrollX) ? barBits::x : barBits::none) |
             ((n->flags & flagScrollY) ? barBits::y : barBits::none);
      bars &= ~(src.hiddenScrollbars & (barBits::x | barBits::y));
    }
    if (any(bars) && src.keepScrollbars) bars |= barBits::keep;
    if (!st->barStyle) st->barStyle = std::make_shared<ui::ScrollbarStyle>();
    // The nearest themed element, starting with this one, decides the style; without one the
    // context's theme does.
    const Theme* th = c.theme;
    for (const node* p = n; p; p = p->parent)
      if (p->themed) {
        th = p->themed;
        break;
      }
    *st->barStyle = (src.barStyle ? *src.barStyle : ui::ScrollbarStyle{}).Resolve(th);
  }
  st->barFlags = bars;

  const nodeGeom* geom = n->sideOf<nodeGeom>();
  bool invisible = (n->flags & (flagInvisible | flagInert)) || parentInvisible || n->hidden ||
                   (n->backface && geom && geom->transform.facesAway());
  st->invisible = invisible;
  // Only the size is cleared, which is enough for tests such as the maximize button's below to
  // treat the element as unseen.
  if (invisible) st->vw = st->vh = 0;
  motion.watchView(*this, st);

  // Invisible elements and those ignoring input lose focus and get no hit entry or place in the
  // focus order, yet their state and children are still committed.
  bool dead = invisible || st->ignoreInput;
  if (dead && focus.focused == n->id) focus.focused = 0;
  input.commit(n, st);
  edit.commit(*this, n, st);
  focus.commit(*this, n, st, dead, b);

  if (n->webView) noteWebView(n, invisible, clip);
  if (look && look->material) {
    auto* glass = dynamic_cast<NativeGlassMaterial*>(look->material.get());
    if (glass && h->nativeGlass() && !preferences().ReduceTransparency)
      if (std::optional<NativeGlassSpec> g = glass->NativeGlass()) noteNativeGlass(n, clip, invisible, *g);
  }

  // An empty maxButton means none was found yet, so the first button in walk order with a visible
  // area wins.
  if (n->maximizeButton && !dead && maxButton == Rect{} && st->vw > 0 && st->vh > 0)
    maxButton = {st->vx, st->vy, st->vw, st->vh};

  // Taken before this element adds its own entries, so that a sticky block spans the element and
  // all its descendants.
  size_t hitFrom = hits.size();
  if (!(n->flags & flagPassThrough) && !dead) {
    // An inline element is hit on the pieces of its text only.
    if (n->parent && n->parent->ls.kind == kindText)
      for (const Rect& f : n->frags) hits.push_back({st, f, n->flags, true});
    else
      hits.push_back({st, {n->x, n->y, n->w, n->h}, n->flags});
  }

  if ((n->flags & flagFocusable) && !n->IsDisabled() && !dead) focus.focusOrder.push_back(n->id);

  // An element's own clip narrows its children only; its visible rectangle above used the clip
  // handed down.
  Rect childClip = clip;
  if (st->clips) childClip = intersect(transformRect(n->world, st->clipRect), clip);
  if (st->selfClips) childClip = intersect(transformRect(n->world, st->selfClip), childClip);

  // Only the outermost text element places inline content, since text nested in it belongs to the
  // same flow.
  if (n->ls.kind == kindText && n->first && !(n->parent && n->parent->ls.kind == kindText)) placeInline(n);
  if (n->zOrder && !overlay && this->geom.installed.zOrder) {
    commitByZ(n, invisible, childClip);
  } else {
    // Children in the flow go first and absolute ones second, so the latter come later in both the
    // hit list and the focus order. The overlay child gets the whole window as its clip.
    for (node* ch = n->first; ch; ch = ch->next)
      if (!(ch->flags & flagAbsolute)) commitElement(ch, invisible, childClip);
    for (node* ch = n->first; ch; ch = ch->next)
      if (ch->flags & flagAbsolute) commitElement(ch, invisible, ch->id == kOverlayID ? Rect{0, 0, c.w, c.h} : childClip);
  }

  if (n->ls.sticky && !(n->flags & flagAbsolute) && n->parent && n->parent->ls.kind != kindText)
    this->geom.stickyBlocks.push_back({hitFrom, hits.size()});
  // Must follow the children, whose ink and noCull it reads.
  setInk(n, b);
  inkStale = false;
}

// The ink rectangle (left, top, right, bottom in window points) of n: its
// box grown by its shadows' and focus ring's reach, united with its
// children's; and whether painting may reach outside it (noCull).
void engine::setInk(node* n, Rect b) {
  const float inf = std::numeric_limits<float>::infinity();
  if (n->hidden) {
    // An inverted, infinite rectangle stands for no ink: it fails the left < right test in the
    // parent's loop and so adds nothing there.
    n->ink = {inf, inf, -inf, -inf};
    n->noCull = false;
    return;
  }
  const nodePaint* look = n->paintOf();
  const Theme* th = c.window ? c.window : c.theme;
  float offset = look && (look->ringSet & 0x1) ? look->ringOffset : (th ? th->FocusRingOffset : 0);
  float width = th && th->FocusRingWidth > 0 ? th->FocusRingWidth : 2;
  // Room for the focus ring plus one point, and at least 4: offset 1 and width 2 need exactly 4,
  // offset 3 needs 6. Shadows come on top.
  float m = shadowReach(n) + std::max(4.0f, offset + width + 1);
  n->ink = {b.X - m, b.Y - m, b.X + b.W + m, b.Y + b.H + m};
  bool parentText = n->parent && n->parent->ls.kind == kindText;
  const nodeGeom* geo = n->sideOf<nodeGeom>();
  bool noCull = parentText || (n->ls.kind == kindText && n->first) || (look && look->blur > 0) ||
                (geo && geo->effect) || (n->flags & (flagDividers | flagDebug));
  for (node* ch = n->first; ch; ch = ch->next) {
    const auto& k = ch->ink;
    if (k[0] < k[2] && k[1] < k[3]) {
      n->ink[0] = std::min(n->ink[0], k[0]);
      n->ink[1] = std::min(n->ink[1], k[1]);
      n->ink[2] = std::max(n->ink[2], k[2]);
      n->ink[3] = std::max(n->ink[3], k[3]);
    }
    // One such child marks all its ancestors, since skipping an ancestor by its ink would skip the
    // child with it.
    noCull = noCull || ch->noCull;
  }
  n->noCull = noCull;
}

void engine::noteNativeGlass(node* n, Rect clip, bool invisible, const NativeGlassSpec& g) {
  if (invisible || commitHidden) return;
  Rect b = transformRect(n->world, {0, 0, n->w, n->h});
  if (!(b.W > 0 && b.H > 0)) return;
  // Frame below carries the whole box and Clip the part still visible; an element clipped away
  // entirely is not placed.
  Rect seen = intersect(b, clip);
  if (!(seen.W > 0 && seen.H > 0)) return;
  platform::GlassPlacement p;
  p.ID = n->id;
  p.Frame = {b.X, b.Y, b.W, b.H};
  p.Clip = {seen.X, seen.Y, seen.W, seen.H};
  for (size_t i = 0; i < 4; i++) p.Radii[i] = n->radius[i];
  // The single radius is the largest of the four corners.
  p.CornerRadius = *std::max_element(p.Radii.begin(), p.Radii.end());
  p.Style = g.Style;
  // 8-bit straight RGBA; the wide part is the renderer's only.
  if (g.Tint.A > 0) p.Tint = platform::Color{g.Tint.R, g.Tint.G, g.Tint.B, g.Tint.A};
  glassPlaces.push_back(p);
}

void engine::placeNativeGlass() {
  // After the last glass element goes, placeGlass runs once more with an empty list to replace the
  // placements shown; from then on this returns early.
  if (glassPlaces.empty() && !glassShown) return;
  h->placeGlass(glassPlaces);
  glassShown = !glassPlaces.empty();
}

}  // namespace ruvo::ui
