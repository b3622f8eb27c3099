/*
 * Exercises the settings store against real temporary folders: opening, delayed and explicit
 * writes, salvage of damaged files, migration and concurrent use. Fixture tests share a fake
 * clock, so a timed write happens only when a test advances it, and they judge results by the
 * bytes on disk as well as by the in-memory table. A store is often reopened on the same path to
 * prove that what was written reads back. The concurrency test stands apart, running real threads
 * on the default real clock. Flush returns an error that tests true on failure, so ASSERT_FALSE
 * around it means the write succeeded.
 */
#include "internal/store/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "base/os/file.h"
#include "testing/clock.h"
#include "testing/temp_dir.h"

namespace nadro::store {
namespace {

using namespace std::chrono_literals;

// Stores are locals of each test body, so they are destroyed, and their timers closed, before the
// clock and folder they depend on.
class SettingsTest : public testkit::FakeClockTest {
 protected:
  // Yields null after recording the failure, so a caller has to check the pointer before using it.
  std::unique_ptr<Settings> Open(std::string_view rel = "settings.json") {
    auto s = OpenSettings(dir.Path(rel).string(), clock);
    EXPECT_TRUE(s.ok()) << s.error().Message();
    return s.ok() ? std::move(s).value() : nullptr;
  }
  // The fallback text can't equal any JSON the store writes, so an absent file shows up as a plain
  // mismatch.
  std::string File(std::string_view rel = "settings.json") {
    auto r = dir.ReadFile(rel);
    return r.ok() ? *r : "<missing>";
  }
  std::vector<std::string> Listing() {
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir.path()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  testkit::TempDir dir{"settings"};
};

TEST_F(SettingsTest, MissingFileIsEmptyAndWritesNothing) {
  auto s = Open();
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->Keys("").empty());
  EXPECT_EQ(s->Get("nadro.x"), std::make_pair(std::string(), false));
  // Far beyond the 300 ms write delay: opening alone must not schedule a write.
  clock.Advance(10s);
  EXPECT_FALSE(dir.Exists("settings.json"));
  EXPECT_EQ(clock.PendingTimers(), 0u);
}

TEST_F(SettingsTest, FileFormatIsSortedIndentedAndEscaped) {
  auto s = Open("sub/dir/settings.json");  // folders are created on write
  ASSERT_TRUE(s);
  // Flush writes even when nothing has changed, so an empty table still creates the file and its
  // folders.
  ASSERT_FALSE(s->Flush());
  EXPECT_EQ(File("sub/dir/settings.json"), "{}");
  s->Set("nadro.theme", "dark");
  s->Set("nadro.a<b>&", "x\"y\n\u00e9\t");
  s->Set("nadro.desktop.z", "");
  ASSERT_FALSE(s->Flush());
  EXPECT_EQ(File("sub/dir/settings.json"),
            "{\n"
            " \"nadro.a\\u003cb\\u003e\\u0026\": \"x\\\"y\\n\u00e9\\t\",\n"
            " \"nadro.desktop.z\": \"\",\n"
            " \"nadro.theme\": \"dark\"\n"
            "}");
  // Only the file remains in its folder: no temporary file left behind.
  std::vector<std::string> names;
  for (auto& e : std::filesystem::directory_iterator(dir.Path("sub/dir")))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"settings.json"});
  struct stat st {};
  ASSERT_EQ(::stat(dir.Path("sub/dir/settings.json").c_str(), &st), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Read back by a new store.
  auto again = Open("sub/dir/settings.json");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Get("nadro.a<b>&").first, "x\"y\n\u00e9\t");
  EXPECT_EQ(again->Get("nadro.theme"), std::make_pair(std::string("dark"), true));
  auto keys = again->Keys("nadro.desktop.");
  EXPECT_EQ(keys, std::vector<std::string>{"nadro.desktop.z"});
  EXPECT_EQ(again->Keys("").size(), 3u);
}

TEST_F(SettingsTest, WritesAreCoalescedFromTheFirstChange) {
  auto s = Open();
  ASSERT_TRUE(s);
  s->Set("nadro.a", "1");
  EXPECT_EQ(clock.PendingTimers(), 1u);
  clock.Advance(100ms);
  s->Set("nadro.b", "2");
  EXPECT_EQ(clock.PendingTimers(), 1u);  // rides with the pending write
  // Now 299 ms after the first Set. Had the second Set restarted the delay, the write would be due
  // at 400 ms instead of 300.
  clock.Advance(199ms);
  EXPECT_FALSE(dir.Exists("settings.json"));
  clock.Advance(1ms);  // 300 ms after the first change
  EXPECT_EQ(File(), "{\n \"nadro.a\": \"1\",\n \"nadro.b\": \"2\"\n}");
  EXPECT_EQ(clock.PendingTimers(), 0u);

  // No-op changes arm nothing.
  s->Set("nadro.a", "1");
  // Both calls return before reaching scheduleWriteLocked: one finds an equal value, the other
  // finds no key.
  s->Delete("nadro.missing");
  EXPECT_EQ(clock.PendingTimers(), 0u);

  // A later change arms a new timer.
  s->Delete("nadro.a");
  // This works because the Flush run by the first timer cleared timer_; a stale timer_ would make
  // scheduleWriteLocked return early.
  EXPECT_EQ(clock.PendingTimers(), 1u);
  clock.Advance(300ms);
  EXPECT_EQ(File(), "{\n \"nadro.b\": \"2\"\n}");

  // An explicit flush cancels the pending write.
  s->Set("nadro.c", "3");
  ASSERT_FALSE(s->Flush());
  EXPECT_EQ(clock.PendingTimers(), 0u);
  EXPECT_EQ(File(), "{\n \"nadro.b\": \"2\",\n \"nadro.c\": \"3\"\n}");
}

TEST_F(SettingsTest, FailedWriteKeepsTheOldFileAndTheTable) {
  auto s = Open("blocked/settings.json");
  ASSERT_TRUE(s);
  // Created after Open, so opening still sees a missing file; it is the MkdirAll inside Flush that
  // fails.
  dir.WriteFile("blocked", "a file where the folder should be");
  s->Set("nadro.a", "1");
  EXPECT_TRUE(s->Flush());
  EXPECT_EQ(s->Get("nadro.a").first, "1");
  clock.Advance(1s);  // a timed failure is dropped quietly

  auto t = Open();
  t->Set("nadro.a", "1");
  ASSERT_FALSE(t->Flush());
  ASSERT_TRUE(std::filesystem::remove(dir.Path("settings.json")));
  std::filesystem::create_directory(dir.Path("settings.json"));  // rename over it fails
  t->Set("nadro.a", "2");
  EXPECT_TRUE(t->Flush());
  EXPECT_EQ(t->Get("nadro.a").first, "2");
}

TEST_F(SettingsTest, JSONValues) {
  auto s = Open();
  ASSERT_TRUE(s);
  std::map<std::string, int> m{{"b", 2}, {"a", 1}};
  ASSERT_FALSE(s->SetJSON("nadro.m", m));
  EXPECT_EQ(s->Get("nadro.m").first, "{\"a\":1,\"b\":2}");
  std::map<std::string, int> back;
  EXPECT_TRUE(s->GetJSON("nadro.m", back));
  EXPECT_EQ(back, m);

  std::vector<std::string> list{"x"};
  EXPECT_FALSE(s->GetJSON("nadro.absent", list));
  s->Set("nadro.bad", "{not json");
  EXPECT_FALSE(s->GetJSON("nadro.bad", list));
  // The text is valid JSON, but an object can't decode into a vector.
  EXPECT_FALSE(s->GetJSON("nadro.m", list));  // wrong shape for the target
  // GetJSON decodes into a local value and moves it out only on success, so three failed reads
  // leave the caller's list as it was.
  EXPECT_EQ(list, std::vector<std::string>{"x"});

  // NaN has no JSON form, so Marshal fails and SetJSON returns before calling Set.
  EXPECT_TRUE(s->SetJSON("nadro.nan", std::nan("")));
  EXPECT_FALSE(s->Get("nadro.nan").second);
}

TEST_F(SettingsTest, NullFileIsAnEmptyTable) {
  dir.WriteFile("settings.json", "null");
  auto s = Open();
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->Keys("").empty());
  s->Set("nadro.a", "1");
  EXPECT_EQ(s->Get("nadro.a").first, "1");
}

// A damaged file does not stop the program: its readable string members are
// kept, the file is set aside beside the new one, and the kept table is
// written back at once.
TEST_F(SettingsTest, DamagedFileIsSetAsideAndSalvaged) {
  struct Case {
    const char* name;
    std::string content;
    std::map<std::string, std::string> kept;
  };
  // The cut-off "tw fails in ReadString, so only the member before it survives. A number breaks
  // the string-to-string decode, yet salvage skips it and still reaches nadro.z. Input not
  // starting with { yields an empty table, and text after the closing brace is never reached.
  const Case cases[] = {
      {"truncated", "{\n \"nadro.a\": \"1\",\n \"nadro.b\": \"tw", {{"nadro.a", "1"}}},
      {"number member", "{\"nadro.a\":\"1\",\"nadro.n\":5,\"nadro.z\":\"z\"}",
       {{"nadro.a", "1"}, {"nadro.z", "z"}}},
      {"empty", "", {}},
      {"array", "[\"nadro.a\"]", {}},
      {"garbage after", "{\"nadro.a\":\"1\"} x", {{"nadro.a", "1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder per case keeps the two-file count below exact.
    testkit::TempDir d("settings-damaged");
    auto path = d.WriteFile("settings.json", c.content);
    testing::internal::CaptureStderr();
    auto s = OpenSettings(path.string(), clock);
    // Capture ends before the first ASSERT, which could otherwise leave the test with stderr still
    // redirected.
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(s.ok()) << s.error().Message();
    std::map<std::string, std::string> got;
    for (auto& k : (*s)->Keys("")) got[k] = (*s)->Get(k).first;
    EXPECT_EQ(got, c.kept);
    EXPECT_NE(err.find("settings: "), std::string::npos) << err;
    EXPECT_NE(err.find("damaged"), std::string::npos) << err;

    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(d.path()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // Both files exist without advancing the clock, since OpenSettings flushes the salvaged table
    // itself. The plain name sorts first, being a prefix of the other.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "settings.json");
    // The suffix comes from the real clock, not the fake one, so only the prefix can be compared.
    EXPECT_EQ(names[1].rfind("settings.json.damaged-", 0), 0u) << names[1];
    EXPECT_EQ(*d.ReadFile(names[1]), c.content);  // the damaged bytes are kept as they were
    auto reread = OpenSettings(path.string(), clock);
    ASSERT_TRUE(reread.ok());
    EXPECT_EQ((*reread)->Keys("").size(), c.kept.size());
  }
}

TEST_F(SettingsTest, UnreadableFileFails) {
  // The read error is not ErrNotExist, so OpenSettings reports it instead of starting with an
  // empty table.
  dir.MakeDir("settings.json");  // a folder cannot be read as the file
  auto s = OpenSettings(dir.Path("settings.json").string(), clock);
  EXPECT_FALSE(s.ok());
}

TEST_F(SettingsTest, Migration) {
  dir.WriteFile("old.json", R"({
    "nadro.theme": "dark",
    "nadro.desktop.launch": "x",
    "nadro.obj": {"a": 1},
    "nadro.num": 3,
    "other.key": "v",
    "nadro.esc": "a\u00e9\n"
  })");
  auto s = Open();
  ASSERT_TRUE(s);
  auto n = s->MigrateFromTauri(dir.Path("old.json").string());
  ASSERT_TRUE(n.ok()) << n.error().Message();
  // Only nadro.theme and nadro.esc pass: launch is excluded by name, obj and num don't start with
  // a quote, and other.key lacks the prefix.
  EXPECT_EQ(*n, 2);
  EXPECT_EQ(s->Get("nadro.theme").first, "dark");
  EXPECT_EQ(s->Get("nadro.esc").first, "a\u00e9\n");
  EXPECT_FALSE(s->Get("nadro.desktop.launch").second);
  EXPECT_FALSE(s->Get("nadro.obj").second);
  EXPECT_FALSE(s->Get("nadro.num").second);
  EXPECT_FALSE(s->Get("other.key").second);
  // Written at once, before any timer fires.
  EXPECT_EQ(File(), "{\n \"nadro.esc\": \"a\u00e9\\n\",\n \"nadro.theme\": \"dark\"\n}");

  // Never into a store that holds a key.
  auto t = Open("b.json");
  // The unsaved in-memory value is enough: migration returns 0 before it reads the old file.
  t->Set("nadro.x", "1");
  auto m = t->MigrateFromTauri(dir.Path("old.json").string());
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(*m, 0);
  EXPECT_EQ(t->Keys("").size(), 1u);

  // Missing old file: nothing, no error. Damaged old file: its error.
  auto u = Open("c.json");
  auto none = u->MigrateFromTauri(dir.Path("nope.json").string());
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, 0);
  dir.WriteFile("bad.json", "{\"nadro.a\":");
  EXPECT_FALSE(u->MigrateFromTauri(dir.Path("bad.json").string()).ok());
  // Decoding fails before the table is touched, and neither call gets as far as Flush, so c.json
  // is never created.
  EXPECT_TRUE(u->Keys("").empty());
  EXPECT_FALSE(dir.Exists("c.json"));
}

TEST(SettingsPaths, TauriSettingsPathIsInTheConfigFolder) {
  auto cfg = base::os::UserConfigDir();
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(TauriSettingsPath(), *cfg + "/" + std::string(kTauriBundleID) + "/settings.json");
}

// Changes made while a write runs are never lost: they schedule the next one.
TEST(SettingsConcurrency, ConcurrentChangesAndFlushes) {
  testkit::TempDir d("settings-conc");
  auto path = d.Path("settings.json").string();
  auto s = OpenSettings(path);
  ASSERT_TRUE(s.ok());
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t) {
    ts.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        (*s)->Set(fmt::format("nadro.t{}.{}", t, i % 10), std::to_string(i));
        // Runs at i = 0, 50, 100 and 150, so the four threads make 16 flushes that compete with
        // each other and with ongoing changes.
        if (i % 50 == 0) (void)(*s)->Flush();
        (void)(*s)->Keys("nadro.t");
      }
    });
  }
  for (auto& t : ts) t.join();
  // With the threads joined, this last write holds the complete table whatever the earlier ones
  // caught.
  ASSERT_FALSE((*s)->Flush());
  auto back = OpenSettings(path);
  ASSERT_TRUE(back.ok());
  // Four threads with ten keys each, as i % 10 reuses the names.
  EXPECT_EQ((*back)->Keys("").size(), 40u);
  // Key 9 of a thread is last set at i = 199, and no other thread writes it, so its final value is
  // certain.
  EXPECT_EQ((*back)->Get("nadro.t3.9").first, "199");
}

}  // namespace
}  // namespace nadro::store
