#include "internal/gateway/diff.h"

#include <gtest/gtest.h>

namespace nadro::gateway {
namespace {

TEST(CountDiffLines, Table) {
  struct Case {
    const char* name;
    const char* patch;
    int add, del;
  } cases[] = {
      {"headers and one add two dels", "--- a/f\n+++ b/f\n@@ -1,3 +1,2 @@\n-x\n-y\n+z\n ctx\n", 1, 2},
      {"added line beginning ++", "--- a/f.c\n+++ b/f.c\n@@ -1 +1,2 @@\n i = 0;\n+++i;\n", 1, 0},
      {"removed line beginning --", "--- a/f.sql\n+++ b/f.sql\n@@ -1,2 +1 @@\n--- comment\n select 1;\n", 0, 1},
      {"two files", "diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -0,0 +1 @@\n+a\ndiff --git a/y b/y\n--- a/y\n+++ b/y\n@@ -1 +0,0 @@\n-b\n", 1, 1},
      {"no hunk", "+not counted\n-nor this\n", 0, 0},
      {"empty", "", 0, 0},
  };
  for (const Case& c : cases) {
    DiffCounts got = CountDiffLines(c.patch);
    EXPECT_EQ(got.Add, c.add) << c.name;
    EXPECT_EQ(got.Del, c.del) << c.name;
  }
}

}  // namespace
}  // namespace nadro::gateway
