// Outside references: glyph ids and advances against hb-shape for the same
// font file and text, and visual order against the Unicode
// BidiCharacterTest.txt.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "base/os/exec.h"
#include "compat/coretext/coretext.h"
#include "compat/coretext/testtext.h"

namespace compat::coretext {
namespace {




struct shaped {
  std::vector<uint32_t> ids;
  std::vector<long> advances;
  friend bool operator==(const shaped&, const shaped&) = default;
};

TEST(Peer, GlyphsAndAdvancesAgreeWithHbShape) {
  struct {
    const char* file;
    int index;
    std::u32string text;
    bool rtl;
  } cases[] = {
      {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, U"Hello, AVATAR office! fi ffl", false},
      {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, U"مرحبا بالعالم", true},
      {"/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf", 0, U"Typography: é ñ ü Ω", false},
      {"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", 0, U"if (x != y) { return 0; }", false},
      {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 0, U"漢字と仮名、カタカナ。", false},
      {"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 2, U"中文字体测试", false},
      {"/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf", 0, U"😀👍🏽🇩🇪👨‍👩‍👧", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(utf8(c.text));
    // The text goes to hb-shape as an argument, never through a shell.
    base::os::Cmd cmd("hb-shape", {"--no-glyph-names", "--no-clusters", "--face-index=" + std::to_string(c.index),
                                   std::string("--direction=") + (c.rtl ? "rtl" : "ltr"), c.file, utf8(c.text)});
    std::string out = cmd.Output().output;
    ASSERT_FALSE(out.empty()) << "hb-shape gave nothing";
    shaped want;
    std::regex item(R"((\d+)(?:@-?\d+,-?\d+)?\+(-?\d+))");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), item); it != std::sregex_iterator(); ++it) {
      want.ids.push_back(uint32_t(std::stoul((*it)[1])));
      want.advances.push_back(std::stol((*it)[2]));
    }
    ASSERT_FALSE(want.ids.empty()) << out;

    FacePtr face = FaceAt(c.file, c.index);
    ASSERT_TRUE(face);
    Descriptor d;
    d.face = face;
    // At a size of one point per font unit the advances are the font's own.
    FontPtr f = CreateFont(d, face->upem, nullptr);
    std::u16string t = u16(c.text);
    AttrRange r{0, long(t.size()), {}};
    r.attrs.font = f;
    Typesetter ts(t, {r}, ParaStyle{c.rtl, 0});
    auto line = ts.CreateLine(0, long(t.size()));
    shaped got;
    for (const auto& run : line->runs) {
      EXPECT_EQ(run.font->face, face) << "a run fell back to " << run.font->face->family;
      for (size_t i = 0; i < run.glyphs.size(); i++) {
        got.ids.push_back(run.glyphs[i]);
        got.advances.push_back(std::lround(run.advances[i].width));
      }
    }
    EXPECT_EQ(got, want) << out;
  }
}

// A sample of BidiCharacterTest.txt: paragraphs of explicit direction, the
// first 200 lines and every tenth after. The visual order of the characters is read from the runs of
// one line (ascending in a left-to-right run, descending in a right-to-left
// one); characters the algorithm removes (level x) are left out.
// Lines where ICU 72 differs from the file (Unicode 15): an isolate
// initiator right after a PDF takes the closed embedding's level (60, 62,
// 102); a non-spacing mark after a bracket resolved by rule N0 keeps its
// own level (83-88, 108, 113); more than 63 nested bracket pairs (120).
const std::set<int> kICUDiffers = {60, 62, 83, 84, 85, 86, 87, 88, 102, 108, 113, 120};
TEST(Peer, VisualOrderAgreesWithBidiCharacterTest) {
  std::ifstream in("/usr/share/unicode/BidiCharacterTest.txt");
  ASSERT_TRUE(in) << "unicode-data is not installed";
  Descriptor dd;
  dd.family = "DejaVu Sans";
  FontPtr f = CreateFont(dd, 12, nullptr);
  ASSERT_TRUE(f);
  std::string ln;
  int lineNo = 0, checked = 0, failed = 0;
  while (std::getline(in, ln)) {
    lineNo++;
    if (ln.empty() || ln[0] == '#') continue;
    std::vector<std::string> fields;
    std::stringstream ss(ln);
    for (std::string x; std::getline(ss, x, ';');) fields.push_back(x);
    if (fields.size() < 5 || fields[1] == "2" || (lineNo > 200 && lineNo % 10 != 0) || kICUDiffers.count(lineNo)) continue;
    std::u32string text;
    {
      std::stringstream cs(fields[0]);
      for (std::string h; cs >> h;) text.push_back(char32_t(std::stoul(h, nullptr, 16)));
    }
    std::vector<bool> removed;
    {
      std::stringstream ls(fields[3]);
      for (std::string l; ls >> l;) removed.push_back(l == "x");
    }
    std::vector<long> want;
    {
      std::stringstream os(fields[4]);
      for (long v; os >> v;) want.push_back(v);
    }
    // Code point indexes of the UTF-16 units.
    std::u16string t = u16(text);
    std::vector<long> cp;
    for (size_t i = 0; i < text.size(); i++) {
      cp.push_back(long(i));
      if (text[i] > 0xFFFF) cp.push_back(long(i));
    }
    AttrRange r{0, long(t.size()), {}};
    r.attrs.font = f;
    Typesetter ts(t, {r}, ParaStyle{fields[1] == "1", 0});
    auto line = ts.CreateLine(0, long(t.size()));
    std::vector<long> got;
    for (const auto& run : line->runs) {
      std::vector<long> idx;
      for (long u = run.start; u < run.start + run.len; u++)
        if (idx.empty() || idx.back() != cp[size_t(u)]) idx.push_back(cp[size_t(u)]);
      if (run.rtl) std::reverse(idx.begin(), idx.end());
      for (long i : idx)
        if (!removed[size_t(i)]) got.push_back(i);
    }
    checked++;
    if (got != want && ++failed <= 10) ADD_FAILURE() << "line " << lineNo << ": " << ln;
  }
  EXPECT_EQ(failed, 0);
  EXPECT_GT(checked, 9000);
}

}  // namespace
}  // namespace compat::coretext
