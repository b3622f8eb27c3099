// Node operations: tree links and the setters of box, placement, scrolling,
// behaviour, paint and text properties.
#include "ruvo/ui/node.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>

#include "base/scope_exit.h"
#include "ruvo/ui/inline.h"
#include "ruvo/ui/internal.h"

namespace ruvo::ui {

// Flags shared by the whole engine. Setters switch one on when an element first asks for the
// feature, and nothing here switches it off again. The node must belong to a context, since
// neither pointer is checked.
features& installed(const node* n) { return n->c->rt->installed; }

namespace {

// Turns a policy of the engine's text system on at its first use in the engine.
void useText(const node* n, bool features::*used, void (text::System::*use)()) {
  features& f = installed(n);
  // The flag and the call belong together: later elements stop here, so the text system is told
  // once per engine.
  if (f.*used) return;
  f.*used = true;
  (n->c->rt->text->*use)();
}

}  // namespace

namespace {

// The plain-value runs of a node record: from its start to the layout
// style's strings, and from the layout's measurements to the slot hint.
// Everything in them is copied from a fresh record by reset; the members
// around them own storage and are cleared one by one (node.h keeps that
// order: a member with storage added inside a run must move out of it).
struct freshNode {
  node n;
  size_t head, mid, midEnd;
  // The offsets are measured on a real node. Each run ends just before the member named last, so
  // hintSt itself is not copied and keeps its value through a reset.
  freshNode() {
    auto at = [this](const void* p) {
      return size_t(static_cast<const unsigned char*>(p) - reinterpret_cast<const unsigned char*>(&n));
    };
    head = at(&n.ls.text);
    mid = at(&n.laid);
    midEnd = at(&n.hintSt);
  }
};
// reset clears these strings by hand and goes on copying at laid. A field added after spans would
// be neither copied nor cleared, and would carry its value into the next element that uses the
// record.
static_assert(offsetof(layoutStyle, ellipsis) > offsetof(layoutStyle, text) &&
                  offsetof(layoutStyle, spans) > offsetof(layoutStyle, ellipsis) &&
                  offsetof(layoutStyle, spans) + sizeof(std::string) == sizeof(layoutStyle),
              "the layout style's strings close the record");

}  // namespace

// Makes a used record equal to a new one without giving its memory back: plain values are copied
// in two blocks from a fresh node, and the members that own storage are emptied one by one.
void node::reset() {
  static const freshNode fresh;
  // This comes before the copying because sideLive tells which side records are in use, and the
  // copy puts plain values back to their fresh state. The side records are cleared, not freed.
  for (int i = 0; i < kSides; i++)
    if ((sideLive >> i) & 1) side[size_t(i)]->clear();
  auto* self = reinterpret_cast<unsigned char*>(this);
  const auto* from = reinterpret_cast<const unsigned char*>(&fresh.n);
  std::memcpy(self, from, fresh.head);
  std::memcpy(self + fresh.mid, from + fresh.mid, fresh.midEnd - fresh.mid);
  // The members with storage: emptied, keeping their capacity; each is
  // written only when it holds something, so a record that never used
  // them is not written there at all.
  if (!ls.text.empty()) ls.text.clear();
  if (!ls.ellipsis.empty()) ls.ellipsis.clear();
  if (!ls.spans.empty()) ls.spans.clear();
  if (tl) tl.reset();
  if (!key.empty()) key.clear();
  if (!label.empty()) label.clear();
  if (!widget.empty()) widget.clear();
  if (!description.empty()) description.clear();
  if (!frags.empty()) frags.clear();
  if (valueInput) valueInput = nullptr;
  if (styleFn) styleFn = nullptr;
  if (webView) webView.reset();
}

// A field added to this record needs a line here as well, or its value would show up on the next
// element that reuses the record. Clearing the shadows keeps their capacity, while the shared
// objects are let go.
void nodePaint::clear() {
  grad = {};
  stripes = {};
  shadows.clear();
  material.reset();
  grads.reset();
  blur = 0;
  undimmed = false;
  paintFn = nullptr;
  paintAfterFn = nullptr;
  hitFn = nullptr;
  objectFn = nullptr;
  ringOffset = 0;
  ringColor = {};
  ringSet = 0;
  barInset = {};
  barStyle.reset();
  keepScrollbars = false;
  hiddenScrollbars = barBits::none;
  barsFrom = nullptr;
  edgeMarginSet = false;
  edgeMargin = 0;
}

// Assigning a fresh style would drop the strings' buffers. They are moved out first, emptied, and
// moved back, so the next element can fill them without allocating.
void nodeText::clear() {
  std::string family = std::move(ts.family), features = std::move(ts.features), lang = std::move(ts.lang);
  ts = {};
  family.clear();
  features.clear();
  lang.clear();
  ts.family = std::move(family);
  ts.features = std::move(features);
  ts.lang = std::move(lang);
}

// Resolves a minimum against the size a that percentages refer to; the second value tells whether
// there is a limit at all. With both parts set the larger wins: 50 px and 50% give 100 for a = 200
// and 50 for a = 60. A negative a means that the size is not known, and then only the pixel part
// counts.
std::pair<float, bool> bound::lower(float a) const {
  if (!any(set)) return {0, false};
  if (any(set & boundSet::pct) && a >= 0) {
    float v = a * (pct / 100);
    if (any(set & boundSet::px)) v = std::max(px, v);
    return {v, true};
  }
  if (any(set & boundSet::pct)) return {px, any(set & boundSet::px)};
  return {px, true};
}

// The counterpart for a maximum, where the smaller part wins: 50 px and 50% give 50 for a = 200
// and 30 for a = 60.
std::pair<float, bool> bound::upper(float a) const {
  if (!any(set)) return {0, false};
  if (any(set & boundSet::pct) && a >= 0) {
    float v = a * (pct / 100);
    if (any(set & boundSet::px)) v = std::min(px, v);
    return {v, true};
  }
  if (any(set & boundSet::pct)) return {px, any(set & boundSet::px)};
  return {px, true};
}

// Reverses encode. The code 37 is 36 after taking off the one, which gives anchor 36 / 15 = 2 on
// the target and 36 % 15 = 6 on the element. Zero means no attachment and reads as top left twice.
std::pair<Anchor, Anchor> anchors(attachment v) {
  if (v == 0) return {AnchorTopLeft, AnchorTopLeft};
  return {Anchor((v - 1) / 15), Anchor((v - 1) % 15)};
}

namespace {
// Anchors 0 to 8 form a grid of three rows, so mirroring keeps the row and reverses the column: 3
// becomes 5. The two groups after it, 9 to 11 and 12 to 14, change places.
Anchor flipH(Anchor a) {
  int v = int(a);
  if (v <= 8) return Anchor(v / 3 * 3 + (2 - v % 3));
  if (v <= 11) return Anchor(v + 3);
  return Anchor(v - 3);
}
// Here the column stays and the row is reversed: 1 becomes 7. In the two side groups the first and
// last anchors swap, while 10 and 13 are in the middle and stay.
Anchor flipV(Anchor a) {
  int v = int(a);
  if (v <= 8) return Anchor((2 - v / 3) * 3 + v % 3);
  if (v == 9 || v == 12) return Anchor(v + 2);
  if (v == 11 || v == 14) return Anchor(v - 2);
  return a;
}
// The added one keeps 0 free for an element that is not attached. The largest code is 1 + 14 × 15
// + 14 = 225.
attachment encode(Anchor at, Anchor self) { return attachment(1 + int(at) * 15 + int(self)); }
}  // namespace

// Both anchors are mirrored, which moves the element to the opposite side of its target: its top
// centre on the target's bottom centre, (7, 1), turns vertically into (1, 7), above it.
attachment flipped(attachment v, bool horizontal, bool vertical) {
  if (v == 0) return 0;
  auto [at, self] = anchors(v);
  if (horizontal) at = flipH(at), self = flipH(self);
  if (vertical) at = flipV(at), self = flipV(self);
  return encode(at, self);
}

// Expands the CSS shorthand in the order top, right, bottom, left: {8, 16} gives 8 above and below
// and 16 at the sides. An empty list or more than four values gives zero on every side.
std::array<float, 4> sides(std::initializer_list<float> v) {
  const float* a = v.begin();
  switch (v.size()) {
    case 1:
      return {a[0], a[0], a[0], a[0]};
    case 2:
      return {a[0], a[1], a[0], a[1]};
    case 3:
      return {a[0], a[1], a[2], a[1]};
    case 4:
      return {a[0], a[1], a[2], a[3]};
    default:
      return {0, 0, 0, 0};
  }
}

// ---- tree ----

void node::add(node* n) {
  // A new child makes the ancestors' intrOK out of date. The loop stops at the first one already
  // clear, which relies on nothing above a cleared node still being set.
  for (node* p = this; p && p->intrOK; p = p->parent) p->intrOK = 0;
  n->parent = this;
  // Taken from the parent as it is now, so a node has to be linked into the tree before its own
  // children are added.
  n->depth = depth + 1;
  // Covers a child that was absolute before it was linked; markAbsolute covers one that becomes so
  // afterwards.
  if (n->flags & flagAbsolute) ls.absoluteChild = true;
  if (n->zIndex != 0) zOrder = true;
  // Appending keeps children in the order they were made. n->next is not written, so n must not be
  // part of a list already.
  if (last)
    last->next = n;
  else
    first = n;
  last = n;
  nchild++;
}

// While f runs, this node is the context's parent, so the elements f creates are added below it.
// The guards put the old values back even if f throws. Without a context f is not called.
node* node::Children(ChildrenFn f) {
  if (!c) return this;
  node* saved = c->parent;
  c->parent = this;
  base::ScopeExit r([ctx = c, saved] { ctx->parent = saved; });
  if (themed) {
    const Theme *savedTheme = c->theme, *savedWindow = c->window;
    c->theme = themed;
    base::ScopeExit b([ctx = c, savedTheme, savedWindow] {
      // If the window's theme was in force on entry, its present value is restored instead of the
      // saved pointer, so a window theme replaced while f ran stays in force for the siblings that
      // follow.
      ctx->theme = savedTheme == savedWindow ? ctx->window : savedTheme;
    });
    f();
  } else {
    f();
  }
  // Inline text is put together from the children, so it has to wait until f has added them.
  if (ls.kind == kindText && first) inlineText(this);
  return this;
}

void node::markAbsolute() {
  flags |= flagAbsolute;
  if (parent) parent->ls.absoluteChild = true;
}

// Disabling is inherited: an element whose own flag is clear still counts as disabled below a
// disabled ancestor.
bool node::IsDisabled() const {
  for (const node* p = this; p; p = p->parent)
    if (p->flags & flagDisabled) return true;
  return false;
}

// Answers from the retained state, not from the size set on this node. For a rotated element the
// result is the upright rectangle around it, and without state or with a closed window it is
// empty.
Rect node::Bounds() const {
  if (!c || !c->rt || c->rt->closed || !st) return {};
  scene::Rect b = st->world.Bounds({0, 0, st->w, st->h});
  return {b.X, b.Y, b.W, b.H};
}

// Prefers the placement found for this node, then the retained one, and last the one asked for.
// The retained placement counts only if it answered the same request; otherwise it would report a
// side chosen for other anchors.
std::pair<Anchor, Anchor> node::AttachedAnchors() const {
  attachment v = placed;
  if (v == 0 && attach != 0 && c && c->rt && !c->rt->closed && st && st->asked == attach) v = st->placed;
  if (v == 0) v = attach;
  return anchors(v);
}

bool node::WindowDoubleClicked() {
  if (!c || !c->rt || !st || c->rt->closed) return false;
  // Set ahead of the checks, so the element is marked as handling double clicks even when this
  // call returns false.
  handleDoubleClick = true;
  if (IsDisabled() || (st->flags & flagDisabled) || st->doubleClicks == 0) return false;
  c->rt->consumed = true;
  return true;
}

// ---- flow and alignment ----

node* node::Row() {
  ls.row = true;
  ls.grid = false;
  // Centring is only a default for rows: an alignment chosen before Row stays, and one chosen
  // afterwards replaces it.
  if (ls.align == AlignUnset) ls.align = AlignCenter;
  return this;
}
node* node::Column() {
  ls.row = false;
  ls.grid = false;
  return this;
}
node* node::Reverse() { return ls.reverse = true, this; }
node* node::Wrap() { return ls.wrap = true, this; }
node* node::WrapReverse() { return ls.wrap = ls.wrapReverse = true, this; }
node* node::Gap(float v) { return ls.gapX = ls.gapY = v, this; }
node* node::GapX(float v) { return ls.gapX = v, this; }
node* node::GapY(float v) { return ls.gapY = v, this; }
node* node::Justify(Align a) { return ls.justify = a, this; }
node* node::AlignItems(Align a) { return ls.align = a, this; }
node* node::AlignSelf(Align a) { return ls.self = a, this; }
node* node::AlignContent(Align a) { return ls.alignContent = a, this; }
node* node::Center() { return ls.justify = ls.align = AlignCenter, this; }

// ---- spacing ----

node* node::Padding(std::initializer_list<float> v) {
  ls.pad = sides(v);
  // Writing sides 1 and 3 directly cancels the two padding bits in logical, so the latest setter
  // wins. PaddingY leaves the bits alone because it writes only top and bottom.
  ls.logical &= uint8_t(~0x3);
  return this;
}
node* node::PaddingX(float v) {
  ls.pad[1] = ls.pad[3] = v;
  ls.logical &= uint8_t(~0x3);
  return this;
}
node* node::PaddingY(float v) { return ls.pad[0] = ls.pad[2] = v, this; }
node* node::Margin(std::initializer_list<float> v) {
  ls.margin = sides(v);
  // Margins use the bits 0xc in the same way, and MarginY again leaves them as they are.
  ls.logical &= uint8_t(~0xc);
  return this;
}
node* node::MarginX(float v) {
  ls.margin[1] = ls.margin[3] = v;
  ls.logical &= uint8_t(~0xc);
  return this;
}
node* node::MarginY(float v) { return ls.margin[0] = ls.margin[2] = v, this; }

// ---- size ----

node* node::Width(float v) { return ls.width = {v, unit::points}, this; }
node* node::Height(float v) { return ls.height = {v, unit::points}, this; }
node* node::Size(float w_, float h_) {
  ls.width = {w_, unit::points};
  ls.height = {h_, unit::points};
  return this;
}
node* node::WidthPercent(float p) { return ls.width = {p, unit::percent}, this; }
node* node::HeightPercent(float p) { return ls.height = {p, unit::percent}, this; }
node* node::FillWidth() { return ls.width = {100, unit::percent}, this; }
node* node::FillHeight() { return ls.height = {100, unit::percent}, this; }
node* node::Fill() {
  ls.width = ls.height = {100, unit::percent};
  return this;
}
namespace {
// Pixels and percent are stored side by side with a bit for each, so MinWidth and MinWidthPercent
// can both hold; bound::lower and bound::upper combine them. Width has a single value with a unit,
// where the last call replaces the other.
void setPx(bound& b, float v) {
  b.px = v;
  b.set |= boundSet::px;
}
void setPct(bound& b, float p) {
  b.pct = p;
  b.set |= boundSet::pct;
}
}  // namespace
node* node::MinWidth(float v) { return setPx(ls.minW, v), this; }
node* node::MinHeight(float v) { return setPx(ls.minH, v), this; }
node* node::MaxWidth(float v) { return setPx(ls.maxW, v), this; }
node* node::MaxHeight(float v) { return setPx(ls.maxH, v), this; }
node* node::MinWidthPercent(float p) { return setPct(ls.minW, p), this; }
node* node::MinHeightPercent(float p) { return setPct(ls.minH, p), this; }
node* node::MaxWidthPercent(float p) { return setPct(ls.maxW, p), this; }
node* node::MaxHeightPercent(float p) { return setPct(ls.maxH, p), this; }
node* node::Grow(float g) {
  ls.grow = g;
  // With a zero basis growing siblings share the whole space and not just what their contents
  // leave over. In a 300 wide flex row, contents of 100 and 20 that both grow by 1 get 150 each
  // instead of 190 and 110. A basis already set is kept.
  if (ls.basis.u == unit::automatic) ls.basis = {0, unit::percent};
  return this;
}
node* node::Shrink(float s) { return ls.shrink = s, this; }
node* node::Basis(float v) { return ls.basis = {v, unit::points}, this; }
node* node::BasisPercent(float p) { return ls.basis = {p, unit::percent}, this; }
node* node::AspectRatio(float r) { return ls.aspect = r, this; }

// ---- placement ----

node* node::Absolute() { return markAbsolute(), this; }
node* node::Top(float v) { return ls.inset[0] = {v, unit::points}, this; }
node* node::Bottom(float v) { return ls.inset[2] = {v, unit::points}, this; }
node* node::Right(float v) {
  ls.inset[1] = {v, unit::points};
  // Which bit stands for this side depends on the direction: 0x40 when bit 0x1 of dir is set,
  // otherwise 0x80, and Left has them the other way round. The direction is read at the time of
  // the call, so it has to be set first.
  ls.logical &= uint8_t(~((ls.dir & 0x1) ? 0x40 : 0x80));
  return this;
}
node* node::Left(float v) {
  ls.inset[3] = {v, unit::points};
  ls.logical &= uint8_t(~((ls.dir & 0x1) ? 0x80 : 0x40));
  return this;
}
node* node::TopPercent(float p) { return ls.inset[0] = {p, unit::percent}, this; }
node* node::BottomPercent(float p) { return ls.inset[2] = {p, unit::percent}, this; }
node* node::RightPercent(float p) {
  ls.inset[1] = {p, unit::percent};
  ls.logical &= uint8_t(~((ls.dir & 0x1) ? 0x40 : 0x80));
  return this;
}
node* node::LeftPercent(float p) {
  ls.inset[3] = {p, unit::percent};
  ls.logical &= uint8_t(~((ls.dir & 0x1) ? 0x80 : 0x40));
  return this;
}
node* node::Attach(Anchor at, Anchor self) {
  markAbsolute();
  // Values past the last anchor are cut to it. Without the limit, a self of 15 would spill over in
  // the code and decode as the next target anchor with self 0.
  attach = encode(std::min(at, AnchorBottomEnd), std::min(self, AnchorBottomEnd));
  return this;
}
node* node::AttachTo(node* t, Anchor at, Anchor self) {
  // Without a target the element is left as it was, not even made absolute.
  if (!t) return this;
  markAbsolute();
  attach = encode(std::min(at, AnchorBottomEnd), std::min(self, AnchorBottomEnd));
  popover = t;
  // A direction of its own stays; otherwise the element takes the target's.
  if (!(ls.dir & 0x2)) ls.dir = uint8_t((ls.dir & ~0x1) | (t->ls.dir & 0x1));
  return this;
}
node* node::AttachEdgeMargin(float m) {
  paintFor().edgeMargin = std::max(m, 0.0f);
  // Lets a margin of 0 that was asked for be told apart from no margin set.
  paintFor().edgeMarginSet = true;
  return this;
}
node* node::AttachedOrigin() { return originAttached = true, this; }

// ---- scrolling ----

node* node::Scrollbars(bool show) {
  if (show)
    paintFor().hiddenScrollbars &= ~barBits::all;
  else
    paintFor().hiddenScrollbars |= barBits::all;
  return this;
}
node* node::ScrollbarAxes(bool x_, bool y_) {
  // Keeps the bits that Scrollbars sets and replaces the rest, so bars hidden as a whole stay
  // hidden when the axes are chosen afterwards.
  paintFor().hiddenScrollbars &= barBits::all;
  if (!x_) paintFor().hiddenScrollbars |= barBits::x;
  if (!y_) paintFor().hiddenScrollbars |= barBits::y;
  return this;
}
node* node::KeepScrollbars(bool keep) { return paintFor().keepScrollbars = keep, this; }
node* node::ScrollbarInsets(std::initializer_list<float> v) { return paintFor().barInset = sides(v), this; }
node* node::ScrollbarStyle(const ui::ScrollbarStyle& s) {
  // Stores a copy, so the caller's style need not outlive the call.
  paintFor().barStyle = std::make_shared<const ui::ScrollbarStyle>(s);
  return this;
}

// ---- clipping, visibility, behaviour ----

node* node::Clip() { return flags |= flagClipX | flagClipY, this; }
node* node::ClipX() { return flags |= flagClipX, this; }
node* node::ClipY() { return flags |= flagClipY, this; }
node* node::Invisible() { return flags |= flagInvisible, this; }
node* node::Hidden(bool v) { return hidden = v, this; }
node* node::IgnoreInput(bool b) { return ignoreInput = b, this; }
node* node::AccessHidden(bool b) { return accessHidden = b, this; }
node* node::AccessDisabled(bool b) { return accessDisabled = b, this; }
node* node::Debug() { return flags |= flagDebug, this; }
node* node::Focusable() { return flags |= flagFocusable, this; }
// Both values make the element focusable: with false it can still take the focus but is marked as
// no tab stop.
node* node::TabStop(bool stop) {
  flags |= flagFocusable;
  if (stop)
    flags &= ~flagNoTabStop;
  else
    flags |= flagNoTabStop;
  return this;
}
node* node::KeepFocus() { return flags |= flagKeepFocus, this; }
node* node::DragWindow() { return flags |= flagDragWindow, this; }
node* node::PassThrough() { return flags |= flagPassThrough, this; }
// Changes the element's own flag only, so Disabled(false) does not enable an element below a
// disabled ancestor.
node* node::Disabled(bool d) {
  if (d)
    flags |= flagDisabled;
  else
    flags &= ~flagDisabled;
  return this;
}
// Stored the other way round, so that a cleared paint record, where undimmed is false, means
// dimming.
node* node::DimDisabled(bool dim) { return paintFor().undimmed = !dim, this; }
node* node::HitTest(HitFunc f) { return paintFor().hitFn = std::move(f), this; }
node* node::Label(std::string_view s) { return label.assign(s), this; }
node* node::MaximizeButton() {
  maximizeButton = true;
  installed(this).maximizeHook = true;
  return this;
}
node* node::Sticky() { return ls.sticky = true, this; }

// ---- background, border, shape ----

node* node::Background(Color col) {
  bg = col;
  // A plain colour replaces a gradient. Stripes or a material remain the fill, and the colour is
  // stored beside them.
  if (fill == fillLinear || fill == fillConic || fill == fillRadial) fill = fillSolid;
  return this;
}
node* node::Gradient(Color from, Color to, float angle) {
  paintFor().grad = ui::LinearGradient{from, to, angle, 0, 0, false, nullptr};
  fill = fillLinear;
  return this;
}
node* node::LinearGradient(const ui::LinearGradient& g) {
  paintFor().grad = g;
  fill = fillLinear;
  return this;
}
namespace {
// Background and border gradients share one record, created on first use, so setting one keeps the
// other.
gradients& gradsOf(node* n) {
  if (!n->paintFor().grads) n->paintFor().grads = std::make_shared<gradients>();
  return *n->paintFor().grads;
}
}  // namespace
node* node::ConicGradient(const ui::ConicGradient& g) {
  gradsOf(this).conic = g;
  fill = fillConic;
  return this;
}
node* node::RadialGradient(const ui::RadialGradient& g) {
  gradsOf(this).radial = g;
  fill = fillRadial;
  return this;
}
node* node::Stripes(Color col, float width, float gap, float angle) {
  paintFor().stripes = {col, width, gap, angle};
  fill = fillStripes;
  return this;
}
node* node::Border(float width, Color col) {
  ls.border = {width, width, width, width};
  borderC = col;
  ls.logical &= uint8_t(~0x30);
  return this;
}
node* node::BorderWidth(std::initializer_list<float> v) {
  ls.border = sides(v);
  ls.logical &= uint8_t(~0x30);
  return this;
}
node* node::BorderColor(Color col) { return borderC = col, this; }
node* node::BorderStyle(ui::BorderStyle s) { return borderStyle = s, this; }
node* node::BorderLinearGradient(const ui::LinearGradient& g) {
  gradsOf(this).borderLinear = g;
  // gradsOf has just made sure that grads exists. The number picks the border gradient in force, 1
  // for linear and 2 for conic, so the later call wins.
  paintFor().grads->border = 1;
  return this;
}
node* node::BorderConicGradient(const ui::ConicGradient& g) {
  gradsOf(this).borderConic = g;
  paintFor().grads->border = 2;
  return this;
}
node* node::Dividers(float width, Color col) {
  // The negated test refuses a NaN width together with zero and negative ones.
  if (!(width > 0) || col.A == 0 || !c) return this;
  flags |= flagDividers;
  // Dividers are listed in the context with their node, so calling this twice adds two entries.
  c->dividers.push_back({this, width, col});
  return this;
}
node* node::Radius(std::initializer_list<float> v) {
  // Takes one radius for all corners or four separate ones. With other counts the radius stays as
  // it was, unlike sides, which falls back to zeros.
  if (v.size() == 1)
    radius = {*v.begin(), *v.begin(), *v.begin(), *v.begin()};
  else if (v.size() == 4)
    std::copy(v.begin(), v.end(), radius.begin());
  return this;
}
node* node::Shadow(float x_, float y_, float b, float spread, Color col) {
  // Shadows add up from call to call, outer and inset ones in the same list, and NoShadow removes
  // both kinds.
  paintFor().shadows.push_back({x_, y_, b, spread, col, false});
  return this;
}
node* node::InsetShadow(float x_, float y_, float b, float spread, Color col) {
  paintFor().shadows.push_back({x_, y_, b, spread, col, true});
  return this;
}
node* node::NoShadow() { return paintFor().shadows.clear(), this; }
// A negative radius becomes 0, which paintEffect takes as no blur.
node* node::Blur(float r) { return paintFor().blur = std::max(r, 0.0f), this; }
node* node::Opacity(float o) {
  installed(this).groupOpacity = true;
  // Limits the value to 0 to 1, so 1.5 is stored as 1, while NaN is passed on unchanged.
  opacity = std::isnan(o) ? o : std::max(std::min(o, 1.0f), 0.0f);
  opacitySet = true;
  return this;
}
node* node::Material(std::shared_ptr<ui::Material> m) {
  paintFor().material = std::move(m);
  fill = fillMaterial;
  return this;
}

// ---- pointer, focus ring, custom painting ----

node* node::Cursor(ui::Cursor cur) { return cursor = uint8_t(uint8_t(cur) + 1), this; }
node* node::FocusRing(bool show) {
  if (show)
    flags &= ~flagNoFocusRing;
  else
    flags |= flagNoFocusRing;
  return this;
}
node* node::FocusRingOffset(float d) {
  paintFor().ringOffset = d;
  // Offset and colour have separate bits, so setting one does not claim that the other was chosen
  // too.
  paintFor().ringSet |= 0x1;
  return this;
}
node* node::FocusRingColor(Color col) {
  paintFor().ringColor = col;
  paintFor().ringSet |= 0x2;
  return this;
}
node* node::Draw(PaintFunc f) { return paintFor().paintFn = std::move(f), this; }
node* node::DrawOver(PaintFunc f) { return paintFor().paintAfterFn = std::move(f), this; }
node* node::DrawObjects(ObjectFunc f) {
  installed(this).textObjects = true;
  paintFor().objectFn = std::move(f);
  return this;
}

// ---- text style ----

node* node::Font(std::string_view family) {
  tsFor().family.assign(family);
  // Each text setter writes its value and its bit: resolvedText takes only values whose bit is set
  // and looks to the ancestors for the rest.
  tsFor().set |= tsFamily;
  return this;
}
node* node::FontSize(float size) {
  tsFor().size = size;
  tsFor().set |= tsSize;
  return this;
}
node* node::FontWeight(int wt) {
  tsFor().weight = wt;
  tsFor().set |= tsWeight;
  return this;
}
node* node::Bold() { return FontWeight(700); }
node* node::Italic() {
  tsFor().italic = true;
  tsFor().set |= tsItalic;
  return this;
}
node* node::TextColor(Color col) {
  tsFor().color = col;
  tsFor().set |= tsColor;
  return this;
}
node* node::LineHeight(float m) {
  tsFor().lineHeight = m;
  // The multiple and the fixed height share one number and one bit, and fixedLine tells which is
  // meant. Both setters must write it, or 20 points could be read as 20 times the size.
  tsFor().fixedLine = false;
  tsFor().set |= tsLineHeight;
  return this;
}
node* node::FixedLineHeight(float pt) {
  tsFor().lineHeight = pt;
  tsFor().fixedLine = true;
  tsFor().set |= tsLineHeight;
  return this;
}
node* node::TextAlign(Align a) {
  tsFor().align = a;
  tsFor().set |= tsAlign;
  return this;
}
namespace {
// The kinds of underline share one bit and are inherited as a unit, so every flag is written here
// and a wavy line set earlier does not remain under a dotted one.
node* underline(node* n, bool wavy, bool dotted) {
  n->tsFor().underline = true;
  n->tsFor().wavy = wavy;
  n->tsFor().dotted = dotted;
  n->tsFor().solid = false;
  n->tsFor().set |= tsUnderline;
  return n;
}
}  // namespace
node* node::Underline() { return underline(this, false, false); }
node* node::WavyUnderline() { return underline(this, true, false); }
node* node::DottedUnderline() { return underline(this, false, true); }
node* node::Strikethrough() {
  tsFor().strike = true;
  tsFor().set |= tsStrike;
  return this;
}
node* node::LetterSpacing(float s) {
  tsFor().spacing = s;
  tsFor().set |= tsSpacing;
  return this;
}
// Joins the features with commas, so "tnum" and "zero" give "tnum,zero". A new call replaces the
// list, and an empty one still sets the bit, which overrides the features of the ancestors.
node* node::FontFeatures(std::initializer_list<std::string_view> fs) {
  tsFor().features.clear();
  bool firstOne = true;
  for (auto f : fs) {
    if (!firstOne) tsFor().features += ",";
    firstOne = false;
    tsFor().features += f;
  }
  tsFor().set |= tsFeatures;
  return this;
}
node* node::DecorationColor(Color col) {
  tsFor().decoColor = col;
  tsFor().set |= tsDecoColor;
  return this;
}
node* node::DecorationThickness(float t) {
  tsFor().decoThick = t;
  tsFor().set |= tsDecoThick;
  return this;
}
node* node::TextBackground(Color col) {
  tsFor().background = col;
  tsFor().set |= tsBackground;
  return this;
}
node* node::SelectionColor(Color col) {
  tsFor().selection = col;
  tsFor().set |= tsSelection;
  return this;
}
node* node::Lang(std::string_view tag) {
  tsFor().lang.assign(tag);
  // An empty tag takes the element's own language away, so the ancestors' language applies again.
  if (tag.empty())
    tsFor().set &= ~tsLang;
  else
    tsFor().set |= tsLang;
  return this;
}
node* node::UnderlineOffset(float d) {
  tsFor().decoOffset = d;
  tsFor().set |= tsDecoOffset;
  return this;
}
node* node::CaretColor(Color col) {
  tsFor().caret = col;
  tsFor().set |= tsCaret;
  return this;
}
node* node::TextStroke(float width, Color col) {
  installed(this).textStrokes = true;
  tsFor().strokeWidth = std::max(width, 0.0f);
  tsFor().strokeColor = col;
  tsFor().set |= tsStroke;
  return this;
}
node* node::TabSize(float d) {
  tsFor().tabSize = std::max(d, 0.0f);
  tsFor().set |= tsTabSize;
  // The bit above is set for 0 as well, to override an inherited size, but only a positive size
  // needs the text system's tab support.
  if (d > 0) useText(this, &features::tabSize, &text::System::UseTabSize);
  return this;
}
node* node::TextShadow(float x_, float y_, float b, Color col) {
  installed(this).textShadows = true;
  // Only the blur is kept from going negative; the offsets may point in any direction.
  tsFor().shadow = {x_, y_, std::max(b, 0.0f), col};
  tsFor().set |= tsShadow;
  return this;
}

// ---- text layout ----

node* node::MaxLines(int n) { return ls.maxLines = n, this; }
node* node::SingleLine() {
  ls.single = true;
  ls.maxLines = 1;
  return this;
}
node* node::NoWrap() { return ls.noWrap = true, this; }
node* node::Balance() { return ls.balance = true, this; }
node* node::Pretty() {
  ls.pretty = true;
  useText(this, &features::pretty, &text::System::UsePretty);
  return this;
}
node* node::PreserveSpaces() { return ls.keepSpaces = true, this; }
node* node::Ellipsis(std::string_view s) { return ls.ellipsis.assign(s), this; }
node* node::TruncateMiddle() {
  ls.middle = true;
  useText(this, &features::truncateMiddle, &text::System::UseTruncateMiddle);
  return this;
}

// ---- text style resolution ----

Color resolvedColor(const node* n) {
  // The nearest element with a colour of its own wins, starting with n. This avoids building a
  // whole style, strings included, when only the colour is needed.
  for (; n; n = n->parent)
    if (const textStyle* own = n->tsOf(); own && (own->set & tsColor)) return own->color;
  return {};
}

// Builds the style in force by walking from the element to the root and filling in what is still
// open, so nearer elements win. It stops early once every property is found; those nobody set keep
// their defaults, with their bits clear.
textStyle resolvedText(const node* n) {
  textStyle r;
  for (; n && r.set != tsAll; n = n->parent) {
    const textStyle* own = n->tsOf();
    if (!own) continue;
    // Takes what this element sets and no nearer one did. If the child set the size and the parent
    // sets size and colour, only the colour is taken from the parent.
    uint32_t take = own->set & ~r.set;
    if (!take) continue;
    const textStyle& s = *own;
    if (take & tsFamily) r.family = s.family;
    if (take & tsSize) r.size = s.size;
    if (take & tsWeight) r.weight = s.weight;
    if (take & tsItalic) r.italic = s.italic;
    if (take & tsColor) r.color = s.color;
    // Values that share a bit are copied together; a height taken without fixedLine could change
    // from a multiple into points.
    if (take & tsLineHeight) r.lineHeight = s.lineHeight, r.fixedLine = s.fixedLine;
    if (take & tsAlign) r.align = s.align;
    if (take & tsUnderline) r.underline = s.underline, r.wavy = s.wavy, r.dotted = s.dotted, r.solid = s.solid;
    if (take & tsStrike) r.strike = s.strike;
    if (take & tsSpacing) r.spacing = s.spacing;
    if (take & tsFeatures) r.features = s.features;
    if (take & tsLang) r.lang = s.lang;
    if (take & tsDecoColor) r.decoColor = s.decoColor;
    if (take & tsDecoThick) r.decoThick = s.decoThick;
    if (take & tsDecoOffset) r.decoOffset = s.decoOffset;
    if (take & tsBackground) r.background = s.background;
    if (take & tsSelection) r.selection = s.selection;
    if (take & tsCaret) r.caret = s.caret;
    if (take & tsStroke) r.strokeWidth = s.strokeWidth, r.strokeColor = s.strokeColor;
    if (take & tsTabSize) r.tabSize = s.tabSize;
    if (take & tsShadow) r.shadow = s.shadow;
    r.set |= take;
  }
  return r;
}

}  // namespace ruvo::ui
