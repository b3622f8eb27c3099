/*
 * Steps a test window through frames with a hand-moved clock, stops building an element that
 * declared an Exit motion, and checks what its ghost does until the exit settles. In most tests
 * two frames build the element, the third omits it, and later frames sample the motion at chosen
 * times. Results are read from the live node tree, the painted scene and the engine's transition
 * and focus records. Node pointers are looked up again after a frame, since the tree is rebuilt
 * and a settled ghost is destroyed with its record.
 */
#include <gtest/gtest.h>

#include "ruvo/ui/fixture_test.h"
#include "ruvo/ui/internal.h"
#include "ruvo/ui/motion.h"

namespace ruvo::ui {
namespace {

using std::chrono::milliseconds;

const Color kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255};

// A column of two 50 × 20 rows, "a" (red, declaring t) above "b" (green);
// the test removes and returns "a". The clock moves by hand.
struct Rows {
  Window w{200, 100};
  bool a = true, b = true;
  // The empty Exit motion fades to opacity 0 without moving the box. Linear easing over 100 ms
  // lets a test read progress straight from the elapsed milliseconds.
  ElementTransition t{.Duration = milliseconds(100), .Ease = Linear, .Exit = Motion{}};
  void frame(milliseconds after) {
    // The clock moves before the build, so the frame samples its motions at the new time.
    w.t->clock.Advance(after);
    w.frame([this](Context& c) {
      Column(c).Key("list").Children([&] {
        if (a) Box(c).Size(50, 20).Background(kRed).Transition(t).Key("a");
        if (b) Box(c).Size(50, 20).Background(kGreen).Key("b");
      });
    });
  }
  node* list() { return w.rt().c.root->first; }
  // The ghost under the list, if any.
  node* ghost() {
    // Ghosts are appended after the built children, and leaving is nonzero for them alone (1 in
    // flow, 2 absolute).
    for (node* c = list()->first; c; c = c->next)
      if (c->leaving) return c;
    return nullptr;
  }
  // Fill colours painted, in order, of 50 × 20 boxes.
  std::vector<scene::Color> fills() {
    std::vector<scene::Color> out;
    // The size filter leaves just the row boxes, so a row that is not painted shortens the list.
    for (const scene::Op& o : w.rt().scene.Ops)
      if (o.Kind == scene::KindFill && o.Rect.W == 50 && o.Rect.H == 20) out.push_back(o.Color);
    return out;
  }
};

TEST(ExitGhost, PaintsUnderItsParentWithoutSpaceUntilSettled) {
  Rows r;
  r.frame(milliseconds(16));
  r.frame(milliseconds(16));
  // The exit can start only because "a" was laid out in the frame directly before this one; a
  // record whose last layout is older is dropped without a ghost.
  r.a = false;
  r.frame(milliseconds(16));
  node* g = r.ghost();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->leaving, 1);
  EXPECT_TRUE(r.list()->ghosts);
  EXPECT_EQ(r.list()->first->y, 0);  // "b" takes the place at once
  EXPECT_EQ(g->y, 0);
  EXPECT_TRUE(g->st->accessHidden);
  EXPECT_TRUE(g->st->ignoreInput);
  // Painted first, under "b".
  EXPECT_EQ(r.fills(), (std::vector<scene::Color>{{255, 0, 0, 255}, {0, 255, 0, 255}}));
  // 50 of 100 ms have passed, so the fade from 1 to 0 stands at 0.5; "a" sets no opacity of its
  // own that would scale it.
  r.frame(milliseconds(50));
  ASSERT_NE(r.ghost(), nullptr);
  EXPECT_FLOAT_EQ(r.ghost()->opacity, 0.5f);
  // A running exit has to keep frames coming even though the application changes nothing more.
  EXPECT_TRUE(r.w.host().requested);
  // 110 ms after the removal no channel is busy, so the record is erased along with the ghost it
  // owns. "b" declares no transition, which leaves the table empty.
  r.frame(milliseconds(60));
  EXPECT_EQ(r.ghost(), nullptr);
  EXPECT_TRUE(r.w.rt().motion.trans->empty());
  EXPECT_EQ(r.fills(), (std::vector<scene::Color>{{0, 255, 0, 255}}));
}

// Each case takes a different way out of animateExits before a ghost is made, so "a" must be gone
// in the very frame that stops building it.
TEST(ExitGhost, VanishesAtOnce) {
  struct Case {
    const char* name;
    std::function<void(Rows&)> change;
    bool instant;  // the removal happens in an instant frame
  } cases[] = {
      {"no exit motion", [](Rows& r) { r.t.Exit.reset(); }, false},
      {"an exit of negative length", [](Rows& r) { r.t.ExitDuration = std::chrono::nanoseconds(-1); }, false},
      {"an instant frame", nullptr, true},
      {"a collapse under reduced motion",
       [](Rows& r) {
         // Set before the first frame, so the record already carries the collapse and the
         // preference when "a" is removed.
         r.t.Exit = Motion{.Collapse = true};
         r.w.host().prefs.ReduceMotion = true;
         r.w.peer().forgetPreferences();
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rows r;
    // The instant case has no change function, and calling an empty std::function would throw.
    if (c.change) c.change(r);
    r.frame(milliseconds(16));
    r.frame(milliseconds(16));
    r.a = false;
    // Rows::frame has no hook for DisableAnimations, which must be called during the removing
    // frame itself, so that build is written out here without "a".
    if (c.instant) {
      r.w.t->clock.Advance(milliseconds(16));
      r.w.frame([&](Context& ctx) {
        ctx.DisableAnimations();
        Column(ctx).Key("list").Children([&] { Box(ctx).Size(50, 20).Background(kGreen).Key("b"); });
      });
    } else {
      r.frame(milliseconds(16));
    }
    EXPECT_EQ(r.ghost(), nullptr);
    // The single fill left is that of "b".
    EXPECT_EQ(r.fills().size(), 1u);
  }
}

// An element built again during its exit continues from where its ghost was shown instead of
// jumping to its laid-out place.
TEST(ExitGhost, ReturnsFromTheGhostsBox) {
  Rows r;
  r.b = false;
  // Opacity 1 turns the fade off, so x is the only value that moves: from 0 to 100, hence 50 at
  // half time.
  r.t.Exit = Motion{.X = 100, .Opacity = 1};
  r.frame(milliseconds(16));
  r.frame(milliseconds(16));
  r.a = false;
  r.frame(milliseconds(16));
  r.frame(milliseconds(50));
  ASSERT_NE(r.ghost(), nullptr);
  EXPECT_FLOAT_EQ(r.ghost()->x, 50);
  r.a = true;
  // No time passes, so the returning element must appear exactly at the ghost's last x.
  r.frame(milliseconds(0));
  EXPECT_EQ(r.ghost(), nullptr);
  node* a = r.list()->first;
  EXPECT_FLOAT_EQ(a->x, 50);  // from the ghost's box
  r.frame(milliseconds(50));
  // The way back from 50 to 0 also takes 100 ms, so half of it leaves 25.
  EXPECT_FLOAT_EQ(r.list()->first->x, 25);
}

// The transition table is an unordered map, so the order of the ghosts has to come from the
// sibling index stored when each exit began.
TEST(ExitGhost, SiblingsKeepTheirOrderAndDelayHolds) {
  Window w{200, 100};
  bool shown = true;
  ElementTransition t{.Duration = milliseconds(100), .Ease = Linear, .ExitDuration = milliseconds(100),
                      .ExitDelay = milliseconds(40), .Exit = Motion{}};
  auto frame = [&](milliseconds after) {
    w.t->clock.Advance(after);
    w.frame([&](Context& c) {
      Column(c).Key("list").Children([&] {
        if (shown) {
          Box(c).Size(50, 20).Background(kRed).Transition(t).Key("first");
          Box(c).Size(50, 20).Background(kGreen).Transition(t).Key("second");
        }
        Box(c).Size(10, 10).Key("stays");
      });
    });
  };
  frame(milliseconds(16));
  frame(milliseconds(16));
  shown = false;
  frame(milliseconds(16));
  std::vector<node*> ghosts;
  for (node* c = w.rt().c.root->first->first; c; c = c->next)
    if (c->leaving) ghosts.push_back(c);
  ASSERT_EQ(ghosts.size(), 2u);
  EXPECT_EQ(ghosts[0]->bg, kRed);  // the earlier sibling first, painted below
  EXPECT_EQ(ghosts[1]->bg, kGreen);
  // The ghost keeps the box it was last shown in, although "stays" has already moved up into the
  // freed space.
  EXPECT_EQ(ghosts[1]->y, 20);  // where it was shown
  // 30 ms is less than the 40 ms ExitDelay, so the opacity is still exactly 1.
  frame(milliseconds(30));  // still inside the delay
  for (node* c = w.rt().c.root->first->first; c; c = c->next)
    if (c->leaving) { EXPECT_EQ(c->opacity, 1); }
}

// A ghost whose parent is the overlay root needs that root for as long as it paints, even when the
// application builds no overlay.
TEST(ExitGhost, KeepsTheOverlayRootAlive) {
  Window w{200, 100};
  bool open = true;
  auto frame = [&](milliseconds after) {
    w.t->clock.Advance(after);
    w.frame([&](Context& c) {
      if (open)
        Overlay(c, [&] {
          Box(c).Size(50, 20).Background(kRed).Transition({.Duration = milliseconds(100), .Exit = Motion{}}).Key("pop");
        });
    });
  };
  frame(milliseconds(16));
  frame(milliseconds(16));
  open = false;
  frame(milliseconds(16));
  frame(milliseconds(16));  // nothing is built into the overlay now
  const node* ov = w.rt().c.overlay;
  ASSERT_NE(ov, nullptr);
  ASSERT_NE(ov->first, nullptr);
  EXPECT_TRUE(ov->first->leaving);
  // This frame is 116 ms after the removal, past the 100 ms exit; the root is checked one frame
  // later.
  frame(milliseconds(100));
  frame(milliseconds(16));
  EXPECT_EQ(w.rt().c.overlay, nullptr);
}

}  // namespace
}  // namespace ruvo::ui

namespace ruvo::ui {
namespace {

// With AfterExits the new element is laid out but invisible while the old one's ghost runs, and
// focus given to it meanwhile is held back until it enters.
TEST(ExitGhost, AfterExitsWaitsAndGetsItsFocusBack) {
  Window w{200, 100};
  bool old = true;
  auto frame = [&](milliseconds after) {
    w.t->clock.Advance(after);
    w.frame([&](Context& c) {
      Column(c).Key("list").Children([&] {
        if (old)
          Box(c).Size(50, 20).Transition({.Duration = milliseconds(100), .Ease = Linear, .Exit = Motion{}}).Key("old");
        else
          Box(c).Size(50, 20).Focusable().Transition({.Duration = milliseconds(100), .Ease = Linear, .Enter = Motion{}, .AfterExits = true}).Key("new");
      });
    });
  };
  auto built = [&]() -> node* {
    // Skips the ghost, which shares the list with the element being built.
    for (node* c = w.rt().c.root->first->first; c; c = c->next)
      if (!c->leaving) return c;
    return nullptr;
  };
  frame(milliseconds(16));
  frame(milliseconds(16));
  old = false;
  frame(milliseconds(16));
  node* n = built();
  ASSERT_NE(n, nullptr);
  EXPECT_TRUE(n->flags & flagInvisible);  // waits while the ghost runs
  uint64_t id = n->id;
  w.peer().focus(id);
  frame(milliseconds(50));
  EXPECT_TRUE(built()->flags & flagInvisible);
  EXPECT_EQ(w.rt().focus.focused, 0u);  // taken while it waits
  frame(milliseconds(60));  // the exit is over: it enters and has its focus again
  n = built();
  EXPECT_FALSE(n->flags & flagInvisible);
  EXPECT_TRUE(n->opacitySet);
  // The first visible frame is the start of the Enter motion, whose default opacity is 0.
  EXPECT_EQ(n->opacity, 0);
  EXPECT_EQ(w.rt().focus.focused, id);
}

// The collapse follows the parent's main axis: in a row the width shrinks and the height stays.
TEST(ExitGhost, CollapsesAcrossARowWithoutMovingNeighbours) {
  Window w{200, 100};
  bool shown = true;
  auto frame = [&](milliseconds after) {
    w.t->clock.Advance(after);
    w.frame([&](Context& c) {
      Row(c).Key("row").Children([&] {
        if (shown)
          Box(c).Size(40, 20).Transition({.Duration = milliseconds(100), .Ease = Linear, .Exit = Motion{.Opacity = 1, .Collapse = true}}).Key("a");
        Box(c).Size(30, 20).Key("b");
      });
    });
  };
  frame(milliseconds(16));
  frame(milliseconds(16));
  shown = false;
  frame(milliseconds(16));
  frame(milliseconds(50));
  node* row = w.rt().c.root->first;
  // Ghosts are added after the built children, so the last child is the ghost.
  node* g = row->last;
  ASSERT_TRUE(g->leaving);
  EXPECT_FLOAT_EQ(g->w, 20);  // half-way to a width of 0
  EXPECT_EQ(g->h, 20);
  // The content is laid out at the full 40 × 20 and only the box narrows, so it must be clipped
  // while the sizes differ.
  EXPECT_TRUE((g->flags & (flagClipX | flagClipY)) == (flagClipX | flagClipY));
  EXPECT_EQ(row->first->x, 0);  // the neighbour took the place at once
}

}  // namespace
}  // namespace ruvo::ui

namespace ruvo::ui {
namespace {

// Close functions of an element inside a ghost's subtree wait with the exit, found by the id its
// copy keeps, and run once the record is gone.
TEST(ExitGhost, UnmountsRunAfterTheGhostIsGone) {
  Rows r;
  int unmounted = 0;
  r.b = false;
  auto frame = [&](milliseconds after) {
    r.w.t->clock.Advance(after);
    r.w.frame([&](Context& c) {
      Column(c).Key("list").Children([&] {
        if (r.a)
          Box(c).Size(50, 20).Transition(r.t).Key("a").Children([&] {
            // The callback sits on a child, so the search has to go below the ghost's root.
            Box(c).Size(10, 10).Key("inner").OnUnmount([&] { unmounted++; });
          });
      });
    });
  };
  frame(milliseconds(16));
  frame(milliseconds(16));
  r.a = false;
  frame(milliseconds(16));
  ASSERT_NE(r.ghost(), nullptr);
  EXPECT_EQ(unmounted, 0);  // its copy still paints
  frame(milliseconds(50));
  EXPECT_EQ(unmounted, 0);
  frame(milliseconds(60));
  EXPECT_EQ(r.ghost(), nullptr);
  EXPECT_EQ(unmounted, 1);
}

}  // namespace
}  // namespace ruvo::ui

namespace ruvo::ui {
namespace {

Span coloured(std::string text, Color c) {
  Span s;
  s.Text = std::move(text);
  s.Color = c;
  return s;
}

// The glyph colours painted, sorted, so that a ghost can be compared with
// the element it copies.
std::vector<uint32_t> glyphColours(Window& w) {
  const scene::Scene& scene = w.rt().scene;
  std::vector<uint32_t> out;
  for (const scene::Glyph& g : scene.Glyphs)
    out.push_back(uint32_t(g.Color.R) << 24 | uint32_t(g.Color.G) << 16 | uint32_t(g.Color.B) << 8 | g.Color.A);
  std::sort(out.begin(), out.end());
  return out;
}

// A leaving element paints in its first ghost frame as it did when last
// built, whatever its text is made of.
TEST(ExitGhost, PaintsItsTextAsLastShown) {
  const Color kBlue{0, 0, 200, 255};
  struct Case {
    const char* name;
    std::function<void(Context&)> content;
  } cases[] = {
      {"rich text spans",
       [&](Context& c) { RichText(c, {coloured("ab", kRed), coloured("cd", kBlue)}).FontSize(10).TextColor(kGreen); }},
      {"a paragraph with an inline child",
       [&](Context& c) {
         Text(c, "plain ").FontSize(10).TextColor(kGreen).Children([&] {
           Text(c, "blue").TextColor(kBlue).FontWeight(700);
         });
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Window w(300, 100);
    ElementTransition t{.Duration = milliseconds(100), .Ease = Linear, .Exit = Motion{}};
    bool shown = true;
    auto frame = [&] {
      w.t->clock.Advance(milliseconds(16));
      w.frame([&](Context& c) {
        Column(c).Key("list").Children([&] {
          if (shown) Box(c).Size(200, 40).Transition(t).Key("a").Children([&] { k.content(c); });
        });
      });
    };
    frame();
    frame();
    std::vector<uint32_t> built = glyphColours(w);
    // Without this, two empty lists would compare equal and the test would prove nothing.
    ASSERT_FALSE(built.empty());
    // 0x0000c8ff is kBlue packed as red, green, blue, alpha (200 is 0xc8); it shows that the
    // differently coloured part was really painted.
    EXPECT_TRUE(std::count(built.begin(), built.end(), 0x0000c8ffu) > 0);
    shown = false;
    frame();
    node* list = w.rt().c.root->first;
    ASSERT_TRUE(list->first && list->first->leaving);
    // No exit time has passed in the first ghost frame, so colours and alpha must match exactly; a
    // lost or doubled glyph would change the list too.
    EXPECT_EQ(glyphColours(w), built);
  }
}

// A ghost keeps its side records' values but nothing that points into the
// reused frame arena or at the application's records, and no callback or
// text-input client of the live element.
TEST(ExitGhost, CopiesValuesButNoLinks) {
  Window w(300, 100);
  ElementTransition t{.Duration = milliseconds(100), .Exit = Motion{}};
  bool shown = true;
  auto frame = [&] {
    w.t->clock.Advance(milliseconds(16));
    w.frame([&](Context& c) {
      Column(c).Key("list").Children([&] {
        // "help" is built in every frame, so the links could have had a live target; they must be
        // empty because the copy clears them.
        Element help = Text(c, "help").Key("help");
        if (shown)
          Box(c).Size(200, 40).Transition(t).Key("a").RoleDescription("card").DescribedBy(help).Controls(help)
              .Value("v").Children([&] { Text(c, "x").Key("x"); });
      });
    });
  };
  frame();
  frame();
  shown = false;
  frame();
  node* g = nullptr;
  for (node* k = w.rt().c.root->first->first; k; k = k->next)
    if (k->leaving) g = k;
  ASSERT_NE(g, nullptr);
  const nodeAccess* a = g->sideOf<nodeAccess>();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->roleDescription, "card");
  EXPECT_EQ(a->accValue, "v");
  EXPECT_TRUE(a->describedBy.empty());
  EXPECT_TRUE(a->controls.empty());
  EXPECT_EQ(a->nameFrom, nullptr);
  ASSERT_NE(g->st, nullptr);
  // The copy keeps the element's id but has a state of its own, so a lookup by id must not lead to
  // the ghost's state.
  EXPECT_NE(g->st, w.rt().states.find(g->id));
  EXPECT_EQ(g->st->editor, nullptr);
  EXPECT_EQ(g->st->anims, nullptr);
  EXPECT_TRUE(g->st->closes.empty());
}

}  // namespace
}  // namespace ruvo::ui
