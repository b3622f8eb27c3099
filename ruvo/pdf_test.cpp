/*
 * Tests the PDF reader from the outside in: the cross-reference tables and trailers, single
 * values, streams and objects, then the ToUnicode maps and their rewriting. Most tests run a table
 * of short inputs, where a row gives the text and either the expected result or a refusal. Files
 * come from Build or are put together by hand when the frame itself has to be wrong, and offsets
 * are then taken from the string as it grows. The last test replays stored inputs through
 * CheckPDF.
 */
#include "ruvo/pdf.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ruvo/testdata/pdf_check.h"
#include "ruvo/testdata/pdf_fixture.h"
#include "testing/paths.h"

namespace ruvo {
namespace {

using testpdf::Build;
using testpdf::Obj;

// A file of the header, `body` and a tail "startxref\n<offset of xref>\n%%EOF".
std::string WithXref(const std::string& head, const std::string& xref) {
  // The table starts right behind head, so the length of head is its offset. The trailer has to be
  // part of xref.
  return fmt::format("{}{}startxref\n{}\n%%EOF\n", head, xref, head.size());
}

TEST(ReadPDF, Files) {
  const std::string good = Build({{1, 0, "<< /Type /Catalog >>"}});
  // Five short entries in exactly 90 bytes: one more than 90 / 20 allows.
  auto sized = [](int entries) {
    // Unpadded, the file takes 89 bytes with five entries and 83 with four. The loop below adds
    // one x or seven to the comment line of head, and because xref comes later its offset follows
    // along.
    std::string xref = fmt::format("xref\n0 {}\n", entries);
    for (int i = 0; i < entries; i++) xref += "0 0 f\n";
    xref += "trailer\n<</Size 5>>\n";
    std::string head = "%PDF-1.4\n%\n";
    while (WithXref(head, xref).size() < 90) head.insert(head.size() - 1, "x");
    return WithXref(head, xref);
  };
  // With equal lengths, the number of entries is all that separates the accepted file from the
  // refused one.
  ASSERT_EQ(sized(5).size(), 90u);
  ASSERT_EQ(sized(4).size(), 90u);
  // The header line is 9 bytes long, so the object begins at offset 9, which many of the entries
  // below use.
  std::string head = "%PDF-1.4\n1 0 obj\nnull\nendobj\n";
  // An offset has to lie inside the file for an entry in use, but not for a free one: 999999 fails
  // with n and passes with f. The row "n inside" also shows that no object is parsed while the
  // table is read.
  struct Case {
    const char* name;
    std::string data;
    bool ok;
  } cases[] = {
      {"good", good, true},
      {"no header", "%PS-1.4" + good.substr(8), false},
      {"no EOF", good.substr(0, good.size() - 6) + "%%EOX\n", false},
      {"trailing blanks", good + " \r\n\t", true},
      {"junk after offset", good.substr(0, good.size() - 7) + " 1\n%%EOF\n", false},
      {"offset overflows", head + "startxref\n99999999999999999999\n%%EOF", false},
      {"offset is no table", WithXref(head, "1 0 obj\n<< /Type /XRef >>\nendobj\n"), false},
      {"4 entries in 90 bytes", sized(4), true},
      {"5 entries in 90 bytes", sized(5), false},
      {"n at end of file", WithXref(head, "xref\n0 2\n0 65535 f \n999999 0 n \ntrailer\n<</Size 2>>\n"), false},
      {"n inside", WithXref(head, "xref\n0 2\n0 65535 f \n9 0 n \ntrailer\n<</Size 2>>\n"), true},
      {"f beyond end", WithXref(head, "xref\n0 2\n0 65535 f \n999999 0 f \ntrailer\n<</Size 2>>\n"), true},
      {"generation 65536", WithXref(head, "xref\n1 1\n9 65536 n \ntrailer\n<</Size 2>>\n"), false},
      {"keyword", WithXref(head, "xref\n1 1\n9 0 x \ntrailer\n<</Size 2>>\n"), false},
      {"first + count overflows",
       WithXref(head, "xref\n9223372036854775807 1\n9 0 n \ntrailer\n<</Size 2>>\n"), false},
      {"size 0", WithXref(head, "xref\n1 1\n9 0 n \ntrailer\n<</Size 0>>\n"), false},
      {"size not integer", WithXref(head, "xref\n1 1\n9 0 n \ntrailer\n<</Size 2.0>>\n"), false},
      {"object at size", WithXref(head, "xref\n2 1\n9 0 n \ntrailer\n<</Size 2>>\n"), false},
      {"encrypt", Build({{1, 0, "null"}}, "/Encrypt 1 0 R "), false},
      {"xrefstm", Build({{1, 0, "null"}}, "/XRefStm 9 "), false},
      {"trailer not dictionary", WithXref(head, "xref\n1 1\n9 0 n \ntrailer\n[/Size 2]\n"), false},
      {"prev to itself", WithXref(head, fmt::format("xref\n1 1\n9 0 n \ntrailer\n<</Size 2 /Prev {}>>\n", head.size())),
       false},
      {"prev negative", WithXref(head, "xref\n1 1\n9 0 n \ntrailer\n<</Size 2 /Prev -1>>\n"), false},
  };
  for (const Case& c : cases) {
    auto f = readPDF(c.data);
    EXPECT_EQ(f.ok(), c.ok) << c.name << ": " << f.error().Message();
    if (!c.ok) {
      // Whatever is wrong with the file, the caller sees one kind of error.
      EXPECT_TRUE(base::Is(f.error(), errUnsupportedPDF)) << c.name;
    }
  }
  auto f = readPDF(sized(4));
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->xref.size(), 4u);
  // Free entries are kept in the table and marked unused, so callers have to test used before they
  // read an object.
  EXPECT_FALSE(f->xref.at(3).used);
}

TEST(ReadPDF, IncrementalUpdateNewestWinsAndLoopsFail) {
  std::string v1 = Build({{1, 0, "(old)"}, {2, 0, "(two)"}}, "/Root 2 0 R ");
  // The line feed in front keeps the search from matching startxref; the 1 steps past it.
  const size_t oldStart = v1.find("\nxref\n") + 1;
  std::string upd = v1;
  const size_t obj = upd.size();
  upd += "1 0 obj\n(new)\nendobj\n";
  const size_t x2 = upd.size();
  // The new section lists only object 1. Object 2 can be found only by following Prev to the old
  // table.
  upd += fmt::format("xref\n1 1\n{:010} 00000 n \ntrailer\n<< /Size 3 /Info 9 0 R /Prev {} >>\nstartxref\n{}\n%%EOF\n",
                     obj, oldStart, x2);
  auto f = readPDF(upd);
  ASSERT_TRUE(f.ok()) << f.error().Message();
  EXPECT_EQ(f->start, static_cast<int64_t>(x2));
  // Info stands in the newer trailer alone, so finding it shows which trailer was kept.
  EXPECT_NE(f->trailer.get("Info"), nullptr);
  auto one = f->object(1, 0);
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->value.raw, "(new)");
  auto two = f->object(2, 0);
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(two->value.raw, "(two)");
  // A reference must match the generation in the table as well as the number.
  EXPECT_FALSE(f->object(2, 1).ok());
  // Object 0 heads the list of free entries and is never readable, even with its own generation.
  EXPECT_FALSE(f->object(0, 65535).ok());

  // The older section points back at the newer one.
  std::string loop = upd;
  const std::string oldTrailer = "/Root 2 0 R >>";
  // The number is padded to six places so that the new text has the same 14 bytes as the old;
  // otherwise every offset behind it would shift.
  loop.replace(loop.find(oldTrailer), oldTrailer.size(), fmt::format("/Prev {:>6}>>", x2));
  ASSERT_EQ(loop.size(), upd.size());
  EXPECT_TRUE(base::Is(readPDF(loop).error(), errUnsupportedPDF));
}

TEST(PDFValue, Table) {
  // raw is the exact source text of the value, inner blanks and comments included. In "12 0 ]" the
  // parser looks ahead for an R, finds none and returns only the integer 12.
  struct Case {
    std::string in;
    bool ok;
    pdfKind kind;
    std::string raw;
  } cases[] = {
      {"12 0 R", true, pdfReference, "12 0 R"},
      {"12 0 ]", true, pdfInteger, "12"},
      {"-1 0 R", false, pdfOther, ""},
      {"1 65536 R", false, pdfOther, ""},
      {"1 -1 R", false, pdfOther, ""},
      {"/A#20B", true, pdfName, "/A#20B"},
      {"/A#2", false, pdfOther, ""},
      {"/A#2G", false, pdfOther, ""},
      {"<< /Type /A /Type /B >>", false, pdfOther, ""},
      {"<< /Type /A /T#79pe /B >>", false, pdfOther, ""},
      {"<< /A 1 /B [2 3 0 R] >>", true, pdfDictionary, "<< /A 1 /B [2 3 0 R] >>"},
      {"<< 1 2 >>", false, pdfOther, ""},
      {"<48 65 6c>", true, pdfHexString, "<48 65 6c>"},
      {"<4G>", false, pdfOther, ""},
      {"<>", false, pdfOther, ""},
      {"(a (b) \\) c)", true, pdfLiteral, "(a (b) \\) c)"},
      {"(open", false, pdfOther, ""},
      {")", false, pdfOther, ""},
      {"> ", false, pdfOther, ""},
      {"1.5", true, pdfOther, "1.5"},
      {"-.5", true, pdfOther, "-.5"},
      {"1e5", false, pdfOther, ""},
      {"NaN", false, pdfOther, ""},
      {"Inf", false, pdfOther, ""},
      {"obj", false, pdfOther, ""},
      {"1.2.3", false, pdfOther, ""},
      {"true", true, pdfOther, "true"},
      {"null", true, pdfOther, "null"},
      {"9223372036854775807", true, pdfInteger, "9223372036854775807"},
      // Past 64 bits it is no integer: it reads as a real and never wraps.
      {"9223372036854775808 0 R", true, pdfOther, "9223372036854775808"},
      {"[1 %c\n 2]", true, pdfArray, "[1 %c\n 2]"},
      {"", false, pdfOther, ""},
  };
  for (const Case& c : cases) {
    pdfParser p{c.in, 0};
    auto v = p.value(0);
    ASSERT_EQ(v.ok(), c.ok) << c.in << ": " << v.error().Message();
    // Refused rows carry placeholder values in kind and raw, which must not be compared.
    if (!c.ok) continue;
    EXPECT_EQ(v->kind, c.kind) << c.in;
    EXPECT_EQ(v->raw, c.raw) << c.in;
  }
  pdfParser p{"12 0 R", 0};
  auto ref = p.value(0);
  EXPECT_EQ(ref->n, 12);
  EXPECT_EQ(ref->gen, 0);
  // Input with nothing but blanks and comments reports the end of the data, not a bad value;
  // readToUnicode needs that difference to recognise its normal finish.
  EXPECT_TRUE(base::Is(pdfParser{"  % only\n", 0}.value(0).error(), errPDFEnd));
}

TEST(PDFValue, NestingDepth) {
  // 64 nested arrays are the deepest that still read; the bound keeps hostile nesting from using
  // up the stack.
  for (int n : {64, 65}) {
    std::string s = std::string(n, '[') + "1" + std::string(n, ']');
    pdfParser p{s, 0};
    EXPECT_EQ(p.value(0).ok(), n == 64) << n;
  }
}

TEST(PDFValue, NamesHexAndDictionaryText) {
  EXPECT_EQ(*pdfNameText("/A#20B"), "A B");
  EXPECT_EQ(*pdfNameText("/"), "");
  EXPECT_FALSE(pdfNameText("/A#2").ok());
  // A name has to come with its slash; bare text is refused, while a slash alone is the empty
  // name.
  EXPECT_FALSE(pdfNameText("A").ok());
  // White space is dropped and letters become uppercase, the form that the code reading ToUnicode
  // maps relies on.
  EXPECT_EQ(*pdfHex("<48 65 6c>"), "48656C");
  // An odd number of digits is kept as it is, without a padding zero, so callers that need whole
  // bytes must check the length themselves.
  EXPECT_EQ(*pdfHex("<abc>"), "ABC");
  EXPECT_FALSE(pdfHex("<<>").ok());
  EXPECT_FALSE(pdfHex("< >").ok());

  pdfParser p{"<< /Length 5 /F#69lter /FlateDecode /N [1 2] /Prev 9 >>", 0};
  auto d = p.value(0);
  ASSERT_TRUE(d.ok());
  // Keys are compared after decoding: #69 is the letter i, so F#69lter is found as Filter.
  EXPECT_TRUE(d->get("Filter")->named("FlateDecode"));
  // The value 5 is an integer, and named accepts only names.
  EXPECT_FALSE(d->get("Length")->named("5"));
  // The text comes back without its closing >>, so a caller can append entries before closing it.
  // The escaped spelling of Filter is removed too.
  EXPECT_EQ(d->dictionaryWithout({"Length", "Filter"}), "<< /N [1 2] /Prev 9");
  EXPECT_EQ(d->dictionaryWithout({}), "<< /Length 5 /F#69lter /FlateDecode /N [1 2] /Prev 9");
}

TEST(PDFStream, Data) {
  // After the keyword stream a line feed or CR LF must follow, not CR alone. Length must lead
  // exactly to endstream: with 2 instead of 3, the c of abc is in the way.
  struct Case {
    const char* name;
    std::string body;
    std::string want;  // empty: refused
  } cases[] = {
      {"lf", "<< /Length 3 >>\nstream\nabc\nendstream", "abc"},
      {"crlf", "<< /Length 3 >>\nstream\r\nabc\nendstream", "abc"},
      {"cr alone", "<< /Length 3 >>\nstream\rabc\nendstream", ""},
      {"space", "<< /Length 3 >>\nstream abc\nendstream", ""},
      {"too long", "<< /Length 30 >>\nstream\nabc\nendstream", ""},
      {"negative", "<< /Length -1 >>\nstream\nabc\nendstream", ""},
      {"no length", "<< >>\nstream\nabc\nendstream", ""},
      {"no endstream", "<< /Length 2 >>\nstream\nabc\nendstream", ""},
      {"indirect length", "<< /Length 2 0 R >>\nstream\nabc\nendstream", "abc"},
      {"flate", testpdf::FlateStream("", "hello"), "hello"},
      {"bad flate", "<< /Length 3 /Filter /FlateDecode >>\nstream\nabc\nendstream", ""},
      {"truncated flate",
       fmt::format("<< /Length 4 /Filter /FlateDecode >>\nstream\n{}\nendstream", testpdf::Deflate("hello").substr(0, 4)),
       ""},
  };
  for (const Case& c : cases) {
    // Object 2 is the integer 3, which is what the row with the indirect length refers to.
    std::string file = Build({{1, 0, c.body}, {2, 0, "3"}});
    auto f = readPDF(file);
    ASSERT_TRUE(f.ok()) << c.name;
    auto o = f->object(1, 0);
    // Damaged streams still read as objects; the error has to appear only when stream is called.
    ASSERT_TRUE(o.ok()) << c.name;
    auto s = f->stream(o->value, o->end);
    ASSERT_EQ(s.ok(), !c.want.empty()) << c.name;
    if (s.ok()) {
      EXPECT_TRUE(s->bytes() == c.want) << c.name;
    }
  }
}

TEST(PDFStream, InflationCap) {
  // Data of exactly the maximum size is returned whole, and a single byte more is refused, not cut
  // off.
  for (size_t n : {pdfMaxStream, pdfMaxStream + 1}) {
    const std::string z = testpdf::DeflateRepeated('a', n);
    const std::string file = Build({{1, 0, testpdf::Stream("/Filter /FlateDecode", z)}});
    auto f = readPDF(file);
    ASSERT_TRUE(f.ok());
    auto o = f->object(1, 0);
    ASSERT_TRUE(o.ok());
    auto s = f->stream(o->value, o->end);
    ASSERT_EQ(s.ok(), n == pdfMaxStream) << n;
    if (s.ok()) {
      EXPECT_EQ(s->bytes().size(), n);
      EXPECT_EQ(s->bytes().find_first_not_of('a'), std::string_view::npos);
    }
  }
}

TEST(PDFObject, KeywordAfterValue) {
  // The keyword stream is accepted after a dictionary but not after an array, and a second value
  // or a stray word after the first is an error.
  struct Case {
    std::string body;
    bool ok;
  } cases[] = {
      {"<< /A 1 >>", true},
      {"[1] stream", false},
      {"1 2", false},
      {"<< /A 1 >> extra", false},
  };
  for (const Case& c : cases) {
    const std::string file = Build({{1, 0, c.body}});
    auto f = readPDF(file);
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(f->object(1, 0).ok(), c.ok) << c.body;
  }
  // The table's offset must point at the object with that number.
  std::string file = Build({{1, 0, "null"}, {2, 0, "null"}});
  std::string swapped = file;
  // Only the numbers in the object headers are exchanged. The table still sends a request for
  // object 1 to the old place, where the header now says 2.
  const size_t a = swapped.find("1 0 obj"), b = swapped.find("2 0 obj");
  swapped[a] = '2';
  swapped[b] = '1';
  auto f = readPDF(swapped);
  ASSERT_TRUE(f.ok());
  EXPECT_FALSE(f->object(1, 0).ok());
}

// Objects whose entries point into one another: object k's literal string
// holds object k+1 whole, "1 0 obj (2 0 obj (3 0 obj () endobj) endobj) endobj".
// Read without a bound, every object parses and each parse steps over the
// rest of the file; with each parse stopped at the next entry's offset the
// strings never close and the work is at most the file's length.
std::string NestedObjects(int n) {
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> at;
  // Opens n - 1 strings one inside the other and notes where each object starts; the loop after
  // the innermost object closes them again.
  for (int k = 1; k < n; k++) {
    at.push_back(out.size());
    out += fmt::format("{} 0 obj (", k);
  }
  at.push_back(out.size());
  out += fmt::format("{} 0 obj () endobj", n);
  for (int k = 1; k < n; k++) out += ") endobj";
  out += "\n";
  const size_t xref = out.size();
  // The count is n + 1 because entry 0, the free one, is listed as well.
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", n + 1);
  for (size_t a : at) out += fmt::format("{:010} 00000 n \n", a);
  out += fmt::format("trailer\n<< /Size {} >>\nstartxref\n{}\n%%EOF\n", n + 1, xref);
  return out;
}

TEST(PDFObject, ParsesStopAtTheNextEntry) {
  // Small enough to check which objects read; large enough that unbounded
  // parses would step over about 10^11 bytes.
  for (int n : {3, 100000}) {
    const std::string file = NestedObjects(n);
    auto f = readPDF(file);
    ASSERT_TRUE(f.ok()) << n;
    for (int k = 1; k <= n; k++) {
      auto o = f->object(k, 0);
      // Only the innermost object closes before the next entry begins.
      ASSERT_EQ(o.ok(), k == n) << n << " " << k;
      if (o.ok()) {
        EXPECT_EQ(o->value.raw, "()");
      }
    }
    // The counter covers all n reads together, so the bound fails if parses keep stepping over the
    // same bytes.
    EXPECT_LE(f->scanned, file.size()) << n;
    // The repair reads every object in use, so it gives up on one that does not close; the null
    // lookup is never reached.
    EXPECT_TRUE(base::Is(fixPDFTextMaps(file, nullptr).error(), errUnsupportedPDF)) << n;
  }
  // Objects laid out one after another still read with their keywords.
  const std::string plain = Build({{1, 0, "(a) "}, {2, 0, "<< /A (b) >>"}, {3, 0, "[(c)]"}});
  auto f = readPDF(plain);
  ASSERT_TRUE(f.ok());
  for (int k = 1; k <= 3; k++) EXPECT_TRUE(f->object(k, 0).ok()) << k;
}

// A comma follows every code point and a blank every mapping, so "02:62,63, " is one code that
// stands for two characters.
std::string Hex(const std::vector<pdfMapping>& ms) {
  std::string s;
  for (const auto& m : ms) {
    s += m.code + ":";
    for (uint32_t c : m.text) s += fmt::format("{:X},", c);
    s += " ";
  }
  return s;
}

TEST(ToUnicode, Read) {
  // In "range array short" three codes meet two destinations, so the closing bracket turns up
  // where a hex string is due. The range from 0 to 100000 hex has 1048577 codes, the same number
  // as in "count too large".
  struct Case {
    std::string name, in;
    std::string want;  // "!" refused
  } cases[] = {
      {"no blocks", "/CIDInit begin 1 begincodespacerange <00> <FF> endcodespacerange end", ""},
      {"bfchar", "1 beginbfchar <0003> <2F08> endbfchar", "0003:2F08, "},
      {"range", "1 beginbfrange <0041> <0043> <0061> endbfrange", "0041:61, 0042:62, 0043:63, "},
      {"range array", "1 beginbfrange <01> <02> [<0061> <00620063>] endbfrange", "01:61, 02:62,63, "},
      {"range carry", "1 beginbfrange <0041> <0050> <00FA> endbfrange", "!"},
      {"range to FF", "1 beginbfrange <0041> <0046> <00FA> endbfrange",
       "0041:FA, 0042:FB, 0043:FC, 0044:FD, 0045:FE, 0046:FF, "},
      {"range lengths", "1 beginbfrange <01> <0003> <0061> endbfrange", "!"},
      {"range backwards", "1 beginbfrange <0043> <0041> <0061> endbfrange", "!"},
      {"range 9 digits", "1 beginbfrange <000000001> <000000002> <0061> endbfrange", "!"},
      {"range odd destination", "1 beginbfrange <01> <02> <061> endbfrange", "!"},
      {"range array short", "1 beginbfrange <01> <03> [<0061> <0062>] endbfrange", "!"},
      {"one-byte destination", "1 beginbfchar <01> <61> endbfchar", "!"},
      {"surrogate pair", "1 beginbfchar <01> <D83DDE00> endbfchar", "01:1F600, "},
      {"high alone", "1 beginbfchar <01> <D83D> endbfchar", "!"},
      {"low alone", "1 beginbfchar <01> <DE00> endbfchar", "!"},
      {"high then BMP", "1 beginbfchar <01> <D83D0041> endbfchar", "!"},
      {"blank between", "1 beginbfchar <01> <0061> endbfchar\n\n 1 beginbfchar <02> <0062> endbfchar",
       "01:61, 02:62, "},
      {"comment between", "1 beginbfchar <01> <0061> endbfchar\n%c\n1 beginbfchar <02> <0062> endbfchar", "!"},
      {"token between", "1 beginbfchar <01> <0061> endbfchar x 1 beginbfchar <02> <0062> endbfchar", "!"},
      {"stray end", "endbfchar", "!"},
      {"no count", "beginbfchar <01> <0061> endbfchar", "!"},
      {"count not decimal", "1.0 beginbfchar <01> <0061> endbfchar", "!"},
      {"count too large", "1048577 beginbfchar endbfchar", "!"},
      {"too few entries", "2 beginbfchar <01> <0061> endbfchar", "!"},
      {"wrong end", "1 beginbfchar <01> <0061> endbfrange", "!"},
      {"entry not hex", "1 beginbfchar (a) <0061> endbfchar", "!"},
      {"range past map limit", "1 beginbfrange <000000> <100000> <0061> endbfrange", "!"},
  };
  for (const Case& c : cases) {
    auto m = readToUnicode(c.in);
    if (c.want == "!") {
      EXPECT_FALSE(m.ok()) << c.name;
      continue;
    }
    ASSERT_TRUE(m.ok()) << c.name << ": " << m.error().Message();
    EXPECT_EQ(Hex(m->mappings), c.want) << c.name;
  }
  // The end of the data inside a block is the tokenizer's own error.
  EXPECT_TRUE(base::Is(readToUnicode("1 beginbfchar <01>").error(), errPDFEnd));
}

TEST(ToUnicode, MapLimit) {
  // A full map of ranges of 256 codes (destinations may not carry), then
  // one more mapping.
  std::string blocks;
  // MapLimit fills the map exactly only because the maximum is a multiple of 256; the size check
  // below confirms it.
  const int ranges = static_cast<int>(pdfMaxMappings / 256);
  blocks += fmt::format("{} beginbfrange\n", ranges);
  // A destination of 0000 over 256 codes ends at 00FF, the furthest a range can go without a
  // carry.
  for (int i = 0; i < ranges; i++) blocks += fmt::format("<{:06X}> <{:06X}> <0000>\n", i * 256, i * 256 + 255);
  blocks += "endbfrange\n";
  auto m = readToUnicode(blocks);
  ASSERT_TRUE(m.ok()) << m.error().Message();
  EXPECT_EQ(m->mappings.size(), pdfMaxMappings);
  // The two additions reach the limit by different ways: a bfchar entry is stopped when it is
  // added, a range before it is expanded.
  EXPECT_FALSE(readToUnicode(blocks + "1 beginbfchar <01> <0061> endbfchar").ok());
  EXPECT_FALSE(readToUnicode(blocks + "1 beginbfrange <01> <01> <0061> endbfrange").ok());
}

TEST(ToUnicode, Rewrite) {
  const RadicalTable man{{0x2F08, 0x4EBA}};
  const std::string head = "begincmap\n1 begincodespacerange <0000> <FFFF> endcodespacerange\n";
  const std::string tail = "\nendcmap\n";
  {
    auto m = readToUnicode(head + "1 beginbfchar\n<0003> <2F08>\nendbfchar" + tail);
    ASSERT_TRUE(m.ok());
    auto r = rewrite(*m, &man);
    EXPECT_TRUE(r.changed);
    // There are two line feeds after endbfchar: one is written with the block, the other is the
    // start of tail.
    EXPECT_EQ(r.bytes, head + "1 beginbfchar\n<0003> <4EBA>\nendbfchar\n" + tail);
  }
  {
    // Ranges come back expanded, in reading order, 100 to a block; code
    // points outside the radical range stay whatever the table says.
    std::string in = head + "150 beginbfchar\n";
    std::string want = head + "100 beginbfchar\n";
    for (int i = 0; i < 150; i++) {
      // Entry 0 is a radical, entry 1 an ideograph and entry 2 a character that needs a surrogate
      // pair. The rest run from 3003 up, all outside the radical range.
      const uint32_t cp = i == 0 ? 0x2F08 : i == 1 ? 0x4E00 : i == 2 ? 0x1F600 : 0x3000 + i;
      std::string utf = cp == 0x1F600 ? "D83DDE00" : fmt::format("{:04X}", cp);
      in += fmt::format("<{:04X}> <{}>\n", i, utf);
      // Entry 100 is the first of the second block, which holds the remaining 50.
      if (i == 100) want += "endbfchar\n50 beginbfchar\n";
      want += fmt::format("<{:04X}> <{}>\n", i, i == 0 ? "4EBA" : utf);
    }
    in += "endbfchar" + tail;
    want += "endbfchar\n" + tail;
    auto m = readToUnicode(in);
    ASSERT_TRUE(m.ok());
    const RadicalTable table{{0x2F08, 0x4EBA}, {0x4E00, 0x2F00}, {0x3005, 0x4E00}};
    auto r = rewrite(*m, &table);
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(r.bytes, want);
  }
  struct Case {
    const char* name;
    std::string in;
    const RadicalTable* table;
  } unchanged[] = {
      {"no blocks", head + tail, &man},
      {"no radical", head + "1 beginbfchar <01> <4EBA> endbfchar" + tail, &man},
      {"no table", head + "1 beginbfchar <01> <2F08> endbfchar" + tail, nullptr},
  };
  // A replacement of 0 must count as none, so even the row that does contain the radical stays
  // unchanged with this table.
  const RadicalTable zero{{0x2F08, 0}};
  for (const Case& c : unchanged) {
    auto m = readToUnicode(c.in);
    ASSERT_TRUE(m.ok()) << c.name;
    auto r = rewrite(*m, c.table);
    EXPECT_FALSE(r.changed) << c.name;
    EXPECT_TRUE(r.bytes.empty()) << c.name;
    // The same map can be used a second time because the first call replaced nothing in it.
    EXPECT_FALSE(rewrite(*m, &zero).changed) << c.name;
  }
}

TEST(PostScriptName, SubsetTag) {
  // The plus has to follow exactly six capitals, so seven letters or a lowercase one leave the
  // name whole. #42 is decoded to B before the tag is looked for, and a literal string is no name
  // at all.
  struct Case {
    const char* raw;
    const char* want;
  } cases[] = {
      {"/ABCDEF+Noto", "Noto"},  {"/ABCDEF+N", "N"},   {"/ABCDEF+", "ABCDEF+"}, {"/ABCDEf+Noto", "ABCDEf+Noto"},
      {"/ABCDEFG+Noto", "ABCDEFG+Noto"}, {"/A#42CDEF+X", "X"}, {"(ABCDEF+X)", ""},
  };
  for (const Case& c : cases) {
    pdfParser p{c.raw, 0};
    auto v = p.value(0);
    ASSERT_TRUE(v.ok()) << c.raw;
    EXPECT_EQ(postScriptName(*v), c.want) << c.raw;
  }
}

// The fuzz target's seeds and every crasher it found hold its properties.
TEST(PDFCorpus, Replay) {
  const std::filesystem::path dir = std::filesystem::path(NADRO_PACKAGE_DIR) / "testdata/pdf_corpus";
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    // Binary mode hands the bytes over untranslated, which matters because PDF offsets count
    // bytes.
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(testpdf::CheckPDF(ss.str()), "") << e.path().filename();
    files++;
  }
  // An empty directory would otherwise let the test pass without checking anything.
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace ruvo
