// Printing real WebKitGTK pages to PDF under Xvfb: the paper size, the text
// of a page in Noto Sans CJK JP read back by pdftotext with its ideographs
// (not the radicals the engine's font maps give), and the file read again by
// our own reader and checked by qpdf.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "ruvo/darwin_app_for_test.h"
#include "ruvo/eval.h"
#include "ruvo/page.h"
#include "ruvo/pdf.h"
#include "ruvo/window_internal.h"
#include "ruvo/window_test_fixture.h"
#include "testing/display/display.h"
#include "testing/shell.h"
#include "testing/temp_dir.h"

namespace ruvo {
namespace {

class PrintApp : public DarwinTestApp {
 public:
  explicit PrintApp(const std::string& userData) : DarwinTestApp(userData) {
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  }
};

constexpr const char* kMan = "\u4EBA";      // 人
constexpr const char* kRadical = "\u2F08";  // ⼈, KANGXI RADICAL MAN

WindowPtr CJKPage() {
  WindowOptions o;
  o.Title = "print";
  o.Width = 400, o.Height = 300;
  o.X = 40, o.Y = 40;
  WindowPtr w = NewWindow(o);
  w->LoadHTML(
      "<title>ready</title><body style=\"font-family:'Noto Sans CJK JP';font-size:40px\">"
      "<p>\u4EBA Printed\u4EBA</p></body>",
      "");
  return w;
}

std::string Shell(const std::string& cmd) { return testkit::ShellOutput(cmd + " 2>&1"); }

// "width x height" in points of the first page, as pdfinfo reports it.
std::string PageSizeOf(const std::filesystem::path& pdf) {
  const std::string info = Shell("pdfinfo '" + pdf.string() + "'");
  std::smatch m;
  if (!std::regex_search(info, m, std::regex(R"(Page size:\s+([0-9.]+) x ([0-9.]+) pts)"))) return info;
  return m[1].str() + " x " + m[2].str();
}

// The page's text without white space.
std::string TextOf(const std::filesystem::path& pdf) {
  std::string out;
  for (char c : Shell("pdftotext -enc UTF-8 '" + pdf.string() + "' -"))
    if (!isspace(static_cast<unsigned char>(c)) && c != '\f') out += c;
  return out;
}

class PrintOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testkit::display::Shared().Ok()) GTEST_SKIP() << "no Xvfb";
  }
  testkit::TempDir dir{"ruvo-print-x"};
};

TEST_F(PrintOnX, CJKPagesPrintWithTheirIdeographs) {
  PrintApp x(dir.path().string() + "/user");
  x.runOff([&] {
    WindowPtr w = CJKPage();
    ASSERT_TRUE(eventually([&] {
      auto r = EvalAs<std::string>(w, "document.title + ' ' + document.readyState + ' ' + document.fonts.status");
      return r.ok() && *r == "ready complete loaded";
    }));
    Page page(w);

    // What the engine writes by itself: the glyph that 人 shares with the
    // radical comes back as the radical.
    auto raw = std::make_shared<awaited<std::pair<platform::Bytes, base::Error>>>();
    x.loop.onMain([&] {
      w->native()->PrintToPDF({false, 8.5, 11, 0.4, 0.4, 0.4, 0.4, false},
                              [raw](platform::Bytes b, base::Error e) { raw->put({std::move(b), e}); });
    });
    auto [rawBytes, rawErr] = raw->take();
    ASSERT_FALSE(rawErr) << rawErr.Message();
    const auto rawFile = dir.WriteFile("engine.pdf", std::string(rawBytes.begin(), rawBytes.end()));
    const std::string rawText = TextOf(rawFile);
    EXPECT_NE(rawText.find(kRadical), std::string::npos) << rawText;

    struct Case {
      const char* name;
      PDFOptions o;
      const char* size;
    } cases[] = {
        {"zero options", {}, "612 x 792"},
        {"landscape", {.Landscape = true}, "792 x 612"},
        {"zero by zero", {.PageSize = {0, 0}}, "612 x 792"},
        {"negative width", {.PageSize = {-1, 5}}, "612 x 792"},
        {"half letter with margins", {.PageSize = {5.5, 8.5}, .Margins = Margins{0, 0, 0, 0}}, "396 x 612"},
    };
    for (const Case& c : cases) {
      auto pdf = page.PrintToPDF(c.o);
      ASSERT_TRUE(pdf.ok()) << c.name << ": " << pdf.error().Message();
      const auto file = dir.WriteFile(std::string(c.name) + ".pdf", *pdf);
      EXPECT_EQ(PageSizeOf(file), c.size) << c.name;
      const std::string text = TextOf(file);
      EXPECT_EQ(text, std::string(kMan) + "Printed" + kMan) << c.name;
      EXPECT_EQ(Shell("qpdf --check '" + file.string() + "' >/dev/null; echo $?"), "0\n") << c.name;
      // Our reader takes the repaired file, and a second repair has nothing
      // left to change.
      EXPECT_TRUE(readPDF(*pdf).ok()) << c.name;
      auto again = fixPDFTextMaps(*pdf, [&](const std::string& font, const std::vector<uint32_t>&) {
        ADD_FAILURE() << c.name << ": radicals left in " << font;
        return std::unique_ptr<RadicalTable>();
      });
      ASSERT_TRUE(again.ok()) << c.name;
      EXPECT_TRUE(*again == *pdf) << c.name;
    }

    // A caller on the main thread keeps the loop turning while it waits.
    std::optional<base::Result<std::string>> onMain;
    x.loop.onMain([&] { onMain.emplace(page.PrintToPDF({})); });
    ASSERT_TRUE(onMain && onMain->ok()) << (onMain ? onMain->error().Message() : "not run");
    EXPECT_EQ(TextOf(dir.WriteFile("main.pdf", **onMain)), std::string(kMan) + "Printed" + kMan);
    w->Close();
  });
}

TEST_F(PrintOnX, ClosedAndContentWindowsGiveTheirErrors) {
  PrintApp x(dir.path().string() + "/user");
  x.runOff([&] {
    WindowPtr w = CJKPage();
    ASSERT_TRUE(eventually([&] {
      auto r = EvalAs<std::string>(w, "document.title");
      return r.ok() && *r == "ready";
    }));
    // The content window keeps the application running once the page's
    // window has closed.
    WindowOptions o;
    o.Content = std::make_shared<FakeContent>();
    WindowPtr content = NewWindow(o);
    EXPECT_EQ(Page(content).PrintToPDF({}).error().Message(), "ruvo: the window shows Content, not a web page");

    w->Close();
    ASSERT_TRUE(eventually([&] { return w->IsDestroyed(); }));
    EXPECT_EQ(Page(w).PrintToPDF({}).error().Message(), "ruvo: window has been destroyed");
    content->Close();
  });
}

}  // namespace
}  // namespace ruvo
