// Renders the SVG files of testdata/ with rsvg-convert (librsvg) and with our
// pipeline at the same size, and compares the premultiplied pixels.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ruvo/internal/svg/svg.h"
#include "testing/paths.h"

namespace ruvo::svg {
namespace {

namespace fs = std::filesystem;

// decodePNG reads an image as straight RGBA and returns it premultiplied.
bool decodePNG(const std::string& file, int& w, int& h, std::vector<uint8_t>& out) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, file.c_str())) return false;
  img.format = PNG_FORMAT_RGBA;
  out.assign(PNG_IMAGE_SIZE(img), 0);
  if (!png_image_finish_read(&img, nullptr, out.data(), 0, nullptr)) return false;
  w = int(img.width);
  h = int(img.height);
  for (size_t i = 0; i < out.size(); i += 4) {
    const unsigned a = out[i + 3];
    for (int c = 0; c < 3; c++) out[i + size_t(c)] = uint8_t((out[i + size_t(c)] * a + 127) / 255);
  }
  return true;
}

struct Expect {
  const char* file;
  int size;        // rendered at size x size pixels, or size x size/2 stretched
  int tolerance;   // largest per-channel difference that still counts as equal
  double budget;   // share of pixels allowed beyond the tolerance
  const char* why; // the reviewed reason for any looser budget
  bool stretch = false;  // draw into size x size/2, scaling x and y apart
};

// Default: channels within 24 (anti-aliasing of curves and round parts
// differs by a few levels), at most 2% of the pixels beyond that (edge pixels
// of curved outlines, where the two rasterisers' flattening differs).
constexpr int kTol = 24;
constexpr double kBudget = 0.02;

const Expect kFiles[] = {
    {"shapes.svg", 128, kTol, kBudget, ""},
    {"paths.svg", 128, kTol, kBudget, ""},
    {"strokes.svg", 128, kTol, kBudget, ""},
    {"gradients.svg", 128, kTol, kBudget,
     "gradients interpolate straight sRGB stop colours through a 256-entry table"},
    {"clips.svg", 128, kTol, kBudget, ""},
    {"masks.svg", 128, kTol, kBudget,
     "luminance is (54 R + 183 G + 19 B) / 256 on premultiplied sRGB bytes, without linearisation"},
    {"groups.svg", 128, kTol, kBudget, ""},
    {"transforms.svg", 128, kTol, kBudget, ""},
    {"viewbox_fit.svg", 96, kTol, kBudget, ""},
    {"strokes2.svg", 128, kTol, kBudget, ""},
    {"misc.svg", 128, kTol, kBudget, ""},
    {"arcs.svg", 128, kTol, kBudget, ""},
    {"dashes.svg", 128, kTol, kBudget, ""},
    // rsvg-convert given both a width and a height scales the document's
    // whole viewport to them, as Draw with stretch does.
    {"shapes.svg", 128, kTol, kBudget, "", true},
    {"strokes.svg", 128, kTol, kBudget, "", true},
    {"tinyloop.svg", 64, kTol, 0.08,
     "a closed curve far smaller than its stroke width is flattened into a few chords and joined by the "
     "miter rule, so its stroke is a mitered polygon, not a round disc"},
};

TEST(Peer, MatchesLibrsvg) {
  const fs::path dir = fs::path(NADRO_PACKAGE_DIR) / "testdata";
  char tmpl[] = "/tmp/svgpeerXXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  const fs::path tmp = tmpl;
  for (const auto& e : kFiles) {
    SCOPED_TRACE(e.file);
    const fs::path src = dir / e.file;
    const fs::path png = tmp / (std::string(e.file) + ".png");
    const int W = e.size, H = e.stretch ? e.size / 2 : e.size;
    const std::string cmd = "rsvg-convert -w " + std::to_string(W) + " -h " + std::to_string(H) +
                            " -o '" + png.string() + "' '" + src.string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    int w = 0, h = 0;
    std::vector<uint8_t> want;
    ASSERT_TRUE(decodePNG(png.string(), w, h, want));
    ASSERT_EQ(w, W);
    ASSERT_EQ(h, H);

    std::ifstream in(src, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string data = ss.str();
    auto doc = Parse(data);
    ASSERT_TRUE(doc.ok()) << doc.error().Message();
    std::vector<uint8_t> got(size_t(w * h * 4), 0);
    Image img{got, int64_t(w) * 4, 0, 0, w, h};
    doc->Draw(img, Color{0, 0, 0, 255}, e.stretch);

    int64_t bad = 0, worst = 0, painted = 0;
    for (size_t i = 0; i < got.size(); i += 4) {
      int d = 0;
      for (int c = 0; c < 4; c++) d = std::max(d, std::abs(int(got[i + size_t(c)]) - int(want[i + size_t(c)])));
      if (d > e.tolerance) bad++;
      worst = std::max<int64_t>(worst, d);
      if (want[i + 3] != 0) painted++;
    }
    const double share = double(bad) / double(w * h);
    EXPECT_LE(share, e.budget) << bad << " pixels beyond " << e.tolerance << ", worst " << worst << "; " << e.why;
    EXPECT_GT(painted, w * h / 10) << "the reference drew too little to compare";
    std::printf("%-16s %3dx%-3d beyond tolerance: %5.2f%%  worst %3lld\n", e.file, w, h, 100 * share,
                (long long)worst);
  }
  fs::remove_all(tmp);
}

}  // namespace
}  // namespace ruvo::svg
