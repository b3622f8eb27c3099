/*
 * Turns a scene's ops into instances and the batches that draw them. Build resets the per-frame
 * state and walks the ops in order, with pushes and pops changing a clip stack. Instances added
 * through add reach addLast, where prepare writes their transform and clip rows from the top of
 * that stack, and the instance then extends the last batch or opens a new one. joinLast merges
 * small neighbouring batches, so batches are final only once Build returns.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "ruvo/internal/gpu/gpu.h"

namespace ruvo::gpu {

using scene::Op;
using scene::Scene;

// The rect reaches far past the surface so that its own edges cut nothing there, while bounds and
// scissor hold the real size. Its edges are whole numbers, which lets analyticClip pass over the
// root.
clip rootClip(int64_t w, int64_t h) {
  clip c;
  c.rect = {-1000000, -1000000, 2000000, 2000000};
  c.bounds = {0, 0, float(w), float(h)};
  c.scissor = {0, 0, toInt32(double(w)), toInt32(double(h))};
  return c;
}

// OpStart indexes the ops of the returned scene, which is s0 itself only when NoFold is set, so
// callers must pair it with the result and not with s0.
const Scene& Builder::Build(const Scene& s0, const TextureLookup& lookup) {
  const Scene& s = NoFold ? s0 : fold.Fold(s0);
  markEnclosing(s);
  imageTexture = &lookup;
  maskUsed = 0;
  frame++;
  clipShapes.clear();
  Instances.clear();
  Batches.clear();
  Backdrops.clear();
  Stops.clear();
  OpaqueCores = 0;
  joinSmall = false;
  stack.clear();
  stack.push_back(rootClip(s.Width, s.Height));
  planCull(s);
  OpStart.clear();
  for (size_t i = 0; i < s.Ops.size(); i++) {
    // Op i owns the instances from OpStart[i] up to OpStart[i + 1]. The entry is written before
    // the skips so that culled ops get an empty range, and the entry after the loop closes the
    // last one.
    OpStart.push_back(int32_t(Instances.size()));
    if (culled[i]) continue;
    const Op& op = s.Ops[i];
    if (op.Kind > scene::KindHole) continue;
    switch (op.Kind) {
      case scene::KindFill:
        if (!op.Rect.Empty()) addFill(s, op, fillInstance(s, op));
        break;
      case scene::KindShadow: {
        float sigma = op.Blur / 2;
        if (!(sigma >= 0.5f)) sigma = 0;
        float opacity = op.Opacity == 0 ? 1 : op.Opacity;
        scene::Color c = op.Color;
        F4 color = {c.R / 255.0f, c.G / 255.0f, c.B / 255.0f, c.A / 255.0f};
        if (Wide)
          if (const scene::WideColors* w = s.WideAt(op.Wide); w && (w->Set & scene::WideColor))
            color = w->Color;
        // The two kinds swap roles: an inset shadow covers Cast and passes Rect in UV and Inner,
        // an outer one covers Rect and passes Cast there. Params[1] tells them apart.
        if (op.Inset) {
          if (op.Cast.Empty()) break;
          Instance in;
          in.Rect = {op.Cast.X, op.Cast.Y, op.Cast.W, op.Cast.H};
          in.Radii = scene::Corners(scene::FitRadii(op.Cast, op.CastRadii), op.Continuous);
          in.Color = color;
          in.Params = {1, 1, sigma, opacity};
          if (!op.Rect.Empty()) {
            in.UV = {op.Rect.X, op.Rect.Y, op.Rect.W, op.Rect.H};
            in.Inner = scene::Corners(scene::FitRadii(op.Rect, op.Radii), op.Continuous);
          }
          add(0, op.Transform, in);
        } else {
          if (op.Rect.Empty()) break;
          Instance in;
          in.Rect = {op.Rect.X, op.Rect.Y, op.Rect.W, op.Rect.H};
          in.Radii = scene::Corners(scene::FitRadii(op.Rect, op.Radii), op.Continuous);
          in.Color = color;
          in.Params = {1, 0, sigma, opacity};
          if (!op.Cast.Empty()) {
            in.UV = {op.Cast.X, op.Cast.Y, op.Cast.W, op.Cast.H};
            in.Inner = scene::Corners(scene::FitRadii(op.Cast, op.CastRadii), op.Continuous);
          }
          addShadow(op, sigma, in);
        }
        break;
      }
      case scene::KindGlyphs:
        addGlyphs(s, op);
        break;
      case scene::KindImage:
        addImage(op);
        break;
      case scene::KindPushClip: {
        clip child = pushed(s, stack.back(), op, i);
        // Numbers follow push order and restart at 0 each frame, so an unchanged sequence of clips
        // gets the same numbers again and clipTexture can find the slot used a frame earlier.
        if (child.masked) child.maskSlot = maskUsed++;
        clipShapes.push_back(child.shape);
        stack.push_back(std::move(child));
        break;
      }
      case scene::KindPopClip:
        // The root has to stay because addLast reads stack.back(), so surplus pops are ignored. It
        // has no entry in clipShapes, which is therefore one shorter than the stack.
        if (stack.size() > 1) {
          stack.pop_back();
          clipShapes.pop_back();
        }
        break;
      case scene::KindEffect:
        if (!op.Rect.Empty() && op.Start >= 0 && size_t(op.Start) < s.Effects.size() &&
            s.Effects[size_t(op.Start)].Effect)
          addEffect(s, op);
        break;
      case scene::KindHole:
        if (!op.Rect.Empty()) addHole(op);
        break;
    }
  }
  OpStart.push_back(int32_t(Instances.size()));
  joinLast();
  dropIdleMasks(33554432);
  imageTexture = nullptr;
  return s;
}

void Builder::add(Texture img, const scene::Affine& t, const Instance& inst) {
  // Prepared in place: the instance is copied once.
  Instances.push_back(inst);
  addLast(img, t);
}

void Builder::addLast(Texture img, const scene::Affine& t) {
  clip& c = stack.back();
  Instance& in = Instances.back();
  // This also sets preparedMask, which the batch comparison below reads.
  if (!prepare(in, t, c)) {
    Instances.pop_back();
    return;
  }
  if (in.Params[0] == 0) markFill(in, t.Set, c);
  auto [cls, cont] = classOf(in);
  Scissor sc = split ? splitScissor : c.scissor;
  bool fresh = Batches.empty();
  if (!fresh) {
    const Batch& b = Batches.back();
    // Image 0 fits beside any other. With all else equal, a batch without an image accepts image 7
    // and takes it over, and image 9 then opens a new batch.
    fresh = b.Scissor != sc || b.Effect || b.Hole || b.Opaque != opaque ||
            b.ClipMask != preparedMask || b.Class != cls ||
            (img != 0 && b.Image != 0 && img != b.Image);
  }
  if (fresh) {
    joinLast();
    Batch b;
    b.Start = int64_t(Instances.size()) - 1;
    b.Scissor = sc;
    b.Image = img;
    b.ClipMask = preparedMask;
    b.Opaque = opaque;
    b.Class = cls;
    b.Continuous = cont;
    Batches.push_back(b);
  } else if (cont) {
    Batches.back().Continuous = true;
  }
  Batch& b = Batches.back();
  if (img != 0) {
    b.Image = img;
    b.Chroma = chroma;
  }
  b.Count++;
}

// Folds the batch just finished into the one before it when both are small and share their state.
// The limit holds for each batch by itself, so a run of small ones can join into a batch above it.
void Builder::joinLast() {
  if (Batches.empty() || !Classes || NoClasses || NoJoin) return;
  const Batch& last = Batches.back();
  int64_t sum = 0;
  for (int64_t i = last.Start; i < last.Start + last.Count && sum <= 16384; i++) {
    const Instance& in = Instances[size_t(i)];
    // Margin on each side: 3 sigma plus 1 for a shadow, otherwise 1. A 100 by 100 fill counts 102
    // * 102 = 10404 and is small; two of them in one batch make 20808 and are not.
    float g = in.Params[0] == 1 ? 3 * in.Params[2] + 1 : 1;
    double a = (double(in.Rect[2]) + 2 * g) * (double(in.Rect[3]) + 2 * g);
    if (!(a >= 0)) a = 0;
    sum += a > 1e12 ? int64_t(1e12) : int64_t(a);
  }
  bool small = sum <= 16384;
  if (Batches.size() >= 2 && joinSmall && small) {
    Batch& p = Batches[Batches.size() - 2];
    const Batch& l = Batches.back();
    if (p.Scissor == l.Scissor && p.ClipMask == l.ClipMask && p.Opaque == l.Opaque && !p.Effect &&
        !l.Effect && !p.Hole && !l.Hole && (p.Image == l.Image || p.Image == 0 || l.Image == 0)) {
      // One bit per class. Bits 1 and 4 give 2 | 16 = 18, which is no single class, so the batch
      // turns general and Joined keeps 18; with bit 0 in the set Joined becomes 0.
      uint32_t u = p.Classes() | l.Classes();
      if (u != (p.Class < 32 ? uint32_t(1) << p.Class : 0)) {
        p.Class = ClassGeneral;
        p.Joined = (u & 1) ? 0 : u;
      }
      p.Count += l.Count;
      p.Continuous = p.Continuous || l.Continuous;
      p.Image |= l.Image;
      p.Chroma |= l.Chroma;
      Batches.pop_back();
    }
  }
  joinSmall = small;
}

std::pair<uint8_t, bool> Builder::classOf(const Instance& in) const {
  if (classesOn()) {
    auto r = gpu::classOf(in);
    if (r.first >= 32 || !(GeneralClasses & (uint32_t(1) << r.first))) return r;
  }
  return {ClassGeneral, false};
}

namespace {
bool negative(const F4& r) { return r[0] < 0 || r[1] < 0 || r[2] < 0 || r[3] < 0; }
}  // namespace

std::pair<uint8_t, bool> classOf(const Instance& in) {
  // When Transform1[3] is 2, ClipRadii holds the area of a mask, whose corner may be negative, so
  // a negative value means a continuous corner only while that mode is 0.
  bool clipCont = in.Transform1[3] < 0.5f && negative(in.ClipRadii);
  if (in.Transform0[3] > 0.5f) return {ClassGeneral, false};
  float kind = in.Params[0];
  if (kind == 0) {
    bool cont = clipCont || negative(in.Radii) || negative(in.Inner);
    bool plain = in.Params[2] < 0.5f && in.Params[3] == 1 && in.UV[0] <= 0 && in.UV[1] <= 0 &&
                 in.UV[2] <= 0 && in.UV[3] <= 0;
    return {plain ? ClassPlain : ClassFill, cont};
  }
  if (kind == 1) return {ClassShadow, clipCont || negative(in.Radii) || negative(in.Inner)};
  if (kind == 2) return {ClassGlyph, clipCont};
  if (kind == 3) return {ClassImage, clipCont};
  if (kind == 4) return {ClassImage, clipCont || negative(in.Radii)};
  if (kind == 5) return {ClassSubpixel, clipCont};
  return {ClassGeneral, false};
}

std::string Builder::Summary() const {
  int64_t opaqueBatches = 0;
  std::array<int64_t, 7> by{};
  for (const Batch& b : Batches) {
    if (b.Opaque) opaqueBatches++;
    if (b.Class < 7) by[b.Class]++;
  }
  return fmt::format(
      "{} instances in {} batches ({} opaque; by class general {}, plain {}, fill {}, shadow {}, "
      "glyph {}, subpixel {}, image {}), {} ops culled, {} opaque cores",
      Instances.size(), Batches.size(), opaqueBatches, by[0], by[1], by[2], by[3], by[4], by[5],
      by[6], Culled, OpaqueCores);
}

std::pair<int64_t, int64_t> Builder::StopsSize() const {
  int64_t n = int64_t(Stops.size());
  // Four entries share a texel and a row has 1024 texels: 5000 entries need 1250 texels, hence 2
  // rows.
  if (n <= 3) return {0, 0};
  int64_t texels = (n + 3) / 4;
  return {1024, (texels + 1023) / 1024};
}

std::pair<int64_t, int64_t> Builder::BackdropSize() const {
  int64_t w = 0, h = 0;
  for (const scene::Backdrop& b : Backdrops) {
    scene::IntPoint p = b.Size();
    w = std::max(w, p.X);
    h = std::max(h, p.Y);
  }
  return {w, h};
}

// Switches are reset along with the buffers, cutCorners and contClips among them, so SplitCorners
// has to be called again afterwards.
void Builder::Release() { *this = Builder(); }

void Builder::SplitCorners() {
  cutCorners = [](Builder& b, const Instance& in, Texture img, const scene::Affine& t) {
    b.addCorners(in, img, t);
  };
  contClips = true;
}

void Builder::addCut(const Instance& in, Texture img, const scene::Affine& t) {
  if (cutCorners && !NoCornerSplit)
    cutCorners(*this, in, img, t);
  else
    add(img, t, in);
}

}  // namespace ruvo::gpu
