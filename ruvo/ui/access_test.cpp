/*
 * Builds small views in a test window and checks what the accessibility and focus calls on
 * elements leave behind. The setter tests read the node and its side data inside the view, while
 * the pass is being built. The focus tests carry element ids out of the view and compare them with
 * the engine's focus state after one or more frames. The tree tests turn accessibility on and find
 * records by those same ids. Several tests change a captured variable between frames, so the order
 * of changes and frames is part of what they check.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "ruvo/ui/fixture_test.h"

namespace ruvo::ui {
namespace {

namespace K = platform::keys;

// Runs f on a fresh node of a pass.
void onNode(const std::function<void(node*)>& f) {
  Window w;
  // Counted because a frame may build its view in more than one pass; f must therefore hold on
  // each fresh node it is given.
  int ran = 0;
  w.frame([&](Context& c) {
    ran++;
    f(nodeOf(Box(c)));
  });
  // Without this, a view that was never built would let the checks inside f pass unseen.
  EXPECT_GT(ran, 0) << "the view ran";
}

// A node has no side data until a setter needs it, so a missing one reads as all defaults. Tests
// that care whether it was created ask sideOf directly.
const nodeAccess& acc(const node* n) {
  static const nodeAccess none;
  const nodeAccess* a = n->sideOf<nodeAccess>();
  return a ? *a : none;
}

// One field holds four states: 0 unset, 1 false, 2 true, 3 mixed. Checked and AccessSelected write
// the same field and the last call wins, so Mixed followed by Checked(false) ends at 1.
TEST(AccessSetters, CheckedValues) {
  struct tc {
    const char* name;
    std::function<void(Element)> set;
    int8_t want;
  };
  std::vector<tc> cases = {
      {"Checked(false)", [](Element e) { e.Checked(false); }, 1},
      {"Checked(true)", [](Element e) { e.Checked(true); }, 2},
      {"AccessSelected(false)", [](Element e) { e.AccessSelected(false); }, 1},
      {"AccessSelected(true)", [](Element e) { e.AccessSelected(true); }, 2},
      {"Mixed", [](Element e) { e.Mixed(); }, 3},
      {"Mixed then Checked(false)", [](Element e) { e.Mixed().Checked(false); }, 1},
      {"nothing", [](Element) {}, 0},
  };
  for (const auto& c : cases) {
    Window w;
    w.frame([&](Context& cx) {
      Element e = Box(cx);
      c.set(e);
      EXPECT_EQ(nodeOf(e)->checked, c.want) << c.name;
    });
  }
}

// Negative numbers are stored as 0 and the others as given. accGrid holds row count, column count,
// row index and column index, so -2, 7, 3, -9 becomes 0, 7, 3, 0.
TEST(AccessSetters, Clamps) {
  onNode([](node* n) {
    n->Level(-3);
    EXPECT_EQ(acc(n).level, 0);
    n->Level(4);
    EXPECT_EQ(acc(n).level, 4);
    n->PositionInSet(-1, 5);
    EXPECT_EQ(acc(n).accSet, (std::array<int32_t, 2>{0, 5}));
    n->RowCount(-2)->ColumnCount(7)->RowIndex(3)->ColumnIndex(-9);
    EXPECT_EQ(acc(n).accGrid, (std::array<int32_t, 4>{0, 7, 3, 0}));
    // Values outside the three known orientations, here 3 and 255, fall back to 0.
    for (auto [in, out] : std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {2, 2}, {3, 0}, {255, 0}}) {
      n->Orientation(Orientation(in));
      EXPECT_EQ(n->orient, Orientation(out)) << in;
    }
  });
}

TEST(AccessSetters, Stores) {
  onNode([](node* n) {
    n->Multiselectable(false);
    EXPECT_FALSE(acc(n).choosesItems);
    n->Multiselectable(true);
    EXPECT_TRUE(acc(n).chooseMany && acc(n).choosesItems);
    // Turning it off again clears only chooseMany. choosesItems stays set once
    // Multiselectable(true) was called, while a first call with false leaves it unset.
    n->Multiselectable(false);
    EXPECT_FALSE(acc(n).chooseMany);
    EXPECT_TRUE(acc(n).choosesItems);
    n->Range(0, 10, 3);
    EXPECT_TRUE(acc(n).hasRange);
    EXPECT_EQ(acc(n).accRange, (std::array<double, 3>{0, 10, 3}));
    n->HasPopup(PopupMenu);
    EXPECT_EQ(n->hasPopup, PopupMenu);
    EXPECT_TRUE(n->popupSet);
    n->Role(RoleTab)->Current(CurrentPage)->AutoComplete(AutoCompleteList)->Sort(SortDescending);
    EXPECT_EQ(n->role, RoleTab);
    EXPECT_EQ(acc(n).current, CurrentPage);
    EXPECT_EQ(acc(n).autoComplete, AutoCompleteList);
    EXPECT_EQ(acc(n).sort, SortDescending);
  });
}

TEST(AccessSetters, RelationsResolveOnlyLiveElements) {
  Window w;
  w.frame([&](Context& c) {
    Element a = Box(c), b = Box(c);
    // The list keeps one entry for b: the repeat and the zero handle are both skipped.
    a.Controls(b).Controls(b).Controls(Element{}).ActiveDescendant(b);
    EXPECT_EQ(acc(nodeOf(a)).controls, std::vector<node*>{nodeOf(b)});
    EXPECT_EQ(acc(nodeOf(a)).activeDescendant, nodeOf(b));
    // For the single relation a zero handle is not skipped but clears what was set.
    a.ActiveDescendant(Element{});
    EXPECT_EQ(acc(nodeOf(a)).activeDescendant, nullptr);
    // A zero handle does nothing and answers zero.
    EXPECT_FALSE(Element{}.Checked(true).Valid());
    EXPECT_FALSE(Element{}.Focused());
  });
}

// Key codes of letters, digits and function keys run in sequence, so A + 18 is S, Digit0 + 3 is 3
// and F1 + 4 is F5. Modifiers are written in the order control, option, shift, command, whatever
// order they were combined in.
TEST(KeyShortcuts, DisplayTextAndList) {
  EXPECT_EQ(shortcutText(platform::ModCommand, K::A + ('s' - 'a')), "\u2318S");
  EXPECT_EQ(shortcutText(platform::ModShift | platform::ModControl | platform::ModOption | platform::ModCommand,
                         K::Digit0 + 3),
            "\u2303\u2325\u21e7\u23183");
  EXPECT_EQ(shortcutText(0, K::Enter), "Enter");
  EXPECT_EQ(shortcutText(platform::ModCommand, K::F1 + 4), "\u2318F5");
  EXPECT_EQ(shortcutText(platform::ModCommand, K::Backslash), "\u2318\\");
  // A key without a display text makes the whole shortcut empty; the modifier sign is not shown
  // alone.
  EXPECT_EQ(shortcutText(platform::ModCommand, K::ContextMenu), "");
  EXPECT_EQ(shortcutText(platform::ModCommand, K::None), "");
  onNode([](node* n) {
    n->KeyShortcuts(platform::ModCommand, K::A + 18);
    n->KeyShortcuts(platform::ModControl | platform::ModShift, K::Z);
    n->KeyShortcuts(platform::ModCommand, K::A + 18);  // already listed
    n->KeyShortcuts(platform::ModCommand, K::ContextMenu);  // no text
    EXPECT_EQ(acc(n).keyShortcuts, "\u2318S \u2303\u21e7Z");
    // "⌘S" is a word of the list; "S" alone is not.
    n->KeyShortcuts(0, K::A + 18);
    EXPECT_EQ(acc(n).keyShortcuts, "\u2318S \u2303\u21e7Z S");
  });
}

// Descriptions are joined by line breaks in call order, but an error goes in front, whether it is
// set before or after them. Empty texts add nothing, and an empty error does not mark the element
// invalid.
TEST(Forms, DescriptionAndErrorJoin) {
  onNode([](node* n) {
    n->Description("")->Error("");
    EXPECT_EQ(n->description, "");
    EXPECT_FALSE(acc(n).invalid);
    n->Description("first")->Description("second");
    EXPECT_EQ(n->description, "first\nsecond");
    n->Error("bad");
    EXPECT_EQ(n->description, "bad\nfirst\nsecond");
    EXPECT_TRUE(acc(n).invalid);
  });
  onNode([](node* n) {
    n->Error("bad")->Description("help");
    EXPECT_EQ(n->description, "bad\nhelp");
    // Error has already marked the element invalid, and Invalid(false) does not take that back.
    n->Invalid(false);
    EXPECT_TRUE(acc(n).invalid);
  });
}

TEST(Forms, TargetIsTheControl) {
  Window w;
  w.frame([&](Context& c) {
    Element field = Box(c), control = Box(c), help = Text(c, "help");
    // focusTo makes the control the target of the form setters called on the field, so the field
    // itself must end up without a description or side data.
    nodeOf(field)->focusTo = nodeOf(control);
    // Relations are checked against the target, not the element they are called on: pointing the
    // control at itself is dropped, and only help remains in describedBy.
    field.Description("d").Invalid(true).DescribedBy(help).ErrorMessage(control).DescribedBy(control);
    node* f = nodeOf(field);
    node* t = nodeOf(control);
    EXPECT_EQ(f->description, "");
    EXPECT_EQ(t->description, "d");
    EXPECT_TRUE(acc(t).invalid);
    EXPECT_EQ(acc(t).describedBy, std::vector<node*>{nodeOf(help)});
    EXPECT_TRUE(acc(t).errorMessage.empty());
    EXPECT_EQ(f->sideOf<nodeAccess>(), nullptr);
  });
}

TEST(Forms, LabelClickFocusesCheckedMember) {
  Window w;
  uint64_t second = 0, field = 0;
  int labelClicks = 0;
  auto view = [&](Context& c) {
    Element label = Text(c, "Size");
    // Stands in for a click: the count is put into the label's state before LabelledBy ties the
    // label to the group.
    if (labelClicks) nodeOf(label)->st->clicks = labelClicks;
    Element group = Box(c).Children([&] {
      Box(c).Focusable().Checked(false);
      second = Box(c).Focusable().Checked(true).ID();
      Box(c).Focusable();
    });
    group.LabelledBy(label);
    node* g = nodeOf(group);
    EXPECT_EQ(acc(g).nameFrom, nodeOf(label));
    EXPECT_TRUE(acc(g).labelledBy);
    // Being used as a label is enough to make the text take clicks; the view never asked for them.
    EXPECT_TRUE(nodeOf(label)->flags & flagClicks);
    Element input = Box(c).Focusable();
    field = input.ID();
    input.LabelledBy(input);  // the same element: ignored
    EXPECT_EQ(nodeOf(input)->sideOf<nodeAccess>(), nullptr);
  };
  w.frame(view);
  EXPECT_EQ(w.rt().focus.focused, 0u);
  labelClicks = 1;
  w.frame(view);
  // The click goes to the checked box inside the group, although an unchecked focusable one comes
  // before it.
  EXPECT_EQ(w.rt().focus.focused, second);
  EXPECT_NE(second, field);
}

TEST(Focus, FocusAndQueries) {
  Window w;
  uint64_t a = 0, b = 0;
  bool focusB = false, fa = false, fb = false, vb = false;
  auto view = [&](Context& c) {
    Element ea = Box(c), eb = Box(c);
    a = ea.ID();
    b = eb.ID();
    if (focusB) eb.Focus(FocusOptions{true});
    fa = ea.Focused();
    fb = eb.Focused();
    vb = eb.FocusVisible();
  };
  w.frame(view);
  EXPECT_FALSE(fa || fb);
  // Asking Focused is recorded even when the answer is no.
  EXPECT_TRUE(w.rt().focusRead);
  focusB = true;
  w.frame(view);
  EXPECT_EQ(w.rt().focus.focused, b);
  // The view asks after calling Focus, and by the end of this same frame the answer is yes.
  // FocusVisible stays false until the window is told to show focus.
  EXPECT_TRUE(fb);
  EXPECT_FALSE(vb);
  w.peer().focusVisible(true);
  w.frame(view);
  EXPECT_TRUE(fb && vb);
  // b was never marked Focusable; calling Focus on it is what puts it into the order.
  EXPECT_NE(std::find(w.rt().focus.focusOrder.begin(), w.rt().focus.focusOrder.end(), b),
            w.rt().focus.focusOrder.end());
  // Without window focus nothing reads as focused; the focus stays.
  w.peer().windowFocused(false);
  w.frame(view);
  EXPECT_FALSE(fb);
  EXPECT_EQ(w.rt().focus.focused, b);
  (void)a;
}

TEST(Focus, TwoOptionsStop) {
  Window w;
  bool threw = false;
  w.frame([&](Context& c) {
    // Caught inside the view, so the exception does not leave the frame and the message can be
    // compared.
    try {
      Box(c).Focus(FocusOptions{}, FocusOptions{});
    } catch (const Misuse& m) {
      threw = true;
      EXPECT_STREQ(m.what(), "ui: Focus takes at most one FocusOptions");
    }
  });
  EXPECT_TRUE(threw);
}

// Focus asks for its element to be scrolled into view, unless told not to
// or a pointer button is down (a press must not scroll what it pressed).
TEST(Focus, RevealsUnlessPreventedOrPressed) {
  struct Case {
    bool prevent;
    uint8_t buttons;
    size_t revealed;
  };
  for (const Case& k : {Case{false, 0, 1}, Case{true, 0, 0}, Case{false, 1, 0}}) {
    Window w;
    w.peer().buttons(k.buttons);
    w.frame([&](Context& c) {
      Element e = Box(c);
      if (k.prevent)
        e.Focus(FocusOptions{.PreventScroll = true});
      else
        e.Focus();
    });
    // Each entry is one request to scroll: the plain call makes 1, while PreventScroll or a held
    // button makes 0.
    EXPECT_EQ(w.rt().geom.revealRun.size(), k.revealed) << k.prevent << " " << int(k.buttons);
  }
}

TEST(Focus, DelegateTakesFocus) {
  Window w;
  uint64_t inner = 0;
  bool outerFocused = false;
  auto view = [&](Context& c) {
    Element outer = Box(c), in = Box(c);
    inner = in.ID();
    // Focus on outer is passed on to the inner box. The focusable flag follows it there, and outer
    // stays unfocusable.
    nodeOf(outer)->focusTo = nodeOf(in);
    outer.Focus();
    outerFocused = outer.Focused();
    EXPECT_TRUE(nodeOf(in)->flags & flagFocusable);
    EXPECT_FALSE(nodeOf(outer)->flags & flagFocusable);
  };
  w.frame(view);
  EXPECT_EQ(w.rt().focus.focused, inner);
  w.frame(view);
  // Outer reports the focus of its delegate as its own, so a caller holding only the outer element
  // can still ask.
  EXPECT_TRUE(outerFocused);
}

TEST(Focus, AutoFocusOnlyInBirthFrame) {
  Window w;
  bool showB = false, focusC = false;
  uint64_t a = 0, b = 0, cID = 0;
  auto view = [&](Context& c) {
    // Called in every frame, yet it counts only in the frame that creates the element. Focus
    // therefore goes from a to c, stays on c once the explicit call stops, and moves to b only
    // when b first appears.
    a = Box(c).AutoFocus().ID();
    Element ec = Box(c);
    cID = ec.ID();
    if (focusC) ec.Focus();
    if (showB) b = Box(c).Key("b").AutoFocus().ID();
  };
  w.frame(view);
  EXPECT_EQ(w.rt().focus.focused, a);
  focusC = true;
  w.frame(view);
  EXPECT_EQ(w.rt().focus.focused, cID);
  focusC = false;
  w.frame(view);  // a's AutoFocus no longer applies
  EXPECT_EQ(w.rt().focus.focused, cID);
  showB = true;
  w.frame(view);
  EXPECT_EQ(w.rt().focus.focused, b);
}

TEST(Focus, FocusWithin) {
  Window w;
  bool within = false, sibling = false;
  auto view = [&](Context& c) {
    // The focused box lies two levels down, so the answer must cover all descendants and not just
    // direct children.
    Element outer = Box(c).Children([&] { Box(c).Children([&] { Box(c).AutoFocus(); }); });
    Element other = Box(c);
    within = outer.FocusWithin();
    sibling = other.FocusWithin();
  };
  w.frame(view);
  // The first frame gives the focus; the second asks with it already in place.
  w.frame(view);
  EXPECT_TRUE(within);
  EXPECT_FALSE(sibling);
  EXPECT_TRUE(w.rt().withinRead);
}

TEST(Focus, OrderSkipsDisabledAndInvisible) {
  Window w;
  std::vector<uint64_t> want;
  w.frame([&](Context& c) {
    // The view can be built more than once in a frame, so each pass starts the list afresh.
    want.clear();
    want.push_back(Box(c).Focusable().ID());
    // Each state that takes a box out of the order is tried here on the box itself, on its parent,
    // or both; a focusable child does not escape it. The bare box further down is left out as it
    // was never made focusable.
    Box(c).Focusable().Disabled(true);
    Box(c).Focusable().Invisible();
    Box(c).Disabled(true).Children([&] { Box(c).Focusable(); });
    Box(c).Invisible().Children([&] { Box(c).Focusable(); });
    Box(c).Hidden(true).Children([&] { Box(c).Focusable(); });
    Box(c).IgnoreInput(true).Children([&] { Box(c).Focusable(); });
    Box(c);
    // The child is pushed while the parent is still being built, which leaves the list as first,
    // child, parent.
    want.push_back(Box(c).Children([&] { want.push_back(Box(c).Focusable().ID()); }).Focusable().ID());
  });
  // A parent precedes its children in tree order.
  std::swap(want[1], want[2]);
  EXPECT_EQ(w.rt().focus.focusOrder, want);
  // The two lists run side by side: scope i belongs to entry i of the order.
  EXPECT_EQ(w.rt().focus.focusScopes.size(), w.rt().focus.focusOrder.size());
}

TEST(Focus, ModalConfinesFocus) {
  Window w;
  bool open = false;
  uint64_t outside = 0, dialog = 0, layer = 0, first = 0, second = 0;
  auto view = [&](Context& c) {
    outside = Box(c).Focusable().ID();
    if (!open) return;
    Overlay(c, [&] {
      // The modal and its layer differ: the layer is the box directly in the overlay, the modal
      // the box nested in it. The engine tracks both ids.
      layer = Box(c).Children([&] {
                      dialog = Box(c).Modal().Children([&] {
                                           Text(c, "Title");
                                           first = Box(c).Focusable().Label("OK").ID();
                                           second = Box(c).Focusable().Label("Cancel").ID();
                                         }).ID();
                    }).ID();
    });
  };
  w.frame(view);
  // Focus starts outside, so opening the dialog has to move it to the first focusable box within.
  w.peer().focus(outside);
  open = true;
  w.peer().accessibilityOn();
  w.frame(view);
  // Taken once and read again after later frames, so these give the engine's current state and not
  // a copy of this moment.
  engineFacts rt = w.rt();
  enginePeer peer = w.peer();
  EXPECT_EQ(rt.focus.modal, dialog);
  EXPECT_EQ(rt.focus.modalLayer, layer);
  EXPECT_EQ(rt.focus.focused, first);
  ASSERT_EQ(rt.focus.focusOrder.size(), 3u);
  // The outside box keeps its place in the order but has scope 0, while the two boxes of the
  // dialog carry its id. The scope is what tells them apart.
  EXPECT_EQ(rt.focus.focusScopes[0].modal, 0u);
  EXPECT_EQ(rt.focus.focusScopes[1].modal, dialog);
  EXPECT_EQ(rt.states.find(second)->scope, dialog);
  // Focus inside the modal stays where it is.
  peer.focus(second);
  w.frame(view);
  EXPECT_EQ(rt.focus.focused, second);
  // Nothing behind the modal layer is in the accessibility tree.
  ASSERT_TRUE(w.host().access);
  std::vector<uint64_t> ids;
  for (const auto& r : w.host().access->Nodes) ids.push_back(r.ID);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), outside), 0);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), first), 1);
  EXPECT_EQ(w.host().access->Focus, second);
  // Closed again: no modal scope.
  open = false;
  w.frame(view);
  EXPECT_EQ(rt.focus.modal, 0u);
  EXPECT_EQ(rt.focus.modalLayer, 0u);
}

TEST(Focus, GroupsCheckedRule) {
  Window w;
  uint64_t group = 0, checkedRadio = 0, tabs = 0, checkedTab = 0;
  std::vector<uint64_t> members;
  w.frame([&](Context& c) {
    members.clear();
    group = Box(c).Role(RoleRadioGroup).FocusGroup(Vertical).Children([&] {
                     members.push_back(Box(c).Focusable().Role(RoleRadio).Checked(false).ID());
                     // Checked, but not a radio or tab: does not count.
                     members.push_back(Box(c).Focusable().Role(RoleCheckbox).Checked(true).ID());
                     // Checked, but not focusable: not a member.
                     Box(c).Role(RoleRadio).Checked(true);
                     // An inner group is ignored: its members belong to the outer one.
                     Box(c).FocusGroup(Horizontal).Children([&] {
                       // Of two checked radios the first in tree order becomes the group's checked
                       // member; the one after this inner group does not replace it.
                       checkedRadio = Box(c).Focusable().Role(RoleRadio).Checked(true).ID();
                       members.push_back(checkedRadio);
                     });
                     members.push_back(Box(c).Focusable().Role(RoleRadio).Checked(true).ID());
                   }).ID();
    tabs = Box(c).Role(RoleTabList).FocusGroup(Horizontal).Children([&] {
                    // A mixed tab is not a checked one, so the choice falls to the next tab.
                    Box(c).Focusable().Role(RoleTab).Mixed();
                    checkedTab = Box(c).Focusable().Role(RoleTab).Checked(true).ID();
                  }).ID();
    Box(c).Focusable().Role(RoleRadio).Checked(true);  // outside any group
  });
  engineFacts rt = w.rt();
  // The inner group gets no entry of its own, which leaves the radio group and the tab list.
  ASSERT_EQ(rt.focus.groups.size(), 2u);
  EXPECT_EQ(rt.focus.groups.at(group).checked, checkedRadio);
  EXPECT_EQ(rt.focus.groups.at(group).orient, Vertical);
  EXPECT_TRUE(rt.focus.groups.at(group).chooses);
  EXPECT_EQ(rt.focus.groups.at(tabs).checked, checkedTab);
  for (uint64_t m : members) EXPECT_EQ(rt.focus.memberOf.at(m), group);
  // Four members of the radio group plus two tabs make 6. The radio that cannot take focus and the
  // one outside any group are not counted.
  EXPECT_EQ(rt.focus.memberOf.size(), members.size() + 2);
}

TEST(Focus, GroupRemembersFocusedMember) {
  Window w;
  uint64_t group = 0, b = 0;
  bool withGroup = true;
  auto view = [&](Context& c) {
    if (!withGroup) return;
    group = Box(c).FocusGroup(Horizontal).Children([&] {
                     Box(c).Focusable();
                     b = Box(c).Focusable().ID();
                   }).ID();
  };
  w.frame(view);
  w.peer().focus(b);
  w.frame(view);
  // The frame after the focus change records b as the group's last member. Once the group is no
  // longer built, its entry goes too, so the map does not keep ids of gone groups.
  EXPECT_EQ(w.rt().focus.groupLast.at(group), b);
  withGroup = false;
  w.frame(view);
  EXPECT_TRUE(w.rt().focus.groupLast.empty());
}

TEST(Focus, PopoverFollowsItsAnchor) {
  Window w;
  // Slots are filled by expected place, not build order: the popover's boxes are built last but
  // come second and third, between the anchor and its sibling.
  std::vector<uint64_t> want(4);
  w.frame([&](Context& c) {
    Element anchor = Box(c).Focusable();
    want[0] = anchor.ID();
    want[3] = Box(c).Focusable().ID();
    Overlay(c, [&] {
      Box(c).AttachTo(anchor, AnchorBottom, AnchorTop).Children([&] {
        want[1] = Box(c).Focusable().ID();
        want[2] = Box(c).Focusable().ID();
      });
    });
  });
  EXPECT_EQ(w.rt().focus.focusOrder, want);
  // A box in the popover carries the anchor's id in its scope; the sibling at index 3 has none.
  EXPECT_EQ(w.rt().focus.focusScopes[1].anchor, want[0]);
  EXPECT_EQ(w.rt().focus.focusScopes[3].anchor, 0u);
}

TEST(Focus, FocusLeft) {
  Window w;
  uint64_t inner = 0, outside = 0, late = 0;
  bool addLate = false, focusLate = false, left = false;
  auto view = [&](Context& c) {
    Element box = Box(c).Children([&] { inner = Box(c).Focusable().ID(); });
    outside = Box(c).Focusable().ID();
    if (addLate) {
      Element l = Box(c).Key("late").Focusable();
      late = l.ID();
      if (focusLate) l.Focus();
    }
    // FocusLeft answers in one pass; the end of that pass records the move.
    if (w.rt().pass == 0) left = false;
    // FocusLeft is the left operand so that it is asked in every pass; the other way round, an
    // earlier yes would skip the call. A yes from any pass of the frame is kept.
    left = box.FocusLeft() || left;
  };
  engineFacts rt = w.rt();
  enginePeer peer = w.peer();
  // What the end of the last pass records: the focus it ended with, and the
  // focus-left question not yet asked.
  auto ended = [&](uint64_t from) { peer.focusFrom(from); };
  w.frame(view);
  EXPECT_FALSE(left);
  // Focus moved from inside to an element outside.
  peer.focus(outside);
  ended(inner);
  w.frame(view);
  EXPECT_TRUE(left);
  // The question also notes the focus it compared with, which becomes the starting point of the
  // next comparison.
  EXPECT_EQ(rt.focus.leftSaw, outside);
  // Moving within the element is not leaving it.
  peer.focus(inner);
  ended(inner);
  w.frame(view);
  EXPECT_FALSE(left);
  // Without window focus there is no focus to compare with.
  peer.windowFocused(false);
  peer.focus(outside);
  ended(inner);
  w.frame(view);
  // With the window unfocused the current focus counts as 0, so going from inner to nothing is
  // leaving.
  EXPECT_TRUE(left);
  EXPECT_EQ(rt.focus.leftSaw, 0u);
  peer.windowFocused(true);
  // Focus on an element created in this frame is reported in a later pass.
  peer.focus(inner);
  ended(inner);
  addLate = focusLate = true;
  w.frame(view);
  EXPECT_EQ(rt.focus.focused, late);
  EXPECT_FALSE(left);
  // The new element is focused but not yet compared: leftSaw still holds inner. Feeding that back
  // as the starting focus lets the next frame see the move to late and answer yes.
  EXPECT_EQ(rt.focus.leftSaw, inner);
  focusLate = false;
  ended(rt.focus.leftSaw);
  w.frame(view);
  EXPECT_TRUE(left);
}

TEST(AccessTree, NodesNamesAndRelations) {
  Window w(200, 100);
  uint64_t save = 0, hidden = 0, hiddenChild = 0, field = 0, help = 0, err = 0, amended = 0;
  auto view = [&](Context& c) {
    save = Box(c).Focusable().Role(RoleButton).Size(40, 20).Children([&] { Text(c, "Save"); }).ID();
    hidden = Box(c).AccessHidden(true).Children([&] { hiddenChild = Box(c).Label("gone").ID(); }).ID();
    Element h = Text(c, "Use letters");
    Element e = Text(c, "Too short");
    help = h.ID();
    err = e.ID();
    field = Box(c).Focusable().Label("Name").Value("Bo").Checked(true).Description("desc")
                .DescribedBy(h).ErrorMessage(e).Error("Required").KeyShortcuts(platform::ModCommand, K::A + 13)
                .ID();
    // The callback gets the finished record and may change fields that have no setter in use here.
    amended = Box(c).Label("x").Access([](platform::AccessNode& r) { r.RoleDescription = "amended"; }).ID();
  };
  w.frame(view);
  EXPECT_FALSE(w.host().access);
  w.peer().accessibilityOn();
  // Turning accessibility on makes a tree at once from the frame already shown.
  ASSERT_TRUE(w.host().access);
  w.peer().focus(field);
  w.frame(view);
  const auto& t = *w.host().access;
  auto find = [&](uint64_t id) -> const platform::AccessNode* {
    for (const auto& r : t.Nodes)
      if (r.ID == id) return &r;
    return nullptr;
  };
  const auto* s = find(save);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Role, 2);
  EXPECT_EQ(s->Label, "Save");  // from its content
  EXPECT_TRUE(s->States & platform::AccessFocusable);
  EXPECT_EQ(s->Bounds.W, 40);
  EXPECT_EQ(find(hidden), nullptr);
  EXPECT_EQ(find(hiddenChild), nullptr);
  const auto* f = find(field);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->Role, 0);
  EXPECT_EQ(f->Label, "Name");
  EXPECT_EQ(f->Value, "Bo");
  // The parts come in a fixed order, not call order: the text of the error element, the error, the
  // description, then the text of the describing element.
  EXPECT_EQ(f->Description, "Too short\nRequired\ndesc\nUse letters");
  EXPECT_EQ(f->DescribedBy, std::vector<uint64_t>{help});
  EXPECT_EQ(f->ErrorMessage, std::vector<uint64_t>{err});
  EXPECT_TRUE(f->States & platform::AccessChecked);
  EXPECT_TRUE(f->States & platform::AccessInvalid);
  EXPECT_EQ(f->KeyShortcuts, "\u2318N");
  EXPECT_EQ(t.Focus, field);
  EXPECT_EQ(find(amended)->RoleDescription, "amended");
  // A button is a leaf: its text is its name, not a record of its own.
  EXPECT_EQ(std::count_if(t.Nodes.begin(), t.Nodes.end(), [](const auto& r) { return r.Label == "Save"; }), 1);
  // Parents are indexes of earlier records.
  for (size_t i = 0; i < t.Nodes.size(); i++) EXPECT_LT(t.Nodes[i].Parent, int64_t(i));
}

TEST(AccessTree, BoundsFollowZoomAndLabelledBy) {
  Window w(200, 100);
  uint64_t box = 0;
  auto view = [&](Context& c) {
    Element l = Text(c, "Volume");
    // The label set here loses to LabelledBy, so the record is named "Volume".
    Element b = Box(c).Role(RoleSlider).Label("ignored").Size(30, 10).Range(0, 10, 4);
    b.LabelledBy(l);
    box = b.ID();
  };
  w.peer().accessibilityOn();
  w.frame(view);
  w.peer().setZoom(2);
  w.frame(view);
  w.frame(view);
  const platform::AccessNode* r = nullptr;
  for (const auto& n : w.host().access->Nodes)
    if (n.ID == box) r = &n;
  ASSERT_TRUE(r);
  state* st = w.rt().states.find(box);
  // Records are in window units while the state keeps unzoomed ones: at zoom 2, a vw of 30 must
  // read as 60.
  EXPECT_EQ(r->Bounds.W, st->vw * 2);
  EXPECT_EQ(r->Bounds.X, st->vx * 2);
  EXPECT_EQ(r->Label, "Volume");
  EXPECT_EQ(r->Role, 7);
  EXPECT_EQ(r->Max, 10);
  EXPECT_EQ(r->Now, 4);
}

// Bounds are the committed box as its transform draws it, not clipped by a
// scroller: a bar turned a quarter turn stands upright about its centre; a
// box scaled from its corner doubles; a tall child keeps its full height.
TEST(AccessTree, BoundsUnderTransforms) {
  Window w(300, 300);
  uint64_t bar = 0, grown = 0, tall = 0;
  auto view = [&](Context& c) {
    Box(c).AlignItems(AlignStart).Children([&] {
      // The bar is laid out at x 0, y 50, so its centre is (50, 60). Turned, it is 20 wide and 100
      // high about that point, which puts its corner at (40, 10).
      bar = Box(c).Label("bar").Margin({50, 0, 0, 0}).Size(100, 20).Rotate(90).ID();
      // Transforms do not move the layout: this box starts at 50 + 20 = 70 and is drawn 60 by 20,
      // yet the scroller follows at 70 + 10 = 80.
      grown = Box(c).Label("grown").Size(30, 10).TransformOrigin(0, 0).Scale(2, 2).ID();
      Scroll(c).Size(60, 50).Children([&] { tall = Box(c).Label("tall").Size(60, 200).ID(); });
    });
  };
  w.peer().accessibilityOn();
  w.frame(view);
  w.frame(view);
  struct Want {
    const char* name;
    uint64_t id;
    double x, y, wd, ht;
  };
  for (const Want& k : {
           Want{"rotated", bar, 40, 10, 20, 100},
           Want{"scaled", grown, 0, 70, 60, 20},
           Want{"scrolled", tall, 0, 80, 60, 200},
       }) {
    const platform::AccessNode* r = nullptr;
    for (const auto& n : w.host().access->Nodes)
      if (n.ID == k.id) r = &n;
    ASSERT_TRUE(r) << k.name;
    EXPECT_NEAR(r->Bounds.X, k.x, 1e-3) << k.name;
    EXPECT_NEAR(r->Bounds.Y, k.y, 1e-3) << k.name;
    EXPECT_NEAR(r->Bounds.W, k.wd, 1e-3) << k.name;
    EXPECT_NEAR(r->Bounds.H, k.ht, 1e-3) << k.name;
  }
}

TEST(AccessTree, ActionsAndDisabled) {
  Window w(200, 100);
  uint64_t plain = 0, off = 0, quiet = 0, slider = 0, outside = 0;
  auto button = [](Context& c, const char* label) {
    Element e = Box(c).Focusable().Role(RoleButton).Label(label);
    // Sets the flag that reading clicks would need, so the record can offer a press without a
    // handler.
    nodeOf(e)->flags |= flagClicks;
    return e;
  };
  auto view = [&](Context& c) {
    Scroll(c).Height(80).Children([&] {
      plain = button(c, "plain").ID();
      off = button(c, "off").Disabled(true).Access([](platform::AccessNode& r) { r.Value = "filled"; }).ID();
      quiet = button(c, "quiet").AccessDisabled(true).ID();
      slider = Box(c).Focusable().Role(RoleSlider).Label("s").ID();
    });
    outside = button(c, "outside").ID();
  };
  w.peer().accessibilityOn();
  w.frame(view);
  std::map<uint64_t, platform::AccessNode> by;
  for (const auto& r : w.host().access->Nodes) by[r.ID] = r;
  constexpr platform::AccessActions press = 0x1, focus = 0x2, inc = 0x4, dec = 0x8, show = 0x20;
  // The show action comes from being inside the scroller; the same kind of button outside it has
  // only press and focus.
  EXPECT_EQ(by[plain].Actions, press | focus | show);
  EXPECT_TRUE(by[plain].States & platform::AccessFocusable);
  EXPECT_EQ(by[off].Actions, 0);
  EXPECT_EQ(by[off].States & (platform::AccessFocusable | platform::AccessDisabled), platform::AccessDisabled);
  EXPECT_EQ(by[off].Value, "");  // a disabled element is not amended
  // AccessDisabled only reports the state and drops the press. Unlike Disabled, it leaves the
  // element focusable and able to be shown.
  EXPECT_EQ(by[quiet].Actions, focus | show);
  EXPECT_TRUE(by[quiet].States & platform::AccessDisabled);
  // The slider's role brings the two step actions; it has no press because it never got the click
  // flag.
  EXPECT_EQ(by[slider].Actions, focus | inc | dec | show);
  EXPECT_EQ(by[outside].Actions, press | focus);
}

}  // namespace
}  // namespace ruvo::ui
