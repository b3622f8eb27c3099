#include "internal/screens/rail/files.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/update_runner.h"
#include "internal/fileicons/fileicons.h"
#include "internal/theme/theme.h"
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
    d.Runner = runner.get();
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
  std::unique_ptr<base::Runner> runner = base::UpdateRunner([](std::function<void()>) {});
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

// Pixels of the premultiplied preview within a rectangle of points
// (scale 2) whose colour is c (opaque, within 2 per channel).
int pixelsOf(const transfer::Image& img, ui::Color c, float x0, float y0, float x1, float y1) {
  int n = 0;
  for (int64_t y = int64_t(y0 * 2); y < int64_t(y1 * 2); y++)
    for (int64_t x = int64_t(x0 * 2); x < int64_t(x1 * 2); x++) {
      const uint8_t* p = &img.Pixels[size_t((y * img.Width + x) * 4)];
      if (p[3] == 255 && std::abs(p[0] - c.R) <= 2 && std::abs(p[1] - c.G) <= 2 && std::abs(p[2] - c.B) <= 2) n++;
    }
  return n;
}

// With NADRO_SCREENSHOT_DIR set, the tile is saved there as PNG for a
// person to look at.
void saveTile(const transfer::Image& img, const std::string& name) {
  const char* dir = std::getenv("NADRO_SCREENSHOT_DIR");
  if (!dir || img.Width <= 0) return;
  std::vector<uint8_t> straight(img.Pixels.begin(), img.Pixels.end());
  for (size_t i = 0; i + 3 < straight.size(); i += 4)
    for (size_t k = 0; k < 3 && straight[i + 3]; k++)
      straight[i + k] = uint8_t(std::min(255, straight[i + k] * 255 / straight[i + 3]));
  png_image out{};
  out.version = PNG_IMAGE_VERSION;
  out.width = png_uint_32(img.Width);
  out.height = png_uint_32(img.Height);
  out.format = PNG_FORMAT_RGBA;
  EXPECT_TRUE(png_image_write_to_file(&out, (std::string(dir) + "/" + name + ".png").c_str(), 0, straight.data(), 0,
                                      nullptr));
}

TEST(FilesDragTile, IconBadgeAndNameOnATransparentTile) {
  struct row {
    const char* theme;
    bool folder;
    size_t count;
    const char* name;
  };
  const row rows[] = {
      {"nadro", false, 1, "main.c"},
      {"nadro", true, 3, "src"},
      {"nadro-light", false, 12, "a-very-long-file-name-that-does-not-fit-on-one-line.txt"},
      {"nadro-light", true, 1, "docs"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.theme) + " " + r.name + " " + std::to_string(r.count));
    const theme::Theme& t = theme::Lookup(r.theme);
    transfer::Image img = renderDragTile(t, r.name, r.folder, r.count);
    saveTile(img, std::string("rail-drag-tile-") + r.theme + "-" + std::to_string(r.count));
    ASSERT_EQ(img.Width, 240);
    ASSERT_EQ(img.Height, 240);
    ASSERT_EQ(img.Pixels.size(), size_t(240 * 240 * 4));
    // Around the content the tile is see-through.
    for (auto [x, y] : {std::pair{0, 0}, {239, 0}, {0, 239}, {239, 239}, {2, 120}, {237, 120}})
      EXPECT_EQ(img.Pixels[size_t((y * 240 + x) * 4 + 3)], 0) << x << "," << y;
    // The icon fills the 64-point box under the hot spot.
    int inked = 0;
    for (int64_t y = 12 * 2; y < 76 * 2; y++)
      for (int64_t x = 28 * 2; x < 92 * 2; x++) inked += img.Pixels[size_t((y * 240 + x) * 4 + 3)] > 0;
    EXPECT_GT(inked, 64 * 64);
    EXPECT_GT(img.Pixels[size_t((kDragTileHotspot.Y * 240 + kDragTileHotspot.X) * 4 + 3)], 0);
    // The icon keeps its own colours, as in the list: the first fill of its
    // drawing covers much of the box (a tinted silhouette has none of it).
    std::string_view icon = r.folder ? fileicons::IconForFolder(r.name, false) : fileicons::IconForFile(r.name);
    auto svg = fileicons::EmbeddedFile("material/" + std::string(icon) + ".svg");
    ASSERT_TRUE(svg) << icon;
    size_t at = svg->find("fill=\"#");
    ASSERT_NE(at, std::string_view::npos) << *svg;
    auto hex = [&](size_t i) { return uint8_t(std::stoi(std::string(svg->substr(at + 7 + i * 2, 2)), nullptr, 16)); };
    EXPECT_GT(pixelsOf(img, ui::Color(hex(0), hex(1), hex(2), 255), 28, 12, 92, 76), 64 * 64) << icon;
    // The count badge sits over the icon's top right corner, from two on.
    int badge = pixelsOf(img, t.Danger, 80, 6, 104, 30);
    if (r.count >= 2) {
      EXPECT_GT(badge, 200);
    } else {
      EXPECT_EQ(badge, 0);
    }
    // The name's card under the icon, at most 112 points wide.
    EXPECT_GT(pixelsOf(img, t.BgCard, 4, 82, 116, 102), 100);
    EXPECT_EQ(pixelsOf(img, t.BgCard, 0, 82, 3.5f, 102), 0);
  }
}

// Previews are rendered in a later UI turn, once per key: a row's path, the
// theme and the count.
TEST(FilesDragTile, RenderedOncePerKeyAfterTheFrame) {
  std::vector<std::function<void()>> posted;
  auto runner = base::UpdateRunner([&](std::function<void()> f) { posted.push_back(std::move(f)); });
  Deps d;
  d.Runner = runner.get();
  auto r = std::make_unique<Rail>(std::move(d));
  auto tab = std::make_unique<filesTab>(*r, "", "tmux", "/work");
  auto run = [&] {
    auto fs = std::move(posted);
    posted.clear();
    for (auto& f : fs) f();
  };
  run();
  const theme::Theme& dark = theme::Lookup("nadro");
  const theme::Theme& light = theme::Lookup("nadro-light");
  std::string k1 = dragTileKey("src/a.c", dark, 1), k3 = dragTileKey("src/a.c", dark, 3),
              kl = dragTileKey("src/a.c", light, 1);
  EXPECT_NE(k1, k3);
  EXPECT_NE(k1, kl);
  tab->prepareDragTile(dark, k1, "a.c", false, 1);
  tab->prepareDragTile(dark, k1, "a.c", false, 1);
  EXPECT_EQ(posted.size(), 1u);
  // Until it is rendered a drag has the platform's own look.
  EXPECT_FALSE(tab->dragOptions(k1).Preview);
  run();
  auto o = tab->dragOptions(k1);
  ASSERT_TRUE(o.Preview);
  EXPECT_EQ(o.Preview->Width, 240);
  EXPECT_EQ(o.Hotspot, (transfer::Point{120, 88}));
  EXPECT_EQ(o.Scale, 2);
  EXPECT_EQ(o.Operations, 0u);
  tab->prepareDragTile(dark, k1, "a.c", false, 1);
  EXPECT_TRUE(posted.empty());
  tab->prepareDragTile(dark, k3, "a.c", false, 3);
  tab->prepareDragTile(light, kl, "a.c", false, 1);
  EXPECT_EQ(posted.size(), 2u);
  // A tab closed before the turn renders nothing.
  tab->close();
  run();
  EXPECT_FALSE(tab->dragOptions(k3).Preview);
  EXPECT_FALSE(tab->dragOptions(kl).Preview);
  r->Close();
}

}  // namespace
}  // namespace nadro::screens::rail
