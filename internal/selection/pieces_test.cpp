#include "internal/selection/pieces.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/utf/utf.h"
#include "internal/kit/kit_test_fixture.h"
#include "internal/selection/controller.h"
#include "internal/selection/fake_shaper_test.h"
#include "internal/selection/rows_test.h"
#include "internal/selection/segment.h"
#include "testing/heap.h"

namespace nadro::selection {
namespace {

std::string piecesText(const Block& b, const pieceCut& c, size_t p) {
  return pieceBlock(b, c.at[p], c.at[p + 1]).Text();
}

// Cuts with a limit of 16 code points: every piece is at most that long
// (an object's span is never cut, so one can make its piece longer), the
// pieces' blocks join to the block's text, no cut falls inside a grapheme
// cluster or an object's span, and a cut goes after the last line end, else
// the last space, in the piece's second half.
TEST(Pieces, Cuts) {
  struct tc {
    const char* name;
    std::vector<std::string> spans;
    int objectSpan;  // -1: none
    std::vector<std::string> want;
  } cases[] = {
      {"words", {"alpha beta gamma delta epsilon zeta eta theta"}, -1,
       {"alpha beta ", "gamma delta ", "epsilon zeta ", "eta theta"}},
      {"lines before spaces", {"one two\nthree four five six\nseven"}, -1, {"one two\nthree ", "four five six\n", "seven"}},
      {"no break", {std::string(40, 'x')}, -1, {std::string(16, 'x'), std::string(16, 'x'), std::string(8, 'x')}},
      {"combining marks", {"aaaaaaaaaaaaaae\u0301\u0301bbbbb"}, -1, {"aaaaaaaaaaaaaa", "e\u0301\u0301bbbbb"}},
      {"flags", {"\U0001F1EB\U0001F1F7\U0001F1EB\U0001F1F7\U0001F1EB\U0001F1F7\U0001F1EB\U0001F1F7\U0001F1EB\U0001F1F7"
                 "\U0001F1EB\U0001F1F7\U0001F1EB\U0001F1F7\U0001F1EB\U0001F1F7\U0001F1EB\U0001F1F7"},
       -1, {}},
      {"spans", {"abc def ", "ghi jkl mno pqr stu ", "vwx"}, -1, {"abc def ghi jkl ", "mno pqr stu vwx"}},
      {"object span", {"aaaaaaaaaaaa", "OBJECTOBJECTOBJECT", "bb"}, 1, {"aaaaaaaaaaaa", "OBJECTOBJECTOBJECT", "bb"}},
      {"invalid bytes", {"ab\xff\xfe" "cdefghijklmnopqrstu"}, -1, {"ab\xff\xfe" "cdefghijklmn", "opqrstu"}},
      {"carriage return and line feed", {"aaaaaaaaaaaaaaa\r\nbbbb"}, -1, {"aaaaaaaaaaaaaaa", "\r\nbbbb"}},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    Block b;
    for (const std::string& s : c.spans) b.Spans.push_back(plainSpan(s));
    if (c.objectSpan >= 0) b.Objects.push_back({c.objectSpan, 30, 10, 3});
    pieceCut cut = cutPieces(b, 16);
    ASSERT_GE(cut.at.size(), 2u);
    const std::u32string runes = base::utf::Runes(b.Text());
    EXPECT_EQ(cut.at.front().rune, 0);
    EXPECT_EQ(cut.at.back().rune, int(runes.size()));
    std::vector<uint8_t> starts = graphemeStarts(runes);
    std::string joined;
    std::vector<std::string> got;
    for (size_t p = 0; p + 1 < cut.at.size(); p++) {
      got.push_back(piecesText(b, cut, p));
      joined += got.back();
      int from = cut.at[p].rune, to = cut.at[p + 1].rune;
      EXPECT_LT(from, to) << p;
      EXPECT_EQ(int(base::utf::RuneCount(got.back())), to - from) << p;
      if (c.objectSpan < 0) {
        EXPECT_LE(to - from, 16) << p;
      }
      EXPECT_TRUE(starts[size_t(from)]) << "cut inside a cluster at " << from;
    }
    EXPECT_EQ(joined, b.Text());
    if (!c.want.empty()) {
      EXPECT_EQ(got, c.want);
    }
    if (c.objectSpan >= 0) {
      // The object stays with its whole span in one piece.
      size_t with = 0;
      for (size_t p = 0; p + 1 < cut.at.size(); p++) {
        Block pb = pieceBlock(b, cut.at[p], cut.at[p + 1]);
        for (const Object& o : pb.Objects) {
          with++;
          EXPECT_EQ(pb.Spans[size_t(o.Span)].Text, c.spans[size_t(c.objectSpan)]);
        }
      }
      EXPECT_EQ(with, 1u);
    }
  }
}

// The cut rule in its plainest form, for texts of ASCII, U+00E9 and the
// combining U+0301 in spans without objects: code points where pieces start.
std::vector<int> plainCuts(const std::u32string& r, int limit) {
  auto joins = [](char32_t a, char32_t b) { return b == 0x301 || (a == U'\r' && b == U'\n'); };
  std::vector<int> cuts = {0};
  int start = 0, lastLine = 0, lastSpace = 0;
  bool open = false;
  for (int n = 0; n < int(r.size()); n++) {
    if (open && joins(r[size_t(n) - 1], r[size_t(n)])) lastSpace = 0;
    open = false;
    if (n - start >= limit) {
      int cut = n;
      if (lastLine > start + limit / 2) cut = lastLine;
      else if (lastSpace > start + limit / 2) cut = lastSpace;
      else
        while (cut - 1 > start + 1 && joins(r[size_t(cut) - 1], r[size_t(cut)])) cut--;
      cuts.push_back(cut);
      start = cut;
    }
    if (r[size_t(n)] == U'\n') lastLine = n + 1;
    else if (r[size_t(n)] == U' ' || r[size_t(n)] == U'\t') lastSpace = n + 1, open = true;
  }
  cuts.push_back(int(r.size()));
  return cuts;
}

// Long ASCII runs are passed in one go: the cuts at the full piece length
// are those of the plain rule, for words, lines, no breaks, several spans,
// letters of two bytes among them and a cluster across the cut.
TEST(Pieces, LongRunsCutByTheRule) {
  auto words = [](size_t n, size_t every) {
    std::string s;
    for (size_t i = 0; s.size() < n; i++) s += i % every == every - 1 ? "word\n" : "word ";
    return s;
  };
  std::string accents;
  for (int i = 0; i < 30000; i++) accents += i % 97 == 0 ? "\u00e9" : i % 13 == 0 ? " " : "q";
  struct tc {
    const char* name;
    std::vector<std::string> spans;
  } cases[] = {
      {"words", {words(50000, 1000000)}},
      {"lines", {words(50000, 37)}},
      {"no break", {std::string(50000, 'x')}},
      {"spans", {words(9000, 1000000), std::string(9000, 'y'), words(20000, 11)}},
      {"last space far before the cut", {words(3000, 1000000) + std::string(20000, 'z')}},
      {"last line far before the cut", {std::string(2500, 'a') + "\n" + words(20000, 1000000)}},
      {"letters of two bytes", {accents}},
      {"space then a mark at the cut's end", {std::string(kPieceRunes - 10, 'z') + " \u0301" + std::string(kPieceRunes, 'z')}},
      {"cluster at the cut", {std::string(kPieceRunes - 1, 'z') + "e\u0301\u0301" + std::string(kPieceRunes, 'z')}},
      {"carriage return and line feed", {std::string(3000, 'z') + "\r\n" + std::string(kPieceRunes, 'z')}},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    Block b;
    for (const std::string& s : c.spans) b.Spans.push_back(plainSpan(s));
    const pieceCut cut = cutPieces(b);
    std::vector<int> got;
    for (const pieceAt& at : cut.at) got.push_back(at.rune);
    EXPECT_EQ(got, plainCuts(base::utf::Runes(b.Text()), kPieceRunes));
    std::string joined;
    for (size_t p = 0; p + 1 < cut.at.size(); p++) joined += piecesText(b, cut, p);
    EXPECT_EQ(joined, b.Text());
  }
}

// Heights of pieces not laid out are estimated from their lines and the
// advance measured so far; a piece laid out takes its real height, and the
// rest follow the measured advance.
TEST(Pieces, HeightsEstimatedThenMeasured) {
  auto sh = std::make_shared<fakeShaper>();
  Block b;
  // Three pieces of kPieceRunes and a short one; no space, 40 to a line at
  // 400 (the fake shaper's glyphs are 10 wide), lines 20 high.
  b.Spans.push_back(plainSpan(std::string(3 * kPieceRunes + 100, 'x')));
  Long g(b, {}, sh);
  g.Begin(400);
  ASSERT_EQ(g.Pieces(), 4);
  EXPECT_EQ(g.Shaped(), 0);
  EXPECT_TRUE(sh->calls.empty());
  const float lines = std::ceil(float(kPieceRunes) / 40);  // 103
  EXPECT_NE(g.Top(1), 20 * lines) << "the guess before anything is measured";
  LayoutPtr first = g.Piece(0);
  EXPECT_EQ(first->Height, 20 * lines);
  EXPECT_TRUE(g.Moved());
  EXPECT_FALSE(g.Moved());
  EXPECT_EQ(g.Shaped(), 1);
  EXPECT_EQ(g.Top(1), 20 * lines);
  EXPECT_EQ(g.Height(), 3 * 20 * lines + 20 * 3) << "the short piece: 100 code points, 3 lines";
  g.Piece(3);
  EXPECT_FALSE(g.Moved()) << "the estimate was right";
  // Another width: heights for it.
  g.Begin(800);
  EXPECT_EQ(g.Top(1), 20 * std::ceil(float(kPieceRunes) / 80));
  EXPECT_EQ(g.Piece(1)->Lines.size(), size_t(std::ceil(float(kPieceRunes) / 80)));
}

// A code block cut after line ends shows its lines as the whole block does:
// no empty line at a cut.
TEST(Pieces, CodeLinesAcrossCuts) {
  auto sh = std::make_shared<fakeShaper>();
  Block b;
  b.Kind = kCodeBlock;
  std::string text;
  for (int i = 0; i < 1000; i++) text += "line " + std::to_string(i) + "\n";
  text += "end";
  b.Spans.push_back(plainSpan(text));
  Long g(b, {}, sh);
  g.Begin(0);
  ASSERT_GT(g.Pieces(), 1);
  float estimated = g.Height();
  size_t lines = 0;
  for (int i = 0; i < g.Pieces(); i++) {
    LayoutPtr l = g.Piece(i);
    EXPECT_EQ(l->Height, float(l->Lines.size()) * 20);
    EXPECT_EQ(g.Top(i), float(lines) * 20) << i;
    lines += l->Lines.size();
  }
  EXPECT_EQ(lines, 1001u);
  EXPECT_EQ(g.Height(), estimated) << "an unwrapped block's height is known from its lines";
}

// The rows document with its row lengths told without copying the text.
class bigDoc : public rowsDoc {
 public:
  using rowsDoc::rowsDoc;
  int Runes(int row) const override { return int(base::utf::RuneCount(rows[size_t(row)].second)); }
};

// A row holding one 20 MB line in a 400 × 200 window on the fake shaper:
// the first frames shape only the pieces that show (and those next to them),
// a copy of the whole row gives back its exact text, scrolling to the end
// lays out the end, which answers the pointer, and dropping the row gives
// its memory back.
TEST(Pieces, TwentyMegabyteLine) {
  const size_t heap0 = testkit::LiveHeapBytes();
  const size_t size = size_t(20) << 20;
  std::string big;
  big.reserve(size);
  while (big.size() < size) big += "abcdefg ";
  kit::Win w{400, 200};
  auto sh = std::make_shared<fakeShaper>();
  Cache cache;
  cache.Shaper = sh;
  bigDoc doc({{"r0", "before"}, {"big", big}, {"r2", "after"}});
  Controller ctl;
  ui::ScrollState scroll;
  ctl.Doc = &doc;
  ctl.Scroll = &scroll;
  ctl.Now = [&] { return w.t->Now(); };
  std::string skip;  // a row not built, as one scrolled out of a list
  auto view = [&] {
    w.view = [&](ui::Context& c) {
      ctl.Begin(c);
      ui::Element s = ui::Scroll(c).FillWidth().Height(200).TrackScroll(&scroll);
      ctl.Surface(s);
      s.Children([&] {
        ui::Column(c).Children([&] {
          float width = ctl.Width(400);
          for (const auto& [key, text] : doc.rows) {
            if (key == skip) continue;
            Block b;
            b.Spans = {plainSpan(text)};
            ctl.LinkedText(c, key, 0, cache.Text(key, b, {}, width), {0, 0, 0, 255}, {});
          }
        });
      });
      ctl.End(c);
    };
  };
  auto show = [&] {
    view();
    w.settle();
  };
  auto shapedBytes = [&] {
    size_t n = 0;
    for (const auto& call : sh->calls) n += call.text.size();
    sh->calls.clear();
    return n;
  };
  // The row's painted pieces follow one another, in text and on screen,
  // also in a frame that laid them out only as it painted.
  auto contiguous = [&] {
    const Painted* prev = nullptr;
    for (const Painted& p : ctl.Painted()) {
      if (p.Row != "big") continue;
      if (prev) {
        EXPECT_EQ(p.Base, prev->Base + prev->Layout->Len());
        EXPECT_EQ(p.Rect.Y, prev->Rect.Y + prev->Rect.H);
      }
      prev = &p;
    }
    return prev != nullptr;
  };
  // Opened where, by the estimate before anything is measured (lines of
  // 400 / 6.5 code points), the first piece ends: it is really longer.
  scroll.Y = 20 + 20 * std::ceil(kPieceRunes * 6.5f / 400) - 100;
  view();
  w.t->Frame();
  EXPECT_TRUE(contiguous());
  w.settle();
  EXPECT_TRUE(contiguous());
  EXPECT_LE(shapedBytes(), size_t(4 * kPieceRunes));
  std::vector<Painted> painted = ctl.Painted();
  ASSERT_FALSE(painted.empty());

  // Copy of the whole row.
  w.click(2, 10);
  w.key(ruvo::platform::keys::A, ruvo::platform::ModCommand);
  w.key(ruvo::platform::Key(ruvo::platform::keys::A + 2), ruvo::platform::ModCommand);
  EXPECT_TRUE(w.host().clipboard == "before\n\n" + big + "\n\nafter") << "the clipboard holds " << w.host().clipboard.size()
                                                                    << " bytes";
  std::string().swap(w.host().clipboard);
  w.host().clipboardData = {};
  ctl.Sel = {};

  // The end.
  for (int i = 0; i < 4; i++) {
    scroll.Y = std::max(scroll.MaxY, 1.0f);
    show();
    w.settle();
  }
  EXPECT_LE(shapedBytes(), size_t(8 * kPieceRunes));
  EXPECT_TRUE(contiguous());
  painted = ctl.Painted();
  const Painted* last = nullptr;
  for (const Painted& p : painted)
    if (p.Row == "big" && p.Base + p.Layout->Len() == int(size)) last = &p;
  ASSERT_TRUE(last) << "the row's end is painted";
  const Line& ln = last->Layout->Lines.back();
  w.click(last->Rect.X + 2, last->Rect.Y + ln.Y + ln.H / 2);
  EXPECT_EQ(ctl.Sel.Anchor, (Point{"big", last->Base + ln.Start}));

  // Scrolled out of the list: its pieces go, and come back when it shows.
  Block whole;
  whole.Spans = {plainSpan(big)};
  LongPtr g = cache.Text("big", whole, {}, ctl.Width(400)).Many;
  ASSERT_TRUE(g);
  EXPECT_GT(g->KeptRunes(), 0);
  skip = "big";
  show();
  EXPECT_EQ(g->KeptRunes(), 0);
  skip.clear();
  show();
  w.settle();
  EXPECT_GT(g->KeptRunes(), 0);
  EXPECT_LE(shapedBytes(), size_t(8 * kPieceRunes));
  whole = {};
  g = nullptr;

  // Dropped with its row.
  const size_t shown = testkit::LiveHeapBytes();
  EXPECT_LT(shown - heap0, 6 * size) << "the text and its copies, not its shaping";
  // Swapped, not assigned: an assigned string keeps its buffer.
  decltype(doc.rows)({{"r0", "before"}, {"r2", "after"}}).swap(doc.rows);
  cache.Drop("big");
  ctl.Sel = {};
  scroll.Y = 0;
  std::string().swap(big);
  for (int i = 0; i < 2; i++) {
    show();
    w.settle();
  }
  EXPECT_LT(testkit::LiveHeapBytes(), heap0 + (size_t(4) << 20));
}

// A block with an Id is known again by it: the cache holds it for a block
// of the same Id, objects, kind and style without spans, which then gets
// the same layout; anything else differing is not held. So are pieces made
// elsewhere and adopted, which the cache does not cut again and which shape
// with its shaper.
TEST(Cache, HoldsABlockByItsId) {
  auto sh = std::make_shared<fakeShaper>();
  Block whole;
  whole.Spans = {plainSpan(std::string(3 * kPieceRunes, 'w')), plainSpan("OBJ")};
  whole.Objects = {{1, 30, 10, 3}};
  whole.Id = 7;
  const Style style{"Sans", 13, 1.5f};
  Block probe;
  probe.Objects = whole.Objects;
  probe.Id = 7;
  struct tc {
    const char* name;
    std::function<void(Block&, Style&)> change;
    bool held;
  } cases[] = {
      {"the same", [](Block&, Style&) {}, true},
      {"another Id", [](Block& b, Style&) { b.Id = 8; }, false},
      {"no Id", [](Block& b, Style&) { b.Id = 0; }, false},
      {"other objects", [](Block& b, Style&) { b.Objects[0].W = 31; }, false},
      {"code", [](Block& b, Style&) { b.Kind = kCodeBlock; }, false},
      {"another size", [](Block&, Style& s) { s.Size = 14; }, false},
  };
  for (bool adopted : {false, true})
    for (const tc& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (adopted ? ", adopted" : ""));
      Cache cache;
      cache.Shaper = sh;
      EXPECT_FALSE(cache.Holds("k", probe, style)) << "nothing laid out yet";
      LongPtr first;
      if (adopted) {
        first = std::make_shared<Long>(whole, style, nullptr);
        cache.Adopt("k", first);
      } else {
        first = cache.Text("k", whole, style, 400).Many;
      }
      ASSERT_TRUE(first);
      const uint64_t cuts = cache.Cuts();
      EXPECT_EQ(cuts, adopted ? 0u : 1u);
      Block b = probe;
      Style st = style;
      c.change(b, st);
      EXPECT_EQ(cache.Holds("k", b, st), c.held);
      EXPECT_FALSE(cache.Holds("other", b, st));
      if (c.held) {
        EXPECT_EQ(cache.Text("k", b, st, 400).Many, first);
        EXPECT_EQ(cache.Cuts(), cuts);
        sh->calls.clear();
        first->Piece(0);
        EXPECT_FALSE(sh->calls.empty()) << "shaped with the cache's shaper";
      }
    }
}

// The cache keeps a bounded amount of memory shaped and wrapped: past it,
// the rows least recently asked for go, and one asked for again is shaped
// again. What it counts is what the rows hold: the heap grows by no more
// than what it counts (and the keys) however many rows were laid out.
TEST(Cache, BoundedByBytesLeastRecentlyUsedFirst) {
  auto sh = std::make_shared<fakeShaper>();
  const std::string text(300, 'w');
  Block b;
  b.Spans = {plainSpan(text)};
  const int rows = 3000;
  const size_t heap0 = testkit::LiveHeapBytes();
  {
    Cache cache;
    cache.Shaper = sh;
    LayoutPtr first = cache.Layout("r0", b, {}, 400);
    const size_t row = first->shaped->Bytes() + first->Bytes();
    ASSERT_GT(rows * row, 4 * kCacheBytes) << "the rows are more than the bound holds";
    for (int i = 1; i < rows; i++) {
      cache.Layout("r" + std::to_string(i), b, {}, 400);
      // The first row, asked for all along, stays.
      if (i % 100 == 0) {
        EXPECT_EQ(cache.Layout("r0", b, {}, 400), first) << i;
      }
      EXPECT_LE(cache.Bytes(), kCacheBytes) << i;
    }
    EXPECT_EQ(cache.Bytes(), cache.Len() * row);
    EXPECT_GT(cache.Bytes() + row, kCacheBytes) << "it fills up to its bound";
    first = nullptr;
    std::vector<fakeShaper::call>().swap(sh->calls);
    // Give or take the allocator's rounding of block sizes (up to an eighth
    // under a sanitizer's size classes) and each row's entry.
    EXPECT_LT(double(testkit::LiveHeapBytes() - heap0), double(cache.Bytes()) * 1.15 + double(cache.Len() * 512))
        << "the bytes counted are the bytes held";
    sh->calls.clear();
    cache.Layout("r" + std::to_string(rows - 1), b, {}, 400);
    EXPECT_TRUE(sh->calls.empty()) << "the newest row is kept";
    cache.Layout("r1", b, {}, 400);
    EXPECT_FALSE(sh->calls.empty()) << "the oldest was forgotten";
    cache.DropIf([](const std::string&) { return true; });
    EXPECT_EQ(cache.Len(), 0u);
    EXPECT_EQ(cache.Bytes(), 0u);
  }
}

// Rows asked for in this frame or the last are kept past the bound, so a
// view showing more than it holds does not shape its rows again every
// frame; two frames on, other rows push them out down to the bound.
TEST(Cache, RowsOfTheFrameOutlastTheBound) {
  auto sh = std::make_shared<fakeShaper>();
  Cache cache;
  cache.Shaper = sh;
  const std::string text(300, 'w');
  Block b;
  b.Spans = {plainSpan(text)};
  const size_t row = [&] {
    LayoutPtr l = cache.Layout("probe", b, {}, 400);
    return l->shaped->Bytes() + l->Bytes();
  }();
  cache.Drop("probe");
  const int shown = int(2 * kCacheBytes / row);
  for (int frame = 0; frame < 2; frame++) {
    cache.Frame();
    sh->calls.clear();
    for (int i = 0; i < shown; i++) cache.Layout("r" + std::to_string(i), b, {}, 400);
    EXPECT_EQ(sh->calls.size() > 0, frame == 0) << "frame " << frame << " shapes only at first";
    EXPECT_EQ(cache.Len(), size_t(shown));
  }
  cache.Frame();
  cache.Frame();
  cache.Layout("other", b, {}, 400);
  EXPECT_LE(cache.Bytes(), kCacheBytes);
  EXPECT_TRUE(cache.Holds("other", b, {}));
  EXPECT_FALSE(cache.Holds("r0", b, {}));
}

}  // namespace
}  // namespace nadro::selection
