#include "ruvo/internal/scene/atlas.h"

#include <gtest/gtest.h>

namespace ruvo::scene {
namespace {

std::tuple<int, int, bool> at(int x, int y) { return {x, y, true}; }

TEST(Atlas, Shelves) {
  Atlas a(1, 256);
  EXPECT_EQ(a.Generation(), 1u);
  EXPECT_EQ(a.Version(), 0u);
  EXPECT_FALSE(std::get<2>(a.Alloc(256, 10)));
  EXPECT_EQ(a.Alloc(255, 10), at(0, 0));  // shelf of 12 rows (q = 4)
  // Height 13 needs 14 rows: a new shelf of 16.
  EXPECT_EQ(a.Alloc(10, 13), at(0, 12));
  EXPECT_EQ(a.Alloc(10, 13), at(11, 12));
  // Height 9 fits the 12-row shelf (10 ≤ 12 ≤ 9 + 2 + 3) but it is full
  // (256 − 256 columns left); it fits the 16-row one? 16 > 14: no; new shelf.
  EXPECT_EQ(a.Alloc(10, 9), at(0, 28));
  EXPECT_EQ(a.Alloc(5, 9), at(11, 28));
}

TEST(Atlas, BestFitPrefersSmallestShelf) {
  Atlas a(1, 256);
  EXPECT_EQ(a.Alloc(10, 13), at(0, 0));  // 16 rows
  EXPECT_EQ(a.Alloc(10, 10), at(0, 16));  // 12 rows
  // Height 11 (needs 12): fits both; takes the 12-row shelf.
  EXPECT_EQ(a.Alloc(10, 11), at(11, 16));
  // Height 9 reuses the 12-row shelf too.
  EXPECT_EQ(a.Alloc(10, 9), at(22, 16));
}

TEST(Atlas, HugeOrNegativeCellsDoNotFit) {
  Atlas a(1, 256);
  EXPECT_FALSE(std::get<2>(a.Alloc(2147483647, 1)));
  EXPECT_FALSE(std::get<2>(a.Alloc(1, 2147483647)));
  EXPECT_FALSE(std::get<2>(a.AllocTransient(-1, 3)));
  EXPECT_FALSE(a.Repack({IntRect::Of(0, 0, 300, 2)}).second);
}

TEST(Atlas, TallCellsAndFreeBand) {
  Atlas a(1, 256);
  EXPECT_EQ(a.Alloc(10, 255), at(0, 0));
  Atlas b(1, 256);
  EXPECT_EQ(b.Alloc(10, 10), at(0, 0));
  EXPECT_FALSE(std::get<2>(b.Alloc(10, 255)));  // the free band has 244 rows
}

TEST(Atlas, TransientFromTheBottom) {
  Atlas a(1, 64);
  EXPECT_EQ(a.AllocTransient(10, 10), at(0, 52));
  EXPECT_EQ(a.AllocTransient(10, 10), at(11, 52));
  EXPECT_EQ(a.AllocTransient(10, 20), at(0, 28));
  // Permanent cells stop where the transient ones start.
  EXPECT_EQ(a.Alloc(10, 20), at(0, 0));
  EXPECT_FALSE(std::get<2>(a.Alloc(10, 10)));  // 4 rows left between 24 and 28
  a.ResetTransient();
  EXPECT_EQ(a.Alloc(10, 10), at(0, 24));
  EXPECT_EQ(a.AllocTransient(10, 10), at(0, 52));
}

TEST(Atlas, PutClearsGuttersAndLogs) {
  Atlas a(1, 8);
  std::fill(a.Pix.begin(), a.Pix.end(), 0xee);
  std::vector<uint8_t> src{1, 2, 9, 3, 4, 9};
  a.Put(1, 1, 2, 2, src.data(), src.size(), 3);
  EXPECT_EQ(a.Pix[1 * 8 + 1], 1);
  EXPECT_EQ(a.Pix[1 * 8 + 2], 2);
  EXPECT_EQ(a.Pix[1 * 8 + 3], 0);  // gutter column
  EXPECT_EQ(a.Pix[2 * 8 + 2], 4);
  EXPECT_EQ(a.Pix[3 * 8 + 1], 0);  // gutter row
  EXPECT_EQ(a.Pix[3 * 8 + 3], 0);
  EXPECT_EQ(a.Pix[3 * 8 + 4], 0xee);
  EXPECT_EQ(a.Pix[1 * 8 + 4], 0xee);
  EXPECT_EQ(a.Version(), 1u);
  auto [r, all] = a.Changes(1, 0);
  EXPECT_FALSE(all);
  EXPECT_EQ(r, (std::vector<IntRect>{IntRect::Of(1, 1, 4, 4)}));
  // At the far edge the gutters fall outside and are cut.
  a.Put(6, 6, 2, 2, src.data(), src.size(), 3);
  EXPECT_EQ(a.Changes(1, 1).first, (std::vector<IntRect>{IntRect::Of(6, 6, 8, 8)}));
  // A cell outside the atlas or a short source writes nothing.
  a.Put(7, 7, 2, 2, src.data(), src.size(), 3);
  a.Put(0, 0, 2, 2, src.data(), 4, 3);
  EXPECT_EQ(a.Version(), 2u);
}

TEST(Atlas, Changes) {
  Atlas a(4, 64);
  std::vector<uint8_t> px(4 * 4, 7);
  for (int i = 0; i < 10; i++) a.Put(i * 5, 0, 1, 1, px.data(), px.size(), 4);
  EXPECT_EQ(a.Changes(1, 10), std::make_pair(std::vector<IntRect>{}, false));
  auto [r, all] = a.Changes(1, 7);
  EXPECT_FALSE(all);
  EXPECT_EQ(r, (std::vector<IntRect>{IntRect::Of(35, 0, 37, 2), IntRect::Of(40, 0, 42, 2),
                                     IntRect::Of(45, 0, 47, 2)}));
  EXPECT_TRUE(a.Changes(2, 7).second);  // another generation
  // 40 puts since a remembered version: their union.
  uint64_t v = a.Version();
  for (int i = 0; i < 40; i++) a.Put(i, 10 + i % 3, 1, 1, px.data(), px.size(), 4);
  auto [u, uall] = a.Changes(1, v);
  EXPECT_FALSE(uall);
  EXPECT_EQ(u, (std::vector<IntRect>{IntRect::Of(0, 10, 41, 14)}));
  // The log keeps its newest 256 entries once it passes 512.
  for (int i = 0; i < 500; i++) a.Put(0, 0, 1, 1, px.data(), px.size(), 4);
  EXPECT_TRUE(a.Changes(1, 5).second);
  EXPECT_FALSE(a.Changes(1, a.Version() - 100).second);
}

TEST(Atlas, GrowKeepsPermanentCells) {
  Atlas a(1, 16);
  auto [x, y, ok] = a.Alloc(3, 3);
  ASSERT_TRUE(ok);
  std::vector<uint8_t> px(9, 5);
  a.Put(x, y, 3, 3, px.data(), px.size(), 3);
  a.AllocTransient(3, 3);
  uint64_t gen = a.Generation(), ver = a.Version();
  ASSERT_TRUE(a.Grow());
  EXPECT_EQ(a.W, 32);
  EXPECT_EQ(a.Pix[1 * 32 + 2], 5);
  EXPECT_EQ(a.Generation(), gen + 1);
  EXPECT_EQ(a.Version(), ver + 1);
  EXPECT_TRUE(a.Changes(gen, ver).second);
  EXPECT_EQ(a.AllocTransient(3, 3), at(0, 28));  // transient shelves were dropped
  Atlas big(1, 1);
  big.W = 4096, big.H = 2048;  // as if grown unevenly
  big.Pix.assign(size_t(4096) * 2048, 0);
  EXPECT_TRUE(big.Grow());
  EXPECT_EQ(big.W, 4096);
  EXPECT_EQ(big.H, 4096);
  EXPECT_FALSE(big.Grow());
}

TEST(Atlas, Repack) {
  Atlas a(1, 32);
  std::vector<uint8_t> px(25, 0);
  std::vector<IntRect> cells;
  for (int i = 0; i < 4; i++) {
    int h = 2 + i;
    auto [x, y, ok] = a.Alloc(4, h);
    ASSERT_TRUE(ok);
    std::fill(px.begin(), px.end(), uint8_t(10 + i));
    a.Put(x, y, 4, h, px.data(), px.size(), 4);
    if (i != 1) cells.push_back(IntRect::Of(x, y, x + 4, y + h));  // cell 1 died
  }
  uint64_t gen = a.Generation();
  auto [pos, ok] = a.Repack(cells);
  ASSERT_TRUE(ok);
  ASSERT_EQ(pos.size(), 3u);
  EXPECT_EQ(pos[2], (IntPoint{0, 0}));  // the tallest first
  EXPECT_EQ(a.Generation(), gen + 1);
  const uint8_t want[3] = {10, 12, 13};
  for (size_t i = 0; i < 3; i++)
    EXPECT_EQ(a.Pix[size_t(pos[i].Y) * 32 + size_t(pos[i].X)], want[i]) << i;
  // Cells that cannot fit leave everything as it was.
  auto before = a.Pix;
  uint64_t v = a.Version();
  std::vector<IntRect> many(40, IntRect::Of(0, 0, 8, 8));
  auto [none, fits] = a.Repack(many);
  EXPECT_FALSE(fits);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(a.Pix, before);
  EXPECT_EQ(a.Version(), v);
  EXPECT_EQ(a.Generation(), gen + 1);
}

TEST(Atlas, Reset) {
  Atlas a(1, 16);
  a.Alloc(4, 4);
  std::vector<uint8_t> px(16, 3);
  a.Put(0, 0, 4, 4, px.data(), px.size(), 4);
  a.Reset();
  EXPECT_EQ(std::count(a.Pix.begin(), a.Pix.end(), 0), 256);
  EXPECT_EQ(a.Alloc(4, 4), at(0, 0));
  EXPECT_EQ(a.Generation(), 2u);
}

}  // namespace
}  // namespace ruvo::scene
