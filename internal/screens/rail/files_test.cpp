#include "internal/screens/rail/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "testing/temp_dir.h"

namespace nadro::screens::rail {
namespace {

namespace fs = std::filesystem;

SourceTreeEntry entry(const std::string& path, const std::string& type = "blob") {
  SourceTreeEntry e;
  e.Path = path;
  e.Name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  e.Type = type;
  return e;
}

TEST(FilesListing, KeepsOnlyEntriesNamedInsideTheListedFolder) {
  struct row {
    std::string folder, name, path;
    bool kept;
  };
  const row rows[] = {
      {"", "a.txt", "a.txt", true},
      {"src", "main.c", "src/main.c", true},
      {"src", "..", "src/..", false},
      {"", "..", "..", false},
      {"", ".", ".", false},
      {"src", "x", "../x", false},
      {"src", "x", "/etc/x", false},
      {"src", "x", "other/x", false},
      {"", "a/b", "a/b", false},
      {"", "", "", false},
      {"", std::string("a\0b", 3), std::string("a\0b", 3), false},
      {"src", "x", "src//x", false},
  };
  for (const auto& r : rows) {
    SourceTreeEntry e;
    e.Name = r.name;
    e.Path = r.path;
    EXPECT_EQ(validEntries(r.folder, {e}).size(), r.kept ? 1u : 0u) << r.folder << " | " << r.path;
  }
}

TEST(FilesFreeName, CountsBetweenStemAndExtensionAndCreatesExclusively) {
  testkit::TempDir dir{"rail-free"};
  struct row {
    std::string name;
    std::vector<std::string> taken;
    std::string want;
  };
  const row rows[] = {
      {"notes.txt", {}, "notes.txt"},
      {"notes.txt", {"notes.txt"}, "notes (1).txt"},
      {"notes.txt", {"notes.txt", "notes (1).txt"}, "notes (2).txt"},
      {"src.zip", {"src.zip"}, "src (1).zip"},
      {"Makefile", {"Makefile"}, "Makefile (1)"},
      {".bashrc", {".bashrc"}, " (1).bashrc"},
      {"a.tar.gz", {"a.tar.gz"}, "a.tar (1).gz"},
  };
  int n = 0;
  for (const auto& r : rows) {
    std::string folder = dir.MakeDir("case" + std::to_string(n++)).string();
    for (const auto& t : r.taken) std::ofstream(fs::path(folder) / t) << "x";
    auto got = freeName(folder, r.name);
    ASSERT_TRUE(got.ok()) << r.name;
    EXPECT_EQ(*got, folder + "/" + r.want);
    // The name is held: the next call gets another one.
    auto next = freeName(folder, r.name);
    ASSERT_TRUE(next.ok());
    EXPECT_NE(*next, *got);
  }
  // A folder that cannot be written ends the search with an error, unless
  // the process may write anywhere.
  if (geteuid() != 0) {
    std::string ro = dir.MakeDir("ro").string();
    ::chmod(ro.c_str(), 0555);
    EXPECT_FALSE(freeName(ro, "a.txt").ok());
  }
  EXPECT_FALSE(freeName(dir.Path("missing/deeper").string(), "a.txt").ok());
}

TEST(FilesMediaType, ComesFromTheSystemTable) {
  EXPECT_EQ(mediaType("/x/photo.PNG"), "image/png");
  EXPECT_EQ(mediaType("index.html"), "text/html");
  EXPECT_EQ(mediaType("Makefile"), "");
  EXPECT_EQ(mediaType("x.no-such-extension"), "");
}

// The selection over rows drawn in the last frame.
class FilesSelection : public ::testing::Test {
 protected:
  FilesSelection() {
    Deps d;
    d.Update = [](std::function<void()>) {};
    r = std::make_unique<Rail>(std::move(d));
    tab = std::make_unique<filesTab>(*r, "", "tmux", "/work");
    for (const auto& e : rows) tab->shown.push_back(e);
    tab->endRows();
  }
  ~FilesSelection() override {
    tab->close();
    r->Close();
  }
  std::vector<std::string> selected() const {
    std::vector<std::string> out;
    for (const auto& [p, e] : tab->selected) out.push_back(p);
    return out;
  }
  std::vector<std::string> drag(const std::string& path) const {
    std::vector<std::string> out;
    for (const auto& e : tab->dragSet(at(path))) out.push_back(e.Path);
    return out;
  }
  const SourceTreeEntry& at(const std::string& path) const {
    for (const auto& e : rows)
      if (e.Path == path) return e;
    throw std::runtime_error(path);
  }

  const std::vector<SourceTreeEntry> rows = {entry("a", "tree"), entry("a/one.c"), entry("a/two.c"), entry("b.txt"),
                                             entry("c.txt")};
  std::unique_ptr<Rail> r;
  std::unique_ptr<filesTab> tab;
};

TEST_F(FilesSelection, ClicksWithModifiers) {
  struct step {
    std::string path;
    uint32_t mods;
    bool taken;
    std::vector<std::string> selected;
    std::string anchor;
  };
  const step steps[] = {
      // Shift without an anchor is a plain click; with Command it toggles.
      {"b.txt", kModShift | kModCommand, true, {"b.txt"}, "b.txt"},
      {"b.txt", kModCommand, true, {}, "b.txt"},
      {"a/one.c", kModShift, true, {"a/one.c", "a/two.c", "b.txt"}, "b.txt"},
      {"c.txt", kModCommand, true, {"a/one.c", "a/two.c", "b.txt", "c.txt"}, "c.txt"},
      {"a", 0, false, {}, "a"},
      {"c.txt", kModShift, true, {"a", "a/one.c", "a/two.c", "b.txt", "c.txt"}, "a"},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(tab->clickSelect(at(s.path), s.mods), s.taken) << s.path << " " << s.mods;
    EXPECT_EQ(selected(), s.selected) << s.path << " " << s.mods;
    EXPECT_EQ(tab->anchor, s.anchor) << s.path << " " << s.mods;
  }
}

TEST_F(FilesSelection, ShiftClickAfterTheAnchorLeftTheRowsChangesNothing) {
  tab->clickSelect(at("a/one.c"), kModCommand);
  // The folder was collapsed: its rows are no longer drawn.
  tab->shown = {rows[0], rows[3], rows[4]};
  tab->endRows();
  EXPECT_TRUE(tab->clickSelect(at("c.txt"), kModShift));
  EXPECT_EQ(selected(), (std::vector<std::string>{"a/one.c"}));
}

TEST_F(FilesSelection, TheDragSetFollowsTheSelectionInDisplayOrder) {
  tab->clickSelect(at("c.txt"), kModCommand);
  tab->clickSelect(at("a/two.c"), kModCommand);
  tab->clickSelect(at("a"), kModCommand);
  // A file inside a selected folder goes only as part of the folder.
  EXPECT_EQ(drag("c.txt"), (std::vector<std::string>{"a", "c.txt"}));
  // An unselected row goes alone.
  EXPECT_EQ(drag("b.txt"), (std::vector<std::string>{"b.txt"}));
  tab->clickSelect(at("a"), kModCommand);
  EXPECT_EQ(drag("a/two.c"), (std::vector<std::string>{"a/two.c", "c.txt"}));
  tab->clickSelect(at("a/two.c"), kModCommand);
  EXPECT_EQ(drag("c.txt"), (std::vector<std::string>{"c.txt"}));
}

TEST_F(FilesSelection, AbsolutePathsFallBackToTheSessionFolder) {
  EXPECT_EQ(tab->absolutePath(""), "/work");
  EXPECT_EQ(tab->absolutePath("a/one.c"), "/work/a/one.c");
  EXPECT_TRUE(tab->canDragOut());
  tab->filesRoot = "/";
  tab->filesRootOK = true;
  EXPECT_EQ(tab->absolutePath("a/one.c"), "/a/one.c");
  EXPECT_EQ(tab->absolutePath(""), "/");
}

}  // namespace
}  // namespace nadro::screens::rail
