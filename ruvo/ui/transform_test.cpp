#include "ruvo/ui/transform.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ruvo/ui/fixture_test.h"

namespace ruvo::ui {
namespace {

struct Probe {
  std::string name;
  float x, y;
  bool compensate;
  bool inside;
};

bool inside(Window& w, const node* n, float x, float y, bool compensate = false) {
  return w.peer().containsScrolled(n->st, compensate, Rect{0, 0, n->st->w, n->st->h}, x, y);
}

// Edges: left and top inclusive, right and bottom exclusive; nothing
// outside the window.
TEST(Hit, EdgesAndWindow) {
  Window w(200, 100);
  node *box = nullptr, *over = nullptr;
  w.frame([&](Context& c) {
    Box(c).AlignItems(AlignStart).Children([&] {
      box = nodeOf(Box(c).Margin({10, 0, 0, 20}).Size(50, 30));
      over = nodeOf(Box(c).Absolute().Left(150).Top(50).Size(100, 100));
    });
  });
  for (const Probe& p : {
           Probe{"left edge", 20, 20, false, true},
           Probe{"top edge", 30, 10, false, true},
           Probe{"right edge", 70, 20, false, false},
           Probe{"bottom edge", 30, 40, false, false},
           Probe{"just inside right", 69.9f, 20, false, true},
       })
    EXPECT_EQ(inside(w, box, p.x, p.y), p.inside) << p.name;
  EXPECT_TRUE(inside(w, over, 199, 99));
  EXPECT_FALSE(inside(w, over, 210, 60)) << "drawn there, but outside the window";
}

// A point in the rounded-off corner of a clipping ancestor misses the child.
TEST(Hit, RoundedAncestorClip) {
  Window w(200, 200);
  node* child = nullptr;
  w.frame([&](Context& c) {
    Box(c).AlignItems(AlignStart).Children([&] {
      Box(c).Size(100, 100).Radius({40}).Clip().Children([&] { child = nodeOf(Box(c).Size(100, 100)); });
    });
  });
  EXPECT_FALSE(inside(w, child, 2, 2));
  EXPECT_TRUE(inside(w, child, 50, 50));
  EXPECT_TRUE(inside(w, child, 45, 2));
}

// A child of a container scrolled by 30 since the commit: without
// compensation it is where it was committed, with it where it is drawn,
// while the container's clip stays where it was.
TEST(Hit, CompensatesScrollingSinceTheCommit) {
  Window w(200, 200);
  node *scroller = nullptr, *child = nullptr;
  w.frame([&](Context& c) {
    Box(c).AlignItems(AlignStart).Children([&] {
      scroller = nodeOf(Scroll(c).Size(100, 100).Children([&] {
        Box(c).Height(40);
        child = nodeOf(Box(c).Height(300));
      }));
    });
  });
  scroller->st->scrollY += 30;  // a wheel glide between frames
  for (const Probe& p : {
           Probe{"committed place", 50, 45, false, true},
           Probe{"above the committed place", 50, 15, false, false},
           Probe{"drawn place", 50, 15, true, true},
           Probe{"above the drawn place", 50, 5, true, false},
           Probe{"below the clip", 50, 105, true, false},
       })
    EXPECT_EQ(inside(w, child, p.x, p.y, p.compensate), p.inside) << p.name;
}

// The quick rejection trusts the committed visible rectangle; with the
// filter off, an element moved since then (not marked reposed) is hit where
// its world transform now puts it.
TEST(Hit, QuickRejectionSwitch) {
  Window w(300, 200);
  node* box = nullptr;
  w.frame([&](Context& c) {
    Box(c).AlignItems(AlignStart).Children([&] { box = nodeOf(Box(c).Size(50, 50)); });
  });
  box->st->world = scene::Affine::Translation(100, 0);
  struct Case {
    bool filterOff;
    float x;
    bool inside;
  };
  for (const Case& k : {
           Case{false, 125, false},  // outside the recorded visible part
           Case{false, 25, false},   // in it, but the box has moved away
           Case{true, 125, true},
           Case{true, 25, false},
       }) {
    w.peer().noHitFilter(k.filterOff);
    EXPECT_EQ(inside(w, box, k.x, 25), k.inside) << "filter off " << k.filterOff << " at " << k.x;
  }
  // A region other than the committed box is never filtered.
  w.peer().noHitFilter(false);
  EXPECT_TRUE(w.peer().containsScrolled(box->st, false, Rect{0, 0, 50, 49.5f}, 125, 25));
}

// A lifted element is hit outside its ancestors' clips; an element scaled
// to nothing is never hit.
TEST(Hit, LiftedAndDegenerate) {
  Window w(300, 200);
  node *lifted = nullptr, *flat = nullptr;
  w.frame([&](Context& c) {
    Box(c).AlignItems(AlignStart).Children([&] {
      Box(c).Size(50, 50).Clip().Children([&] { lifted = nodeOf(Box(c).Size(200, 50)); });
      flat = nodeOf(Box(c).Size(50, 50).Scale(0, 1));
    });
  });
  EXPECT_FALSE(inside(w, lifted, 120, 10));
  lifted->st->lifted = true;
  lifted->st->reposed = true;  // drawn outside its committed visible part
  EXPECT_TRUE(inside(w, lifted, 120, 10));
  EXPECT_FALSE(inside(w, flat, 25, 75));
}

// Hits follow the transform: a box rotated a quarter turn about its centre.
TEST(Hit, ThroughTransforms) {
  Window w(300, 300);
  node* bar = nullptr;
  w.frame([&](Context& c) {
    Box(c).AlignItems(AlignStart).Children([&] { bar = nodeOf(Box(c).Size(100, 20).Rotate(90)); });
  });
  // The 100 × 20 bar centred at (50, 10) now stands upright.
  EXPECT_TRUE(inside(w, bar, 50, 50));
  EXPECT_FALSE(inside(w, bar, 90, 10));
  std::vector<uint64_t> chain;
  w.peer().hitChain(chain, 50, 50);
  ASSERT_FALSE(chain.empty());
  EXPECT_EQ(chain.front(), bar->id);
}

// Window vectors turn into the element's axes: halved under a scale of 2,
// turned under a quarter turn, nothing without an inverse.
TEST(Hit, VectorsIntoElementAxes) {
  Window w(300, 300);
  node *scaled = nullptr, *turned = nullptr, *flat = nullptr;
  w.frame([&](Context& c) {
    Box(c).AlignItems(AlignStart).Children([&] {
      scaled = nodeOf(Box(c).Size(50, 50).Scale(2, 2));
      turned = nodeOf(Box(c).Size(50, 50).Rotate(90));
      flat = nodeOf(Box(c).Size(50, 50).Scale(0, 0));
    });
  });
  struct Case {
    const node* n;
    std::pair<float, float> want;
  };
  for (const Case& k : {Case{scaled, {5, 0}}, Case{turned, {0, -10}}, Case{flat, {0, 0}}}) {
    auto [x, y] = vectorIn(k.n->st, 25, 25, 10, 0);
    EXPECT_NEAR(x, k.want.first, 1e-5);
    EXPECT_NEAR(y, k.want.second, 1e-5);
  }
}

// A 5,000-deep chain is hit-tested without recursion.
TEST(Hit, DeepChain) {
  Window w(400, 300);
  std::function<void(Context&, int)> nest = [&](Context& c, int d) {
    if (d == 0) {
      Box(c).Size(10, 10);
      return;
    }
    Box(c).Clip().Children([&] { nest(c, d - 1); });
  };
  w.frame([&](Context& c) { Box(c).Size(50, 50).Children([&] { nest(c, 5000); }); });
  std::vector<uint64_t> chain;
  w.peer().hitChain(chain, 5, 5);
  EXPECT_EQ(chain.size(), 5003u);  // the leaf, every clipping box, the sized one and the root
  chain.clear();
  w.peer().hitChain(chain, 5, 15);
  EXPECT_EQ(chain.size(), 2u);  // below the leaf: clipped away down to the sized box
}

}  // namespace
}  // namespace ruvo::ui
