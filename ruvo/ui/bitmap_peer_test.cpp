// EXIF orientations against exiftran, which turns a JPEG's blocks losslessly
// as its orientation says and marks it upright: our decoder must give the
// same pixels from the marked file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/os/exec.h"
#include "base/os/file.h"
#include "ruvo/ui/bitmap.h"
#include "ruvo/ui/testimages_test.h"
#include "ruvo/ui/ui.h"
#include "testing/temp_dir.h"

namespace ruvo::ui {
namespace {

using namespace testimages;

TEST(Exiftran, OrientationsMatchLosslessTurns) {
  if (access("/usr/bin/exiftran", X_OK) != 0) GTEST_SKIP() << "exiftran is not installed";
  // 32 × 16 of four flat 8 × 8-aligned colours, so the turns move whole blocks.
  const uint8_t colours[4][3] = {{230, 30, 30}, {30, 200, 40}, {40, 60, 220}, {240, 230, 40}};
  bytes rgb(32 * 16 * 3);
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 32; x++) {
      const uint8_t* c = colours[(y / 8) * 2 + (x / 16)];
      std::copy(c, c + 3, &rgb[(size_t(y) * 32 + size_t(x)) * 3]);
    }
  bytes plain = makeJPEG(32, 16, rgb);
  testkit::TempDir d("exiftran");
  for (int o = 1; o <= 8; o++) {
    bytes marked = withOrientation(plain, uint16_t(o), o % 2 == 0);
    std::string in = d.Path("in" + std::to_string(o) + ".jpg").string();
    std::string out = d.Path("out" + std::to_string(o) + ".jpg").string();
    ASSERT_FALSE(base::os::WriteFile(in, std::string(marked.begin(), marked.end())));
    base::os::Cmd cmd("exiftran", {"-a", "-o", out, in});
    auto r = cmd.CombinedOutput();
    ASSERT_TRUE(r.ok()) << r.output;
    auto turned = base::os::ReadFile(out);
    ASSERT_TRUE(turned.ok());
    auto ours = DecodeBitmap(marked);
    auto theirs = DecodeBitmap(bytes(turned->begin(), turned->end()));
    ASSERT_TRUE(ours.ok() && theirs.ok()) << o;
    ASSERT_EQ((*ours)->Size(), (*theirs)->Size()) << o;
    const bytes& a = (*ours)->img->Pixels();
    const bytes& b = (*theirs)->img->Pixels();
    ASSERT_EQ(a.size(), b.size());
    int worst = 0;
    for (size_t i = 0; i < a.size(); i++) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    // Lossless turns of the coefficients; only the inverse transform's
    // rounding may differ.
    EXPECT_LE(worst, 3) << "orientation " << o;
  }
}

}  // namespace
}  // namespace ruvo::ui
