/*
 * Checks the merging of damage rectangles, the per-buffer history, the partial redraw region and
 * the pipeline fingerprints, with figures small enough to work out by hand. Merging and regions
 * use tables of independent cases, while the history and fingerprint tests are sequences in which
 * later steps rely on the state left by earlier ones. The fingerprint test feeds one unchanged
 * scene to a real Builder and Differ, so that a changed pipeline key is the sole source of new
 * damage.
 */
#include <gtest/gtest.h>

#include "ruvo/internal/gpu/builder_test.h"
#include "ruvo/internal/gpu/gpu.h"

namespace ruvo::gpu {
namespace {

using namespace testutil;
using scene::IntRect;

IntRect sq(int64_t x, int64_t y, int64_t s = 10) { return IntRect::Of(x, y, x + s, y + s); }

TEST(Damage, Merge) {
  struct Case {
    const char* name;
    std::vector<IntRect> in;
    std::vector<IntRect> want;
  };
  // In the fourth case the rectangle from 12 to 35 joins the first to span 0 to 35, which then
  // comes within 8 pixels of the one at 40. In the last, joining the squares at y 0 and y 30
  // wastes 400 - 200 = 200 pixels, against 1100 - 200 = 900 for neighbours in the row.
  Case cases[] = {
      {"gap of 7 merges", {sq(0, 0), sq(17, 0)}, {IntRect::Of(0, 0, 27, 10)}},
      {"gap of 8 stays", {sq(0, 0), sq(18, 0)}, {sq(0, 0), sq(18, 0)}},
      {"empty adds nothing", {sq(0, 0), IntRect::Of(5, 5, 5, 9)}, {sq(0, 0)}},
      {"a merge that reaches another merges again",
       {sq(0, 0), sq(40, 0), IntRect::Of(12, 0, 35, 10)},
       {IntRect::Of(0, 0, 50, 10)}},
      {"nine far apart: the least wasteful pair joins",
       {sq(0, 0), sq(100, 0), sq(200, 0), sq(300, 0), sq(400, 0), sq(500, 0), sq(600, 0),
        sq(700, 0), sq(0, 30)},
       {sq(100, 0), sq(200, 0), sq(300, 0), sq(400, 0), sq(500, 0), sq(600, 0), sq(700, 0),
        IntRect::Of(0, 0, 10, 40)}},
  };
  for (const Case& c : cases) {
    std::vector<IntRect> list;
    for (const IntRect& r : c.in) addRect(list, r);
    EXPECT_EQ(list, c.want) << c.name;
  }
}

TEST(Damage, Ages) {
  Ages a;
  std::vector<uintptr_t> forgotten;
  a.Forget = [&](uintptr_t id) { forgotten.push_back(id); };
  for (uintptr_t id = 1; id <= 4; id++)
    EXPECT_FALSE(a.Take(id).second) << "new buffers are drawn whole";
  std::vector<IntRect> d = {sq(0, 0)};
  a.Add(d, false);
  auto [r1, ok1] = a.Take(1);
  EXPECT_TRUE(ok1);
  // r1 views storage inside a, so it is compared before the next Take overwrites it.
  EXPECT_EQ(std::vector<IntRect>(r1.begin(), r1.end()), d);
  EXPECT_TRUE(a.Take(1).first.empty()) << "taking empties the history";
  // A fifth buffer replaces the least recently taken one (2).
  EXPECT_FALSE(a.Take(5).second);
  EXPECT_EQ(forgotten, (std::vector<uintptr_t>{2}));
  EXPECT_FALSE(a.Has(2));
  EXPECT_TRUE(a.Has(5));
  // An invalid diff makes every buffer whole once.
  a.Add(d, true);
  // The valid diff that follows must not undo the whole flag.
  a.Add(d, false);
  for (uintptr_t id : {1, 3, 4, 5}) EXPECT_FALSE(a.Take(id).second) << id;
  a.Add(d, false);
  for (uintptr_t id : {1, 3, 4, 5}) EXPECT_TRUE(a.Take(id).second) << id;
  a.Reset();
  // Buffer 2 from the replacement above, plus the four still held.
  EXPECT_EQ(forgotten.size(), 5u);
  EXPECT_FALSE(a.Has(1));
}

TEST(Damage, Parts) {
  struct Case {
    const char* name;
    std::vector<IntRect> damage;
    bool partial;
    std::string text;
  };
  Case cases[] = {
      {"exactly half", {IntRect::Of(0, 0, 50, 100)}, false, "50×100 at 0,0"},
      {"just under half", {IntRect::Of(0, 0, 49, 100)}, true, "49×100 at 0,0"},
      {"clipped to the frame", {IntRect::Of(-50, -50, 10, 20)}, true, "10×20 at 0,0"},
      {"two rectangles",
       {IntRect::Of(10, 20, 20, 30), IntRect::Of(60, 60, 70, 70)},
       true,
       "2 rectangles of 200 pixels in 60×50 at 10,20"},
  };
  for (const Case& c : cases) {
    Part p;
    EXPECT_EQ(p.Set(c.damage, 100, 100, nullptr), c.partial) << c.name;
    EXPECT_EQ(p.String(), c.text) << c.name;
  }
  // Growth repeats until nothing new is added: each call widens by 5 up to 40.
  Part p;
  int calls = 0;
  auto grow = [&](std::vector<IntRect> rs) {
    calls++;
    for (IntRect& r : rs) r.Max.X = std::min<int64_t>(r.Max.X + 5, 40);
    return rs;
  };
  EXPECT_TRUE(p.Set(std::vector<IntRect>{IntRect::Of(0, 0, 10, 10)}, 100, 100, grow));
  EXPECT_EQ(p.Rects, (std::vector<Scissor>{{0, 0, 40, 10}}));
  // Six calls move the right edge from 10 to 40, and a seventh that adds nothing ends the loop.
  EXPECT_EQ(calls, 7);
}

TEST(Damage, PipelinesAddChangedOps) {
  scene::Scene s = frame({fill({0, 0, 10, 10}), fill({100, 0, 10, 10})});
  Builder b;
  b.Build(s, lookup());
  scene::Differ d;
  d.Reach = 2;
  auto first = d.Diff(s);
  EXPECT_FALSE(first.second);
  d.Remember(s);
  Pipelines p;
  uint64_t k = 1;
  auto key = [&](size_t) { return k; };
  // With ok false the damage comes back unchanged, but the fingerprints are stored for the next
  // comparison.
  p.Damage(b, key, d, {}, false);
  p.Remember();
  // Same scene, the same pipelines: nothing to add.
  auto [damage, ok] = d.Diff(s);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(p.Damage(b, key, d, {damage.begin(), damage.end()}, true).empty());
  p.Remember();
  // A specialised pipeline now draws both: both ops' bounds are added.
  k = 2;
  auto grown = p.Damage(b, key, d, {}, true);
  EXPECT_EQ(grown, (std::vector<IntRect>{d.Bounds()[0], d.Bounds()[1]}));
  // Operations without instances keep a zero fingerprint.
  EXPECT_NE(p.Keys()[0], 0u);
}

}  // namespace
}  // namespace ruvo::gpu
