/*
 * Runs spinner and pulse ops as Core Animation layers, so that their motion goes on without the
 * scene being drawn again. On each call placeSpinners has findSpinners walk the scene for the ops
 * and for what later ops leave visible of them, compares that with the layers kept in spinners_,
 * and passes the changed ones to showSpinner. Layers are matched to ops by position in the scene,
 * not by identity. showSpinner and maskSpinner read the visible rectangles from spinShown_, which
 * placeSpinners must fill for the same spinner just before. CoreGraphics and QuartzCore symbols
 * are looked up at run time, and without them no layers are made.
 */
#include <cmath>
#include <mutex>

#include "compat/objc/dl.h"
#include "ruvo/internal/gpu/metal/metal.h"

namespace ruvo::gpu::metal {
namespace {

// CoreGraphics entry points and the round cap constant, found by name. The pointers may be called
// only when ok is true, since a failed lookup leaves null.
struct spinnerFns {
  void* (*pathCreate)() = nullptr;
  void (*moveTo)(void*, const void*, double, double) = nullptr;
  void (*lineTo)(void*, const void*, double, double) = nullptr;
  void* (*colorCreate)(const void*, const double*) = nullptr;
  id lineCapRound = nullptr;
  bool ok = false;
};

// The static local is filled once, on the first call, and a failed lookup is kept too, so it is
// not tried again later.
const spinnerFns& loadSpinners() {
  static const spinnerFns f = [] {
    spinnerFns f;
    void* cg = compat::objc::Open("/System/Library/Frameworks/CoreGraphics.framework/CoreGraphics", 10);
    void* qc = compat::objc::Open("/System/Library/Frameworks/QuartzCore.framework/QuartzCore", 10);
    auto look = [](void* h, const char* n) { return h ? compat::objc::Symbol(h, n) : nullptr; };
    f.pathCreate = reinterpret_cast<decltype(f.pathCreate)>(look(cg, "CGPathCreateMutable"));
    f.moveTo = reinterpret_cast<decltype(f.moveTo)>(look(cg, "CGPathMoveToPoint"));
    f.lineTo = reinterpret_cast<decltype(f.lineTo)>(look(cg, "CGPathAddLineToPoint"));
    f.colorCreate = reinterpret_cast<decltype(f.colorCreate)>(look(cg, "CGColorCreate"));
    // The symbol is a variable holding a string object, so the lookup gives the variable's address
    // and the object is read through it below.
    auto* cap = static_cast<id*>(look(qc, "kCALineCapRound"));
    f.ok = f.pathCreate && f.moveTo && f.lineTo && f.colorCreate && cap;
    if (cap) f.lineCapRound = *cap;
    return f;
  }();
  return f;
}

// Exact float comparison is enough here: the same scene values scaled by the same factor give the
// same bits, so an unchanged frame compares equal.
bool sameRect(const scene::Rect& a, const scene::Rect& b) { return a.X == b.X && a.Y == b.Y && a.W == b.W && a.H == b.H; }

// Order counts: the same rectangles in another order compare as different, which only costs a
// rebuilt mask.
bool sameRects(const std::vector<scene::Rect>& a, const std::vector<scene::Rect>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (!sameRect(a[i], b[i])) return false;
  return true;
}

scene::Rect scaled(const scene::Rect& r, double k) {
  return {float(r.X * k), float(r.Y * k), float(r.W * k), float(r.H * k)};
}

// The typed send matters because a double argument travels in a floating-point register, so the
// call needs the method's exact signature.
id number(double v) { return reinterpret_cast<id>(sendTyped<id, double>(cls("NSNumber"), sel("numberWithDouble:"), v)); }

}  // namespace

// Cuts c out of each rectangle, leaving up to four pieces that do not overlap. The pieces above
// and below take the full width, those at the sides only the height of the overlap. Taking
// {3,3,4,4} from {0,0,10,10} leaves {0,0,10,3}, {0,7,10,3}, {0,3,3,4} and {7,3,3,4}.
void subtract(std::vector<scene::Rect>& rects, const scene::Rect& c) {
  std::vector<scene::Rect> out;
  out.reserve(rects.size());
  for (const scene::Rect& r : rects) {
    scene::Rect o = r.Intersect(c);
    if (o.Empty()) {
      out.push_back(r);
      continue;
    }
    auto keep = [&](float x, float y, float w, float h) {
      // Pieces with no width or height are dropped, so a rectangle that is covered whole leaves
      // nothing.
      if (w > 0 && h > 0) out.push_back({x, y, w, h});
    };
    keep(r.X, r.Y, r.W, o.Y - r.Y);                         // above
    keep(r.X, o.Y + o.H, r.W, r.Y + r.H - (o.Y + o.H));     // below
    keep(r.X, o.Y, o.X - r.X, o.H);                         // left
    keep(o.X + o.W, o.Y, r.X + r.W - (o.X + o.W), o.H);     // right
  }
  rects.swap(out);
}

bool Renderer::AnimatesSpinners() { return layer_ && loadSpinners().ok; }

// Ops are painted in order, so only what follows a spinner can cover it; one pass that cuts each
// cover from the spinners found so far is enough. The result refers to spinAt_ and holds until the
// next call.
const std::vector<spinnerAt>& Renderer::findSpinners(const scene::Scene& s) {
  scene::Rect clip{0, 0, float(s.Width), float(s.Height)};
  spinClips_.clear();
  size_t found = 0;
  auto cover = [&](const scene::Rect& r) {
    scene::Rect c = r.Intersect(clip);
    if (c.Empty()) return;
    // Only the first found entries belong to this scene; later ones may be left from the last call
    // until the resize at the end.
    for (size_t i = 0; i < found; i++) subtract(spinAt_[i].shown, c);
  };
  for (size_t i = 0; i < s.Ops.size(); i++) {
    const scene::Op& op = s.Ops[i];
    switch (op.Kind) {
      case scene::KindPushClip:
        // The outer clip is saved before narrowing, so a pop brings back exactly what was there. A
        // pop without a push is ignored.
        spinClips_.push_back(clip);
        clip = clip.Intersect(op.Transform.Bounds(op.Rect));
        continue;
      case scene::KindPopClip:
        if (!spinClips_.empty()) {
          clip = spinClips_.back();
          spinClips_.pop_back();
        }
        continue;
      case scene::KindSpinner:
      case scene::KindPulse: {
        // Entries are reused between calls, so each field is set anew, and shown is cleared rather
        // than rebuilt to keep its storage.
        if (found == spinAt_.size()) spinAt_.emplace_back();
        spinnerAt& a = spinAt_[found++];
        a.op = i;
        a.box = op.Transform.Bounds(op.Rect);
        a.clip = clip;
        a.shown.clear();
        scene::Rect v = a.box.Intersect(clip);
        if (!v.Empty()) a.shown.push_back(v);
        continue;
      }
      default:
        break;
    }
    if (found == 0) continue;
    switch (op.Kind) {
      case scene::KindFill:
        // A fill with colour or paint covers its whole bounds. One with neither covers only the
        // strips of its border, so a spinner still shows through the middle.
        if (op.Color.A != 0 || op.Paint != 0) {
          cover(op.Transform.Bounds(op.Rect));
        } else if (op.BorderColor.A != 0 &&
                   (op.Border[0] > 0 || op.Border[1] > 0 || op.Border[2] > 0 || op.Border[3] > 0)) {
          const scene::Rect& r = op.Rect;
          const auto& b = op.Border;
          // Border widths run top, right, bottom, left. For a rectangle {30,0,10,100} with widths
          // of 1 the strips are {30,0,10,1}, {39,0,1,100}, {30,99,10,1} and {30,0,1,100}.
          scene::Rect strips[4] = {{r.X, r.Y, r.W, b[0]},
                                   {r.X + r.W - b[1], r.Y, b[1], r.H},
                                   {r.X, r.Y + r.H - b[2], r.W, b[2]},
                                   {r.X, r.Y, b[3], r.H}};
          for (const auto& st : strips)
            if (st.W > 0 && st.H > 0) cover(op.Transform.Bounds(st));
        }
        break;
      case scene::KindGlyphs:
        for (int32_t g = op.Start; g >= 0 && g < op.End && size_t(g) < s.Glyphs.size(); g++) {
          const scene::Glyph& gl = s.Glyphs[size_t(g)];
          // Each glyph covers its whole quad, not just its ink.
          cover(op.Transform.Mul(gl.Transform).Bounds({gl.X, gl.Y, gl.W, gl.H}));
        }
        break;
      case scene::KindImage:
      case scene::KindEffect:
      case scene::KindHole:
        cover(op.Transform.Bounds(op.Rect));
        break;
      default:
        break;
    }
  }
  spinClips_.clear();
  spinAt_.resize(found);
  return spinAt_;
}

// Brings the layers in line with the scene and returns whether any layer was touched. An unchanged
// frame opens no transaction.
bool Renderer::placeSpinners(const scene::Scene& s, double scale) {
  if (!layer_ || !loadSpinners().ok) return false;
  const auto& found = findSpinners(s);
  bool begun = false;
  id tx = cls("CATransaction");
  auto beginTx = [&] {
    if (begun) return;
    begun = true;
    send(tx, "begin");
    // Without this, Core Animation would animate each property change by itself, and layers would
    // glide to their new places.
    send(tx, "setDisableActions:", true);
  };
  // Scene rectangles are in pixels and layers in points: at a scale of 2, a box 40 wide becomes
  // 20.
  double k = 1 / scale;
  for (size_t i = 0; i < found.size(); i++) {
    const spinnerAt& a = found[i];
    const scene::Op& op = s.Ops[a.op];
    spinnerLook look;
    look.kind = op.Kind;
    look.clip = scaled(a.clip, k);
    look.box = scaled(a.box, k);
    if (op.Kind == scene::KindSpinner) look.width = float(op.Border[0] * k);
    if (op.Kind == scene::KindPulse)
      look.radius = std::min({float(op.Radii[0] * k), look.box.W / 2, look.box.H / 2});
    look.color = op.Color;
    // An opacity of 0 stands for unset and is read as fully opaque.
    look.opacity = op.Opacity == 0 ? 1 : op.Opacity;
    look.hidden = a.shown.empty();
    spinShown_.clear();
    for (const auto& r : a.shown) spinShown_.push_back(scaled(r, k));
    // The start value Gradient[0] is left out on purpose: a new phase alone must not restart a
    // running animation.
    std::array<float, 3> key{float(op.Kind), op.Gradient[1], op.Gradient[2]};
    // The size test comes first and guards the indexing. A new position always needs showing, so i
    // never runs past the end by more than one.
    bool need = i == spinners_.size() || !(spinners_[i].shows == look) || spinners_[i].anim != key ||
                !sameRects(spinners_[i].shown, spinShown_);
    if (!need) continue;
    beginTx();
    showSpinner(i, op, look, scale);
  }
  bool removed = false;
  // Surplus layers go from the back, which keeps the positions of the others.
  while (spinners_.size() > found.size()) {
    beginTx();
    spinnerLayer& t = spinners_.back();
    send(t.clip, "removeFromSuperlayer");
    release(t.mask);
    release(t.shape);
    release(t.clip);
    spinners_.pop_back();
    removed = true;
  }
  if (begun) send(tx, "commit");
  return begun || removed;
}

// Creates the layer tree at position i if needed, then sends only what differs from the state last
// shown. i may be at most spinners_.size().
void Renderer::showSpinner(size_t i, const scene::Op& op, const spinnerLook& look, double scale) {
  const spinnerFns& f = loadSpinners();
  if (i == spinners_.size()) {
    spinnerLayer t;
    // alloc and init give an owned reference. The superlayer and clip layer hold their own, so
    // placeSpinners and releaseSpinners must both detach the tree and release it.
    t.clip = sendID(sendID(cls("CALayer"), "alloc"), "init");
    send(t.clip, "setMasksToBounds:", true);
    t.shape = sendID(sendID(cls("CAShapeLayer"), "alloc"), "init");
    send(t.shape, "setLineCap:", f.lineCapRound);
    send(t.clip, "addSublayer:", t.shape);
    send(superlayer_, "addSublayer:", t.clip);
    spinners_.push_back(t);
  }
  spinnerLayer& t = spinners_[i];
  // A changed kind clears what the other kind had set. Resetting shows and anim makes the
  // comparisons below fail, so everything is sent again.
  if (t.shows.kind != look.kind || t.shows.kind == 0) {
    send(t.shape, "removeAllAnimations");
    send(t.shape, "setPath:", nullptr);
    send(t.shape, "setFillColor:", nullptr);
    send(t.shape, "setStrokeColor:", nullptr);
    send(t.shape, "setBackgroundColor:", nullptr);
    t.shows = spinnerLook{};
    t.shows.kind = look.kind;
    t.anim = {};
  }
  // The method returns a one-byte BOOL, and the upper bits of the register are undefined, hence
  // the mask.
  bool flipped = (send(superlayer_, "isGeometryFlipped") & 0xff) != 0;
  cgRect sb = bounds(superlayer_);
  double sign = flipped ? 1 : -1;
  const scene::Rect &c = look.clip, &b = look.box;
  spinnerLook before = t.shows;
  if (!(look == t.shows)) {
    send(t.clip, "setHidden:", look.hidden);
    setFrame(t.clip, {c.X, flipped ? c.Y : sb.H - c.Y - c.H, c.W, c.H});
    // The shape's frame is relative to the clip layer. With a clip {0,0,200,100} and a box
    // {10,20,30,30}, y is 20 when flipped and 100 - 20 - 30 = 50 when not.
    setFrame(t.shape, {double(b.X - c.X), flipped ? double(b.Y - c.Y) : double((c.Y + c.H) - b.Y - b.H), b.W, b.H});
    setContentsScale(t.shape, scale);
    double comps[4] = {look.color.R / 255.0, look.color.G / 255.0, look.color.B / 255.0,
                       look.color.A / 255.0 * look.opacity};
    void* color = f.colorCreate(fns().srgb, comps);
    if (look.kind == scene::KindSpinner) {
      sendTyped<void, double>(t.shape, sel("setLineWidth:"), look.width);
      send(t.shape, "setStrokeColor:", color);
    } else {
      send(t.shape, "setBackgroundColor:", color);
      sendTyped<void, double>(t.shape, sel("setCornerRadius:"), look.radius);
      if (op.Continuous) send(t.shape, "setCornerCurve:", nsString("continuous"));
    }
    // The layer holds its own reference, so the created colour is let go here; CFRelease must not
    // be given null.
    if (color) fns().cfRelease(color);
  }
  if (!sameRects(t.shown, spinShown_) || !sameRect(look.clip, before.clip)) maskSpinner(t, look, flipped);
  std::array<float, 3> key{float(op.Kind), op.Gradient[1], op.Gradient[2]};
  if (look.kind == scene::KindSpinner &&
      (b.W != before.box.W || b.H != before.box.H || look.width != before.width || key != t.anim)) {
    // NaN and huge sweeps are clamped before the segment count.
    float sweep = std::isfinite(op.Gradient[1]) ? std::clamp(op.Gradient[1], -3600.0f, 3600.0f) : 0;
    // The stroke is centred on the path, so half its width is kept inside the box: a box of 30 and
    // a width of 2 give a radius of 14.
    double r = (std::min(b.W, b.H) - look.width) / 2;
    // About one segment per 3 degrees: 90 gives 30 segments and 31 points, 12 is raised to 8, and
    // the largest sweep gives 1200.
    int n = std::max(8, int(std::fabs(sweep) / 3));
    void* path = f.pathCreate();
    for (int k = 0; k <= n; k++) {
      // The arc is built from angle 0; the start angle comes from the rotation animation.
      double ang = double(k) * sweep / n * M_PI / 180;
      double x = b.W / 2 + r * std::cos(ang), y = b.H / 2 + sign * r * std::sin(ang);
      if (k == 0)
        f.moveTo(path, nullptr, x, y);
      else
        f.lineTo(path, nullptr, x, y);
    }
    send(t.shape, "setPath:", path);
    fns().cfRelease(path);
  }
  if (key != t.anim) {
    id anim;
    if (look.kind == scene::KindSpinner) {
      anim = reinterpret_cast<id>(send(cls("CABasicAnimation"), "animationWithKeyPath:", nsString("transform.rotation.z")));
      double a = op.Gradient[0] * M_PI / 180;
      send(anim, "setFromValue:", number(sign * a));
      // The end is exactly one turn past the start, so the endless repeat shows no jump.
      send(anim, "setToValue:", number(sign * (a + 2 * M_PI)));
      sendTyped<void, double>(anim, sel("setDuration:"), op.Gradient[2]);
    } else {
      anim = reinterpret_cast<id>(send(cls("CABasicAnimation"), "animationWithKeyPath:", nsString("opacity")));
      send(anim, "setFromValue:", number(1));
      send(anim, "setToValue:", number(op.Gradient[1]));
      // Autoreverse plays the animation back again, so each direction gets half the period: a
      // period of 2 means 1 second down and 1 second up.
      sendTyped<void, double>(anim, sel("setDuration:"), op.Gradient[2] / 2);
      send(anim, "setAutoreverses:", true);
      id timing = sendTyped<id, float, float, float, float>(cls("CAMediaTimingFunction"),
                                                            sel("functionWithControlPoints::::"), 0.42f, 0.0f,
                                                            0.58f, 1.0f);
      send(anim, "setTimingFunction:", timing);
      sendTyped<void, double>(anim, sel("setTimeOffset:"), op.Gradient[0]);
    }
    sendTyped<void, float>(anim, sel("setRepeatCount:"), INFINITY);
    send(anim, "setRemovedOnCompletion:", false);
    // Adding under the same key replaces the animation that was running, so a layer has at most
    // one.
    send(t.shape, "addAnimation:forKey:", anim, nsString("motion"));
    t.anim = key;
  }
  t.shows = look;
  t.shown = spinShown_;
}

// Limits the clip layer to the rectangles in spinShown_, in the clip layer's own coordinates. A
// mask exists only for a partly covered spinner.
void Renderer::maskSpinner(spinnerLayer& t, const spinnerLook& look, bool flipped) {
  const spinnerFns& f = loadSpinners();
  scene::Rect whole = look.box.Intersect(look.clip);
  // With nothing visible the layer is hidden already, and with the whole box visible there is
  // nothing to cut, so neither needs a mask.
  if (spinShown_.empty() || (spinShown_.size() == 1 && sameRect(spinShown_[0], whole))) {
    if (t.mask) {
      send(t.clip, "setMask:", nullptr);
      release(t.mask);
    }
    return;
  }
  if (!t.mask) {
    t.mask = sendID(sendID(cls("CAShapeLayer"), "alloc"), "init");
    send(t.clip, "setMask:", t.mask);
  }
  const scene::Rect& c = look.clip;
  setFrame(t.mask, {0, 0, c.W, c.H});
  void* path = f.pathCreate();
  for (const auto& r : spinShown_) {
    // Without flipping, y counts from the bottom: a piece at y 20, 40 high, in a clip 100 high
    // starts at 100 - 20 - 40 = 40.
    double x = r.X - c.X, y = flipped ? r.Y - c.Y : c.H - (r.Y - c.Y) - r.H;
    f.moveTo(path, nullptr, x, y);
    f.lineTo(path, nullptr, x + r.W, y);
    f.lineTo(path, nullptr, x + r.W, y + r.H);
    f.lineTo(path, nullptr, x, y + r.H);
    f.lineTo(path, nullptr, x, y);
  }
  send(t.mask, "setPath:", path);
  fns().cfRelease(path);
}

// Detaches and frees every tree in one transaction, so they vanish together and without fading.
void Renderer::releaseSpinners() {
  if (spinners_.empty()) return;
  id tx = cls("CATransaction");
  send(tx, "begin");
  send(tx, "setDisableActions:", true);
  for (auto& t : spinners_) {
    send(t.clip, "removeFromSuperlayer");
    release(t.mask);
    release(t.shape);
    release(t.clip);
  }
  spinners_.clear();
  send(tx, "commit");
}

}  // namespace ruvo::gpu::metal
