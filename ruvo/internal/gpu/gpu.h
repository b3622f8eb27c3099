// The GPU renderer's instance builder: one frame's scene becomes fixed-size
// instance records, each one quad whose coverage the fragment shader computes
// from signed distances, grouped into batches that share a pipeline, a
// scissor and textures. Also the builder's clip stack and clip masks, the
// culling of hidden operations, the splitting of large shapes, and the damage
// history of partial redraws.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ruvo/internal/scene/clip.h"
#include "ruvo/internal/scene/differ.h"
#include "ruvo/internal/scene/scene.h"

namespace ruvo::gpu {

using F4 = std::array<float, 4>;
// The renderer's opaque texture values; 0 is none.
using Texture = uintptr_t;

// One quad as the shader reads it: 14 rows of four floats.
struct Instance {
  F4 Rect{}, Radii{}, Inner{}, Color{}, Color2{}, Border{}, Grad{}, UV{}, Clip{}, ClipRadii{},
      Params{}, Transform0{}, Transform1{}, Transform2{};
  friend bool operator==(const Instance&, const Instance&) = default;
};
static_assert(sizeof(Instance) == 224);
static_assert(offsetof(Instance, UV) == 16 * 7);
static_assert(offsetof(Instance, Transform2) == 16 * 13);

// Shader classes of a batch.
enum Class : uint8_t {
  ClassGeneral = 0,
  ClassPlain = 1,
  ClassFill = 2,
  ClassShadow = 3,
  ClassGlyph = 4,
  ClassSubpixel = 5,
  ClassImage = 6,
};

// Whole frame pixels, right and bottom exclusive.
struct Scissor {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  bool Empty() const { return Left >= Right || Top >= Bottom; }
  Scissor Intersect(const Scissor& o) const {
    return {std::max(Left, o.Left), std::max(Top, o.Top), std::min(Right, o.Right),
            std::min(Bottom, o.Bottom)};
  }
  // Pixels inside; saturates for scissors wider than 2^31 both ways.
  int64_t Area() const {
    if (Empty()) return 0;
    int64_t w = int64_t(Right) - Left, h = int64_t(Bottom) - Top;
    return w > INT64_MAX / h ? INT64_MAX : w * h;
  }
  friend bool operator==(const Scissor&, const Scissor&) = default;
};

// A run of consecutive instances drawn with one pipeline.
struct Batch {
  int64_t Start = 0;
  int64_t Count = 0;
  struct Scissor Scissor;
  Texture Image = 0;
  Texture Chroma = 0;
  Texture ClipMask = 0;
  const scene::Effect* Effect = nullptr;
  int64_t Backdrop = 0;
  const scene::EffectOp* Shader = nullptr;
  std::array<Texture, 4> Textures{};
  std::span<const uint32_t> Uniforms;
  bool Hole = false;
  bool Opaque = false;
  uint8_t Class = ClassGeneral;
  bool Continuous = false;
  uint32_t Joined = 0;

  uint32_t Classes() const {
    if (Joined != 0) return Joined;
    return Class < 32 ? uint32_t(1) << Class : 0;
  }
};

// The constant buffer of one backdrop pass.
struct Pass {
  std::array<int32_t, 2> Origin{}, Limit{}, Shift{}, Dir{};
  int32_t Down = 0, Radius = 0;
  float Sigma = 0;
  int32_t Mode = 0;
};
static_assert(sizeof(Pass) == 48);
inline constexpr int32_t PassClear = 1;

Pass ImageBlurPass(const scene::Backdrop& b, std::array<int32_t, 2> dir);

// The SHA-256 of a shader text with every CR LF pair read as LF, in hex.
std::string SourceSum(std::string_view source);
// The renderer's shader library as Metal source; compiled with EFFECT
// defined it is the start of every effect library.
std::string_view ShaderSource();

// A clip on the builder's stack.
struct clip {
  scene::Rect rect;
  F4 radii{};
  scene::Rect bounds;
  struct Scissor scissor;
  scene::ClipShape shape;
  bool moved = false;
  bool masks = false;
  bool masked = false;
  int64_t maskSlot = -1;
  Texture maskTexture = 0;
  scene::IntRect maskArea;
};

// A clip mask kept across frames.
struct clipMaskSlot {
  std::vector<scene::ClipShape> shapes;
  scene::IntRect area;
  std::shared_ptr<scene::Image> image;
  uint64_t frame = 0;
  int64_t slot = -1;
};

struct cullInfo {
  struct Scissor vis, occ;
  bool barrier = false;
};

// A rounded rectangle of the band planner.
struct rounded {
  float x = 0, y = 0, w = 0, h = 0;
  F4 r{};
  struct spanResult {
    bool ok = false;
    float x0 = 0, x1 = 0;
  };
  spanResult span(float v, float d) const;
  spanResult widest(float y0, float y1, float d) const;
  spanResult narrowest(float y0, float y1, float d) const;
};

// Whole pixel rows [top, bottom) and columns [left, right), less the columns
// [holeL, holeR) when holeL < holeR.
struct band {
  int32_t top = 0, bottom = 0, left = 0, right = 0, holeL = 0, holeR = 0;
};
int64_t bandsCost(std::span<const band> bands);

class Builder;
using TextureLookup = std::function<Texture(const std::shared_ptr<scene::Image>&)>;
using CornerCutter = void (*)(Builder&, const Instance&, Texture, const scene::Affine&);

class Builder {
 public:
  std::vector<Instance> Instances;
  std::vector<Batch> Batches;
  std::vector<scene::Backdrop> Backdrops;
  std::vector<float> Stops;
  std::function<Texture(const std::shared_ptr<scene::Image>&, const scene::Backdrop&)> BlurredImage;
  bool Wide = false;
  bool NoShadowSplit = false, NoRingSplit = false, NoCornerSplit = false;
  CornerCutter cutCorners = nullptr;
  bool contClips = false;
  std::vector<band> bands, bandsTry;
  bool NoClasses = false, Classes = false;
  uint32_t GeneralClasses = 0;
  bool Opaque = false;
  bool NoCull = false;
  bool GeneralFill = false;
  bool NoClipSkip = false, ClipSkip = false;
  bool NoJoin = false;
  bool NoFold = false;
  std::vector<int32_t> OpStart;
  int64_t Culled = 0;
  int64_t OpaqueCores = 0;

  // Builds the frame; returns the scene that was built (s itself, or the
  // builder's copy with whole-pixel translations folded in).
  const scene::Scene& Build(const scene::Scene& s, const TextureLookup& lookup);
  std::string Summary() const;
  std::pair<int64_t, int64_t> StopsSize() const;
  std::pair<int64_t, int64_t> BackdropSize() const;
  void Release();
  // Turns the corner splitter on, with analytic clips of continuous corners.
  void SplitCorners();
  std::function<Texture(const std::shared_ptr<scene::Image>&)> Chroma;

  // Inside the package; public for its tests.
  scene::TranslationFolder fold;
  bool opaque = false;
  bool joinSmall = false;
  std::vector<bool> culled;
  std::vector<cullInfo> plan;
  std::vector<clip> planStack;
  bool split = false;
  struct Scissor splitScissor;
  std::vector<clip> stack;
  std::vector<bool> encloses, cuts;
  scene::ClipCorners corners;
  std::vector<int64_t> pushes;
  std::vector<scene::ClipShape> clipShapes;
  std::vector<clipMaskSlot> maskSlots;
  int64_t maskUsed = 0;
  uint64_t frame = 0;
  const TextureLookup* imageTexture = nullptr;
  Texture preparedMask = 0;
  Texture chroma = 0;

  void add(Texture img, const scene::Affine& t, const Instance& in);
  // add for an instance already written at the end of Instances.
  void addLast(Texture img, const scene::Affine& t);
  void joinLast();
  std::pair<uint8_t, bool> classOf(const Instance& in) const;

  // Instances by kind.
  void addGlyphs(const scene::Scene& s, const scene::Op& op);
  void addImage(const scene::Op& op);
  std::pair<float, float> addStops(const scene::Scene& s, const scene::Op& op);
  void markFill(Instance& in, bool transformed, const clip& c);
  void addHole(const scene::Op& op);
  Instance fillInstance(const scene::Scene& s, const scene::Op& op);

  // Splitting.
  void addFill(const scene::Scene& s, const scene::Op& op, const Instance& in);
  void addShadow(const scene::Op& op, float sigma, const Instance& in);
  void addOpaque(const scene::Affine& t, const struct Scissor& core, const Instance& in);
  void addAround(const scene::Affine& t, const struct Scissor& core, const Instance& in);
  void scissorBatches(const struct Scissor& s, bool on);
  bool planBands(const struct Scissor& area, const rounded* outer, std::span<const rounded> holes);
  void addBands(const Instance& in, const scene::Affine& t);
  void addCut(const Instance& in, Texture img, const scene::Affine& t);
  void addCorners(const Instance& in, Texture img, const scene::Affine& t);

  // Effects.
  void addEffect(const scene::Scene& s, const scene::Op& op);
  void addMaskedEffect(const scene::Scene& s, const scene::Op& op, const scene::EffectOp& e,
                       clip& c);
  void effectInputs(Batch& b, const scene::Scene& s, const scene::EffectOp& e) const;

  // Clips.
  void markEnclosing(const scene::Scene& s);
  clip pushed(const scene::Scene& s, const clip& parent, const scene::Op& op, size_t i) const;
  bool prepare(Instance& in, const scene::Affine& t, clip& c);
  std::pair<clip, bool> analyticClip() const;
  Texture clipTexture(clip& c, std::span<const scene::ClipShape> shapes);
  void dropIdleMasks(int64_t budget);

  // Culling.
  void planCull(const scene::Scene& s);
  struct Scissor occluderOf(const scene::Scene& s, const scene::Op& op, const clip& c) const;

 private:
  bool classesOn() const { return Classes && !NoClasses; }
};

// The root clip of a frame of the given size.
clip rootClip(int64_t w, int64_t h);

// Free class of an instance, without the builder's switches.
std::pair<uint8_t, bool> classOf(const Instance& in);

std::pair<clip, bool> intersectAnalyticClip(const scene::Rect& q, const clip& r);
std::array<scene::Rect, 4> clipCornerBounds(const clip& c);
bool clipOpaqueWithin(const clip& c, const scene::Rect& r);
scene::IntRect maskArea(const scene::IntRect& need, const scene::Image* image, const Scissor& root);

struct Scissor visibleOf(const struct Scissor& s, const scene::Rect& r, float reach);
struct Scissor glyphsVisible(const scene::Scene& s, const scene::Op& op, const struct Scissor& sc);

bool worthSplitting(const Scissor& core, const Scissor& bounds);
Scissor ringCore(bool continuous, const scene::Rect& r, const F4& radii, const F4& border);
// Whole pixels of r grown by g, limited to s.
Scissor boundsOf(const scene::Rect& r, float g, const Scissor& s);

struct cornerSplit {
  Scissor core, area;
  int64_t reach = 0;
  bool ok = false;
};
cornerSplit cornersOf(const Instance& in, bool transformed);
Scissor cornerLines(const scene::Rect& r, float ix, float iy, const F4& radii);

// Rounds halves away from zero, as glyph positions are placed.
inline float roundHalfAway(float v) {
  float a = v < 0 ? -v : v;
  if (!(a < 8388608.0f)) return v;  // whole already, or not a number
  int32_t i = int32_t(a);
  float r = float(i) + (a - float(i) >= 0.5f ? 1.0f : 0.0f);  // the difference is exact
  return v < 0 ? -r : r;
}
// A float made a 32-bit integer safely: NaN is 0, magnitudes are limited.
inline int32_t toInt32(double v) {
  if (v >= 2147483647.0) return INT32_MAX;
  if (v >= -2147483648.0) return int32_t(v);
  return v != v ? 0 : INT32_MIN;
}

// ---- Damage history of partial redraws ----

// Merges r into a damage list: near rectangles (within 8 pixels) become
// their union; beyond 8 rectangles the least wasteful pair is joined.
void addRect(std::vector<scene::IntRect>& list, const scene::IntRect& r);

// What changed in each of up to four drawable buffers since it was drawn.
class Ages {
 public:
  std::function<void(uintptr_t)> Forget;

  void Add(std::span<const scene::IntRect> damage, bool whole);
  std::pair<std::span<const scene::IntRect>, bool> Take(uintptr_t id);
  void Reset();
  bool Has(uintptr_t id) const;

 private:
  struct age {
    uintptr_t id = 0;
    std::vector<scene::IntRect> changed;
    bool whole = false;
    uint64_t used = 0;
  };
  std::array<age, 4> bufs_;
  int n_ = 0;
  uint64_t frame_ = 0;
  std::vector<scene::IntRect> taken_;
};

// The region of one partial redraw.
class Part {
 public:
  std::vector<Scissor> Rects;

  using Grow = std::function<std::vector<scene::IntRect>(std::vector<scene::IntRect>)>;
  bool Set(std::span<const scene::IntRect> damage, int64_t w, int64_t h, const Grow& grow);
  Scissor Bounds() const;
  std::string String() const;

 private:
  std::vector<scene::IntRect> rects_, grown_, next_;
};

// A fingerprint of the pipelines that drew each operation.
class Pipelines {
 public:
  std::vector<scene::IntRect> Damage(const Builder& b, const std::function<uint64_t(size_t)>& key,
                                     const scene::Differ& differ,
                                     std::vector<scene::IntRect> damage, bool ok);
  void Remember();
  std::span<const uint64_t> Keys() const { return keys_; }

 private:
  std::vector<uint64_t> keys_, last_;
};

}  // namespace ruvo::gpu
