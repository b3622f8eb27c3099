// The part of the Metal Shading Language that the renderer's shader uses,
// as C++: vector types, the math functions, textures sampled as a GPU does
// (bilinear, clamp to edge, level 0) and the spelling macros. Including the
// shader text after this header compiles it as C++.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace testkit::gpu::msl {

using uint = unsigned int;

// Members start at zero. The one-value constructor is explicit, so a scalar doesn't turn into a
// vector unnoticed; arithmetic with scalars has its own overloads below.
struct float2 {
  float x = 0, y = 0;
  constexpr float2() = default;
  explicit constexpr float2(float s) : x(s), y(s) {}
  constexpr float2(float a, float b) : x(a), y(b) {}
};
struct float3 {
  float x = 0, y = 0, z = 0;
  constexpr float3() = default;
  explicit constexpr float3(float s) : x(s), y(s), z(s) {}
  constexpr float3(float a, float b, float c) : x(a), y(b), z(c) {}
};
// The 16-byte alignment matches Metal's float4, so it shapes struct layouts the same way: after a
// float2 at offset 0, a float4 member starts at 16, not 8.
struct alignas(16) float4 {
  float x = 0, y = 0, z = 0, w = 0;
  constexpr float4() = default;
  explicit constexpr float4(float s) : x(s), y(s), z(s), w(s) {}
  constexpr float4(float a, float b, float c, float d) : x(a), y(b), z(c), w(d) {}
  constexpr float4(float2 a, float2 b) : x(a.x), y(a.y), z(b.x), w(b.y) {}
  constexpr float4(float3 a, float d) : x(a.x), y(a.y), z(a.z), w(d) {}
};
struct int2 {
  int x = 0, y = 0;
  constexpr int2() = default;
  explicit constexpr int2(int s) : x(s), y(s) {}
  constexpr int2(int a, int b) : x(a), y(b) {}
};
// Has no default constructor, unlike the vectors above: both coordinates must be given.
struct uint2 {
  uint x = 0, y = 0;
  constexpr uint2(uint a, uint b) : x(a), y(b) {}
};

// Builds componentwise operators on apply, which must be declared before the macro is expanded,
// not before it is defined. A scalar is spread over the components first: float2(1, 2) * 3 becomes
// {1 * 3, 2 * 3} = {3, 6}.
#define MSL_OPS(T, N)                                           \
  inline T operator+(T a, T b) {                                \
    return apply(a, b, [](float u, float v) { return u + v; }); \
  }                                                             \
  inline T operator-(T a, T b) {                                \
    return apply(a, b, [](float u, float v) { return u - v; }); \
  }                                                             \
  inline T operator*(T a, T b) {                                \
    return apply(a, b, [](float u, float v) { return u * v; }); \
  }                                                             \
  inline T operator/(T a, T b) {                                \
    return apply(a, b, [](float u, float v) { return u / v; }); \
  }                                                             \
  inline T operator*(T a, float s) { return a * T(s); }         \
  inline T operator*(float s, T a) { return T(s) * a; }         \
  inline T operator/(T a, float s) { return a / T(s); }         \
  inline T operator-(T a) { return T(0.0f) - a; }               \
  inline T& operator+=(T& a, T b) { return a = a + b; }         \
  inline T& operator*=(T& a, float s) { return a = a * s; }

// Calls f once per component pair; the overload is picked by vector type, so the macros can use
// one body for every width.
template <class F>
inline float2 apply(float2 a, float2 b, F f) {
  return {f(a.x, b.x), f(a.y, b.y)};
}
template <class F>
inline float3 apply(float3 a, float3 b, F f) {
  return {f(a.x, b.x), f(a.y, b.y), f(a.z, b.z)};
}
template <class F>
inline float4 apply(float4 a, float4 b, F f) {
  return {f(a.x, b.x), f(a.y, b.y), f(a.z, b.z), f(a.w, b.w)};
}
MSL_OPS(float2, 2)
MSL_OPS(float3, 3)
MSL_OPS(float4, 4)
#undef MSL_OPS

inline int2 operator+(int2 a, int2 b) { return {a.x + b.x, a.y + b.y}; }
// int2 stays out of apply, whose lambdas take floats: those hold consecutive integers exactly only
// up to 16777216.
inline int2 operator*(int2 a, int s) { return {a.x * s, a.y * s}; }

inline float abs(float v) { return std::fabs(v); }
// v must be above INT_MIN, whose negation does not fit an int.
inline int abs(int v) { return v < 0 ? -v : v; }
// fmin and fmax return the other operand when one is NaN, and clamp below inherits that.
inline float min(float a, float b) { return std::fmin(a, b); }
inline float max(float a, float b) { return std::fmax(a, b); }
// With both int and float overloads present, a mixed call such as min(1, 2.0f) is ambiguous and
// doesn't compile.
inline int min(int a, int b) { return std::min(a, b); }
inline int max(int a, int b) { return std::max(a, b); }
// NaN comes out as lo, because max(NaN, lo) is lo. If lo exceeds hi, the result is hi.
inline float clamp(float v, float lo, float hi) { return min(max(v, lo), hi); }
inline float sqrt(float v) { return std::sqrt(v); }
inline float exp(float v) { return std::exp(v); }
inline float pow(float a, float b) { return std::pow(a, b); }
inline float floor(float v) { return std::floor(v); }
inline float atan2(float y, float x) { return std::atan2(y, x); }
// NaN fails both comparisons and gives 0.
inline float sign(float v) { return v > 0 ? 1.0f : (v < 0 ? -1.0f : 0.0f); }
// t is not limited to 0..1: mix(2, 6, 1.5) extrapolates to 8.
inline float mix(float a, float b, float t) { return a + (b - a) * t; }

// One-operand functions pass v twice to apply and ignore the second value. mix needs the operators
// from MSL_OPS, so this macro has to be expanded after them.
#define MSL_VEC_FUNCS(T)                                                  \
  inline T abs(T v) {                                                     \
    return apply(v, v, [](float a, float) { return std::fabs(a); });      \
  }                                                                       \
  inline T min(T a, T b) {                                                \
    return apply(a, b, [](float u, float v) { return std::fmin(u, v); }); \
  }                                                                       \
  inline T max(T a, T b) {                                                \
    return apply(a, b, [](float u, float v) { return std::fmax(u, v); }); \
  }                                                                       \
  inline T clamp(T v, T lo, T hi) { return min(max(v, lo), hi); }         \
  inline T floor(T v) {                                                   \
    return apply(v, v, [](float a, float) { return std::floor(a); });     \
  }                                                                       \
  inline T mix(T a, T b, float t) { return a + (b - a) * t; }

MSL_VEC_FUNCS(float2)
MSL_VEC_FUNCS(float3)
MSL_VEC_FUNCS(float4)
#undef MSL_VEC_FUNCS

inline float dot(float2 a, float2 b) { return a.x * b.x + a.y * b.y; }
inline float dot(float3 a, float3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline float length(float2 a) { return std::sqrt(dot(a, a)); }
// Right-handed order: (1, 0, 0) with (0, 1, 0) gives (0, 0, 1), and swapping the arguments flips
// the sign.
inline float3 cross(float3 a, float3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// std::clamp requires lo <= hi in each component, which the float clamp does not.
inline int2 clamp(int2 v, int2 lo, int2 hi) {
  return {std::clamp(v.x, lo.x, hi.x), std::clamp(v.y, lo.y, hi.y)};
}

// Texel reads of every texture so far (a bilinear sample reads four).
inline int64_t texelReads = 0;

// Texel storage: four floats per texel, rows top to bottom.
struct TexelData {
  // texels must hold w * h entries, and at needs both sizes to be at least 1, or its clamp bounds
  // cross.
  int w = 0, h = 0;
  std::vector<float4> texels;
  float4 at(int x, int y) const {
    // The counter is one plain global for all textures, so reads must not run on several threads
    // at once.
    texelReads++;
    x = std::clamp(x, 0, w - 1);
    y = std::clamp(y, 0, h - 1);
    return texels[size_t(y) * size_t(w) + size_t(x)];
  }
};

// Carries no state: filter and addressing are fixed inside texture2d::sample.
struct sampler {};
// Drops its value, so whatever level is asked for, level 0 is read.
struct level {
  explicit level(float) {}
};

// A texture binding; an unbound texture reads as zero, as on the GPU.
template <class T>
struct texture2d {
  // Borrowed, not owned: the texel data must outlive the binding. Null means unbound.
  const TexelData* data = nullptr;

  uint get_width() const { return data ? uint(data->w) : 0; }
  uint get_height() const { return data ? uint(data->h) : 0; }
  // Outside the texture this gives zero, where at would repeat the edge, and no read is counted.
  // An int -1 passed through TEXREAD wraps to 4294967295 and so fails the same bounds check.
  float4 read(uint2 p) const {
    if (!data || p.x >= uint(data->w) || p.y >= uint(data->h)) return float4(0.0f);
    texelReads++;
    return data->texels[size_t(p.y) * size_t(data->w) + size_t(p.x)];
  }
  // Linear filtering at level 0 with clamp-to-edge addressing.
  float4 sample(sampler, float2 uv, level) const {
    if (!data || data->w <= 0 || data->h <= 0) return float4(0.0f);
    // Texel centres lie at half coordinates, hence the shift. With a width of 4, u = 0.375 gives
    // tx = 1, exactly texel 1, and u = 0.5 gives 1.5, halfway between texels 1 and 2.
    float tx = uv.x * float(data->w) - 0.5f, ty = uv.y * float(data->h) - 0.5f;
    // NaN must go before the clamp, which would let it through to an undefined conversion to int.
    if (std::isnan(tx)) tx = 0;
    if (std::isnan(ty)) ty = 0;
    // One texel beyond each edge is enough: at -1 or at the width, both neighbours clamp to the
    // same edge texel. The limit also keeps huge coordinates within the range of int.
    tx = std::clamp(tx, -1.0f, float(data->w));
    ty = std::clamp(ty, -1.0f, float(data->h));
    // floor rather than truncation keeps the fraction in 0..1 left of the first centre: -0.5 gives
    // texel -1 and fraction 0.5.
    float fx0 = std::floor(tx), fy0 = std::floor(ty);
    float fx = tx - fx0, fy = ty - fy0;
    int x0 = int(fx0), y0 = int(fy0);
    float4 a = data->at(x0, y0), b = data->at(x0 + 1, y0), c = data->at(x0, y0 + 1),
           d = data->at(x0 + 1, y0 + 1);
    // Blends along x, then y; the weights sum to 1. With fx = 0.25 and fy = 0.5 they are 0.375,
    // 0.125, 0.375 and 0.125 for a to d.
    return (a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy;
  }
};

// The derivatives of the varyings of the fragment being shaded, set by the
// evaluator for each 2 × 2 quad.
struct Derivatives;

}  // namespace testkit::gpu::msl

#define DEVICE
// Keeps the read-only rule of Metal's constant address space; the other two qualifiers vanish.
#define CONSTANT const
#define THREAD
#define ATTR(...)
// Becomes a global that starts true; index is dropped. It isn't const, so C++ code can switch it,
// and a changed value stays until it is set again.
#define FCONST(name, index) inline bool name = true;
#define ON(name) (name)
// Evaluates v twice, so v must have no side effects, and yields a copy: assigning to it leaves v
// unchanged. Names are fully qualified because the macro may expand in another namespace.
#define XY(v) (::testkit::gpu::msl::float2((v).x, (v).y))
#define ZW(v) (::testkit::gpu::msl::float2((v).z, (v).w))
#define SAMPLE0(t, s, uv) ((t).sample((s), (uv), ::testkit::gpu::msl::level(0)))
#define TEXSIZE(t) (::testkit::gpu::msl::float2(float((t).get_width()), float((t).get_height())))
// The conversion to uint drops fractions: 2.9 reads texel 2.
#define TEXREAD(t, x, y) ((t).read(::testkit::gpu::msl::uint2(uint(x), uint(y))))
#define OFFSETOF(T, m) offsetof(T, m)
