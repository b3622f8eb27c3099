/*
 * Checks the path from AppStream metainfo text to an offered update: the document is parsed into a
 * manifest, the file is found from an executable's path, a fetch function falls back on it, and an
 * updater offers what it lists. The tests write small metainfo files into temporary directories
 * and pair them with fake fetchers or a counting updater, whose version numbers show which source
 * answered. One test instead reads the metainfo template from the source tree and runs the
 * appstreamcli tool on it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/runner.h"
#include "base/thread_pool.h"
#include "internal/desk/feed.h"
#include "internal/platform/feeds/feeds.h"
#include "testing/paths.h"
#include "testing/temp_dir.h"

namespace nadro::desk {
namespace {

// The component has a description of its own outside <releases>; its text must not turn up in the
// notes of a release.
std::string component(const std::string& releases) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<component type=\"desktop-application\">\n"
         "<id>dev.nadro.Desk</id>\n<description><p>Not a release.</p></description>\n<releases>\n" +
         releases + "</releases>\n</component>\n";
}

// Each row is parsed from a complete document and compared release by release, so order, dates,
// notes and translations all count. The three documents after the loop must be refused.
TEST(AppStreamReleases, Table) {
  struct Case {
    const char* name;
    std::string releases;
    std::string latest;
    std::vector<logic::ReleaseNote> want;
  };
  // Without the last argument the translations are absent, which is not the same as an empty map
  // when two notes are compared.
  auto rel = [](std::string v, std::string date, std::string notes,
                std::optional<std::map<std::string, std::string>> loc = std::nullopt) {
    return logic::ReleaseNote{std::move(v), std::move(date), std::move(notes), std::move(loc)};
  };
  // Some rows pin a rule that is easy to break. The line break and indent inside "Faster\n
  // sync." shrink to one space. Timestamp 1700000000 is 2023-11-14 22:13:20 UTC, so a conversion
  // in a zone two hours ahead would give the 15th. 1.10.0 beats 1.9.0 because the parts compare as
  // numbers, not text. A <release/> without a version is left out of the list.
  const Case cases[] = {
      {"paragraphs and bullets",
       "<release version=\"1.2.0\" date=\"2026-11-02\"><description>\n"
       "  <p>Faster\n    sync.</p>\n  <ul><li>One</li>\n<li> Two </li></ul><p>After.</p>\n"
       "</description></release>\n",
       "1.2.0",
       {rel("1.2.0", "2026-11-02", "Faster sync.\n\n- One\n- Two\n\nAfter.")}},
      {"numbered items, emphasis and code",
       "<release version=\"2.0.0\"><description><ol><li>Run <code>nadro-hook update</code></li>"
       "<li><em>Then</em> relaunch</li></ol></description></release>",
       "2.0.0",
       {rel("2.0.0", "", "1. Run `nadro-hook update`\n2. *Then* relaunch")}},
      {"markup characters stay text",
       "<release version=\"1.0.1\"><description><p>See [docs](http://x) &lt;b&gt;, # and *stars*</p>"
       "</description></release>",
       "1.0.1",
       {rel("1.0.1", "", "See \\[docs\\](http://x) \\<b\\>, \\# and \\*stars\\*")}},
      {"translated paragraphs",
       "<release version=\"1.1.0\"><description><p>Hello</p><p xml:lang=\"de\">Hallo</p>"
       "</description></release>",
       "1.1.0",
       {rel("1.1.0", "", "Hello", std::map<std::string, std::string>{{"de", "Hallo"}})}},
      {"a timestamp gives the date; no description gives no notes",
       "<release version=\"0.9.0\" timestamp=\"1700000000\"/>", "0.9.0", {rel("0.9.0", "2023-11-14", "")}},
      {"the newest version is the latest, the order is kept",
       "<release version=\"1.9.0\"/><release version=\"1.10.0\"/><release/>", "1.10.0",
       {rel("1.9.0", "", ""), rel("1.10.0", "", "")}},
  };
  for (const Case& c : cases) {
    auto m = AppStreamReleases(component(c.releases));
    // Stops the test on an error, because the next lines read the manifest through m.
    ASSERT_TRUE(m.ok()) << c.name << ": " << m.error().Message();
    EXPECT_EQ(m->Latest, c.latest) << c.name;
    EXPECT_EQ(m->Releases, c.want) << c.name;
  }
  // The first document is well-formed and fails only for its empty list; the second names a
  // release but never closes its elements, so a partial result is not accepted either.
  EXPECT_FALSE(AppStreamReleases(component("")).ok()) << "no release";
  EXPECT_FALSE(AppStreamReleases("<component><releases><release version=\"1\">").ok()) << "cut off";
  EXPECT_FALSE(AppStreamReleases("not xml").ok());
}

// The shipped metainfo, as the build configures it, validates and gives
// every release its notes.
TEST(AppStreamReleases, TheShippedMetainfoCarriesNotesForEveryRelease) {
  std::ifstream in(NADRO_SOURCE_DIR + "/share/metainfo/dev.nadro.Desk.metainfo.xml.in");
  ASSERT_TRUE(in);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string xml = ss.str();
  // Replaces each occurrence of both placeholders. The inner loop searches from the start every
  // time and ends because neither replacement text contains its placeholder.
  for (auto [from, to] : {std::pair<std::string, std::string>{"@NADRO_DESK_VERSION@", "0.1.0"},
                          {"@NADRO_RELEASE_DATE@", "2026-12-01"}})
    for (size_t at; (at = xml.find(from)) != std::string::npos;) xml.replace(at, from.size(), to);
  testkit::TempDir dir{"nadro-metainfo"};
  auto path = dir.WriteFile("dev.nadro.Desk.metainfo.xml", xml);
  // The result is 0 only when the tool ran and accepted the file, so a machine without
  // appstreamcli fails here too. The quotes keep the path one shell word, and the tool's report
  // goes to standard error.
  EXPECT_EQ(std::system(("appstreamcli validate --no-net --pedantic '" + path.string() + "' >&2").c_str()), 0);
  auto m = AppStreamReleases(xml);
  ASSERT_TRUE(m.ok()) << m.error().Message();
  // 0.1.0 was put in for the version placeholder above, so the newest release in the file must be
  // the one being built.
  EXPECT_EQ(m->Latest, "0.1.0");
  ASSERT_FALSE(m->Releases.empty());
  for (const auto& r : m->Releases) EXPECT_FALSE(r.Notes.empty()) << r.Version;
}

TEST(InstalledMetainfo, TheBuildTreeAndAnInstallation) {
  testkit::TempDir dir{"nadro-prefix"};
  const std::string meta = "share/metainfo/dev.nadro.Desk.metainfo.xml";
  // The build tree: app/bin/nadro-desk beside app/share.
  dir.WriteFile("app/bin/nadro-desk", "");
  // The same call is made before and after the file is written: a fitting layout alone is not
  // enough, the file has to exist.
  EXPECT_EQ(InstalledMetainfo(dir.Path("app/bin/nadro-desk").string()), "") << "no file yet";
  dir.WriteFile("app/" + meta, "<component/>");
  EXPECT_EQ(InstalledMetainfo(dir.Path("app/bin/nadro-desk").string()), dir.Path("app/" + meta).string());
  // An installation: bin/nadro-desk links to libexec/nadro-desk/nadro-desk.
  dir.WriteFile("usr/libexec/nadro-desk/nadro-desk", "");
  dir.WriteFile("usr/" + meta, "<component/>");
  dir.MakeDir("usr/bin");
  // The link target is relative to the link's own folder, usr/bin, and so leads to
  // usr/libexec/nadro-desk/nadro-desk. The call through the link and the direct one must both end
  // at the same metainfo file.
  std::filesystem::create_symlink("../libexec/nadro-desk/nadro-desk", dir.Path("usr/bin/nadro-desk"));
  EXPECT_EQ(InstalledMetainfo(dir.Path("usr/bin/nadro-desk").string()), dir.Path("usr/" + meta).string());
  EXPECT_EQ(InstalledMetainfo(dir.Path("usr/libexec/nadro-desk/nadro-desk").string()),
            dir.Path("usr/" + meta).string());
  // A path that is neither under bin nor under libexec, and does not exist, gives the empty
  // string.
  EXPECT_EQ(InstalledMetainfo(dir.Path("elsewhere/nadro-desk").string()), "");
}

TEST(WithAppStreamReleases, TheDesktopPathWithoutAFeedReadsTheMetainfo) {
  testkit::TempDir dir{"nadro-feed"};
  auto path = dir.WriteFile("m.xml", component("<release version=\"1.2.0\"><description><p>Notes</p>"
                                                "</description></release><release version=\"1.1.0\"/>"));
  // A fetcher without addresses, as in a build without feeds.
  auto fetcher = std::make_shared<platform::feeds::Fetcher>();
  // The lambda holds the fetcher by shared pointer, so it lives as long as any copy of the
  // function, including the one handed to the desktop check below.
  auto fetch = [fetcher](const base::Context& ctx, std::string_view p, bool fresh) {
    return fetcher->Fetch(ctx, p, fresh);
  };
  auto f = WithAppStreamReleases(fetch, path.string());
  auto v = f(base::Context::Background(), logic::kDesktopFeedPath, false);
  ASSERT_TRUE(v.ok()) << v.error().Message();
  // The fallback answers with a JSON value just as a fetched feed does, so the ordinary manifest
  // parser has to read it back.
  auto m = logic::ParseManifest(*v);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Latest, "1.2.0");
  ASSERT_EQ(m->Releases.size(), 2u);
  EXPECT_EQ(m->Releases[0].Notes, "Notes");

  // The daemon's feed is not the desktop's.
  auto hook = f(base::Context::Background(), logic::kHookFeedPath, false);
  // For any other path the fetcher's own error must come through, even though a readable metainfo
  // file is at hand.
  EXPECT_TRUE(!hook.ok() && base::Is(hook.error(), platform::feeds::ErrNoFeed));
  // A feed that answers wins; a feed that fails otherwise is not replaced.
  int calls = 0;
  // The file lists 1.2.0 as its newest, so an answer of 9.0.0 can only come from the fetch
  // function; the counter shows that it was asked once.
  auto answering = WithAppStreamReleases(
      [&](const base::Context&, std::string_view, bool) -> base::Result<base::json::Value> {
        calls++;
        return logic::ManifestValue({"9.0.0", {}});
      },
      path.string());
  auto got = answering(base::Context::Background(), logic::kDesktopFeedPath, false);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(logic::ParseManifest(*got)->Latest, "9.0.0");
  EXPECT_EQ(calls, 1);
  auto failing = WithAppStreamReleases(
      [](const base::Context&, std::string_view, bool) -> base::Result<base::json::Value> {
        return base::Error::New("offline");
      },
      path.string());
  // Only the "no feed" error leads to the metainfo. Being offline must stay visible as an error
  // instead of being hidden behind the installed list.
  auto failed = failing(base::Context::Background(), logic::kDesktopFeedPath, false);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Message(), "offline");
  // No metainfo file: still no feed.
  auto none = WithAppStreamReleases(fetch, "");
  // With an empty path the caller still gets ErrNoFeed, not an error about reading a file.
  auto nothing = none(base::Context::Background(), logic::kDesktopFeedPath, false);
  EXPECT_TRUE(!nothing.ok() && base::Is(nothing.error(), platform::feeds::ErrNoFeed));
  // The landed desktop check turns it into its releases.
  base::Runner checks(base::BackgroundPool(), nullptr);
  logic::DesktopUpdate check({.FetchManifest = f}, checks);
  auto done = check.Start("1.1.0");
  ASSERT_TRUE(done);
  // The result is read only after the check has landed; the limit turns a check that never ends
  // into a failure instead of a hang.
  ASSERT_TRUE(done->WaitFor(std::chrono::seconds(30)));
  auto info = check.Info();
  EXPECT_TRUE(info.IsDesktop);
  EXPECT_TRUE(info.UpdateAvailable);
  ASSERT_EQ(info.Releases.size(), 2u);
  EXPECT_EQ(info.Releases[0].Version, "1.2.0");
}

// The framework's updater as a test sees it.
struct fakeSelf : screens::update::Updater {
  // Off by default, so a test starts from a copy the framework may not update.
  bool enabled = false;
  int checks = 0, relaunches = 0;
  std::pair<std::optional<screens::update::Release>, base::Error> Check(const base::Context&) override {
    checks++;
    screens::update::Release r;
    // No metainfo in these tests lists 9.9.9, so this version marks an answer that came from the
    // framework's updater.
    r.Version = "9.9.9";
    return {r, {}};
  }
  bool Enabled() override { return enabled; }
  void Relaunch() override { relaunches++; }
};

// Runs each row through a new updater whose framework half is disabled, and follows an offer
// through install and relaunch.
TEST(InstalledUpdater, ANewerInstalledReleaseIsReadyToRestartInto) {
  testkit::TempDir dir{"nadro-installed"};
  auto write = [&](const std::string& releases) { return dir.WriteFile("m.xml", component(releases)).string(); };
  struct Case {
    const char* name;
    std::string releases, current;
    std::string want;  // the release offered; empty: none
  } cases[] = {
      {"newer installed", "<release version=\"0.2.0\" date=\"2027-01-01\"><description><p>New</p></description></release>"
       "<release version=\"0.1.0\"/>", "0.1.0", "0.2.0"},
      {"newest not first", "<release version=\"0.1.0\"/><release version=\"0.3.1\"/>", "0.1.0", "0.3.1"},
      {"the running one", "<release version=\"0.1.0\"/>", "0.1.0", ""},
      {"older installed", "<release version=\"0.0.9\"/>", "0.1.0", ""},
      {"no running version", "<release version=\"0.2.0\"/>", "", ""},
      {"not well-formed", "<release version=\"0.2.0\">", "0.1.0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto self = std::make_shared<fakeSelf>();
    auto u = InstalledUpdater(self, write(c.releases), [v = c.current] { return v; });
    auto [rel, err] = u->Check(base::Context::Background());
    // A file that cannot be parsed, or a running version that is unknown, means no offer and not
    // an error.
    EXPECT_FALSE(err);
    EXPECT_EQ(self->checks, 0) << "the framework's updater may not update this copy";
    // Enabled and Check have to agree: the updater counts as enabled exactly when it has a release
    // to offer.
    EXPECT_EQ(u->Enabled(), !c.want.empty());
    ASSERT_EQ(rel.has_value(), !c.want.empty());
    if (!rel) continue;
    EXPECT_EQ(rel->Version, c.want);
    int64_t done = 0, total = 0;
    // Both counters start at 0, so the comparison holds for an install that reports nothing as
    // well as for one that reports itself complete.
    EXPECT_FALSE(rel->Install(base::Context::Background(), [&](int64_t d, int64_t t) { done = d, total = t; }));
    EXPECT_EQ(done, total) << "nothing left to fetch";
    // The relaunch still goes to the framework's updater, although that one may not update this
    // copy.
    u->Relaunch();
    EXPECT_EQ(self->relaunches, 1);
  }
  // The date and notes of the release offered.
  auto u = InstalledUpdater(std::make_shared<fakeSelf>(), write(cases[0].releases), [] { return "0.1.0"; });
  auto [rel, err] = u->Check(base::Context::Background());
  ASSERT_TRUE(rel);
  EXPECT_EQ(rel->Notes, "New");
  // The first ten characters of an RFC 3339 time are its date, so the time of day is left out of
  // the comparison.
  EXPECT_EQ(rel->Date.FormatRFC3339().substr(0, 10), "2027-01-01");
}

// One updater is kept through the whole test and has no framework updater behind it, so every
// change in its answers comes from the file.
TEST(InstalledUpdater, AFileReplacedUnderTheRunningProgramIsReadAgain) {
  testkit::TempDir dir{"nadro-installed"};
  std::string path = dir.WriteFile("m.xml", component("<release version=\"0.1.0\"/>")).string();
  auto u = InstalledUpdater(nullptr, path, [] { return "0.1.0"; });
  // This call makes the updater look at the old file first, so the next one has to notice the
  // replacement.
  EXPECT_FALSE(u->Enabled());
  // A package upgrade puts a new file in place (a rename, as package
  // managers do), possibly within the same second.
  std::string next = dir.WriteFile("m.xml.new", component("<release version=\"0.1.1\"/><release version=\"0.1.0\"/>")).string();
  std::filesystem::rename(next, path);
  EXPECT_TRUE(u->Enabled());
  EXPECT_EQ(u->Check(base::Context::Background()).first->Version, "0.1.1");
  // Removing the file withdraws the offer; the 0.1.1 read before must not be remembered.
  std::filesystem::remove(path);
  EXPECT_FALSE(u->Enabled());
  EXPECT_FALSE(u->Check(base::Context::Background()).first);
  EXPECT_FALSE(InstalledUpdater(nullptr, "", [] { return "0.1.0"; })->Enabled());
}

// Both sources have something to offer here, 9.9.9 from the framework and 0.2.0 from the file, and
// the enabled framework updater is the one asked.
TEST(InstalledUpdater, TheFrameworksUpdaterWinsWhenItMayUpdate) {
  testkit::TempDir dir{"nadro-installed"};
  std::string path = dir.WriteFile("m.xml", component("<release version=\"0.2.0\"/>")).string();
  auto self = std::make_shared<fakeSelf>();
  self->enabled = true;
  auto u = InstalledUpdater(self, path, [] { return "0.1.0"; });
  EXPECT_TRUE(u->Enabled());
  EXPECT_EQ(u->Check(base::Context::Background()).first->Version, "9.9.9");
  EXPECT_EQ(self->checks, 1);
}

}  // namespace
}  // namespace nadro::desk
