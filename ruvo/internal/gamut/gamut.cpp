#include "ruvo/internal/gamut/gamut.h"

#include <algorithm>
#include <cmath>

namespace ruvo::gamut {

double Decode(double x) {
  double a = std::fabs(x);
  if (a <= 0.04045) return x / 12.92;
  return std::copysign(std::pow((a + 0.055) / 1.055, 2.4), x);
}

double Encode(double x) {
  double a = std::fabs(x);
  if (a <= 0.0031308) return 12.92 * x;
  return std::copysign(1.055 * std::pow(a, 1 / 2.4) - 0.055, x);
}

Vec3 Oklab(double r, double g, double b) {
  double l = 0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b;
  double m = 0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b;
  double s = 0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b;
  double l_ = std::cbrt(l), m_ = std::cbrt(m), s_ = std::cbrt(s);
  return {
      0.2104542553 * l_ + 0.7936177850 * m_ - 0.0040720468 * s_,
      1.9779984951 * l_ - 2.4285922050 * m_ + 0.4505937099 * s_,
      0.0259040371 * l_ + 0.7827717662 * m_ - 0.8086757660 * s_,
  };
}

Vec3 LinearSRGB(double L, double a, double b) {
  double l_ = L + 0.3963377774 * a + 0.2158037573 * b;
  double m_ = L - 0.1055613458 * a - 0.0638541728 * b;
  double s_ = L - 0.0894841775 * a - 1.2914855480 * b;
  double l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
  return {
      4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
      -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
      -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s,
  };
}

Vec3 Oklch(double L, double a, double b) {
  double h = std::atan2(b, a) * 180 / M_PI;
  if (h < 0) h += 360;
  return {L, std::hypot(a, b), h};
}

Vec3 FromOklch(double L, double C, double h) {
  double r = h * M_PI / 180;
  return {L, C * std::cos(r), C * std::sin(r)};
}

Vec3 LinearSRGBToP3(double r, double g, double b) {
  return {0.8224621 * r + 0.177538 * g, 0.0331941 * r + 0.9668058 * g,
          0.0170827 * r + 0.0723974 * g + 0.9105199 * b};
}

Vec3 LinearP3ToSRGB(double R, double G, double B) {
  return {1.2249401 * R - 0.2249404 * G, -0.0420569 * R + 1.0420571 * G,
          -0.0196376 * R - 0.0786361 * G + 1.0982735 * B};
}

Vec3 toSpace(int space, const Vec3& lab) {
  Vec3 rgb = LinearSRGB(lab[0], lab[1], lab[2]);
  if (space == DisplayP3) rgb = LinearSRGBToP3(rgb[0], rgb[1], rgb[2]);
  return rgb;
}

Vec3 fromSpace(int space, const Vec3& rgb) {
  Vec3 s = rgb;
  if (space == DisplayP3) s = LinearP3ToSRGB(rgb[0], rgb[1], rgb[2]);
  return Oklab(s[0], s[1], s[2]);
}

bool within(const Vec3& rgb) {
  for (double v : rgb)
    if (!(v >= -0.00001 && v <= 1.00001)) return false;
  return true;
}

Vec3 clip(const Vec3& rgb) {
  return {std::clamp(rgb[0], 0.0, 1.0), std::clamp(rgb[1], 0.0, 1.0), std::clamp(rgb[2], 0.0, 1.0)};
}

namespace {

constexpr double kJND = 0.02;
constexpr double kEpsilon = 0.0001;

}  // namespace

Vec3 Map(int space, double L, double C, double h) {
  if (L >= 1) return {1, 1, 1};
  if (!(L > 0)) return {0, 0, 0};
  if (std::isnan(C)) C = 0;
  C = std::clamp(C, 0.0, 1.0);
  if (!std::isfinite(h)) h = 0;
  double r = h * M_PI / 180, ch = std::cos(r), sh = std::sin(r);
  auto lab = [&](double c) { return Vec3{L, c * ch, c * sh}; };
  Vec3 rgb = toSpace(space, lab(C));
  if (within(rgb)) return clip(rgb);
  // The clipped colour of chroma c and its deltaE OK from the unclipped one.
  auto candidate = [&](double c, double& e) {
    Vec3 want = lab(c);
    Vec3 clipped = clip(toSpace(space, want));
    Vec3 got = fromSpace(space, clipped);
    e = std::sqrt((got[0] - want[0]) * (got[0] - want[0]) + (got[1] - want[1]) * (got[1] - want[1]) +
                  (got[2] - want[2]) * (got[2] - want[2]));
    return clipped;
  };
  double e;
  Vec3 clipped = candidate(C, e);
  if (e < kJND) return clipped;
  double lo = 0, hi = C;
  bool loIn = true;
  while (hi - lo > kEpsilon) {
    double c = (lo + hi) / 2;
    if (loIn && within(toSpace(space, lab(c)))) {
      lo = c;
      continue;
    }
    clipped = candidate(c, e);
    if (e < kJND) {
      if (kJND - e < kEpsilon) return clipped;
      loIn = false;
      lo = c;
    } else {
      hi = c;
    }
  }
  return clipped;
}

}  // namespace ruvo::gamut
