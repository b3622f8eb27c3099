#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ruvo/ui/fixture_test.h"
#include "ruvo/ui/edit.h"
#include "ruvo/ui/layout.h"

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

}  // namespace
}  // namespace ruvo::ui
