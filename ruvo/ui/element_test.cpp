/*
 * Checks the records that a UI pass builds: how setters change a node, how styles and disabling
 * pass from parent to child, what a commit leaves in the window, and how records are reused. Most
 * tests open a Window, build elements inside `frame`, and look through `nodeOf` at the node behind
 * each one. Some expectations run inside the view, while the node is being built, and others after
 * `frame` returns, when layout, hits and focus order are in place. The reuse tests run several
 * frames on one window, since a record is handed out again only by a later pass.
 */
#include <gtest/gtest.h>

#include "ruvo/ui/fixture_test.h"

namespace ruvo::ui {
namespace {

// Runs f on a fresh node of a pass.
void onNode(const std::function<void(node*)>& f) {
  Window w;
  // The expectations live inside the view, so a view that never ran would let a test pass with
  // nothing checked. The count turns that into a failure.
  int ran = 0;
  w.frame([&](Context& c) {
    ran++;
    f(nodeOf(Box(c)));
  });
  EXPECT_GT(ran, 0) << "the view ran";
}

// One value serves all four places, two alternate, and with three the second is repeated as the
// fourth. An empty list or one of more than four values gives all zeros rather than a cut-off
// list.
TEST(Node, Sides) {
  EXPECT_EQ(sides({4, 8}), (std::array<float, 4>{4, 8, 4, 8}));
  EXPECT_EQ(sides({1, 2, 3}), (std::array<float, 4>{1, 2, 3, 2}));
  EXPECT_EQ(sides({}), (std::array<float, 4>{0, 0, 0, 0}));
  EXPECT_EQ(sides({1, 2, 3, 4, 5}), (std::array<float, 4>{0, 0, 0, 0}));
  EXPECT_EQ(sides({7}), (std::array<float, 4>{7, 7, 7, 7}));
}

// A bound can hold a points value and a percentage together. Of 600 the 50% is 300, so the lower
// bound takes the larger, 300, and the upper bound the smaller, 200; of 300 the 50% is only 150,
// so the lower bound stays at 200.
TEST(Node, Bounds) {
  bound b{200, 50, boundSet::px | boundSet::pct};
  EXPECT_EQ(b.lower(600), (std::pair<float, bool>{300, true}));
  EXPECT_EQ(b.lower(300), (std::pair<float, bool>{200, true}));
  // A negative reference size makes the percentage drop out, which leaves the 200 points.
  EXPECT_EQ(b.lower(-1), (std::pair<float, bool>{200, true}));
  EXPECT_EQ(b.upper(600), (std::pair<float, bool>{200, true}));
  // The second member tells whether there is a bound at all. It is false when no bit is set, and
  // also when the only part is a percentage with nothing to be taken of, so a 0 there is not a
  // limit of zero.
  EXPECT_EQ(bound{}.lower(600), (std::pair<float, bool>{0, false}));
  EXPECT_EQ((bound{0, 50, boundSet::pct}.upper(-1)), (std::pair<float, bool>{0, false}));
}

TEST(Node, Attachments) {
  onNode([](node* n) {
    // The out-of-range anchor 20 is brought down to the last one, 14, which gives 1 + 14 × 15 + 3
    // = 214. The highest possible code is 1 + 14 × 15 + 14 = 225, so a clamped pair fits the byte.
    n->Attach(Anchor(20), AnchorLeft);
    EXPECT_EQ(n->attach, 1 + 14 * 15 + 3);
    // Both anchors are 0 here, and the added 1 keeps this pair apart from 0, which means not
    // attached. The later call replaces the earlier attachment.
    n->Attach(AnchorTopLeft, AnchorTopLeft);
    EXPECT_EQ(n->attach, 1);
    // Attaching also takes the node out of the normal flow and notes on the parent's layout style
    // that it has an absolute child.
    EXPECT_TRUE(n->flags & flagAbsolute);
    EXPECT_TRUE(n->parent->ls.absoluteChild);
  });
  // This is 1 + 6 × 15 + 0 = 91. The first switch of `flipped` mirrors left and right, the second
  // top and bottom, and each applies to both anchors of the pair.
  attachment a = 1 + int(AnchorBottomLeft) * 15 + int(AnchorTopLeft);
  EXPECT_EQ(anchors(flipped(a, true, false)), (std::pair<Anchor, Anchor>{AnchorBottomRight, AnchorTopRight}));
  EXPECT_EQ(anchors(flipped(a, false, true)), (std::pair<Anchor, Anchor>{AnchorTopLeft, AnchorBottomLeft}));
  // The start and end anchors mirror like left and right and stay within their own family: a
  // sideways flip turns TopStart into TopEnd, never into TopRight.
  attachment s = 1 + int(AnchorTopStart) * 15 + int(AnchorTopEnd);
  EXPECT_EQ(anchors(flipped(s, true, false)), (std::pair<Anchor, Anchor>{AnchorTopEnd, AnchorTopStart}));
  EXPECT_EQ(anchors(flipped(s, false, true)), (std::pair<Anchor, Anchor>{AnchorBottomStart, AnchorBottomEnd}));
}

TEST(Node, BoxSetters) {
  onNode([](node* n) {
    // With no basis given, growing sets it to 0 percent. A basis chosen beforehand is kept, as the
    // 10 points below show.
    n->Grow(1);
    EXPECT_EQ(n->ls.basis, (length{0, unit::percent}));
    n->Basis(10)->Grow(1);
    EXPECT_EQ(n->ls.basis, (length{10, unit::points}));
    // Row centres its items only while no alignment has been chosen, so an earlier AlignItems
    // survives it.
    n->Row();
    EXPECT_EQ(n->ls.align, AlignCenter);
    n->AlignItems(AlignEnd)->Row();
    EXPECT_EQ(n->ls.align, AlignEnd);
    n->FillWidth();
    EXPECT_EQ(n->ls.width, (length{100, unit::percent}));
    // The points and percent minimums sit side by side in one bound, so setting the second must
    // not drop the bit of the first.
    n->MinWidth(200)->MinWidthPercent(50);
    EXPECT_EQ(n->ls.minW.set, boundSet::px | boundSet::pct);
    // Allowing both axes does not bring back bars that Scrollbars(false) hid. Only
    // Scrollbars(true) lifts that, after which the axes alone decide and just x is hidden.
    n->Scrollbars(false)->ScrollbarAxes(true, true);
    EXPECT_EQ(n->paintOf()->hiddenScrollbars, barBits::all);
    n->Scrollbars(true)->ScrollbarAxes(false, true);
    EXPECT_EQ(n->paintOf()->hiddenScrollbars, barBits::x);
    // Turning the tab stop off also makes the node focusable: it can still take focus but is
    // marked as no tab stop. Turning it on again clears that mark.
    n->TabStop(false);
    EXPECT_EQ(n->flags & (flagFocusable | flagNoTabStop), flagFocusable | flagNoTabStop);
    n->TabStop(true);
    EXPECT_EQ(n->flags & flagNoTabStop, 0u);
    EXPECT_EQ(n->Padding({4, 8})->ls.pad, (std::array<float, 4>{4, 8, 4, 8}));
  });
}

TEST(Node, PaintSetters) {
  onNode([](node* n) {
    // A plain background replaces a linear gradient as the fill, but stripes stay the fill when a
    // background is set after them.
    n->LinearGradient({})->Background({1, 2, 3, 255});
    EXPECT_EQ(n->fill, fillSolid);
    n->Stripes({}, 1, 1, 45)->Background({1, 2, 3, 255});
    EXPECT_EQ(n->fill, fillStripes);
    n->RadialGradient({});
    EXPECT_EQ(n->fill, fillRadial);
    n->Radius({2, 4, 6, 8});
    EXPECT_EQ(n->radius, (std::array<float, 4>{2, 4, 6, 8}));
    // Radius does not expand two values as padding does; the call is ignored and the four earlier
    // corners stay.
    n->Radius({1, 2});
    EXPECT_EQ(n->radius, (std::array<float, 4>{2, 4, 6, 8}));
    // NoShadow drops the shadows gathered so far without blocking later ones, so only the shadow
    // with x = 2 is left.
    n->Shadow(1, 1, 1, 0, {})->NoShadow()->Shadow(2, 2, 2, 0, {});
    ASSERT_EQ(n->paintOf()->shadows.size(), 1u);
    EXPECT_EQ(n->paintOf()->shadows[0].x, 2);
    // Opacity is clamped to the range 0 to 1. The separate `opacitySet` bit records that a value
    // was given, even when that value is 0.
    n->Opacity(1.5f);
    EXPECT_EQ(n->opacity, 1);
    n->Opacity(-0.2f);
    EXPECT_EQ(n->opacity, 0);
    EXPECT_TRUE(n->opacitySet);
    n->Cursor(Cursor::Arrow);
    EXPECT_EQ(n->cursor, 1);
    // Neither a first argument of 0 with an opaque colour nor a fully transparent colour leaves
    // the divider flag on.
    n->Dividers(0, {0, 0, 0, 255})->Dividers(1, {0, 0, 0, 0});
    EXPECT_EQ(n->flags & flagDividers, 0u);
    // An empty feature list still counts as set, which keeps it distinct from never having named
    // features. An empty language does the opposite and clears its bit.
    n->FontFeatures({});
    EXPECT_EQ(n->tsOf()->set & tsFeatures, tsFeatures);
    n->FontFeatures({"liga", "tnum"});
    EXPECT_EQ(n->tsOf()->features, "liga,tnum");
    n->Lang("fr")->Lang("");
    EXPECT_EQ(n->tsOf()->set & tsLang, 0u);
    // The single-line switch and the line limit are stored separately, so setting a limit of 3
    // does not undo the switch.
    n->SingleLine()->MaxLines(3);
    EXPECT_TRUE(n->ls.single);
    EXPECT_EQ(n->ls.maxLines, 3);
  });
}

TEST(Node, TextStyleResolution) {
  Window w;
  w.frame([](Context& c) {
    Box(c).WavyUnderline().FontSize(10).Children([&] {
      // The child's own underline replaces the inherited wavy one, while the second text sets only
      // its line height and so inherits both the wavy underline and the size of 10.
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
      // A child cannot enable itself inside a disabled parent, and `IsDisabled` already says so
      // while the view is being built.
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
  // The outer box is missing because it passes hits through, yet its children are still listed.
  // The absolute child comes after its in-flow sibling although it was built first.
  std::vector<uint64_t> ids;
  for (const hit& h : w.rt().hits) ids.push_back(h.st->id);
  // An id is derived from the parent's id, the position among its siblings and the kind, so the
  // test can work out the expected ids without having kept the elements.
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
      // Bounds reads the box of the last committed frame, because the current one is not laid out
      // yet. The first frame thus sees an empty rectangle, and the second sees the 10 by 20 box
      // moved in by the padding of 5.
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
  // Sixty-four characters are more than common string implementations hold inline, so the text
  // takes heap storage and its reuse is exercised too.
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
  // The comparisons below mean something only if the second pass was given the very same records;
  // on other records they would pass without testing reuse.
  ASSERT_EQ(box2, box);
  ASSERT_EQ(txt2, txt);
  // A default-built node serves as the yardstick, so most checks follow the defaults if those
  // change.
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
  // `paintFor` and `tsFor` bring a side record into use where there is none, so they must come
  // after the null checks on `paintOf` and `tsOf`.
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

// Every field a pass may set is back to a fresh record's value after a
// reset, whichever part of the record it lives in; the slot hint and the
// side records stay with the slot.
TEST(Node, ResetClearsEveryFieldAPassSet) {
  const std::string long_(64, 'x');
  node other;
  state hint;
  // Each entry pairs a function that dirties one part of a node with one that tells whether that
  // part is back at its default. A new field that a pass can set needs an entry here to be
  // covered.
  struct field {
    const char* name;
    std::function<void(node&)> set;
    std::function<bool(const node&)> fresh;
  };
  const std::vector<field> fields = {
      {"tree links", [&](node& n) { n.parent = n.first = n.next = &other; },
       [](const node& n) { return !n.parent && !n.first && !n.next; }},
      {"flags", [](node& n) { n.flags = flagClicks | flagSelectable; }, [](const node& n) { return n.flags == 0; }},
      {"bit fields", [](node& n) { n.opacitySet = n.lift = true; },
       [](const node& n) { return !n.opacitySet && !n.lift; }},
      {"side bits", [](node& n) { n.paintFor().blur = 3; }, [](const node& n) { return !n.paintOf(); }},
      {"box", [](node& n) { n.x = n.w = 9; }, [](const node& n) { return n.x == 0 && n.w == 0; }},
      {"style size", [](node& n) { n.ls.width = {10, unit::points}; },
       [](const node& n) { return n.ls.width == length{}; }},
      {"style shrink", [](node& n) { n.ls.shrink = 0; }, [](const node& n) { return n.ls.shrink == 1; }},
      {"style's last plain field", [](node& n) { n.ls.middle = true; }, [](const node& n) { return !n.ls.middle; }},
      {"text", [&](node& n) { n.ls.text = long_; }, [](const node& n) { return n.ls.text.empty(); }},
      {"ellipsis", [&](node& n) { n.ls.ellipsis = long_; }, [](const node& n) { return n.ls.ellipsis.empty(); }},
      {"spans", [&](node& n) { n.ls.spans = long_; }, [](const node& n) { return n.ls.spans.empty(); }},
      {"text layout", [](node& n) { n.tl = std::make_shared<const text::Layout>(); },
       [](const node& n) { return !n.tl; }},
      {"layout sequence", [](node& n) { n.laid = 7; }, [](const node& n) { return n.laid == 0; }},
      {"measurements", [](node& n) { n.measured.nmeasure = 2; }, [](const node& n) { return n.measured.nmeasure == 0; }},
      {"colours", [](node& n) { n.bg = {1, 2, 3, 255}; }, [](const node& n) { return n.bg == Color{}; }},
      {"corners", [](node& n) { n.radius = {4, 4, 4, 4}; },
       [](const node& n) { return n.radius == std::array<float, 4>{}; }},
      {"popover", [&](node& n) { n.popover = &other; }, [](const node& n) { return !n.popover; }},
      {"accessible step", [](node& n) { n.accStep = 2; }, [](const node& n) { return n.accStep == 0; }},
      {"string key", [&](node& n) { n.key = Key(long_); }, [](const node& n) { return n.key == Key(); }},
      {"value key", [](node& n) { n.key = Key::Of(std::pair<int, int>{1, 2}); },
       [](const node& n) { return n.key.kind() == Key::Kind::None && n.key == Key(); }},
      {"label", [&](node& n) { n.label = long_; }, [](const node& n) { return n.label.empty(); }},
      {"widget", [&](node& n) { n.widget = long_; }, [](const node& n) { return n.widget.empty(); }},
      {"description", [&](node& n) { n.description = long_; }, [](const node& n) { return n.description.empty(); }},
      {"fragments", [](node& n) { n.frags.push_back({1, 2, 3, 4}); }, [](const node& n) { return n.frags.empty(); }},
      {"value finaliser", [](node& n) { n.valueInput = [](node*) {}; }, [](const node& n) { return !n.valueInput; }},
      {"late style", [](node& n) { n.styleFn = [](node*) { return std::optional<Color>(); }; },
       [](const node& n) { return !n.styleFn; }},
  };
  // The two hint fields are filled just before the reset and must come through it unchanged, while
  // the epoch must be 0 afterwards.
  auto resetKeepsTheSlot = [&](node& n, const char* what) {
    n.hintSt = &hint;
    n.hintDel = 5;
    n.reset();
    EXPECT_EQ(n.hintSt, &hint) << what;
    EXPECT_EQ(n.hintDel, 5u) << what;
    EXPECT_EQ(n.epoch, 0u) << what;
  };
  for (const field& f : fields) {
    node n;
    f.set(n);
    // Guards the table itself: an entry whose setter left the default in place would pass after
    // any reset.
    ASSERT_FALSE(f.fresh(n)) << f.name << ": the case sets nothing";
    resetKeepsTheSlot(n, f.name);
    EXPECT_TRUE(f.fresh(n)) << f.name;
    // A second pass that sets nothing there leaves the field fresh too.
    n.reset();
    EXPECT_TRUE(f.fresh(n)) << f.name << ", reset twice";
  }
  // All at once, on a record with a side record already made.
  node n;
  // Setting everything on one record shows that clearing one part does not depend on the others
  // being untouched.
  for (const field& f : fields) f.set(n);
  resetKeepsTheSlot(n, "all fields");
  for (const field& f : fields) EXPECT_TRUE(f.fresh(n)) << f.name << ", all fields set";
  // `paintOf` gives null after the reset although the pointer in `side` remains, so a non-null
  // pointer here does not mean that the record is in use.
  ASSERT_NE(n.side[sidePaint], nullptr) << "the side record stays with the slot";
  EXPECT_EQ(n.paintFor().blur, 0) << "and is revived empty";
  // The strings keep their storage for the next pass.
  EXPECT_GE(n.label.capacity(), long_.size());
  EXPECT_GE(n.ls.text.capacity(), long_.size());
}

// An element whose state record was released and handed to another element
// starts with nothing of the earlier one's.
TEST(Node, RecycledStateStartsFresh) {
  struct field {
    const char* name;
    std::function<void(state&)> set;
    std::function<bool(const state&)> fresh;
  };
  const std::vector<field> fields = {
      {"clicks", [](state& s) { s.clicks = 3; }, [](const state& s) { return s.clicks == 0; }},
      {"asked to expand", [](state& s) { s.expandAsked = 1; }, [](const state& s) { return s.expandAsked == 0; }},
      {"scroll", [](state& s) { s.scrollY = 40; }, [](const state& s) { return s.scrollY == 0; }},
      {"drops", [](state& s) { s.dropped = {"a"}; }, [](const state& s) { return s.dropped.empty(); }},
      {"typed letters", [](state& s) { s.typeAhead = "abc"; }, [](const state& s) { return s.typeAhead.empty(); }},
      {"changed", [](state& s) { s.changed = true; }, [](const state& s) { return !s.changed; }},
      {"role", [](state& s) { s.role = RoleButton; }, [](const state& s) { return s.role == RoleAuto; }},
  };
  for (const field& f : fields) {
    // A new window for each field keeps one entry's leftovers from reaching the next.
    Window w;
    state* first = nullptr;
    w.frame([&](Context& c) {
      // The differing keys make the two boxes separate elements, so the second cannot rightfully
      // inherit state from the first.
      Element e = Box(c.Key("first"));
      first = nodeOf(e)->st;
      // A fatal assertion inside a lambda leaves only the lambda, not the test, so the code after
      // the frame still runs.
      ASSERT_NE(first, nullptr);
      int* local = Local<int>(e, Key("n"), [] { return 0; });
      *local = 7;
      f.set(*first);
    });
    w.frame([](Context&) {});  // the first element is gone, its record freed
    state* second = nullptr;
    // Starting from -1 shows that the 0 found later came from the initialiser, and not from a view
    // that never ran or from the 7 stored earlier.
    int local = -1;
    w.frame([&](Context& c) {
      Element e = Box(c.Key("second"));
      second = nodeOf(e)->st;
      local = *Local<int>(e, Key("n"), [] { return 0; });
    });
    ASSERT_EQ(second, first) << f.name << ": the freed record is handed out again";
    EXPECT_TRUE(f.fresh(*second)) << f.name;
    EXPECT_EQ(local, 0) << f.name << ": the local value starts anew";
  }
}

TEST(Node, TextPoliciesReachTheWindowsTextSystem) {
  // TruncateMiddle, TabSize and Pretty turn their policy on in the text
  // system the window lays out with (here the test system, not the shared one).
  struct {
    const char* name;
    std::function<Element(Context&)> build;
    // In the tabs case glyph 2 is the "b" after the tab. Its place at 20 points is the fourth
    // column when each column is 5 points wide.
    std::function<void(const text::Layout&)> check;
  } cases[] = {
      {"middle", [](Context& c) { return Text(c, "abcdefghij").FontSize(10).Width(35).SingleLine().TruncateMiddle(); },
       [](const text::Layout& l) {
         ASSERT_EQ(l.Lines.size(), 1u);
         // The line still reaches the end of the ten-character text, since what is left out lies
         // inside it; a cut at the end would stop the line short.
         EXPECT_EQ(l.Lines[0].End, 10);  // the cut is in the middle
       }},
      {"tabs", [](Context& c) { return Text(c, "a\tb").FontSize(10).TabSize(4); },
       [](const text::Layout& l) { EXPECT_FLOAT_EQ(l.Lines[0].Glyphs[2].X, 20); }},
      {"pretty", [](Context& c) { return Text(c, "aaa bbb ccc ddd").FontSize(10).Width(60).Pretty(); },
       [](const text::Layout& l) {
         ASSERT_EQ(l.Lines.size(), 2u);
         // "ccc ddd" is 7 characters long, whereas a last line holding only "ddd" would have 3.
         EXPECT_GE(l.Lines[1].End - l.Lines[1].Start, 7);  // two words on the last line
       }},
  };
  for (auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Window w;
    node* n = nullptr;
    w.frame([&](Context& c) { n = nodeOf(tc.build(c)); });
    // The layout is read from the node after the frame has laid it out, and before another pass
    // could reset the record and drop it.
    ASSERT_TRUE(n && n->tl);
    tc.check(*n->tl);
  }
}

}  // namespace
}  // namespace ruvo::ui
