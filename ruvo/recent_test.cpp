/*
 * Exercises two things on real files in a temporary directory: writeAppFile with its sibling file,
 * and the recent-documents list kept in recent-documents.json under the userData path. The
 * writeAppFile tests need no application. The others use a fixture that builds an Application over
 * a recording back end and makes it the current one, which is how free functions such as
 * RecentDocuments reach it. Steps that need a running loop go through runReady; the checks after
 * it read the files and what the back end recorded.
 */
#include "ruvo/recent.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ruvo/application.h"
#include "testing/platform/recording.h"
#include "testing/temp_dir.h"

namespace ruvo {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a match with non-empty text also
// proves that the file exists.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const fs::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary);
  out << s;
}

// Sorted because directory_iterator gives no fixed order. Dot files are listed too, so a leftover
// temporary file would show up.
std::vector<std::string> dirEntries(const fs::path& d) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(d)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WriteAppFile, ReplacesAndLeavesNoTemporaryFile) {
  testkit::TempDir dir;
  fs::path target = dir.Path("f.json");
  writeFile(target, "old");
  ASSERT_FALSE(writeAppFile(target, [](FileSink& f) { return f.Write("new contents"); }));
  EXPECT_EQ(readFile(target), "new contents");
  EXPECT_EQ(dirEntries(dir.path()), std::vector<std::string>{"f.json"});

  base::Error boom = base::Error::New("boom");
  // The callback's own error must come back unchanged, and the bytes it had already written must
  // not reach the target.
  EXPECT_EQ(writeAppFile(target, [&](FileSink& f) {
              EXPECT_FALSE(f.Write("partial"));
              return boom;
            }),
            boom);
  EXPECT_EQ(readFile(target), "new contents");
  EXPECT_EQ(dirEntries(dir.path()), std::vector<std::string>{"f.json"});

  // The callback succeeds, so the error can only come from the missing parent folder, which must
  // not be created on the way.
  base::Error missing = writeAppFile(dir.Path("no/such/f"), [](FileSink&) { return base::Error(); });
  ASSERT_TRUE(missing);
  EXPECT_NE(missing.Message().find("No such file"), std::string::npos) << missing.Message();
  EXPECT_FALSE(fs::exists(dir.Path("no")));
}

TEST(WriteAppFile, TemporaryNameAndCollisions) {
  testkit::TempDir dir;
  fs::path target = dir.Path("data.txt");
  // The result is an open descriptor and its path; the descriptor is the caller's to close.
  auto sib = createSibling(target);
  ASSERT_TRUE(sib.ok());
  ::close(sib->first);
  std::string name = fs::path(sib->second).filename().string();
  // 10 characters of prefix, 8 of unique part and 4 of suffix: 22 in all for data.txt.
  ASSERT_EQ(name.size(), std::string(".data.txt.").size() + 8 + 4);
  EXPECT_EQ(name.rfind(".data.txt.", 0), 0u);
  EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
  for (char c : name.substr(10, 8)) EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7'));
  EXPECT_EQ(fs::status(sib->second).permissions() & fs::perms::others_write, fs::perms::none);
}

// A writer killed in the middle of its write leaves the target whole.
TEST(WriteAppFile, KilledWriterLeavesTheOldFile) {
  testkit::TempDir dir;
  fs::path target = dir.Path("state.json");
  std::string old(100000, 'o');
  writeFile(target, old);
  // The pipe carries one byte from child to parent once the first half is written. Without it the
  // kill could land before the write began, and the test would prove nothing.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(ready[0]);
    writeAppFile(target, [&](FileSink& f) {
      (void)f.Write(std::string(50000, 'n'));
      char c = 'w';
      (void)!::write(ready[1], &c, 1);
      // Never returning keeps writeAppFile from reaching the step that replaces the target.
      for (;;) ::pause();  // killed here, half written
      return base::Error();
    });
    ::_exit(0);
  }
  ::close(ready[1]);
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Shows that the child died from the signal and did not get as far as _exit(0).
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(readFile(target), old);
}

// Member order matters: members are destroyed in reverse, so app goes before the clock, the loop
// and the back end it was built on.
class RecentTest : public ::testing::Test {
 protected:
  RecentTest() {
    AppServices s;
    s.windows = [this] { return windows; };
    s.snapshotMenu = [](const std::shared_ptr<Menu>& m) { return snapshot(m); };
    s.defaultMenu = defaultMenu;
    s.menuItemClicked = menuItemClicked;
    // Ends the back end's run instead of the test process, so the test can carry on after Quit.
    s.exitProcess = [this](int) { be.EndRun(); };
    app = std::make_unique<Application>(loop, clock, std::move(s));
    app->SetPath("userData", dir.path().string());
    setCurrentApp(app.get());
    resetRecentForTest();
  }
  ~RecentTest() override {
    // Runs before the members are destroyed, so the current-application pointer never refers to a
    // dead app.
    setCurrentApp(nullptr);
    resetRecentForTest();
  }
  // Runs body on the loop once the application is ready, then quits. A failed ASSERT in here
  // leaves only this helper; the calling test goes on.
  void runReady(std::function<void()> body) {
    app->WhenReady([this, body] {
      body();
      app->Quit();
    });
    ASSERT_FALSE(app->Run());
  }

  testkit::TempDir dir;
  testkit::platform::RecordingBackend be;
  MainLoop loop{[this]() -> platform::Backend& { return be; }};
  base::FakeClock clock;
  std::unique_ptr<Application> app;
  std::vector<std::shared_ptr<AppWindow>> windows;
};

std::vector<std::string> labels(const std::vector<MenuItemPtr>& items) {
  std::vector<std::string> out;
  for (const auto& it : items) out.push_back(it->Type == "separator" ? "-" : it->Label);
  return out;
}

TEST_F(RecentTest, NoFileGivesOnlyADisabledClearItem) {
  EXPECT_TRUE(RecentDocuments().empty());
  auto items = recentMenuItems();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]->Label, "Clear Menu");
  EXPECT_TRUE(items[0]->Disabled);
}

TEST_F(RecentTest, BrokenFileIsAnEmptyList) {
  writeFile(dir.Path("recent-documents.json"), "{not json");
  EXPECT_TRUE(RecentDocuments().empty());
}

TEST_F(RecentTest, OpenRecentSubmenuAndClearing) {
  fs::path doc = dir.Path("notes.txt");
  writeFile(doc, "x");
  // Two entries, of which only notes.txt exists; gone.txt must be left out of the list.
  std::string stored = "[\"" + doc.string() + "\",\"" + dir.Path("gone.txt").string() + "\"]";
  writeFile(dir.Path("recent-documents.json"), stored);

  std::vector<std::string> opened;
  app->OnOpenFile([&](std::string p) { opened.push_back(p); });
  auto recent = Item({.Role = "openRecent"});
  auto bar = NewMenu({Item({.Label = "File", .Submenu = std::vector<MenuItemPtr>{recent}})});
  app->SetMenu(bar);

  EXPECT_EQ(RecentDocuments(), std::vector<std::string>{doc.string()});
  EXPECT_EQ(recent->Label, "Open Recent");
  auto sub = builtSubmenu(recent);
  ASSERT_TRUE(sub);
  auto items = sub->Items();
  EXPECT_EQ(labels(items), (std::vector<std::string>{"notes.txt", "-", "Clear Menu"}));
  EXPECT_EQ(items[0]->ToolTip, doc.string());
  EXPECT_FALSE(items[2]->Disabled);
  EXPECT_EQ(readFile(dir.Path("recent-documents.json")), stored);  // filtering keeps the file

  // Seeds the back end's own list, so that finding it empty later shows that clearing reached it
  // as well.
  be.app().recentDocuments = {"/system/list"};
  base::Error clearErr;
  runReady([&] {
    menuItemClicked(items[0]->uid(), nullptr);
    clearErr = ClearRecentDocuments();  // on the main thread: the back end runs directly
  });
  EXPECT_EQ(opened, std::vector<std::string>{doc.string()});
  EXPECT_FALSE(clearErr);
  // Clearing rewrites the file as an empty array; it does not delete it.
  EXPECT_EQ(readFile(dir.Path("recent-documents.json")), "[]");
  EXPECT_TRUE(be.app().recentDocuments.empty());
  // Fetched again because clearing rebuilds the submenu; the earlier items vector still holds the
  // old entries.
  EXPECT_EQ(labels(builtSubmenu(recent)->Items()), std::vector<std::string>{"Clear Menu"});
  EXPECT_TRUE(builtSubmenu(recent)->Items()[0]->Disabled);
  // The installed menu bar was resent with the rebuilt submenu.
  auto last = be.applicationMenus.back();
  // The path runs from the bar to File, then Open Recent, whose submenu now holds just the clear
  // item.
  ASSERT_EQ(last->Items[0]->Submenu->Items[0]->Submenu->Items.size(), 1u);
}

TEST_F(RecentTest, ClearBeforeRunOnTheMainThreadStops) {
  // Calling too early is reported by an exception, not by the returned error, so FAIL is reached
  // only if nothing is thrown.
  try {
    (void)ClearRecentDocuments();
    FAIL() << "no misuse";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(),
                 "ruvo: App.ClearRecentDocuments called before App.Run; call it once the "
                 "application is ready (App.WhenReady)");
  }
}

TEST_F(RecentTest, ClearJoinsTheSaveError) {
  writeFile(dir.Path("plain"), "");
  // No file can be created beneath a plain file, so saving the emptied list must fail while the
  // list still reads as empty.
  app->SetPath("userData", dir.Path("plain").string());  // a file where the folder should be
  base::Error err;
  runReady([&] { err = ClearRecentDocuments(); });
  ASSERT_TRUE(err);
  EXPECT_TRUE(RecentDocuments().empty());
}

}  // namespace
}  // namespace ruvo
