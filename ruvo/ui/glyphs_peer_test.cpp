// Outside reference: Shape gives the glyph ids and advances hb-shape gives
// for the same font file and text.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "base/os/exec.h"
#include "ruvo/ui/glyphs.h"

namespace ruvo::ui {
namespace {

TEST(GlyphsPeer, ShapeAgreesWithHbShape) {
  struct Case {
    const char* family;
    const char* file;
    std::string text;
    bool rtl;
  };
  const Case cases[] = {
      {"DejaVu Sans", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "Hello, AVATAR office! fi ffl", false},
      {"DejaVu Sans Mono", "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", "if (x != y) { return 0; }", false},
      {"DejaVu Sans", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "\u0645\u0631\u062d\u0628\u0627", true},
      {"DejaVu Serif", "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", "Typography: \u00e9 \u00f1 \u00fc", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The text goes to hb-shape as an argument, never through a shell.
    base::os::Cmd cmd("hb-shape", {"--no-glyph-names", "--no-clusters",
                                   std::string("--direction=") + (c.rtl ? "rtl" : "ltr"), c.file, c.text});
    std::string out = cmd.Output().output;
    ASSERT_FALSE(out.empty()) << "hb-shape gave nothing";
    std::vector<uint32_t> wantIDs;
    std::vector<long> wantAdv;
    std::regex item(R"((\d+)(?:@-?\d+,-?\d+)?\+(-?\d+))");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), item); it != std::sregex_iterator(); ++it) {
      wantIDs.push_back(uint32_t(std::stoul((*it)[1])));
      wantAdv.push_back(std::stol((*it)[2]));
    }
    ASSERT_FALSE(wantIDs.empty()) << out;

    // The DejaVu fonts have 2048 units per em: at 2048 points an advance in
    // points is one in font units.
    Font f;
    f.Family = c.family;
    f.Size = 2048;
    std::vector<Glyph> got = Shape(c.text, f);
    std::vector<uint32_t> ids;
    std::vector<long> adv;
    float pen = 0;
    for (const Glyph& g : got) {
      ids.push_back(g.id);
      adv.push_back(std::lround(g.Advance));
      EXPECT_NEAR(g.X, pen, 0.5f);
      EXPECT_EQ(g.RTL, c.rtl);
      pen += g.Advance;
    }
    EXPECT_EQ(ids, wantIDs) << out;
    EXPECT_EQ(adv, wantAdv) << out;
  }
}

}  // namespace
}  // namespace ruvo::ui
