// Each icon and logo drawn by our pipeline at 1x and 2x of 14 and 16 px
// against librsvg (rsvg-convert) drawing the same source, compared on
// premultiplied pixels as the SVG reader's own peer test compares them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "internal/icons/icons.h"
#include "internal/icons/pixels_test.h"

namespace nadro::icons {
namespace {

namespace fs = std::filesystem;

// Channels within 48 of each other count as equal. The path rasteriser adds
// the coverage of the pieces a stroke is cut into (segments and joins), so
// a pixel that several pieces cover in part, on the inside of a tight curve
// or a small rounded corner, comes out up to about 60 levels darker than
// librsvg's exact union; anything drawn differently (a fill rule, a clip, a
// cap, a misplaced shape) parts by far more. At most 2% of the pixels may
// be beyond that at 28 and 32 px; at 14 and 16 px one pixel is 0.4% to 0.5%
// of the picture and an outline runs along dozens of them, so the budget
// there is 5%.
constexpr int kTol = 48;

double budget(int size) { return size < 20 ? 0.05 : 0.02; }

TEST(Peer, IconsMatchLibrsvg) {
  char tmpl[] = "/tmp/iconpeerXXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  const fs::path tmp = tmpl;
  std::vector<Entry> v(Named().begin(), Named().end());
  v.insert(v.end(), Logos().begin(), Logos().end());
  double worstShare = 0;
  std::string worstName;
  for (const Entry& e : v) {
    const fs::path src = tmp / (std::string(e.name) + ".svg");
    std::ofstream(src, std::ios::binary) << e.source;
    const auto [iw, ih] = (*e.icon)->Size();
    for (int size : {14, 16, 28, 32}) {
      SCOPED_TRACE(std::string(e.name) + " at " + std::to_string(size));
      const int W = size, H = std::max(1, int(std::lround(size * ih / iw)));
      icontest::Pixels want;
      ASSERT_TRUE(icontest::Rsvg(src.string(), (tmp / "out.png").string(), W, H, want));
      ASSERT_EQ(want.w, W);
      ASSERT_EQ(want.h, H);
      icontest::Pixels got{W, H, std::vector<uint8_t>(size_t(W) * size_t(H) * 4, 0)};
      ruvo::svg::Image img{got.pix, int64_t(W) * 4, 0, 0, W, H};
      (*e.icon)->doc->Draw(img, ruvo::svg::Color{0, 0, 0, 255}, true);
      const auto d = icontest::Compare(got, want, kTol);
      EXPECT_LE(d.share, budget(size)) << "worst channel difference " << d.worst;
      if (const char* dir = std::getenv("NADRO_SCREENSHOT_DIR"); dir && d.share > budget(size)) {
        // Both drawings side by side, for a person to see where they part.
        const std::string base = std::string(dir) + "/icon-peer-" + std::string(e.name) + "-" + std::to_string(size);
        icontest::WritePNG(base + "-ours.png", W, H, icontest::Straight(got));
        icontest::WritePNG(base + "-librsvg.png", W, H, icontest::Straight(want));
      }
      EXPECT_GT(want.inked(), 0);
      if (d.share > worstShare) worstShare = d.share, worstName = std::string(e.name) + "@" + std::to_string(size);
    }
  }
  std::printf("largest share beyond tolerance: %.2f%% (%s)\n", 100 * worstShare, worstName.c_str());
  fs::remove_all(tmp);
}

}  // namespace
}  // namespace nadro::icons
