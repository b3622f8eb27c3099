#include "ruvo/ui/flight.h"

#include <gtest/gtest.h>

#include <functional>

#include "ruvo/ui/fixture_test.h"
#include "ruvo/ui/motion.h"
#include "ruvo/ui/overlay.h"

namespace ruvo::ui {
namespace {

using std::chrono::milliseconds;

const ElementTransition kCard{.Duration = milliseconds(200), .Ease = Linear, .Match = Key("card")};

// A window whose clock moves by hand. "a" is a 50 × 20 card at the top
// left; "b" a 100 × 40 card below a 100-point spacer, inside a column
// shifted 60 points right, so the two share no parent.
struct Flying {
  Window w{300, 200};
  bool a = true, b = false, b2 = false, disable = false, hideB = false;
  ElementTransition t = kCard;
  float radiusA = 0, radiusB = 0;
  Color bgA{0, 0, 255, 255};
  void frame(milliseconds after) {
    w.t->clock.Advance(after);
    w.frame([this](Context& c) {
      if (disable) c.DisableAnimations();
      if (a) Box(c).Size(50, 20).Radius({radiusA}).Background(bgA).Transition(t).Key("a");
      Element col = Box(c).Padding({0, 0, 0, 60}).Children([&] {
        Box(c).Size(10, 100);
        if (b) Box(c).Size(100, 40).Radius({radiusB}).Background({255, 0, 0, 255}).Transition(t).Key("b");
        if (b2) Box(c).Size(80, 30).Background({0, 255, 0, 255}).Transition(t).Key("b2");
      });
      if (hideB) col.Invisible();
    });
  }
  // The window box of the element with key k, or a zero box.
  Rect box(const char* k) {
    for (node* n = w.rt().c.root; n;) {
      if (n->key == Key(k)) return windowBox(n);
      if (n->first)
        n = n->first;
      else {
        while (n && !n->next) n = n->parent;
        if (n) n = n->next;
      }
    }
    return {};
  }
  node* find(const char* k) {
    for (node* n = w.rt().c.root; n;) {
      if (n->key == Key(k)) return n;
      if (n->first)
        n = n->first;
      else {
        while (n && !n->next) n = n->parent;
        if (n) n = n->next;
      }
    }
    return nullptr;
  }
  const matches* engine() { return dynamic_cast<const matches*>(w.rt().motion.matches.get()); }
};

TEST(Flight, TakerFliesFromThePreviousHoldersLastBox) {
  Flying f;
  f.frame(milliseconds(16));
  f.frame(milliseconds(16));
  ASSERT_NE(f.engine(), nullptr);
  f.a = false, f.b = true;
  f.frame(milliseconds(16));
  EXPECT_EQ(f.box("b"), (Rect{0, 0, 50, 20}));
  EXPECT_TRUE(f.find("b")->Transitioning());
  EXPECT_TRUE(f.w.host().requested);
  f.frame(milliseconds(100));
  EXPECT_EQ(f.box("b"), (Rect{30, 50, 75, 30}));
  f.frame(milliseconds(100));
  EXPECT_EQ(f.box("b"), (Rect{60, 100, 100, 40}));
  f.frame(milliseconds(16));
  EXPECT_FALSE(f.find("b")->Transitioning());
  EXPECT_EQ(f.engine()->flying(), 0u);
  // The key is B's now: its record follows B's box.
  EXPECT_EQ(f.engine()->recordOf(Key("card"))->box, (Rect{60, 100, 100, 40}));
}

TEST(Flight, NoFlight) {
  struct Case {
    const char* name;
    std::function<void(Flying&)> between;  // frames run before B appears
    std::function<void(Flying&)> with;     // what else happens in B's first frame
  } cases[] = {
      {"the holder was last seen two frames ago",
       [](Flying& f) {
         f.a = false;
         f.frame(milliseconds(16));
       },
       nullptr},
      {"an instant frame", nullptr, [](Flying& f) { f.disable = true; }},
      {"reduced motion", nullptr,
       [](Flying& f) {
         f.w.host().prefs.ReduceMotion = true;
         f.w.peer().forgetPreferences();
       }},
      {"no match key", nullptr, [](Flying& f) { f.t.Match = Key(); }},
      {"another key",
       [](Flying& f) {
         f.t.Match = Key("other");
         f.frame(milliseconds(16));
         f.t.Match = Key("card");
       },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Flying f;
    f.frame(milliseconds(16));
    f.frame(milliseconds(16));
    if (c.between) c.between(f);
    f.a = false, f.b = true;
    if (c.with) c.with(f);
    f.frame(milliseconds(16));
    EXPECT_EQ(f.box("b"), (Rect{60, 100, 100, 40}));
    EXPECT_FALSE(f.find("b")->Transitioning());
  }
}

TEST(Flight, HolderKeptNeverFlies) {
  Flying f;
  for (int i = 0; i < 3; i++) f.frame(milliseconds(16));
  EXPECT_EQ(f.box("a"), (Rect{0, 0, 50, 20}));
  EXPECT_FALSE(f.find("a")->Transitioning());
  EXPECT_EQ(f.engine()->recordOf(Key("card"))->frame, f.w.rt().frame);
}

TEST(Flight, OfTwoNewHoldersOnlyTheFirstFlies) {
  Flying f;
  f.frame(milliseconds(16));
  f.a = false, f.b = true, f.b2 = true;
  f.frame(milliseconds(16));
  EXPECT_EQ(f.box("b"), (Rect{0, 0, 50, 20}));
  EXPECT_EQ(f.box("b2"), (Rect{60, 140, 80, 30}));
  EXPECT_FALSE(f.find("b2")->Transitioning());
  f.frame(milliseconds(100));
  EXPECT_EQ(f.box("b2"), (Rect{60, 140, 80, 30}));  // it lays out after B's laid-out box
}

TEST(Flight, InterruptionStartsFromTheCurrentBox) {
  Flying f;
  f.frame(milliseconds(16));
  f.a = false, f.b = true;
  f.frame(milliseconds(16));
  f.frame(milliseconds(100));
  ASSERT_EQ(f.box("b"), (Rect{30, 50, 75, 30}));
  f.b = false, f.a = true;
  f.frame(milliseconds(16));
  EXPECT_EQ(f.box("a"), (Rect{30, 50, 75, 30}));
  f.frame(milliseconds(100));
  EXPECT_EQ(f.box("a"), (Rect{15, 25, 62.5f, 25}));
}

TEST(Flight, StaleRecordsAreDroppedAfterOneFrame) {
  Flying f;
  f.frame(milliseconds(16));
  EXPECT_EQ(f.engine()->records(), 1u);
  f.a = false;
  f.frame(milliseconds(16));
  EXPECT_EQ(f.engine()->records(), 1u);  // survives one frame without a holder
  f.frame(milliseconds(16));
  EXPECT_EQ(f.engine()->records(), 0u);
  // A later holder reuses the storage and starts nothing.
  f.b = true;
  f.frame(milliseconds(16));
  EXPECT_EQ(f.engine()->records(), 1u);
  EXPECT_FALSE(f.find("b")->Transitioning());
}

TEST(Flight, ScaleContentKeepsTheLaidOutSizeAndScalesFromTheTopLeft) {
  Flying f;
  f.t.ScaleContent = true;
  f.frame(milliseconds(16));
  f.a = false, f.b = true;
  f.frame(milliseconds(16));
  node* b = f.find("b");
  EXPECT_EQ(f.box("b"), (Rect{0, 0, 100, 40}));  // at A's corner with its own laid-out size
  // Scaled by 0.5 about the top-left corner: the centre pivot of 100 × 40
  // moves the corner by 25, 10, which the translation takes back.
  scene::Affine m = b->transformAt(0, 0);
  auto [x0, y0] = m.Point(0, 0);
  auto [x1, y1] = m.Point(100, 40);
  EXPECT_FLOAT_EQ(x0, 0);
  EXPECT_FLOAT_EQ(y0, 0);
  EXPECT_FLOAT_EQ(x1, 50);
  EXPECT_FLOAT_EQ(y1, 20);
}

// The scene's fills of colour c, by op index.
std::vector<size_t> fillsOf(Flying& f, scene::Color c) {
  std::vector<size_t> at;
  const auto& ops = f.w.rt().scene.Ops;
  for (size_t i = 0; i < ops.size(); i++)
    if (ops[i].Kind == scene::KindFill && ops[i].Color == c) at.push_back(i);
  return at;
}

TEST(FlyFlight, SourceCrossFadesAndBothAreLifted) {
  Flying f;
  f.t.Fly = true;
  f.frame(milliseconds(16));
  f.frame(milliseconds(16));
  f.b = true;  // A stays: it flies along as the fading source
  f.frame(milliseconds(16));
  node *a = f.find("a"), *b = f.find("b");
  EXPECT_EQ(f.box("b"), (Rect{0, 0, 50, 20}));  // from A's box, with A on it
  EXPECT_EQ(f.box("a"), (Rect{0, 0, 50, 20}));
  ASSERT_EQ(f.engine()->lifted().size(), 2u);
  EXPECT_TRUE(a->lift && b->lift);
  EXPECT_FLOAT_EQ(a->opacity, 1);
  EXPECT_FLOAT_EQ(b->opacity, 0);
  struct Step {
    int ms;
    float a, b;
  } steps[] = {{100, 1, 1}, {90, 0, 1}};  // half way: both opaque; 95 %: the source is gone
  for (const Step& s : steps) {
    f.frame(milliseconds(s.ms));
    SCOPED_TRACE(s.ms);
    EXPECT_NEAR(f.find("a")->opacity, s.a, 1e-4);
    EXPECT_NEAR(f.find("b")->opacity, s.b, 1e-4);
  }
  f.frame(milliseconds(30));
  f.frame(milliseconds(16));
  EXPECT_FALSE(f.find("b")->lift);
  EXPECT_FALSE(f.find("b")->Transitioning());
  EXPECT_TRUE(f.engine()->lifted().empty());
}

TEST(FlyFlight, LooksBlendAndFractionsAreDrawnByTheTransform) {
  Flying f;
  f.t.Fly = true;
  f.radiusA = 0, f.radiusB = 8;
  f.frame(milliseconds(16));
  f.a = false, f.b = true;
  f.frame(milliseconds(16));
  f.frame(milliseconds(33));  // x = 60 · 33/200 = 9.9
  node* b = f.find("b");
  EXPECT_NEAR(b->radius[0], 8 * 0.165f, 1e-4);
  Rect at = f.box("b");
  EXPECT_NEAR(at.X, 10, 1e-4);  // a whole pixel from its resting x of 60
  EXPECT_NEAR(at.Y, 16, 1e-4);  // 16.5 rounds away from the rest of 100
  scene::Affine m = b->transformAt(0, 0);
  auto [x0, y0] = m.Point(0, 0);
  EXPECT_NEAR(x0, -0.1f, 1e-4);  // the remaining 0.1 is drawn by the transform
  EXPECT_NEAR(y0 + at.Y, 100 * 0.165f, 1e-4);
  f.frame(milliseconds(200));
  b = f.find("b");
  EXPECT_EQ(f.box("b"), (Rect{60, 100, 100, 40}));
  EXPECT_FALSE(b->lift);
  EXPECT_EQ(b->radius[0], 8);
}

TEST(Flight, ScaleContentLayoutAnimationScalesInsteadOfLayingOut) {
  Window w{300, 200};
  float width = 50;
  auto frame = [&](milliseconds after) {
    w.t->clock.Advance(after);
    w.frame([&](Context& c) {
      Box(c).Size(width, 20).Transition({.Duration = milliseconds(200), .Ease = Linear, .ScaleContent = true});
    });
  };
  frame(milliseconds(16));
  frame(milliseconds(16));
  width = 100;
  frame(milliseconds(16));
  frame(milliseconds(100));
  node* e = w.rt().c.root->first;
  EXPECT_EQ(e->w, 100);  // laid out once at its new size
  scene::Affine m = e->transformAt(e->x, e->y);
  auto [x0, y0] = m.Point(0, 0);
  auto [x1, y1] = m.Point(100, 20);
  EXPECT_FLOAT_EQ(x0, 0);
  EXPECT_FLOAT_EQ(y0, 0);
  EXPECT_FLOAT_EQ(x1, 75);  // shown half way from 50 to 100
  EXPECT_FLOAT_EQ(y1, 20);
}

TEST(Flight, ColoursBlendFromThePreviousHolders) {
  Flying f;
  f.frame(milliseconds(16));
  f.frame(milliseconds(16));  // A's colours shown in the frame before
  f.a = false, f.b = true;
  f.frame(milliseconds(16));
  f.frame(milliseconds(50));
  EXPECT_EQ(fillsOf(f, {64, 0, 191, 255}).size(), 1u);  // a quarter from A's blue to B's red
}

TEST(FlyFlight, LiftedElementsPaintOnceAboveThePage) {
  const scene::Color red{255, 0, 0, 255}, green{0, 255, 0, 255};
  struct Case {
    const char* name;
    bool hide;
    size_t reds;
  } cases[] = {{"shown", false, 2}, {"inside an invisible ancestor", true, 1}};  // A's flying copy, and B
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Flying f;
    f.t.Fly = true;
    f.bgA = {255, 0, 0, 255};  // no colour blend from A's background
    f.frame(milliseconds(16));
    f.a = false, f.b = true, f.b2 = true;
    f.frame(milliseconds(16));
    f.hideB = c.hide;
    f.frame(milliseconds(50));
    ASSERT_TRUE(f.find("b")->lift);
    std::vector<size_t> reds = fillsOf(f, red), greens = fillsOf(f, green);
    ASSERT_EQ(reds.size(), c.reds);
    ASSERT_EQ(greens.size(), c.hide ? 0u : 1u);
    // Painted after B2, which the page paints later than B's own place.
    if (!c.hide) {
      for (size_t r : reds) EXPECT_GT(r, greens[0]);
    }
  }
}

TEST(FlyFlight, GoneHolderFliesAlongAsAGhostCopy) {
  Flying f;
  f.t.Fly = true;
  f.frame(milliseconds(16));
  f.frame(milliseconds(16));
  const uint64_t aID = f.find("a")->id;
  f.a = false, f.b = true;
  f.frame(milliseconds(16));
  // A left: no exit of its own; a copy of it is lifted from the root.
  ASSERT_EQ(f.engine()->lifted().size(), 2u);
  node* ghost = f.engine()->lifted()[0].e;
  EXPECT_EQ(ghost->id, aID);
  EXPECT_TRUE(ghost->ghost);
  EXPECT_EQ(ghost->leaving, 2);
  EXPECT_EQ(ghost->parent, f.w.rt().c.root);
  EXPECT_EQ(windowBox(ghost), (Rect{0, 0, 50, 20}));
  EXPECT_EQ(f.w.rt().motion.trans->count(aID), 0u);
  struct Step {
    int ms;
    float ghost, b;
  } steps[] = {{100, 1, 1}, {90, 0, 1}};
  for (const Step& s : steps) {
    f.frame(milliseconds(s.ms));
    SCOPED_TRACE(s.ms);
    ASSERT_EQ(f.engine()->lifted().size(), 2u);
    node* g = f.engine()->lifted()[0].e;
    EXPECT_EQ(g, ghost);  // the same copy, flown frame after frame
    EXPECT_NEAR(g->opacity, s.ghost, 1e-4);
    EXPECT_NEAR(f.find("b")->opacity, s.b, 1e-4);
    // The copy travels with the flight, laid out at the flying size.
    Rect gb = windowBox(g), bb = f.box("b");
    EXPECT_NEAR(gb.X, bb.X, 1e-3);
    EXPECT_NEAR(gb.W, bb.W, 1e-3);
  }
  f.frame(milliseconds(30));
  f.frame(milliseconds(16));
  EXPECT_EQ(f.engine()->flying(), 0u);
  EXPECT_TRUE(f.engine()->lifted().empty());
}

TEST(FlyFlight, DestinationLeavingMidFlightFliesOnAsItsCopy) {
  Flying f;
  f.t.Fly = true;
  f.t.Exit = Motion{};  // a fade
  f.t.ExitDuration = milliseconds(400);
  f.frame(milliseconds(16));
  f.a = false, f.b = true;
  f.frame(milliseconds(16));
  f.frame(milliseconds(50));
  const uint64_t bID = f.find("b")->id;
  const float x50 = f.box("b").X;  // 60 · 50/200
  ASSERT_NEAR(x50, 15, 0.5f);
  f.b = false;
  f.frame(milliseconds(50));
  ASSERT_EQ(f.engine()->flying(), 1u);
  const flier* copy = nullptr;
  for (const flier& l : f.engine()->lifted())
    if (l.e->id == bID) copy = &l;
  ASSERT_NE(copy, nullptr);
  node* c = copy->e;
  EXPECT_TRUE(c->ghost);
  EXPECT_NEAR(windowBox(c).X, 30, 0.5f);  // flies on: 60 · 100/200
  EXPECT_NEAR(windowBox(c).W, 75, 0.5f);
  f.frame(milliseconds(100));
  f.frame(milliseconds(16));
  // Landed: the copy has its own look back and leaves with its ghost.
  EXPECT_EQ(f.engine()->flying(), 0u);
  bool lifted = false;
  for (const flier& l : f.engine()->lifted()) lifted = lifted || l.e->id == bID;
  EXPECT_FALSE(lifted);
}

TEST(FlyFlight, NoCopyIsBothFlyingAndVisibleInAGhost) {
  // A inside a panel that leaves with an exit: the panel's ghost holds a
  // copy of A while A's key moves to B.
  Window w{300, 200};
  bool first = true;
  const ElementTransition card{.Duration = milliseconds(200), .Ease = Linear, .Match = Key("card"), .Fly = true};
  auto frame = [&](milliseconds after) {
    w.t->clock.Advance(after);
    w.frame([&](Context& c) {
      if (first)
        Box(c).Padding({10}).Transition({.Duration = milliseconds(200), .Ease = Linear, .Exit = Motion{}})
            .Key("panel").Children([&] { Box(c).Size(50, 20).Background({0, 0, 255, 255}).Transition(card).Key("a"); });
      else
        Box(c).Size(100, 40).Background({255, 0, 0, 255}).Transition(card).Key("b");
    });
  };
  frame(milliseconds(16));
  frame(milliseconds(16));
  node* panel = w.rt().c.root->first;
  const uint64_t panelID = panel->id, aID = panel->first->id;
  first = false;
  frame(milliseconds(16));
  const transition* pr = w.rt().motion.trans->at(panelID).get();
  ASSERT_NE(pr->ghost, nullptr);
  const node* copy = pr->ghost->first;
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->id, aID);
  EXPECT_TRUE(copy->flags & flagInvisible);
  // The flying copy of A is the only one shown.
  auto* m = dynamic_cast<const matches*>(w.rt().motion.matches.get());
  ASSERT_EQ(m->lifted().size(), 2u);
  EXPECT_EQ(m->lifted()[0].e->id, aID);
  EXPECT_NE(m->lifted()[0].e, copy);
  EXPECT_FALSE(m->lifted()[0].e->flags & flagInvisible);
}

TEST(FlyFlight, ElementsOfALeavingPageAreSkipped) {
  // A router's leaving page is still built while it animates away: its
  // holder of the key neither keeps the key nor flies along.
  Window w{300, 200};
  bool leaving = false;
  const ElementTransition card{.Duration = milliseconds(200), .Ease = Linear, .Match = Key("card"), .Fly = true};
  auto frame = [&](milliseconds after) {
    w.t->clock.Advance(after);
    w.frame([&](Context& c) {
      Element page = Box(c).Key("page").Children(
          [&] { Box(c).Size(50, 20).Background({0, 0, 255, 255}).Transition(card).Key("a"); });
      if (leaving) {
        nodeOf(page)->leavingPage = true;
        Box(c).Padding({100, 0, 0, 60}).Children(
            [&] { Box(c).Size(100, 40).Background({255, 0, 0, 255}).Transition(card).Key("b"); });
      }
    });
  };
  frame(milliseconds(16));
  frame(milliseconds(16));
  leaving = true;
  frame(milliseconds(16));
  auto* m = dynamic_cast<const matches*>(w.rt().motion.matches.get());
  ASSERT_EQ(m->flying(), 1u);
  ASSERT_EQ(m->lifted().size(), 1u);  // the new holder alone
  node* b = m->lifted()[0].e;
  EXPECT_EQ(windowBox(b), (Rect{0, 0, 50, 20}));
  frame(milliseconds(100));
  EXPECT_EQ(m->flying(), 1u);
  EXPECT_EQ(m->recordOf(Key("card"))->id, w.rt().c.root->first->next->first->id);
}

TEST(FlyFlight, LandedFlightEqualsOrdinaryDrawingAtScale2) {
  const ElementTransition card{.Duration = milliseconds(200), .Ease = Linear, .Match = Key("card"), .Fly = true};
  bool a = true, b = false;
  auto view = [&](Context& c) {
    if (a)
      Box(c).Size(50, 20).Radius({4}).Background({0, 0, 255, 255}).Transition(card).Key("a").Children(
          [&] { Text(c, "Card").TextColor({255, 255, 255, 255}); });
    Box(c).Padding({100.3f, 0, 0, 60.7f}).Children([&] {
      if (b)
        Box(c).Size(100, 40).Radius({8}).Background({255, 0, 0, 255}).Transition(card).Key("b").Children(
            [&] { Text(c, "Card").TextColor({0, 0, 0, 255}); });
    });
  };
  Window w{300, 200}, plain{300, 200};
  w.host().scale = plain.host().scale = 2;
  auto frame = [&](Window& x, milliseconds after) {
    x.t->clock.Advance(after);
    x.frame(view);
  };
  frame(w, milliseconds(16));
  frame(w, milliseconds(16));
  a = false, b = true;
  frame(w, milliseconds(16));
  frame(w, milliseconds(70));  // mid-flight: lifted, pinned, blended
  ASSERT_FALSE(dynamic_cast<const matches*>(w.rt().motion.matches.get())->lifted().empty());
  frame(w, milliseconds(140));
  frame(w, milliseconds(16));
  ASSERT_EQ(dynamic_cast<const matches*>(w.rt().motion.matches.get())->flying(), 0u);
  frame(plain, milliseconds(16));
  frame(plain, milliseconds(16));
  std::vector<uint8_t> got = w.host().img.Image.RGBA(), want = plain.host().img.Image.RGBA();
  ASSERT_EQ(got.size(), want.size());
  size_t differ = 0;
  for (size_t i = 0; i < got.size(); i++) differ += got[i] != want[i];
  EXPECT_EQ(differ, 0u);
}

}  // namespace
}  // namespace ruvo::ui

namespace ruvo::ui {
namespace {

// A flight under way lands at once when animations stop: an instant frame,
// or reduced motion turned on mid-flight.
TEST(FlyFlight, APopoverFlightPaintsRightAfterItsLayer) {
  // A card flies from the page into the first of two popovers: it paints
  // after that popover's own content and before the second popover.
  const Color red{255, 0, 0, 255}, green{0, 255, 0, 255}, yellow{255, 255, 0, 255};
  Window w{300, 200};
  bool inPage = true, first = true, second = true;
  auto view = [&](Context& c) {
    Element anchor = Box(c).Size(20, 20);
    if (inPage) Box(c).Size(50, 20).Background(red).Transition(kCard).Key("page");
    PopoverBase(c, anchor, &first, [&](Element panel) {
      panel.Size(120, 80).Children([&] {
        Box(c).Size(100, 60).Background(green);
        if (!inPage) Box(c).Size(50, 20).Background(red).Transition(kCard).Key("panel");
      });
    });
    PopoverBase(c, anchor, &second, [&](Element panel) {
      panel.Size(120, 80).Children([&] { Box(c).Size(100, 60).Background(yellow); });
    });
  };
  w.t->clock.Advance(milliseconds(16));
  w.frame(view);
  w.t->clock.Advance(milliseconds(16));
  inPage = false;
  w.frame(view);
  w.t->clock.Advance(milliseconds(50));
  w.frame(view);
  auto fills = [&](Color ui) {
    const scene::Color col{ui.R, ui.G, ui.B, ui.A};
    std::vector<size_t> at;
    const auto& ops = w.rt().scene.Ops;
    for (size_t i = 0; i < ops.size(); i++)
      if (ops[i].Kind == scene::KindFill && ops[i].Color == col) at.push_back(i);
    return at;
  };
  std::vector<size_t> reds = fills(red), greens = fills(green), yellows = fills(yellow);
  ASSERT_EQ(reds.size(), 1u) << "the card paints once, where it flies";
  ASSERT_EQ(greens.size(), 1u);
  ASSERT_EQ(yellows.size(), 1u);
  EXPECT_GT(reds[0], greens[0]);
  EXPECT_LT(reds[0], yellows[0]);
}

TEST(Flight, RunningFlightStopsWhenAnimationsStop) {
  struct Case {
    const char* name;
    std::function<void(Flying&)> stop;
  } cases[] = {
      {"an instant frame", [](Flying& f) { f.disable = true; }},
      {"reduced motion",
       [](Flying& f) {
         f.w.host().prefs.ReduceMotion = true;
         f.w.peer().forgetPreferences();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Flying f;
    f.frame(milliseconds(16));
    f.frame(milliseconds(16));
    f.a = false, f.b = true;
    f.frame(milliseconds(16));
    f.frame(milliseconds(100));
    ASSERT_EQ(f.box("b"), (Rect{30, 50, 75, 30}));
    ASSERT_EQ(f.engine()->flying(), 1u);
    c.stop(f);
    f.frame(milliseconds(16));
    EXPECT_EQ(f.box("b"), (Rect{60, 100, 100, 40}));
  }
}

}  // namespace
}  // namespace ruvo::ui
