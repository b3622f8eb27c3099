/*
 * Runs InstalledPackage against a small fake installation on disk. Each test gets its own
 * temporary root with usr/bin, usr/share and opt folders and one stub executable, writes the
 * desktop and metadata files it needs, and looks the executable up. The root is deleted
 * afterwards, so no entry carries over between tests.
 */
#include "ruvo/internal/platform/package.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace ruvo::platform {
namespace {

class InstalledPackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this buffer, so it has to be a writable array.
    char tmpl[] = "/tmp/ruvo-pkg-XXXXXX";
    root = ::mkdtemp(tmpl);
    std::system(("mkdir -p '" + root + "/usr/bin' '" + root + "/usr/share/applications' '" + root +
                 "/usr/share/metainfo' '" + root + "/opt'")
                    .c_str());
    std::ofstream(root + "/usr/bin/nadro-desk") << "#!";
  }
  void TearDown() override { std::system(("rm -rf '" + root + "'").c_str()); }
  void write(const std::string& rel, const std::string& text) { std::ofstream(root + rel) << text; }
  std::string root;
};

TEST_F(InstalledPackageTest, DesktopEntryAndAppStreamRelease) {
  // Sorts before the matching entry and is therefore read first; it must be passed over because of
  // its Exec program.
  write("/usr/share/applications/aaa.other.desktop", "[Desktop Entry]\nName=Other\nExec=other %U\n");
  write("/usr/share/applications/dev.nadro.desk.desktop",
        "# comment\n[Desktop Entry]\nType=Application\nName=Nadro Desk\nName[de]=Nadro Schreibtisch\n"
        "Exec=nadro-desk %U\n[Desktop Action new]\nName=New\nExec=something-else\n");
  write("/usr/share/metainfo/dev.nadro.desk.metainfo.xml",
        "<?xml version=\"1.0\"?>\n<component><id>dev.nadro.desk</id><releases>\n"
        "  <release version=\"0.5.39\" date=\"2026-12-01\"/>\n  <release version=\"0.5.38\"/>\n"
        "</releases></component>\n");
  auto p = InstalledPackage(root + "/usr/bin/nadro-desk");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Name, "Nadro Desk");
  EXPECT_EQ(p->Identifier, "dev.nadro.desk");
  EXPECT_EQ(p->Version, "0.5.39");

  // Reached through a link, the installed executable still counts.
  ASSERT_EQ(::symlink((root + "/usr/bin/nadro-desk").c_str(), (root + "/opt/nd").c_str()), 0);
  // The link's own folder is opt, so this succeeds only because the path is resolved before the
  // bin check.
  p = InstalledPackage(root + "/opt/nd");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Identifier, "dev.nadro.desk");
}

TEST_F(InstalledPackageTest, AbsoluteExecQuotedAndWithoutMetadata) {
  write("/usr/share/applications/x.desktop",
        "[Desktop Entry]\nName=X\nExec=\"" + root + "/usr/bin/nadro-desk\" --flag\n");
  auto p = InstalledPackage(root + "/usr/bin/nadro-desk");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Name, "X");
  // Missing metadata leaves the version empty but does not discard the package.
  EXPECT_EQ(p->Version, "");
}

TEST_F(InstalledPackageTest, NoEntryOrNotInstalled) {
  write("/usr/share/applications/hidden.desktop",
        "[Desktop Entry]\nName=H\nExec=nadro-desk\nHidden=true\n");
  EXPECT_FALSE(InstalledPackage(root + "/usr/bin/nadro-desk"));
  std::ofstream(root + "/opt/tool") << "#!";
  // Refused for its folder alone: opt is not named bin, so no desktop entry is read.
  EXPECT_FALSE(InstalledPackage(root + "/opt/tool"));
}

}  // namespace
}  // namespace ruvo::platform
