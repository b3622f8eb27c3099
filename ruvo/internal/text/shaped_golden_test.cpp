// Every field of what the CoreText engine makes of a table of mixed
// paragraphs (scripts, emoji, fallback fonts, bidi, spans, objects) against
// the output recorded in testdata/shaped.txt: glyph ids, positions,
// advances, clusters, runs and line breaks, floats written exactly.
// NADRO_UPDATE_GOLDENS=1 writes the file anew.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "base/utf/utf.h"
#include "compat/coretext/ctapi.h"
#include "ruvo/internal/text/coretext_darwin.h"
#include "ruvo/internal/text/ctbind_darwin.h"
#include "testing/paths.h"

namespace ruvo::text {
namespace {

std::vector<char32_t> runesOf(std::string_view s) {
  std::u32string r = base::utf::Runes(s);
  return {r.begin(), r.end()};
}

struct shapeCase {
  std::string name;
  std::string text;
  float width;
  bool rtl, italic, noBreak;
  std::vector<Span> spans;
  std::string family = "DejaVu Sans";
  float size = 14;
};

// A span holds only its end; it starts where the one before it ended, so a list has to be in
// rising order. A non-zero object makes a square with a quarter of it below the baseline: 12 gives
// 12 by 12 with a descent of 3.
Span span(int end, std::string family, bool italic = false, float object = 0) {
  Span s;
  s.End = end;
  s.Family = std::move(family);
  s.Italic = italic;
  s.ObjectWidth = object;
  s.ObjectHeight = object;
  s.ObjectDescent = object / 4;
  return s;
}

std::vector<shapeCase> cases() {
  const std::string mixed =
      "The quick brown fox jumps over the lazy dog, and keeps going. مرحبا بالعالم، هذه فقرة عربية قصيرة. "
      "漢字と仮名が混じった文です。Emoji 😀👍🏽 in line. Numbers 12,345.67 and more text to wrap across lines.";
  const std::string bidi = "abc\tdef ghi אב ג (x) 12 ال ok — שלום עולם, \"quoted\" [1] and 3.14 in between.";
  const std::string arabic = "مرحبا بالعالم abc ١٢ def؛ هذه جملة ثانية فيها أرقام 2024 وكلمة English أيضا.";
  const std::string marks =
      "e\u0301 a\u200db 👨\u200d👩\u200d👧 🇩🇪🇯🇵 ❤\ufe0f ☺\ufe0e x\u0323\u0307 Ω≈ç√ ﬁ ffi office ΑΒΓ Привет";
  const std::string cjk = "一丁。あいう「かぎ」カタカナ、全角ＡＢＣ１２３・漢字かな交じり文を折り返します。한국어 문장도";
  const std::string latin =
      "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore.";
  std::vector<shapeCase> out;
  // The same names come back at each width; the w= field in the case header tells them apart in
  // the golden.
  for (float w : {0.0f, 45.0f, 130.0f, 320.0f}) {
    out.push_back({"mixed", mixed, w, false, false, false, {}});
    out.push_back({"bidi", bidi, w, false, false, false, {}});
    out.push_back({"marks", marks, w, false, false, false, {}});
    out.push_back({"cjk", cjk, w, false, false, false, {}});
    out.push_back({"latin", latin, w, false, false, false, {}});
  }
  for (float w : {0.0f, 90.0f}) {
    out.push_back({"mixed rtl", mixed, w, true, false, false, {}});
    out.push_back({"arabic rtl", arabic, w, true, false, false, {}});
    out.push_back({"bidi rtl", bidi, w, true, false, false, {}});
    out.push_back({"mixed italic", mixed, w, false, true, false, {}});
    out.push_back({"cjk italic", cjk, w, false, true, false, {}, "Noto Sans CJK JP", 16});
    out.push_back({"marks nobreak", marks, w, false, false, true, {}});
  }
  // Spans: another family, an italic stretch, inline objects.
  std::vector<Span> spans = {span(10, ""), span(20, "DejaVu Serif"), span(30, "", true), span(32, "", false, 12),
                             span(60, "DejaVu Sans Mono"), span(200, "")};
  // With the span before it ending at 30, the object span that ends at 32 covers runes 30 and 31.
  out.push_back({"spans", mixed, 0, false, false, false, spans});
  out.push_back({"spans", mixed, 110, false, false, false, spans});
  out.push_back({"spans rtl", arabic, 110, true, false, false, spans});
  out.push_back({"number", "12,345.67", 0, false, false, false, {}});
  out.push_back({"number rtl", "-3.5%", 0, true, false, false, {}});
  return out;
}

// Gives the empty string when the engine can't be made, which the test's first assertion turns
// into a failure.
std::string render() {
  auto [eng, err] = newCoreText();
  EXPECT_FALSE(err) << err.Message();
  if (err) return "";
  auto* e = static_cast<coreText*>(eng.get());
  // Fonts are numbered in the order they are first written, so no address reaches the golden. The
  // fonts vector holds a reference to each, so a freed font's address can't come back under an old
  // number while ids still has it.
  std::map<const Font*, int> ids;
  std::vector<FontPtr> fonts;
  auto id = [&](const FontPtr& f) {
    if (!f) return -1;
    // The size is read before the insertion, so the first font gets 0 and the number is also its
    // index in fonts.
    auto [it, fresh] = ids.emplace(f.get(), int(ids.size()));
    if (fresh) fonts.push_back(f);
    return it->second;
  };
  // The reference a line holds to a glyph's font (its runs' or those lent
  // to it); none when the line keeps no such font, which numbers the glyph's
  // font -1 against the golden.
  auto owner = [](const shapedLine& l, const Font* f) -> FontPtr {
    // Glyphs hold plain font pointers, so the match is by address, first among the line's runs and
    // then among its lent fonts.
    for (const shapedRun& r : l.runs)
      if (r.font.get() == f) return r.font;
    for (const FontPtr& k : l.lent)
      if (k.get() == f) return k;
    return nullptr;
  };
  std::ostringstream o;
  char buf[256];
  for (const shapeCase& c : cases()) {
    Style style;
    style.Family = c.family;
    style.Size = c.size;
    style.Italic = c.italic;
    std::vector<char32_t> runes = runesOf(c.text);
    // Each case starts with the engine's kept shaping and scratch let go, so its first pass
    // doesn't lean on the case before it.
    e->releaseShaping();
    e->resetScratch();
    // Shaped twice: the second takes any kept state of the first.
    std::vector<shapedLine> lines;
    // The second result replaces the first, so only what the second pass gives is written and
    // compared.
    for (int pass = 0; pass < 2; pass++) lines = e->shape(runes, style, c.spans, c.width, c.rtl, c.noBreak);
    std::snprintf(buf, sizeof buf, "case %s w=%g rtl=%d italic=%d nobreak=%d lines=%zu\n", c.name.c_str(),
                  double(c.width), c.rtl, c.italic, c.noBreak, lines.size());
    o << buf;
    for (const shapedLine& l : lines) {
      std::snprintf(buf, sizeof buf, " line %d %d %d\n", l.start, l.end, l.mark);
      o << buf;
      for (const shapedRun& r : l.runs) {
        // Naming the run's font here, ahead of its glyphs, gives it a number before any lent font
        // its glyphs use. Reordering these writes would renumber the golden.
        std::snprintf(buf, sizeof buf, "  run f%d %d %d\n", id(r.font), r.start, r.end);
        o << buf;
        for (const Glyph& g : r.glyphs) {
          // Float to double loses nothing and %a prints the value in hex, so a size of 14 reads
          // 0x1.cp+3 and a change in the last bit shows.
          std::snprintf(buf, sizeof buf, "   f%d %u %a %a %a %a %d %d %d %d\n", id(owner(l, g.Font)), g.ID, double(g.Size),
                        double(g.X), double(g.Y), double(g.Advance), g.Cluster, g.Runes, g.RTL, g.Object);
          o << buf;
        }
      }
    }
  }
  // What each font is: size, metrics, colour and slant tell the fallbacks
  // and the synthetic italics apart.
  for (size_t i = 0; i < fonts.size(); i++) {
    // This loop has to come after all cases, since id() fills fonts while the glyphs are written.
    const Font& f = *fonts[i];
    std::string name;
    if (f.native)
      if (void* n = const_cast<void*>(static_cast<const void*>(CTFontCopyPostScriptName(static_cast<CTFontRef>(f.native))))) {
        name = e->goString(n);
        // A CoreText function with Copy in its name hands over a reference, so the name is
        // released once its text has been taken.
        ct::CFRelease(n);
      }
    std::snprintf(buf, sizeof buf, "font f%zu %s %a %a %a %a color=%d slant=%a\n", i, name.c_str(), double(f.Size),
                  double(f.Ascent), double(f.Descent), double(f.LineGap), f.color,
                  f.native ? ct::CTFontGetMatrix(f.native).c : 0.0);
    o << buf;
  }
  return o.str();
}

TEST(ShapedGolden, MixedParagraphsGiveTheRecordedGlyphsAndLines) {
  std::string got = render();
  ASSERT_FALSE(got.empty());
  const std::string path = std::string(NADRO_PACKAGE_DIR) + "/testdata/shaped.txt";
  const char* update = std::getenv("NADRO_UPDATE_GOLDENS");
  // An update run writes the file and passes without comparing anything.
  if (update && std::string(update) == "1") {
    std::ofstream(path) << got;
    return;
  }
  std::ifstream in(path);
  ASSERT_TRUE(in) << path << " missing";
  std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (got == want) return;
  // Name the first line that differs rather than print both files.
  std::istringstream a(got), b(want);
  std::string la, lb;
  int n = 1, lastCase = 0;
  std::string caseLine;
  while (true) {
    // Both reads happen on every turn, so the two texts stay on the same line number. The texts
    // are known to differ here, so reaching the end of either one, or of both at once, also counts
    // as the difference.
    bool ea = !std::getline(a, la), eb = !std::getline(b, lb);
    if (ea || eb || la != lb) {
      ADD_FAILURE() << "line " << n << " (in \"" << caseLine << "\", line " << lastCase << ")\n got:  " << la
                    << "\n want: " << lb;
      return;
    }
    // Remembers the last case header passed. The font lines at the end belong to no case and are
    // reported under the last one.
    if (la.rfind("case ", 0) == 0) caseLine = la, lastCase = n;
    n++;
  }
}

}  // namespace
}  // namespace ruvo::text
