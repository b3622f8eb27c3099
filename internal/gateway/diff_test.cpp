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

#include "testing/daemon/daemon.h"

namespace nadro::gateway {
namespace {

using DReply = testkit::daemon::Reply;

TEST(DiffViewer, StartAndRawRanges) {
  testkit::daemon::Daemon d;
  Client c;
  c.Addr = d.addr();
  auto bg = base::Context::Background();
  d.Script("/v1/diff/start", DReply::Json(200, R"({"url":"/diff/7/"})"));
  base::Result<DiffApp> app = StartDiff(c.For("dev"), bg, "/repo");
  ASSERT_TRUE(app.ok()) << app.error().Message();
  EXPECT_EQ(app->URL, "http://" + d.addr() + "/hosts/dev/diff/7/");
  EXPECT_TRUE(app->Git);
  EXPECT_EQ(d.Requests("/v1/diff/start").back().body, R"({"cwd":"/repo"})");

  for (std::string bad : {"//evil.example/x/", "http://evil.example/", "diff/7/", "/\\evil/"}) {
    d.Script("/v1/diff/start", DReply::Json(200, "{\"url\":\"" + (bad == "/\\evil/" ? std::string("/\\\\evil/") : bad) + "\"}"));
    base::Result<DiffApp> a = StartDiff(c, bg, "/repo");
    ASSERT_FALSE(a.ok()) << bad;
    ASSERT_NE(base::As<ActionError>(a.error()), nullptr);
    EXPECT_EQ(base::As<ActionError>(a.error())->Key, "errors.diffStartFailed") << bad;
  }
  d.Script("/v1/diff/start", DReply::Json(200, R"({"url":"","git":false})"));
  base::Result<DiffApp> none = StartDiff(c, bg, "/repo");
  ASSERT_NE(base::As<ActionError>(none.error()), nullptr);
  EXPECT_EQ(base::As<ActionError>(none.error())->Key, "errors.diffStartNoUrl");
  d.Script("/v1/diff/start", DReply::Error(500, "no git"));
  EXPECT_EQ(StartDiff(c, bg, "/repo").error().Message(), "no git");

  // Raw file through HEAD and Range.
  std::string file;
  for (int i = 0; i < 1000; i++) file += static_cast<char>('a' + i % 26);
  DReply raw = DReply::Text(200, file, "text/x-c");
  raw.ranges = true;
  d.Script("/diff/7/api/source/raw", raw);
  app = StartDiff(c, bg, "/repo");
  d.Script("/v1/diff/start", DReply::Json(200, R"({"url":"/diff/7/"})"));
  app = StartDiff(c, bg, "/repo");
  ASSERT_TRUE(app.ok());
  base::Result<RawFile> rf = app->OpenRaw(bg, "src/a b.c", 3);
  ASSERT_TRUE(rf.ok()) << rf.error().Message();
  EXPECT_EQ(rf->Size, 1000);
  EXPECT_EQ(rf->ContentType, "text/x-c");
  EXPECT_EQ(d.Requests("/diff/7/api/source/raw").back().method, "HEAD");
  EXPECT_EQ(d.Requests("/diff/7/api/source/raw").back().target, "/diff/7/api/source/raw?path=src%2Fa+b.c&v=3");
  char buf[100];
  auto [n, err] = rf->ReadAt(buf, sizeof buf, 990);
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(err, EndOfFile);
  EXPECT_EQ(std::string(buf, n), file.substr(990));
  EXPECT_EQ(d.Requests("/diff/7/api/source/raw").back().Header("Range"), "bytes=990-999");
  std::tie(n, err) = rf->ReadAt(buf, sizeof buf, 100);
  EXPECT_EQ(n, 100u);
  EXPECT_TRUE(err.ok());
  EXPECT_EQ(std::string(buf, n), file.substr(100, 100));
  std::tie(n, err) = rf->ReadAt(buf, sizeof buf, 1000);
  EXPECT_EQ(err, EndOfFile);
  std::string all;
  EXPECT_TRUE(rf->CopyTo(bg, all).ok());
  EXPECT_EQ(all, file);

  // A server that ignores Range.
  d.Script("/diff/7/api/source/raw", DReply::Text(200, file));
  std::tie(n, err) = rf->ReadAt(buf, sizeof buf, 0);
  ASSERT_NE(base::As<StatusError>(err), nullptr);
  EXPECT_EQ(base::As<StatusError>(err)->Status, 200);
  // HEAD without a length.
  DReply nolen = DReply::Text(200, file);
  nolen.head_no_length = true;
  d.Script("/diff/7/api/source/raw", nolen);
  EXPECT_EQ(app->OpenRaw(bg, "x", 0).error().Message(), "gateway: raw file without a length");
  d.Script("/diff/7/api/source/raw", DReply::Error(404, "gone"));
  EXPECT_EQ(base::As<StatusError>(app->OpenRaw(bg, "x", 0).error())->Status, 404);
}

}  // namespace
}  // namespace nadro::gateway
