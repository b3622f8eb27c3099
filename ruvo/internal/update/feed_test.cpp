/*
 * Checks both resolvers against a fake release host that serves pages from memory. Rel, Page and
 * Filler build the JSON for a page, and Host hands out a fetcher that serves it and records each
 * URL asked for. The fixture points the shared base address at the fake host and puts the public
 * one back afterwards. The tests cover which tag is chosen, how many pages are read and the exact
 * error texts.
 */
#include "ruvo/internal/update/feed.h"

#include <map>

#include <gtest/gtest.h>

#include "ruvo/internal/update/streams_test.h"

namespace ruvo::update {
namespace {

using testio::StringReader;

// The flags default to false, so {"v1.8.0"} describes a stable, published release.
struct Rel {
  std::string tag;
  bool draft = false, pre = false;
};

// Tags go into the JSON unescaped, so they must not hold quotes or backslashes. The "name" member
// has no counterpart in the Release type and shows that additional members are tolerated.
std::string Page(const std::vector<Rel>& rels) {
  std::string out = "[";
  for (const auto& r : rels) {
    // The opening bracket is already there, so a size above 1 means that an element precedes this
    // one.
    if (out.size() > 1) out += ",";
    out += fmt::format(R"({{"tag_name":"{}","draft":{},"prerelease":{},"name":"x"}})", r.tag, r.draft, r.pre);
  }
  return out + "]";
}

// Pages of one repository, served by a fetcher that records what it read.
struct Host {
  std::map<int, std::string> pages;
  std::vector<std::string> fetched;
  Fetcher fetcher() {
    // The lambda captures this, so the Host must outlive the fetcher it hands out.
    return [this](const base::Context&, const std::string& url) -> base::Result<std::unique_ptr<Reader>> {
      fetched.push_back(url);
      const std::string prefix = "https://api.test/repos/o/n/releases?per_page=100&page=";
      // Matching the whole prefix pins the request's form: base address, repository, page size and
      // order of parameters.
      if (url.rfind(prefix, 0) != 0) return base::Error::New("unexpected " + url);
      int page = std::stoi(url.substr(prefix.size()));
      auto it = pages.find(page);
      // A page that was not set up reads as an empty list, as if past the end of the releases.
      return std::unique_ptr<Reader>(new StringReader(it == pages.end() ? "[]" : it->second));
    };
  }
};

// Tags count up in the last field: Filler(100, "v", true) gives v0.0.0 to v0.0.99, all
// pre-releases and all below v0.5.0.
std::vector<Rel> Filler(int n, const std::string& prefix, bool pre) {
  std::vector<Rel> out;
  for (int i = 0; i < n; ++i) out.push_back({prefix + "0.0." + std::to_string(i), false, pre});
  return out;
}

class FeedTest : public ::testing::Test {
 protected:
  // Must agree with the prefix that Host's fetcher expects. The address is global, so TearDown has
  // to restore it for other tests in the process.
  void SetUp() override { SetReleasesAPI("https://api.test"); }
  void TearDown() override { SetReleasesAPI("https://api.github.com"); }
};

TEST_F(FeedTest, Resolves) {
  const std::string tagged = "https://github.com/o/n/releases/download/v{version}/manifest.json";
  const std::string bare = "https://github.com/o/n/releases/download/{version}/manifest.json";
  const std::string latest = "https://github.com/o/n/releases/latest/download/manifest.json";
  // For stable with prefix "v", the first entry is a pre-release, the second a draft and the third
  // has another prefix, which leaves v1.8.0. With pre-releases allowed, v2.0.0-rc.1 wins on its
  // core version, 2 against 1.
  std::vector<Rel> mixed = {{"v2.0.0-rc.1", false, true}, {"v1.9.0", true, false}, {"release-3"},
                            {"v1.8.0"}, {"v1.7.0"}};
  struct Case {
    const char* what;
    bool pre;
    std::string url;
    std::vector<Rel> page1;
    std::string want;
  } cases[] = {
      {"fixed URL, stable", false, "https://updates.example/m.json", {}, "https://updates.example/m.json"},
      {"fixed URL, pre-release", true, "https://updates.example/m.json", {}, "https://updates.example/m.json"},
      {"stable skips pre-release, draft and other prefixes", false, tagged, mixed,
       "https://github.com/o/n/releases/download/v1.8.0/manifest.json"},
      {"empty prefix matches every tag", false, bare, {{"release-3"}, {"v1.8.0"}},
       "https://github.com/o/n/releases/download/release-3/manifest.json"},
      {"pre-release is higher", true, tagged, mixed,
       "https://github.com/o/n/releases/download/v2.0.0-rc.1/manifest.json"},
      {"highest, not first", true, tagged, {{"v1.2.0"}, {"v1.10.0"}, {"v1.9.0"}},
       "https://github.com/o/n/releases/download/v1.10.0/manifest.json"},
      {"latest form is not a placeholder", false, latest, mixed, latest},
      {"latest form resolves to the highest v tag", true, latest, mixed,
       "https://github.com/o/n/releases/download/v2.0.0-rc.1/manifest.json"},
      {"escaped asset", true, "https://github.com/o/n/releases/latest/download/my%20m.json", {{"v1.0"}},
       "https://github.com/o/n/releases/download/v1.0/my%20m.json"},
  };
  // Each case gets its own Host. Its single page is shorter than 100 entries, so the search ends
  // there.
  for (const auto& c : cases) {
    Host h;
    h.pages[1] = Page(c.page1);
    auto got = c.pre ? ResolvePrereleaseFeed(base::Context::Background(), c.url, h.fetcher())
                     : ResolveFeed(base::Context::Background(), c.url, h.fetcher());
    ASSERT_TRUE(got.ok()) << c.what << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.what;
  }
}

TEST_F(FeedTest, PagesAreReadUntilAStableCandidate) {
  const std::string tagged = "https://github.com/o/n/releases/download/v{version}/m.json";
  Host h;
  // A full page without a stable release, so the search has to go on to page 2.
  h.pages[1] = Page(Filler(100, "v", true));
  std::vector<Rel> p2 = Filler(99, "v", true);
  // The 100th entry fills page 2, so it is the stable release that ends the search and not a short
  // page.
  p2.push_back({"v0.5.0"});
  h.pages[2] = Page(p2);
  // Would win if it were read; the expected v0.5.0 and the two fetches show that it is not.
  h.pages[3] = Page({{"v9.0.0"}});
  auto got = ResolvePrereleaseFeed(base::Context::Background(), tagged, h.fetcher());
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, "https://github.com/o/n/releases/download/v0.5.0/m.json");
  EXPECT_EQ(h.fetched.size(), 2u);

  // At most ten pages are read.
  Host full;
  for (int i = 1; i <= 11; ++i) full.pages[i] = Page(Filler(100, "v", true));
  // Replaces the filler on page 11 with a stable release that lies just beyond the limit, so the
  // search must end in ErrNoRelease.
  full.pages[11] = Page({{"v1.0.0"}});
  auto none = ResolveFeed(base::Context::Background(), tagged, full.fetcher());
  EXPECT_EQ(none.error().Message(), "no release is published in o/n tagged v");
  EXPECT_TRUE(base::Is(none.error(), ErrNoRelease));
  EXPECT_EQ(full.fetched.size(), 10u);
}

TEST_F(FeedTest, Failures) {
  Host h;
  // The array is never closed, so decoding fails. Only the last case gets as far as fetching it.
  h.pages[1] = "[{\"tag_name\":1}";
  struct Case {
    bool pre;
    std::string url, want;
  } cases[] = {
      {false, "https://github.com/o/n/releases/{version}/m.json",
       "https://github.com/o/n/releases/{version}/m.json is not a feed of GitHub releases"},
      {true, "https://elsewhere.test/o/n/releases/download/{version}/m.json",
       "https://elsewhere.test/o/n/releases/download/{version}/m.json is not a feed of GitHub releases"},
      {false, "https://github.com/o/n/releases/download/%zz{version}/m.json",
       "https://github.com/o/n/releases/download/%zz{version}/m.json is not a feed of GitHub releases: invalid "
       "URL escape \"%zz\""},
      {false, "https://github.com/o/n/releases/download/v{version}/m.json",
       "reading the releases of https://api.test/repos/o/n/releases?per_page=100&page=1: unexpected end of JSON "
       "input"},
  };
  // The first URL has five parts instead of six, the second is on another host and the third has a
  // broken escape in its prefix; these three fail before any request.
  for (const auto& c : cases) {
    auto got = c.pre ? ResolvePrereleaseFeed(base::Context::Background(), c.url, h.fetcher())
                     : ResolveFeed(base::Context::Background(), c.url, h.fetcher());
    EXPECT_EQ(got.error().Message(), c.want);
  }
}

}  // namespace
}  // namespace ruvo::update
