/*
 * Turns a code point and a cell into drawing steps and paints them. boxSteps rounds the cell's
 * edges to device pixels, then picks a helper by code point range; the helpers compute in pixels
 * and append to one shared builder, which divides by the scale so that the steps come out in
 * points. drawBox replays those steps on a painter. The tables are indexed without bounds checks,
 * so boxDrawn must turn away other code points first.
 */
#include "ruvo/plugins/terminal/box.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "ruvo/ui/paint.h"
#include "ruvo/ui/path.h"

namespace ruvo::plugins::terminal {
namespace {

// Arms up, right, down, left of U+2500 … U+257F: 0 none, 1 light, 2 heavy,
// 3 double; null for the dashed lines and the characters drawn otherwise.
constexpr std::array<const char*, 128> kArms = {
    "0101", "0202", "1010", "2020", nullptr, nullptr, nullptr, nullptr,  // U+2500
    nullptr, nullptr, nullptr, nullptr, "0110", "0210", "0120", "0220",  // U+2508
    "0011", "0012", "0021", "0022", "1100", "1200", "2100", "2200",      // U+2510
    "1001", "1002", "2001", "2002", "1110", "1210", "2110", "1120",      // U+2518
    "2120", "2210", "1220", "2220", "1011", "1012", "2011", "1021",      // U+2520
    "2021", "2012", "1022", "2022", "0111", "0112", "0211", "0212",      // U+2528
    "0121", "0122", "0221", "0222", "1101", "1102", "1201", "1202",      // U+2530
    "2101", "2102", "2201", "2202", "1111", "1112", "1211", "1212",      // U+2538
    "2111", "1121", "2121", "2112", "2211", "1122", "1221", "2212",      // U+2540
    "1222", "2122", "2221", "2222", nullptr, nullptr, nullptr, nullptr,  // U+2548
    "0303", "3030", "0310", "0130", "0330", "0013", "0031", "0033",      // U+2550
    "1300", "3100", "3300", "1003", "3001", "3003", "1310", "3130",      // U+2558
    "3330", "1013", "3031", "3033", "0313", "0131", "0333", "1303",      // U+2560
    "3101", "3303", "1313", "3131", "3333", nullptr, nullptr, nullptr,   // U+2568
    nullptr, nullptr, nullptr, nullptr, "0001", "1000", "0100", "0010",  // U+2570
    "0002", "2000", "0200", "0020", "0201", "1020", "0102", "2010",      // U+2578
};

// Quadrants upper-left, upper-right, lower-left, lower-right of U+2596 … U+259F.
constexpr std::array<const char*, 10> kQuadrants = {"0010", "0001", "1000", "1011", "1001",
                                                    "1110", "1101", "0100", "0110", "0111"};

// Collects the steps for one cell. The corners are whole device pixels, W and H are their
// differences, and s is pixels per point, which must be above zero because everything is divided
// by it.
struct builder {
  double s;
  double x0, y0, x1, y1, W, H;
  std::vector<boxStep> out;

  // A rectangle between pixel corners (a, b) and (c, d); nothing when empty.
  void rect(double a, double b, double c, double d, float alpha = 1) {
    // Written as a negated test so that NaN is dropped too. Narrow cells rely on this: an eighth
    // of a 3-pixel width rounds to 0 and yields no step.
    if (!(a < c && b < d)) return;
    boxStep st;
    st.kind = boxStep::Rect;
    st.x = float(a / s);
    st.y = float(b / s);
    st.w = float((c - a) / s);
    st.h = float((d - b) / s);
    st.alpha = alpha;
    out.push_back(std::move(st));
  }

  // A path of pixel points, filled or stroked (width in pixels).
  boxStep& path(boxStep::Kind kind, double width = 0) {
    boxStep st;
    st.kind = kind;
    st.width = float(width / s);
    out.push_back(std::move(st));
    // The reference points into out, so it is valid only until the next rect or path call appends
    // another step.
    return out.back();
  }
  // Takes at most six values, the size of cmd::v; unused ones stay zero, and Close passes none.
  void add(boxStep& st, boxStep::cmd::Op op, std::initializer_list<double> v) {
    boxStep::cmd c{op, {}};
    size_t i = 0;
    for (double x : v) c.v[i++] = float(x / s);
    st.path.push_back(c);
  }
};

// Draws up to four arms meeting at (cx, cy), with weights as in kArms. Light and heavy arms are
// one rectangle each; double arms are two lines with a gap of lw between them. Arms run past the
// centre far enough to cover the crossing stroke, so no notch is left at the joint.
void arms(builder& b, double cx, double cy, double lw, int up, int right, int down, int left) {
  // A double arm spans line, gap and line, so it counts as 3 * lw. A missing arm counts as lw,
  // which keeps vw and hw at least one light line wide.
  auto W = [&](int k) { return k == 2 ? 2 * lw : k == 3 ? 3 * lw : lw; };
  double vw = std::max(W(up), W(down)), hw = std::max(W(left), W(right));
  bool vd = up == 3 || down == 3, hd = left == 3 || right == 3;
  auto single = [](int k) { return k == 1 || k == 2; };
  // Normally the arm ends at the far edge of the horizontal stroke. When it meets a double line
  // with nothing below, it stops at the lower edge of the upper line, leaving the gap open. With
  // lw 1 and cy 8.5 that is 8 for ╧, while ╪ runs on to 10.
  if (single(up)) b.rect(cx - W(up) / 2, b.y0, cx + W(up) / 2, hd && down == 0 ? cy - lw / 2 : cy + hw / 2);
  if (single(down)) b.rect(cx - W(down) / 2, hd && up == 0 ? cy + lw / 2 : cy - hw / 2, cx + W(down) / 2, b.y1);
  if (single(left)) b.rect(b.x0, cy - W(left) / 2, vd && right == 0 ? cx - lw / 2 : cx + vw / 2, cy + W(left) / 2);
  if (single(right)) b.rect(vd && left == 0 ? cx + lw / 2 : cx - vw / 2, cy - W(right) / 2, b.x1, cy + W(right) / 2);
  // The pass with -1 draws the left and upper lines of double arms, the pass with 1 the right and
  // lower ones.
  for (int d : {-1, 1}) {
    if (vd) {
      double xl = cx + d * lw - lw / 2;
      int side = d > 0 ? right : left;
      // With no double arm branching off on this side, the line is unbroken and one rectangle
      // covers the whole height.
      if (up == 3 && down == 3 && side != 3) {
        b.rect(xl, b.y0, xl + lw, b.y1);
      } else {
        // A line on the side of a double branch stops at the gap, so the two channels join. The
        // outer line of a corner instead goes on to the far edge of the outer horizontal line. For
        // ╔ with cy 8.5 and lw 1, the left line starts at 7 and the right one at 9.
        if (up == 3) b.rect(xl, b.y0, xl + lw, side == 3 ? cy - lw / 2 : hd ? cy + 1.5 * lw : cy + lw / 2);
        if (down == 3) b.rect(xl, side == 3 ? cy + lw / 2 : hd ? cy - 1.5 * lw : cy - lw / 2, xl + lw, b.y1);
      }
    }
    // The same rules with the axes swapped; both halves must agree or the corners come apart.
    if (hd) {
      double yt = cy + d * lw - lw / 2;
      int side = d > 0 ? down : up;
      if (left == 3 && right == 3 && side != 3) {
        b.rect(b.x0, yt, b.x1, yt + lw);
      } else {
        if (left == 3) b.rect(b.x0, yt, side == 3 ? cx - lw / 2 : vd ? cx + 1.5 * lw : cx + lw / 2, yt + lw);
        if (right == 3) b.rect(side == 3 ? cx + lw / 2 : vd ? cx - 1.5 * lw : cx - lw / 2, yt, b.x1, yt + lw);
      }
    }
  }
}

void blocks(builder& b, char32_t cp) {
  // The halves and quadrants share these rounded middles, so neighbouring pieces meet without a
  // gap or an overlap.
  double xm = b.x0 + std::round(b.W / 2), ym = b.y0 + std::round(b.H / 2);
  if (cp == 0x2580) return b.rect(b.x0, b.y0, b.x1, ym);
  if (cp >= 0x2581 && cp <= 0x2588) {
    int n = int(cp - 0x2580);
    // The filled part is n eighths from the bottom. In a 17-pixel cell n = 1 starts at
    // round(14.875) = 15; n = 8 starts at 0 and fills the cell.
    return b.rect(b.x0, b.y0 + std::round((1 - n / 8.0) * b.H), b.x1, b.y1);
  }
  if (cp >= 0x2589 && cp <= 0x258F) {
    // Code points run from wide to narrow here: 0x2589 gives 7 eighths and 0x258F gives 1.
    int n = int(0x2590 - cp);
    return b.rect(b.x0, b.y0, b.x0 + std::round(b.W * n / 8.0), b.y1);
  }
  if (cp == 0x2590) return b.rect(xm, b.y0, b.x1, b.y1);
  if (cp >= 0x2591 && cp <= 0x2593) return b.rect(b.x0, b.y0, b.x1, b.y1, 0.25f * float(cp - 0x2590));
  if (cp == 0x2594) return b.rect(b.x0, b.y0, b.x1, b.y0 + std::round(b.H / 8));
  if (cp == 0x2595) return b.rect(b.x0 + std::round(0.875 * b.W), b.y0, b.x1, b.y1);
  // Only 0x2596 to 0x259F get this far, which is what keeps the index within the ten entries.
  const char* q = kQuadrants[cp - 0x2596];
  if (q[0] == '1') b.rect(b.x0, b.y0, xm, ym);
  if (q[1] == '1') b.rect(xm, b.y0, b.x1, ym);
  if (q[2] == '1') b.rect(b.x0, ym, xm, b.y1);
  if (q[3] == '1') b.rect(xm, ym, b.x1, b.y1);
}

void sextant(builder& b, char32_t cp) {
  int i = int(cp - 0x1FB00);
  // Bits 0 to 5 are the cells from upper left to lower right, row by row. Masks 21 and 42, the
  // full left and right columns, have no code point here because they exist as half blocks. So i =
  // 19 gives 20, i = 20 gives 22, and i = 40 gives 43.
  int mask = i + 1 + i / 20;
  const double third = double(1.0f / 3), twoThirds = double(2.0f / 3);
  const double xs[3] = {b.x0, b.x0 + std::round(0.5 * b.W), b.x1};
  // Each boundary is rounded once and used by both rows beside it. A height of 17 gives 0, 6, 11,
  // 17, rows of 6, 5 and 6 pixels.
  const double ys[4] = {b.y0, b.y0 + std::round(b.H * third), b.y0 + std::round(b.H * twoThirds), b.y1};
  for (int bit = 0; bit < 6; bit++)
    if (mask & (1 << bit)) b.rect(xs[bit % 2], ys[bit / 2], xs[bit % 2 + 1], ys[bit / 2 + 1]);
}

void powerline(builder& b, char32_t cp, double lw) {
  using C = boxStep::cmd;
  double ym = b.y0 + b.H / 2;
  bool outline = cp == 0xE0B1 || cp == 0xE0B3 || cp == 0xE0B5 || cp == 0xE0B7;
  // Nothing else is appended to out before this function ends, so st stays valid throughout.
  boxStep& st = b.path(outline ? boxStep::Stroke : boxStep::Fill, outline ? lw : 0);
  if (cp <= 0xE0B3) {
    bool right = cp <= 0xE0B1;  // pointing right
    double from = right ? b.x0 : b.x1, tip = right ? b.x1 : b.x0;
    b.add(st, C::Move, {from, b.y0});
    b.add(st, C::Line, {tip, ym});
    b.add(st, C::Line, {from, b.y1});
  } else {
    const double k = 0.5523;
    bool right = cp <= 0xE0B5;  // bulging right
    // kw carries the sign of the direction, so one pair of curves serves both ways: in an 8-pixel
    // cell the first control point is k * 8 from the left, or 8 - k * 8 when mirrored.
    double from = right ? b.x0 : b.x1, far = right ? b.x1 : b.x0, kw = right ? k * b.W : -k * b.W;
    b.add(st, C::Move, {from, b.y0});
    b.add(st, C::Cube, {from + kw, b.y0, far, ym - k * b.H / 2, far, ym});
    b.add(st, C::Cube, {far, ym + k * b.H / 2, from + kw, b.y1, from, b.y1});
  }
  // Outlines stay open, so no line is drawn along the flat side of the cell.
  if (!outline) b.add(st, C::Close, {});
}

}  // namespace

bool boxDrawn(char32_t cp) {
  // Rounded corners and diagonals have null entries in kArms but are drawn as paths, so they are
  // admitted by range; the remaining nulls are the dashed lines.
  if (cp >= 0x2500 && cp <= 0x257F) return kArms[cp - 0x2500] || (cp >= 0x256D && cp <= 0x2573);
  return (cp >= 0x2580 && cp <= 0x259F) || (cp >= 0x1FB00 && cp <= 0x1FB3B) || (cp >= 0xE0B0 && cp <= 0xE0B7);
}

std::vector<boxStep> boxSteps(char32_t cp, float left, float top, float width, float height, float scale) {
  if (!boxDrawn(cp) || !(scale > 0)) return {};
  builder b;
  b.s = scale;
  b.x0 = std::round(double(left) * scale);
  b.y0 = std::round(double(top) * scale);
  // The far edge is rounded itself instead of adding a rounded width, so it equals the next cell's
  // near edge. Cells 5 points wide at scale 1.5 have edges 0, 8 and 15: widths differ by a pixel
  // but no gap opens.
  b.x1 = std::round(double(left + width) * scale);
  b.y1 = std::round(double(top + height) * scale);
  b.W = b.x1 - b.x0;
  b.H = b.y1 - b.y0;
  if (cp >= 0x2580 && cp <= 0x259F) {
    blocks(b, cp);
    return std::move(b.out);
  }
  // The ranges above the box characters are tested from the highest down, as each test checks only
  // its lower bound.
  if (cp >= 0x1FB00) {
    sextant(b, cp);
    return std::move(b.out);
  }
  // Whole pixels and at least one: scale 1.5 gives 2, and 0.25 still gives 1.
  double lw = std::max(std::round(double(scale)), 1.0);
  if (cp >= 0xE0B0) {
    powerline(b, cp, lw);
    return std::move(b.out);
  }
  // Flooring puts the light line's edges on whole pixels, though its centre may fall on a half.
  // With W 8 and lw 1 the line covers pixel 3 and cx is 3.5.
  double lx = b.x0 + std::floor((b.W - lw) / 2), ly = b.y0 + std::floor((b.H - lw) / 2);
  double cx = lx + lw / 2, cy = ly + lw / 2;
  using C = boxStep::cmd;
  if (cp >= 0x256D && cp <= 0x2570) {
    // In an 8 by 17 cell r is 4, so ╭ rises from the bottom to y 12.5, bends around the centre to
    // x 7.5, and a short last segment reaches the side at 8.
    double r = std::min(b.W, b.H) / 2;
    bool upArm = cp == 0x256F || cp == 0x2570, rightArm = cp == 0x256D || cp == 0x2570;
    double ey = upArm ? b.y0 : b.y1, ry = upArm ? cy - r : cy + r;
    double rx = rightArm ? cx + r : cx - r, ex = rightArm ? b.x1 : b.x0;
    boxStep& st = b.path(boxStep::Stroke, lw);
    b.add(st, C::Move, {cx, ey});
    b.add(st, C::Line, {cx, ry});
    b.add(st, C::Quad, {cx, cy, rx, cy});
    b.add(st, C::Line, {ex, cy});
    return std::move(b.out);
  }
  if (cp >= 0x2571 && cp <= 0x2573) {
    if (cp != 0x2572) {
      boxStep& st = b.path(boxStep::Stroke, lw);
      b.add(st, C::Move, {b.x1, b.y0});
      b.add(st, C::Line, {b.x0, b.y1});
    }
    if (cp != 0x2571) {
      boxStep& st = b.path(boxStep::Stroke, lw);
      b.add(st, C::Move, {b.x0, b.y0});
      b.add(st, C::Line, {b.x1, b.y1});
    }
    return std::move(b.out);
  }
  // Never null here: the null entries that boxDrawn admits have all returned above.
  const char* a = kArms[cp - 0x2500];
  arms(b, cx, cy, lw, a[0] - '0', a[1] - '0', a[2] - '0', a[3] - '0');
  return std::move(b.out);
}

void drawBox(ui::Painter& p, char32_t cp, float left, float top, float width, float height, ui::Color c) {
  for (const boxStep& st : boxSteps(cp, left, top, width, height, p.Scale())) {
    if (st.kind == boxStep::Rect) {
      ui::Color fill = c;
      if (st.alpha != 1) {
        float a = st.alpha * (float(c.A) / 255);
        // Rounds to the nearest step after scaling. Opaque colours give 64, 128 and 191 for the
        // three shades.
        fill.A = a <= 0 ? 0 : a >= 1 ? 255 : uint8_t(int(a * 255 + 0.5f));
      }
      p.Fill(ui::Rect{st.x, st.y, st.w, st.h}, fill);
      continue;
    }
    ui::Path path;
    for (const boxStep::cmd& k : st.path) {
      switch (k.op) {
        case boxStep::cmd::Move: path.MoveTo(k.v[0], k.v[1]); break;
        case boxStep::cmd::Line: path.LineTo(k.v[0], k.v[1]); break;
        case boxStep::cmd::Quad: path.QuadTo(k.v[0], k.v[1], k.v[2], k.v[3]); break;
        case boxStep::cmd::Cube: path.CubeTo(k.v[0], k.v[1], k.v[2], k.v[3], k.v[4], k.v[5]); break;
        case boxStep::cmd::Close: path.Close(); break;
      }
    }
    if (st.kind == boxStep::Fill) p.FillPath(path, c);
    else p.StrokePath(path, st.width, c);
  }
}

}  // namespace ruvo::plugins::terminal
