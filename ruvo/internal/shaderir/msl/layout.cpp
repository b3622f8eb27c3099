// The uniform buffer layout under Metal's constant-buffer rules.
#include <fmt/format.h>

#include "ruvo/internal/shaderir/msl/msl.h"

namespace ruvo::shaderir::msl {

namespace {

// Computes where uniforms land in a Metal constant buffer, per uniform and per scalar lane.
// layoutOf gives size and alignment by type, UniformLayout places the uniforms in order with them,
// and UniformLanes expands each placed uniform through typeLanes into byte offsets. The strides in
// typeLanes must agree with the sizes in layoutOf, or lanes would point into padding.
int roundUp(int x, int a) { return ((x + a - 1) / a) * a; }

struct sizeAlign {
  int size, align;
};

sizeAlign layoutOf(const Type& t) {
  switch (t.Main) {
    case BasicType::Bool: return {1, 1};
    case BasicType::Int: case BasicType::Float: case BasicType::Uint: return {4, 4};
    case BasicType::Vec2: case BasicType::IVec2: case BasicType::UVec2: return {8, 8};
    // A three-component vector takes 16 bytes in Metal, so a float after it starts at 16, not 12.
    case BasicType::Vec3: case BasicType::Vec4: case BasicType::IVec3: case BasicType::IVec4:
    case BasicType::UVec3: case BasicType::UVec4: return {16, 16};
    case BasicType::Mat2: return {16, 8};
    case BasicType::Mat3: return {48, 16};
    case BasicType::Mat4: return {64, 16};
    case BasicType::Array: {
      if (t.Sub.size() != 1 || t.Length < 0) break;
      sizeAlign e = layoutOf(t.Sub[0]);
      // Elements keep their own alignment: three floats take 12 bytes, two Vec3 take 32. Length 0
      // is accepted and takes no space.
      return {t.Length * roundUp(e.size, e.align), e.align};
    }
    default: break;
  }
  Fatal(fmt::format("msl: no layout for {}", t.String()));
}

void typeLanes(const Type& t, int b, std::vector<int>& out) {
  switch (t.Main) {
    case BasicType::Bool: case BasicType::Int: case BasicType::Float: case BasicType::Uint:
      out.push_back(b);
      return;
    case BasicType::Mat2: case BasicType::Mat3: case BasicType::Mat4: {
      int n = t.MatrixSize();
      Type col(VectorOf(BasicType::Float, n));
      // For Mat3 this rounds 12 up to 16, so its lanes are 0, 4, 8, 16, 20, 24, 32, 36 and 40.
      int stride = roundUp(4 * n, layoutOf(col).align);
      for (int i = 0; i < n; i++) typeLanes(col, b + i * stride, out);
      return;
    }
    case BasicType::Array: {
      sizeAlign e = layoutOf(t.Sub.at(0));
      int step = roundUp(e.size, e.align);
      for (int i = 0; i < t.Length; i++) typeLanes(t.Sub[0], b + i * step, out);
      return;
    }
    default:
      if (t.VectorElementCount() > 0) {
        for (int i = 0; i < t.VectorElementCount(); i++) out.push_back(b + 4 * i);
        return;
      }
  }
  Fatal(fmt::format("msl: no layout for {}", t.String()));
}

}  // namespace

// Float, Vec3, Float land at 0, 16 and 32; the cursor ends at 36 and the total rounds up to 48, a
// multiple of the largest alignment. With no uniforms the size is 0.
std::pair<std::vector<int>, int> UniformLayout(const Program& p) {
  int cursor = 0, largest = 1;
  std::vector<int> offsets;
  for (const Type& t : p.Uniforms) {
    sizeAlign l = layoutOf(t);
    int off = roundUp(cursor, l.align);
    offsets.push_back(off);
    largest = std::max(largest, l.align);
    cursor = off + l.size;
  }
  return {offsets, roundUp(cursor, largest)};
}

std::pair<std::vector<int>, int> UniformLanes(const Program& p) {
  auto [offsets, size] = UniformLayout(p);
  std::vector<int> lanes;
  for (size_t i = 0; i < p.Uniforms.size(); i++) typeLanes(p.Uniforms[i], offsets[i], lanes);
  return {lanes, size};
}

}  // namespace ruvo::shaderir::msl
