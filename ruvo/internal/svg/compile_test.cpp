/*
 * Checks the way from SVG text to a compiled layer tree: the tests hand small documents to Parse
 * and inspect the result. The first test compares whole trees as text, built by Tree, Dump,
 * PaintStr and Num, so a change of the dump format changes its expected strings. The others read
 * single fields of nodes, or the current colour flag. The last three build huge or deeply linked
 * documents in a loop to see that the work stays bounded. Node and gradient pointers are borrowed
 * from the parsed document, which has to outlive them.
 */
#include "ruvo/internal/svg/compile.h"

#include <gtest/gtest.h>

#include <string>

#include "ruvo/internal/svg/svg.h"

namespace ruvo::svg {
namespace {

// Prints six significant digits, which is why an expected box reads 47.4342 and not the full
// double. Sizes below 1e-9 become a plain 0, so rounding noise and a negative zero don't show up
// as differences.
std::string Num(double v) {
  char b[32];
  snprintf(b, sizeof b, "%g", std::abs(v) < 1e-9 ? 0.0 : v);
  return b;
}

std::string PaintStr(const paint& p) {
  switch (p.kind) {
    case 0: return "none";
    case 1: return "rgba(" + Num(p.color.r) + "," + Num(p.color.g) + "," + Num(p.color.b) + "," + Num(p.color.a) + ")";
    case 2: return "current";
    default: return "grad";
  }
}

// A compact dump of a layer tree: one line per node, indented by depth.
void Dump(const node& n, int depth, std::string& out) {
  out += std::string(size_t(depth) * 2, ' ');
  out += n.shape ? "shape" : "group";
  const matrix& m = n.m;
  // Parts at their default are left out, so an expected line without m= asserts an exact identity
  // matrix.
  if (!(m == matrix{}))
    out += " m=" + Num(m.a) + "," + Num(m.b) + "," + Num(m.c) + "," + Num(m.d) + "," + Num(m.e) + "," + Num(m.f);
  if (n.opacity != 1) out += " op=" + Num(n.opacity);
  // The count covers the clip's direct kids only, which is enough to show a rejected child: a
  // clipPath holding a rect and a group prints clip(1), since the group is not taken over.
  if (n.clip) out += " clip(" + std::to_string(n.clip->kids.size()) + (n.clip->bbox ? ",bbox" : "") + ")";
  if (n.mask) out += " mask";
  if (n.shape) out += " fill=" + PaintStr(n.shape->fill) + " stroke=" + PaintStr(n.shape->stroke);
  if (n.hasBox)
    out += " box=" + Num(n.bbox.x) + "," + Num(n.bbox.y) + "," + Num(n.bbox.w) + "," + Num(n.bbox.h);
  if (n.single) out += " single";
  if (n.flat) out += " flat";
  out += "\n";
  for (const auto& k : n.kids) Dump(*k, depth + 1, out);
}

// Returns a marker text when parsing fails or yields no root, so the calling loop reports that
// case by name and goes on with the rest.
std::string Tree(std::string_view doc) {
  auto d = Parse(doc);
  EXPECT_TRUE(d.ok()) << d.error().Message();
  if (!d.ok() || !d->Root()) return "<none>";
  std::string s;
  Dump(*d->Root(), 0, s);
  return s;
}

// In the symbol case a 10 x 10 viewBox goes into 40 x 20: both axes use the smaller ratio, 2, and
// the 20 units left over in width are halved, giving m=2,0,0,2,10,0. The circle's box becomes
// 10,0,20,20, and the translation by 10,20 makes it 20,20,20,20.
TEST(Compile, LayerTrees) {
  // In the case of chained uses, scale(2) acts after the translation by y=5, so the offset doubles
  // to 10 and the box 1,0,2,2 maps to 2,10,4,4. The inner use's own blue wins over the red it
  // inherits.
  struct Case {
    const char* name;
    const char* doc;
    const char* tree;
  } cases[] = {
      {"use self-reference and mutual use",
       R"X(<svg><g id="a"><rect width="2" height="2"/><use href="#a"/></g>
          <g id="p"><use href="#q"/></g><g id="q"><rect width="1" height="1" fill="red"/><use href="#p"/></g></svg>)X",
       // g#a keeps only its rect; p and q expand each other once.
       "group box=0,0,2,2\n"
       "  group box=0,0,2,2 single flat\n"
       "    shape fill=rgba(0,0,0,1) stroke=none box=0,0,2,2 single flat\n"
       "  group box=0,0,1,1 single flat\n"
       "    group box=0,0,1,1 single flat\n"
       "      group box=0,0,1,1 single flat\n"
       "        shape fill=rgba(1,0,0,1) stroke=none box=0,0,1,1 single flat\n"
       "  group box=0,0,1,1\n"
       "    shape fill=rgba(1,0,0,1) stroke=none box=0,0,1,1 single flat\n"
       "    group box=0,0,1,1 single flat\n"
       "      group box=0,0,1,1 single flat\n"
       "        group box=0,0,1,1 single flat\n"
       "          group box=0,0,1,1 single flat\n"
       "            shape fill=rgba(1,0,0,1) stroke=none box=0,0,1,1 single flat\n"},
      {"use of a symbol: viewport with clip, x/y translation",
       R"X(<svg viewBox="0 0 100 100"><symbol id="s" viewBox="0 0 10 10"><circle cx="5" cy="5" r="5"/></symbol>
          <use href="#s" x="10" y="20" width="40" height="20" opacity="0.5"/></svg>)X",
       "group box=20,20,20,20 single flat\n"
       "  group op=0.5 box=20,20,20,20 single flat\n"
       "    group m=1,0,0,1,10,20 clip(1) box=10,0,20,20 single flat\n"
       "      group m=2,0,0,2,10,0 box=0,0,10,10 single flat\n"
       "        shape fill=rgba(0,0,0,1) stroke=none box=0,0,10,10 single flat\n"},
      {"use of a symbol without size uses the viewport; width 0 gives nothing",
       R"X(<svg viewBox="0 0 50 50"><symbol id="s"><rect width="100%" height="10"/></symbol>
          <use href="#s"/><use href="#s" width="0"/></svg>)X",
       "group box=0,0,50,10 single flat\n"
       "  group box=0,0,50,10 single flat\n"
       "    group clip(1) box=0,0,50,10 single flat\n"
       "      group box=0,0,50,10 single flat\n"
       "        shape fill=rgba(0,0,0,1) stroke=none box=0,0,50,10 single flat\n"},
      {"a chain of use references: each adds its translation, the target inherits from the use",
       R"X(<svg><defs><rect id="r" width="2" height="2"/><use id="u2" href="#r" x="1" fill="blue"/></defs>
          <use href="#u2" y="5" fill="red" transform="scale(2)"/></svg>)X",
       "group box=2,10,4,4 single flat\n"
       "  group m=2,0,0,2,0,10 box=1,0,2,2 single flat\n"
       "    group m=1,0,0,1,1,0 box=0,0,2,2 single flat\n"
       "      shape fill=rgba(0,0,1,1) stroke=none box=0,0,2,2 single flat\n"},
      {"switch: skips requiredExtensions and title, compiles only the third",
       R"X(<svg><switch><rect width="1" height="1" requiredExtensions="x"/><title>t</title>
          <rect width="3" height="3" fill="blue"/><rect width="9" height="9"/></switch>
          <switch><g display="none"><rect width="1" height="1"/></g><rect width="5" height="5"/></switch></svg>)X",
       "group box=0,0,3,3 single flat\n"
       "  group box=0,0,3,3 single flat\n"
       "    shape fill=rgba(0,0,1,1) stroke=none box=0,0,3,3 single flat\n"},
      {"visibility hidden group with a visible child; display none group",
       R"X(<svg><g visibility="hidden"><rect width="1" height="1"/><rect width="2" height="2" visibility="visible"/></g>
          <g display="none"><rect width="4" height="4"/></g></svg>)X",
       "group box=0,0,2,2 single flat\n"
       "  group box=0,0,2,2 single flat\n"
       "    shape fill=rgba(0,0,0,1) stroke=none box=0,0,2,2 single flat\n"},
      {"fill and stroke: not single; clip and mask make the node flat",
       R"X(<svg><clipPath id="c"><rect width="1" height="1"/><g><rect width="1" height="1"/></g></clipPath>
          <mask id="m"><rect width="1" height="1" fill="white"/></mask>
          <rect width="4" height="4" stroke="red" clip-path="url(#c)" mask="url(#m)" transform="translate(1 2)"/></svg>)X",
       "group box=1,2,4,4 single flat\n"
       "  shape m=1,0,0,1,1,2 clip(1) mask fill=rgba(0,0,0,1) stroke=rgba(1,0,0,1) box=0,0,4,4 flat\n"},
      {"paint fallbacks: gradient without stops, missing id with fallback, pattern",
       R"X(<svg><linearGradient id="e"/><pattern id="p"/>
          <rect width="1" height="1" fill="url(#e) red"/><rect width="1" height="1" fill="url(#nope) red"/>
          <rect width="1" height="1" fill="url(#nope)"/><rect width="1" height="1" fill="url(#p) blue"/></svg>)X",
       "group box=0,0,1,1\n"
       "  shape fill=none stroke=none box=0,0,1,1 single flat\n"
       "  shape fill=rgba(1,0,0,1) stroke=none box=0,0,1,1 single flat\n"
       "  shape fill=none stroke=none box=0,0,1,1 single flat\n"
       "  shape fill=rgba(0,0,1,1) stroke=none box=0,0,1,1 single flat\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(Tree(c.doc), c.tree) << c.name;
}

// Percent radii refer to the viewport size: for 300 x 150 that is sqrt((90000 + 22500) / 2) =
// 237.171, so r=10% gives 23.7171. A missing or negative ellipse radius takes the value of the
// other one, and an odd last number in a polygon's points is dropped.
TEST(Compile, Shapes) {
  struct Case {
    const char* el;
    const char* box;  // the node's box, or "" for no node
  } cases[] = {
      {R"X(<rect rx="5" width="30" height="20"/>)X", "0,0,30,20"},
      {R"X(<rect width="0" height="20"/>)X", ""},
      {R"X(<circle r="10%"/>)X", "-23.7171,-23.7171,47.4342,47.4342"},
      {R"X(<line x1="3" y1="4" x2="3" y2="4"/>)X", "3,4,0,0"},
      {R"X(<polygon points="0,0 10,0 10"/>)X", "0,0,10,0"},
      {R"X(<ellipse rx="4"/>)X", "-4,-4,8,8"},
      {R"X(<ellipse rx="-1" ry="3"/>)X", "-3,-3,6,6"},
      {R"X(<path d="L 5 5"/>)X", ""},
  };
  for (const auto& c : cases) {
    std::string doc = std::string("<svg width=\"300\" height=\"150\">") + c.el + "</svg>";
    auto d = Parse(doc);
    ASSERT_TRUE(d.ok());
    const node* r = d->Root();
    ASSERT_TRUE(r);
    if (!*c.box) {
      EXPECT_TRUE(r->kids.empty()) << c.el;
      continue;
    }
    ASSERT_EQ(r->kids.size(), 1u) << c.el;
    const box& b = r->kids[0]->bbox;
    EXPECT_EQ(Num(b.x) + "," + Num(b.y) + "," + Num(b.w) + "," + Num(b.h), c.box) << c.el;
  }
  // Rounded corners: rx 40 on a 30 x 20 rect becomes 15 and ry 10; ry follows rx.
  auto d = Parse(R"X(<svg><rect width="30" height="20" rx="40"/></svg>)X");
  // Points lie in drawing order: one for the move, one for the top edge and three for the corner
  // curve, so index 4 is where the first corner ends. The top edge has zero length here, yet its
  // point is stored.
  const path& p = d->Root()->kids[0]->shape->path;
  EXPECT_EQ(p.pts[0], (point{15, 0}));
  EXPECT_EQ(p.pts[4], (point{30, 10}));  // end of the first corner: (r, y + ry)
}

// The index counts compiled nodes, not markup elements: gradient definitions make no node, so the
// rects are numbered from 0 wherever the definitions stand. Null means that the node has no shape
// or its fill isn't a gradient.
const gradient* GradOf(const Doc& d, size_t kid = 0) {
  const node* n = d.Root()->kids[kid].get();
  return n->shape && n->shape->fill.kind == 3 ? n->shape->fill.grad.get() : nullptr;
}

TEST(Compile, GradientChains) {
  // A radial gradient takes stops, units, transform and spread from a linear
  // one but never coordinates; a focal point outside is pulled in; forward
  // references work; href cycles end.
  auto d = Parse(R"X(<svg xmlns:xlink="http://www.w3.org/1999/xlink">
    <rect width="1" height="1" fill="url(#r)"/>
    <rect width="1" height="1" fill="url(#c1)"/>
    <rect width="1" height="1" fill="url(#bad)"/>
    <radialGradient id="r" xlink:href="#l" fx="100%"/>
    <linearGradient id="l" cx="10" r="7" gradientUnits="userSpaceOnUse" spreadMethod="reflect"
                    gradientTransform="scale(2)">
      <stop offset="0.8" stop-color="red"/><stop offset="0.2"/><stop offset="150%"/><stop/>
    </linearGradient>
    <linearGradient id="c1" href="#c2"/><linearGradient id="c2" href="#c1"><stop/></linearGradient>
    <radialGradient id="bad" fx="bogus"><stop/></radialGradient>
  </svg>)X");
  ASSERT_TRUE(d.ok());
  const gradient* g = GradOf(*d, 0);
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->radial);
  EXPECT_FALSE(g->bbox);
  EXPECT_EQ(g->spread, 1);
  EXPECT_EQ(g->m, (matrix{2, 0, 0, 2, 0, 0}));
  ASSERT_EQ(g->stops.size(), 4u);
  // Offsets are limited to 0..1 and never run backwards: the input 0.8, 0.2, 150% and a missing
  // offset, which counts as 0, turns into 0.8, 0.8, 1, 1.
  EXPECT_EQ(g->stops[0].offset, 0.8);
  EXPECT_EQ(g->stops[1].offset, 0.8);
  EXPECT_EQ(g->stops[2].offset, 1);
  EXPECT_EQ(g->stops[3].offset, 1);
  EXPECT_EQ(g->stops[0].color, (rgba{1, 0, 0, 1}));
  EXPECT_DOUBLE_EQ(g->cx, 150);  // 50% of the 300 px viewport, not the linear's cx
  ASSERT_TRUE(GradOf(*d, 1));
  EXPECT_EQ(GradOf(*d, 1)->stops.size(), 1u);
  const gradient* b = GradOf(*d, 2);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->fx, 0.5);  // an unparsable fx is 50%, not cx

  auto f = Parse(R"X(<svg><radialGradient id="r" fx="100%"><stop/></radialGradient>
                    <rect width="1" height="1" fill="url(#r)"/></svg>)X");
  // The requested focal point lies on the circle's edge, 0.5 away from the centre at 0.5. It is
  // pulled to 0.999 of the radius: 0.5 + 0.999 * 0.5 = 0.9995.
  EXPECT_NEAR(GradOf(*f)->fx, 0.9995, 1e-12);
  EXPECT_NEAR(GradOf(*f)->fy, 0.5, 1e-12);

  // Chains longer than 32 end after the 32nd gradient: stops on the 32nd
  // are found, stops on the 33rd are not.
  for (auto [withStops, reached] : {std::pair{31, true}, std::pair{32, false}}) {
    std::string doc = "<svg><rect width='1' height='1' fill='url(#g0)'/>";
    // All 40 gradients are linked in both rounds, so the chain runs on past the limit and only the
    // place of the stop differs. Names count from 0: g31 is the 32nd gradient.
    for (int i = 0; i < 40; i++)
      doc += "<linearGradient id='g" + std::to_string(i) + "' href='#g" + std::to_string(i + 1) + "'>" +
             (i == withStops ? "<stop/>" : "") + "</linearGradient>";
    auto ch = Parse(doc + "</svg>");
    ASSERT_TRUE(ch.ok());
    EXPECT_EQ(GradOf(*ch) != nullptr, reached) << withStops;
  }
}

// The flag tells whether the drawing still depends on a colour from outside. A color property
// settles currentColor at compile time, but for gradient stops it counts where the gradient is
// defined, not on the shape that refers to it; the third and fourth cases separate the two.
TEST(Compile, CurrentColor) {
  struct Case {
    const char* doc;
    bool current;
  } cases[] = {
      {R"X(<svg><rect width="1" height="1" fill="currentColor"/></svg>)X", true},
      {R"X(<svg><g color="red"><rect width="1" height="1" fill="currentColor"/></g></svg>)X", false},
      {R"X(<svg><linearGradient id="g"><stop stop-color="currentColor"/></linearGradient>
          <rect width="1" height="1" fill="url(#g)" color="red"/></svg>)X", true},
      {R"X(<svg><g color="red"><linearGradient id="g"><stop stop-color="currentColor"/></linearGradient></g>
          <rect width="1" height="1" fill="url(#g)"/></svg>)X", false},
      {R"X(<svg><rect width="1" height="1"/></svg>)X", false},
  };
  for (const auto& c : cases) {
    auto d = Parse(c.doc);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d->UsesCurrentColor(), c.current) << c.doc;
  }
}

TEST(Compile, ClipsAndMasks) {
  auto d = Parse(R"X(<svg xmlns:xlink="http://www.w3.org/1999/xlink" width="200" height="100">
    <rect id="r" width="5" height="5"/>
    <g id="grp"><rect width="5" height="5"/></g>
    <clipPath id="c" clip-path="url(#c)" transform="scale(2)">
      <use xlink:href="#r" x="3" y="4"/><use xlink:href="#grp"/>
      <rect width="1" height="1" visibility="hidden"/><rect width="1" height="1" clip-rule="evenodd"/>
    </clipPath>
    <mask id="m"><rect width="1" height="1"/></mask>
    <mask id="u" maskUnits="userSpaceOnUse"/>
    <rect width="1" height="1" clip-path="url(#c)" mask="url(#m)"/>
    <rect width="1" height="1" mask="url(#u)"/>
  </svg>)X");
  ASSERT_TRUE(d.ok());
  const node& a = *d->Root()->kids[2];  // after the rect and the group
  ASSERT_TRUE(a.clip);
  EXPECT_EQ(a.clip->m, (matrix{2, 0, 0, 2, 0, 0}));
  EXPECT_FALSE(a.clip->clip);  // refers to itself: no further clip
  // Four children go in and two come out: the use of a plain rect and the evenodd rect stay, while
  // the use of a group and the hidden rect are dropped.
  ASSERT_EQ(a.clip->kids.size(), 2u);
  EXPECT_EQ(a.clip->kids[0]->m, (matrix{1, 0, 0, 1, 3, 4}));
  EXPECT_TRUE(a.clip->kids[1]->shape->evenOdd);
  ASSERT_TRUE(a.mask);
  EXPECT_TRUE(a.mask->units);
  // By default a mask reaches 10% beyond its reference box on each side. Bounding box units keep
  // this as fractions, while user space, as in the second mask, resolves it against the 200 x 100
  // viewport: -20, -10, 240, 120.
  EXPECT_EQ(a.mask->region, (box{-0.1, -0.1, 1.2, 1.2}));
  const node& b = *d->Root()->kids[3];
  ASSERT_TRUE(b.mask);
  EXPECT_EQ(b.mask->region, (box{-20, -10, 240, 120}));
}

TEST(Compile, BudgetBound) {
  // Nine levels of ten uses each would expand to 10^9 rects: the budget
  // stops compilation after 131,072 element compilations.
  std::string doc = "<svg><defs><rect id='l0' width='1' height='1'/>";
  for (int i = 1; i <= 9; i++) {
    doc += "<g id='l" + std::to_string(i) + "'>";
    for (int k = 0; k < 10; k++) doc += "<use href='#l" + std::to_string(i - 1) + "'/>";
    doc += "</g>";
  }
  doc += "</defs><use href='#l9'/></svg>";
  auto d = Parse(doc);
  ASSERT_TRUE(d.ok());
  size_t count = 0;
  std::function<void(const node&)> visit = [&](const node& n) {
    count++;
    for (const auto& k : n.kids) visit(*k);
  };
  visit(*d->Root());
  // The upper limit shows that the budget holds. The lower one matters too: running out must leave
  // a large part of the tree in place, not discard it.
  EXPECT_LE(count, size_t(kCompileBudget) + 1);
  EXPECT_GT(count, size_t(kCompileBudget) / 2);
}

TEST(Compile, UseChainDepthBound) {
  // A chain of 5,000 distinct use targets, each a group holding the next
  // use, would nest 10,000 levels deep: compilation stops at its depth bound.
  std::string chain = "<svg>";
  // The groups all sit directly under the root and refer forward to the next id, so the markup
  // itself is flat and the depth comes from use expansion alone.
  for (int i = 0; i < 5000; i++)
    chain += "<g id='u" + std::to_string(i) + "' opacity='0.9'><use href='#u" + std::to_string(i + 1) + "'/></g>";
  chain += "<rect id='u5000' width='4' height='4'/></svg>";
  auto c = Parse(chain);
  ASSERT_TRUE(c.ok());
  int depth = 0;
  // Follows the first kid from the root down, which is the expansion of u0, the start of the
  // chain. The extra one in the limit leaves room for the root node.
  for (const node* n = c->Root(); n; n = n->kids.empty() ? nullptr : n->kids[0].get()) depth++;
  EXPECT_LE(depth, kMaxCompileDepth + 1);
  std::vector<uint8_t> px(16 * 16 * 4);
  Image img{px, 64, 0, 0, 16, 16};
  c->Draw(img, Color{0, 0, 0, 255}, false);  // must neither overflow the stack nor exhaust memory
}

TEST(Compile, ClipChainDrawBound) {
  std::vector<uint8_t> px(16 * 16 * 4);
  Image img{px, 64, 0, 0, 16, 16};
  // A chain of clip paths each clipped by the next, referenced from the far
  // end so no single compilation nests deeply, is still drawn within bounds.
  std::string clips = "<svg width='16' height='16'>";
  // Clip i points back to clip i-1 and is used by a rect right after its definition, so clips are
  // needed in the order 0, 1, 2 and so on. The first has no clip-path, which ends the chain.
  for (int i = 0; i < 3000; i++)
    clips += "<clipPath id='k" + std::to_string(i) + "'" + (i ? " clip-path='url(#k" + std::to_string(i - 1) + ")'" : "") +
             "><rect width='16' height='16'/></clipPath><rect width='1' height='1' clip-path='url(#k" +
             std::to_string(i) + ")'/>";
  clips += "</svg>";
  auto k = Parse(clips);
  ASSERT_TRUE(k.ok());
  // Nothing is compared afterwards: the test passes when Draw returns, since runaway recursion
  // would end the process.
  k->Draw(img, Color{0, 0, 0, 255}, false);
}

}  // namespace
}  // namespace ruvo::svg
