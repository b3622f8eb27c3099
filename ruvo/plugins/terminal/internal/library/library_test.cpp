#include "ruvo/plugins/terminal/internal/library/library.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

#include "base/os/file.h"
#include "base/path/path.h"
#include "ruvo/ffi/library.h"
#include "testing/daemon/daemon.h"

namespace ruvo::plugins::terminal::library {
namespace {

constexpr std::string_view kBytes = "a library build";
// SHA-256 of kBytes.
std::string digest() {
  static std::string d = [] {
    std::string tmp = ::testing::TempDir() + "libdigest." + std::to_string(getpid()) + ".bin";
    EXPECT_FALSE(base::os::WriteFile(tmp, kBytes));
    std::string sum = FileSHA256(tmp).value();
    std::remove(tmp.c_str());
    return sum;
  }();
  return d;
}

std::string manifest(std::string_view target, std::string_view url) {
  return fmt::format(
      R"({{"libraries":[{{"name":"other","files":{{}}}},{{"name":"libghostty-vt","source":"https://example.invalid/src",
      "files":{{"{}":{{"name":"libghostty-vt.so","url":"{}","sha256":"{}"}}}}}}]}})",
      target, url, digest());
}

class FindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = base::os::MkdirTemp(::testing::TempDir(), "find").value();
    res = base::path::Join(root, "res");
    exe = base::path::Join(root, "bin");
    cache = base::path::Join(root, "cache");
    for (auto& d : {res, exe, cache}) ASSERT_FALSE(base::os::MkdirAll(d));
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    unsetenv("RUVO_GHOSTTY_VT");
    ffi::SetHost(ffi::Host{
        .resources = [this]() -> base::Result<std::string> { return res; },
        .executable = [this] { return base::path::Join(exe, "nadro-desk"); },
        .workingDir = [this] { return root; },
        .packaged = [this] { return packaged; },
    });
    SetFetch([this](const std::string& url, const std::string& sum, const std::string& dest) {
      fetches.push_back(url + " " + sum + " " + dest);
      return base::os::WriteFile(dest, kBytes);
    });
  }
  void TearDown() override {
    ffi::SetHost(ffi::DefaultHost());
    SetFetch(nullptr);
    base::os::RemoveAll(root);
  }
  std::string cached() { return base::path::Join(cache, "ruvo", "natives", digest(), "libghostty-vt.so"); }
  void put(const std::string& path, std::string_view bytes = kBytes) {
    ASSERT_FALSE(base::os::MkdirAll(base::path::Dir(path)));
    ASSERT_FALSE(base::os::WriteFile(path, bytes));
  }

  std::string root, res, exe, cache;
  bool packaged = true;
  std::vector<std::string> fetches;
};

TEST_F(FindTest, SearchOrder) {
  std::string m = manifest("linux-amd64", "");
  put(cached());
  EXPECT_EQ(Find(m).value_or(""), cached());
  put(base::path::Join(exe, "libghostty-vt.so"), "any bytes");
  EXPECT_EQ(Find(m).value_or(""), base::path::Join(exe, "libghostty-vt.so"));
  put(base::path::Join(res, "libghostty-vt.so"), "any bytes");
  EXPECT_EQ(Find(m).value_or(""), base::path::Join(res, "libghostty-vt.so"));
  setenv("RUVO_GHOSTTY_VT", "/nowhere/libghostty-vt.so", 1);
  EXPECT_EQ(Find(m).value_or(""), "/nowhere/libghostty-vt.so");
  unsetenv("RUVO_GHOSTTY_VT");
  EXPECT_TRUE(fetches.empty());
}

// The cache folder is writable by any program of the user: a file there is
// taken only when it is the manifest's build.
TEST_F(FindTest, CacheFileMustMatchTheDigest) {
  put(cached(), "doctored");
  auto p = Find(manifest("linux-amd64", ""));
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().Message(), "terminal: libghostty-vt.so is missing from the app: build it with ruvo build");
  EXPECT_TRUE(fetches.empty());

  packaged = false;  // a development run fetches the right build over it
  auto q = Find(manifest("linux-amd64", "https://example.invalid/libghostty-vt.so"));
  ASSERT_TRUE(q.ok()) << q.error().Message();
  EXPECT_EQ(*q, cached());
  EXPECT_EQ(fetches, std::vector<std::string>{"https://example.invalid/libghostty-vt.so " + digest() + " " + cached()});
}

TEST_F(FindTest, Failures) {
  struct {
    const char* name;
    std::string manifest;
    bool packaged;
    std::string want;
  } cases[] = {
      {"no build for this target", manifest("darwin-arm64", ""), true,
       "terminal: libghostty-vt has no build for linux-amd64"},
      {"packaged without the file", manifest("linux-amd64", "https://example.invalid/x"), true,
       "terminal: libghostty-vt.so is missing from the app: build it with ruvo build"},
      {"development run without a download", manifest("linux-amd64", ""), false,
       "terminal: no download of libghostty-vt.so for linux/amd64"},
  };
  for (auto& c : cases) {
    packaged = c.packaged;
    auto p = Find(c.manifest);
    ASSERT_FALSE(p.ok()) << c.name;
    EXPECT_EQ(p.error().Message(), c.want) << c.name;
  }
  EXPECT_FALSE(Find("{").ok());
  EXPECT_TRUE(fetches.empty());
}

// A development run's default fetch is the framework's cached download: it
// replaces a doctored cache file with the verified build, and refuses bytes
// that are not the manifest's.
TEST_F(FindTest, DefaultFetchVerifiesWhatItDownloads) {
  SetFetch(nullptr);
  packaged = false;
  testkit::daemon::Daemon d;
  d.Script("/good/libghostty-vt.so", testkit::daemon::Reply::Text(200, std::string(kBytes), "application/octet-stream"));
  d.Script("/bad/libghostty-vt.so", testkit::daemon::Reply::Text(200, "other bytes", "application/octet-stream"));
  put(cached(), "doctored");

  auto bad = Find(manifest("linux-amd64", "http://" + d.addr() + "/bad/libghostty-vt.so"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message().rfind("terminal: downloading libghostty-vt.so: ", 0), 0u) << bad.error().Message();

  auto good = Find(manifest("linux-amd64", "http://" + d.addr() + "/good/libghostty-vt.so"));
  ASSERT_TRUE(good.ok()) << good.error().Message();
  EXPECT_EQ(*good, cached());
  EXPECT_EQ(FileSHA256(cached()).value_or(""), digest());
  EXPECT_EQ(d.Requests("/good/libghostty-vt.so").size(), 1u);
}

}  // namespace
}  // namespace ruvo::plugins::terminal::library
