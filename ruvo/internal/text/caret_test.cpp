#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

#include "ruvo/internal/text/engine.h"
#include "ruvo/internal/text/fixture_test.h"
#include "ruvo/internal/text/testengine.h"

namespace ruvo::text {
namespace {

struct Caret : testSystem {};

TEST_F(Caret, SoftWrapAffinity) {
  LayoutPtr l = sys->Layout(req("aaaa bbbb", 30));
  ASSERT_EQ(l->Lines.size(), 2u);
  ASSERT_EQ(l->Lines[0].End, 5);
  auto down = l->CaretAt({5, 0});
  EXPECT_FLOAT_EQ(down.x, 0);
  EXPECT_FLOAT_EQ(down.y, 10);
  auto up = l->CaretAt({5, 1});
  EXPECT_FLOAT_EQ(up.x, 20);
  EXPECT_FLOAT_EQ(up.y, 0);
  EXPECT_EQ(l->LineAt(5), 1);
  EXPECT_FLOAT_EQ(l->Caret(5).y, 10);
}

TEST_F(Caret, HardBreakKeepsTheLineFeedOnItsLine) {
  LayoutPtr l = sys->Layout(req("ab\ncd"));
  for (uint8_t aff : {0, 1}) {
    auto c = l->CaretAt({2, aff});
    EXPECT_FLOAT_EQ(c.y, 0);
    EXPECT_FLOAT_EQ(c.x, 10);
  }
  EXPECT_EQ(l->LineAt(3), 1);
  EXPECT_EQ(l->LineAt(99), 1);
  auto far = l->Caret(-4);
  EXPECT_FLOAT_EQ(far.x, 0);
  EXPECT_FLOAT_EQ(far.y, 0);
}

TEST_F(Caret, LigatureSharesItsWidth) {
  LayoutPtr l = sys->Layout(req("ffix"));
  ASSERT_EQ(l->Lines[0].Glyphs.size(), 2u);
  EXPECT_EQ(l->Lines[0].Glyphs[0].Runes, 3);
  for (int i = 0; i <= 4; i++) EXPECT_FLOAT_EQ(l->Caret(i).x, 5.0f * float(i)) << i;
  // Half of the ligature from its left.
  auto r = l->Selection(0, 1);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_FLOAT_EQ(r[0].X, 0);
  EXPECT_FLOAT_EQ(r[0].W, 5);
  // A combining mark is one grapheme: no stop inside it.
  LayoutPtr m = sys->Layout(req("e\u0301x"));
  std::set<int> stops;
  for (const caretStop& s : m->visualStopsForTest(0)) stops.insert(s.position.Index);
  EXPECT_EQ(stops, (std::set<int>{0, 2, 3}));
}

// "ab" + Hebrew alef bet + "cd": visually a b BET ALEF c d, each 5 wide.
TEST_F(Caret, BidiStopsAndMoves) {
  LayoutPtr l = sys->Layout(req("ab\u05d0\u05d1cd"));
  const Line& ln = l->Lines[0];
  ASSERT_EQ(ln.Glyphs.size(), 6u);
  EXPECT_EQ(ln.Glyphs[2].Cluster, 3);
  EXPECT_TRUE(ln.Glyphs[2].RTL);
  // Index 2 sits at two places: downstream after ALEF's right edge, upstream
  // at b's trailing edge.
  EXPECT_FLOAT_EQ(l->CaretAt({2, 0}).x, 20);
  EXPECT_FLOAT_EQ(l->CaretAt({2, 1}).x, 10);
  std::vector<CaretPosition> want{{1, 1}, {2, 1}, {3, 0}, {2, 0}, {5, 1}, {6, 1}};
  CaretPosition p{0, 0};
  float lastX = l->CaretAt(p).x;
  for (const CaretPosition& w : want) {
    p = l->MoveCaret(p, 1);
    EXPECT_EQ(p, w);
    float x = l->CaretAt(p).x;
    EXPECT_GT(x, lastX);
    lastX = x;
  }
  EXPECT_EQ(l->MoveCaret(p, 1), p);  // the right end of the only line
  // And back again, taking the stops whose arrival is leftward.
  CaretPosition q = l->MoveCaret(p, -5);
  EXPECT_FLOAT_EQ(l->CaretAt(q).x, 25);
  EXPECT_EQ(q, (CaretPosition{5, 0}));
  EXPECT_EQ(l->MoveCaret(p, 0), p);

  EXPECT_EQ(l->PositionAt(12, 5), (CaretPosition{2, 1}));
  EXPECT_EQ(l->PositionAt(19, 5), (CaretPosition{2, 0}));
  EXPECT_EQ(l->IndexAt(14, 5), 3);

  EXPECT_EQ(l->SelectionRanges({0, 0}, {2, 1}), (std::vector<Range>{{0, 2}}));
  EXPECT_EQ(l->SelectionRanges({0, 0}, {4, 0}), (std::vector<Range>{{0, 4}}));
  // Visually from b's right edge to ALEF's right edge: the Hebrew pair only.
  EXPECT_EQ(l->SelectionRanges({2, 1}, {2, 0}), (std::vector<Range>{{2, 4}}));
}

TEST_F(Caret, MovesAcrossLines) {
  LayoutPtr l = sys->Layout(req("ab\ncd"));
  EXPECT_EQ(l->MoveCaret({3, 0}, -1), (CaretPosition{2, 1}));
  EXPECT_EQ(l->MoveCaret({2, 1}, 1), (CaretPosition{3, 0}));
  // Right-to-left lines: leftward goes to the next line.
  LayoutPtr r = sys->Layout(req("\u05d0\u05d1\n\u05d2\u05d3"));
  ASSERT_TRUE(r->Lines[0].RTL);
  // The leftmost stop of the first line is its end (index 2).
  CaretPosition leftmost = r->PositionAt(-100, 1);
  CaretPosition next = r->MoveCaret(leftmost, -1);
  EXPECT_EQ(r->LineAt(next.Index), 1);
  EXPECT_FLOAT_EQ(r->CaretAt(next).x, r->Lines[1].X + r->Lines[1].Width);
  CaretPosition back = r->MoveCaret(r->PositionAt(1000, 15), 1);
  EXPECT_EQ(r->LineAt(back.Index), 0);
}

TEST_F(Caret, SelectionAcrossThreeLines) {
  LayoutPtr l = sys->Layout(req("ab\ncd\nef"));
  auto r = l->Selection(1, 7);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_FLOAT_EQ(r[0].X, 5);
  EXPECT_NEAR(r[0].W, 5 + 10.0f / 3, 1e-5);
  EXPECT_FLOAT_EQ(r[1].X, 0);
  EXPECT_NEAR(r[1].W, 10 + 10.0f / 3, 1e-5);
  EXPECT_FLOAT_EQ(r[2].W, 5);
  EXPECT_FLOAT_EQ(r[2].Y, 20);
  auto c = l->SelectionOn(7, 1, true);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_NEAR(c[2].W, 10 + 10.0f / 3, 1e-5);  // the selection goes on: a mark
  EXPECT_EQ(l->SelectionRanges({1, 0}, {7, 0}), (std::vector<Range>{{1, 7}}));
}

TEST_F(Caret, EmptyLayoutAnswersZeros) {
  Layout l;
  EXPECT_EQ(l.LineAt(0), -1);
  EXPECT_EQ(l.IndexAt(3, 3), 0);
  EXPECT_EQ(l.PositionAt(3, 3), (CaretPosition{}));
  EXPECT_EQ(l.MoveCaret({2, 1}, 1), (CaretPosition{2, 1}));
  EXPECT_TRUE(l.SelectionRanges({0, 0}, {1, 0}).empty());
  EXPECT_TRUE(l.Selection(0, 4).empty());
  EXPECT_FLOAT_EQ(l.Caret(2).h, 0);
}

// Layouts from the cache are shared; the caret data they fill on first use
// must be safe to ask for from several threads at once. Each kind of query
// runs alone on a layout nobody asked before, so that no other query's lock
// orders the threads (run under ThreadSanitizer to see a race).
TEST_F(Caret, SharedLayoutFromManyThreads) {
  using query = std::function<float(const Layout&, int, int)>;
  std::vector<query> queries{
      [](const Layout& l, int i, int) { return l.CaretAt({i, uint8_t(i % 2)}).x; },
      [](const Layout& l, int i, int) { return l.Caret(i).x; },
      [](const Layout& l, int i, int t) { return float(l.MoveCaret({i, 0}, t % 2 ? 1 : -1).Index); },
      [](const Layout& l, int i, int) { return float(l.SelectionRanges({i, 0}, {i + 7, 0}).size()); },
      [](const Layout& l, int i, int) { return float(l.Selection(i, i + 9).size()); },
      [](const Layout& l, int i, int) { return float(l.PositionAt(float(i), 12).Index); },
      [](const Layout& l, int i, int) { return float(l.IndexAt(float(i), 25)); },
  };
  for (size_t q = 0; q < queries.size(); q++) {
    std::string text;
    for (int i = 0; i < 40; i++) text += "word \u05d0\u05d1\u05d2 " + std::to_string(q);
    Params p = req(text, 120);
    sys->Layout(p);
    std::vector<std::thread> ts;
    std::vector<float> sums(4, 0);
    for (int t = 0; t < 4; t++)
      ts.emplace_back([&, t] {
        LayoutPtr mine = sys->Layout(p);  // the same cached layout
        float s = 0;
        for (int i = 0; i < int(mine->Runes.size()); i += 3) s += queries[q](*mine, i, t);
        sums[size_t(t)] = s;
      });
    for (auto& t : ts) t.join();
    EXPECT_EQ(sums[0], sums[2]) << q;
    EXPECT_EQ(sums[1], sums[3]) << q;
  }
}

}  // namespace
}  // namespace ruvo::text
