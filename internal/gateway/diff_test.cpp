/*
 * Checks the counting and grouping of diff lines, and the viewer client's reads, ranged file
 * access, folder crawl and event subscription. Most tests script a reply for a path on a test
 * daemon, call the app and then inspect the request the daemon recorded; a new script for a path
 * replaces the earlier one, so the steps within a test depend on their order. The folder cap is
 * tested with an in-memory HttpClient instead. The event tests run the subscription on a fake
 * clock, where a reconnect happens only after the test has seen the wait armed and moved the time
 * on.
 */
#include "internal/gateway/diff.h"

#include <gtest/gtest.h>

namespace nadro::gateway {
namespace {

// In the "two files" row the second "--- a/y" and "+++ b/y" come after an earlier "@@", yet the
// result is 1 and 1: a new file header has to end the hunk state, or the row would give 2 and 2.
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

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "base/url/url.h"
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
  // The client made by For("dev") puts "/hosts/dev" before the daemon's path, so "/diff/7/"
  // becomes "/hosts/dev/diff/7/" on the client's own address.
  base::Result<DiffApp> app = StartDiff(c.For("dev"), bg, "/repo");
  ASSERT_TRUE(app.ok()) << app.error().Message();
  EXPECT_EQ(app->URL, "http://" + d.addr() + "/hosts/dev/diff/7/");
  EXPECT_TRUE(app->Git);
  EXPECT_EQ(d.Requests("/v1/diff/start").back().body, R"({"cwd":"/repo"})");

  // A leading "/" alone is not enough: "//host/" names another host, and URL parsers of browsers
  // read "/\" the same way. The other two do not begin with "/" at all.
  for (std::string bad : {"//evil.example/x/", "http://evil.example/", "diff/7/", "/\\evil/"}) {
    // The backslash is doubled for JSON. A single one would form the invalid escape "\e", and the
    // case would test a malformed reply instead of a rejected path.
    d.Script("/v1/diff/start", DReply::Json(200, "{\"url\":\"" + (bad == "/\\evil/" ? std::string("/\\\\evil/") : bad) + "\"}"));
    base::Result<DiffApp> a = StartDiff(c, bg, "/repo");
    ASSERT_FALSE(a.ok()) << bad;
    ASSERT_NE(base::As<ActionError>(a.error()), nullptr);
    EXPECT_EQ(base::As<ActionError>(a.error())->Key, "errors.diffStartFailed") << bad;
  }
  // An empty url has a key of its own, apart from the key for a url that is present but not
  // acceptable.
  d.Script("/v1/diff/start", DReply::Json(200, R"({"url":"","git":false})"));
  base::Result<DiffApp> none = StartDiff(c, bg, "/repo");
  ASSERT_NE(base::As<ActionError>(none.error()), nullptr);
  EXPECT_EQ(base::As<ActionError>(none.error())->Key, "errors.diffStartNoUrl");
  d.Script("/v1/diff/start", DReply::Error(500, "no git"));
  EXPECT_EQ(StartDiff(c, bg, "/repo").error().Message(), "no git");

  // Raw file through HEAD and Range.
  std::string file;
  // The letters repeat every 26 bytes, so a read from a wrong offset shows up in the content:
  // offset 990 holds 'c' (990 = 38 * 26 + 2) and offset 100 holds 'w'.
  for (int i = 0; i < 1000; i++) file += static_cast<char>('a' + i % 26);
  DReply raw = DReply::Text(200, file, "text/x-c");
  raw.ranges = true;
  d.Script("/diff/7/api/source/raw", raw);
  app = StartDiff(c, bg, "/repo");
  d.Script("/v1/diff/start", DReply::Json(200, R"({"url":"/diff/7/"})"));
  app = StartDiff(c, bg, "/repo");
  ASSERT_TRUE(app.ok());
  // OpenRaw sends a HEAD, so size and type are known before any content is read. The query escapes
  // the slash as %2F and the space as "+".
  base::Result<RawFile> rf = app->OpenRaw(bg, "src/a b.c", 3);
  ASSERT_TRUE(rf.ok()) << rf.error().Message();
  EXPECT_EQ(rf->Size, 1000);
  EXPECT_EQ(rf->ContentType, "text/x-c");
  EXPECT_EQ(d.Requests("/diff/7/api/source/raw").back().method, "HEAD");
  EXPECT_EQ(d.Requests("/diff/7/api/source/raw").back().target, "/diff/7/api/source/raw?path=src%2Fa+b.c&v=3");
  char buf[100];
  // 100 bytes are asked for at 990, but the file has 1000, so the request is cut to bytes 990-999.
  // Range ends are inclusive, which makes 10 bytes, and reaching the end gives EndOfFile together
  // with the data.
  auto [n, err] = rf->ReadAt(buf, sizeof buf, 990);
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(err, EndOfFile);
  EXPECT_EQ(std::string(buf, n), file.substr(990));
  EXPECT_EQ(d.Requests("/diff/7/api/source/raw").back().Header("Range"), "bytes=990-999");
  // This read ends at byte 199, before the end of the file, so the full count comes without an
  // error.
  std::tie(n, err) = rf->ReadAt(buf, sizeof buf, 100);
  EXPECT_EQ(n, 100u);
  EXPECT_TRUE(err.ok());
  EXPECT_EQ(std::string(buf, n), file.substr(100, 100));
  // An offset equal to the size is already the end: the result is EndOfFile and not a status
  // error.
  std::tie(n, err) = rf->ReadAt(buf, sizeof buf, 1000);
  EXPECT_EQ(err, EndOfFile);
  std::string all;
  EXPECT_TRUE(rf->CopyTo(bg, all).ok());
  EXPECT_EQ(all, file);

  // A 206 longer than the range asked for is read only up to the range.
  d.Script("/diff/7/api/source/raw", DReply::Json(206, std::string(5000, 'z')));
  // The reply carries 5000 bytes while buf holds 100, so copying must stop at the 10 requested or
  // it would run past the buffer.
  std::tie(n, err) = rf->ReadAt(buf, 10, 0);
  EXPECT_EQ(n, 10u);
  EXPECT_TRUE(err.ok());
  EXPECT_EQ(std::string(buf, n), std::string(10, 'z'));
  // A 206 shorter than the range is an unexpected end.
  d.Script("/diff/7/api/source/raw", DReply::Json(206, "abc"));
  // The size from the HEAD is still 1000, so bytes 0-9 should exist. Getting 3 of them is
  // therefore reported differently from EndOfFile, and the count still tells how much of buf is
  // filled.
  std::tie(n, err) = rf->ReadAt(buf, 10, 0);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(err.Message(), "unexpected EOF");

  // A server that ignores Range.
  d.Script("/diff/7/api/source/raw", DReply::Text(200, file));
  // A 200 is a success status but carries the file from byte 0, whatever offset was asked for.
  // Only a partial reply can be placed correctly, so the read fails and reports status 200.
  std::tie(n, err) = rf->ReadAt(buf, sizeof buf, 0);
  ASSERT_NE(base::As<StatusError>(err), nullptr);
  EXPECT_EQ(base::As<StatusError>(err)->Status, 200);
  // HEAD without a length.
  DReply nolen = DReply::Text(200, file);
  // ReadAt cuts its ranges to the size, so a HEAD reply that gives no length fails the open
  // instead of leaving the size at 0.
  nolen.head_no_length = true;
  d.Script("/diff/7/api/source/raw", nolen);
  EXPECT_EQ(app->OpenRaw(bg, "x", 0).error().Message(), "gateway: raw file without a length");
  d.Script("/diff/7/api/source/raw", DReply::Error(404, "gone"));
  EXPECT_EQ(base::As<StatusError>(app->OpenRaw(bg, "x", 0).error())->Status, 404);
}

// Builds the app directly with NewDiffApp, so the tests need no start request. The URL includes a
// host prefix to show that the reads keep it.
class DiffAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The address must be set first: make_shared copies c, and later changes to c do not reach the
    // app.
    c.Addr = d.addr();
    app = NewDiffApp("http://" + d.addr() + "/hosts/dev/diff/7/", true, std::make_shared<const Client>(c));
  }
  // The daemon's scripts and request records are looked up without the "/hosts/dev" prefix, while
  // a recorded target still shows it.
  std::string P(const std::string& api) { return "/diff/7/" + api; }
  testkit::daemon::Daemon d;
  Client c;
  DiffApp app;
  base::Context bg = base::Context::Background();
};

TEST_F(DiffAppTest, ReadsAndTheirErrors) {
  d.Script(P("api/state"), DReply::Json(200, R"({"branch":"main","files":[{"path":"a","status":"modified"}]})"));
  hook::gatewayapi::RepositoryState st;
  // An empty ref means the working tree and is itself left out of the query; a non-empty one, as
  // in the next call, switches source to "commit" and is sent as ref.
  ASSERT_TRUE(app.State(bg, "", {}, st).ok());
  EXPECT_EQ(st.Branch, "main");
  EXPECT_EQ(d.Requests(P("api/state")).back().target, "/hosts/dev/diff/7/api/state?source=working-tree");
  ASSERT_TRUE(app.State(bg, "abc1", {.NoContents = true, .Path = "src/a b"}, st).ok());
  EXPECT_EQ(d.Requests(P("api/state")).back().target,
            "/hosts/dev/diff/7/api/state?contents=0&path=src%2Fa+b&ref=abc1&source=commit");

  d.Script(P("api/history"), DReply::Json(200, "{}"));
  // A reply without entries is an empty history and not a malformed one. The limit 0 is replaced
  // by the default of 80.
  auto h = app.History(bg, 0);
  ASSERT_TRUE(h.ok());
  EXPECT_TRUE(h->empty());
  EXPECT_EQ(d.Requests(P("api/history")).back().Query("limit"), "80");
  (void)app.History(bg, 5);
  EXPECT_EQ(d.Requests(P("api/history")).back().Query("limit"), "5");

  d.Script(P("api/branches"), DReply::Json(200, R"({"branches":[{"name":"main","current":true}],"current":"main","root":"/r"})"));
  BranchesResult b;
  ASSERT_TRUE(app.Branches(bg, b).ok());
  EXPECT_EQ(b.Branches.size(), 1u);
  EXPECT_EQ(b.Current, "main");
  EXPECT_EQ(b.Root, "/r");

  d.Script(P("api/source/blob"), DReply::Json(200, R"({"path":"a","binary":true,"root":"/r"})"));
  hook::gatewayapi::SourceBlob blob;
  // The force parameter is sent as 1 or left out, never as 0, which the second call checks.
  ASSERT_TRUE(app.SourceBlob(bg, "a", true, blob).ok());
  EXPECT_TRUE(blob.Binary);
  EXPECT_EQ(d.Requests(P("api/source/blob")).back().raw_query, "force=1&path=a&ref=working-tree");
  (void)app.SourceBlob(bg, "a", false, blob);
  EXPECT_FALSE(d.Requests(P("api/source/blob")).back().HasQuery("force"));

  // Errors: daemon message, subject fallback, malformed 2xx (partial decode
  // kept), no reply.
  struct Case {
    DReply reply;
    int status;
    const char* message;
    const char* branch;  // decoded before the fault
  } cases[] = {
      {DReply::Error(500, "repo locked"), 500, "repo locked", ""},
      {DReply::Text(502, "bad gateway", "text/html"), 502, "diff state failed (502)", ""},
      {DReply::Json(200, R"({"branch":"dev","files":{"x":1}})"), 200, "diff state failed (malformed)", "dev"},
      {DReply::Text(200, "<html>", "text/html"), 200, "diff state failed (malformed)", ""},
  };
  // In the third row "branch" is decoded before "files" turns out to be an object instead of a
  // list, so "dev" stays in the result although the call fails. The error keeps the HTTP status
  // 200.
  for (const Case& k : cases) {
    d.Script(P("api/state"), k.reply);
    // State leaves decoded values in place on an error, so without this reset the "dev" of the
    // third row would still be there in the fourth, which expects an empty branch.
    st = {};
    base::Error e = app.State(bg, "", {}, st);
    const ActionError* ae = base::As<ActionError>(e);
    ASSERT_NE(ae, nullptr) << k.message;
    EXPECT_EQ(ae->Status, k.status);
    EXPECT_EQ(e.Message(), k.message);
    EXPECT_EQ(st.Branch, k.branch) << "what was decoded stays";
  }
  Client dead;
  // Nothing is expected to listen on port 1, so the connection is refused and there is no HTTP
  // status or body to take a message from.
  dead.Addr = "127.0.0.1:1";
  DiffApp gone = NewDiffApp("http://127.0.0.1:1/diff/7/", true, std::make_shared<const Client>(dead));
  base::Error unreachableErr = gone.History(bg, 1).error();
  const ActionError* ae = base::As<ActionError>(unreachableErr);
  ASSERT_NE(ae, nullptr);
  EXPECT_EQ(ae->Key, "errors.gatewayUnreachable");
}

TEST_F(DiffAppTest, SourceFilesFallsBackToACrawl) {
  d.Script(P("api/source/files"), DReply::Json(200, R"({"files":["a","b"],"root":"/r","truncated":true})"));
  auto f = app.SourceFiles(bg);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->Files, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(f->Root, "/r");
  EXPECT_TRUE(f->Truncated);

  // Without the index the tree is crawled; skipped and ignored folders are
  // not entered and an unlisted sub-folder is left out.
  d.Script(P("api/source/files"), DReply::Error(404, "not found"));
  // Answers by the requested folder, with an empty path for the root. The root offers one folder
  // to skip by name, one marked ignored and one whose listing fails.
  d.Handle(P("api/source/tree"), [](const testkit::daemon::Request& r) {
    std::string p = r.Query("path");
    if (p.empty())
      return DReply::Json(200, R"({"entries":[{"name":"src","path":"src","type":"tree"},)"
                               R"({"name":"node_modules","path":"node_modules","type":"tree"},)"
                               R"({"name":"gen","path":"gen","type":"tree","ignored":true},)"
                               R"({"name":"broken","path":"broken","type":"tree"},)"
                               R"({"name":"README","path":"README","type":"blob"}]})");
    if (p == "src")
      return DReply::Json(200, R"({"entries":[{"name":"a.c","path":"src/a.c","type":"blob"},)"
                               R"({"name":"vendor","path":"src/vendor","type":"tree"},)"
                               R"({"name":"lib","path":"src/lib","type":"tree"}]})");
    if (p == "src/lib") return DReply::Json(200, R"({"entries":[{"name":"b.c","path":"src/lib/b.c","type":"blob"}]})");
    if (p == "broken") return DReply::Error(500, "io error");
    // Any folder not named above gets a file too. If the crawl entered node_modules, gen or
    // src/vendor, an extra "x" would appear in the result.
    return DReply::Json(200, R"({"entries":[{"name":"x","path":")" + p + R"(/x","type":"blob"}]})");
  });
  f = app.SourceFiles(bg);
  ASSERT_TRUE(f.ok()) << f.error().Message();
  std::vector<std::string> files = f->Files;
  // Several workers list folders at once, so the order of the files depends on which reply comes
  // first.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"README", "src/a.c", "src/lib/b.c"}));
  // The failed listing of "broken" does not set Truncated; that flag stands for the caps. Root is
  // empty because the tree listings carry none.
  EXPECT_FALSE(f->Truncated);
  EXPECT_EQ(f->Root, "");
  for (const auto& r : d.Requests(P("api/source/tree"))) {
    EXPECT_EQ(r.Query("ref"), "working-tree");
    EXPECT_NE(r.Query("path"), "node_modules");
    EXPECT_NE(r.Query("path"), "src/vendor");
    EXPECT_NE(r.Query("path"), "gen");
  }
  // The first request must be the root, since the other folders are learned from its reply.
  EXPECT_FALSE(d.Requests(P("api/source/tree")).front().HasQuery("path")) << "the root has no path";

  // A root listing that fails is the crawl's failure.
  d.Script(P("api/source/tree"), DReply::Error(403, "denied"));
  // The index still answers 404 "not found" here, so "denied" shows that the caller gets the
  // crawl's error and not the one that led to the crawl.
  f = app.SourceFiles(bg);
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().Message(), "denied");
}

// All 50001 files come in one listing, so the cap has to hold within a single folder's entries and
// not just between folders. One file over is enough to set Truncated.
TEST_F(DiffAppTest, CrawlCapsFilesAt50000) {
  std::string entries;
  for (int i = 0; i < 50001; i++) {
    if (i) entries += ",";
    entries += R"({"name":"f","path":"f)" + std::to_string(i) + R"(","type":"blob"})";
  }
  d.Script(P("api/source/tree"), DReply::Json(200, R"({"entries":[)" + entries + "]}"));
  auto f = app.crawlSourceFiles(bg);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->Files.size(), kCrawlMaxFiles);
  EXPECT_TRUE(f->Truncated);
}

// Serves an endless folder tree in memory: every folder holds three folders
// and a file, so only the cap stops a crawl. From the fifth listing on (when
// at least 9 folders are known) a listing waits until 8 are under way, or a
// moment has passed, which shows how many workers run at once.
class EndlessTree final : public HttpClient {
 public:
  // The crawl's workers call this at the same time, so the counters are guarded by mu_. The reply
  // is built after the lock is released, from the request's own path.
  base::Result<HttpResponse> Do(const base::Context&, const HttpRequest& req, uint64_t) override {
    std::string p = base::url::URL::Parse(req.url)->Query().Get("path");
    {
      std::unique_lock lk(mu_);
      requests_++;
      // most_ keeps the highest number of listings seen under way together. It never falls, so the
      // test can read it after the crawl has ended.
      most_ = std::max(most_, ++inflight_);
      cv_.notify_all();
      // The root is listed alone and could never see 8 at once, so early requests must not wait.
      // After four replies 1 + 4 * 3 = 13 folders are known and 9 are still to list, enough for
      // every worker. wait_for releases mu_, which lets the others in, and once 8 were seen nobody
      // waits again.
      if (requests_ > 4 && most_ < kCrawlWorkers)
        cv_.wait_for(lk, std::chrono::seconds(2), [&] { return most_ >= kCrawlWorkers; });
      inflight_--;
    }
    std::string pre = p.empty() ? "" : p + "/";
    HttpResponse r;
    r.status = 200;
    r.body = R"({"entries":[)";
    for (const char* n : {"a", "b", "c"})
      r.body += R"({"name":")" + std::string(n) + R"(","path":")" + pre + n + R"(","type":"tree"},)";
    // One file per folder makes the number of files equal the number of folders listed.
    r.body += R"({"name":"f","path":")" + pre + R"(f","type":"blob"}]})";
    return r;
  }
  int requests() {
    std::lock_guard lk(mu_);
    return requests_;
  }
  int most() {
    std::lock_guard lk(mu_);
    return most_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int inflight_ = 0, most_ = 0, requests_ = 0;
};

// 4000 folders give 4000 files, far below the file cap, so Truncated can only come from the folder
// cap. The worker count is compared exactly: fewer than 8 or more than 8 at once both fail.
TEST(Crawl, CapsFoldersAt4000With8Workers) {
  auto tree = std::make_shared<EndlessTree>();
  Client c;
  // Requests go to the in-memory tree, so the host name in the URL is never looked up.
  c.HTTP = tree;
  DiffApp app = NewDiffApp("http://viewer.invalid/diff/1/", true, std::make_shared<const Client>(c));
  auto f = app.crawlSourceFiles(base::Context::Background());
  ASSERT_TRUE(f.ok());
  EXPECT_TRUE(f->Truncated);
  EXPECT_EQ(tree->requests(), static_cast<int>(kCrawlMaxFolders));
  EXPECT_EQ(f->Files.size(), kCrawlMaxFolders);
  EXPECT_EQ(tree->most(), kCrawlWorkers);
}

TEST(GroupChangedFiles, SectionsByKind) {
  using hook::gatewayapi::ChangedFile;
  using hook::gatewayapi::DiffSection;
  auto sec = [](const char* kind, const char* patch) {
    DiffSection s;
    s.Kind = kind;
    s.Patch = patch;
    return s;
  };
  std::vector<ChangedFile> files(3);
  files[0].Path = "a";
  files[0].Status = "modified";
  // One file can be in several groups: its staged and unstaged sections give an entry each, with
  // their own counts. The "pull-request" section belongs to none of the four groups.
  files[0].Sections = {sec("staged", "@@ -1 +1 @@\n-x\n+y\n"), sec("unstaged", "@@ -1 +1,2 @@\n+z\n"),
                       sec("pull-request", "@@\n+q\n")};
  files[1].Path = "new";
  files[1].Status = "untracked";
  // The status decides here and not the section kind: an untracked file's "unstaged" section goes
  // to Untracked, which is why Unstaged holds one entry below.
  files[1].Sections = {sec("unstaged", "@@ -0,0 +1,2 @@\n+1\n+2\n")};
  files[2].Path = "c";
  files[2].Status = "modified";
  files[2].Sections = {sec("commit", "@@ -1,2 +1 @@\n-a\n-b\n")};
  FileGroups g = GroupChangedFiles(files);
  ASSERT_EQ(g.Staged.size(), 1u);
  // Compares addresses, since an entry refers to the caller's element and not to a copy.
  EXPECT_EQ(g.Staged[0].File, &files[0]);
  EXPECT_EQ(g.Staged[0].Counts.Add, 1);
  EXPECT_EQ(g.Staged[0].Counts.Del, 1);
  ASSERT_EQ(g.Unstaged.size(), 1u);
  EXPECT_EQ(g.Unstaged[0].File, &files[0]);
  ASSERT_EQ(g.Untracked.size(), 1u);
  EXPECT_EQ(g.Untracked[0].Counts.Add, 2);
  ASSERT_EQ(g.Commit.size(), 1u);
  EXPECT_EQ(g.Commit[0].Counts.Del, 2);
  // The temporary list is gone after this line, which does no harm as empty groups hold no
  // pointers.
  FileGroups none = GroupChangedFiles({});
  EXPECT_TRUE(none.Commit.empty() && none.Staged.empty() && none.Unstaged.empty() && none.Untracked.empty());
}

}  // namespace
}  // namespace nadro::gateway

#include <strings.h>

#include <atomic>
#include <thread>

#include "testing/clock.h"
#include "testing/daemon/ws.h"
#include "testing/eventually.h"
#include "testing/notification.h"

namespace nadro::gateway {
namespace {

using testkit::daemon::WsPeer;

// A subscription against the test daemon's viewer events, on a fake clock.
class DiffEventsTest : public testkit::FakeClockTest {
 protected:
  void SetUp() override {
    // The client has no address: the subscription finds the daemon through the app's URL alone.
    app = NewDiffApp("http://" + d.addr() + "/diff/7/", true, std::make_shared<const Client>(Client{}));
  }
  // Starts the subscription; the listener records each type and its thread.
  void Subscribe(std::function<void(const std::string&)> also = nullptr) {
    stop = app.subscribeEvents(
        [this, also](std::string t) {
          {
            // The listener runs on the subscription's task while the test reads the list, hence
            // the lock. It ends before also is called, because also may stop the subscription or
            // read Types(), which locks the same mutex.
            std::lock_guard lk(mu);
            types.push_back(t);
            if (std::this_thread::get_id() == test_thread) on_caller = true;
          }
          if (also) also(t);
        },
        clock);
  }
  std::vector<std::string> Types() {
    std::lock_guard lk(mu);
    return types;
  }
  // The next reconnect wait: waits for it to be armed, calls armed, then lets
  // it pass (which starts the next attempt).
  std::chrono::nanoseconds NextWait(const std::function<void()>& armed = nullptr) {
    // The task arms its timer on another thread, so moving the clock without this wait could find
    // no timer to advance to.
    EXPECT_TRUE(clock.WaitForTimers(1));
    if (armed) armed();
    auto t0 = clock.Now();
    // The clock stops exactly at the timer's deadline, so the difference from t0 is the length of
    // the wait.
    clock.AdvanceToNext();
    return clock.Now() - t0;
  }
  void TearDown() override {
    // The listener uses members of this fixture, so the task has to end before they are destroyed.
    // Tests that have already stopped rely on a repeated call doing nothing.
    if (stop) stop();
  }

  static constexpr const char* kPath = "/diff/7/api/events";
  testkit::daemon::Daemon d;
  DiffApp app;
  std::function<void()> stop;
  std::mutex mu;
  std::vector<std::string> types;
  bool on_caller = false;
  std::thread::id test_thread = std::this_thread::get_id();
};

using std::chrono::seconds;

// Refused attempts wait 1, 2, 4, 8, 8 s; a connection that opened is
// followed by 1 s and restarts the sequence. Every message gives its type.
TEST_F(DiffEventsTest, TypesInOrderAndReconnectBackOff) {
  // The last wait starts one more attempt, which the daemon may serve after
  // this body returns: the handler owns what it touches.
  auto accepts = std::make_shared<std::atomic<int>>(0);
  d.HandleWS(kPath, [accepts](WsPeer& p) {
    // While accepts is 0 the attempt is refused. Each accepted connection uses up one, so attempts
    // after it are refused again.
    if (accepts->load() == 0) {
      p.Refuse(DReply::Error(503, "not yet"));
      return;
    }
    (*accepts)--;
    for (const char* m : {R"({"type":"status"})", "not json", R"({"other":1})", R"({"type":5})",
                          R"({"type":null})", R"(["type"])", R"({"type":"tree"})"})
      p.Send(m);
    p.CloseAndWait();
  });
  Subscribe();
  std::vector<std::chrono::nanoseconds> waits;
  // The fifth refusal has armed its wait when accepts is set, and the clock has not moved yet, so
  // the sixth attempt is the one that opens. Its close gives 1 s; the seventh and eighth are
  // refused and give 1 s and 2 s.
  for (int i = 0; i < 8; i++) {
    // The 6th attempt opens.
    waits.push_back(NextWait([&] { if (i == 4) *accepts = 1; }));
  }
  EXPECT_EQ(waits, (std::vector<std::chrono::nanoseconds>{seconds(1), seconds(1) * 2, seconds(4), seconds(8),
                                                          seconds(8), seconds(1), seconds(1), seconds(2)}));
  // Five of the seven messages have no usable type: invalid JSON, a missing key, a number, null
  // and an array. Each still reaches the listener as "", in its place in the order.
  EXPECT_EQ(Types(), (std::vector<std::string>{"status", "", "", "", "", "", "tree"}));
  EXPECT_FALSE(on_caller);
  std::vector<testkit::daemon::Request> reqs = d.Requests(kPath);
  // At least 8, because the last advance starts a ninth attempt that may or may not have been
  // recorded by now.
  ASSERT_GE(reqs.size(), 8u);
  EXPECT_EQ(reqs[0].target, kPath);
  // Header names ignore case, so the check for an unwanted subprotocol header does too.
  for (const auto& [k, v] : reqs[0].headers) EXPECT_NE(strcasecmp(k.c_str(), "sec-websocket-protocol"), 0);
}

// Upgrade replies broken by a fault fail their attempt like a refusal, with
// the same waits, and the subscription opens once the daemon serves it.
TEST_F(DiffEventsTest, BrokenUpgradeRepliesAreTriedAgainUntilTheSocketOpens) {
  using Fault = DReply::Fault;
  d.ScriptSequence(kPath, {DReply::Faulty(Fault::kShortBody), DReply::Faulty(Fault::kHugeHeaderLine),
                           DReply::Faulty(Fault::kBadChunk)});
  Subscribe();
  std::vector<std::chrono::nanoseconds> waits;
  for (size_t i = 0; i < 3; i++) {
    // Waits until the attempt has reached the daemon. In the third round the working handler is
    // then installed after the last fault was requested and before the clock lets the fourth
    // attempt start.
    ASSERT_TRUE(testkit::Eventually([&] { return d.Requests(kPath).size() == i + 1; }));
    if (i == 2)
      d.HandleWS(kPath, [](WsPeer& p) {
        p.Send(R"({"type":"status"})");
        p.CloseAndWait();
      });
    waits.push_back(NextWait());
  }
  EXPECT_EQ(waits, (std::vector<std::chrono::nanoseconds>{seconds(1), seconds(2), seconds(4)}));
  // The message comes from the task's thread after the clock has moved, so it has to be awaited.
  EXPECT_TRUE(testkit::Eventually([&] { return !Types().empty(); }));
  EXPECT_EQ(Types().at(0), "status");
}

// A message of 1 MiB is read; one byte more fails the connection, which is
// then followed by the 1 s wait of a connection that had opened.
TEST_F(DiffEventsTest, MessagesOverOneMiBFailTheConnection) {
  std::string pad = R"({"type":"big","pad":")";
  // The 2 subtracted are the closing quote and brace. With the 21 characters of pad this makes 21
  // + 1048553 + 2 = 1048576 bytes; over has one more 'x'.
  std::string fits = pad + std::string((1 << 20) - pad.size() - 2, 'x') + "\"}";
  ASSERT_EQ(fits.size(), 1u << 20);
  std::string over = pad + std::string((1 << 20) - pad.size() - 1, 'x') + "\"}";
  // The reconnect after the failure may reach the daemon after this body
  // returns: the handler owns what it touches.
  // Only the first connection is served: the reconnect may arrive while the
  // first handler still drains its peer.
  auto served = std::make_shared<testkit::Notification>();
  auto first = std::make_shared<std::atomic<bool>>(true);
  d.HandleWS(kPath, [served, first, fits, over](WsPeer& p) {
    // exchange returns the old value, so just one connection sees true, even if a second arrives
    // while the first is being served.
    if (!first->exchange(false)) {
      p.Refuse(DReply::Error(503, "later"));
      return;
    }
    p.Send(R"({"type":"a"})");
    p.Send(fits);
    p.Send(over);
    // Sent after the oversized message to show that nothing more is delivered from that
    // connection: neither "b" nor an empty type for the message that was too long.
    p.Send(R"({"type":"b"})");
    // Keeps reading until the client's side has ended the connection, so it is the client that
    // ends it and not the handler.
    while (p.Read()) {
    }
    served->Notify();
  });
  Subscribe();
  EXPECT_EQ(NextWait(), seconds(1));
  EXPECT_TRUE(served->WaitFor());
  EXPECT_EQ(Types(), (std::vector<std::string>{"a", "big"}));
}

// Stop during a wait or a connection ends the task before it returns; a
// second call does nothing. A listener may stop its own subscription.
TEST_F(DiffEventsTest, StopEndsTheTaskOnce) {
  d.HandleWS(kPath, [&](WsPeer& p) { p.Refuse(DReply::Error(503, "no")); });
  Subscribe();
  ASSERT_TRUE(clock.WaitForTimers(1));
  stop();
  // Checked without waiting: stop returns after the task has ended, so its timer must already be
  // gone.
  EXPECT_EQ(clock.PendingTimers(), 0u);
  stop();
  size_t asked = d.Requests(kPath).size();
  // 60 s is well past the longest wait of 8 s, so a task that was still alive would have made
  // another request.
  clock.Advance(seconds(60));
  EXPECT_EQ(d.Requests(kPath).size(), asked);

  testkit::Notification ended, subscribed;
  d.HandleWS(kPath, [&](WsPeer& p) {
    // The listener calls stop, which Subscribe assigns only when subscribeEvents returns. Holding
    // back the first message until then keeps the listener from calling an empty function.
    subscribed.WaitFor();
    p.Send(R"({"type":"one"})");
    p.Send(R"({"type":"two"})");
    while (p.Read()) {
    }
    ended.Notify();
  });
  // Here stop runs on the subscription's own task, so it must return at once: waiting for the task
  // to end would be waiting for itself. "two" may already have been sent but is not delivered.
  Subscribe([this](const std::string&) { stop(); });
  subscribed.Notify();
  EXPECT_TRUE(ended.WaitFor());
  EXPECT_EQ(Types(), std::vector<std::string>{"one"});
  EXPECT_EQ(clock.PendingTimers(), 0u);
}

TEST_F(DiffEventsTest, StopWhileConnectedClosesTheSocket) {
  testkit::Notification open, ended;
  d.HandleWS(kPath, [&](WsPeer& p) {
    p.Send(R"({"type":"one"})");
    open.Notify();
    while (p.Read()) {
    }
    ended.Notify();
  });
  testkit::Notification got;
  Subscribe([&](const std::string&) { got.Notify(); });
  // Makes sure the connection is open and its first event delivered, so that stop meets a task
  // waiting for a message and not one in a reconnect wait.
  ASSERT_TRUE(got.WaitFor());
  stop();
  // The handler's read loop ends when the socket closes, which shows that the daemon's side sees
  // the stop as well.
  EXPECT_TRUE(ended.WaitFor());
  EXPECT_EQ(clock.PendingTimers(), 0u);
  EXPECT_EQ(Types(), std::vector<std::string>{"one"});
}

}  // namespace
}  // namespace nadro::gateway
