// Geometry of SVG documents: affine matrices, boxes, transform lists, the
// number scanner, path data, basic shapes, tight bounds and flattening.
// All coordinates are 64-bit floats in user space, y downwards.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace ruvo::svg {

struct point {
  double x = 0, y = 0;
  bool operator==(const point&) const = default;
};

// matrix maps (x, y) to (a*x + c*y + e, b*x + d*y + f).
struct matrix {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  bool operator==(const matrix&) const = default;
};

struct box {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const box&) const = default;
};

matrix mul(const matrix& m, const matrix& n);  // n applied first, then m
std::pair<matrix, bool> invert(const matrix& m);
double stretch(const matrix& m);
point apply(const matrix& m, point p);
box unite(const box& a, const box& b);  // `union` of two boxes
box transform(const box& b, const matrix& m);
matrix translation(double x, double y);

bool isSpace(unsigned char c);
bool isNameChar(unsigned char c);

// scanner reads numbers from text without copying it.
struct scanner {
  std::string_view s;
  size_t i = 0;
  void skipSpace();
  void skipSep();
  bool number(double& v);
  bool done() const { return i >= s.size(); }
};

std::vector<double> numbers(std::string_view text);
matrix parseTransform(std::string_view text);

enum pathOp : uint8_t { opMove = 0, opLine = 1, opCubic = 2, opClose = 3 };

struct path {
  std::vector<uint8_t> ops;
  std::vector<point> pts;
  point start, cur;
  bool open = false;

  void moveTo(point p);
  void begin();
  void lineTo(point p);
  void cubicTo(point c1, point c2, point p);
  void quadTo(point q, point p);
  void arcTo(bool large, bool sweep, double rx, double ry, double angle, point p);
  void close();
  void rect(double x, double y, double w, double h, double rx, double ry);
  void ellipse(double cx, double cy, double rx, double ry);
  std::pair<bool, box> bounds() const;
};

std::pair<path, int64_t> parsePathAt(std::string_view text);
path parsePath(std::string_view text);

// polys: polylines stored back to back. Storage survives reset.
struct polys {
  std::vector<point> pts;
  std::vector<int64_t> starts;
  std::vector<bool> closed;
  int64_t begin = 0;
  bool building = false;

  void reset();
  int64_t len() const { return static_cast<int64_t>(starts.size()); }
  void start(point p);
  void add(point p) { pts.push_back(p); }
  void end(bool isClosed);
  // The points [first, last) of polyline i and its closed flag.
  struct view {
    const point* p;
    size_t n;
    bool closed;
  };
  view poly(int64_t i) const;
  void transform(const matrix& m);
};

constexpr size_t kFlattenLimit = 1048576;

std::vector<double> extrema(double p0, double p1, double p2, double p3);
point bezier(point p0, point p1, point p2, point p3, double t);
int steps(point p0, point p1, point p2, point p3);
void flatten(const path& p, bool applyM, polys& dst, const matrix& m);

}  // namespace ruvo::svg
