// The repair of PDFs that cairo draws with Noto Sans CJK JP, checked with
// qpdf and pdftotext; the font service's real radical lookup answers.
#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>

#include "ruvo/internal/darwin/ideographs.h"
#include "ruvo/pdf.h"
#include "testing/shell.h"
#include "testing/temp_dir.h"

namespace ruvo {
namespace {

// cairo delivers the file in pieces, so each call appends to the string behind closure.
cairo_status_t appendTo(void* closure, const unsigned char* data, unsigned int n) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), n);
  return CAIRO_STATUS_SUCCESS;
}

// A page with 人 in Noto Sans CJK JP: the glyph alone, or with its text.
std::string DrawMan(bool withText) {
  std::string out;
  cairo_surface_t* s = cairo_pdf_surface_create_for_stream(appendTo, &out, 200, 100);
  cairo_t* cr = cairo_create(s);
  cairo_select_font_face(cr, "Noto Sans CJK JP", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 40);
  cairo_glyph_t* glyphs = nullptr;
  int nGlyphs = 0;
  cairo_text_cluster_t* clusters = nullptr;
  int nClusters = 0;
  cairo_text_cluster_flags_t flags{};
  const char* man = "\u4EBA";
  // The length -1 tells cairo that the text ends at its NUL. The glyph and cluster arrays are
  // allocated by this call and freed below.
  cairo_status_t st = cairo_scaled_font_text_to_glyphs(cairo_get_scaled_font(cr), 20, 60, man, -1, &glyphs, &nGlyphs,
                                                       &clusters, &nClusters, &flags);
  EXPECT_EQ(st, CAIRO_STATUS_SUCCESS);
  if (withText) {
    // This call hands cairo the text along with the glyphs. The other branch gives glyph numbers
    // only, so cairo has to work out the text from the font.
    cairo_show_text_glyphs(cr, man, -1, glyphs, nGlyphs, clusters, nClusters, flags);
  } else {
    cairo_show_glyphs(cr, glyphs, nGlyphs);
  }
  cairo_glyph_free(glyphs);
  cairo_text_cluster_free(clusters);
  cairo_destroy(cr);
  // Finishing writes the rest of the PDF through appendTo, so out is complete only after this
  // call.
  cairo_surface_finish(s);
  cairo_surface_destroy(s);
  return out;
}

std::unique_ptr<RadicalTable> fontLookup(const std::string& font, const std::vector<uint32_t>& cps) {
  return darwin::RadicalIdeographs(font, cps);
}

// Appends the exit status as a last line, so a command that succeeds without printing gives
// exactly "exit=0\n". Error output is merged in and shows up in a failed comparison.
std::string Exit(const std::string& cmd) { return testkit::ShellOutput(cmd + " 2>&1; echo \"exit=$?\""); }

// Drops white space and page breaks from the extracted text, so one drawn character compares equal
// to one character. The cast is needed because isspace is undefined for negative values, which
// UTF-8 bytes can be where char is signed.
std::string Text(const std::filesystem::path& pdf) {
  std::string t = testkit::ShellOutput("pdftotext -enc UTF-8 '" + pdf.string() + "' -");
  std::string out;
  for (char c : t)
    if (!isspace(static_cast<unsigned char>(c)) && c != '\f') out += c;
  return out;
}

class PrintedPDF : public ::testing::Test {
 protected:
  testkit::TempDir dir{"pdf-fix"};
};

TEST_F(PrintedPDF, RadicalGlyphMapIsRepaired) {
  const std::string in = DrawMan(false);
  const auto before = dir.WriteFile("before.pdf", in);
  // The rest of the test means something only if cairo really produced the radical, hence an
  // assertion that stops here.
  ASSERT_EQ(Text(before), "\u2F08") << "cairo no longer maps the glyph alone to the radical";

  auto out = fixPDFTextMaps(in, fontLookup);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  ASSERT_GT(out->size(), in.size());
  // An incremental update keeps the input as an exact prefix of the output.
  EXPECT_EQ(out->compare(0, in.size(), in), 0);
  const auto after = dir.WriteFile("after.pdf", *out);
  EXPECT_EQ(Text(after), "\u4EBA");
  // The redirection silences both streams, so only the exit line is left to compare.
  EXPECT_EQ(Exit("qpdf --check '" + after.string() + "' >/dev/null"), "exit=0\n");

  // One appended stream object, of the number and generation the font uses,
  // in a one-entry subsection, with the old cross-reference as Prev.
  auto oldFile = readPDF(in);
  auto newFile = readPDF(*out);
  ASSERT_TRUE(oldFile.ok());
  ASSERT_TRUE(newFile.ok());
  const std::string upd = out->substr(in.size());
  int64_t num = -1;
  for (const auto& [n, x] : newFile->xref) {
    // Offsets below the old length belong to objects that the update left alone.
    if (x.offset < static_cast<int64_t>(in.size())) continue;
    // While num is -1 no appended object has been seen; a second one fails here.
    EXPECT_EQ(num, -1) << "more than one object rewritten";
    num = n;
    EXPECT_EQ(x.gen, oldFile->xref.at(n).gen);
  }
  ASSERT_GE(num, 0);
  EXPECT_NE(upd.find(fmt::format("xref\n{} 1\n", num)), std::string::npos);
  EXPECT_EQ(newFile->trailer.get("Prev")->n, oldFile->start);
  const std::string shown = Exit(fmt::format("qpdf --show-object={} --filtered-stream-data '{}'", num, after.string()));
  EXPECT_NE(shown.find("<4EBA>"), std::string::npos) << shown;
  // The radical has to be gone from the stream, not merely joined by the ideograph.
  EXPECT_EQ(shown.find("2F08"), std::string::npos) << shown;
}

TEST_F(PrintedPDF, UnchangedOrRefused) {
  const auto src = dir.WriteFile("radical.pdf", DrawMan(false));
  // Input and output path for qpdf, each quoted for the shell; the rows below put their options in
  // front.
  const std::string q = "'" + src.string() + "' '" + dir.Path("out.pdf").string() + "'";
  // A refused file is what the printing keeps unchanged.
  struct Case {
    const char* name;
    std::string qpdfArgs;  // empty: the glyph drawn with its text
    bool refused;
  } cases[] = {
      {"glyph with its text", "", false},
      {"object and cross-reference streams", "--object-streams=generate", true},
      {"encrypted", "--encrypt u o 256 --", true},
  };
  for (const Case& c : cases) {
    std::string in;
    if (c.qpdfArgs.empty()) {
      in = DrawMan(true);
      // Confirms that the text is right before the repair, so returning the input unchanged is the
      // correct outcome.
      EXPECT_EQ(Text(dir.WriteFile("text.pdf", in)), "\u4EBA");
    } else {
      ASSERT_EQ(Exit("qpdf " + c.qpdfArgs + " " + q), "exit=0\n") << c.name;
      auto r = dir.ReadFile("out.pdf");
      ASSERT_TRUE(r.ok()) << c.name;
      in = *r;
    }
    auto out = fixPDFTextMaps(in, fontLookup);
    if (c.refused) {
      // The failure has to be the refusal itself, not some other error met on the way.
      EXPECT_TRUE(base::Is(out.error(), errUnsupportedPDF)) << c.name << ": " << out.error().Message();
    } else {
      ASSERT_TRUE(out.ok()) << c.name << ": " << out.error().Message();
      // Comparing inside EXPECT_TRUE keeps whole binary files out of the failure message.
      EXPECT_TRUE(*out == in) << c.name;
    }
  }
}

}  // namespace
}  // namespace ruvo
