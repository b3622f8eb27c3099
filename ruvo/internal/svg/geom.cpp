/*
 * Does the geometry behind SVG drawing: affine matrices and boxes, parsing of numbers, transforms
 * and path data, and conversion of curves to polygons. Text is read through scanner, and
 * parsePathAt feeds the path methods, which reduce arcs and quadratics to lines and cubics. A path
 * keeps operations and points in two lists, and bounds and flatten replay them in step: one point
 * for a move or line, three for a cubic, none for a close. flatten passes the result on to a polys
 * through start, add and end.
 */
#include "ruvo/internal/svg/geom.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace ruvo::svg {

// The product applies n first and m second, so order matters: scale(2) times a translation by 5
// moves by 10, the reverse order by 5.
matrix mul(const matrix& m, const matrix& n) {
  return {m.a * n.a + m.c * n.b,       m.b * n.a + m.d * n.b,       m.a * n.c + m.c * n.d,
          m.b * n.c + m.d * n.d,       m.a * n.e + m.c * n.f + m.e, m.b * n.e + m.d * n.f + m.f};
}

// A zero or non-finite determinant gives an identity matrix and false, so the flag has to be
// checked before the matrix is used.
std::pair<matrix, bool> invert(const matrix& m) {
  const double det = m.a * m.d - m.b * m.c;
  if (det == 0 || !std::isfinite(det)) return {matrix{}, false};
  return {matrix{m.d / det, -m.b / det, -m.c / det, m.a / det, (m.c * m.f - m.d * m.e) / det,
                 (m.b * m.e - m.a * m.f) / det},
          true};
}

// Largest factor by which the matrix lengthens a vector, its greatest singular value. For scale(3,
// 1): s = 10, t = 8, u = 0, and sqrt((10 + 8) / 2) = 3.
double stretch(const matrix& m) {
  const double s = m.a * m.a + m.b * m.b + m.c * m.c + m.d * m.d;
  const double t = m.a * m.a + m.b * m.b - m.c * m.c - m.d * m.d;
  const double u = m.a * m.c + m.b * m.d;
  return std::sqrt((s + std::sqrt(t * t + 4 * u * u)) / 2);
}

point apply(const matrix& m, point p) { return {m.a * p.x + m.c * p.y + m.e, m.b * p.x + m.d * p.y + m.f}; }

box unite(const box& a, const box& b) {
  const double x = std::min(a.x, b.x), y = std::min(a.y, b.y);
  return {x, y, std::max(a.x + a.w, b.x + b.w) - x, std::max(a.y + a.h, b.y + b.h) - y};
}

box transform(const box& b, const matrix& m) {
  const point c[4] = {{b.x, b.y}, {b.x + b.w, b.y}, {b.x, b.y + b.h}, {b.x + b.w, b.y + b.h}};
  point p = apply(m, c[0]);
  // Starts from the first mapped corner, not from zeros, because unite would otherwise pull the
  // origin into the result. All four corners are needed: a quarter turn maps 0,0,2,1 to -1,0,1,2.
  box r{p.x, p.y, 0, 0};
  for (int i = 1; i < 4; i++) {
    p = apply(m, c[i]);
    r = unite(r, box{p.x, p.y, 0, 0});
  }
  return r;
}

matrix translation(double x, double y) { return {1, 0, 0, 1, x, y}; }

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool isNameChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c >= 128;
}

void scanner::skipSpace() {
  while (i < s.size() && isSpace(static_cast<unsigned char>(s[i]))) i++;
}

// Takes one comma at most. In "1,,2" the second comma stays, the next read fails and numbers
// returns just 1.
void scanner::skipSep() {
  skipSpace();
  if (i < s.size() && s[i] == ',') {
    i++;
    skipSpace();
  }
}

namespace {

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// parseDecimal converts a delimited decimal number; false for values that
// overflow to infinity.
bool parseDecimal(std::string_view t, double& v) {
  std::string_view body = t;
  if (!body.empty() && body[0] == '+') body.remove_prefix(1);
  double r = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), r);
  // This error covers both ends of the range, and strtod tells them apart: 1e999 becomes infinite
  // and is rejected below, while 1e-999 ends at or near zero and is accepted. The copy supplies
  // the terminating null that strtod needs.
  if (ec == std::errc::result_out_of_range) {
    std::string copy(body);
    r = std::strtod(copy.c_str(), nullptr);
  } else if (ec != std::errc() || ptr != body.data() + body.size()) {
    return false;
  }
  if (!std::isfinite(r)) return false;
  v = r;
  return true;
}

}  // namespace

// Works on a copy of the cursor and stores it back at the end, so a failed read consumes nothing.
// Numbers need no separator: 10-20 reads as 10 and -20, and 0.5.5 as 0.5 and .5.
bool scanner::number(double& v) {
  size_t j = i;
  if (j < s.size() && (s[j] == '+' || s[j] == '-')) j++;
  size_t digits = 0;
  while (j < s.size() && isDigit(s[j])) j++, digits++;
  if (j < s.size() && s[j] == '.') {
    j++;
    while (j < s.size() && isDigit(s[j])) j++, digits++;
  }
  if (digits == 0) return false;
  if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
    size_t k = j + 1;
    if (k < s.size() && (s[k] == '+' || s[k] == '-')) k++;
    size_t ed = 0;
    while (k < s.size() && isDigit(s[k])) k++, ed++;
    // The exponent is taken only if a digit follows, so 2em reads as 2 and leaves the letters for
    // the caller.
    if (ed > 0) j = k;
  }
  if (!parseDecimal(s.substr(i, j - i), v)) return false;
  i = j;
  return true;
}

std::vector<double> numbers(std::string_view text) {
  std::vector<double> out;
  scanner sc{text};
  for (;;) {
    sc.skipSep();
    double v;
    if (!sc.number(v)) break;
    out.push_back(v);
  }
  return out;
}

// Functions are multiplied from left to right, so the last one acts on a point first:
// "translate(10) scale(2)" sends x = 1 to 12. An error anywhere gives the identity and drops the
// functions already read.
matrix parseTransform(std::string_view text) {
  scanner sc{text};
  matrix acc;
  for (;;) {
    sc.skipSep();
    if (sc.done()) return acc;
    size_t n0 = sc.i;
    while (sc.i < text.size() && isNameChar(static_cast<unsigned char>(text[sc.i]))) sc.i++;
    std::string_view name = text.substr(n0, sc.i - n0);
    sc.skipSpace();
    if (sc.done() || text[sc.i] != '(') return matrix{};
    sc.i++;
    double a[6];
    int n = 0;
    for (;;) {
      sc.skipSep();
      if (sc.done()) return matrix{};
      if (text[sc.i] == ')') {
        sc.i++;
        break;
      }
      if (n == 6) return matrix{};
      if (!sc.number(a[n])) return matrix{};
      n++;
    }
    matrix m;
    if (name == "matrix" && n == 6) {
      m = {a[0], a[1], a[2], a[3], a[4], a[5]};
    } else if (name == "translate" && (n == 1 || n == 2)) {
      m = translation(a[0], n == 2 ? a[1] : 0);
    } else if (name == "scale" && n == 1) {
      m = {a[0], 0, 0, a[0], 0, 0};
    } else if (name == "scale" && n == 2) {
      m = {a[0], 0, 0, a[1], 0, 0};
    } else if (name == "rotate" && (n == 1 || n == 3)) {
      const double t = M_PI * a[0] / 180;
      m = {std::cos(t), std::sin(t), -std::sin(t), std::cos(t), 0, 0};
      if (n == 3) m = mul(mul(translation(a[1], a[2]), m), translation(-a[1], -a[2]));
    } else if (name == "skewX" && n == 1) {
      m = {1, 0, std::tan(M_PI * a[0] / 180), 1, 0, 0};
    } else if (name == "skewY" && n == 1) {
      m = {1, std::tan(M_PI * a[0] / 180), 0, 1, 0, 0};
    } else {
      return matrix{};
    }
    acc = mul(acc, m);
  }
}

void path::moveTo(point p) {
  ops.push_back(opMove);
  pts.push_back(p);
  start = cur = p;
  open = true;
}

// After a close, drawing may go on without a new move. The move added here starts a subpath at
// cur, which close has set to the old start point.
void path::begin() {
  if (!open) moveTo(cur);
}

void path::lineTo(point p) {
  begin();
  ops.push_back(opLine);
  pts.push_back(p);
  cur = p;
}

void path::cubicTo(point c1, point c2, point p) {
  begin();
  ops.push_back(opCubic);
  pts.push_back(c1);
  pts.push_back(c2);
  pts.push_back(p);
  cur = p;
}

// Raises the quadratic to a cubic of the same shape, with each control point two thirds of the way
// from its end to q. From x = 0 over q = 3 to 6 the controls are 2 and 4.
void path::quadTo(point q, point p) {
  const point c1{cur.x + 2.0 / 3.0 * (q.x - cur.x), cur.y + 2.0 / 3.0 * (q.y - cur.y)};
  const point c2{p.x + 2.0 / 3.0 * (q.x - p.x), p.y + 2.0 / 3.0 * (q.y - p.y)};
  cubicTo(c1, c2, p);
}

void path::close() {
  if (!open) return;
  ops.push_back(opClose);
  cur = start;
  open = false;
}

// Finds the centre of the ellipse from the two end points, then draws the arc as one to four
// cubics of about a quarter turn at most. Equal end points draw nothing, and a zero radius gives a
// straight line.
void path::arcTo(bool large, bool sweep, double rx, double ry, double angle, point p) {
  if (p == cur) return;
  rx = std::fabs(rx);
  ry = std::fabs(ry);
  if (rx == 0 || ry == 0) {
    lineTo(p);
    return;
  }
  const double phi = M_PI * angle / 180;
  const double cphi = std::cos(phi), sphi = std::sin(phi);
  const double hx = (cur.x - p.x) / 2, hy = (cur.y - p.y) / 2;
  const double x1 = cphi * hx + sphi * hy, y1 = cphi * hy - sphi * hx;
  const double lam = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry);
  // Radii too small to reach both ends are enlarged by the same factor. From (0,0) to (10,0) with
  // radius 1, lam is 25 and both radii become 5, a half circle.
  if (lam > 1) {
    const double s = std::sqrt(lam);
    rx *= s;
    ry *= s;
  }
  const double rx2 = rx * rx, ry2 = ry * ry;
  const double den = rx2 * y1 * y1 + ry2 * x1 * x1;
  double k0 = 0;
  // After such scaling the numerator is zero in theory but may come out slightly negative; the
  // maximum keeps the square root from giving NaN.
  if (den > 0) k0 = std::sqrt(std::max((rx2 * ry2 - rx2 * y1 * y1 - ry2 * x1 * x1) / den, 0.0));
  if (large == sweep) k0 = -k0;
  const double cx1 = k0 * rx * y1 / ry, cy1 = -k0 * ry * x1 / rx;
  const double cx = (cur.x + p.x) / 2 + cphi * cx1 - sphi * cy1;
  const double cy = (cur.y + p.y) / 2 + sphi * cx1 + cphi * cy1;
  const double ux = (x1 - cx1) / rx, uy = (y1 - cy1) / ry;
  const double vx = (-x1 - cx1) / rx, vy = (-y1 - cy1) / ry;
  const double th1 = std::atan2(uy, ux);
  // atan2 gives the shorter way round, between -pi and pi. A full turn is added or taken off when
  // its direction disagrees with sweep.
  double dth = std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  if (!sweep && dth > 0) dth -= 2 * M_PI;
  if (sweep && dth < 0) dth += 2 * M_PI;
  // The small deduction keeps an exact quarter or half turn from gaining a piece through rounding.
  // The negated test below also catches NaN, which must not reach the integer cast.
  double nf = std::ceil(std::fabs(dth) / (M_PI / 2) - 1e-7);
  if (!(nf >= 1)) nf = 1;
  if (nf > 4) nf = 4;  // |dth| <= 2*pi: never more than four quarter turns
  const int n = static_cast<int>(nf);
  const double delta = dth / n;
  const double k = 4.0 / 3.0 * std::tan(delta / 4);
  auto E = [&](double s, double t) {
    return point{cx + rx * s * cphi - ry * t * sphi, cy + rx * s * sphi + ry * t * cphi};
  };
  double ta = th1;
  for (int i = 0; i < n; i++) {
    const double tb = ta + delta;
    const point c1 = E(std::cos(ta) - k * std::sin(ta), std::sin(ta) + k * std::cos(ta));
    const point c2 = E(std::cos(tb) + k * std::sin(tb), std::sin(tb) - k * std::cos(tb));
    // The last piece ends on p itself, so rounding leaves no gap to the next segment.
    const point end = i == n - 1 ? p : E(std::cos(tb), std::sin(tb));
    cubicTo(c1, c2, end);
    ta = ta + delta;
  }
}

namespace {
constexpr double kKappa = 0.5522847498307936;
}

// Expects radii of at most half the sides; larger ones would make the edges run backwards. Rounded
// outlines store edges of zero length too, so their point count is fixed.
void path::rect(double x, double y, double w, double h, double rx, double ry) {
  const double r = x + w, b = y + h;
  if (rx <= 0 || ry <= 0) {
    moveTo({x, y});
    lineTo({r, y});
    lineTo({r, b});
    lineTo({x, b});
    close();
    return;
  }
  const double kx = kKappa * rx, ky = kKappa * ry;
  moveTo({x + rx, y});
  lineTo({r - rx, y});
  cubicTo({(r - rx) + kx, y}, {r, (y + ry) - ky}, {r, y + ry});
  lineTo({r, b - ry});
  cubicTo({r, (b - ry) + ky}, {(r - rx) + kx, b}, {r - rx, b});
  lineTo({x + rx, b});
  cubicTo({(x + rx) - kx, b}, {x, (b - ry) + ky}, {x, b - ry});
  lineTo({x, y + ry});
  cubicTo({x, (y + ry) - ky}, {(x + rx) - kx, y}, {x + rx, y});
  close();
}

void path::ellipse(double cx, double cy, double rx, double ry) {
  const double kx = kKappa * rx, ky = kKappa * ry;
  moveTo({cx + rx, cy});
  cubicTo({cx + rx, cy + ky}, {cx + kx, cy + ry}, {cx, cy + ry});
  cubicTo({cx - kx, cy + ry}, {cx - rx, cy + ky}, {cx - rx, cy});
  cubicTo({cx - rx, cy - ky}, {cx - kx, cy - ry}, {cx, cy - ry});
  cubicTo({cx + kx, cy - ry}, {cx + rx, cy - ky}, {cx + rx, cy});
  close();
}

// Finds the zeros of the derivative divided by 3. For 0, 1, 1, 0: a = 0, b = -2, c = 1, so t =
// 0.5. A nearly zero a takes the linear formula to avoid dividing by it. The ends 0 and 1 are left
// out because bounds merges the end points itself.
std::vector<double> extrema(double p0, double p1, double p2, double p3) {
  const double a = -p0 + 3 * p1 - 3 * p2 + p3, b = 2 * (p0 - 2 * p1 + p2), c = p1 - p0;
  std::vector<double> cand;
  if (std::fabs(a) < 1e-12) {
    if (b != 0) cand.push_back(-c / b);
  } else {
    const double D = b * b - 4 * a * c;
    if (D >= 0) {
      const double sq = std::sqrt(D);
      cand.push_back((sq - b) / (2 * a));
      cand.push_back((-b - sq) / (2 * a));
    }
  }
  std::vector<double> out;
  for (double t : cand)
    if (t > 0 && t < 1) out.push_back(t);
  return out;
}

point bezier(point p0, point p1, point p2, point p3, double t) {
  const double u = 1 - t;
  const double b0 = u * u * u, b1 = 3 * u * u * t, b2 = 3 * u * t * t, b3 = t * t * t;
  return {b0 * p0.x + b1 * p1.x + b2 * p2.x + b3 * p3.x, b0 * p0.y + b1 * p1.y + b2 * p2.y + b3 * p3.y};
}

// Gives the tight box of the drawn curve, not of its control points. A path of moves alone returns
// false, while a line from a point to itself returns true with a box of zero size.
std::pair<bool, box> path::bounds() const {
  bool any = false;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  auto merge = [&](point p) {
    if (!any) {
      x0 = x1 = p.x;
      y0 = y1 = p.y;
      any = true;
      return;
    }
    x0 = std::min(x0, p.x);
    y0 = std::min(y0, p.y);
    x1 = std::max(x1, p.x);
    y1 = std::max(y1, p.y);
  };
  point c;
  size_t k = 0;
  for (uint8_t op : ops) {
    switch (op) {
      case opMove:
        c = pts[k++];
        break;
      case opLine:
        merge(c);
        merge(pts[k]);
        c = pts[k++];
        break;
      case opCubic: {
        const point p1 = pts[k], p2 = pts[k + 1], p3 = pts[k + 2];
        k += 3;
        merge(c);
        merge(p3);
        for (double t : extrema(c.x, p1.x, p2.x, p3.x)) merge(bezier(c, p1, p2, p3, t));
        for (double t : extrema(c.y, p1.y, p2.y, p3.y)) merge(bezier(c, p1, p2, p3, t));
        c = p3;
        break;
      }
      default:
        break;
    }
  }
  if (!any) return {false, box{}};
  return {true, box{x0, y0, x1 - x0, y1 - y0}};
}

namespace {

bool isCommand(char c) {
  switch (c) {
    case 'M': case 'L': case 'H': case 'V': case 'C': case 'S': case 'Q': case 'T': case 'A': case 'Z':
    case 'm': case 'l': case 'h': case 'v': case 'c': case 's': case 'q': case 't': case 'a': case 'z':
      return true;
    default:
      return false;
  }
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }

}  // namespace

// Returns the path read before the first error together with the byte offset where the faulty
// segment begins, or -1 when all text was read.
std::pair<path, int64_t> parsePathAt(std::string_view text) {
  path p;
  scanner sc{text};
  char cmd = 0, prev = 0;
  point last{0, 0};
  for (;;) {
    sc.skipSpace();
    if (sc.done()) return {std::move(p), -1};
    const size_t at = sc.i;
    const char ch = text[sc.i];
    if (isCommand(ch)) {
      cmd = ch;
      sc.i++;
    } else if (cmd == 0 || cmd == 'Z' || cmd == 'z') {
      // Without a letter the previous command repeats, but at the start there is none, and a close
      // takes no numbers that could repeat it.
      return {std::move(p), static_cast<int64_t>(at)};
    }
    const char U = upper(cmd);
    if (p.ops.empty() && U != 'M') return {std::move(p), static_cast<int64_t>(at)};
    const bool rel = cmd >= 'a';
    const point o = rel ? p.cur : point{0, 0};
    double v[7];
    auto num = [&](int n) {
      for (int i = 0; i < n; i++) {
        sc.skipSep();
        if (!sc.number(v[i])) return false;
      }
      return true;
    };
    // Reads exactly one character, as flags may be written without separators: 0110 gives the
    // flags 0 and 1 and then the number 10.
    auto flag = [&](double& f) {
      sc.skipSep();
      if (sc.done() || (text[sc.i] != '0' && text[sc.i] != '1')) return false;
      f = text[sc.i] == '1' ? 1 : 0;
      sc.i++;
      return true;
    };
    bool ok = true;
    switch (U) {
      case 'M':
        if ((ok = num(2))) {
          p.moveTo({o.x + v[0], o.y + v[1]});
          // Further pairs after a move are lines: "M0 0 10 0" draws a line to (10, 0).
          cmd = rel ? 'l' : 'L';
        }
        break;
      case 'L':
        if ((ok = num(2))) p.lineTo({o.x + v[0], o.y + v[1]});
        break;
      case 'H':
        if ((ok = num(1))) p.lineTo({o.x + v[0], p.cur.y});
        break;
      case 'V':
        if ((ok = num(1))) p.lineTo({p.cur.x, o.y + v[0]});
        break;
      case 'C':
        if ((ok = num(6))) {
          point c2{o.x + v[2], o.y + v[3]};
          p.cubicTo({o.x + v[0], o.y + v[1]}, c2, {o.x + v[4], o.y + v[5]});
          last = c2;
        }
        break;
      case 'S':
        if ((ok = num(4))) {
          const char P = upper(prev);
          // Mirrors the previous second control point at the current point: with cur (10, 0) and
          // last (8, 3) it is (12, -3). This holds only right after C or S, since last may
          // otherwise be stale or belong to a quadratic.
          point c1 = (P == 'C' || P == 'S') ? point{2 * p.cur.x - last.x, 2 * p.cur.y - last.y} : p.cur;
          point c2{o.x + v[0], o.y + v[1]};
          p.cubicTo(c1, c2, {o.x + v[2], o.y + v[3]});
          last = c2;
        }
        break;
      case 'Q':
        if ((ok = num(4))) {
          point q{o.x + v[0], o.y + v[1]};
          p.quadTo(q, {o.x + v[2], o.y + v[3]});
          last = q;
        }
        break;
      case 'T':
        if ((ok = num(2))) {
          const char P = upper(prev);
          point q = (P == 'Q' || P == 'T') ? point{2 * p.cur.x - last.x, 2 * p.cur.y - last.y} : p.cur;
          p.quadTo(q, {o.x + v[0], o.y + v[1]});
          last = q;
        }
        break;
      case 'A':
        ok = num(3) && flag(v[3]) && flag(v[4]) && [&] {
          for (int i = 5; i < 7; i++) {
            sc.skipSep();
            if (!sc.number(v[i])) return false;
          }
          return true;
        }();
        if (ok) p.arcTo(v[3] != 0, v[4] != 0, v[0], v[1], v[2], {o.x + v[5], o.y + v[6]});
        break;
      case 'Z':
        p.close();
        break;
    }
    if (!ok) return {std::move(p), static_cast<int64_t>(at)};
    prev = cmd;
  }
}

path parsePath(std::string_view text) { return parsePathAt(text).first; }

void polys::reset() {
  pts.clear();
  starts.clear();
  closed.clear();
  begin = 0;
  building = false;
}

void polys::start(point p) {
  if (building) end(false);
  begin = static_cast<int64_t>(pts.size());
  building = true;
  add(p);
}

// Only polygons of two or more points are kept; a lone point is cut off again. starts and closed
// grow together here, so they stay the same length.
void polys::end(bool isClosed) {
  if (!building) return;
  building = false;
  if (static_cast<int64_t>(pts.size()) - begin > 1) {
    starts.push_back(begin);
    closed.push_back(isClosed);
  } else {
    pts.resize(static_cast<size_t>(begin));
  }
}

polys::view polys::poly(int64_t i) const {
  const size_t a = static_cast<size_t>(starts[static_cast<size_t>(i)]);
  // A polygon ends where the next one starts, and the last at the end of pts, so read it only when
  // none is being built. The view points into pts, and adding points can invalidate it.
  const size_t b = static_cast<size_t>(i) + 1 < starts.size() ? static_cast<size_t>(starts[static_cast<size_t>(i) + 1])
                                                              : pts.size();
  return {pts.data() + a, b - a, closed[static_cast<size_t>(i)]};
}

void polys::transform(const matrix& m) {
  for (auto& p : pts) p = apply(m, p);
}

int steps(point p0, point p1, point p2, point p3) {
  const double dx = std::max(std::fabs(p0.x - 2 * p1.x + p2.x), std::fabs(p1.x - 2 * p2.x + p3.x));
  const double dy = std::max(std::fabs(p0.y - 2 * p1.y + p2.y), std::fabs(p1.y - 2 * p2.y + p3.y));
  const double d = std::hypot(dx, dy);
  if (std::isnan(d)) return 1;
  // The distance between the curve and its chords is at most 0.75 * d / n^2, so this n keeps it to
  // 0.1 units. For d = 30 it is sqrt(225) = 15 pieces.
  const double n = std::ceil(std::sqrt(7.5 * d));
  if (!(n >= 1)) return 1;
  if (n > 1000) return 1000;
  return static_cast<int>(n);
}

void flatten(const path& p, bool applyM, polys& dst, const matrix& m) {
  auto emit = [&](point q) { return applyM ? apply(m, q) : q; };
  point c;
  size_t k = 0;
  for (uint8_t op : p.ops) {
    switch (op) {
      case opMove:
        c = p.pts[k++];
        dst.start(emit(c));
        break;
      case opLine:
        c = p.pts[k++];
        dst.add(emit(c));
        break;
      case opCubic: {
        const point p1 = p.pts[k], p2 = p.pts[k + 1], p3 = p.pts[k + 2];
        k += 3;
        int n = 1;
        // The matrix sets the number of steps even when the emitted points aren't transformed.
        // Once dst holds kFlattenLimit points, each curve becomes one line, which slows further
        // growth.
        if (dst.pts.size() < kFlattenLimit) n = steps(apply(m, c), apply(m, p1), apply(m, p2), apply(m, p3));
        for (int i = 1; i < n; i++) dst.add(emit(bezier(c, p1, p2, p3, double(i) / n)));
        dst.add(emit(p3));
        c = p3;
        break;
      }
      case opClose:
        // A move followed directly by a close has one point, which end would discard. Doubling it
        // keeps the subpath as a closed polygon of zero length.
        if (dst.building && static_cast<int64_t>(dst.pts.size()) - dst.begin == 1) dst.add(dst.pts.back());
        dst.end(true);
        break;
    }
  }
  if (dst.building) dst.end(false);
}

}  // namespace ruvo::svg
