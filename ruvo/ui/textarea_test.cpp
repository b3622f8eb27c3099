// Layout and painting of text inputs and text areas over the test font:
// every rune of "Mono" at size 10 is 5 points wide and a line 10 high.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "ruvo/ui/fixture_test.h"
#include "ruvo/ui/internal.h"
#include "ruvo/ui/widgets.h"

namespace ruvo::ui {
namespace {

using namespace std::chrono_literals;

const Color kCaret{1, 2, 3, 255};

Element styled(Element e) { return e.Font("Mono").FontSize(10).CaretColor(kCaret); }

// The caret fills of the last frame (device pixels).
std::vector<scene::Rect> carets(Window& w) {
  std::vector<scene::Rect> out;
  const scene::Scene* s = w.host().last;
  if (!s) return out;
  for (const scene::Op& o : s->Ops)
    if (o.Kind == scene::KindFill && o.Color == kCaret) out.push_back(o.Rect);
  return out;
}

text::Span run(int end, int weight = 0) {
  text::Span s;
  s.End = end;
  s.Weight = weight;
  return s;
}

state* stateOf(Window& w, uint64_t id) { return w.rt().states.find(id); }

TEST(InputLayout, SingleLineGeometry) {
  struct Case {
    const char* name;
    std::string text;
    bool focus;
    Direction dir;
    Align align;
    int caret;  // -1: the end
    float scrollX, originX;
  };
  // A 100-point content box: 20 runes fit, with one point left for the caret.
  const Case cases[] = {
      {"short text starts at the edge", "abcd", true, Direction::LeftToRight, AlignStart, -1, 0, 0},
      {"typing at the end keeps the caret inside", std::string(30, 'x'), true, Direction::LeftToRight, AlignStart, -1, 51, 0},
      {"the caret at the start scrolls back", std::string(30, 'x'), true, Direction::LeftToRight, AlignStart, 0, 0, 0},
      {"a blurred input shows its start", std::string(30, 'x'), false, Direction::LeftToRight, AlignStart, -1, 0, 0},
      {"a blurred right-to-left input shows its end", std::string(30, 'x'), false, Direction::RightToLeft, AlignStart, -1, 51, 0},
      {"centred text: half the free space", std::string(10, 'x'), false, Direction::LeftToRight, AlignCenter, -1, 0, 24.5f},
      {"end-aligned text", std::string(10, 'x'), false, Direction::LeftToRight, AlignEnd, -1, 0, 49},
      {"right-to-left start is the right", std::string(10, 'x'), false, Direction::RightToLeft, AlignStart, -1, 0, 49},
      {"right-to-left end is the left", std::string(10, 'x'), false, Direction::RightToLeft, AlignEnd, -1, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Window w(300, 100);
    std::string s = k.text;
    uint64_t id = 0;
    auto view = [&](Context& c) {
      Element e = styled(TextInputBase(c, &s)).Width(100).Direction(k.dir).TextAlign(k.align);
      id = e.ID();
      if (k.focus) e.Focus();
    };
    w.frame(view);
    editor* ed = stateOf(w, id)->editor.get();
    if (k.caret >= 0) ed->caret = ed->anchor = k.caret;
    w.frame(view);
    w.frame(view);
    EXPECT_EQ(ed->scrollX, k.scrollX);
    EXPECT_EQ(ed->originX, k.originX);
  }
}

TEST(InputLayout, CentredInputOf200WithTextOf100) {
  Window w(300, 100);
  std::string s(20, 'x');
  uint64_t id = 0;
  w.frame([&](Context& c) { id = styled(TextInputBase(c, &s)).Width(200).TextAlign(AlignCenter).ID(); });
  EXPECT_EQ(stateOf(w, id)->editor->originX, 49.5f);
}

TEST(InputLayout, PasswordShowsOneBulletPerCodePoint) {
  Window w;
  std::string s = "a\U0001F600é";
  uint64_t id = 0;
  w.frame([&](Context& c) { id = TextInputBase(c, &s).Password().ID(); });
  editor* ed = stateOf(w, id)->editor.get();
  ed->caret = 1;
  ed->compose = "か";
  EXPECT_EQ(ed->displayText(), "••••");
}

TEST(InputLayout, StyleRangesInTheLayoutKey) {
  Window w;
  std::string s = "abcdef";
  uint64_t id = 0;
  bool bold = true;
  auto view = [&](Context& c) {
    Element e = styled(TextInputBase(c, &s));
    if (bold) {
      e.TextRanges({TextRange{1, 3, Color{}, 700}});
    } else {
      e.TextRanges({TextRange{1, 3, Color{255, 0, 0, 255}, 0}});
    }
    id = e.ID();
  };
  w.frame(view);
  editor* ed = stateOf(w, id)->editor.get();
  EXPECT_EQ(ed->rangeKey(0, 6), text::EncodeSpans({run(1), run(3, 700),
                                                   run(6)}));
  EXPECT_EQ(ed->lineParams.Spans, ed->rangeKey(0, 6));
  // A composition at a caret inside the range splits it around an unstyled
  // run of its length.
  ed->caret = ed->anchor = 2;
  ed->compose = "xy";
  EXPECT_EQ(ed->rangeKey(0, 6),
            text::EncodeSpans({run(1), run(2, 700), run(4),
                               run(5, 700), run(8)}));
  ed->compose.clear();
  bold = false;
  w.frame(view);
  // A colour alone leaves the layout as plain text would have it.
  EXPECT_EQ(ed->rangeKey(0, 6), "");
  EXPECT_EQ(ed->lineParams.Spans, "");
  const spanPaint* sp = ed->rangeSpans(0, 6);
  ASSERT_TRUE(sp);
  ASSERT_EQ(sp->spans->size(), 3u);
  EXPECT_EQ((*sp->spans)[1].Color, (Color{255, 0, 0, 255}));
  EXPECT_EQ((*sp->styles)[2].End, 6);
}

// Style ranges with a colour paint their runs in it, the rest in the
// text colour.
TEST(InputLayout, RangeColoursPaintTheirRuns) {
  const Color red{255, 0, 0, 255}, ink{0, 0, 255, 255};
  for (bool isArea : {false, true}) {
    SCOPED_TRACE(isArea ? "area" : "input");
    Window w(300, 200);
    std::string s = isArea ? "ab\ncdef" : "abcdef";
    w.frame([&](Context& c) {
      styled(isArea ? TextAreaBase(c, &s) : TextInputBase(c, &s))
          .Width(100)
          .TextColor(ink)
          .TextRanges({TextRange{1, 4, red, 0}});
    });
    w.frame(w.view);
    // The glyphs that show: those whose pen lies inside the innermost clip
    // in force (runs are painted through clips to their rectangles).
    const scene::Scene& sc = *w.host().last;
    std::vector<scene::Rect> clips;
    std::map<std::pair<float, float>, int> shown;  // 1 red, 2 ink
    for (const scene::Op& o : sc.Ops) {
      if (o.Kind == scene::KindPushClip) clips.push_back(o.Rect);
      if (o.Kind == scene::KindPopClip && !clips.empty()) clips.pop_back();
      if (o.Kind != scene::KindGlyphs || clips.empty()) continue;
      const scene::Rect& c = clips.back();
      for (int32_t i = o.Start; i < o.End; i++) {
        const scene::Glyph& g = sc.Glyphs[size_t(i)];
        // The test font's glyphs start one pixel in and end on the baseline.
        float pen = g.X - 1, base = g.Y + g.H;
        if (pen >= c.X && pen < c.X + c.W && base >= c.Y && base <= c.Y + c.H)
          shown[{pen, base}] = g.Color == red ? 1 : g.Color == ink ? 2 : 0;
      }
    }
    int reds = 0, inks = 0;
    for (const auto& [at, color] : shown) {
      reds += color == 1;
      inks += color == 2;
    }
    // "bcd" (or "b" and "c" around the line break) in red.
    EXPECT_EQ(reds, isArea ? 2 : 3);
    EXPECT_EQ(inks, isArea ? 4 : 3);
  }
}

TEST(InputLayout, AreaHeights) {
  struct Case {
    const char* name;
    std::string text;
    int lo, hi;
    float height;
  };
  const Case cases[] = {
      {"empty: three lines", "", 0, 0, 30},
      {"five hard lines", "a\nb\nc\nd\ne", 0, 0, 50},
      {"at least two lines", "a", 2, 4, 20},
      {"at most four lines", "a\nb\nc\nd\ne\nf", 2, 4, 40},
      // 30 runes wrap into two lines of a 100-point box.
      {"wrapped lines count", std::string(15, 'x') + " " + std::string(14, 'y') + "\nz", 2, 4, 30},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Window w(300, 300);
    std::string s = k.text;
    uint64_t id = 0;
    w.frame([&](Context& c) {
      Element e = styled(TextAreaBase(c, &s)).Width(100);
      if (k.hi > 0) e.Lines(k.lo, k.hi);
      id = e.ID();
    });
    EXPECT_EQ(stateOf(w, id)->h, k.height);
  }
}

TEST(InputLayout, CaretWidthAndBlink) {
  struct Case {
    const char* name;
    bool area;
    float width, scale;
    int pixels;  // 0: no caret
  };
  const Case cases[] = {
      {"no caret at width 0", false, 0, 1, 0},
      {"0.3 at scale 2 is one pixel", false, 0.3f, 2, 1},
      {"1 at scale 2 in an area is two pixels", true, 1, 2, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Window w;
    w.host().scale = k.scale;
    std::string s = "ab";
    w.frame([&](Context& c) {
      Element e = styled(k.area ? TextAreaBase(c, &s) : TextInputBase(c, &s)).CaretWidth(k.width);
      e.Focus();
    });
    w.frame(w.view);
    std::vector<scene::Rect> got = carets(w);
    if (k.pixels == 0) {
      EXPECT_TRUE(got.empty());
    } else {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].W, float(k.pixels));
      EXPECT_EQ(got[0].X, 10 * k.scale);
    }
  }
}

TEST(InputLayout, BlinkStopsAfter30Seconds) {
  Window w;
  std::string s = "ab";
  w.frame([&](Context& c) { styled(TextInputBase(c, &s)).Focus(); });
  w.frame(w.view);
  auto start = w.rt().focus.blinkStart;
  struct Step {
    base::Clock::duration at;
    bool shown;
    base::Clock::duration next;  // 0: none asked
  };
  for (Step k : {Step{0ms, true, 530ms}, Step{600ms, false, 460ms}, Step{1100ms, true, 490ms},
                 Step{29500ms, false, 180ms}, Step{30s, true, 0ms}, Step{31s, true, 0ms}}) {
    SCOPED_TRACE(k.at.count());
    // The frame the repaint timer asks for.
    w.t->clock.Set(start + k.at);
    w.t->Frame();
    EXPECT_EQ(!carets(w).empty(), k.shown);
    auto due = w.rt().repaintAt;
    if (k.next == 0ms) {
      EXPECT_TRUE(due == base::Clock::time_point{} || due < w.t->Now());
    } else {
      EXPECT_EQ(due - w.t->Now(), k.next);
    }
  }
}

TEST(InputLayout, MenuKeyOpensBelowTheCaret) {
  for (bool isArea : {false, true}) {
    SCOPED_TRACE(isArea ? "area" : "input");
    Window w(300, 200);
    std::string s = isArea ? "ab\nabcd" : "abcd";
    w.view = [&](Context& c) {
      Box(c).Size(100, 30);
      styled(isArea ? TextAreaBase(c, &s) : TextInputBase(c, &s))
          .Width(100)
          .Height(isArea ? 40 : 20)
          .ContextMenu([](Menu& m) { m.Item("one"); })
          .Focus();
    };
    w.t->settle();
    platform::SurfaceEvent e;
    e.Kind = platform::SurfaceEventKind::KeyDown;
    e.Key = platform::keys::ContextMenu;
    w.t->Event(e);
    e.Kind = platform::SurfaceEventKind::KeyUp;
    w.t->Event(e);
    w.t->settle();
    ASSERT_EQ(w.host().menu.Items.size(), 1u);
    // The caret after "abcd": 20 points in, its line centred in the input
    // (5..15) or the area's second line (10..20).
    EXPECT_EQ(w.host().menuAt[0], 20);
    EXPECT_EQ(w.host().menuAt[1], isArea ? 50 : 45);
  }
}

// A 10,000-paragraph area in a 200 × 100 box: ten lines show.
struct bigArea {
  Window w{300, 200};
  std::string s;
  uint64_t id = 0;
  explicit bigArea(int paras = 10000) {
    for (int i = 0; i < paras; i++) {
      if (i) s += '\n';
      s += "line " + std::to_string(i);
    }
    w.frame([this](Context& c) { id = styled(TextAreaBase(c, &s)).Width(200).Height(100).ID(); });
  }
  editor& ed() { return *stateOf(w, id)->editor; }
  area& ar() { return *ed().area; }
  state* st() { return stateOf(w, id); }
  int laidOut() {
    int n = 0;
    for (const paragraph& p : ed().buf.paras) n += p.layout != nullptr;
    return n;
  }
};

TEST(AreaLayout, LaysOutOnlyWhatShows) {
  bigArea b;
  // Created with the caret at the end: the view at the top, then the one
  // the caret is revealed in, were laid out.
  EXPECT_EQ(b.ar().last, 9999);
  EXPECT_EQ(b.ar().first, 9990);
  EXPECT_EQ(b.laidOut(), 20);
  EXPECT_EQ(b.st()->contentH, 100000);
  EXPECT_EQ(b.st()->scrollY, 100000 - 100);
  // Opened at the top, the view holds the first ten lines.
  b.st()->scrollY = 0;
  b.w.frame(b.w.view);
  EXPECT_EQ(b.ar().first, 0);
  EXPECT_EQ(b.ar().last, 9);
}

// A tracked ScrollState follows the area, and the area follows what the
// application writes to it.
TEST(AreaLayout, TrackedScrollState) {
  Window w(300, 200);
  std::string s;
  for (int i = 0; i < 100; i++) s += "line\n";
  ScrollState ss;
  uint64_t id = 0;
  auto view = [&](Context& c) { id = styled(TextAreaBase(c, &s)).Width(200).Height(100).TrackScroll(&ss).ID(); };
  w.frame(view);
  // 101 lines of 10 points; the caret at the end shows the last ten.
  EXPECT_EQ(ss.Y, 1010 - 100);
  EXPECT_EQ(ss.MaxY, 1010 - 100);
  ss.Y = 300;
  w.frame(view);
  area& a = *stateOf(w, id)->editor->area;
  EXPECT_EQ(a.scroll, 300);
  EXPECT_EQ(a.anchor, 30);
  EXPECT_EQ(a.first, 30);
  EXPECT_EQ(ss.Y, 300);
  ss.Y = 5000;  // beyond the end: clamped
  w.frame(view);
  EXPECT_EQ(a.scroll, 910);
  EXPECT_EQ(ss.Y, 910);
}

TEST(AreaLayout, TypingAtTheEndKeepsTheCaretAtTheBottom) {
  bigArea b;
  editor& ed = b.ed();
  for (const char* t : {"x", "\n", "y", "\n", "\n"}) {
    ed.insert(t);
    b.w.frame(b.w.view);
    text::Layout::CaretBox c = b.ar().caretAt(ed, ed.caret, 0);
    EXPECT_EQ(double(c.y) + c.h - b.ar().scroll, 100) << t;
    EXPECT_EQ(b.st()->scrollY, b.ar().scroll);
  }
}

TEST(AreaLayout, AnchorFollowsEdits) {
  bigArea b(50);
  area& a = b.ar();
  editor& ed = b.ed();
  b.st()->scrollY = 200;  // paragraph 20 at the top
  b.w.frame(b.w.view);
  ASSERT_EQ(a.anchor, 20);
  struct Step {
    const char* name;
    int para, back;  // the edit runs from back runes before para's start to it
    const char* text;
    int64_t anchor;
    double off;
  };
  // Each step edits the text as it stands after the one before.
  for (Step k : {Step{"an edit below", 30, 0, "zz", 20, 4},
                 Step{"two breaks above", 5, 0, "\n\n", 22, 4},
                 Step{"joining the anchor with the one above", 22, 1, "", 21, 0}}) {
    SCOPED_TRACE(k.name);
    a.anchorOff = 4;
    int at = int(ed.buf.start(k.para));
    ed.record(false);
    ed.replace(at - k.back, at, k.text);
    EXPECT_EQ(a.anchor, k.anchor);
    EXPECT_EQ(a.anchorOff, k.off);
  }
}

TEST(AreaLayout, ScrollingIntoUnmeasuredTextKeepsTheAnchor) {
  bigArea b(2000);
  area& a = b.ar();
  // The paragraph at the top of a view far from anything measured keeps its
  // place when the view's paragraphs get real heights: half-line paragraphs
  // would show as wrapped lines of two rows each.
  b.st()->scrollY = 5005;
  b.w.frame(b.w.view);
  int64_t anchor = a.anchor;
  double off = a.anchorOff;
  b.w.frame(b.w.view);
  EXPECT_EQ(a.anchor, anchor);
  EXPECT_EQ(a.anchorOff, off);
  EXPECT_EQ(a.scroll, a.top(anchor) + off);
}

TEST(AreaLayout, PressBelowTheTextLandsOnTheLastLine) {
  bigArea b(3);
  editor& ed = b.ed();
  // "line 2" is the last paragraph; x = 12 is nearest the boundary after
  // two runes.
  auto [pos, aff] = ed.hitPosition(12, 95);
  EXPECT_EQ(pos, int(ed.buf.start(2)) + 2);
}

TEST(AreaLayout, EvictsLayoutsFarFromTheView) {
  bigArea b;
  area& a = b.ar();
  for (double y : {0.0, 7000.0, 21000.0, 42000.0, 63000.0, 84000.0}) {
    for (int k = 0; k < 110; k++) {
      b.st()->scrollY = y + k * 100;
      b.w.frame(b.w.view);
    }
  }
  EXPECT_LE(a.laid, (a.last - a.first) + 512 + 11);
  EXPECT_EQ(a.laid, b.laidOut());
  // Measured heights stay when their layouts go.
  EXPECT_TRUE(b.ed().buf.paras[5].layout == nullptr);
  EXPECT_GT(b.ed().buf.paras[5].h, 0);
}

// Line drags through a laid-out area: 5 points a rune, 10 a line.
TEST(MouseSelection, LineDragInAnArea) {
  Window w(300, 200);
  std::string s = "one two\nthree four";
  float width = 200;
  uint64_t id = 0;
  auto view = [&](Context& c) { id = styled(TextAreaBase(c, &s)).Width(width).Height(100).ID(); };
  w.frame(view);
  editor& ed = *stateOf(w, id)->editor;
  ed.press(3, 0, 12, 15);
  EXPECT_EQ(std::pair(ed.anchor, ed.caret), std::pair(8, 18));
  ed.drag(0, 2);  // dragging keeps the line
  EXPECT_EQ(std::pair(ed.anchor, ed.caret), std::pair(8, 18));
  // Visual lines come before the hard ones: "one two" wraps after "one ".
  width = 25;
  w.frame(view);
  ed.press(3, 0, 2, 15);
  EXPECT_EQ(std::pair(ed.anchor, ed.caret), std::pair(4, 7));
  EXPECT_TRUE(ed.area->reveal);
}

TEST(TrackedLines, RowsOfAWrappedLine) {
  Window w(300, 200);
  // The third line wraps into three rows of a 45-point box.
  std::string s = "one\ntwo\nalpha beta gamma\nend";
  TextLines lines;
  w.frame([&](Context& c) { styled(TextAreaBase(c, &s)).Width(45).TrackLines(&lines); });
  EXPECT_EQ(lines.Count(), 4);
  EXPECT_EQ(lines.Rows(2), (std::vector<int>{0, 6, 11}));
  EXPECT_EQ(lines.Rows(0), (std::vector<int>{0}));
  EXPECT_EQ(lines.Rows(9), (std::vector<int>{0}));
  EXPECT_EQ(lines.Top(3), 50);
  EXPECT_EQ(lines.Height(), 60);
  EXPECT_EQ(lines.At(35), 2);
  EXPECT_EQ(lines.At(-3), 0);
}

TEST(TrackedLines, TopsBelowTheViewAreEstimatedUntilLaidOut) {
  Window w(300, 200);
  // Every fourth line wraps into two rows of the 200-point box.
  std::string s;
  for (int i = 0; i < 200; i++) {
    if (i) s += '\n';
    s += i % 4 == 0 ? "alpha beta gamma delta epsilon zeta eta theta" : "line";
  }
  TextLines lines;
  uint64_t id = 0;
  auto view = [&](Context& c) { id = styled(TextAreaBase(c, &s)).Width(200).Height(100).TrackLines(&lines).ID(); };
  w.frame(view);
  state* st = stateOf(w, id);
  st->editor->caret = st->editor->anchor = 0;
  st->scrollY = 0;
  w.frame(view);
  area& a = *st->editor->area;
  ASSERT_EQ(a.first, 0);
  float est = float(a.hs.est);
  EXPECT_GT(est, 10);
  EXPECT_LT(est, 20);
  EXPECT_EQ(lines.Top(150) - lines.Top(149), est);
  float before = lines.Top(150);
  st->scrollY = lines.Top(145);
  w.frame(view);
  EXPECT_NE(lines.Top(150), before);
  EXPECT_EQ(lines.Top(150) - lines.Top(149), 10);
  EXPECT_EQ(lines.Top(149) - lines.Top(148), 20);
}

// Left and Right step through caret stops in visual order: across a
// Hebrew run inside left-to-right text the caret's x only grows (a logical
// step would jump back at the run's start).
TEST(VisualMoves, RightWalksTheLineLeftToRight) {
  for (bool isArea : {false, true}) {
    SCOPED_TRACE(isArea ? "area" : "input");
    Window w(300, 200);
    std::string s = "ab \u05d0\u05d1\u05d2 cd";
    uint64_t id = 0;
    auto view = [&](Context& c) {
      Element e = styled(isArea ? TextAreaBase(c, &s) : TextInputBase(c, &s)).Width(200);
      e.Focus();
      id = e.ID();
    };
    w.frame(view);
    state* st = stateOf(w, id);
    editor& ed = *st->editor;
    ed.movePosition(0, 0, false);
    float x = ed.caretRect(st->h).X;
    std::vector<float> xs{x};
    for (int k = 0; k < 12; k++) {
      auto [pos, aff] = ed.visualNext(1);
      ed.movePosition(pos, aff, false);
      xs.push_back(ed.caretRect(st->h).X);
    }
    for (size_t k = 1; k < xs.size(); k++) EXPECT_GE(xs[k], xs[k - 1]) << k;
    EXPECT_EQ(xs.back() - xs.front(), 45);
    EXPECT_FALSE(ed.caretParagraphRTL());
    // Shift+Right from the start across the Hebrew run covers, logically,
    // the run's visual part only.
    ed.movePosition(3, 0, false);
    for (int k = 0; k < 2; k++) {
      auto [pos, aff] = ed.visualNext(1);
      ed.movePosition(pos, aff, true);
    }
    ASSERT_EQ(ed.selected.size(), 1u);
    EXPECT_EQ(ed.selected[0].End - ed.selected[0].Start, 2);
  }
}

TEST(VisualMoves, ParagraphEdgesAndCollapse) {
  Window w(300, 200);
  std::string s = "\u05d0\u05d1\nxy";
  uint64_t id = 0;
  w.frame([&](Context& c) { id = styled(TextAreaBase(c, &s)).Width(200).ID(); });
  editor& ed = *stateOf(w, id)->editor;
  // The end of the right-to-left paragraph is its visual left edge: Left
  // goes on to the next paragraph, Right at the start of that one back.
  ed.movePosition(2, 0, false);
  EXPECT_TRUE(ed.caretParagraphRTL());
  EXPECT_EQ(ed.visualNext(-1), (std::pair<int, uint8_t>{3, 0}));
  ed.movePosition(3, 0, false);
  EXPECT_FALSE(ed.caretParagraphRTL());
  EXPECT_EQ(ed.visualNext(-1), (std::pair<int, uint8_t>{2, 1}));
  ed.movePosition(5, 0, false);
  EXPECT_EQ(ed.visualNext(1), (std::pair<int, uint8_t>{5, 0}));
  // Collapsing: across paragraphs by order, inside one by x.
  ed.anchor = 1;
  ed.caret = 4;
  EXPECT_EQ(ed.collapseVisual(-1).first, 1);
  EXPECT_EQ(ed.collapseVisual(1).first, 4);
  ed.anchor = 0;
  ed.caret = 2;  // in the right-to-left paragraph the anchor is the right end
  EXPECT_EQ(ed.collapseVisual(-1).first, 2);
  EXPECT_EQ(ed.collapseVisual(1).first, 0);
  // A selection over the line break holds it, merged with its neighbours.
  ed.movePosition(1, 0, false);
  ed.movePosition(4, 0, true);
  EXPECT_EQ(ed.selected, (std::vector<text::Range>{{1, 4}}));
}

// The input method's geometry in an area: paragraph tops, the composition
// in the caret's paragraph, and offsets counting UTF-16 units.
TEST(TextClient, GeometryInAnArea) {
  Window w(300, 200);
  std::string s = "ab\ncd\U0001F600e";
  uint64_t id = 0;
  w.frame([&](Context& c) { id = styled(TextAreaBase(c, &s)).Width(200).ID(); });
  state* st = stateOf(w, id);
  st->editor->caret = st->editor->anchor = 5;
  platform::TextInputClient& client = *st->textAdapter;
  client.SetMarkedText(std::nullopt, "xy", {2, 2});
  ASSERT_EQ(client.TextForRange({0, 100}).first, "ab\ncdxy\U0001F600e");
  struct Case {
    platform::TextRange asked;
    platform::RectF rect;
    platform::TextRange actual;
  };
  for (Case k : {Case{{9, 10}, {25, 10, 5, 10}, {9, 10}}, Case{{5, 5}, {10, 10, 1, 10}, {5, 5}},
                 Case{{5, 9}, {10, 10, 5, 10}, {5, 6}}, Case{{0, 1}, {0, 0, 5, 10}, {0, 1}}}) {
    SCOPED_TRACE(k.asked.Start);
    platform::TextInputClient::Bounds b = client.BoundsForRange(k.asked);
    EXPECT_TRUE(b.Found);
    EXPECT_EQ(b.Rect, k.rect);
    EXPECT_EQ(b.Actual, k.actual);
  }
  EXPECT_EQ(client.IndexForPoint(27, 15), (std::pair<int64_t, bool>{9, true}));
  EXPECT_EQ(client.IndexForPoint(11, 12), (std::pair<int64_t, bool>{5, true}));
  EXPECT_EQ(client.IndexForPoint(3, 3), (std::pair<int64_t, bool>{1, true}));
}

}  // namespace
}  // namespace ruvo::ui
