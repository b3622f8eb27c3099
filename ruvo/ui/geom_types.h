// Node side record and value types of transforms, direction, grid, clips, masks and scrolling.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <tuple>
#include <variant>
#include <vector>

#include "ruvo/scene_types.h"
#include "ruvo/ui/theme.h"

namespace ruvo::ui {

struct node;
struct Animation;
class Painter;
class Bitmap;
class SVG;
class ImageSource;
class Frames;

// ---- transforms ----

// Sixteen numbers, row-major, acting on column vectors (x, y, z, 1):
// translation in entries 3, 7 and 11, the perspective row in 12 to 15.
using mat4 = std::array<float, 16>;

// A 2D transform, or a 3D one when d3 is present (m is then unset). The zero
// value is the identity.
struct Transform {
  scene::Affine m;
  std::shared_ptr<const ui::mat4> d3;

  // This transform first, then u.
  Transform Then(const Transform& u) const;
  // The transform as a 4 × 4 matrix.
  ui::mat4 mat4() const;
  // The 2D transform the scene draws with: depth dropped, divided by |w|.
  scene::Affine flat() const;
  // Whether the transform shows the element's back face.
  bool facesAway() const;
};

// Transform constructors; each stops with "ui: transform values must be
// finite" on a value that is not finite.
Transform Translation(float x, float y);
Transform Translation3D(float x, float y, float z);
Transform Scaling(float sx, float sy);
// Degrees; positive angles turn clockwise on screen.
Transform Rotation(float degrees);
Transform Skewing(float ax, float ay);
Transform RotationX(float degrees);
Transform RotationY(float degrees);
// Also stops with "ui: Perspective's distance must be positive" when d ≤ 0.
Transform Perspective(float d);

// The window-space bounding rectangle of r mapped through m.
Rect transformRect(const scene::Affine& m, Rect r);

// A window point in an element's coordinates: x, y and whether the
// element's transform could be inverted.
using LocalPoint = std::tuple<float, float, bool>;

// ---- writing direction ----

enum class Direction : uint8_t { LeftToRight = 0, RightToLeft = 1 };

// ---- grid ----

// A grid track: kind 0 auto (sized by content), 1 fixed (v points),
// 2 fraction (v shares of the free space); min is a minimum in points.
struct Track {
  uint8_t kind = 0;
  bool minContent = false;
  float v = 0;
  float min = 0;

  // The same track with min = max(m, 0).
  Track Min(float m) const;
  // The same track, at least as wide as its items' minimum content when it
  // is a fraction track.
  Track MinContent() const;
  friend bool operator==(const Track&, const Track&) = default;
};

// ---- clips and masks ----

// The image of a mask layer: none or a gradient.
using MaskImage = std::variant<std::monostate, LinearGradient, RadialGradient, ConicGradient>;
enum class MaskComposite : uint8_t {
  CompositeAdd = 0, CompositeSubtract = 1, CompositeIntersect = 2, CompositeExclude = 3,
};
using enum MaskComposite;
enum class MaskBox : uint8_t { BorderBox = 0, PaddingBox = 1, ContentBox = 2 };
using enum MaskBox;

struct Mask {
  MaskImage Image;
  MaskComposite Composite = CompositeAdd;
  MaskBox Box = BorderBox;
};

// An element's inset clip and mask: inset in CSS order (points, or percent
// of the height for top and bottom and of the width for right and left);
// mask 0 none, 1 linear, 2 radial, 3 conic, 4 layers.
struct clipping {
  std::array<float, 4> inset{};
  bool percent = false;
  float radius = 0;
  bool insetSet = false;
  uint8_t mask = 0;
  LinearGradient linear;
  RadialGradient radial;
  ConicGradient conic;
  std::vector<Mask> layers;
};

// ---- painting extras ----

// A shader effect an element is painted through: it receives the layer
// holding the element's rendering and paints from it.
class Effect {
 public:
  virtual ~Effect() = default;
  // How far, in points, the effect draws outside the element's box.
  virtual Point EffectMargin() { return {}; }
  virtual void PaintEffect(Painter& p, Rect r, const Bitmap& layer, Point offset) = 0;
};

class Canvas;
struct node;

// Keeps an element's painting as a layer between frames.
class layerKeeper {
 public:
  virtual ~layerKeeper() = default;
  // The area, in the element's untransformed points, the layer must cover,
  // with world transforms as p paints them.
  virtual Rect area(const Painter& p, const node* n) = 0;
  // Records fn into the canvas and lists it for rendering only when the
  // recording changed.
  virtual void draw(Canvas& c, Painter& p, float scale, int w, int h, const std::function<void(Painter&)>& fn) = 0;
};
// The one keeper Cache sets.
layerKeeper* keptLayer();

// How an image fills its box (read by painting): the whole image as large
// as fits, the box filled and the image cropped, stretched to the box, as
// contain but never enlarged; natural size from 4 on.
enum class Fit : uint8_t { FitContain = 0, FitCover = 1, FitFill = 2, FitScaleDown = 3, FitNatural = 4 };
using enum Fit;

// ---- scrolling ----

// Scroll snapping of a container: 0 none, 1 mandatory, 2 proximity.
enum class Snap : uint8_t { SnapNone = 0, SnapMandatory = 1, SnapProximity = 2 };
using enum Snap;

enum class ScrollAlign : uint8_t { ScrollNearest = 0, ScrollStart = 1, ScrollCenter = 2, ScrollEnd = 3 };
using enum ScrollAlign;

// Block aligns on the vertical axis, Inline on the horizontal one; without
// an animation the scroll jumps.
struct ScrollIntoViewOptions {
  ScrollAlign Block = ScrollNearest;
  ScrollAlign Inline = ScrollNearest;
  std::shared_ptr<const ui::Animation> Animation;
};

struct scrollGlide;

// An application-owned scroll record: X and Y are the offsets (written by
// the toolkit when the container scrolls, by the application to jump),
// MaxX and MaxY the ranges, written by every layout.
struct ScrollState : Handle {
  float X = 0, Y = 0;
  float MaxX = 0, MaxY = 0;
  // The running animated scroll, or null.
  std::shared_ptr<scrollGlide> glide;

  // Scrolls the tracked container to (x, y) with the animation (the zero
  // Animation is the default spring) from its next layout on.
  void ScrollTo(float x, float y);
  void ScrollTo(float x, float y, const ui::Animation& a);
  // An animated scroll is pending or running.
  bool Scrolling() const { return glide != nullptr; }
};

// A request of this pass to scroll an element into view.
struct nodeReveal {
  node* e = nullptr;
  ScrollIntoViewOptions o;
};
// A queued request, kept by element id until the next layout.
struct revealAsk {
  uint64_t id = 0;
  ScrollIntoViewOptions o;
};

// Machinery of an engine installed by the first element that asks for it.
struct geomFeatures {
  bool zOrder = false;     // committing and painting children by z index
  bool snap = false;       // scroll-snap placement
  bool maskLayers = false;  // several-layer masks
};
// The geometry first-use record of the engine that built n.
geomFeatures& geomInstalled(const node* n);

// ---- the node side record ----

}  // namespace ruvo::ui
