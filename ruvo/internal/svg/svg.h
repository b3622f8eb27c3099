// SVG documents: Parse compiles SVG bytes once into a read-only Doc, which
// draws at any size, optionally rotated, with currentColor bound at drawing
// time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "ruvo/internal/svg/compile.h"

namespace ruvo::svg {

// A straight-alpha 8-bit colour.
struct Color {
  uint8_t R = 0, G = 0, B = 0, A = 0;
};

// A premultiplied RGBA target: pixel (x, y) of the rectangle lies at
// Pix[(y - MinY) * Stride + (x - MinX) * 4].
struct Image {
  std::span<uint8_t> Pix;
  int64_t Stride = 0;
  int64_t MinX = 0, MinY = 0, MaxX = 0, MaxY = 0;
  int64_t Width() const { return MaxX - MinX; }
  int64_t Height() const { return MaxY - MinY; }
};

class Doc {
 public:
  std::pair<double, double> Size() const { return {w_, h_}; }
  bool UsesCurrentColor() const { return current_; }
  // Fits the view box to the whole target; stretch scales x and y
  // independently to cover it whatever preserveAspectRatio says.
  void Draw(Image& target, Color c, bool stretch) const;
  // Lays the document into a bw x bh box by its preserveAspectRatio, centres
  // the box on the target and rotates it by deg degrees (clockwise on screen).
  void DrawRotated(Image& target, Color c, double bw, double bh, double deg) const;

  const node* Root() const { return root_.get(); }
  box View() const { return view_; }

 private:
  friend base::Result<Doc> Parse(std::string_view data);
  void draw(Image& target, Color c, const matrix& m) const;

  std::shared_ptr<const node> root_;
  box view_;
  aspect par_;
  double w_ = 0, h_ = 0;
  bool current_ = false;
};

base::Result<Doc> Parse(std::string_view data);

}  // namespace ruvo::svg
