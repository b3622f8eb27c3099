// Progressive backdrop blur: what lies behind a rectangle or rounded
// rectangle blurred uniformly or with a strength that changes along a line,
// as frosted panels need. The wanted blur is split into a few stacked
// effect operations of growing strength ("levels"), each trimmed to where
// it is needed.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "ruvo/internal/scene/rows.h"
#include "ruvo/internal/scene/scene.h"
#include "ruvo/ui/paint.h"

namespace ruvo::plugins::glass {

// The "blur" effect and its contained variant, which samples only the area
// under the shape. Made once.
std::shared_ptr<const scene::Effect> BlurEffect();
std::shared_ptr<const scene::Effect> ContainedBlurEffect();

// Blurs what lies behind (x, y, width, height) with blur radius `blur` and
// the corner radii (top-left, top-right, bottom-right, bottom-left), all in
// points; with a mask the blur fades along the gradient by its colours'
// alpha. Under reduced transparency the shape is filled with the theme's
// background instead.
void PaintBlur(ui::Painter& p, const ui::LinearGradient* mask, bool contained, float x, float y, float width,
               float height, float blur, const std::array<float, 4>& radii);

// ---- the parts, in device pixels ----

// One stacked operation: its own blur and the band of wanted blur over
// which it fades in (lo -1: everywhere).
struct blurLevel {
  float blur = 0, lo = 0, hi = 0;
  bool operator==(const blurLevel&) const = default;
};
std::vector<blurLevel> blurLevels(float low, float high);

// The mask line: start and end points.
struct maskLine {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
maskLine maskLineOf(const scene::Rect& r, const ui::LinearGradient& g);

// The part of r where the wanted blur (b0 at the line's start, b1 at its
// end) rises above lo, as whole pixels; none when it never does.
std::optional<scene::Rect> blurWanted(const scene::Rect& r, float b0, float b1, float lo, const maskLine& line);

// One operation: the effect, its rectangle, its blur and parameters p0
// (line), p1 (start blur, end blur, lo, hi), p2 (tone), p3 (tone colour).
struct blurOp {
  std::shared_ptr<const scene::Effect> effect;
  scene::Rect rect;
  float blur = 0;
  std::array<std::array<float, 4>, 4> params{};
};
std::vector<blurOp> blurOps(bool plain, const ui::LinearGradient* mask, bool contained, const scene::Rect& r,
                            float blur);

// The vector width of the rows' loops in floats: 16, 8 or 4, or 0 for the
// widest the processor has (a wider one than it has gives that). Every
// width gives the same floats; tests compare them.
extern int blurLanes;

// The per-pixel rule of the effect on the CPU.
class blurPixels : public scene::EffectPixels, public scene::EffectRows {
 public:
  void Begin(const scene::EffectOp& op, std::span<const uint32_t> words, const scene::Rect& r,
             const std::array<float, 4>& radii) override;
  std::array<float, 4> Color(float x, float y, const scene::BackdropImage* b) const override;
  // A row at once: the same values as Color, with what the row shares
  // (the backdrop rows and their weights) found once. The backdrop's
  // texels stay as they are from Begin to the last call.
  void Colors(int64_t x0, int64_t n, float y, const scene::BackdropImage* b,
              std::array<float, 4>* out) const override;

  std::array<float, 4> line{}, band{}, tone{}, color{};

 private:
  // The level's weight at (x, y) along the mask line.
  float weight(float x, float y) const;
  // 1 or 0 when every pixel of [x0, x0 + n) in row y has that weight,
  // found from the range of the positions along the line; -1 when the
  // range leaves it open.
  int sureWeight(int64_t x0, int64_t n, float y) const;
  // Whether the tone is none (p2 all zero): the sample stays as it is.
  bool untoned() const { return tone[0] == 0 && tone[1] == 0 && tone[2] == 0; }
  // The sample c after the tone, times w.
  std::array<float, 4> toned(std::array<float, 4> c, float w) const;
  // Row r of b sampled across at the centres of the pixels [x0, x0 + n),
  // four floats a pixel, kept per thread until this object's next Begin;
  // not in slot `avoid` (0, 1 or -1: either). *slot is where it lies: -1
  // when `direct` allowed the backdrop's own texels (pixels on texel
  // centres across), read only within the run.
  const float* spreadOf(const scene::BackdropImage* b, size_t r, int64_t x0, int64_t n, int avoid, bool direct,
                        int* slot) const;
  uint64_t begun_ = 0;  // this Begin's number among every Begin
};

}  // namespace ruvo::plugins::glass
