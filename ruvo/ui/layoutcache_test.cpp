#include <gtest/gtest.h>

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
  bool tailHidden = false, center = false, scrolls = false, baselines = false;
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
      Element row = Row(c).Key(k.key).Gap(4).Padding({k.pad}).Children([&] {
        Span first, second;
        first.Text = k.label;
        second.Text = " x";
        second.Size = k.spanSize;
        RichText(c, {first, second});
        (k.scrolls ? Scroll(c) : Column(c)).Grow(1).Children([&] {
          Text(c, k.inner).MaxLines(k.lines);
          Row(c).Gap(2).Children([&] {
            Box(c).Size(k.box, 10);
            Box(c).Size(10, 10);
            Box(c).Grow(1).Height(6);
          });
        });
        Grid(c).Columns(k.cols).Gap(2).Width(60).Children([&] {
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

}  // namespace
}  // namespace ruvo::ui
