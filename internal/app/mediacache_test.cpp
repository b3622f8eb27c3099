/*
 * Runs the cache against a local test daemon that serves a real folder. The numbers of HEAD and
 * GET requests show whether a fetch downloaded or used a kept file, and listing the cache's root
 * shows what was left on disk. Replies can be damaged or held back, which lets the tests force
 * failed downloads, a race between two fetches and a close in the middle of one.
 */
#include "internal/app/mediacache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "internal/gateway/client.h"
#include "testing/daemon/daemon.h"
#include "testing/temp_dir.h"

namespace nadro::app {
namespace {

namespace fs = std::filesystem;
using testkit::daemon::Reply;
using testkit::daemon::Request;

// The daemon's raw-file route of a diff session over a real folder.
class MediaCacheTest : public ::testing::Test {
 protected:
  testkit::daemon::Daemon d;
  testkit::TempDir files{"nadro-media-src"};
  testkit::TempDir tmp{"nadro-media-root"};
  // Declared after tmp, so it is destroyed first and removes its own folder while the root still
  // exists.
  mediaCache cache;
  gateway::DiffApp h;
  base::Context bg = base::Context::Background();
  // Changes each reply of a GET before it goes out.
  std::function<void(Reply&)> onGet = [](Reply&) {};
  // Guards onGet, which the daemon's handler calls while a test may be replacing it.
  std::mutex mu;

  void SetUp() override {
    cache.root = tmp.path().string();
    d.Handle("/diff/1/api/source/raw", [this](const Request& r) {
      std::string p = files.path().string() + "/" + r.Query("path");
      std::ifstream in(p, std::ios::binary);
      // A path with ".." or a file that can't be opened gets a 404.
      if (r.Query("path").find("..") != std::string::npos || !in) return Reply::Error(404, "not found");
      std::stringstream ss;
      ss << in.rdbuf();
      Reply rep = Reply::Text(200, ss.str(), "video/mp4");
      // HEAD replies stay as they are and announce the true length, so a changed GET body
      // disagrees with it.
      if (r.method == "GET") {
        std::lock_guard l(mu);
        onGet(rep);
      }
      return rep;
    });
    gateway::Client c;
    c.Addr = d.addr();
    h = gateway::NewDiffApp("http://" + d.addr() + "/diff/1/", true, std::make_shared<const gateway::Client>(c));
  }
  void put(const std::string& name, const std::string& bytes) {
    // Names may contain folders, as in "v/clip.mp4". Writing an existing name replaces its
    // content.
    fs::create_directories((files.path() / name).parent_path());
    std::ofstream(files.path() / name, std::ios::binary) << bytes;
  }
  int count(const std::string& method) {
    int n = 0;
    // Adds 1 for each request with that method. The count runs from the start of the test, so
    // later checks include earlier fetches.
    for (const auto& r : d.Requests("/diff/1/api/source/raw")) n += r.method == method;
    return n;
  }
  static std::string read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Every entry under the cache's root.
  std::vector<std::string> left() {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(tmp.path())) out.push_back(e.path().string());
    return out;
  }
};

TEST_F(MediaCacheTest, VersionsGetTheirOwnNamesAndACachedOneCostsOneHead) {
  put("v/clip.mp4", std::string(5000, 'a'));
  auto a = cache.fetch(bg, h, "v/clip.mp4", 1);
  ASSERT_TRUE(a.ok()) << a.error().Message();
  put("v/clip.mp4", std::string(3000, 'b'));
  auto b = cache.fetch(bg, h, "v/clip.mp4", 2);
  ASSERT_TRUE(b.ok()) << b.error().Message();
  EXPECT_NE(*a, *b);
  EXPECT_EQ(read(*a), std::string(5000, 'a'));
  EXPECT_EQ(read(*b), std::string(3000, 'b'));
  EXPECT_EQ(fs::path(*a).filename(), mediaName(h.SourceRawURL("v/clip.mp4", 1), "v/clip.mp4"));
  EXPECT_EQ(fs::path(*a).extension(), ".mp4");
  // One HEAD and one GET for each of the two versions.
  EXPECT_EQ(count("HEAD"), 2);
  EXPECT_EQ(count("GET"), 2);

  // The source now holds the second content, but version 1 is still answered from its kept file.
  // The HEAD is spent anyway, because the file's name comes from the address that request yields.
  auto again = cache.fetch(bg, h, "v/clip.mp4", 1);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *a);
  EXPECT_EQ(count("HEAD"), 3);
  EXPECT_EQ(count("GET"), 2);

  // The folder is private to this account.
  struct stat st {};
  ASSERT_EQ(stat(fs::path(*a).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Searching backwards from position 0 can only match at the start, so this tests the prefix.
  EXPECT_EQ(fs::path(*a).parent_path().filename().string().rfind("nadro-desk-media-", 0), 0u);
}

TEST_F(MediaCacheTest, FifthDownloadEvictsTheFirstWithItsPlayerPage) {
  std::vector<std::string> got;
  for (int i = 0; i < 5; ++i) {
    put("f" + std::to_string(i) + ".mp4", std::string(100 + i, 'x'));
    auto r = cache.fetch(bg, h, "f" + std::to_string(i) + ".mp4", 7);
    ASSERT_TRUE(r.ok()) << r.error().Message();
    got.push_back(*r);
    if (i == 0) {
      // Written by hand under the name the cache expects, to see that eviction removes the page as
      // well.
      fs::path page = fs::path(*r).parent_path() / ("." + fs::path(*r).filename().string() + ".nadro.html");
      std::ofstream(page) << "<video>";
      ASSERT_TRUE(fs::exists(page));
    }
  }
  // Five downloads with room for four: the first is gone, and f1 to f4 remain.
  EXPECT_FALSE(fs::exists(got[0]));
  EXPECT_FALSE(fs::exists(fs::path(got[0]).parent_path() / ("." + fs::path(got[0]).filename().string() + ".nadro.html")));
  for (int i = 1; i < 5; ++i) EXPECT_TRUE(fs::exists(got[size_t(i)])) << i;
  EXPECT_EQ(cache.kept(), std::vector<std::string>(got.begin() + 1, got.end()));
  // Using a kept file does not make it newer: the next download evicts f1.
  ASSERT_TRUE(cache.fetch(bg, h, "f1.mp4", 7).ok());
  put("f5.mp4", "five");
  ASSERT_TRUE(cache.fetch(bg, h, "f5.mp4", 7).ok());
  // The list held f1 to f4; adding f5 pushes out f1 and leaves f2 to f5.
  EXPECT_FALSE(fs::exists(got[1]));
  EXPECT_TRUE(fs::exists(got[2]));
}

TEST(MediaName, ExtensionOfTheLastElementOnly) {
  struct Case {
    const char* path;
    const char* ext;
  } cases[] = {{"a/b.mp4", ".mp4"}, {"dir.d/file", ""}, {"noext", ""}, {"x/.hidden", ".hidden"}, {"Doc.PDF", ".PDF"}};
  for (const auto& tc : cases) {
    std::string n = mediaName("http://h/diff/1/api/source/raw?path=x", tc.path);
    // Sixteen digits plus the extension: "x/.hidden" gives 16 + 7 = 23, as the whole last element
    // counts as one.
    EXPECT_EQ(n.size(), 16 + strlen(tc.ext)) << tc.path;
    EXPECT_EQ(n.substr(16), tc.ext) << tc.path;
    EXPECT_EQ(n.substr(0, 16).find_first_not_of("0123456789abcdef"), std::string::npos) << tc.path;
  }
  // The digest is SHA-256's first 8 bytes: "abc" is ba7816bf8f01cfea...
  EXPECT_EQ(mediaName("abc", "x"), "ba7816bf8f01cfea");
}

TEST_F(MediaCacheTest, AHeadWithoutLengthFailsBeforeAnythingIsWritten) {
  put("a.mp4", "abc");
  Reply r = Reply::Text(200, "abc", "video/mp4");
  r.head_no_length = true;
  d.Script("/diff/1/api/source/raw", r);
  auto got = cache.fetch(bg, h, "a.mp4", 1);
  ASSERT_FALSE(got.ok());
  // The missing length already fails the HEAD step, so no GET follows.
  EXPECT_EQ(count("GET"), 0);
  // The cache folder itself may exist, since it is made before the first request; files may not.
  for (const auto& p : left()) EXPECT_TRUE(fs::is_directory(p)) << p;
}

TEST_F(MediaCacheTest, ShortOrFailedBodiesLeaveNothing) {
  put("a.mp4", std::string(4000, 'z'));
  // In each case HEAD still announces 4000 bytes. The second sends a complete reply of 3000, which
  // only the comparison of lengths can catch.
  struct Case {
    const char* name;
    std::function<void(Reply&)> change;
  } cases[] = {
      {"cut", [](Reply& r) { r.cut_after = 100; }},
      {"shorter than announced by HEAD", [](Reply& r) { r.body.resize(3000); }},
      {"status", [](Reply& r) { r = Reply::Error(500, "boom"); }},
      {"reset", [](Reply& r) { r.cut_after = 10, r.reset = true; }},
  };
  for (const auto& tc : cases) {
    {
      // The lock ends with this block. Held across the fetch, it would block the handler, and the
      // fetch would wait for a reply that can't come.
      std::lock_guard l(mu);
      onGet = tc.change;
    }
    // The same version each time: nothing was kept, so each case downloads anew.
    auto got = cache.fetch(bg, h, "a.mp4", 1);
    EXPECT_FALSE(got.ok()) << tc.name;
    for (const auto& p : left()) EXPECT_TRUE(fs::is_directory(p)) << tc.name << ": " << p;
    EXPECT_TRUE(cache.kept().empty()) << tc.name;
  }
}

TEST_F(MediaCacheTest, TwoFetchesOfOneVersionRacingListItOnce) {
  put("a.mp4", std::string(2000, 'q'));
  {
    std::lock_guard l(mu);
    // Both replies are held until Release, so both fetches have found no kept file before either
    // can finish.
    onGet = [](Reply& r) { r.hold = true; };
  }
  // Starts as an error, so a fetch that never stored its result would fail the checks below.
  base::Result<std::string> r1 = base::Error::New("unset"), r2 = base::Error::New("unset");
  std::thread t1([&] { r1 = cache.fetch(bg, h, "a.mp4", 3); });
  std::thread t2([&] { r2 = cache.fetch(bg, h, "a.mp4", 3); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls with a limit of 30 seconds, so a fetch that never sends its GET fails the test and
  // doesn't hang it.
  while (count("GET") < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(count("GET"), 2);
  d.Release();
  t1.join();
  t2.join();
  ASSERT_TRUE(r1.ok()) << r1.error().Message();
  ASSERT_TRUE(r2.ok()) << r2.error().Message();
  EXPECT_EQ(*r1, *r2);
  // Both downloads end under the same name; the second replaces the file and adds no second entry.
  EXPECT_EQ(cache.kept(), std::vector<std::string>{*r1});
  EXPECT_EQ(read(*r1), std::string(2000, 'q'));
}

TEST_F(MediaCacheTest, CloseRemovesEverythingAndALateDownloadLeavesNothing) {
  put("a.mp4", std::string(2000, 'q'));
  auto first = cache.fetch(bg, h, "a.mp4", 1);
  ASSERT_TRUE(first.ok());
  {
    std::lock_guard l(mu);
    onGet = [](Reply& r) { r.hold = true; };
  }
  base::Result<std::string> late = base::Error::New("unset");
  std::thread t([&] { late = cache.fetch(bg, h, "a.mp4", 2); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The first fetch accounts for one GET, so a count of 2 means that the late one has reached the
  // daemon.
  while (count("GET") < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(count("GET"), 2);
  // Closes while the download waits for its body. The folder goes at once, and keep would refuse
  // the finished file because the cache is closed.
  cache.close();
  d.Release();
  t.join();
  EXPECT_FALSE(late.ok());
  EXPECT_TRUE(left().empty());
  // Version 1 was kept before, but a closed cache refuses at the first step and makes no new
  // folder.
  auto after = cache.fetch(bg, h, "a.mp4", 1);
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error().Message(), "media cache closed");
  EXPECT_TRUE(left().empty());
}

}  // namespace
}  // namespace nadro::app
