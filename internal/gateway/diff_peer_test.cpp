// CountDiffLines against git's own counts (git diff --numstat).
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "internal/gateway/diff.h"
#include "testing/shell.h"
#include "testing/temp_dir.h"

namespace nadro::gateway {
namespace {

// Git serves as the reference: both files are edited so that removed lines start with "--" and
// added ones with "++", which makes their patch lines look like file headers.
TEST(CountDiffLinesPeer, MatchesGitNumstat) {
  testkit::TempDir dir;
  std::string git = "git -C '" + dir.path().string() + "' -c user.name=t -c user.email=t@example.com ";
  testkit::ShellOutput(git + "init -q");
  dir.WriteFile("a.c", "int i = 0;\n-- old comment\n---- rule\nkeep\n");
  dir.WriteFile("b.sql", "select 1;\n--- header-like\n");
  testkit::ShellOutput(git + "add -A && " + git + "commit -q -m init");
  dir.WriteFile("a.c", "int i = 0;\n++i;\n+++ plus\nkeep\n");
  dir.WriteFile("b.sql", "+++ x\nselect 2;\n");
  for (const char* file : {"a.c", "b.sql"}) {
    std::string patch = testkit::ShellOutput(git + "diff -- " + file);
    std::istringstream ns(testkit::ShellOutput(git + "diff --numstat -- " + file));
    // If git prints nothing, the extraction leaves add at -1 and the assertion below stops the
    // test, so an empty diff cannot pass as 0 equals 0.
    int add = -1, del = -1;
    ns >> add >> del;
    ASSERT_GE(add, 0) << file;
    DiffCounts got = CountDiffLines(patch);
    EXPECT_EQ(got.Add, add) << file << "\n" << patch;
    EXPECT_EQ(got.Del, del) << file << "\n" << patch;
  }
  // The whole diff of both files at once.
  std::istringstream all(testkit::ShellOutput(git + "diff --numstat"));
  int total_add = 0, total_del = 0, a, d;
  std::string name;
  // Each file changes 2 lines for 2, so both totals are 4. The second file's headers follow a hunk
  // here, which the per-file patches above do not cover.
  while (all >> a >> d >> name) {
    total_add += a;
    total_del += d;
  }
  DiffCounts got = CountDiffLines(testkit::ShellOutput(git + "diff"));
  EXPECT_EQ(got.Add, total_add);
  EXPECT_EQ(got.Del, total_del);
}

}  // namespace
}  // namespace nadro::gateway
