#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ruvo/ui/fixture_test.h"
#include "ruvo/ui/edit.h"
#include "ruvo/ui/layout.h"
#include "ruvo/ui/table.h"

namespace ruvo::ui {
namespace {

// A tree of keyed sections (a row holding a rich-text label, a growing
// column, or scroller, with a text and a row of boxes, a grid and a trailing
// text) below a scroller of rows. Random edits change it from frame to frame; a window with the
// layout cache and one laying out everything afresh must agree on every
// element.
struct Section {
  int64_t key = 0;
  std::string label = "alpha", inner = "beta gamma", tail = "delta";
  float box = 10, cell = 8, pad = 2, font = 0;
  float spanSize = 0;  // the label's second span (0: the inherited size)
  int lines = 0, cols = 3;
  int boxes = 3;  // the boxes of the inner row (0: all removed)
  bool tailHidden = false, center = false, scrolls = false, baselines = false;
  // Writes that leave the inputs as they were: the row's gap written twice,
  // the grid's width changed and changed back; the grid's width left unset.
  bool gapTwice = false, widthBack = false, noWidth = false;
};
struct Item {
  std::string text = "row";
  float h = 12;
};
struct Model {
  std::vector<Section> sections;
  std::vector<Item> items;
  float scrollY = 0;
  int64_t nextKey = 0;
};

const char* kWords[] = {"zeta", "eta theta", "iota kappa lambda mu", "nu", "xi omicron pi rho sigma tau"};

void view(Context& c, const Model& m, ScrollState* s) {
  Column(c).Padding({4}).Gap(2).Children([&] {
    Scroll(c).Height(40).TrackScroll(s).Children([&] {
      for (const Item& it : m.items)
        Row(c).Gap(3).Children([&] {
          Text(c, it.text);
          Box(c).Size(8, it.h);
        });
    });
    for (const Section& k : m.sections) {
      Element row = Row(c).Key(k.key).Gap(4).Padding({k.pad});
      if (k.gapTwice) row.Gap(4);
      row.Children([&] {
        Span first, second;
        first.Text = k.label;
        second.Text = " x";
        second.Size = k.spanSize;
        RichText(c, {first, second});
        (k.scrolls ? Scroll(c) : Column(c)).Grow(1).Children([&] {
          Text(c, k.inner).MaxLines(k.lines);
          Element boxes = Row(c).Gap(2);
          if (k.boxes)
            boxes.Children([&] {
              Box(c).Size(k.box, 10);
              if (k.boxes > 1) Box(c).Size(10, 10);
              if (k.boxes > 2) Box(c).Grow(1).Height(6);
            });
        });
        Element grid = Grid(c).Columns(k.cols).Gap(2);
        if (k.widthBack) grid.Width(90);
        if (!k.noWidth) grid.Width(60);
        grid.Children([&] {
          for (int i = 0; i < 5; i++) Box(c).Height(i == 2 ? k.cell : 8);
        });
        Text(c, k.tail).Hidden(k.tailHidden);
      });
      if (k.font) row.FontSize(k.font);
      if (k.center) row.AlignItems(AlignCenter);
      if (k.baselines) row.AlignItems(AlignBaseline);
    }
  });
}

// The edits a step draws from.
struct Edit {
  const char* name;
  std::function<void(Model&, std::mt19937&)> apply;
};

size_t pick(std::mt19937& r, size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(r); }
const char* word(std::mt19937& r) { return kWords[pick(r, std::size(kWords))]; }
Section& some(Model& m, std::mt19937& r) { return m.sections[pick(r, m.sections.size())]; }
Section another(Model& m, std::mt19937& r) {
  Section k;
  k.key = m.nextKey++;
  k.inner = word(r);
  return k;
}

const std::vector<Edit>& edits() {
  static const std::vector<Edit> all = {
      {"a text deep down", [](Model& m, std::mt19937& r) { some(m, r).inner = word(r); }},
      {"a label", [](Model& m, std::mt19937& r) { some(m, r).label = word(r); }},
      {"a padding", [](Model& m, std::mt19937& r) { some(m, r).pad = float(pick(r, 6)); }},
      {"an alignment", [](Model& m, std::mt19937& r) { some(m, r).center ^= true; }},
      // Baseline alignment lays the row's items out while measuring them,
      // then again where they go.
      {"a row aligned by baselines", [](Model& m, std::mt19937& r) { some(m, r).baselines ^= true; }},
      {"a font size",
       [](Model& m, std::mt19937& r) { some(m, r).font = float(pick(r, 3)) * 4 + (pick(r, 2) ? 10 : 0); }},
      {"a line limit", [](Model& m, std::mt19937& r) { some(m, r).lines = int(pick(r, 3)); }},
      {"a hidden text", [](Model& m, std::mt19937& r) { some(m, r).tailHidden ^= true; }},
      // Each of these three changes one input alone: the grid's tracks, the
      // column's flags (it scrolls, with the same style), the label's spans
      // (its text stays).
      {"a grid's column count", [](Model& m, std::mt19937& r) { some(m, r).cols = int(2 + pick(r, 3)); }},
      {"a column turned scroller or back", [](Model& m, std::mt19937& r) { some(m, r).scrolls ^= true; }},
      {"a span's size in a label",
       [](Model& m, std::mt19937& r) { some(m, r).spanSize = float(pick(r, 3)) * 8; }},
      {"a box's width in a row (its growing sibling follows)",
       [](Model& m, std::mt19937& r) { some(m, r).box = float(4 + pick(r, 40)); }},
      {"a grid cell's height (its row and the rows below follow)",
       [](Model& m, std::mt19937& r) { some(m, r).cell = float(4 + pick(r, 20)); }},
      {"a section inserted",
       [](Model& m, std::mt19937& r) {
         size_t at = pick(r, m.sections.size() + 1);
         m.sections.insert(m.sections.begin() + std::ptrdiff_t(at), another(m, r));
       }},
      {"a section removed",
       [](Model& m, std::mt19937& r) {
         if (m.sections.size() > 1) m.sections.erase(m.sections.begin() + std::ptrdiff_t(pick(r, m.sections.size())));
       }},
      // Only the parent's child count tells these two from the last frame.
      {"the last section removed",
       [](Model& m, std::mt19937&) {
         if (m.sections.size() > 1) m.sections.pop_back();
       }},
      {"a section appended", [](Model& m, std::mt19937& r) { m.sections.push_back(another(m, r)); }},
      {"two sections swapped",
       [](Model& m, std::mt19937& r) { std::swap(m.sections[pick(r, m.sections.size())], m.sections[pick(r, m.sections.size())]); }},
      {"a text under the scroll", [](Model& m, std::mt19937& r) { m.items[pick(r, m.items.size())].text = word(r); }},
      {"a row's height under the scroll",
       [](Model& m, std::mt19937& r) { m.items[pick(r, m.items.size())].h = float(6 + pick(r, 20)); }},
      {"a row inserted under the scroll",
       [](Model& m, std::mt19937& r) {
         m.items.insert(m.items.begin() + std::ptrdiff_t(pick(r, m.items.size() + 1)), Item{word(r), 10});
       }},
      {"the scroll offset", [](Model& m, std::mt19937& r) { m.scrollY = float(pick(r, 5)) * 7; }},
      {"a setter writing the value there", [](Model& m, std::mt19937& r) { some(m, r).gapTwice ^= true; }},
      {"a value changed and changed back in one build", [](Model& m, std::mt19937& r) { some(m, r).widthBack ^= true; }},
      {"a width set in the last pass and not in this one, or back",
       [](Model& m, std::mt19937& r) { some(m, r).noWidth ^= true; }},
      {"boxes of a row added or removed, all of them among the cases",
       [](Model& m, std::mt19937& r) { some(m, r).boxes = int(pick(r, 4)); }},
      {"nothing", [](Model&, std::mt19937&) {}},
  };
  return all;
}

Rect boxOf(const node* n) {
  auto [x, y] = n->st->world.Point(0, 0);
  return {x, y, n->st->w, n->st->h};
}

// Compares the trees element by element; the first difference is reported
// with the path to it.
void expectSameLayout(const node* a, const node* b, const std::string& step) {
  struct pair {
    const node *x, *y;
    std::string path;
  };
  std::vector<pair> todo{{a, b, "root"}};
  while (!todo.empty()) {
    auto [x, y, path] = todo.back();
    todo.pop_back();
    ASSERT_EQ(x->id, y->id) << step << " at " << path;
    ASSERT_EQ(x->nchild, y->nchild) << step << " at " << path;
    std::string at = step + " at " + path;
    EXPECT_EQ(x->x, y->x) << at;
    EXPECT_EQ(x->y, y->y) << at;
    EXPECT_EQ(x->w, y->w) << at;
    EXPECT_EQ(x->h, y->h) << at;
    EXPECT_EQ(x->contentW, y->contentW) << at;
    EXPECT_EQ(x->contentH, y->contentH) << at;
    EXPECT_EQ(x->hidden, y->hidden) << at;
    EXPECT_EQ(x->flags & kLayoutFlags, y->flags & kLayoutFlags) << at;
    Rect p = boxOf(x), q = boxOf(y);
    EXPECT_EQ(p.X, q.X) << at;
    EXPECT_EQ(p.Y, q.Y) << at;
    ASSERT_EQ(x->tl == nullptr, y->tl == nullptr) << at;
    if (x->tl) {
      EXPECT_EQ(x->tl->Width, y->tl->Width) << at;
      EXPECT_EQ(x->tl->Lines.size(), y->tl->Lines.size()) << at;
    }
    int i = 0;
    for (const node *p = x->first, *q = y->first; p && q; p = p->next, q = q->next, i++)
      todo.push_back({p, q, path + "/" + std::to_string(i)});
  }
}

size_t count(const node* n) {
  size_t k = 1;
  for (const node* c = n->first; c; c = c->next) k += count(c);
  return k;
}

// Random steps of one to three edits each: after every frame the cached
// layout equals a full one, node by node.
TEST(LayoutCache, IncrementalMatchesFullUnderRandomEdits) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    std::mt19937 r(seed);
    Model m;
    for (int i = 0; i < 6; i++) m.sections.push_back(Section{.key = m.nextKey++, .inner = kWords[i % 5]});
    for (int i = 0; i < 6; i++) m.items.push_back(Item{kWords[i % 5], float(8 + i)});
    Window cached(320, 400), full(320, 400);
    full.peer().noLayoutCache(true);
    ScrollState sc, sf;
    auto frame = [&] {
      sc.Y = sf.Y = m.scrollY;
      cached.frame([&](Context& c) { view(c, m, &sc); });
      full.frame([&](Context& c) { view(c, m, &sf); });
    };
    frame();
    frame();
    size_t computed = 0, nodes = 0;
    for (int step = 0; step < 150; step++) {
      std::string names;
      for (size_t n = 1 + pick(r, 3); n > 0; n--) {
        const Edit& e = edits()[pick(r, edits().size())];
        e.apply(m, r);
        names += std::string(names.empty() ? "" : ", ") + e.name;
      }
      frame();
      std::string what = "seed " + std::to_string(seed) + " step " + std::to_string(step) + " (" + names + ")";
      ASSERT_NO_FATAL_FAILURE(expectSameLayout(cached.rt().c.root, full.rt().c.root, what));
      EXPECT_EQ(sc.MaxY, sf.MaxY) << what;
      EXPECT_EQ(sc.Y, sf.Y) << what;
      if (HasFailure()) return;
      computed += cached.rt().lay.computed;
      nodes += count(cached.rt().c.root);
    }
    // The cached window reused most boxes: the comparison above saw reuse.
    EXPECT_LT(computed, nodes / 2) << "seed " << seed;
  }
}

// Trees whose grids have column tracks, row tracks, both or neither: laid
// out again with the same inputs, every box is reused; with one input
// changed, the cached layout equals a full one.
TEST(LayoutCache, TracksAreReusedAndTheirChangesSeen) {
  struct Case {
    const char* name;
    std::function<void(Context&, int)> grid;  // variant 0, then variant 1
  };
  auto cells = [](Context& c) {
    for (int i = 0; i < 6; i++) Box(c).Height(float(6 + i));
  };
  const std::vector<Case> cases = {
      {"no tracks", [&](Context& c, int v) { Column(c).Gap(float(2 + v)).Children([&] { cells(c); }); }},
      {"a geometry record without tracks",
       [&](Context& c, int v) { Column(c).Translate(1, 0).Gap(float(2 + v)).Children([&] { cells(c); }); }},
      {"column tracks", [&](Context& c, int v) { Grid(c).Columns(3 - v).Gap(2).Width(60).Children([&] { cells(c); }); }},
      {"row tracks",
       [&](Context& c, int v) { Grid(c).GridRows(2 + v).Gap(2).Height(40).Children([&] { cells(c); }); }},
      {"column and row tracks, the rows changed",
       [&](Context& c, int v) {
         Grid(c).Columns(2).GridRows(3 - v).Gap(2).Width(60).Height(40).Children([&] { cells(c); });
       }},
      {"column and row tracks, the columns changed",
       [&](Context& c, int v) {
         Grid(c).Columns(2 + v).GridRows(3).Gap(2).Width(60).Height(40).Children([&] { cells(c); });
       }},
      {"tracks added",
       [&](Context& c, int v) {
         Element g = Grid(c).Gap(2).Width(60);
         if (v) g.Columns(2);
         g.Children([&] { cells(c); });
       }},
  };
  for (const Case& k : cases) {
    Window cached(200, 200), full(200, 200);
    full.peer().noLayoutCache(true);
    int v = 0;
    auto view = [&](Context& c) {
      Row(c).Padding({4}).Children([&] {
        Text(c, "label");
        k.grid(c, v);
      });
    };
    auto frame = [&] {
      cached.frame(view);
      full.frame(view);
    };
    frame();
    frame();
    frame();
    EXPECT_EQ(cached.rt().lay.computed, 0u) << k.name << ": equal inputs laid out again";
    v = 1;
    frame();
    EXPECT_GT(cached.rt().lay.computed, 0u) << k.name << ": the change was not seen";
    expectSameLayout(cached.rt().c.root, full.rt().c.root, k.name);
  }
}

// Each case builds variant 0, then 1, then 0 again. Laid out again with the
// same variant, every box is reused; a variant whose inputs differ is seen
// in both directions and the cached layout equals a full one; a variant
// that writes the same inputs another way is reused whole. The cases cover
// the style's fields from its first word to its last, its strings (short,
// long and joined alike), the structure and writes that leave a value as
// it was.
TEST(LayoutCache, StylesAreReusedAndTheirChangesSeen) {
  struct Case {
    const char* name;
    bool equal;  // the variants' inputs are equal
    std::function<void(Context&, int)> part;
    uint32_t always = 0;  // boxes laid out in every pass, the inputs equal or not
  };
  const std::string longText(200, 'w');
  std::map<const Context*, std::vector<toolbarItem>> barItems;
  const std::vector<Case> cases = {
      {"a row turned column", false, [](Context& c, int v) { (v ? Column(c) : Row(c)).Children([&] { Box(c).Size(8, 8); Box(c).Size(8, 8); }); }},
      {"a gap", false, [](Context& c, int v) { Column(c).Gap(float(2 + v)).Children([&] { Box(c).Size(8, 8); Box(c).Size(8, 8); }); }},
      {"a padding", false, [](Context& c, int v) { Box(c).Padding({float(1 + v)}).Size(8, 8); }},
      {"a margin", false, [](Context& c, int v) { Box(c).Margin({float(1 + 2 * v)}).Size(8, 8); }},
      {"a width set, then not", false, [](Context& c, int v) {
         Element b = Box(c).Height(8);
         if (!v) b.Width(30);
       }},
      {"a minimum width", false, [](Context& c, int v) { Box(c).MinWidth(float(20 + 10 * v)).Height(8); }},
      {"a maximum height in percent", false, [](Context& c, int v) { Box(c).MaxHeightPercent(float(10 + 20 * v)).Height(80); }},
      {"a growth", false, [](Context& c, int v) { Box(c).Grow(float(v)).Height(8); }},
      {"a shrink", false, [](Context& c, int v) { Box(c).Shrink(float(v)).Width(400).Height(8); }},
      {"a basis", false, [](Context& c, int v) { Box(c).Basis(float(10 + 5 * v)).Height(8); }},
      {"an aspect ratio", false, [](Context& c, int v) { Box(c).Width(20).AspectRatio(float(1 + v)); }},
      {"an inset of an absolute element", false, [](Context& c, int v) { Box(c).Absolute().Left(float(3 + v)).Size(8, 8); }},
      {"an alignment", false, [](Context& c, int v) {
         Row(c).Height(30).AlignItems(v ? AlignCenter : AlignEnd).Children([&] { Box(c).Size(8, 8); });
       }},
      {"a line limit", false, [](Context& c, int v) { Text(c, "eta theta iota kappa lambda mu nu").Width(40).MaxLines(1 + v); }},
      {"a single line", false, [](Context& c, int v) {
         Element t = Text(c, "eta theta iota kappa lambda mu nu").Width(40);
         if (v) t.SingleLine();
       }},
      // The last word of the style's plain part.
      {"a truncation in the middle", false, [](Context& c, int v) {
         Element t = Text(c, "eta theta iota kappa lambda mu nu").Width(40).SingleLine().Ellipsis("~");
         if (v) t.TruncateMiddle();
       }},
      {"a text", false, [](Context& c, int v) { Text(c, v ? "zeta eta" : "zeta"); }},
      {"an ellipsis", false, [](Context& c, int v) { Text(c, "eta theta iota kappa").Width(40).SingleLine().Ellipsis(v ? "~~" : "~"); }},
      {"a text and an ellipsis whose bytes join alike", false, [](Context& c, int v) {
         Text(c, v ? "eta thet" : "eta theta").Width(40).SingleLine().Ellipsis(v ? "a~" : "~");
       }},
      {"a long text changed in its last byte", false, [&](Context& c, int v) {
         Text(c, longText + (v ? "x" : "y")).Width(60);
       }},
      {"a long text turned short", false, [&](Context& c, int v) { Text(c, v ? std::string("ww") : longText).Width(60); }},
      {"a span's size", false, [](Context& c, int v) {
         Span a, b;
         a.Text = "alpha";
         b.Text = " beta";
         b.Size = float(8 * v);
         RichText(c, {a, b});
       }},
      {"a child added", false, [](Context& c, int v) {
         Column(c).Children([&] {
           for (int i = 0; i < 2 + v; i++) Box(c).Size(8, 8);
         });
       }},
      {"a child removed", false, [](Context& c, int v) {
         Column(c).Children([&] {
           for (int i = 0; i < 3 - v; i++) Box(c).Size(8, 8);
         });
       }},
      {"all children removed", false, [](Context& c, int v) {
         Column(c).Padding({2}).Children([&] {
           for (int i = 0; i < 3 * (1 - v); i++) Box(c).Size(8, 8);
         });
       }},
      {"children reordered", false, [](Context& c, int v) {
         Column(c).Children([&] {
           for (int i = 0; i < 3; i++) {
             int k = v ? 2 - i : i;
             Box(c).Key(k).Size(float(4 + 4 * k), 8);
           }
         });
       }},
      // Its items are collapsed (hidden, absolute) by its layout, after
      // the marking; widening the first pushes the last into the list.
      {"a toolbar whose items collapse while it is laid out", false, [&](Context& c, int v) {
         node* bar = nodeOf(Row(c).Width(150).Gap(10));
         bar->sideFor<nodeWidgets>().overflow = &barItems[&c];
         bar->Children([&] {
           for (int i = 0; i < 3; i++) {
             node* b = nodeOf(Box(c).Size(i == 0 && v ? 90.0f : 30.0f, 20));
             b->flags |= flagClicks;
             b->label = std::to_string(i);
           }
           Box(c).Size(20, 20);
         });
       },
       // the window's root, the row, the toolbar and its four items
       6},
      {"a setter that writes the value there", true, [](Context& c, int v) {
         Element b = Box(c).Width(30).Height(8);
         if (v) b.Width(30);
       }},
      {"a value changed and changed back in one build", true, [](Context& c, int v) {
         Element b = Box(c).Width(30).Height(8);
         if (v) b.Width(50).Width(30);
       }},
      {"a text written again", true, [](Context& c, int v) { Text(c, v ? "zeta" : "zeta"); }},
      {"a long text written again", true, [&](Context& c, int) { Text(c, longText).Width(60); }},
      // The elements after the one that gained a child sit one arena slot
      // further on; their inputs are the same (the column after the case's
      // part is reused in every case).
      {"elements that moved arena slot", false, [](Context& c, int v) {
         Column(c).Children([&] {
           Column(c).Children([&] {
             Box(c).Size(8, 8);
             if (v) Box(c).Absolute().Size(0, 0);
           });
         });
       }},
  };
  for (const Case& k : cases) {
    Window cached(200, 200), full(200, 200);
    full.peer().noLayoutCache(true);
    int v = 0;
    node* after = nullptr;
    auto view = [&](Context& c, bool inCached) {
      Row(c).Padding({4}).Children([&] {
        Text(c, "label");
        k.part(c, v);
        Element a = Column(c).Children([&] {
          Text(c, "after");
          Box(c).Size(10, 10);
        });
        if (inCached) after = nodeOf(a);
      });
    };
    auto frame = [&](int variant, const char* step) {
      v = variant;
      cached.frame([&](Context& c) { view(c, true); });
      full.frame([&](Context& c) { view(c, false); });
      std::string at = std::string(k.name) + ", " + step;
      expectSameLayout(cached.rt().c.root, full.rt().c.root, at);
      if (std::string(step) != "first") {
        EXPECT_TRUE(after && (after->lay & 2)) << at << ": the column after was laid out again";
      }
    };
    frame(0, "first");
    frame(0, "second");
    frame(0, "third");
    EXPECT_EQ(cached.rt().lay.computed, k.always) << k.name << ": equal inputs laid out again";
    for (int variant : {1, 0}) {
      frame(variant, variant ? "to variant 1" : "back to variant 0");
      if (k.equal)
        EXPECT_EQ(cached.rt().lay.computed, k.always) << k.name << ": equal inputs laid out again, variant " << variant;
      else
        EXPECT_GT(cached.rt().lay.computed, 0u) << k.name << ": the change was not seen, variant " << variant;
    }
  }
}


// Random trees under random edits. A tree is a plan of elements (a kind, an
// optional key, a text, the setters it calls before and after its children
// and the children); a step edits the plan and builds it again. Each setter
// the layout reads can be drawn, with the writes that leave a value as it
// was (written again, changed and changed back) among the edits, and
// children are added, removed, reordered, moved to another parent or all
// removed. After every step the cached layout equals a full one, node by
// node; built again unchanged, every box is reused.
struct Prop {
  uint8_t setter = 0;
  uint8_t value = 0;
  bool twice = false;  // first written with another value, then with this one
};
struct Plan {
  uint8_t kind = 0;  // make()
  int64_t key = -1;
  std::string text;
  uint8_t spanSize = 0;  // a rich text's second span: 0 the inherited size, else 6 + 2 × this
  std::vector<Prop> props, after;  // after: set on the element its Children returned
  std::vector<Plan> kids;
};

struct Setter {
  const char* name;
  void (*set)(const Element&, int v);
};

const std::vector<Setter>& setters() {
  static const std::vector<Setter> all = {
      {"Row", [](const Element& e, int) { e.Row(); }},
      {"Column", [](const Element& e, int) { e.Column(); }},
      {"Reverse", [](const Element& e, int) { e.Reverse(); }},
      {"Wrap", [](const Element& e, int) { e.Wrap(); }},
      {"Gap", [](const Element& e, int v) { e.Gap(float(2 * v)); }},
      {"GapX", [](const Element& e, int v) { e.GapX(float(3 * v)); }},
      {"GapY", [](const Element& e, int v) { e.GapY(float(v)); }},
      {"Justify", [](const Element& e, int v) { e.Justify(Align(v % 7)); }},
      {"AlignItems", [](const Element& e, int v) { e.AlignItems(Align(v % 8)); }},
      {"AlignSelf", [](const Element& e, int v) { e.AlignSelf(Align(v % 8)); }},
      {"AlignContent", [](const Element& e, int v) { e.AlignContent(Align(v % 7)); }},
      {"Center", [](const Element& e, int) { e.Center(); }},
      {"Padding", [](const Element& e, int v) { e.Padding({float(v)}); }},
      {"Padding4", [](const Element& e, int v) { e.Padding({float(v), 1, float(2 * v), 3}); }},
      {"PaddingX", [](const Element& e, int v) { e.PaddingX(float(v)); }},
      {"PaddingY", [](const Element& e, int v) { e.PaddingY(float(2 * v)); }},
      {"PaddingStart", [](const Element& e, int v) { e.PaddingStart(float(3 * v)); }},
      {"Margin", [](const Element& e, int v) { e.Margin({float(v)}); }},
      {"MarginX", [](const Element& e, int v) { e.MarginX(float(2 * v)); }},
      {"MarginStart", [](const Element& e, int v) { e.MarginStart(float(v)); }},
      {"Width", [](const Element& e, int v) { e.Width(float(20 + 10 * v)); }},
      {"Height", [](const Element& e, int v) { e.Height(float(8 + 6 * v)); }},
      {"Size", [](const Element& e, int v) { e.Size(float(10 + 4 * v), float(6 + 3 * v)); }},
      {"WidthPercent", [](const Element& e, int v) { e.WidthPercent(float(10 + 15 * v)); }},
      {"HeightPercent", [](const Element& e, int v) { e.HeightPercent(float(10 + 15 * v)); }},
      {"MinWidth", [](const Element& e, int v) { e.MinWidth(float(8 * v)); }},
      {"MaxWidth", [](const Element& e, int v) { e.MaxWidth(float(30 + 12 * v)); }},
      {"MinHeight", [](const Element& e, int v) { e.MinHeight(float(5 * v)); }},
      {"MaxHeight", [](const Element& e, int v) { e.MaxHeight(float(20 + 10 * v)); }},
      {"MaxWidthPercent", [](const Element& e, int v) { e.MaxWidthPercent(float(20 + 15 * v)); }},
      {"Grow", [](const Element& e, int v) { e.Grow(float(v)); }},
      {"Shrink", [](const Element& e, int v) { e.Shrink(float(v)); }},
      {"Basis", [](const Element& e, int v) { e.Basis(float(10 * v)); }},
      {"BasisPercent", [](const Element& e, int v) { e.BasisPercent(float(20 * v)); }},
      {"AspectRatio", [](const Element& e, int v) { e.AspectRatio(0.5f + 0.5f * float(v)); }},
      {"Absolute", [](const Element& e, int) { e.Absolute(); }},
      {"Top", [](const Element& e, int v) { e.Top(float(3 * v)); }},
      {"Left", [](const Element& e, int v) { e.Left(float(4 * v)); }},
      {"RightPercent", [](const Element& e, int v) { e.RightPercent(float(5 * v)); }},
      {"Hidden", [](const Element& e, int v) { e.Hidden(v & 1); }},
      {"Direction", [](const Element& e, int v) { e.Direction(v & 1 ? Direction::RightToLeft : Direction::LeftToRight); }},
      {"FontSize", [](const Element& e, int v) { e.FontSize(float(10 + 2 * v)); }},
      {"FontWeight", [](const Element& e, int v) { e.FontWeight(300 + 100 * v); }},
      {"Bold", [](const Element& e, int) { e.Bold(); }},
      {"Italic", [](const Element& e, int) { e.Italic(); }},
      {"LineHeight", [](const Element& e, int v) { e.LineHeight(1 + 0.25f * float(v)); }},
      {"FixedLineHeight", [](const Element& e, int v) { e.FixedLineHeight(float(12 + 2 * v)); }},
      {"LetterSpacing", [](const Element& e, int v) { e.LetterSpacing(0.5f * float(v)); }},
      {"TabSize", [](const Element& e, int v) { e.TabSize(float(2 + v)); }},
      {"TextAlign", [](const Element& e, int v) { e.TextAlign(Align(v % 3)); }},
      {"MaxLines", [](const Element& e, int v) { e.MaxLines(v % 3); }},
      {"SingleLine", [](const Element& e, int) { e.SingleLine(); }},
      {"NoWrap", [](const Element& e, int) { e.NoWrap(); }},
      {"Balance", [](const Element& e, int) { e.Balance(); }},
      {"PreserveSpaces", [](const Element& e, int) { e.PreserveSpaces(); }},
      {"Ellipsis", [](const Element& e, int v) { e.Ellipsis(std::string(size_t(v % 3), '~')); }},
      {"TruncateMiddle", [](const Element& e, int) { e.TruncateMiddle(); }},
      {"Columns", [](const Element& e, int v) { e.Columns(1 + v % 4); }},
      {"GridRows", [](const Element& e, int v) { e.GridRows(v % 3); }},
      {"ColumnSpan", [](const Element& e, int v) { e.ColumnSpan(1 + v % 2); }},
      {"ColumnStart", [](const Element& e, int v) { e.ColumnStart(1 + v % 3); }},
      {"ScrollbarAxes", [](const Element& e, int v) { e.ScrollbarAxes(v & 1, v & 2); }},
  };
  return all;
}

// Box, Row, Column, Grid, Text, Scroll, a rich text of two spans; texts
// have no children.
constexpr int kKinds = 7;
bool isText(const Plan& s) { return s.kind == 4 || s.kind == 6; }
Element make(Context& c, const Plan& s) {
  switch (s.kind) {
    case 0: return Box(c);
    case 1: return Row(c);
    case 2: return Column(c);
    case 3: return Grid(c);
    case 4: return Text(c, s.text);
    case 5: return Scroll(c);
    default: {
      Span a, b;
      a.Text = s.text;
      b.Text = " x";
      b.Size = s.spanSize ? float(6 + 2 * s.spanSize) : 0;
      return RichText(c, {a, b});
    }
  }
}

void setProp(const Element& e, const Prop& p) {
  const Setter& s = setters()[p.setter];
  if (p.twice) s.set(e, (p.value + 1) % 6);
  s.set(e, p.value);
}

void build(Context& c, const Plan& s) {
  Element e = make(c, s);
  if (s.key >= 0) e.Key(s.key);
  for (const Prop& p : s.props) setProp(e, p);
  if (!s.kids.empty())
    e.Children([&] {
      for (const Plan& k : s.kids) build(c, k);
    });
  for (const Prop& p : s.after) setProp(e, p);
}

struct Forest {
  Plan root;
  int64_t nextKey = 0;
};

Prop someProp(std::mt19937& r) {
  return Prop{uint8_t(pick(r, setters().size())), uint8_t(pick(r, 6)), false};
}

Plan somePlan(Forest& f, std::mt19937& r, int depth) {
  Plan s;
  s.kind = uint8_t(depth <= 0 ? (pick(r, 2) ? 0 : 4) : pick(r, kKinds));
  s.spanSize = uint8_t(pick(r, 3));
  if (pick(r, 2)) s.key = f.nextKey++;
  s.text = word(r);
  for (size_t n = pick(r, 4); n > 0; n--) s.props.push_back(someProp(r));
  if (!isText(s) && depth > 0)
    for (size_t n = pick(r, 5); n > 0; n--) s.kids.push_back(somePlan(f, r, depth - 1));
  return s;
}

// Every element of the plan, in build order, with its parent.
void all(Plan& s, Plan* parent, std::vector<std::pair<Plan*, Plan*>>& out) {
  out.push_back({&s, parent});
  for (Plan& k : s.kids) all(k, &s, out);
}

// Takes out one element of v, drawn with r; false when v is empty.
template <typename T>
bool eraseOne(std::vector<T>& v, std::mt19937& r) {
  if (v.empty()) return false;
  v.erase(v.begin() + std::ptrdiff_t(pick(r, v.size())));
  return true;
}

struct TreeEdit {
  const char* name;
  // False when the drawn element does not take the edit.
  bool (*apply)(Forest&, Plan& s, Plan* parent, std::mt19937& r);
};

const std::vector<TreeEdit>& treeEdits() {
  static const std::vector<TreeEdit> all = {
      {"a setter's value changed",
       [](Forest&, Plan& s, Plan*, std::mt19937& r) {
         if (s.props.empty()) return false;
         Prop& p = s.props[pick(r, s.props.size())];
         p.value = uint8_t((p.value + 1 + pick(r, 5)) % 6);
         return true;
       }},
      {"a setter added",
       [](Forest&, Plan& s, Plan*, std::mt19937& r) {
         s.props.push_back(someProp(r));
         return true;
       }},
      {"a setter called in the last pass and not in this one",
       [](Forest&, Plan& s, Plan*, std::mt19937& r) { return eraseOne(s.props, r); }},
      {"a value changed and changed back in one build",
       [](Forest&, Plan& s, Plan*, std::mt19937& r) {
         if (s.props.empty()) return false;
         s.props[pick(r, s.props.size())].twice ^= true;
         return true;
       }},
      {"a setter writing the value there",
       [](Forest&, Plan& s, Plan*, std::mt19937& r) {
         if (s.props.empty()) return false;
         s.props.push_back(s.props[pick(r, s.props.size())]);
         return true;
       }},
      {"a setter called after the children",
       [](Forest&, Plan& s, Plan*, std::mt19937& r) {
         if (s.props.empty()) {
           s.after.push_back(someProp(r));
           return true;
         }
         size_t i = pick(r, s.props.size());
         s.after.push_back(s.props[i]);
         s.props.erase(s.props.begin() + std::ptrdiff_t(i));
         return true;
       }},
      {"a text changed",
       [](Forest&, Plan& s, Plan*, std::mt19937& r) {
         if (!isText(s)) return false;
         s.text = word(r);
         return true;
       }},
      {"a span's size changed",
       [](Forest&, Plan& s, Plan*, std::mt19937& r) {
         if (s.kind != 6) return false;
         s.spanSize = uint8_t((s.spanSize + 1 + pick(r, 2)) % 3);
         return true;
       }},
      {"a kind changed",
       [](Forest&, Plan& s, Plan*, std::mt19937& r) {
         if (isText(s)) return false;
         s.kind = uint8_t(pick(r, kKinds));
         if (isText(s)) s.kids.clear();
         return true;
       }},
      {"a child added (the elements after it move arena slot)",
       [](Forest& f, Plan& s, Plan*, std::mt19937& r) {
         if (isText(s)) return false;
         s.kids.insert(s.kids.begin() + std::ptrdiff_t(pick(r, s.kids.size() + 1)), somePlan(f, r, int(pick(r, 3))));
         return true;
       }},
      {"a child removed", [](Forest&, Plan& s, Plan*, std::mt19937& r) { return eraseOne(s.kids, r); }},
      {"the last child removed",
       [](Forest&, Plan& s, Plan*, std::mt19937&) {
         if (s.kids.empty()) return false;
         s.kids.pop_back();
         return true;
       }},
      {"all children removed",
       [](Forest&, Plan& s, Plan*, std::mt19937&) {
         if (s.kids.empty()) return false;
         s.kids.clear();
         return true;
       }},
      {"children reordered",
       [](Forest&, Plan& s, Plan*, std::mt19937& r) {
         if (s.kids.size() < 2) return false;
         std::shuffle(s.kids.begin(), s.kids.end(), r);
         return true;
       }},
      {"two children swapped",
       [](Forest&, Plan& s, Plan*, std::mt19937& r) {
         if (s.kids.size() < 2) return false;
         std::swap(s.kids[pick(r, s.kids.size())], s.kids[pick(r, s.kids.size())]);
         return true;
       }},
      {"an element moved to its grandparent",
       [](Forest& f, Plan& s, Plan* parent, std::mt19937& r) {
         if (!parent || s.kids.empty() || &s == &f.root) return false;
         size_t i = pick(r, s.kids.size());
         Plan moved = std::move(s.kids[i]);
         s.kids.erase(s.kids.begin() + std::ptrdiff_t(i));
         // s may move with the insertion; it is not used after it.
         parent->kids.insert(parent->kids.begin() + std::ptrdiff_t(pick(r, parent->kids.size() + 1)), std::move(moved));
         return true;
       }},
      {"a key given or taken",
       [](Forest& f, Plan& s, Plan*, std::mt19937&) {
         s.key = s.key >= 0 ? -1 : f.nextKey++;
         return true;
       }},
  };
  return all;
}

TEST(LayoutCache, IncrementalMatchesFullOnRandomTrees) {
  constexpr uint32_t kSeeds = 1000;
  constexpr int kSteps = 12;
  Window cached(320, 400), full(320, 400);
  full.peer().noLayoutCache(true);
  std::map<std::string, int> seen;
  for (uint32_t seed = 1; seed <= kSeeds; seed++) {
    std::mt19937 r(seed);
    Forest f;
    f.root = somePlan(f, r, 4);
    f.root.kind = 2;
    f.root.key = -1;
    auto view = [&](Context& c) { build(c, f.root); };
    auto frame = [&] {
      cached.frame(view);
      full.frame(view);
    };
    frame();
    for (int step = 0; step < kSteps; step++) {
      std::string names;
      for (size_t n = 1 + pick(r, 2); n > 0; n--) {
        for (;;) {
          std::vector<std::pair<Plan*, Plan*>> nodes;
          all(f.root, nullptr, nodes);
          auto [s, parent] = nodes[pick(r, nodes.size())];
          const TreeEdit& e = treeEdits()[pick(r, treeEdits().size())];
          if (!e.apply(f, *s, parent, r)) continue;
          seen[e.name]++;
          names += std::string(names.empty() ? "" : ", ") + e.name;
          break;
        }
      }
      frame();
      std::string what = "seed " + std::to_string(seed) + " step " + std::to_string(step) + " (" + names + ")";
      ASSERT_NO_FATAL_FAILURE(expectSameLayout(cached.rt().c.root, full.rt().c.root, what));
      if (HasFailure()) return;
      // Built again with the same inputs, nothing is laid out again.
      cached.frame(view);
      ASSERT_EQ(cached.rt().lay.computed, 0u) << what << ": equal inputs laid out again";
      ASSERT_NO_FATAL_FAILURE(expectSameLayout(cached.rt().c.root, full.rt().c.root, what + ", built again"));
      if (HasFailure()) return;
    }
  }
  // Every edit was drawn and taken.
  for (const TreeEdit& e : treeEdits()) EXPECT_GT(seen[e.name], 0) << e.name;
}

}  // namespace
}  // namespace ruvo::ui
