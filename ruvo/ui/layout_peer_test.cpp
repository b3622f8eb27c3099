// Headless Chromium lays out the golden trees; its boxes must equal the
// committed table. With NADRO_UPDATE_GOLDENS=1 the table is rewritten.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/os/exec.h"
#include "base/os/file.h"
#include "ruvo/ui/golden_test.h"
#include "testing/temp_dir.h"
#include "testing/paths.h"

namespace ruvo::ui::golden {
namespace {

TEST(GoldenPeer, ChromiumAgreesWithTheTable) {
  testkit::TempDir dir("nadro-chromium");
  std::string pagePath = dir.path().string() + "/page.html", profile = dir.path().string() + "/profile";
  ASSERT_TRUE(base::os::MkdirAll(profile, 0700).ok());
  {
    // The inner block closes the stream, so the whole page is on disk before Chromium opens it.
    std::ofstream out(pagePath);
    out << page();
  }
  base::os::Cmd version("chromium", {"--version"});
  base::os::CmdOutput v = version.Output();
  ASSERT_TRUE(v.ok()) << v.err.Message();
  // If " built" is absent, find gives npos and substr keeps the whole version output.
  std::string ver = v.output.substr(0, v.output.find(" built"));
  base::os::Cmd run("chromium", {"--headless", "--no-sandbox", "--disable-gpu", "--user-data-dir=" + profile,
                                 "--dump-dom", "file://" + pagePath});
  // The dumped DOM is the page after its scripts have run, so the boxes come back as text inside
  // the "out" element.
  base::os::CmdOutput dom = run.Output();
  ASSERT_TRUE(dom.ok()) << dom.err.Message();
  size_t at = dom.output.find("<pre id=\"out\">");
  // When the opening tag is missing, at is npos and this search also yields npos, so both checks
  // can wait until after it.
  size_t end = dom.output.find("</pre>", at);
  ASSERT_NE(at, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  // The opening tag is 14 characters long, so the text starts just past it.
  std::string text = dom.output.substr(at + 14, end - at - 14);
  std::istringstream s(text);
  table got = parse(s);

  const char* update = std::getenv("NADRO_UPDATE_GOLDENS");
  // Only the exact value "1" rewrites the table, and that run returns before any comparison.
  if (update && std::string(update) == "1") {
    std::ofstream out(goldenPath(NADRO_PACKAGE_DIR));
    out << "# Boxes (x y width height, relative to each case's root) as laid out by " << ver << "\n";
    out << "# (chromium --headless --dump-dom of the page ruvo/ui/golden_test.h writes).\n";
    out << text << "\n";
    return;
  }
  std::ifstream in(goldenPath(NADRO_PACKAGE_DIR));
  ASSERT_TRUE(in);
  table want = parse(in);
  // A size mismatch does not stop the test, so the differences are still listed below, each as its
  // own failure.
  EXPECT_EQ(want.size(), got.size());
  for (const std::string& d : differences(want, got)) ADD_FAILURE() << d;
}

}  // namespace
}  // namespace ruvo::ui::golden
