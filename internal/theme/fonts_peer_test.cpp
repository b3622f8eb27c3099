// Each embedded font, as fontconfig's fc-scan reads it, is the family,
// weight and slant of its row; the terminal fonts are monospaced.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "internal/theme/fonts.h"
#include "testing/temp_dir.h"

namespace nadro::theme {
namespace {

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(EmbeddedFontsPeer, FcScanMatchesEachRow) {
  testkit::TempDir dir;
  // fontconfig's weights: 50 light, 80 regular, 100 medium, 180 semibold,
  // 200 bold.
  const std::map<int, std::string> fcWeight{{300, "50"}, {400, "80"}, {500, "100"}, {600, "180"}, {700, "200"}};
  for (const FontData& f : kFonts) {
    auto data = EmbeddedFile("fonts/" + std::string(f.File));
    ASSERT_TRUE(data) << f.File;
    std::string path = dir.WriteFile(f.File, *data).string();
    std::string got = run("fc-scan --format '%{family[0]}|%{weight}|%{slant}|%{spacing}' '" + path + "'");
    bool mono = f.Family != "Space Grotesk";
    std::string want = fmt::format("{}|{}|{}|{}", f.Family, fcWeight.at(f.Weight), f.Italic ? 100 : 0,
                                   mono ? "100" : "");
    EXPECT_EQ(got, want) << f.File;
  }
}

}  // namespace
}  // namespace nadro::theme
