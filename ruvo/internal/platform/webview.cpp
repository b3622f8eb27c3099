/*
 * Does the geometry of web views embedded in a drawing surface, and reads issuer and validity out
 * of DER certificates. A hit test turns a surface point into a page point through the placement's
 * scale, then checks it against the rounded corners. The certificate reader steps through nested
 * elements with a cursor that each successful read advances, so its reads must follow the order of
 * the encoded fields.
 */
#include "ruvo/internal/platform/webview.h"

#include <cmath>
#include <optional>

#include "base/utf/utf.h"

namespace ruvo::platform {

std::pair<double, double> WebViewPlacement::Size() const {
  if (Width > 0 && Height > 0) return {Width, Height};
  return {Frame.W, Frame.H};
}

std::pair<double, double> WebViewPlacement::Scale() const {
  auto [w, h] = Size();
  // The result is surface units per page unit: a Frame 200 wide showing a page 100 wide gives 2.
  // An empty size gives 1, which avoids dividing by zero here.
  if (w <= 0 || h <= 0) return {1, 1};
  return {Frame.W / w, Frame.H / h};
}

std::pair<double, double> WebViewPlacement::ToPage(double x, double y) const {
  auto [sx, sy] = Scale();
  return {(x - Frame.X) / sx, (y - Frame.Y) / sy};
}

bool WebViewPlacement::Rounded() const {
  for (double r : Radii)
    if (r != 0) return true;
  return false;
}

bool WebViewPlacement::At(double x, double y) const {
  if (!Clip.Contains(x, y)) return false;
  for (const RectF& c : Covers)
    if (c.Contains(x, y)) return false;
  // The radii are compared in page units, so the point has to be converted before the corner test.
  if (!Rounded()) return true;
  auto [w, h] = Size();
  auto [px, py] = ToPage(x, y);
  return InsideCorners(w, h, px, py, Radii);
}

bool InsideCorners(double w, double h, double x, double y, const std::array<double, 4>& radii) {
  // Only points in the square between a corner and its circle's centre are measured. With r 10 at
  // the top left, (2, 2) is about 11.3 from the centre (10, 10) and so outside, while (4, 4) is
  // about 8.5 away and inside.
  for (int i = 0; i < 4; ++i) {
    double r = radii[static_cast<size_t>(i)];
    if (!(r > 0)) continue;
    bool right = i == 1 || i == 2;
    bool bottom = i == 2 || i == 3;
    double cx = right ? w - r : r;
    double cy = bottom ? h - r : r;
    bool inX = right ? x >= cx : x < cx;
    bool inY = bottom ? y >= cy : y < cy;
    if (!inX || !inY) continue;
    double dx = x - cx, dy = y - cy;
    if (std::sqrt(dx * dx + dy * dy) > r) return false;
  }
  return true;
}

namespace {

struct Element {
  uint8_t tag = 0;
  const uint8_t* content = nullptr;
  size_t len = 0;
};

// Reads one DER element from [p, p+n); advances past it.
std::optional<Element> ReadElement(const uint8_t*& p, size_t& n) {
  // On failure p and n stay as they were. The element's content points into the caller's bytes,
  // which must outlive it.
  if (n < 2) return std::nullopt;
  uint8_t tag = p[0];
  if ((tag & 0x1F) == 0x1F) return std::nullopt;
  size_t len = p[1];
  size_t head = 2;
  if (len >= 0x80) {
    size_t count = len - 0x80;
    // In the long form the low bits count the length bytes, so 82 01 0A means 266. A count of 0 is
    // the indefinite form, which DER forbids.
    if (count < 1 || count > 4 || n < 2 + count) return std::nullopt;
    len = 0;
    for (size_t i = 0; i < count; ++i) len = (len << 8) | p[2 + i];
    head += count;
  }
  if (len > n - head) return std::nullopt;
  Element e{tag, p + head, len};
  p += head + len;
  n -= head + len;
  return e;
}

int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years start in March here, so a leap day comes last. 1970-01-01 becomes month index 10 of
  // 1969, with era 4 and doe 135080, and 584388 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool Digits(std::string_view s, size_t at, size_t n, int64_t& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

std::optional<int64_t> ParseTime(const Element& e) {
  std::string text(reinterpret_cast<const char*>(e.content), e.len);
  if (e.tag == 23) {
    if (text.size() < 2) return std::nullopt;
    int64_t yy;
    if (!Digits(text, 0, 2, yy)) return std::nullopt;
    // Two-digit years below 50 fall in the 2000s, the rest in the 1900s; after this both tags
    // share one layout.
    text = (yy < 50 ? "20" : "19") + text;
  } else if (e.tag != 24) {
    return std::nullopt;
  }
  int64_t Y, M, D, h, m, s;
  if (!Digits(text, 0, 4, Y) || !Digits(text, 4, 2, M) || !Digits(text, 6, 2, D) ||
      !Digits(text, 8, 2, h) || !Digits(text, 10, 2, m) || !Digits(text, 12, 2, s))
    return std::nullopt;
  // This range check must come before M indexes the table below.
  if (M < 1 || M > 12 || D < 1 || D > 31 || h > 23 || m > 59 || s > 59) return std::nullopt;
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (Y % 4 == 0 && Y % 100 != 0) || Y % 400 == 0;
  if (D > kDays[M - 1] || (M == 2 && D == 29 && !leap)) return std::nullopt;
  // Digits has already read positions 12 and 13, so the text has at least 14 characters and substr
  // cannot throw.
  std::string_view zone = std::string_view(text).substr(14);
  int64_t offset = 0;
  if (zone == "Z") {
    offset = 0;
  } else if (zone.size() == 5 && (zone[0] == '+' || zone[0] == '-')) {
    int64_t zh, zm;
    if (!Digits(zone, 1, 2, zh) || !Digits(zone, 3, 2, zm) || zh > 23 || zm > 59) return std::nullopt;
    offset = (zh * 60 + zm) * 60;
    if (zone[0] == '-') offset = -offset;
  } else {
    return std::nullopt;
  }
  // Subtracting the offset gives UTC: 12:00 at +0130 is 10:30.
  return DaysFromCivil(Y, M, D) * 86400 + h * 3600 + m * 60 + s - offset;
}

std::optional<std::string> ReadText(const Element& e) {
  switch (e.tag) {
    case 12: case 19: case 20: case 22:
      return std::string(reinterpret_cast<const char*>(e.content), e.len);
    case 30: {
      if (e.len % 2 != 0) return std::nullopt;
      std::u16string u;
      for (size_t i = 0; i < e.len; i += 2)
        u.push_back(static_cast<char16_t>((e.content[i] << 8) | e.content[i + 1]));
      return base::utf::FromUTF16(u);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

CertificateInfo CertificateIssuer(const Bytes& der) {
  const uint8_t* p = der.data();
  size_t n = der.size();
  auto cert = ReadElement(p, n);
  if (!cert || cert->tag != 0x30) return {};
  p = cert->content;
  n = cert->len;
  auto tbs = ReadElement(p, n);
  if (!tbs || tbs->tag != 0x30) return {};
  p = tbs->content;
  n = tbs->len;
  auto first = ReadElement(p, n);
  if (!first) return {};
  // The version is optional, so the serial number is either the first or the second element.
  if (first->tag == 0xA0) first = ReadElement(p, n);
  if (!first || first->tag != 0x02) return {};
  auto alg = ReadElement(p, n);
  if (!alg || alg->tag != 0x30) return {};
  auto issuer = ReadElement(p, n);
  if (!issuer || issuer->tag != 0x30) return {};
  auto validity = ReadElement(p, n);
  if (!validity || validity->tag != 0x30) return {};

  const uint8_t* vp = validity->content;
  size_t vn = validity->len;
  auto nb = ReadElement(vp, vn);
  if (!nb) return {};
  auto na = ReadElement(vp, vn);
  if (!na) return {};
  auto from = ParseTime(*nb);
  auto to = ParseTime(*na);
  if (!from || !to) return {};

  std::optional<std::string> cn, org;
  const uint8_t* ip = issuer->content;
  size_t in = issuer->len;
  // A malformed name ends this loop but not the call: names found so far are kept and ok is still
  // set.
  while (in > 0) {
    auto set = ReadElement(ip, in);
    if (!set || set->tag != 0x31) break;
    const uint8_t* sp = set->content;
    size_t sn = set->len;
    bool bad = false;
    while (sn > 0) {
      auto atv = ReadElement(sp, sn);
      if (!atv || atv->tag != 0x30) {
        bad = true;
        break;
      }
      const uint8_t* ap = atv->content;
      size_t an = atv->len;
      auto oid = ReadElement(ap, an);
      auto value = oid ? ReadElement(ap, an) : std::nullopt;
      if (!oid || !value || oid->tag != 6) continue;
      // 55 04 encodes the arc 2.5.4, under which 3 is the common name and 10 the organisation.
      if (oid->len != 3 || oid->content[0] != 0x55 || oid->content[1] != 0x04) continue;
      uint8_t kind = oid->content[2];
      if (kind != 3 && kind != 10) continue;
      auto text = ReadText(*value);
      if (!text) continue;
      if (kind == 3 && !cn) cn = *text;
      if (kind == 10 && !org) org = *text;
    }
    if (bad) break;
  }
  CertificateInfo out;
  out.Issuer = cn ? *cn : org ? *org : "";
  out.ValidFrom = *from;
  out.ValidTo = *to;
  out.ok = true;
  return out;
}

}  // namespace ruvo::platform
