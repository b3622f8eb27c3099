// RadicalIdeographs against HarfBuzz's hb-shape on Noto Sans CJK: the
// glyphs hb-shape gives for the radicals and the ideographs decide which
// pairs must come back.
#include "ruvo/internal/darwin/ideographs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "testing/shell.h"

namespace ruvo::darwin {
namespace {

constexpr const char* kFont = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

std::string utf8(uint32_t c) {
  std::string s;
  if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
  } else {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  }
  s += static_cast<char>(0x80 | (c & 0x3F));
  return s;
}

// hb-shape's glyph of each code point, one cluster each.
std::vector<uint32_t> Glyphs(const std::vector<uint32_t>& cps) {
  std::string path = "/tmp/nadro-ideographs-" + std::to_string(getpid()) + ".txt";
  {
    std::ofstream f(path);
    for (uint32_t c : cps) f << utf8(c);
  }
  std::string out = testkit::ShellOutput(std::string("hb-shape --font-file=") + kFont +
                                         " --face-index=0 --no-glyph-names --no-positions --no-clusters"
                                         " --direction=ltr --text-file=" +
                                         path);
  std::remove(path.c_str());
  std::vector<uint32_t> glyphs;
  std::stringstream s(out.substr(out.find('[') + 1));
  std::string g;
  while (std::getline(s, g, '|')) glyphs.push_back(static_cast<uint32_t>(std::stoul(g)));
  return glyphs;
}

TEST(RadicalIdeographs, AgreeWithHarfBuzzOnNotoSansCJK) {
  if (testkit::ShellOutput("command -v hb-shape").empty() || !std::ifstream(kFont)) GTEST_SKIP();
  std::vector<uint32_t> radicals;
  for (uint32_t c = 0x2F00; c <= 0x2F20; c++) radicals.push_back(c);
  radicals.push_back(0x2E8C);
  std::vector<uint32_t> scan;
  for (uint32_t c = 0x4E00; c <= 0x9FFF; c++) scan.push_back(c);
  for (uint32_t c = 0x3400; c <= 0x4DBF; c++) scan.push_back(c);
  std::vector<uint32_t> rg = Glyphs(radicals), sg = Glyphs(scan);
  ASSERT_EQ(rg.size(), radicals.size());
  ASSERT_EQ(sg.size(), scan.size());
  std::map<uint32_t, uint32_t> want;
  for (size_t i = 0; i < radicals.size(); i++)
    for (size_t j = 0; j < scan.size(); j++)
      if (rg[i] != 0 && sg[j] == rg[i]) {
        want[radicals[i]] = scan[j];
        break;
      }
  ASSERT_EQ(want[0x2F08], 0x4EBAu);  // the oracle itself: KANGXI RADICAL MAN is drawn as 人

  auto got = RadicalIdeographs("NotoSansCJKjp-Regular", radicals);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(*got, want);

  // A font the system replaces by another, and code points beyond the
  // Basic Multilingual Plane only: no answer.
  EXPECT_EQ(RadicalIdeographs("NoSuchFontAnywhere-Regular", radicals), nullptr);
  EXPECT_EQ(RadicalIdeographs("NotoSansCJKjp-Regular", {0x20000, 0}), nullptr);
}

}  // namespace
}  // namespace ruvo::darwin
