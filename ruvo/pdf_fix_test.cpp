/*
 * Runs the text-map repair on small PDFs assembled in memory, with a scripted lookup answering in
 * place of a font. Build joins numbered objects into a file, FontObj and MapObj supply fonts and
 * their compressed maps, and Lookup logs which radicals were asked for under which name. The
 * results are then read back: Rewritten tells which objects the update holds, and MapText decodes
 * a map from the output. A refusal shows as errUnsupportedPDF from fixPDFTextMaps and as the
 * unchanged input from fixPrintedPDF.
 */
#include <gtest/gtest.h>

#include <set>

#include "ruvo/pdf.h"
#include "ruvo/testdata/pdf_fixture.h"

namespace ruvo {
namespace {

using testpdf::Build;
using testpdf::FlateStream;
using testpdf::Obj;

// baseFont is given with its leading slash. gen is the generation in the reference to the map,
// which lets two fonts disagree about it.
std::string FontObj(const std::string& baseFont, int map, int gen = 0) {
  return fmt::format("<< /Type /Font /Subtype /Type0 /BaseFont {} /ToUnicode {} {} R >>", baseFont, map, gen);
}

// A ToUnicode map of bfchar entries "<code> <text>".
std::string MapData(const std::vector<std::string>& entries) {
  // The count comes from the number of strings, not from their content. An entry without a
  // destination therefore makes a broken map: the reader meets endbfchar where it needs a hex
  // string.
  std::string b = fmt::format("{} beginbfchar\n", entries.size());
  for (const auto& e : entries) b += e + "\n";
  return testpdf::ToUnicode(b + "endbfchar\n");
}

// extra adds entries to the stream's dictionary, beside those for its length and filter.
std::string MapObj(const std::vector<std::string>& entries, const std::string& extra = "") {
  return FlateStream(extra, MapData(entries));
}

// Records every lookup and answers from one table.
struct Lookup {
  // The table knows two radicals; 2F09 is missing from it, which one of the cases below relies on.
  RadicalTable table{{0x2F08, 0x4EBA}, {0x2F00, 0x4E00}};
  bool absent = false;
  std::vector<std::pair<std::string, std::vector<uint32_t>>> calls;
  // The returned function keeps a pointer to this object, so the Lookup must outlive every call of
  // it.
  RadicalLookup fn() {
    return [this](const std::string& font, const std::vector<uint32_t>& cps) -> std::unique_ptr<RadicalTable> {
      calls.emplace_back(font, cps);
      // The call is logged before this return, so a lookup that gives nothing still counts.
      if (absent) return nullptr;
      return std::make_unique<RadicalTable>(table);
    };
  }
};

// The object numbers the update appended, each checked to read again.
std::set<int64_t> Rewritten(const std::string& in, const std::string& out) {
  std::set<int64_t> nums;
  EXPECT_EQ(out.compare(0, in.size(), in), 0) << "input bytes changed";
  auto f = readPDF(out);
  EXPECT_TRUE(f.ok()) << f.error().Message();
  if (!f.ok()) return nums;
  // An offset at or past the input's length can only come from the appended part.
  for (const auto& [num, x] : f->xref)
    if (x.used && x.offset >= static_cast<int64_t>(in.size())) nums.insert(num);
  return nums;
}

// Lists the mappings as "code:text " in hex, for example "0003:4EBA 0004:41 ". A failure returns a
// phrase naming the step that failed, so a mismatch tells where reading stopped.
std::string MapText(const std::string& pdf, int num, int gen = 0) {
  auto f = readPDF(pdf);
  if (!f.ok()) return "unreadable";
  auto o = f->object(num, gen);
  if (!o.ok()) return "no object";
  auto s = f->stream(o->value, o->end);
  if (!s.ok()) return "no stream";
  auto m = readToUnicode(s->bytes());
  if (!m.ok()) return "no map";
  std::string t;
  for (const auto& mp : m->mappings) {
    t += mp.code + ":";
    for (uint32_t c : mp.text) t += fmt::format("{:X}", c);
    t += " ";
  }
  return t;
}

// Type 3 fonts have no BaseFont: the name comes from the descriptor's
// FontName, and two fonts sharing one descriptor pool their radicals.
TEST(FixPDFTextMaps, Type3FontsAreNamedByTheirDescriptor) {
  auto type3 = [](int map, const std::string& descriptor) {
    return fmt::format("<< /Type /Font /Subtype /Type3 /ToUnicode {} 0 R /FontDescriptor {} >>", map, descriptor);
  };
  struct Case {
    const char* name;
    std::string descriptor;  // object 5
    std::vector<std::string> lookedUp;
  } cases[] = {
      {"named", "<< /Type /FontDescriptor /FontName /AAAAAA+NotoSansCJKjp-Regular >>", {"NotoSansCJKjp-Regular"}},
      {"no name", "<< /Type /FontDescriptor >>", {}},
  };
  for (const Case& c : cases) {
    // Both fonts point to descriptor 5 but to different maps, one holding 2F08 and the other 2F00.
    const std::string in = Build({{1, 0, type3(3, "5 0 R")},
                                  {2, 0, type3(4, "5 0 R")},
                                  {3, 0, MapObj({"<3A> <2F08>"})},
                                  {4, 0, MapObj({"<01> <2F00>", "<02> <0041>"})},
                                  {5, 0, c.descriptor}});
    Lookup lk;
    auto out = fixPDFTextMaps(in, lk.fn());
    ASSERT_TRUE(out.ok()) << c.name << ": " << out.error().Message();
    std::vector<std::string> fonts;
    for (const auto& [font, cps] : lk.calls) {
      fonts.push_back(font);
      // The list arrives sorted by code point: 2F00 comes first, although 2F08 is in the map with
      // the lower object number.
      EXPECT_EQ(cps, (std::vector<uint32_t>{0x2F00, 0x2F08})) << c.name;
    }
    // One name in the list means that both maps were served by a single call; without a FontName
    // there must be no call.
    EXPECT_EQ(fonts, c.lookedUp) << c.name;
    if (c.lookedUp.empty()) {
      EXPECT_TRUE(*out == in) << c.name;
      continue;
    }
    EXPECT_EQ(Rewritten(in, *out), (std::set<int64_t>{3, 4})) << c.name;
    EXPECT_EQ(MapText(*out, 3), "3A:4EBA ") << c.name;
    // The 0041 entry is no radical but has to survive, since rewriting a map writes all of its
    // entries again.
    EXPECT_EQ(MapText(*out, 4), "01:4E00 02:41 ") << c.name;
  }
  // A descriptor that does not read refuses the file, as any object does.
  const std::string broken = Build({{1, 0, type3(3, "9 0 R")}, {3, 0, MapObj({"<3A> <2F08>"})}});
  EXPECT_TRUE(base::Is(fixPDFTextMaps(broken, Lookup().fn()).error(), errUnsupportedPDF));
}

TEST(FixPDFTextMaps, RewritesRadicalMapAsIncrementalUpdate) {
  // Foo, Root and ID play no part in the repair; they are there to show that unrelated entries of
  // the stream dictionary and the trailer are carried over.
  const std::string in = Build(
      {{1, 0, FontObj("/ABCDEF+NotoSansCJKjp-Regular", 2)},
       {2, 0, MapObj({"<0003> <2F08>", "<0004> <0041>"}, "/Foo [1 2]")}},
      "/Root 1 0 R /ID [<01> <02>] ");
  Lookup lk;
  auto out = fixPDFTextMaps(in, lk.fn());
  ASSERT_TRUE(out.ok()) << out.error().Message();
  ASSERT_EQ(lk.calls.size(), 1u);
  EXPECT_EQ(lk.calls[0].first, "NotoSansCJKjp-Regular");
  // Only the radical is asked for; 0041 from the same map is not passed on.
  EXPECT_EQ(lk.calls[0].second, std::vector<uint32_t>{0x2F08});
  EXPECT_EQ(Rewritten(in, *out), std::set<int64_t>{2});
  EXPECT_EQ(MapText(*out, 2), "0003:4EBA 0004:41 ");

  const std::string upd = out->substr(in.size());
  // The block is rewritten in place; the line feed after it is the input's.
  const std::string z =
      testpdf::Deflate(testpdf::ToUnicode("2 beginbfchar\n<0003> <4EBA>\n<0004> <0041>\nendbfchar\n\n"));
  // Searching with the line feed in front avoids a match inside startxref; adding 1 steps over it
  // to the table's first byte.
  const size_t oldStart = in.find("\nxref\n") + 1;
  // The table stands before startxref, so the first match is the table.
  const size_t xrefAt = in.size() + upd.find("xref\n");
  // The object starts one byte into the update, after the line feed that opens it, hence in.size()
  // + 1. Size stays 3 because the update reuses number 2 and adds no new one.
  const std::string want = fmt::format(
      "\n2 0 obj\n<< /Foo [1 2] /Length {} /Filter /FlateDecode >>\nstream\n{}\nendstream\nendobj\n"
      "xref\n2 1\n{:010} 00000 n \n"
      "trailer\n<< /Size 3 /Root 1 0 R /ID [<01> <02>] /Prev {} >>\nstartxref\n{}\n%%EOF\n",
      z.size(), z, in.size() + 1, oldStart, xrefAt);
  EXPECT_EQ(upd, want);
  EXPECT_TRUE(fixPrintedPDF(in, lk.fn()) == *out);

  // The repaired file repairs to itself.
  auto again = fixPDFTextMaps(*out, lk.fn());
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *out);
}

TEST(FixPDFTextMaps, UnchangedOrRefused) {
  const auto font = [](const std::string& name, int map) { return FontObj(name, map); };
  const std::string radical = MapObj({"<0003> <2F08>"});
  // The unchanged rows are readable files that offer nothing to replace or no single font name to
  // ask with. The refused rows break a condition the repair insists on, such as a map that is an
  // indirect reference to a dictionary, or one generation for each map.
  struct Case {
    const char* name;
    std::vector<Obj> objs;
    std::string trailer;
    bool refused;  // else unchanged
    bool lookupAbsent = false;
  } cases[] = {
      {"no maps", {{1, 0, "<< /Type /Font /BaseFont /Noto >>"}}, "", false},
      {"no radicals", {{1, 0, font("/Noto", 2)}, {2, 0, MapObj({"<0003> <4EBA>"})}}, "", false},
      {"lookup gives nothing", {{1, 0, font("/Noto", 2)}, {2, 0, radical}}, "", false, true},
      {"radical without ideograph", {{1, 0, font("/Noto", 2)}, {2, 0, MapObj({"<0003> <2F09>"})}}, "", false},
      {"two font names on one map", {{1, 0, font("/Noto", 3)}, {2, 0, font("/Other", 3)}, {3, 0, radical}}, "", false},
      {"no base font", {{1, 0, "<< /ToUnicode 2 0 R >>"}, {2, 0, radical}}, "", false},
      {"two generations", {{1, 0, FontObj("/Noto", 3, 0)}, {2, 0, FontObj("/Noto", 3, 1)}, {3, 0, radical}}, "", true},
      {"object stream", {{1, 0, font("/Noto", 2)}, {2, 0, radical}, {3, 0, testpdf::Stream("/Type /ObjStm", "")}}, "",
       true},
      {"direct map", {{1, 0, "<< /BaseFont /Noto /ToUnicode << >> >>"}}, "", true},
      {"map is no dictionary", {{1, 0, font("/Noto", 2)}, {2, 0, "[1]"}}, "", true},
      {"broken map", {{1, 0, font("/Noto", 2)}, {2, 0, MapObj({"<0003>"})}}, "", true},
      {"encrypted", {{1, 0, font("/Noto", 2)}, {2, 0, radical}}, "/Encrypt 9 0 R ", true},
      {"hybrid", {{1, 0, font("/Noto", 2)}, {2, 0, radical}}, "/XRefStm 9 ", true},
  };
  for (const Case& c : cases) {
    const std::string in = Build(c.objs, c.trailer);
    Lookup lk;
    lk.absent = c.lookupAbsent;
    auto out = fixPDFTextMaps(in, lk.fn());
    // Must hold for every row: fixPrintedPDF hides the difference between a refusal and a file
    // left as it is.
    EXPECT_TRUE(fixPrintedPDF(in, lk.fn()) == in) << c.name;
    if (c.refused) {
      EXPECT_TRUE(base::Is(out.error(), errUnsupportedPDF)) << c.name << ": " << out.error().Message();
      // A refused result holds no value, so the comparison below must not be reached.
      continue;
    }
    ASSERT_TRUE(out.ok()) << c.name << ": " << out.error().Message();
    EXPECT_TRUE(*out == in) << c.name;
  }
}

TEST(FixPDFTextMaps, SkipsOtherFiltersAndRepairsTheRest) {
  // Kept uncompressed so that the same map can be stored with different filters below.
  const std::string data = MapData({"<0003> <2F08>"});
  // Maps 2, 4 and 6 are passed over without an error: one has another filter, one has decode
  // parameters, one has a chain of two filters. Map 8 counts as plain Flate, as its array holds
  // one filter and its parameters are null, and map 10 has no filter at all.
  const std::string in = Build({
      {1, 0, FontObj("/Noto", 2)},
      {2, 0, testpdf::Stream("/Filter /ASCIIHexDecode", "00>")},
      {3, 0, FontObj("/Noto", 4)},
      {4, 0, FlateStream("/DecodeParms << /Predictor 1 >>", data)},
      {5, 0, FontObj("/Noto", 6)},
      {6, 0, testpdf::Stream("/Filter [/FlateDecode /ASCIIHexDecode]", "00>")},
      {7, 0, FontObj("/Noto", 8)},
      {8, 0, testpdf::Stream("/Filter [/FlateDecode] /DecodeParms null", testpdf::Deflate(data))},
      {9, 0, FontObj("/Noto", 10)},
      {10, 0, testpdf::Stream("", data)},
  });
  Lookup lk;
  auto out = fixPDFTextMaps(in, lk.fn());
  ASSERT_TRUE(out.ok()) << out.error().Message();
  // Maps 8 and 10 are appended again under their own numbers, so the skipped maps do not hold up
  // the others.
  EXPECT_EQ(Rewritten(in, *out), (std::set<int64_t>{8, 10}));
  EXPECT_EQ(MapText(*out, 8), "0003:4EBA ");
  EXPECT_EQ(MapText(*out, 10), "0003:4EBA ");
  // All five fonts share one name, so the two maps that were read are served by one call.
  EXPECT_EQ(lk.calls.size(), 1u);
}

TEST(FixPDFTextMaps, TaggedAndUntaggedNamesPoolTheirRadicals) {
  const std::string in = Build({
      {1, 0, FontObj("/ABCDEF+Noto", 3)},
      {2, 0, FontObj("/Noto", 4)},
      {3, 0, MapObj({"<0001> <2F08>"})},
      {4, 0, MapObj({"<0001> <2F00>", "<0002> <2F08>"})},
      // One map shared by the tagged and the untagged name.
      {5, 0, FontObj("/QWERTY+Noto", 7)},
      {6, 0, FontObj("/Noto", 7)},
      {7, 0, MapObj({"<0005> <2F08>"})},
  });
  Lookup lk;
  auto out = fixPDFTextMaps(in, lk.fn());
  ASSERT_TRUE(out.ok()) << out.error().Message();
  // Three maps under one name lead to one call, and 2F08 is listed once although each map contains
  // it.
  ASSERT_EQ(lk.calls.size(), 1u);
  EXPECT_EQ(lk.calls[0].first, "Noto");
  EXPECT_EQ(lk.calls[0].second, (std::vector<uint32_t>{0x2F00, 0x2F08}));
  // Map 7 is included because its two font names are equal once the tag is cut; they do not count
  // as a conflict.
  EXPECT_EQ(Rewritten(in, *out), (std::set<int64_t>{3, 4, 7}));
  EXPECT_EQ(MapText(*out, 4), "0001:4E00 0002:4EBA ");
}

TEST(FixPDFTextMaps, RepairTotalsAreCapped) {
  // Three maps of 2 mappings and 200-odd bytes each.
  const std::string in = Build({
      {1, 0, FontObj("/A", 2)}, {2, 0, MapObj({"<01> <2F08>", "<02> <0041>"})},
      {3, 0, FontObj("/B", 4)}, {4, 0, MapObj({"<01> <2F08>", "<02> <0041>"})},
      {5, 0, FontObj("/C", 6)}, {6, 0, MapObj({"<01> <2F08>", "<02> <0041>"})},
  });
  // Measured before compression, since the limit applies to decoded bytes.
  const size_t mapBytes = MapData({"<01> <2F08>", "<02> <0041>"}).size();
  // Totals that exactly meet both limits pass. With one byte less, the third map needs mapBytes
  // where mapBytes - 1 are left; with 5 mappings allowed, the first two maps use 4 and the third
  // needs 2.
  struct Case {
    pdfRepairLimits limits;
    bool ok;
  } cases[] = {
      {{3 * mapBytes, 6}, true},
      {{3 * mapBytes - 1, 6}, false},
      {{3 * mapBytes, 5}, false},
  };
  for (const Case& c : cases) {
    Lookup lk;
    auto out = fixPDFTextMaps(in, lk.fn(), c.limits);
    EXPECT_EQ(out.ok(), c.ok) << c.limits.decoded << " " << c.limits.mappings;
    if (out.ok()) {
      // Each map belongs to a different font, so this also shows that a repair can append several
      // objects at once.
      EXPECT_EQ(Rewritten(in, *out), (std::set<int64_t>{2, 4, 6}));
    }
  }
}

}  // namespace
}  // namespace ruvo
