/*
 * Builds small views in a fixture window and reads back the nodes, element states and engine
 * fields they leave behind. A typical test runs one frame to learn element ids, injects input such
 * as a delivered key, a click count, pointer events or a clock step, and runs another frame to see
 * the answer. One frame may run the view more than once, so some tests collect an answer per pass
 * instead of keeping only the last. Ids captured by the view lambda carry over between frames,
 * while node pointers are fetched anew from the latest pass.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ruvo/ui/fixture_test.h"

namespace ruvo::ui {
namespace {

using namespace std::chrono_literals;
namespace keys = platform::keys;

// The overlay root's children built in the last pass.
std::vector<node*> overlayChildren(Window& w) {
  // The overlay root may not exist yet, which gives an empty list just as a root without children
  // does.
  std::vector<node*> out;
  if (!w.rt().c.overlay) return out;
  for (node* n = w.rt().c.overlay->first; n; n = n->next) out.push_back(n);
  return out;
}

// Escape delivered to the element's overlay shortcut before the next pass.
void pressEscape(Window& w, uint64_t id, bool overlay = true) {
  // The overlay argument has to match how the element registered Escape: true for dialogs,
  // popovers and drawn menu panels, false for toasts.
  w.peer().deliver({id, 0, keys::Escape, overlay, 0, false, false});
}

// A primary press and release at the middle of the element, as the
// platform sends them, and the frames they ask for.
void pressMouse(Window& w, uint64_t id) {
  state* st = w.rt().states.find(id);
  // A failed assertion leaves only this helper, and the calling test goes on.
  ASSERT_NE(st, nullptr);
  // The rectangle is taken to window coordinates first, so an element of 40 by 20 at the window's
  // origin is pressed at 20, 10.
  Rect b = transformRect(st->world, {0, 0, st->w, st->h});
  platform::SurfaceEvent e;
  e.X = b.X + b.W / 2, e.Y = b.Y + b.H / 2, e.Button = 0, e.Clicks = 1;
  for (auto k : {platform::SurfaceEventKind::PointerPress, platform::SurfaceEventKind::PointerRelease}) {
    e.Kind = k;
    w.t->Event(e);
  }
  w.t->settle();
}

// Writes the click count straight into the state, with no pointer event or hit test, so the next
// frame finds the element clicked.
void click(Window& w, uint64_t id) {
  state* st = w.rt().states.find(id);
  ASSERT_NE(st, nullptr);
  st->clicks = 1;
}

TEST(AlertDialog, AnswersAndFlag) {
  Window w(300, 200);
  bool open = false;
  int got = 99;
  std::vector<uint64_t> buttons;
  uint64_t backdrop = 0;
  auto view = [&](Context& c) {
    got = AlertDialog(c, &open, "Delete?", "", {"Cancel", "Delete"});
    // The tree is read inside the view, right after the dialog is built. While it is closed the
    // ids noted earlier are kept.
    auto ov = overlayChildren(w);
    if (ov.empty()) return;
    backdrop = ov[0]->id;
    buttons.clear();
    // Goes from the backdrop to its panel and on to the panel's last child, which is the row of
    // buttons.
    node* row = ov[0]->first->last;
    for (node* b = row->first; b; b = b->next) buttons.push_back(b->id);
  };
  // Closed: -1 and nothing built.
  w.frame(view);
  EXPECT_EQ(got, -1);
  EXPECT_TRUE(overlayChildren(w).empty());
  // An unusable Context answers -1 too, not the zero 0.
  Context none;
  // The flag is true here, so the -1 comes from the Context alone, and the flag must survive the
  // call.
  open = true;
  EXPECT_EQ(AlertDialog(none, &open, "t", "m", {"OK"}), -1);
  EXPECT_TRUE(open);

  w.frame(view);
  EXPECT_EQ(got, -1);
  ASSERT_EQ(buttons.size(), 2u);
  // Panel: 300 - 40 wide at most, the title only (empty message), the buttons.
  node* panel = w.rt().c.overlay->first->first;
  EXPECT_EQ(panel->role, RoleAlertDialog);
  EXPECT_EQ(panel->label, "Delete?");
  EXPECT_EQ(panel->nchild, 2);
  // Spacing 4 in a window 300 wide: at most 300 - 40, and 75 × 4 is more.
  EXPECT_EQ(panel->ls.minW.px, 260);
  EXPECT_EQ(panel->ls.maxW.px, 260);
  EXPECT_EQ(panel->parent->bg, (Color{0, 0, 0, 102}));
  // The last button takes focus when the dialog first shows.
  EXPECT_EQ(w.rt().focus.focused, buttons[1]);

  // Escape: -2, the flag cleared, and the next pass builds nothing.
  pressEscape(w, backdrop);
  std::vector<int> answers;
  // One answer is noted per pass. Closing marks the input consumed and the view runs again in the
  // same frame, where the dialog is already shut: -2 is followed by -1.
  w.frame([&](Context& c) { answers.push_back(AlertDialog(c, &open, "Delete?", "", {"Cancel", "Delete"})); });
  EXPECT_THAT(answers, ::testing::ElementsAre(-2, -1));
  EXPECT_FALSE(open);

  // A chosen button gives its index, even with Escape in the same pass.
  open = true;
  w.frame(view);
  // Both inputs are pending in one pass; the button is the second of two, so its index 1 is
  // expected and not -2.
  click(w, buttons[1]);
  pressEscape(w, backdrop);
  answers.clear();
  w.frame([&](Context& c) { answers.push_back(AlertDialog(c, &open, "Delete?", "", {"Cancel", "Delete"})); });
  EXPECT_THAT(answers, ::testing::ElementsAre(1, -1));
  EXPECT_FALSE(open);
}

TEST(DialogBase, ClosedBuildsNothingAndBackdropClickCloses) {
  Window w;
  bool open = false;
  Element shown;
  uint64_t backdrop = 0;
  // resolved proves that the checks on the backdrop below really ran, as they are skipped without
  // notice while the handle is empty.
  int calls = 0, resolved = 0;
  auto view = [&](Context& c) {
    shown = DialogBase(c, &open, [&](Element b, Element p) {
      calls++;
      backdrop = b.ID();
      Text(c, "hi");
      // The content runs with the panel as the current parent, so the text becomes the panel's
      // first child without naming it.
      EXPECT_EQ(nodeOf(p)->first->ls.text, "hi");
    });
    // The result is the backdrop, holding the dialog.
    if (node* n = nodeOf(shown)) {
      resolved++;
      EXPECT_EQ(n->ID(), backdrop);
      ASSERT_NE(n->first, nullptr);
      EXPECT_EQ(n->first->role, RoleDialog);
      EXPECT_TRUE(n->flags & flagModal);
      // The backdrop hangs directly from the overlay root and not from the place in the view where
      // the dialog was asked for.
      EXPECT_EQ(n->parent, w.rt().c.overlay);
    }
  };
  w.frame(view);
  EXPECT_FALSE(shown.Valid());
  EXPECT_EQ(calls, 0);
  open = true;
  w.frame(view);
  EXPECT_EQ(calls, 1);
  EXPECT_GT(resolved, 0) << "the open dialog's backdrop was checked";
  ASSERT_NE(backdrop, 0u);
  // A click on the backdrop closes the dialog; the panel of that pass is
  // dismissed and the next pass builds nothing.
  click(w, backdrop);
  std::vector<bool> dismissed;
  w.frame([&](Context& c) {
    view(c);
    if (node* n = nodeOf(shown)) dismissed.push_back(n->first->dismissed);
  });
  EXPECT_FALSE(open);
  // Exactly one entry: the closing pass still returns a backdrop, and the pass after it an empty
  // handle.
  EXPECT_THAT(dismissed, ::testing::ElementsAre(true));
  // The first call came from the open frame and the second from the closing pass, which still
  // builds the content.
  EXPECT_EQ(calls, 2);
}

TEST(PopoverBase, AnchorOfAnotherWindowAndEscape) {
  Window other, w;
  Element foreign;
  // Leaves a handle that belongs to the other window's engine.
  other.frame([&](Context& c) { foreign = Box(c); });
  // Handle checks would stop on the other window's handle: a window that
  // does not check resolves it to nothing.
  w.peer().handleChecks(false);
  bool stray = true, open = true;
  Element loose, panel;
  uint64_t panelID = 0;
  std::vector<bool> dismissed;
  auto view = [&](Context& c) {
    Element anchor = Box(c);
    // With the foreign anchor dropped, the popover is still built but attached to nothing.
    loose = PopoverBase(c, foreign, &stray, [](Element) {});
    panel = PopoverBase(c, anchor, &open, [](Element) {});
    if (node* n = nodeOf(panel)) dismissed.push_back(n->dismissed);
    panelID = panel.ID();
    // The attachments are checked only in the first pass with the panel open; the closing pass
    // later also records one entry, but a true one.
    if (dismissed.size() != 1 || dismissed[0]) return;
    EXPECT_EQ(nodeOf(loose)->attach, 0);
    EXPECT_NE(nodeOf(panel)->attach, 0);
    EXPECT_EQ(nodeOf(panel)->role, RolePopover);
  };
  w.frame(view);
  ASSERT_EQ(dismissed.size(), 1u);
  // The root's first child is the box used as anchor, and it carries the number of the frame in
  // which its popover was open.
  EXPECT_EQ(w.rt().states.find(w.rt().c.root->first->id)->popped, w.rt().frame);
  // The key is addressed to the anchored panel by id, so the unattached one must stay open.
  pressEscape(w, panelID);
  dismissed.clear();
  w.frame(view);
  EXPECT_FALSE(open);
  EXPECT_TRUE(stray);
  EXPECT_THAT(dismissed, ::testing::ElementsAre(true));
}

TEST(Toasts, IDsReplacementAndClosing) {
  Window w;
  std::vector<std::string> ids, closed;
  w.frame([&](Context& c) {
    ids.push_back(c.AddToast({.Title = "a", .OnClose = [&] { closed.push_back("a"); }}));
    ids.push_back(c.AddToast({.Title = "b", .OnClose = [&] { closed.push_back("b"); }}));
    // These are the third and fourth toasts added. The second of them replaces the first, which
    // leaves three in the list.
    c.Toast("saved");
    c.Toast("saved");
  });
  EXPECT_THAT(ids, ::testing::ElementsAre("toast-1", "toast-2"));
  ASSERT_EQ(w.rt().overlay.toasts.size(), 3u);
  EXPECT_EQ(w.rt().overlay.toasts[2].t.ID, "saved");
  // The replaced toast kept the key of the first "saved".
  EXPECT_EQ(w.rt().overlay.toasts[2].key, 3u);
  // Titles are announced to the host besides being drawn.
  EXPECT_THAT(w.host().announced, ::testing::Contains("saved"));
  // The default stack shows them in the overlay, keyed "ruvo.toasts".
  auto ov = overlayChildren(w);
  ASSERT_EQ(ov.size(), 1u);
  EXPECT_EQ(ov[0]->key, Key("ruvo.toasts"));
  EXPECT_EQ(ov[0]->nchild, 3);
  EXPECT_EQ(ov[0]->first->role, RoleStatus);
  // Closing with an empty ID closes all, OnClose in list order.
  w.frame([&](Context& c) { c.CloseToast(""); });
  EXPECT_TRUE(w.rt().overlay.toasts.empty());
  // The toast named saved has no OnClose and leaves no entry.
  EXPECT_THAT(closed, ::testing::ElementsAre("a", "b"));
  EXPECT_TRUE(overlayChildren(w).empty());
}

TEST(Toasts, NewestThreeShow) {
  Window w;
  std::vector<std::string> shown;
  auto view = [&](Context& c) {
    ToastViewportBase(c, [&](Element, const std::vector<Toast>& list) {
      shown.clear();
      for (const Toast& t : list) shown.push_back(t.ID);
    });
  };
  w.frame([&](Context& c) {
    // Each text is also the ID, so four separate toasts are listed, and the viewport starts at
    // index 1 and leaves out the oldest.
    for (const char* id : {"1", "2", "3", "4"}) c.Toast(id);
    view(c);
  });
  EXPECT_THAT(shown, ::testing::ElementsAre("2", "3", "4"));
  // A replaced toast keeps its place; closing one of the three shows the first.
  w.frame([&](Context& c) {
    c.Toast("3");
    c.CloseToast("4");
    view(c);
  });
  // Three toasts remain after the close, so all of them fit. The replaced one is not moved to the
  // end.
  EXPECT_THAT(shown, ::testing::ElementsAre("1", "2", "3"));
}

TEST(Toasts, ExpiryWithTheClock) {
  Window w;
  std::vector<std::string> left;
  auto names = [&] {
    std::vector<std::string> out;
    for (auto& r : w.rt().overlay.toasts) out.push_back(r.t.ID);
    return out;
  };
  w.frame([&](Context& c) {
    c.Toast("plain");
    c.ToastAction("undo", "Undo", [] {});
    // A negative time-out never expires; the plain toast gets 4 s and the one with an action 8 s.
    c.AddToast({.ID = "sticky", .Timeout = -1s});
  });
  // One millisecond short of the default, so nothing may go yet; the next step reaches it exactly.
  w.t->clock.Advance(3999ms);
  w.frame([](Context&) {});
  EXPECT_THAT(names(), ::testing::ElementsAre("plain", "undo", "sticky"));
  w.t->clock.Advance(1ms);
  w.frame([](Context&) {});
  EXPECT_THAT(names(), ::testing::ElementsAre("undo", "sticky"));
  // Brings the total to 8 s, the time-out of the toast with an action.
  w.t->clock.Advance(4s);
  w.frame([](Context&) {});
  EXPECT_THAT(names(), ::testing::ElementsAre("sticky"));
  w.t->clock.Advance(1h);
  w.frame([](Context&) {});
  EXPECT_THAT(names(), ::testing::ElementsAre("sticky"));
}

TEST(Toasts, PartsLeft) {
  Window w;
  std::vector<Duration> left;
  ToastParts kept;
  auto view = [&](Context& c) {
    ToastViewportBase(c, [&](Element, const std::vector<Toast>& list) {
      for (const Toast& t : list) {
        ToastParts p = ToastBase(c, t);
        // Left is read during the pass that built the parts, the only time at which it may differ
        // from 0.
        left.push_back(p.Left());
        kept = p;
      }
    });
    // A second viewport in the same pass builds nothing.
    EXPECT_FALSE(ToastViewportBase(c, [](Element, const std::vector<Toast>&) {}).Valid());
  };
  w.frame([&](Context& c) {
    c.AddToast({.ID = "forever", .Timeout = -5s});
    c.AddToast({.ID = "timed", .Timeout = 10s});
    view(c);
  });
  w.t->clock.Advance(3s);
  left.clear();
  w.frame(view);
  // The endless toast answers 0 and the timed one 10 s - 3 s = 7 s. Two entries also show that the
  // view ran once in this frame.
  EXPECT_THAT(left, ::testing::ElementsAre(Duration{}, Duration(7s)));
  // The app's viewport replaced the default one.
  EXPECT_EQ(overlayChildren(w).size(), 1u);
  // Parts of an earlier pass answer 0.
  w.peer().handleChecks(false);
  w.frame([](Context&) {});
  EXPECT_EQ(kept.Left(), Duration{});
  // Zero parts and a toast not listed answer 0.
  EXPECT_EQ(ToastParts{}.Left(), Duration{});
  // A toast can be built without being in the list; it then has neither age nor time left.
  w.frame([&](Context& c) { EXPECT_EQ(ToastBase(c, Toast{.ID = "nobody"}).Left(), Duration{}); });
}

TEST(Toasts, EscapeClosesTheToast) {
  Window w;
  int closes = 0;
  w.frame([&](Context& c) { c.AddToast({.ID = "x", .OnClose = [&] { closes++; }}); });
  // The overlay holds only the default viewport, whose first child is the toast's root box.
  uint64_t id = overlayChildren(w)[0]->first->id;
  // The overlay argument is false because a toast listens through the plain shortcut.
  w.peer().deliver({id, 0, keys::Escape, false, 0, false, false});
  w.frame([](Context&) {});
  EXPECT_TRUE(w.rt().overlay.toasts.empty());
  EXPECT_EQ(closes, 1);
}

TEST(Toasts, ActionRunsThenCloses) {
  Window w;
  std::vector<std::string> calls;
  w.frame([&](Context& c) {
    c.AddToast({.ID = "x",
                .Action = "Undo",
                .OnAction = [&] { calls.push_back("action"); },
                .OnClose = [&] { calls.push_back("close"); }});
  });
  node* root = overlayChildren(w)[0]->first;
  // Without a description the toast holds just its title and the action button, so the button is
  // the last child.
  ASSERT_EQ(root->nchild, 2);
  click(w, root->last->id);
  // The view is empty: the default stack alone has to notice the click.
  w.frame([](Context&) {});
  // The order matters: the action runs while the toast is still listed, and OnClose follows its
  // removal.
  EXPECT_THAT(calls, ::testing::ElementsAre("action", "close"));
  EXPECT_TRUE(w.rt().overlay.toasts.empty());
}

TEST(Toasts, PartsButtons) {
  struct Case {
    const char* name;
    bool action;
    std::vector<std::string> want;
  } cases[] = {
      {"action button", true, {"action", "close"}},
      {"close button", false, {"close"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Window w;
    std::vector<std::string> calls;
    uint64_t button = 0;
    auto view = [&](Context& c) {
      ToastViewportBase(c, [&](Element, const std::vector<Toast>& list) {
        for (const Toast& t : list) {
          ToastParts p = ToastBase(c, t);
          // The parts only make the buttons; it is the caller that puts them inside the toast's
          // root.
          p.Root.Children([&] {
            Element b = k.action ? p.ActionButton(c) : p.CloseButton(c);
            button = b.ID();
          });
        }
      });
    };
    // The toast is added in this frame only. Later frames use the view alone, or the toast would
    // come back after it was closed.
    w.frame([&](Context& c) {
      c.AddToast({.ID = "x",
                  .Action = "Undo",
                  .OnAction = [&] { calls.push_back("action"); },
                  .OnClose = [&] { calls.push_back("close"); }});
      view(c);
    });
    // Runs the view without the add, so the id noted is the button's from the latest pass.
    w.frame(view);
    ASSERT_NE(button, 0u);
    click(w, button);
    w.frame(view);
    EXPECT_EQ(calls, k.want);
    EXPECT_TRUE(w.rt().overlay.toasts.empty());
  }
}

TEST(Tooltip, DescriptionAndDelays) {
  Window w;
  Theme th = LightTheme();
  struct tc {
    int64_t delay;
    // Pairs each theme delay with the waits expected in the state: zero takes the defaults, a
    // negative value waits for nothing, and 900,000,000 nanoseconds are 900 ms, with two thirds of
    // that, 600 ms, as the warm span.
    Duration wantDelay, wantWarm;
  } cases[] = {{0, 600ms, 400ms}, {-1, Duration{}, Duration{}}, {int64_t(900'000'000), 900ms, 600ms}};
  for (const tc& k : cases) {
    th.TooltipDelay = k.delay;
    uint64_t id = 0;
    w.frame([&](Context& c) {
      c.SetTheme(&th);
      Element a = Box(c).Tooltip("Save");
      Element b = Box(c);
      nodeOf(b)->description = "own";
      // The description set just before has to survive, though the tooltip itself is still
      // registered.
      b.Tooltip("Open");
      Element none = Box(c).Tooltip("");
      EXPECT_EQ(nodeOf(a)->description, "Save");
      EXPECT_EQ(nodeOf(b)->description, "own");
      // Empty text returns before anything is marked.
      EXPECT_FALSE(nodeOf(none)->tip);
      EXPECT_TRUE(nodeOf(a)->tip);
      id = a.ID();
    });
    // Read after the frame, which shows that the mark and the delays outlive the node in the
    // element's state.
    state* st = w.rt().states.find(id);
    ASSERT_NE(st, nullptr);
    EXPECT_TRUE(st->tip);
    EXPECT_EQ(st->tipDelay, k.wantDelay) << k.delay;
    EXPECT_EQ(st->tipWarm, k.wantWarm) << k.delay;
  }
}

TEST(Tooltip, FocusShowsTheActiveDescendantsTip) {
  struct Case {
    const char* name;
    bool rowTip, rowDisabled;
    bool wantRow;
  } cases[] = {
      {"the active row's tip", true, false, true},
      {"a row without a tip: the list's", false, false, false},
      {"a disabled row: the list's", true, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Window w;
    uint64_t list = 0, row = 0;
    auto view = [&](Context& c) {
      Element l = Box(c).Focusable().Tooltip("List");
      l.Children([&] {
        Element r = Box(c).Disabled(k.rowDisabled);
        if (k.rowTip) r.Tooltip("Row");
        // Keyboard focus stays on the list, which only names the row as its active descendant.
        l.ActiveDescendant(r);
        row = r.ID();
      });
      list = l.ID();
    };
    // The first frame serves to give the list an id that can then be focused.
    w.frame(view);
    w.peer().focus(list);
    // A tip by focus needs focus to be visible and the window to be focused, so both are set by
    // hand.
    w.peer().focusVisible(true);
    w.peer().windowFocused(true);
    w.frame(view);
    w.frame(view);
    EXPECT_EQ(w.rt().overlay.tips.shown, k.wantRow ? row : list);
    // Holds in each case: with no pointer over the window, focus alone can have chosen the tip.
    EXPECT_TRUE(w.rt().overlay.tips.byFocus);
  }
}

TEST(Tooltip, MarkLastsWhileAsked) {
  Window w;
  bool ask = true;
  uint64_t id = 0;
  auto view = [&](Context& c) {
    Element b = Box(c);
    if (ask) b.Tooltip("Save");
    id = b.ID();
  };
  w.frame(view);
  EXPECT_TRUE(w.rt().states.find(id)->tip);
  w.frame(view);
  EXPECT_TRUE(w.rt().states.find(id)->tip);
  ask = false;
  // The element itself is still built and keeps its state; only its id is missing from this
  // frame's requests, and that makes endFrame clear the mark.
  w.frame(view);
  EXPECT_FALSE(w.rt().states.find(id)->tip);
}

TEST(Menu, ButtonRoleAndPopup) {
  Window w;
  w.frame([&](Context& c) {
    auto f = [](Menu& m) { m.Item("A"); };
    node* plain = nodeOf(Box(c).Menu(f));
    EXPECT_EQ(plain->flags & (flagClicks | flagFocusable | flagMenuButton), flagClicks | flagFocusable | flagMenuButton);
    // A box without a role and one with the button role both become menu buttons, while a link
    // keeps its role.
    EXPECT_EQ(plain->role, RoleMenuButton);
    EXPECT_EQ(plain->hasPopup, PopupMenu);
    node* button = nodeOf(Box(c));
    button->role = RoleButton;
    EXPECT_EQ(button->Menu(f)->role, RoleMenuButton);
    node* link = nodeOf(Box(c));
    link->role = RoleLink;
    EXPECT_EQ(link->Menu(f)->role, RoleLink);
    node* set = nodeOf(Box(c));
    set->hasPopup = PopupTree;
    // popupSet marks the popup kind as chosen by the caller, so adding a menu must not overwrite
    // it.
    set->popupSet = true;
    EXPECT_EQ(set->Menu(f)->hasPopup, PopupTree);
    node* cm = nodeOf(Box(c).ContextMenu(f));
    EXPECT_TRUE(cm->flags & flagContextMenu);
    // A context menu does not turn the element into a button, so its role stays automatic.
    EXPECT_EQ(cm->role, RoleAuto);
    PopoverMenuButtonOptions o;
    // One set of options is the most the call accepts; two throw.
    EXPECT_THROW(Box(c).PopoverMenuButton(f, {o, o}), Misuse);
  });
}

TEST(Menu, NativeCollectShowAndChoose) {
  Window w;
  std::vector<std::string> picked;
  uint64_t id = 0;
  std::string label = "B";
  // The numbers follow build order and include the separator and the submenu entry: A 1, separator
  // 2, B 3, More 4, C 5, D 6.
  auto view = [&](Context& c) {
    id = Box(c).ContextMenu([&](Menu& m) {
      if (m.Item("A").Chosen()) picked.push_back("A");
      m.Separator();
      if (m.Item(label).Shortcut(platform::ModCommand | platform::ModShift, keys::Z).Chosen()) picked.push_back("B");
      m.Submenu("More", [&](Menu& s) {
        if (s.Item("C").Disabled(true).Chosen()) picked.push_back("C");
        if (s.Item("D").Chosen()) picked.push_back("D");
      });
    }).ID();
  };
  w.frame(view);
  // Asks for the menu at a point; it is collected and handed to the host in the frame that
  // follows.
  w.peer().askMenu(w.rt().states.find(id), false, 10, 20);
  w.frame(view);
  const platform::Menu& m = w.host().menu;
  ASSERT_EQ(m.Items.size(), 4u);
  EXPECT_EQ(m.Items[1]->Type, platform::MenuItemType::Separator);
  EXPECT_EQ(m.Items[2]->ID, 3);
  EXPECT_EQ(m.Items[2]->Accelerator, "Super+Shift+z");
  ASSERT_TRUE(m.Items[3]->Submenu);
  EXPECT_EQ(m.Items[3]->Submenu->Items[1]->ID, 6);
  EXPECT_FALSE(m.Items[3]->Submenu->Items[0]->Enabled);
  EXPECT_EQ(w.host().menuAt[0], 10);
  EXPECT_EQ(w.host().menuAt[1], 20);
  // Picks: beyond the list and dismissals do nothing; a submenu item is
  // reached; a disabled one never answers.
  w.host().chosen(0);
  w.host().chosen(7);
  w.frame(view);
  EXPECT_TRUE(picked.empty());
  // 6 reaches D inside the submenu and 3 is B, while 5 is the disabled C and adds nothing.
  for (int pick : {6, 3, 5}) {
    w.host().chosen(pick);
    w.frame(view);
  }
  EXPECT_THAT(picked, ::testing::ElementsAre("D", "B"));
  // Without keys, a changed label at the picked position answers nothing.
  picked.clear();
  w.host().chosen(3);
  // The label changes after the pick but before the view sees it, so position 3 no longer holds
  // the item that was chosen.
  label = "Other";
  w.frame(view);
  EXPECT_TRUE(picked.empty());
  // A menu without items is not shown.
  w.host().menu = {};
  w.frame([&](Context& c) { id = Box(c).ContextMenu([](Menu&) {}).ID(); });
  w.peer().askMenu(w.rt().states.find(id), false, 0, 0);
  w.frame([&](Context& c) { Box(c).ContextMenu([](Menu&) {}); });
  EXPECT_TRUE(w.host().menu.Items.empty());
}

TEST(Menu, NativeButtonMenuBelowTheButton) {
  for (bool rtl : {false, true}) {
    Window w;
    w.host().rtl = rtl;
    uint64_t id = 0;
    auto view = [&](Context& c) { id = Box(c).Size(40, 20).Menu([](Menu& m) { m.Item("One"); }).ID(); };
    w.frame(view);
    state* st = w.rt().states.find(id);
    pressMouse(w, id);
    ASSERT_EQ(w.host().menu.Items.size(), 1u);
    EXPECT_EQ(w.host().menu.RightToLeft, rtl);
    // The menu hangs from the button's leading corner: its left edge, or with right-to-left its
    // right edge, 40 further on. The vertical place is the lower edge, 20 down.
    EXPECT_EQ(w.host().menuAt[0], st->world.X + (rtl ? 40 : 0)) << rtl;
    EXPECT_EQ(w.host().menuAt[1], st->world.Y + 20) << rtl;
  }
}

TEST(Menu, KeysSurviveReordering) {
  Window w;
  std::vector<std::string> order = {"a", "b"}, picked;
  uint64_t id = 0;
  auto view = [&](Context& c) {
    id = Box(c).Menu([&](Menu& m) {
      for (auto& k : order)
        if (m.Item(k).ID(k).Chosen()) picked.push_back(k);
    }).ID();
  };
  w.frame(view);
  w.peer().askMenu(w.rt().states.find(id), true, 0, 0);
  w.frame(view);
  // The pick is 2, which was b when the menu was shown. After the swap b comes first, and it must
  // still be the one that answers.
  order = {"b", "a"};
  w.host().chosen(2);
  w.frame(view);
  EXPECT_THAT(picked, ::testing::ElementsAre("b"));
}

TEST(Menu, DrawnOpensChoosesAndCloses) {
  Window w;
  std::vector<std::string> picked;
  uint64_t id = 0;
  bool build = true, copyLit = false;
  auto view = [&](Context& c) {
    c.SetMenuPresentation(MenuDrawn);
    EXPECT_EQ(c.MenuPresentation(), MenuDrawn);
    if (!build) return;
    id = Box(c).ContextMenu([&](Menu& m) {
      if (m.Item("Cut").Disabled(true).Chosen()) picked.push_back("Cut");
      MenuItem& copy = m.Item("Copy");
      // Stored on each pass, so it holds the latest answer for the item while the menu is
      // collected.
      copyLit = copy.Highlighted();
      if (copy.Chosen()) picked.push_back("Copy");
      if (m.Item("Paste").Chosen()) picked.push_back("Paste");
    }).ID();
  };
  w.frame(view);
  EXPECT_EQ(w.rt().overlay.menu.drawn, nullptr);
  engineFacts e = w.rt();
  enginePeer peer = w.peer();
  // Asking alone opens nothing; the panel appears in the frame run below.
  peer.askMenu(e.states.find(id), false, 5, 5);
  peer.menu().key = true;  // opened from the keyboard: the first enabled item is highlighted
  w.frame(view);
  ASSERT_NE(e.overlay.menu.drawn, nullptr);
  auto ov = overlayChildren(w);
  ASSERT_EQ(ov.size(), 2u);  // the point anchor and the panel
  node* panel = ov[1];
  EXPECT_EQ(panel->role, RoleMenu);
  ASSERT_EQ(panel->nchild, 3);
  // The disabled item is built like the others, but the starting highlight skips it and lands on
  // Copy.
  EXPECT_TRUE(panel->first->flags & flagDisabled);
  EXPECT_EQ(e.focus.focused, panel->id);
  node* copy = panel->first->next;
  EXPECT_TRUE(copy->highlighted);
  EXPECT_EQ(copy->role, RoleMenuItem);
  // Holds one entry for each open level, so a menu without an open submenu has one.
  ASSERT_EQ(e.overlay.menu.drawn->highlighted.size(), 1u);
  EXPECT_EQ(e.overlay.menu.drawn->highlighted[0].label, "Copy");
  EXPECT_TRUE(copyLit);
  // Down moves to Paste; Down again wraps past the disabled Cut to Copy.
  uint64_t pid = panel->id, paste = copy->next->id;
  // Sent to the panel, which holds the focus while the menu is open.
  peer.deliver({pid, 0, keys::Down, false, 0, false, false});
  w.frame(view);
  EXPECT_EQ(e.overlay.menu.drawn->levels[0].hi, paste);
  // Clicking Paste chooses it in that pass and closes the menu.
  click(w, paste);
  w.frame(view);
  EXPECT_THAT(picked, ::testing::ElementsAre("Paste"));
  EXPECT_EQ(e.overlay.menu.drawn, nullptr);
  // Escape at the root closes; so does not building the trigger.
  peer.askMenu(e.states.find(id), false, 5, 5);
  w.frame(view);
  ASSERT_NE(e.overlay.menu.drawn, nullptr);
  // Index 1 is the panel, as index 0 is the invisible point the menu is attached to.
  pressEscape(w, overlayChildren(w)[1]->id);
  w.frame(view);
  EXPECT_EQ(e.overlay.menu.drawn, nullptr);
  peer.askMenu(e.states.find(id), false, 5, 5);
  w.frame(view);
  ASSERT_NE(e.overlay.menu.drawn, nullptr);
  // The trigger disappears from the view while its menu is open, and the menu may not outlive it.
  build = false;
  w.frame(view);
  EXPECT_EQ(e.overlay.menu.drawn, nullptr);
}

TEST(Menu, DrawnSubmenuByKeys) {
  Window w;
  std::vector<std::string> picked;
  uint64_t id = 0;
  auto view = [&](Context& c) {
    c.SetMenuPresentation(MenuDrawn);
    id = Box(c).ContextMenu([&](Menu& m) {
      if (m.Item("A").Chosen()) picked.push_back("A");
      m.Submenu("More", [&](Menu& s) {
        if (s.Item("X").Chosen()) picked.push_back("X");
        if (s.Item("Y").Chosen()) picked.push_back("Y");
      });
    }).ID();
  };
  w.frame(view);
  engineFacts e = w.rt();
  enginePeer peer = w.peer();
  peer.askMenu(e.states.find(id), false, 0, 0);
  peer.menu().key = true;
  w.frame(view);
  auto labels = [&] {
    std::vector<std::string> out;
    for (auto& r : e.overlay.menu.drawn->highlighted) out.push_back(r.label);
    return out;
  };
  auto key = [&](int level, platform::Key k) {
    // The point anchor comes first in the overlay, so the panel of level 0 is at index 1 and that
    // of level 1 at index 2. The list is fetched again for each key, since the frame before it
    // rebuilt the nodes.
    peer.deliver({overlayChildren(w)[size_t(1 + level)]->id, 0, k, false, 0, false, false});
    w.frame(view);
  };
  EXPECT_THAT(labels(), ::testing::ElementsAre("A"));
  key(0, keys::Down);
  // Right on the entry More opens the submenu with its first item highlighted, so the path has two
  // labels.
  key(0, keys::Right);
  ASSERT_NE(e.overlay.menu.drawn, nullptr);
  EXPECT_THAT(labels(), ::testing::ElementsAre("More", "X"));
  auto ov = overlayChildren(w);
  ASSERT_EQ(ov.size(), 3u);  // anchor, root panel, submenu panel
  EXPECT_EQ(ov[2]->label, "More");
  EXPECT_EQ(e.focus.focused, ov[2]->id);
  // Left closes the submenu and gives focus back to the root panel.
  key(1, keys::Left);
  EXPECT_THAT(labels(), ::testing::ElementsAre("More"));
  EXPECT_EQ(e.focus.focused, overlayChildren(w)[1]->id);
  // Enter opens the submenu as Right did. Down then goes from X to Y, and the second Enter picks Y
  // and closes all levels.
  key(0, keys::Enter);
  key(1, keys::Down);
  key(1, keys::Enter);
  EXPECT_THAT(picked, ::testing::ElementsAre("Y"));
  EXPECT_EQ(e.overlay.menu.drawn, nullptr);
}

TEST(Menu, DrawnMenuButtonToggles) {
  Window w;
  uint64_t id = 0;
  auto view = [&](Context& c) {
    c.SetMenuPresentation(MenuDrawn);
    id = Box(c).Size(40, 20).Menu([](Menu& m) {
      m.Item("One");
      m.Item("Two");
    }).ID();
  };
  w.frame(view);
  engineFacts e = w.rt();
  // A press on the button opens the menu below it with nothing highlighted;
  // a second press shuts it.
  pressMouse(w, id);
  ASSERT_NE(e.overlay.menu.drawn, nullptr);
  EXPECT_TRUE(e.overlay.menu.drawn->below);
  EXPECT_TRUE(e.overlay.menu.drawn->highlighted.empty());
  pressMouse(w, id);
  EXPECT_EQ(e.overlay.menu.drawn, nullptr);
  // Up on the focused button: opened below with the last item highlighted.
  ASSERT_EQ(e.focus.focused, id);
  platform::SurfaceEvent up;
  up.Kind = platform::SurfaceEventKind::KeyDown;
  up.Key = keys::Up;
  w.t->Event(up);
  w.t->settle();
  ASSERT_NE(e.overlay.menu.drawn, nullptr);
  EXPECT_TRUE(e.overlay.menu.drawn->below);
  ASSERT_EQ(e.overlay.menu.drawn->highlighted.size(), 1u);
  EXPECT_EQ(e.overlay.menu.drawn->highlighted[0].label, "Two");
  // This menu is attached to the button itself, so there is no point anchor and the panel is the
  // overlay's first child.
  node* panel = overlayChildren(w)[0];
  EXPECT_EQ(panel->popover->id, id);
  EXPECT_EQ(panel->AttachedAnchors(), std::make_pair(AnchorBottomStart, AnchorTopStart));
  ASSERT_NE(panel->sideOf<nodeAccess>(), nullptr);
  // Focus is on the panel, so the highlighted item is told to assistive technology as its active
  // descendant.
  EXPECT_EQ(panel->sideOf<nodeAccess>()->activeDescendant, panel->last);
  // The item is the second in a set of two.
  EXPECT_EQ(panel->last->sideOf<nodeAccess>()->accSet, (std::array<int32_t, 2>{2, 2}));
  EXPECT_TRUE(panel->popover->sideOf<nodeAccess>()->expanded);
  // A press on the button shuts it.
  pressMouse(w, id);
  EXPECT_EQ(e.overlay.menu.drawn, nullptr);
  EXPECT_TRUE(overlayChildren(w).empty());
}

TEST(Menu, PopoverMenuButtonOpenFlag) {
  Window w;
  bool open = false;
  int built = 0;
  auto view = [&](Context& c) {
    PopoverMenuButtonOptions o;
    // The caller's flag drives the menu: it is opened and closed below with no press at all.
    o.Open = &open;
    o.Panel = [&](Element) { built++; };
    Box(c).PopoverMenuButton([](Menu& m) { m.Item("One"); }, {o});
  };
  w.frame(view);
  EXPECT_EQ(built, 0);
  open = true;
  w.frame(view);
  // Only more than zero is asked for, as the panel callback runs once per pass and a frame may
  // have several.
  EXPECT_GT(built, 0);
  EXPECT_TRUE(open);
  ASSERT_NE(w.rt().overlay.menu.drawn, nullptr);
  EXPECT_TRUE(w.rt().overlay.menu.drawn->below);
  // Clearing the flag from outside closes the menu in the next frame.
  open = false;
  w.frame(view);
  EXPECT_EQ(w.rt().overlay.menu.drawn, nullptr);
  EXPECT_FALSE(open);
}

TEST(Menu, Accelerators) {
  struct tc {
    platform::Modifiers m;
    platform::Key k;
    const char* want;
  } cases[] = {
      {platform::ModCommand | platform::ModShift, keys::Z, "Super+Shift+z"},
      {platform::ModControl | platform::ModOption, keys::F12, "Ctrl+Alt+F12"},
      {0, keys::Backslash, "\\"},
      {platform::ModCommand, keys::ContextMenu, ""},
      {0, 76, ""},
      {0, keys::Digit0 + 7, "7"},
      {0, keys::PageDown, "PageDown"},
  };
  for (const tc& c : cases) EXPECT_EQ(accelerator(c.m, c.k), c.want) << c.k;
}

TEST(Overlay, OpenersAndTheme) {
  Window w;
  Theme dark = DarkTheme();
  uint64_t focusedBefore = 0, child = 0;
  w.frame([&](Context& c) {
    Element b = Box(c).Focusable();
    focusedBefore = b.ID();
  });
  w.peer().focus(focusedBefore);
  w.frame([&](Context& c) {
    Box(c).Focusable();
    // A subtree in another theme than the window's.
    context* ic = enginePeer::build(c);
    const Theme* saved = ic->theme;
    // The theme is swapped on the inner context only around the call, so the overlay's theme
    // differs from the window's, the case in which text styles are copied onto its children.
    ic->theme = &dark;
    Overlay(c, [&] { child = Box(c).ID(); });
    ic->theme = saved;
  });
  // The opener recorded for the new child is the element focused when it appeared, to which focus
  // can later return.
  EXPECT_EQ(w.rt().overlay.openers.at(child), focusedBefore);
  node* n = overlayChildren(w)[0];
  ASSERT_NE(n->tsOf(), nullptr);
  EXPECT_EQ(n->tsOf()->color, dark.Text);
  // Children take the writing direction of the element that opened them.
  std::vector<int> dirs;
  w.frame([&](Context& c) {
    Element rtl = Box(c);
    // Sets the direction bit on the opening element alone; the window's own direction is
    // untouched.
    nodeOf(rtl)->ls.dir = 0x1;
    rtl.Children([&] { Overlay(c, [&] { dirs.push_back(nodeOf(Box(c))->ls.dir & 0x1); }); });
    // Opened from outside that element in the same pass, this overlay must answer 0, which shows
    // that the shared root's direction was put back.
    Overlay(c, [&] { dirs.push_back(nodeOf(Box(c))->ls.dir & 0x1); });
  });
  EXPECT_THAT(dirs, ::testing::ElementsAre(1, 0));
}

}  // namespace
}  // namespace ruvo::ui
