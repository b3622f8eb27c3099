#include <gtest/gtest.h>

#include "ruvo/ui/fixture_test.h"

namespace ruvo::ui {
namespace {

// Runs f on a fresh node of a pass.
void onNode(const std::function<void(node*)>& f) {
  Window w;
  int ran = 0;
  w.frame([&](Context& c) {
    ran++;
    f(nodeOf(Box(c)));
  });
  EXPECT_GT(ran, 0) << "the view ran";
}

TEST(Node, Sides) {
  EXPECT_EQ(sides({4, 8}), (std::array<float, 4>{4, 8, 4, 8}));
  EXPECT_EQ(sides({1, 2, 3}), (std::array<float, 4>{1, 2, 3, 2}));
  EXPECT_EQ(sides({}), (std::array<float, 4>{0, 0, 0, 0}));
  EXPECT_EQ(sides({1, 2, 3, 4, 5}), (std::array<float, 4>{0, 0, 0, 0}));
  EXPECT_EQ(sides({7}), (std::array<float, 4>{7, 7, 7, 7}));
}

TEST(Node, Bounds) {
  bound b{200, 50, boundSet::px | boundSet::pct};
  EXPECT_EQ(b.lower(600), (std::pair<float, bool>{300, true}));
  EXPECT_EQ(b.lower(300), (std::pair<float, bool>{200, true}));
  EXPECT_EQ(b.lower(-1), (std::pair<float, bool>{200, true}));
  EXPECT_EQ(b.upper(600), (std::pair<float, bool>{200, true}));
  EXPECT_EQ(bound{}.lower(600), (std::pair<float, bool>{0, false}));
  EXPECT_EQ((bound{0, 50, boundSet::pct}.upper(-1)), (std::pair<float, bool>{0, false}));
}

TEST(Node, Attachments) {
  onNode([](node* n) {
    n->Attach(Anchor(20), AnchorLeft);
    EXPECT_EQ(n->attach, 1 + 14 * 15 + 3);
    n->Attach(AnchorTopLeft, AnchorTopLeft);
    EXPECT_EQ(n->attach, 1);
    EXPECT_TRUE(n->flags & flagAbsolute);
    EXPECT_TRUE(n->parent->ls.absoluteChild);
  });
  attachment a = 1 + int(AnchorBottomLeft) * 15 + int(AnchorTopLeft);
  EXPECT_EQ(anchors(flipped(a, true, false)), (std::pair<Anchor, Anchor>{AnchorBottomRight, AnchorTopRight}));
  EXPECT_EQ(anchors(flipped(a, false, true)), (std::pair<Anchor, Anchor>{AnchorTopLeft, AnchorBottomLeft}));
  attachment s = 1 + int(AnchorTopStart) * 15 + int(AnchorTopEnd);
  EXPECT_EQ(anchors(flipped(s, true, false)), (std::pair<Anchor, Anchor>{AnchorTopEnd, AnchorTopStart}));
  EXPECT_EQ(anchors(flipped(s, false, true)), (std::pair<Anchor, Anchor>{AnchorBottomStart, AnchorBottomEnd}));
}

TEST(Node, BoxSetters) {
  onNode([](node* n) {
    n->Grow(1);
    EXPECT_EQ(n->ls.basis, (length{0, unit::percent}));
    n->Basis(10)->Grow(1);
    EXPECT_EQ(n->ls.basis, (length{10, unit::points}));
    n->Row();
    EXPECT_EQ(n->ls.align, AlignCenter);
    n->AlignItems(AlignEnd)->Row();
    EXPECT_EQ(n->ls.align, AlignEnd);
    n->FillWidth();
    EXPECT_EQ(n->ls.width, (length{100, unit::percent}));
    n->MinWidth(200)->MinWidthPercent(50);
    EXPECT_EQ(n->ls.minW.set, boundSet::px | boundSet::pct);
    n->Scrollbars(false)->ScrollbarAxes(true, true);
    EXPECT_EQ(n->paintOf()->hiddenScrollbars, barBits::all);
    n->Scrollbars(true)->ScrollbarAxes(false, true);
    EXPECT_EQ(n->paintOf()->hiddenScrollbars, barBits::x);
    n->TabStop(false);
    EXPECT_EQ(n->flags & (flagFocusable | flagNoTabStop), flagFocusable | flagNoTabStop);
    n->TabStop(true);
    EXPECT_EQ(n->flags & flagNoTabStop, 0u);
    EXPECT_EQ(n->Padding({4, 8})->ls.pad, (std::array<float, 4>{4, 8, 4, 8}));
  });
}

TEST(Node, PaintSetters) {
  onNode([](node* n) {
    n->LinearGradient({})->Background({1, 2, 3, 255});
    EXPECT_EQ(n->fill, fillSolid);
    n->Stripes({}, 1, 1, 45)->Background({1, 2, 3, 255});
    EXPECT_EQ(n->fill, fillStripes);
    n->RadialGradient({});
    EXPECT_EQ(n->fill, fillRadial);
    n->Radius({2, 4, 6, 8});
    EXPECT_EQ(n->radius, (std::array<float, 4>{2, 4, 6, 8}));
    n->Radius({1, 2});
    EXPECT_EQ(n->radius, (std::array<float, 4>{2, 4, 6, 8}));
    n->Shadow(1, 1, 1, 0, {})->NoShadow()->Shadow(2, 2, 2, 0, {});
    ASSERT_EQ(n->paintOf()->shadows.size(), 1u);
    EXPECT_EQ(n->paintOf()->shadows[0].x, 2);
    n->Opacity(1.5f);
    EXPECT_EQ(n->opacity, 1);
    n->Opacity(-0.2f);
    EXPECT_EQ(n->opacity, 0);
    EXPECT_TRUE(n->opacitySet);
    n->Cursor(Cursor::Arrow);
    EXPECT_EQ(n->cursor, 1);
    n->Dividers(0, {0, 0, 0, 255})->Dividers(1, {0, 0, 0, 0});
    EXPECT_EQ(n->flags & flagDividers, 0u);
    n->FontFeatures({});
    EXPECT_EQ(n->tsOf()->set & tsFeatures, tsFeatures);
    n->FontFeatures({"liga", "tnum"});
    EXPECT_EQ(n->tsOf()->features, "liga,tnum");
    n->Lang("fr")->Lang("");
    EXPECT_EQ(n->tsOf()->set & tsLang, 0u);
    n->SingleLine()->MaxLines(3);
    EXPECT_TRUE(n->ls.single);
    EXPECT_EQ(n->ls.maxLines, 3);
  });
}

TEST(Node, TextStyleResolution) {
  Window w;
  w.frame([](Context& c) {
    Box(c).WavyUnderline().FontSize(10).Children([&] {
      node* t = nodeOf(Text(c, "x").Underline());
      node* u = nodeOf(Text(c, "y").FixedLineHeight(20));
      textStyle a = resolvedText(t), b = resolvedText(u);
      EXPECT_FALSE(a.wavy);
      EXPECT_TRUE(b.wavy);
      EXPECT_EQ(b.size, 10);
      EXPECT_TRUE(b.fixedLine);
      EXPECT_EQ(b.color, c.Theme()->Text);  // from the root
    });
  });
}

TEST(Node, Disabled) {
  Window w;
  w.frame([](Context& c) {
    Box(c).Disabled(true).Children([&] {
      Element e = Box(c).Disabled(false).Focusable();
      EXPECT_TRUE(e.IsDisabled());
    });
  });
  // The committed child carries the disabled bit and is out of the focus order.
  EXPECT_TRUE(w.rt().focus.focusOrder.empty());
}

TEST(Node, CommitHitOrderAndPassThrough) {
  Window w;
  w.frame([](Context& c) {
    Box(c).Size(50, 50).PassThrough().Children([&] {
      Box(c).Absolute().Size(5, 5).Label("A");
      Box(c).Size(5, 5).Label("N");
    });
  });
  std::vector<uint64_t> ids;
  for (const hit& h : w.rt().hits) ids.push_back(h.st->id);
  uint64_t outer = positionalID(kRootID, 0, kindBox);
  uint64_t a = positionalID(outer, 0, kindBox), n = positionalID(outer, 1, kindBox);
  EXPECT_EQ(ids, (std::vector<uint64_t>{kRootID, n, a}));
}

TEST(Node, BoundsAfterCommit) {
  Window w;
  Rect first, second;
  int frames = 0;
  auto v = [&](Context& c) {
    frames++;
    Box(c).Padding({5}).Children([&] {
      Element e = Box(c).Size(10, 20);
      (frames == 1 ? first : second) = e.Bounds();
    });
  };
  w.frame(v);
  EXPECT_EQ(first, Rect{});  // built for the first time
  w.frame(v);
  EXPECT_EQ(second, (Rect{5, 5, 10, 20}));
}

// A record reused by the next pass keeps no value of the element it held,
// for the box model, paint, text and callback fields alike.
TEST(Node, ReusedRecordStartsFresh) {
  Window w;
  const std::string long_(64, 'x');
  node *box = nullptr, *txt = nullptr;
  w.frame([&](Context& c) {
    box = nodeOf(Box(c)
              .Key("k")
              .Size(40, 30)
              .Padding({3})
              .Background({1, 2, 3, 255})
              .Border(2, {4, 5, 6, 255})
              .Radius({5})
              .Shadow(1, 2, 3, 4, {7, 8, 9, 255})
              .Opacity(0.5)
              .Label(long_)
              .Draw([](Painter&, Rect) {})
              .Font("Serif")
              .FontSize(30)
              .Lang("de")
              .ZIndex(3)
              .Focusable());
    txt = nodeOf(Text(c, long_).Ellipsis("..").MaxLines(2));
  });
  ASSERT_TRUE(box && txt);
  node *box2 = nullptr, *txt2 = nullptr;
  w.frame([&](Context& c) {
    box2 = nodeOf(Box(c));
    txt2 = nodeOf(Text(c, "y"));
  });
  ASSERT_EQ(box2, box);
  ASSERT_EQ(txt2, txt);
  node fresh;
  EXPECT_EQ(box2->key.kind(), fresh.key.kind());
  EXPECT_EQ(box2->flags, fresh.flags);
  EXPECT_EQ(box2->ls.width, fresh.ls.width);
  EXPECT_EQ(box2->ls.pad, fresh.ls.pad);
  EXPECT_EQ(box2->ls.border, fresh.ls.border);
  EXPECT_EQ(box2->bg, fresh.bg);
  EXPECT_EQ(box2->borderC, fresh.borderC);
  EXPECT_EQ(box2->radius, fresh.radius);
  // The side records of the earlier element are gone, and revived empty.
  EXPECT_EQ(box2->paintOf(), nullptr);
  EXPECT_EQ(box2->tsOf(), nullptr);
  EXPECT_EQ(box2->opacitySet, fresh.opacitySet);
  EXPECT_TRUE(box2->label.empty());
  const nodePaint& look = box2->paintFor();
  EXPECT_TRUE(look.shadows.empty());
  EXPECT_FALSE(look.paintFn);
  const textStyle& ts = box2->tsFor();
  EXPECT_EQ(ts.set, 0u);
  EXPECT_TRUE(ts.family.empty());
  EXPECT_TRUE(ts.lang.empty());
  EXPECT_EQ(ts.size, 0);
  EXPECT_EQ(box2->zIndex, fresh.zIndex);
  EXPECT_EQ(txt2->ls.text, "y");
  EXPECT_TRUE(txt2->ls.ellipsis.empty());
  EXPECT_EQ(txt2->ls.maxLines, fresh.ls.maxLines);
  EXPECT_EQ(txt2->ls.width, fresh.ls.width);
}

TEST(Node, TextPoliciesReachTheWindowsTextSystem) {
  // TruncateMiddle, TabSize and Pretty turn their policy on in the text
  // system the window lays out with (here the test system, not the shared one).
  struct {
    const char* name;
    std::function<Element(Context&)> build;
    std::function<void(const text::Layout&)> check;
  } cases[] = {
      {"middle", [](Context& c) { return Text(c, "abcdefghij").FontSize(10).Width(35).SingleLine().TruncateMiddle(); },
       [](const text::Layout& l) {
         ASSERT_EQ(l.Lines.size(), 1u);
         EXPECT_EQ(l.Lines[0].End, 10);  // the cut is in the middle
       }},
      {"tabs", [](Context& c) { return Text(c, "a\tb").FontSize(10).TabSize(4); },
       [](const text::Layout& l) { EXPECT_FLOAT_EQ(l.Lines[0].Glyphs[2].X, 20); }},
      {"pretty", [](Context& c) { return Text(c, "aaa bbb ccc ddd").FontSize(10).Width(60).Pretty(); },
       [](const text::Layout& l) {
         ASSERT_EQ(l.Lines.size(), 2u);
         EXPECT_GE(l.Lines[1].End - l.Lines[1].Start, 7);  // two words on the last line
       }},
  };
  for (auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Window w;
    node* n = nullptr;
    w.frame([&](Context& c) { n = nodeOf(tc.build(c)); });
    ASSERT_TRUE(n && n->tl);
    tc.check(*n->tl);
  }
}

}  // namespace
}  // namespace ruvo::ui
