// Clip shapes of push-clip ops, the stack of rounded-corner clips, and the
// folding of pure translations into op geometry.
#pragma once

#include <atomic>
#include <vector>

#include "ruvo/internal/scene/scene.h"

namespace ruvo::scene {

// The region of one push-clip op.
struct ClipShape {
  struct Rect Rect;
  std::array<float, 4> Radii{};
  Affine Transform;
  bool Continuous = false;
  uint8_t Paint = PaintSolid;
  std::array<float, 4> Gradient{};
  struct Color Color, Color2;
  std::vector<Stop> Stops;
  std::shared_ptr<struct Image> Mask;
  struct Rect MaskSrc;
  uint64_t MaskVersion = 0;

  bool Masks() const { return Paint != 0 || Mask != nullptr; }
  bool Same(const ClipShape& o) const;
};

Op MovedClipOp(const Op& op);
ClipShape ClipShapeOf(const Op& op, std::span<const Stop> stops);
bool Reshaped(const Scene& s, const Op& op);
// Moves the paint geometry of an op by (dx, dy).
void moveGradient(Op& op, float dx, float dy);
// The source area and blur parameters of a blurred image op.
Backdrop ImageBlur(const Op& op);

// The open rounded-corner clips of a walk over a scene.
class ClipCorners {
 public:
  void Reset() { open_.clear(); }
  // Records a push-clip op; the index of the innermost open clip whose
  // corner curves cut into the new clip's area, or −1.
  int Push(const Op& op);
  void Pop() {
    if (!open_.empty()) open_.pop_back();
  }
  size_t Size() const { return open_.size(); }

 private:
  struct cornerClip {
    struct Rect area, rect;
    std::array<float, 4> reach{};
  };
  static bool cuts(const cornerClip& c, const struct Rect& r);
  std::vector<cornerClip> open_;
};

// Switches folding of translations on for the whole process, once.
void FoldTranslations();
bool FoldingOn();

// Hands out scenes whose pure translations are folded into op geometry.
class TranslationFolder {
 public:
  // The scene itself when nothing folds; otherwise the folder's rewritten
  // copy, valid until the next Fold.
  const Scene& Fold(const Scene& scene);
  // Folding regardless of the process switch.
  const Scene& FoldAlways(const Scene& scene);

 private:
  Scene s_;
  std::vector<Op> ops_;
  std::vector<Glyph> glyphs_;
};

// Whether an op folds (its transform is a set pure translation and its kind
// allows it).
bool folds(const Scene& s, const Op& op);

}  // namespace ruvo::scene
