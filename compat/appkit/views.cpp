// The few views the dock tile is drawn from (NSView, NSImageView, NSBox)
// and the tile itself: a 128x128 picture made with cairo from the
// application icon or the tile's content view, with the badge, which
// becomes the icon of the application's windows.
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "compat/appkit/appkit.h"
#include "compat/appkit/internal.h"
#include "compat/appkit/keytrace.h"
#include "compat/foundation/foundation.h"
#include "compat/objc/dl.h"
#include "compat/objc/names.h"
#include "compat/quartz/quartz.h"

namespace compat::appkit {
namespace {

using foundation::as;
using foundation::Impl;
using foundation::method;
using foundation::send;

Class viewClass, imageViewClass, boxClass;
// Holds one reference, replaced by each drawTile; null until the first.
GdkPixbuf* tile = nullptr;  // the last drawn tile

// Does nothing when state is already there, so a subclass can install its own first, as
// effectInitWithFrame does. The box test compares the exact class.
id viewInit(id self, SEL) {
  if (!foundation::implOf(self)) {
    auto* v = new ViewImpl;
    v->isBox = object_getClass(self) == boxClass;
    if (v->isBox) v->borderWidth = 1;
    reinterpret_cast<foundation::Box*>(self)->impl = v;
  }
  return self;
}
id viewInitWithFrame(id self, SEL, Rect frame) {
  viewInit(self, nullptr);
  // Written directly rather than through setFrameSize:, so no override hears of the initial size
  // and no subview is resized.
  view(self).frame = frame;
  return self;
}
// Subviews that follow their superview's width (2) or height (16) grow with
// it, through setFrameSize: so that their classes hear of it.
void resizeSubviews(id self, double dw, double dh) {
  if (dw == 0 && dh == 0) return;
  // Works on a copy, because setFrameSize: may be overridden and change the list during the loop.
  std::vector<id> subs = view(self).subviews;
  for (id sub : subs) {
    ViewImpl& v = view(sub);
    Point size = v.frame.size;
    if (v.autoresizing & 2) size.x += dw;
    if (v.autoresizing & 16) size.y += dh;
    // With dw = 50, a 40 wide subview with bit 2 set becomes 90 wide, and one with only bit 16 set
    // keeps its size unless dh differs from 0. Sizes are held at 0, so a 30 wide view shrunk by 50
    // does not become -20.
    if (size.x != v.frame.size.x || size.y != v.frame.size.y)
      send<void>(sub, sel("setFrameSize:"), Point{std::max(0.0, size.x), std::max(0.0, size.y)});
  }
}
void setFrameSize(id self, SEL, Point size) {
  ViewImpl& v = view(self);
  // Taken before the frame is overwritten; the subviews need the change, not the new size.
  double dw = size.x - v.frame.size.x, dh = size.y - v.frame.size.y;
  v.frame.size = size;
  // The layer always sits at the view's own origin and takes only its size.
  if (v.layer) send<void>(v.layer, sel("setFrame:"), Rect{{0, 0}, size});
  resizeSubviews(self, dw, dh);
  if (v.window) windowNeedsDisplay(v.window);
}
void setFrame(id self, SEL, Rect frame) {
  view(self).frame.origin = frame.origin;
  // Sent as a message, so that overrides of setFrameSize: also hear of frame changes. The repaint
  // comes from there as well, even when only the origin moved.
  send<void>(self, sel("setFrameSize:"), frame.size);
}
Rect bounds(id self, SEL) { return Rect{{0, 0}, view(self).frame.size}; }
id superview(id self, SEL) { return view(self).superview; }
id viewWindow(id self, SEL) { return view(self).window; }
// Returns a new array, so callers may add or remove subviews while they walk it.
id subviews(id self, SEL) {
  id arr = send<id>(reinterpret_cast<id>(objc_getClass("NSMutableArray")), sel("arrayWithCapacity:"), 0UL);
  for (id v : view(self).subviews) send<void>(arr, sel("addObject:"), v);
  return arr;
}
bool isFlipped(id, SEL) { return false; }
// Layers of views, so that new contents repaint the view's window.
std::map<const void*, id>& layerViews() {
  // Neither layers nor views are retained here. ~ViewImpl removes its entry before it lets go of
  // the layer.
  static auto* m = new std::map<const void*, id>;
  return *m;
}
// Called with whichever layer changed; one that belongs to no view is ignored. The window is asked
// to repaint only when the layer could not be presented directly.
void layerContentsChanged(const void* layer) {
  auto it = layerViews().find(layer);
  if (it == layerViews().end()) return;
  if (ViewImpl* v = viewOf(it->second))
    if (v->window && !presentLayerDirectly(v->window, it->second)) {
      keytrace::PaintAsked();
      windowNeedsDisplay(v->window);
    }
}
void setWantsLayer(id self, SEL, bool on) {
  ViewImpl& v = view(self);
  // Switching off is ignored, so a view that once got a layer keeps it until it is destroyed.
  if (!on || v.layer) return;
  // The reference from alloc is the view's own, released in ~ViewImpl.
  v.layer = send<id>(send<id>(reinterpret_cast<id>(objc_getClass("CALayer")), sel("alloc")), sel("init"));
  send<void>(v.layer, sel("setFrame:"), Rect{{0, 0}, v.frame.size});
  layerViews()[v.layer] = self;
  // One callback serves all views, which is why the layer must be in the map above to be found
  // again.
  quartz::OnContentsChanged(layerContentsChanged);
}
bool wantsLayer(id self, SEL) { return view(self).layer != nullptr; }
id viewLayer(id self, SEL) { return view(self).layer; }
void setAutoresizingMask(id self, SEL, unsigned long mask) { view(self).autoresizing = mask; }
unsigned long autoresizingMask(id self, SEL) { return view(self).autoresizing; }
void setLayerContentsRedrawPolicy(id, SEL, long) {}
void setNeedsDisplay(id self, SEL, bool on) {
  ViewImpl& v = view(self);
  // The flag is stored either way, but only setting it asks the window to repaint.
  v.needsDisplay = on;
  if (on && v.window) windowNeedsDisplay(v.window);
}
bool needsDisplay(id self, SEL) { return view(self).needsDisplay; }
void addTrackingArea(id self, SEL, id area) {
  // Retained once per entry. An area added twice is listed twice and has to be removed twice.
  if (area) view(self).trackingAreas.push_back(objc_retain(area));
}
void removeTrackingArea(id self, SEL, id area) {
  auto& t = view(self).trackingAreas;
  auto it = std::find(t.begin(), t.end(), area);
  if (it == t.end()) return;
  // Taken out before the release, so the list never holds a pointer to a freed area.
  t.erase(it);
  objc_release(area);
}
void registerForDraggedTypes(id, SEL, id) {}
bool inLiveResize(id, SEL) { return false; }
void removeFromSuperview(id self, SEL) {
  ViewImpl& v = view(self);
  if (!v.superview) return;
  auto& subs = view(v.superview).subviews;
  auto it = std::find(subs.begin(), subs.end(), self);
  // Has to come before setViewWindow below, which clears the window this refers to.
  if (v.window) windowNeedsDisplay(v.window);
  v.superview = nullptr;
  // Out of the list first: the window then sees its views without this one.
  bool listed = it != subs.end();
  if (listed) subs.erase(it);
  setViewWindow(self, nullptr);
  // Gives back the reference that addSubviewPositioned took. It may be the last one, so nothing
  // touches the view afterwards.
  if (listed) objc_release(self);
}
// Position -1 below, 1 above the other view (or all views when nil).
void addSubviewPositioned(id self, SEL, id sub, long place, id other) {
  if (!sub) return;
  // Taken before the view leaves its old superview, whose reference may be the only one. This
  // reference then belongs to the new list.
  objc_retain(sub);
  send<void>(sub, sel("removeFromSuperview"));
  // Looked up after the removal, since the view may have been in this same list. Moving A above B
  // in [A, B, C] first gives [B, C], then [B, A, C].
  auto& subs = view(self).subviews;
  auto at = std::find(subs.begin(), subs.end(), other);
  // Without a usable other view, -1 puts the view at the front, below all its siblings, and 1 at
  // the end, above them.
  if (!other || at == subs.end())
    at = place < 0 ? subs.begin() : subs.end();
  else if (place > 0)
    ++at;
  subs.insert(at, sub);
  // Set after the removal, which clears it, and before setViewWindow, which announces the view in
  // its new window.
  view(sub).superview = self;
  setViewWindow(sub, view(self).window);
  if (view(self).window) windowNeedsDisplay(view(self).window);
}
// A point in the other view's coordinates (nil: the window's) in this
// view's, through the window: both views' origins are summed up from the
// content view, and flipped views count y from the top.
Point originInWindow(id v, double* height) {
  // Also returns the view's own height, which callers need to turn y over in a flipped view. The
  // topmost view's frame origin is not added, so it counts as the window's origin.
  double x = 0, y = 0;
  id cur = v;
  *height = view(v).frame.size.y;
  while (cur) {
    ViewImpl& c = view(cur);
    if (!c.superview) break;
    ViewImpl& p = view(c.superview);
    bool flipped = send<bool>(c.superview, sel("isFlipped"));
    x += c.frame.origin.x;
    // Gives the distance from the parent's bottom in both cases. In a flipped parent 300 high, a
    // child at y 20 and 50 high lies at 300 - 20 - 50 = 230.
    y += flipped ? p.frame.size.y - c.frame.origin.y - c.frame.size.y : c.frame.origin.y;
    cur = c.superview;
  }
  return {x, y};
}
Point convertPoint(id self, SEL, Point p, id from) {
  double h = 0;
  if (from) {
    Point o = originInWindow(from, &h);
    // Into the window first: for a flipped view 100 high at (10, 20), the point (5, 30) becomes
    // (15, 20 + 100 - 30) = (15, 90).
    p = Point{o.x + p.x, send<bool>(from, sel("isFlipped")) ? o.y + h - p.y : o.y + p.y};
  }
  // Reuses h, which from here on is this view's height and no longer that of the other view.
  Point o = originInWindow(self, &h);
  Point local{p.x - o.x, p.y - o.y};
  if (send<bool>(self, sel("isFlipped"))) local.y = h - local.y;
  return local;
}
// The deepest visible view under a point in the superview's coordinates.
id hitTest(id self, SEL, Point p) {
  ViewImpl& v = view(self);
  if (v.hidden) return nullptr;
  bool parentFlipped = v.superview && send<bool>(v.superview, sel("isFlipped"));
  (void)parentFlipped;
  // The lower edges belong to the view and the upper ones do not, so two views that touch never
  // both claim a point on their border.
  if (p.x < v.frame.origin.x || p.y < v.frame.origin.y || p.x >= v.frame.origin.x + v.frame.size.x ||
      p.y >= v.frame.origin.y + v.frame.size.y)
    return nullptr;
  Point local{p.x - v.frame.origin.x, p.y - v.frame.origin.y};
  bool flipped = send<bool>(self, sel("isFlipped"));
  // Backwards, because drawView paints later subviews over earlier ones, and the topmost should be
  // hit first.
  for (auto it = v.subviews.rbegin(); it != v.subviews.rend(); ++it) {
    ViewImpl& s = view(*it);
    Point q = local;
    if (flipped) q.y = v.frame.size.y - local.y;
    (void)s;
    // Sent as a message, so that a subclass can override hitTest: and decline the point.
    if (id hit = send<id>(*it, sel("hitTest:"), q)) return hit;
  }
  return self;
}
// A rectangle between this view and another (nil: the window), through
// their points.
Rect convertRectFrom(id self, SEL, Rect r, id from) {
  // A flip swaps the upper and lower corner, hence the minimum and the absolute difference. In a
  // flipped view 100 high at the window's origin, a window rectangle at y 10 and 20 high gives 90
  // and 70, so y 70 and height 20.
  Point a = convertPoint(self, nullptr, r.origin, from);
  Point b = convertPoint(self, nullptr, Point{r.origin.x + r.size.x, r.origin.y + r.size.y}, from);
  return Rect{{std::min(a.x, b.x), std::min(a.y, b.y)}, {std::abs(b.x - a.x), std::abs(b.y - a.y)}};
}
Rect convertRectTo(id self, SEL, Rect r, id to) {
  // Into the window first: a point of this view seen from the window is
  // the inverse of converting a window point into this view.
  double h = 0;
  Point o = originInWindow(self, &h);
  bool flipped = send<bool>(self, sel("isFlipped"));
  // The inverse of the last steps of convertPoint, and the two must be changed together.
  auto toWindow = [&](Point p) { return Point{o.x + p.x, flipped ? o.y + h - p.y : o.y + p.y}; };
  Point a = toWindow(r.origin), b = toWindow(Point{r.origin.x + r.size.x, r.origin.y + r.size.y});
  Rect w{{std::min(a.x, b.x), std::min(a.y, b.y)}, {std::abs(b.x - a.x), std::abs(b.y - a.y)}};
  // The rectangle is now in window coordinates, so the other view can take it over with nil as its
  // source.
  return to ? convertRectFrom(to, nullptr, w, nullptr) : w;
}
// The key-view loop: each view's next key view (not retained) and the
// view whose next key view it is.
std::map<id, id>& nextKeyViews() {
  // Neither side is retained, so deallocView has to remove a view both as key and as value.
  static auto* m = new std::map<id, id>;
  return *m;
}
void setNextKeyView(id self, SEL, id next) {
  auto& m = nextKeyViews();
  // Setting nil removes the entry, so the map holds no null views.
  if (next) m[self] = next;
  else m.erase(self);
}
id nextKeyView(id self, SEL) {
  auto it = nextKeyViews().find(self);
  return it == nextKeyViews().end() ? nullptr : it->second;
}
// Searches all entries by value. If several views name this one as their next, the first in the
// map's order is returned.
id previousKeyView(id self, SEL) {
  for (auto& [from, to] : nextKeyViews())
    if (to == self) return from;
  return nullptr;
}
// A key no view took goes up the responder chain.
void viewKeyDown(id self, SEL s, id event) {
  // Forwards the selector it was called with. The chain ends without an error at the first
  // responder that is missing or does not answer it.
  id next = send<id>(self, sel("nextResponder"));
  if (next && send<bool>(next, sel("respondsToSelector:"), s)) send<void>(next, s, event);
}

void deallocView(id self, SEL) {
  // The tables kept by address are cleaned first; otherwise a new view at the same address would
  // inherit the old one's input context or key-view links.
  forgetInputContext(self);
  nextKeyViews().erase(self);
  // erase returns the following entry, so the loop advances by itself only when it keeps one.
  for (auto it = nextKeyViews().begin(); it != nextKeyViews().end();)
    it = it->second == self ? nextKeyViews().erase(it) : std::next(it);
  forgetDraggedTypes(self);
  // Runs ~ViewImpl, which releases subviews, tracking areas, image and layer. The pointer is
  // cleared before object_dispose frees the object itself.
  delete foundation::implOf(self);
  reinterpret_cast<foundation::Box*>(self)->impl = nullptr;
  object_dispose(self);
}
bool acceptsFirstResponder(id, SEL) { return false; }
bool becomeFirstResponder(id, SEL) { return true; }
id nextResponder(id self, SEL) {
  ViewImpl& v = view(self);
  // Leads up through the superviews, and from the topmost view to its window, or to nil outside
  // one.
  return v.superview ? v.superview : v.window;
}
Rect frame(id self, SEL) { return view(self).frame; }
void setHidden(id self, SEL, bool on) {
  ViewImpl& v = view(self);
  // An unchanged value causes no repaint.
  if (v.hidden == on) return;
  v.hidden = on;
  if (v.window) windowNeedsDisplay(v.window);
}
bool isHidden(id self, SEL) { return view(self).hidden; }
void addSubview(id self, SEL, id sub) { addSubviewPositioned(self, nullptr, sub, 1, nullptr); }
void setImage(id self, SEL, id img) {
  ViewImpl& v = view(self);
  // Retained before the old one is released, so setting the same image again can't free it. Either
  // may be nil.
  objc_retain(img);
  objc_release(v.image);
  v.image = img;
}
id image(id self, SEL) { return view(self).image; }
void setBoxType(id, SEL, unsigned long) {}
void setTitlePosition(id, SEL, unsigned long) {}
// Only the components are kept, so the colour object need not be retained.
void setFillColor(id self, SEL, id c) { view(self).fill = colorOf(c); }
void setBorderColor(id self, SEL, id c) { view(self).border = colorOf(c); }
void setBorderWidth(id self, SEL, double w) { view(self).borderWidth = w; }
void setCornerRadius(id self, SEL, double r) { view(self).radius = r; }

void drawImage(cairo_t* cr, id img, double x, double y, double w, double h) {
  auto* pb = static_cast<GdkPixbuf*>(imagePixbuf(img));
  if (!pb || w <= 0 || h <= 0) return;
  cairo_save(cr);
  cairo_translate(cr, x, y);
  // Each axis has its own factor, so the picture fills the rectangle and may be stretched. A 512
  // by 256 image in a 128 square is scaled by 0.25 and 0.5.
  cairo_scale(cr, w / gdk_pixbuf_get_width(pb), h / gdk_pixbuf_get_height(pb));
  gdk_cairo_set_source_pixbuf(cr, pb, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
}

// Draws a view and its subviews; parentHeight turns AppKit's upward y into
// cairo's downward one.
void drawView(cairo_t* cr, id self, double originX, double originY, double parentHeight) {
  const ViewImpl& v = view(self);
  // Returns before the subviews, so hiding a view hides everything in it.
  if (v.hidden) return;
  double x = originX + v.frame.origin.x;
  // In a parent 128 high, a view at y 10 and 30 high starts at 128 - 10 - 30 = 88 from the top.
  double y = originY + parentHeight - v.frame.origin.y - v.frame.size.y;
  double w = v.frame.size.x, h = v.frame.size.y;
  if (v.image) drawImage(cr, v.image, x, y, w, h);
  if (v.isBox) {
    RoundedRectPath(cr, x, y, w, h, v.radius);
    cairo_set_source_rgba(cr, v.fill.r, v.fill.g, v.fill.b, v.fill.a);
    // Keeps the path for the border, which is stroked centred on it, half inside and half outside
    // the frame.
    cairo_fill_preserve(cr);
    if (v.borderWidth > 0) {
      cairo_set_line_width(cr, v.borderWidth);
      cairo_set_source_rgba(cr, v.border.r, v.border.g, v.border.b, v.border.a);
      cairo_stroke(cr);
    }
    // Without a border the preserved path is still there and would become part of the next
    // drawing.
    cairo_new_path(cr);
  }
  // Children are drawn last, over their parent, with this view's corner as origin and its height
  // for the next turn of y.
  for (id sub : v.subviews) drawView(cr, sub, x, y, h);
}

// ---- effect views: NSVisualEffectView, where the desktop composites ----

// An effect view draws nothing itself: the window behind it is cleared to
// transparent and the compositor (asked to blur) shows the desktop through.
struct EffectImpl : ViewImpl {
  // Only stored and returned by the accessors below; drawing does not read them.
  long material = 0, blending = 0, state = 0;
};
Class effectClass = nullptr;
EffectImpl& effect(id self) { return as<EffectImpl>(self, "NSVisualEffectView"); }
id effectInitWithFrame(id self, SEL, Rect frame) {
  // Installed before viewInitWithFrame, whose viewInit leaves existing state in place. The other
  // way round the object would get a plain ViewImpl, which is no EffectImpl.
  if (!foundation::implOf(self)) reinterpret_cast<foundation::Box*>(self)->impl = new EffectImpl;
  return viewInitWithFrame(self, nullptr, frame);
}
void setMaterial(id self, SEL, long m) { effect(self).material = m; }
long getMaterial(id self, SEL) { return effect(self).material; }
void setBlendingMode(id self, SEL, long m) { effect(self).blending = m; }
long getBlendingMode(id self, SEL) { return effect(self).blending; }
void setEffectState(id self, SEL, long m) { effect(self).state = m; }
long getEffectState(id self, SEL) { return effect(self).state; }

// AppKit's version as this layer offers it: older than the glass views.
double appKitVersionNumber = 2299;

// ---- colours as CoreGraphics colours ----

extern "C" void* CGColorCreate(const void*, const double* comps);

// The components of a CGColor, read through a layer's background.
bool cgComponents(const void* color, RGBA* out) {
  // One layer, made on first use and kept, serves all calls.
  static id scratch = nullptr;
  if (!scratch)
    scratch = send<id>(send<id>(reinterpret_cast<id>(objc_getClass("CALayer")), sel("alloc")), sel("init"));
  // Done even for a null colour, so the scratch layer does not hold on to the colour of the last
  // call.
  send<void>(scratch, sel("setBackgroundColor:"), color);
  double c[4];
  if (!color || !quartz::LayerBackground(scratch, c)) return false;
  *out = RGBA{c[0], c[1], c[2], c[3]};
  return true;
}
id cgColor(const RGBA& c) {
  double comps[4] = {c.r, c.g, c.b, c.a};
  // Autoreleased, so the caller must retain it to keep it.
  return objc_autorelease(static_cast<id>(CGColorCreate(nullptr, comps)));
}
id colorCG(id self, SEL) { return cgColor(colorOf(self)); }
id colorWithCG(id cls, SEL, const void* color) {
  RGBA c;
  // A colour whose components can't be read gives nil instead of a default.
  if (!cgComponents(color, &c)) return nullptr;
  return send<id>(cls, sel("colorWithSRGBRed:green:blue:alpha:"), c.r, c.g, c.b, c.a);
}
// The window background of the current appearance (NSAppearance's
// currentAppearance, else the application's): GTK's light and dark
// window colours of the default theme.
id windowBackgroundColor(id cls, SEL) {
  // The current appearance wins over the application's.
  id appearance = send<id>(reinterpret_cast<id>(objc_getClass("NSAppearance")), sel("currentAppearance"));
  if (!appearance) appearance = send<id>(application(), sel("effectiveAppearance"));
  std::string name = appearance ? foundation::StringText(send<id>(appearance, sel("name"))) : "";
  bool dark = name.find("Dark") != std::string::npos;
  // Dark is the grey 0x35 in all three components. Light is 0xf6 with a blue of 0xf5, which is why
  // blue is chosen separately below.
  double v = dark ? 0x35 / 255.0 : 0xf6 / 255.0;
  return send<id>(cls, sel("colorWithSRGBRed:green:blue:alpha:"), v, v, dark ? 0x35 / 255.0 : 0xf5 / 255.0, 1.0);
}
id layerBackground(id self, SEL) {
  double c[4];
  if (!quartz::LayerBackground(self, c)) return nullptr;
  return cgColor(RGBA{c[0], c[1], c[2], c[3]});
}

// Whether a view or one of its subviews is an effect view.
bool isEffect(id v) {
  // Tests the view alone and by exact class; holdsEffect does the walk through the subviews. Names
  // without a registered class are skipped.
  for (const char* name : {"NSVisualEffectView", "NSGlassEffectView"})
    if (Class k = objc_getClass(name); k && object_getClass(v) == k) return true;
  return false;
}
bool holdsEffect(id v) {
  // A window may have no content view, which counts as holding no effect.
  if (!v) return false;
  if (isEffect(v)) return true;
  for (id sub : view(v).subviews)
    if (holdsEffect(sub)) return true;
  return false;
}

}  // namespace

ViewImpl::~ViewImpl() {
  for (id v : subviews) {
    // A subview that something else retains lives on, and must not keep a pointer to this view.
    if (auto* s = viewOf(v)) s->superview = nullptr;
    objc_release(v);
  }
  for (id t : trackingAreas) objc_release(t);
  objc_release(image);
  // Before the layer is released, so a later change of its contents no longer leads to this view.
  if (layer) layerViews().erase(layer);
  objc_release(layer);
}

ViewImpl& view(id self) { return as<ViewImpl>(self, "NSView"); }
// For objects that may be nil or no view at all: both give null. Where a view is certain, view()
// is used.
ViewImpl* viewOf(id obj) { return obj ? dynamic_cast<ViewImpl*>(foundation::implOf(obj)) : nullptr; }

void setViewWindow(id v, id window) {
  ViewImpl& impl = view(v);
  id old = impl.window;
  // Stored before the notice, so whoever handles it already sees the new window.
  impl.window = window;
  if (old != window) viewEnteredWindow(v, window);
  // Goes through the whole subtree even if this view's window is unchanged; each view compares its
  // own old window, so only real changes are announced.
  for (id sub : impl.subviews) setViewWindow(sub, window);
  if (old != window && isEffect(v)) {
    // Both windows are told, since one loses an effect view and the other gains one.
    // removeFromSuperview unlists the view beforehand, so the old window no longer counts it.
    if (old) windowEffectsChanged(old);
    if (window) windowEffectsChanged(window);
  }
}

bool windowHoldsEffect(id contentView) { return holdsEffect(contentView); }

// The first call decides for the whole run, as the flag is set before the conditions are tested.
// viewClass must exist by then, so defineViews comes first.
void defineEffectViews() {
  static bool done = false;
  if (done) return;
  done = true;
  // Without a compositing screen the class stays undefined, and programs that look it up by name
  // find none.
  if (objc_getClass("NSVisualEffectView") || !gtkReady() || !gdk_screen_is_composited(gdk_screen_get_default()))
    return;
  effectClass = foundation::defineClass("NSVisualEffectView", viewClass);
  method(effectClass, "initWithFrame:", effectInitWithFrame, "@48@0:8{CGRect={CGPoint=dd}{CGSize=dd}}16");
  method(effectClass, "setMaterial:", setMaterial, "v24@0:8q16");
  method(effectClass, "material", getMaterial, "q16@0:8");
  method(effectClass, "setBlendingMode:", setBlendingMode, "v24@0:8q16");
  method(effectClass, "blendingMode", getBlendingMode, "q16@0:8");
  method(effectClass, "setState:", setEffectState, "v24@0:8q16");
  method(effectClass, "state", getEffectState, "q16@0:8");
  objc_registerClassPair(effectClass);
}

void defineColors() {
  // NSColor, and CALayer below, are looked up by name and must be registered already.
  Class color = objc_getClass("NSColor");
  method(color, "CGColor", colorCG, "^v16@0:8");
  method(color, "colorWithCGColor:", colorWithCG, "@24@0:8^v16", true);
  method(color, "windowBackgroundColor", windowBackgroundColor, "@16@0:8", true);
  method(objc_getClass("CALayer"), "backgroundColor", layerBackground, "^v16@0:8");
  // Hands out the variable's address, not its value, so it has to stay in static storage.
  objc::RegisterSymbol(kAppKitPath, "NSAppKitVersionNumber", &appKitVersionNumber);
}

RGBA colorOf(id color) {
  // Nil returns the default components of RGBA.
  RGBA c;
  if (color) send<void>(color, sel("getRed:green:blue:alpha:"), &c.r, &c.g, &c.b, &c.a);
  return c;
}

void drawTile(id contentView, id icon, const std::string& badge) {
  constexpr int kSide = 128;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSide, kSide);
  cairo_t* cr = cairo_create(s);
  // A content view replaces the icon altogether. Its frame is placed in the tile with y counted up
  // from the bottom edge.
  if (contentView)
    drawView(cr, contentView, 0, 0, kSide);
  else if (icon)
    drawImage(cr, icon, 0, 0, kSide, kSide);
  if (!badge.empty()) {
    // The circle has its centre at (104, 24) and a radius of 22, so it covers 82 to 126 across and
    // 2 to 46 down, 2 pixels clear of the tile's corner edges.
    cairo_arc(cr, kSide - 24, 24, 22, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, 0.9, 0.2, 0.2);
    cairo_fill(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 22);
    cairo_text_extents_t ext;
    cairo_text_extents(cr, badge.c_str(), &ext);
    // Centres the ink, not the advance. With a width of 12 and a bearing of 1 the pen starts at
    // 104 - 6 - 1 = 97, so the ink runs from 98 to 110, around 104.
    cairo_move_to(cr, kSide - 24 - ext.width / 2 - ext.x_bearing, 24 - ext.height / 2 - ext.y_bearing);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_show_text(cr, badge.c_str());
  }
  cairo_destroy(cr);
  // Completes pending drawing before the pixels are read. The pixbuf gets a copy, so the surface
  // can be destroyed right after.
  cairo_surface_flush(s);
  // Only our reference to the old tile goes; windows that still show it hold their own.
  if (tile) g_object_unref(tile);
  tile = gdk_pixbuf_get_from_surface(s, 0, 0, kSide, kSide);
  cairo_surface_destroy(s);
  // The tile is kept even without GTK, so DockTilePixbuf can return it.
  if (!gtkReady()) return;
  // The default covers windows opened later, the loop those that already exist.
  gtk_window_set_default_icon(tile);
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) gtk_window_set_icon(GTK_WINDOW(l->data), tile);
  g_list_free(all);
}

void defineViews(Class root) {
  // First, because the other two take it as their superclass.
  viewClass = foundation::defineClass("NSView", root);
  imageViewClass = foundation::defineClass("NSImageView", viewClass);
  boxClass = foundation::defineClass("NSBox", viewClass);
  Class v = viewClass;
  method(v, "init", viewInit, "@16@0:8");
  // A rectangle of four doubles takes 32 bytes from offset 16, hence 48 in total. The encoding has
  // to match the C++ signature.
  method(v, "initWithFrame:", viewInitWithFrame, "@48@0:8{CGRect={CGPoint=dd}{CGSize=dd}}16");
  method(v, "setFrame:", setFrame, "v48@0:8{CGRect={CGPoint=dd}{CGSize=dd}}16");
  method(v, "setFrameSize:", setFrameSize, "v32@0:8{CGSize=dd}16");
  method(v, "bounds", bounds, "{CGRect={CGPoint=dd}{CGSize=dd}}16@0:8");
  method(v, "superview", superview, "@16@0:8");
  method(v, "window", viewWindow, "@16@0:8");
  method(v, "subviews", subviews, "@16@0:8");
  method(v, "isFlipped", isFlipped, "B16@0:8");
  method(v, "setWantsLayer:", setWantsLayer, "v20@0:8B16");
  method(v, "wantsLayer", wantsLayer, "B16@0:8");
  method(v, "layer", viewLayer, "@16@0:8");
  method(v, "setAutoresizingMask:", setAutoresizingMask, "v24@0:8Q16");
  method(v, "autoresizingMask", autoresizingMask, "Q16@0:8");
  method(v, "setLayerContentsRedrawPolicy:", setLayerContentsRedrawPolicy, "v24@0:8q16");
  method(v, "setNeedsDisplay:", setNeedsDisplay, "v20@0:8B16");
  method(v, "needsDisplay", needsDisplay, "B16@0:8");
  method(v, "addTrackingArea:", addTrackingArea, "v24@0:8@16");
  method(v, "removeTrackingArea:", removeTrackingArea, "v24@0:8@16");
  method(v, "registerForDraggedTypes:", registerForDraggedTypes, "v24@0:8@16");
  method(v, "inLiveResize", inLiveResize, "B16@0:8");
  method(v, "removeFromSuperview", removeFromSuperview, "v16@0:8");
  method(v, "addSubview:positioned:relativeTo:", addSubviewPositioned, "v40@0:8@16q24@32");
  method(v, "convertPoint:fromView:", convertPoint, "{CGPoint=dd}40@0:8{CGPoint=dd}16@32");
  method(v, "hitTest:", hitTest, "@32@0:8{CGPoint=dd}16");
  method(v, "convertRect:fromView:", convertRectFrom, "{CGRect={CGPoint=dd}{CGSize=dd}}56@0:8{CGRect={CGPoint=dd}{CGSize=dd}}16@48");
  method(v, "convertRect:toView:", convertRectTo, "{CGRect={CGPoint=dd}{CGSize=dd}}56@0:8{CGRect={CGPoint=dd}{CGSize=dd}}16@48");
  method(v, "dealloc", deallocView, "v16@0:8");
  method(v, "acceptsFirstResponder", acceptsFirstResponder, "B16@0:8");
  method(v, "becomeFirstResponder", becomeFirstResponder, "B16@0:8");
  // Shares a function with becomeFirstResponder, as both just agree.
  method(v, "resignFirstResponder", becomeFirstResponder, "B16@0:8");
  method(v, "nextResponder", nextResponder, "@16@0:8");
  method(v, "frame", frame, "{CGRect={CGPoint=dd}{CGSize=dd}}16@0:8");
  method(v, "setHidden:", setHidden, "v20@0:8B16");
  method(v, "isHidden", isHidden, "B16@0:8");
  method(v, "addSubview:", addSubview, "v24@0:8@16");
  method(v, "setNextKeyView:", setNextKeyView, "v24@0:8@16");
  method(v, "nextKeyView", nextKeyView, "@16@0:8");
  method(v, "previousKeyView", previousKeyView, "@16@0:8");
  method(v, "keyDown:", viewKeyDown, "v24@0:8@16");
  method(imageViewClass, "setImage:", setImage, "v24@0:8@16");
  method(imageViewClass, "image", image, "@16@0:8");
  method(boxClass, "setBoxType:", setBoxType, "v24@0:8Q16");
  method(boxClass, "setTitlePosition:", setTitlePosition, "v24@0:8Q16");
  method(boxClass, "setFillColor:", setFillColor, "v24@0:8@16");
  method(boxClass, "setBorderColor:", setBorderColor, "v24@0:8@16");
  method(boxClass, "setBorderWidth:", setBorderWidth, "v24@0:8d16");
  method(boxClass, "setCornerRadius:", setCornerRadius, "v24@0:8d16");
  // Registered once their methods are in place, the superclass before its subclasses.
  for (Class k : {viewClass, imageViewClass, boxClass}) objc_registerClassPair(k);
}

// Not retained for the caller, who must take a reference to keep it past the next drawTile.
void* DockTilePixbuf() { return tile; }

void RoundedRectPath(cairo_t* cr, double x, double y, double w, double h, double r) {
  // A larger radius would make the arcs overlap. For 20 by 10 and r = 8 it becomes 5, which gives
  // half-circle ends; 0 gives a plain rectangle.
  r = std::min({r, w / 2, h / 2});
  // Keeps the first arc from being joined by a line to whatever point was current before. Between
  // the arcs such lines are wanted: they form the straight sides.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

}  // namespace compat::appkit
