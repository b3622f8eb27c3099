// Test helpers shared by the icon packages' tests: drawing a document into
// RGBA pixels, reading the root element's attributes, alpha masks, the
// librsvg reference and PNG output.
#pragma once

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "ruvo/internal/scene/image.h"
#include "ruvo/internal/svg/svg.h"
#include "ruvo/ui/ui.h"

namespace nadro::icontest {

// Premultiplied RGBA pixels.
struct Pixels {
  int w = 0, h = 0;
  std::vector<uint8_t> pix;
  const uint8_t* at(int x, int y) const { return &pix[(size_t(y) * size_t(w) + size_t(x)) * 4]; }
  int64_t inked(int threshold = 0) const {
    int64_t n = 0;
    for (size_t i = 3; i < pix.size(); i += 4) n += pix[i] > threshold;
    return n;
  }
};

// The document drawn over a w × h image (fitted by its aspect ratio) in
// colour c.
inline Pixels Draw(const ruvo::ui::SVG& s, int w, int h, ruvo::ui::Color c = {0, 0, 0, 255}) {
  auto img = s.Image(w, h, c);
  return Pixels{w, h, img->Pix};
}

// The attributes of the root <svg> element.
inline std::map<std::string, std::string> RootAttributes(std::string_view source) {
  std::map<std::string, std::string> out;
  const size_t b = source.find("<svg");
  if (b == std::string_view::npos) return out;
  const size_t e = source.find('>', b);
  const std::string tag(source.substr(b, e - b));
  static const std::regex attr(R"re(([A-Za-z_:][-A-Za-z0-9_:.]*)\s*=\s*"([^"]*)")re");
  for (auto it = std::sregex_iterator(tag.begin(), tag.end(), attr); it != std::sregex_iterator(); ++it)
    out[(*it)[1]] = (*it)[2];
  return out;
}

// Every (attribute, value) pair of every element, in document order.
inline std::vector<std::pair<std::string, std::string>> AllAttributes(std::string_view source) {
  std::vector<std::pair<std::string, std::string>> out;
  const std::string s(source);
  static const std::regex attr(R"re(([A-Za-z_:][-A-Za-z0-9_:.]*)\s*=\s*"([^"]*)")re");
  for (auto it = std::sregex_iterator(s.begin(), s.end(), attr); it != std::sregex_iterator(); ++it)
    out.emplace_back((*it)[1], (*it)[2]);
  return out;
}

// The source with its view box grown by half its size on every side and no
// width or height: drawn at twice the size, ink outside the middle half lies
// outside the original canvas.
inline std::string Widened(std::string_view source) {
  std::string s(source);
  static const std::regex vb(R"re(viewBox="([-0-9.e]+)[ ,]+([-0-9.e]+)[ ,]+([-0-9.e]+)[ ,]+([-0-9.e]+)")re");
  std::smatch m;
  const size_t close = s.find('>');
  std::string root = s.substr(0, close), rest = s.substr(close);
  if (!std::regex_search(root, m, vb)) return s;
  const double x = std::stod(m[1]), y = std::stod(m[2]), w = std::stod(m[3]), h = std::stod(m[4]);
  char buf[160];
  std::snprintf(buf, sizeof buf, "viewBox=\"%.6g %.6g %.6g %.6g\"", x - w / 2, y - h / 2, 2 * w, 2 * h);
  root = std::string(m.prefix()) + buf + std::string(m.suffix());
  root = std::regex_replace(root, std::regex(R"re(\s(width|height)="[^"]*")re"), "");
  return root + rest;
}

// 1 where the alpha is at least half.
inline std::vector<uint8_t> Mask(const Pixels& p) {
  std::vector<uint8_t> m(size_t(p.w) * size_t(p.h));
  for (size_t i = 0; i < m.size(); i++) m[i] = p.pix[i * 4 + 3] >= 128;
  return m;
}

// The share of the two masks' union that only one of them covers.
inline double MaskDistance(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  int64_t x = 0, u = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); i++) {
    x += a[i] != b[i];
    u += a[i] || b[i];
  }
  return u ? double(x) / double(u) : 0;
}

// Pixels whose alpha differs by at least half between two drawings of the
// same size.
inline int StrongDifferences(const Pixels& a, const Pixels& b) {
  int n = 0;
  for (size_t i = 3; i < a.pix.size() && i < b.pix.size(); i += 4) n += std::abs(int(a.pix[i]) - int(b.pix[i])) >= 128;
  return n;
}

// Reads a PNG as premultiplied RGBA.
inline bool ReadPNG(const std::string& file, Pixels& out) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, file.c_str())) return false;
  img.format = PNG_FORMAT_RGBA;
  out.pix.assign(PNG_IMAGE_SIZE(img), 0);
  if (!png_image_finish_read(&img, nullptr, out.pix.data(), 0, nullptr)) return false;
  out.w = int(img.width);
  out.h = int(img.height);
  for (size_t i = 0; i < out.pix.size(); i += 4) {
    const unsigned a = out.pix[i + 3];
    for (int c = 0; c < 3; c++) out.pix[i + size_t(c)] = uint8_t((out.pix[i + size_t(c)] * a + 127) / 255);
  }
  return true;
}

// Premultiplied pixels made straight again.
inline std::vector<uint8_t> Straight(const Pixels& p) {
  std::vector<uint8_t> out = p.pix;
  for (size_t i = 0; i < out.size(); i += 4) {
    const unsigned a = out[i + 3];
    if (a == 0) continue;
    for (size_t c = 0; c < 3; c++) out[i + c] = uint8_t(std::min(255u, (out[i + c] * 255 + a / 2) / a));
  }
  return out;
}

// Writes straight RGBA rows as a PNG.
inline bool WritePNG(const std::string& file, int w, int h, const std::vector<uint8_t>& straight) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = png_uint_32(w);
  img.height = png_uint_32(h);
  img.format = PNG_FORMAT_RGBA;
  return png_image_write_to_file(&img, file.c_str(), 0, straight.data(), 0, nullptr) != 0;
}

// librsvg's drawing of a source file at w × h (its whole viewport scaled to
// that size); false when rsvg-convert fails.
inline bool Rsvg(const std::string& svgFile, const std::string& pngFile, int w, int h, Pixels& out) {
  const std::string cmd = "rsvg-convert -w " + std::to_string(w) + " -h " + std::to_string(h) + " -o '" + pngFile +
                          "' '" + svgFile + "'";
  return std::system(cmd.c_str()) == 0 && ReadPNG(pngFile, out);
}

// How far two drawings of the same size are apart: the share of pixels with
// a channel more than tolerance apart, and the largest difference.
struct Difference {
  double share = 0;
  int worst = 0;
};
inline Difference Compare(const Pixels& a, const Pixels& b, int tolerance) {
  Difference d;
  int64_t bad = 0;
  for (size_t i = 0; i + 3 < a.pix.size() && i + 3 < b.pix.size(); i += 4) {
    int m = 0;
    for (size_t c = 0; c < 4; c++) m = std::max(m, std::abs(int(a.pix[i + c]) - int(b.pix[i + c])));
    bad += m > tolerance;
    d.worst = std::max(d.worst, m);
  }
  d.share = a.pix.empty() ? 0 : double(bad) / double(a.pix.size() / 4);
  return d;
}

}  // namespace nadro::icontest
