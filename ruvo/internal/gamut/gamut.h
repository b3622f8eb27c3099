// Colour conversions between encoded sRGB, linear sRGB, linear Display P3,
// Oklab and Oklch, and CSS Color 4 gamut mapping of Oklch colours.
#pragma once

#include <array>

namespace ruvo::gamut {

using Vec3 = std::array<double, 3>;

// Target spaces of Map: DisplayP3, anything else is sRGB.
inline constexpr int SRGB = 0;
inline constexpr int DisplayP3 = 1;

// The sRGB transfer function and its inverse, mirrored around zero.
double Decode(double x);
double Encode(double x);

Vec3 Oklab(double r, double g, double b);
Vec3 LinearSRGB(double L, double a, double b);
Vec3 Oklch(double L, double a, double b);
Vec3 FromOklch(double L, double C, double h);
Vec3 LinearSRGBToP3(double r, double g, double b);
Vec3 LinearP3ToSRGB(double R, double G, double B);

Vec3 toSpace(int space, const Vec3& lab);
Vec3 fromSpace(int space, const Vec3& rgb);
bool within(const Vec3& rgb);
Vec3 clip(const Vec3& rgb);

// Linear RGB of the space, each component in 0..1.
Vec3 Map(int space, double L, double C, double h);

}  // namespace ruvo::gamut
