/*
 * Checks the lookup order, the overrides and the link handling against a fake machine built in a
 * temporary folder. The fixture clears the environment variables the lookups read, points the
 * search path and home into that folder and moves the system folders there too, so tools installed
 * on the host cannot change a result. Tests then drop small files in place and compare the
 * resolved path. TearDown puts the process-wide state back, which the table test at the end relies
 * on.
 */
#include "hook/binpath/binpath.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "testing/temp_dir.h"

namespace hook::binpath {
namespace {

// A machine under a temporary root: empty search path, a home folder, and
// the fixed fallback folders moved under the root.
class BinpathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* k : {"PATH", "HOME", "USER", "NADRO_HERDR_PATH", "NADRO_HC_PATH", "NADRO_TERN_PATH",
                          "NADRO_TUIOS_PATH"}) {
      const char* v = std::getenv(k);
      // An unset variable is kept as nullopt, apart from one set to "", so that TearDown can
      // restore either state exactly.
      saved_.emplace_back(k, v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(k);
    }
    // The search path names an empty folder, so lookups fall through to the fallback folders until
    // a test adds a file under "path".
    setenv("PATH", dir_.MakeDir("path").c_str(), 1);
    setenv("HOME", dir_.MakeDir("home/alice").c_str(), 1);
    SetFallbackRootForTest(dir_.path().string());
  }
  void TearDown() override {
    // The root is a static that outlives the fixture; left in place, it would prefix the system
    // folders in later tests.
    SetFallbackRootForTest("");
    for (auto& [k, v] : saved_) v ? setenv(k.c_str(), v->c_str(), 1) : unsetenv(k.c_str());
  }
  // An executable (or, with mode, any) file at rel; returns its path.
  std::string Tool(const std::string& rel, mode_t mode = 0755) {
    auto p = dir_.WriteFile(rel, "#!/bin/sh\n");
    // chmod sets the mode exactly, since the umask does not apply to it.
    chmod(p.c_str(), mode);
    return p.string();
  }
  std::string P(const std::string& rel) { return dir_.Path(rel).string(); }

  testkit::TempDir dir_{"binpath"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Files are added from the last place searched to the first and none is removed, so each check
// also proves that the new place beats all those added before it.
TEST_F(BinpathTest, SearchOrder) {
  // Each step adds a candidate earlier in the order; the earliest wins.
  Tool("opt/local/bin/herdr");
  EXPECT_EQ(ResolveHerdr(), P("opt/local/bin/herdr"));
  Tool("usr/local/bin/herdr");
  EXPECT_EQ(ResolveHerdr(), P("usr/local/bin/herdr"));
  Tool("opt/homebrew/bin/herdr");
  EXPECT_EQ(ResolveHerdr(), P("opt/homebrew/bin/herdr"));
  Tool("home/alice/.local/bin/herdr");
  EXPECT_EQ(ResolveHerdr(), P("home/alice/.local/bin/herdr"));
  Tool("nix/var/nix/profiles/default/bin/herdr");
  EXPECT_EQ(ResolveHerdr(), P("nix/var/nix/profiles/default/bin/herdr"));
  Tool("run/current-system/sw/bin/herdr");
  EXPECT_EQ(ResolveHerdr(), P("run/current-system/sw/bin/herdr"));
  Tool("etc/profiles/per-user/alice/bin/herdr");  // user name from the home folder
  EXPECT_EQ(ResolveHerdr(), P("etc/profiles/per-user/alice/bin/herdr"));
  Tool("home/alice/.nix-profile/bin/herdr");
  EXPECT_EQ(ResolveHerdr(), P("home/alice/.nix-profile/bin/herdr"));
  Tool("path/herdr");
  EXPECT_EQ(ResolveHerdr(), P("path/herdr"));
}

TEST_F(BinpathTest, OverridesNeedAnExecutableFile) {
  Tool("opt/homebrew/bin/herdr");
  std::string plain = Tool("plain", 0644);
  std::string good = Tool("bin/my herdr");
  // A folder, a missing path, a file without execute bits and a blank value are each passed over
  // in favour of the Homebrew copy.
  for (std::string bad : {P("home"), P("missing"), plain, std::string("  ")}) {
    setenv("NADRO_HERDR_PATH", bad.c_str(), 1);
    EXPECT_EQ(ResolveHerdr(), P("opt/homebrew/bin/herdr")) << bad;
  }
  // The outer blank and newline are trimmed, but the space inside "my herdr" must survive.
  setenv("NADRO_HERDR_PATH", (" " + good + "\n").c_str(), 1);
  EXPECT_EQ(ResolveHerdr(), good);
}

TEST_F(BinpathTest, ToolsAndTheirExtraCandidates) {
  EXPECT_EQ(ResolveHC(), "");
  Tool("opt/homebrew/bin/hc");
  EXPECT_EQ(ResolveHC(), P("opt/homebrew/bin/hc"));
  // This folder comes after the one holding hc, so a win here shows that the name counts before
  // the folder.
  Tool("opt/local/bin/herdr-core");  // herdr-core anywhere beats hc
  EXPECT_EQ(ResolveHC(), P("opt/local/bin/herdr-core"));

  EXPECT_EQ(ResolveTern(), "");
  Tool("home/alice/Applications/Tern.app/Contents/MacOS/tern");
  EXPECT_EQ(ResolveTern(), P("home/alice/Applications/Tern.app/Contents/MacOS/tern"));
  // The system-wide bundle is listed ahead of the one in the home folder, so it takes over once it
  // exists.
  Tool("Applications/Tern.app/Contents/MacOS/tern");
  EXPECT_EQ(ResolveTern(), P("Applications/Tern.app/Contents/MacOS/tern"));

  EXPECT_EQ(ResolveTUIOS(), "");
  Tool("home/alice/go/bin/tuios");
  EXPECT_EQ(ResolveTUIOS(), P("home/alice/go/bin/tuios"));
  setenv("NADRO_TUIOS_PATH", Tool("x/tuios").c_str(), 1);
  EXPECT_EQ(ResolveTUIOS(), P("x/tuios"));
}

TEST_F(BinpathTest, SymlinkedCandidate) {
  std::string target = Tool("store/herdr-1.2");
  std::filesystem::create_directories(P("opt/homebrew/bin"));
  std::filesystem::create_symlink(target, P("opt/homebrew/bin/herdr"));
  EXPECT_EQ(ResolveHerdr(), P("opt/homebrew/bin/herdr"));
  EXPECT_TRUE(executableFile(P("opt/homebrew/bin/herdr")));
  // A dangling link fails stat and is skipped, leaving no candidate.
  std::filesystem::create_symlink(P("store/none"), P("opt/homebrew/bin/tern"));
  EXPECT_EQ(ResolveTern(), "");
}

// Runs without the fixture, as home and user are passed in and the root is "". The rows cover a
// name taken from the home folder, a given name that is trimmed and wins, a root home that gives
// no name, and a blank home that leaves only the system folders.
TEST(NixProfileBinDirs, Table) {
  struct {
    std::string home, user;
    std::vector<std::string> want;
  } cases[] = {
      {"/Users/alice", "",
       {"/Users/alice/.nix-profile/bin", "/etc/profiles/per-user/alice/bin", "/run/current-system/sw/bin",
        "/nix/var/nix/profiles/default/bin"}},
      {"/Users/alice/", " bob ",
       {"/Users/alice/.nix-profile/bin", "/etc/profiles/per-user/bob/bin", "/run/current-system/sw/bin",
        "/nix/var/nix/profiles/default/bin"}},
      {"/", "", {"/.nix-profile/bin", "/run/current-system/sw/bin", "/nix/var/nix/profiles/default/bin"}},
      {"  ", "", {"/run/current-system/sw/bin", "/nix/var/nix/profiles/default/bin"}},
  };
  for (const auto& c : cases) EXPECT_EQ(NixProfileBinDirs(c.home, c.user), c.want) << c.home << "|" << c.user;
}

}  // namespace
}  // namespace hook::binpath
