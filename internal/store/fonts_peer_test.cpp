// Font fixtures made by fontTools, whose reading of the name tables is the
// oracle, and the real text system as the registration function.
#include <gtest/gtest.h>
#include <stdio.h>

#include "base/json/json.h"
#include "base/os/file.h"
#include "internal/store/font_names.h"
#include "internal/store/fonts.h"
#include "ruvo/internal/text/text.h"
#include "ruvo/ui/fonts.h"
#include "testing/temp_dir.h"
#include "testing/paths.h"

namespace nadro::store {
namespace {

// Both are installed system fonts and have to be present for these tests.
constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kDejaVuBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// Runs the Python script, which prints a JSON object from font path to expected names; the caller
// takes element 0 as the family and element 1 as the style.
std::map<std::string, std::vector<std::string>> makeFixtures(const std::string& dir) {
  std::string cmd = "/usr/bin/python3 '" + NADRO_PACKAGE_DIR + "/testdata/make_fonts.py' '" + dir + "' '" + kDejaVu +
                    "' '" + kDejaVuBold + "'";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // A non-zero exit status fails the test and shows whatever was printed.
  EXPECT_EQ(pclose(p), 0) << out;
  std::map<std::string, std::vector<std::string>> names;
  EXPECT_FALSE(base::json::Unmarshal(out, names)) << out;
  return names;
}

TEST(FontsPeer, NamesAgreeWithFontTools) {
  testkit::TempDir dir{"fontfix"};
  auto oracle = makeFixtures(dir.path().string());
  // The count guards against an empty or short list, over which the loop below would pass without
  // checking much.
  ASSERT_EQ(oracle.size(), 10u);
  for (const auto& [path, want] : oracle) {
    SCOPED_TRACE(path);
    auto bytes = base::os::ReadFile(path);
    ASSERT_TRUE(bytes.ok());
    // The empty fallback makes a family that was not found show up as an empty string.
    auto got = ReadFontNames(*bytes, "");
    EXPECT_EQ(got.Family, want[0]);
    EXPECT_EQ(got.Style, want[1]);
  }
}

TEST(FontsPeer, RegisteredWithTheTextSystemInThisProcessOnly) {
  testkit::TempDir dir{"fontreal"};
  auto oracle = makeFixtures(dir.MakeDir("in").string());
  auto fonts = OpenImportedFonts(dir.Path("fonts").string(), ruvo::ui::RegisterFont);
  ASSERT_TRUE(fonts.ok());
  auto regular = (*fonts)->Import(kDejaVu);
  ASSERT_TRUE(regular.ok()) << regular.error().Message();
  auto bold = (*fonts)->Import(kDejaVuBold);
  ASSERT_TRUE(bold.ok()) << bold.error().Message();
  auto cff = (*fonts)->Import(dir.Path("in/only1.otf").string());
  ASSERT_TRUE(cff.ok()) << cff.error().Message();
  // Regular and bold share a family and so form one entry with the regular's id, as it came first;
  // the third font stands alone.
  EXPECT_EQ((*fonts)->List(), (std::vector<ImportedFont>{{*regular, "DejaVu Sans", {"Book", "Bold"}},
                                                          {*cff, "Only One CFF", {"Bold"}}}));
  bool listed = false;
  // Looks for the id, not "DejaVu Sans", because faces are registered under their leader's id.
  for (const auto& f : ruvo::text::SharedSystem().FontFamilies()) listed = listed || f.Name == *regular;
  EXPECT_TRUE(listed) << "the leader id is a family of the text system";
  // A file the text system cannot read is refused and leaves nothing behind.
  std::string junk = dir.WriteFile("in/junk.ttf", std::string(4000, 'j')).string();
  auto refused = (*fonts)->Import(junk);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), "This file could not be read as an OTF or TTF font.");
  EXPECT_EQ((*fonts)->List().size(), 2u);
  // Nothing went into the user's font folders.
  auto home = base::os::UserHomeDir();
  // Without a home folder there is nothing to look up.
  if (home.ok()) {
    for (std::string sub : {"/.local/share/fonts/", "/.fonts/"})
      EXPECT_FALSE(base::os::Lstat(*home + sub + *regular + ".ttf").ok());
  }
}

}  // namespace
}  // namespace nadro::store
