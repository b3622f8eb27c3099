#include "ruvo/plugins/terminal/holder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace ruvo::plugins::terminal {
namespace {

uint32_t hexOf(const std::string& s) { return uint32_t(std::stoul(s, nullptr, 16)); }

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream ss(line);
  for (std::string f; std::getline(ss, f, ';');) out.push_back(f);
  return out;
}

std::string trim(std::string s) {
  s.erase(0, s.find_first_not_of(" \t"));
  s.erase(s.find_last_not_of(" \t") + 1);
  return s;
}

// The table from the Unicode Character Database: Mn marks of combining
// class 230, assigned by Unicode 6.0, in no canonical decomposition.
TEST(Holder, DiacriticsFromTheCharacterDatabase) {
  std::ifstream data("/usr/share/unicode/UnicodeData.txt"), ages("/usr/share/unicode/DerivedAge.txt");
  ASSERT_TRUE(data && ages) << "unicode-data is installed";
  std::set<uint32_t> upTo60;
  for (std::string line; std::getline(ages, line);) {
    line = line.substr(0, line.find('#'));
    if (trim(line).empty()) continue;
    auto f = fields(line);
    std::string range = trim(f[0]), version = trim(f[1]);
    if (std::stod(version) > 6.0) continue;
    size_t dots = range.find("..");
    uint32_t a = hexOf(range.substr(0, dots)), b = dots == std::string::npos ? a : hexOf(range.substr(dots + 2));
    for (uint32_t c = a; c <= b; c++) upTo60.insert(c);
  }
  std::vector<std::vector<std::string>> rows;
  std::set<uint32_t> decomposed;
  for (std::string line; std::getline(data, line);) {
    auto f = fields(line);
    if (f.size() < 6) continue;
    if (!f[5].empty() && f[5][0] != '<') {
      std::stringstream ss(f[5]);
      for (std::string cp; ss >> cp;) decomposed.insert(hexOf(cp));
    }
    rows.push_back(std::move(f));
  }
  std::vector<char32_t> want;
  for (auto& f : rows) {
    uint32_t c = hexOf(f[0]);
    bool canonical = !f[5].empty() && f[5][0] != '<';
    if (f[2] == "Mn" && f[3] == "230" && upTo60.contains(c) && !decomposed.contains(c) && !canonical) want.push_back(c);
  }
  ASSERT_EQ(want.size(), kHolderDiacritics.size());
  EXPECT_TRUE(std::equal(want.begin(), want.end(), kHolderDiacritics.begin()));
  EXPECT_EQ(diacriticIndex(0x0305), 0);
  EXPECT_EQ(diacriticIndex(0x030E), 2);
  EXPECT_EQ(diacriticIndex(0x1D244), 296);
  EXPECT_EQ(diacriticIndex(0x0300), -1) << "in a canonical decomposition";
  EXPECT_EQ(diacriticIndex('a'), -1);
}

vt::Color palette(uint8_t i) { return {1, i, {}}; }
vt::Color direct(uint8_t r, uint8_t g, uint8_t b) { return {2, 0, {r, g, b}}; }

TEST(Holder, ReadCell) {
  const uint32_t d0 = kHolderDiacritics[0], d5 = kHolderDiacritics[5], d255 = kHolderDiacritics[255],
                 d256 = kHolderDiacritics[256];
  struct {
    const char* name;
    vt::Color fg, ul;
    std::vector<uint32_t> marks;
    holderCell want;
  } cases[] = {
      {"palette ids, no marks", palette(7), palette(3), {}, {7, 3, -1, -1, -1}},
      {"direct ids", direct(1, 2, 3), direct(0, 0, 9), {}, {0x010203, 9, -1, -1, -1}},
      {"default colours give 0", {}, {}, {d5}, {0, 0, 5, -1, -1}},
      {"row, column, high byte", palette(1), {}, {d5, d0, d255}, {1, 0, 5, 0, 255}},
      {"a high byte past 255 is none", palette(1), {}, {d0, d0, d256}, {1, 0, 0, 0, -1}},
      {"a mark not in the table is missing", palette(1), {}, {0x0300, d5}, {1, 0, -1, 5, -1}},
  };
  for (auto& c : cases) {
    vt::Style st;
    st.FG = c.fg;
    st.UnderlineColor = c.ul;
    holderCell h = readHolder(c.marks, st);
    EXPECT_EQ(h.image, c.want.image) << c.name;
    EXPECT_EQ(h.placement, c.want.placement) << c.name;
    EXPECT_EQ(h.row, c.want.row) << c.name;
    EXPECT_EQ(h.col, c.want.col) << c.name;
    EXPECT_EQ(h.high, c.want.high) << c.name;
  }
}

TEST(Holder, Runs) {
  struct cell {
    int x;
    holderCell c;
  };
  struct {
    const char* name;
    std::vector<cell> cells;
    std::vector<holderRun> want;
  } cases[] = {
      {"cells without marks continue the first",
       {{2, {5, 0, 1, 3, -1}}, {3, {5, 0, -1, -1, -1}}, {4, {5, 0, -1, -1, -1}}},
       {{2, 3, 5, 0, 1, 3, -1}}},
      {"a matching next column continues",
       {{0, {5, 0, 0, 0, -1}}, {1, {5, 0, 0, 1, -1}}},
       {{0, 2, 5, 0, 0, 0, -1}}},
      {"a column jump starts a run",
       {{0, {5, 0, 0, 0, -1}}, {1, {5, 0, 0, 4, -1}}},
       {{0, 1, 5, 0, 0, 0, -1}, {1, 1, 5, 0, 0, 4, -1}}},
      {"two placements told apart by the underline colour",
       {{0, {5, 1, -1, -1, -1}}, {1, {5, 1, -1, -1, -1}}, {2, {5, 2, -1, -1, -1}}},
       {{0, 2, 5, 1, 0, 0, -1}, {2, 1, 5, 2, 0, 0, -1}}},
      {"a gap starts a run", {{0, {5, 0, -1, -1, -1}}, {2, {5, 0, -1, -1, -1}}},
       {{0, 1, 5, 0, 0, 0, -1}, {2, 1, 5, 0, 0, 0, -1}}},
      {"the high byte joins the id and must match",
       {{0, {5, 0, 0, 0, 2}}, {1, {5, 0, -1, -1, -1}}, {2, {5, 0, -1, -1, 3}}},
       {{0, 2, 0x02000005, 0, 0, 0, 2}, {2, 1, 0x03000005, 0, 0, 0, 3}}},
      {"another row starts a run", {{0, {5, 0, 0, 0, -1}}, {1, {5, 0, 1, 1, -1}}},
       {{0, 1, 5, 0, 0, 0, -1}, {1, 1, 5, 0, 1, 1, -1}}},
  };
  for (auto& c : cases) {
    std::vector<holderRun> runs;
    for (auto& k : c.cells) addHolder(runs, k.x, k.c);
    EXPECT_EQ(runs, c.want) << c.name;
  }
}

TEST(Holder, Region) {
  // 10 x 5 cells of 10 x 20 pixels holding a 200 x 100 image: 0.5 scale,
  // 25 pixels of margin above and below.
  virtualImage e{1, nullptr, 200, 100, 10, 5, 1};
  struct {
    const char* name;
    holderRun run;
    virtualImage entry;
    holderArea want;
  } cases[] = {
      {"area row 0 is all margin", {0, 10, 1, 0, 0, 0, -1}, e, {}},
      {"area row 1 shows the top", {0, 10, 1, 0, 1, 0, -1}, e, {true, 0, 0, 200, 30, 0, 5, 100, 15}},
      {"a run of two cells in the middle", {3, 2, 1, 0, 2, 4, -1}, e, {true, 80, 30, 40, 40, 0, 0, 20, 20}},
      {"area row 4 is all margin", {0, 10, 1, 0, 4, 0, -1}, e, {}},
      {"columns past the area show nothing", {0, 2, 1, 0, 2, 10, -1}, e, {}},
      {"a size not given comes from the image", {0, 1, 1, 0, 0, 0, -1}, {1, nullptr, 10, 40, 0, 0, 1},
       {true, 0, 0, 10, 20, 0, 0, 10, 20}},
      {"more than 65535 columns draw nothing", {0, 1, 1, 0, 0, 0, -1}, {1, nullptr, 200, 100, 70000, 1, 1}, {}},
      {"an image without size draws nothing", {0, 1, 1, 0, 0, 0, -1}, {1, nullptr, 0, 100, 1, 1, 1}, {}},
  };
  for (auto& c : cases) {
    holderArea a = holderRegion(c.run, c.entry, 10, 20);
    EXPECT_EQ(a.visible, c.want.visible) << c.name;
    if (!a.visible || !c.want.visible) continue;
    EXPECT_EQ((std::array{a.sx, a.sy, a.sw, a.sh}), (std::array{c.want.sx, c.want.sy, c.want.sw, c.want.sh})) << c.name;
    EXPECT_EQ((std::array{a.dx, a.dy, a.dw, a.dh}), (std::array{c.want.dx, c.want.dy, c.want.dw, c.want.dh})) << c.name;
  }
}

TEST(Holder, EntryOfAPlacement) {
  std::vector<virtualImage> list{{7, nullptr, 1, 1, 0, 0, 1}, {3, nullptr, 1, 1, 0, 0, 1}, {5, nullptr, 1, 1, 0, 0, 1}};
  EXPECT_EQ(holderEntry(list, 0)->id, 3u) << "placement 0: the smallest id";
  EXPECT_EQ(holderEntry(list, 5)->id, 5u);
  EXPECT_EQ(holderEntry(list, 4), nullptr);
  EXPECT_EQ(holderEntry({}, 0), nullptr);
}

}  // namespace
}  // namespace ruvo::plugins::terminal
