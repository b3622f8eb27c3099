// The trees a window's content sends after random edits, handed to two
// surfaces: one applies each tree as the change from the last one that it
// describes, the other is handed the same tree whole every time. After
// every tree their elements, what those were sent and the notifications
// posted agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <sstream>

#include "compat/appkit/access.h"
#include "ruvo/internal/darwin/access.h"
#include "ruvo/internal/darwin/app.h"
#include "ruvo/internal/darwin/surface.h"
#include "ruvo/internal/text/testengine.h"
#include "ruvo/ui/headless.h"
#include "ruvo/ui/ui.h"
#include "testing/darwin/backend.h"
#include "testing/platform/recording.h"

namespace ruvo::darwin {
namespace {

namespace rp = ruvo::platform;
namespace ui = ruvo::ui;

// One element of the model the view shows.
struct item {
  // The key must be unique among siblings only, so the same small numbers recur under different
  // parents.
  int64_t key = 0;
  ui::Role role = ui::RoleAuto;
  std::string label{}, text{};  // text: a text element (without children)
  bool hidden = false, accessHidden = false, disabled = false, busy = false, expanded = false;
  int8_t checked = 0;  // 0 unset, 1 off, 2 on
  // pad becomes vertical padding, which can move later siblings; shift becomes a translation of
  // the whole shift in x and half of it in y.
  float pad = 0, shift = 0;
  // An index into the parent's kids, not a key, so reordering siblings changes which one is meant.
  // -1 means none, and an index past the last sibling is ignored by build.
  int controls = -1;  // the sibling it controls
  std::vector<item> kids{};
};

// Turns an item and everything below it into elements, parents opening before their children.
// Attributes at their default are not set at all, so an edit back to the default takes the
// attribute away.
ui::Element build(ui::Context& c, const item& it) {
  bool leaf = !it.text.empty() && it.kids.empty();
  ui::Element e = leaf ? ui::Text(c, it.text) : ui::Column(c);
  e.Key(it.key);
  if (it.role != ui::RoleAuto) e.Role(it.role);
  if (!it.label.empty()) e.Label(it.label);
  if (it.hidden) e.Hidden(true);
  if (it.accessHidden) e.AccessHidden(true);
  if (it.disabled) e.Disabled(true);
  if (it.busy) e.Busy(true);
  if (it.expanded) e.Expanded(true);
  // Three states reach the element: 0 leaves Checked uncalled, 1 gives Checked(false) and 2 gives
  // Checked(true). An unchecked item therefore differs from one that cannot be checked.
  if (it.checked) e.Checked(it.checked == 2);
  if (it.pad != 0) e.PaddingY(it.pad);
  if (it.shift != 0) e.Translate(it.shift, it.shift / 2);
  if (!leaf)
    e.Children([&] {
      // All siblings are built before any is linked, because an item may control one that comes
      // later: in the toolbar, button 0 controls button 1.
      std::vector<ui::Element> ks;
      for (const item& k : it.kids) ks.push_back(build(c, k));
      for (size_t i = 0; i < ks.size(); i++)
        if (int t = it.kids[i].controls; t >= 0 && size_t(t) < ks.size()) ks[i].Controls(ks[size_t(t)]);
    });
  return e;
}

// Starts above the keys the model uses and is not reset between seeds, so an inserted or moved
// item cannot clash with a sibling.
int64_t nextKey = 1000;

// The inner keys 1 to 4 repeat in every message, which is fine since they need to differ only
// within one. The body text sits one level deeper, in a padded column.
item message(int64_t key, const std::string& text) {
  item m{.key = key, .role = ui::RoleArticle};
  m.kids = {item{.key = 1, .role = ui::RoleImage, .label = "avatar"}, item{.key = 2, .text = "Agent"},
            item{.key = 3, .pad = 2, .kids = {item{.key = 1, .text = text}}},
            item{.key = 4, .role = ui::RoleButton, .label = "Reply"}};
  return m;
}

// A toolbar whose buttons control others, a log of messages, a status, an
// alert, a grid with a selected cell and a list of items.
item model() {
  item top{.key = 1};
  item bar{.key = 1, .role = ui::RoleToolbar, .label = "Session"};
  // The links form a ring, 0 to 1, 1 to 2, 2 to 3 and 3 back to 0, so there are links both
  // forwards and backwards in tree order.
  for (int i = 0; i < 4; i++)
    bar.kids.push_back({.key = i, .role = ui::RoleButton, .label = "b" + std::to_string(i), .controls = (i + 1) % 4});
  item log{.key = 2, .role = ui::RoleLog, .label = "Messages"};
  for (int i = 0; i < 6; i++) log.kids.push_back(message(i, "message " + std::to_string(i)));
  item status{.key = 3, .role = ui::RoleStatus, .kids = {item{.key = 1, .text = "6 messages"}}};
  item alert{.key = 4, .role = ui::RoleAlert, .kids = {item{.key = 1, .text = "all good"}}};
  item grid{.key = 5, .role = ui::RoleGrid, .label = "Files"};
  for (int r = 0; r < 3; r++) {
    item row{.key = r, .role = ui::RoleRow};
    // Only the cell in row 1, column 0 gets 2 (on); the others get 1, an explicit off rather than
    // unset.
    for (int k = 0; k < 2; k++)
      row.kids.push_back({.key = k, .role = ui::RoleGridCell, .label = "c" + std::to_string(r) + std::to_string(k),
                          .checked = int8_t(r == 1 && k == 0 ? 2 : 1)});
    grid.kids.push_back(row);
  }
  item list{.key = 6, .role = ui::RoleList, .label = "Items"};
  for (int i = 0; i < 4; i++) list.kids.push_back({.key = i, .role = ui::RoleListItem, .label = "i" + std::to_string(i)});
  top.kids = {bar, log, status, alert, grid, list};
  return top;
}

// Every item of the model in pre-order, with its parent (null for the top).
void items(item& it, item* parent, std::vector<std::pair<item*, item*>>& out) {
  // The pointers reach into the kids vectors, so inserting or erasing an item can leave them
  // dangling. A list is good for one structural edit.
  out.push_back({&it, parent});
  for (item& k : it.kids) items(k, &it, out);
}

// A notification as text, its object named by node ID.
struct Note {
  std::string name, object;
};

// Holds two surface windows of one backend and one list of notifications that both fill. Elements
// are named by node ID and not by address, so that the text produced for one surface can be
// compared with that of the other.
class AccessChange : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before Init, so that the toolkit starts without its accessibility bus bridge and without
    // an X display.
    setenv("NO_AT_BRIDGE", "1", 1);
    unsetenv("DISPLAY");
    ASSERT_FALSE(b.Init(&app, {}));
    for (auto* w : {&changed, &whole}) {
      rp::WindowOptions o;
      o.Width = 400, o.Height = 600;
      o.Surface = true;
      auto r = b.NewWindow(o, &h);
      ASSERT_TRUE(r.ok());
      w->win = *r;
      w->s = dynamic_cast<surface*>(w->win->Surface());
      ASSERT_NE(w->s, nullptr);
    }
    // The monitor is shared by both surfaces and captures this fixture, so TearDown has to remove
    // it. An announcement is posted on the application object and its text is read from the info
    // dictionary; other notes are named by their object.
    compat::appkit::SetAccessNoteMonitor([this](id obj, const std::string& name, id info) {
      std::string text;
      if (info)
        withPool([&] { text = stringFromNS(sendID(info, "objectForKey:", nsString("AXAnnouncementKey"))); });
      notes.push_back({name, obj == b.app ? "app " + text : nameOf(obj)});
    });
  }
  void TearDown() override {
    // Removed before the windows close, so that notes posted while closing do not reach the
    // fixture. A window missing because SetUp stopped early is skipped below.
    compat::appkit::SetAccessNoteMonitor(nullptr);
    for (auto* w : {&changed, &whole})
      if (w->win && !nativeWindow(w->win.get())->closed) w->win->Close();
  }

  // An object by the ID of its node; the surface's view.
  std::string nameOf(id obj) {
    // Both views get the same name, as do elements of the same node ID in either surface. An
    // object that is none of these becomes "?".
    if (!obj) return "nil";
    for (auto* w : {&changed, &whole})
      if (obj == w->s->view) return "view";
    auto it = b.byAccess.find(obj);
    return it == b.byAccess.end() ? "?" : "#" + std::to_string(it->second->node.ID);
  }
  std::string valueText(id v) {
    if (!v) return "nil";
    // Elements and views are answered by name before any class is tested. This also ends the
    // recursion: an array of children prints their names and does not descend into them.
    if (b.byAccess.count(v) || v == changed.s->view || v == whole.s->view) return nameOf(v);
    if (sendBool(v, "isKindOfClass:", objcClass("NSString"))) return "\"" + stringFromNS(v) + "\"";
    if (sendBool(v, "isKindOfClass:", objcClass("NSArray"))) {
      std::string out = "[";
      for (id o : arrayItems(v)) out += valueText(o) + " ";
      return out + "]";
    }
    // Has to come before the NSValue test, since NSNumber is a subclass of NSValue and a number
    // would otherwise be read as a range.
    if (sendBool(v, "isKindOfClass:", objcClass("NSNumber"))) {
      std::ostringstream o;
      o << sendTyped<double>(v, sel("doubleValue"));
      return o.str();
    }
    if (!sendBool(v, "isKindOfClass:", objcClass("NSValue"))) return "?";
    // Laid out as NSRange is on 64-bit systems, two unsigned words, so that the typed send returns
    // it correctly.
    struct Range {
      uint64_t location, length;
    };
    auto r = sendTyped<Range>(v, sel("rangeValue"));
    return "range " + std::to_string(r.location) + "+" + std::to_string(r.length);
  }

  // Everything a surface holds of its last tree: each element in tree
  // order with its record and the attributes sent to its native object.
  std::string state(surface* s) {
    std::ostringstream o;
    // The values asked for below may be autoreleased, so the whole dump runs inside a pool.
    withPool([&] {
      o << "focus " << s->access.Focus << " selected \"" << s->access.Selected << "\" elements "
        << s->elements.size() << " top " << valueText(sendID(s->view, "accessibilityChildren")) << "\n";
      // Walks the surface's ordered list, so a wrong element order shows up as a difference too.
      // The record's seen, made, loose and span are left out of the text, and several lists appear
      // by their size alone.
      for (accessibilityElement* e : s->order) {
        const rp::AccessNode& n = e->node;
        o << "#" << n.ID << " parent " << n.Parent << " role " << int(n.Role) << " \"" << n.Label << "\" \""
          << n.Value << "\" " << n.Bounds.X << "," << n.Bounds.Y << "," << n.Bounds.W << "," << n.Bounds.H
          << " states " << n.States << " actions " << int(n.Actions) << " set " << n.PosInSet << "/" << n.SetSize
          << " grid " << n.RowCount << "," << n.ColCount << "," << n.RowIndex << "," << n.ColIndex << " desc \""
          << n.Description << "\" controls " << n.Controls.size() << " runs " << n.TextRuns.size() << "\n"
          << "  parent " << nameOf(e->parent) << " children";
        for (uint64_t k : e->children) o << " " << k;
        o << " web " << (e->webView != nullptr) << " chosen " << e->chosen.size() << " count " << e->count
          << " cells " << e->chosenCells.size() << " linked";
        for (id l : e->linked) o << " " << nameOf(l);
        o << " cellRow " << e->cellRow << " at " << e->at[0] << "," << e->at[1] << "," << e->at[2] << "," << e->at[3]
          << " headers " << e->headers.size() << " header " << e->header << "\n ";
        // Asks the native object itself, so the comparison covers what was really sent to it and
        // not just what the record says was sent.
        id names = sendID(e->obj, "accessibilityAttributeNames");
        for (id name : arrayItems(names)) {
          std::string a = stringFromNS(name);
          o << " " << a << "=" << valueText(sendID(e->obj, "accessibilityAttributeValue:", name));
        }
        o << "\n";
      }
    });
    return o.str();
  }

  // Clears the shared list first, so that notes left from elsewhere, such as from destroyAccess,
  // are not counted, then takes what the monitor gathered during this one update.
  std::vector<Note> publish(surface* s, const rp::AccessTree& t) {
    notes.clear();
    s->UpdateAccessibility(t);
    std::vector<Note> out = std::move(notes);
    // The order in which elements are destroyed is the map's.
    std::stable_sort(out.begin(), out.end(), [](const Note& x, const Note& y) {
      bool dx = x.name == "AXUIElementDestroyed", dy = y.name == "AXUIElementDestroyed";
      return dx && dy ? x.object < y.object : false;
    });
    return out;
  }

  static std::string text(const std::vector<Note>& ns) {
    std::string out;
    for (const Note& n : ns) out += n.name + " " + n.object + "\n";
    return out;
  }

  struct Win {
    std::shared_ptr<rp::Window> win;
    surface* s = nullptr;
  };
  // Members are destroyed in reverse order: the windows go before the handler h, then the backend,
  // and last the application handler that the backend was given.
  testkit::platform::DispatchHandler app{[] {}};
  testkit::darwin::Backend b;
  testkit::platform::RecordingWindowHandler h;
  Win changed, whole;
  std::vector<Note> notes;
};

// For each seed, edits a model at random, renders it, and publishes the resulting tree to both
// surfaces, comparing notifications and state after every frame.
TEST_F(AccessChange, RandomEditsApplyAsTheWholeTree) {
  const ui::Role roles[] = {ui::RoleAuto,   ui::RoleGroup,  ui::RoleButton,   ui::RoleList, ui::RoleListItem,
                            ui::RoleTable,  ui::RoleRow,    ui::RoleGridCell, ui::RoleGrid, ui::RoleLog,
                            ui::RoleStatus, ui::RoleAlert,  ui::RoleArticle,  ui::RoleNone, ui::RoleCheckbox};
  const char* words[] = {"", "alpha", "beta", "gamma"};
  // Six seeds of 30 frames make 180 trees when nothing fails, so more than 90 must have been
  // applied as changes. Without that check the test could pass with every tree applied whole.
  int applied = 0, trees = 0;
  for (uint32_t seed = 1; seed <= 6; seed++) {
    // The generator's sequence is fixed by the standard and pick uses a plain remainder, so a
    // reported seed and frame can be replayed. pick needs n above zero.
    std::mt19937 rng(seed);
    auto pick = [&](size_t n) { return size_t(rng() % n); };
    item m = model();
    auto sys = ruvo::text::newTestSystem().first;
    // The builder captures m by reference, so each Frame shows the model as edited by then.
    auto t = ui::NewTester([&](ui::Context& c) { ui::Column(c).Children([&] { build(c, m); }); }, 400, 600, sys.get());
    // Tells the content that accessibility is on before its first frame; the loop below requires a
    // tree after every frame.
    rp::SurfaceEvent on;
    on.Kind = rp::SurfaceEventKind::AccessibilityStarted;
    t->Event(on);
    // Each seed has new content, so both surfaces drop the elements of the previous one and start
    // equal. The counter of applied changes runs on, hence the value saved below.
    destroyAccess(changed.s);
    destroyAccess(whole.s);
    uint64_t appliedBefore = changed.s->changesApplied;
    for (int f = 0; f < 30; f++) {
      std::string what;
      // Frame 0 publishes the unedited model; later frames make one to three edits each.
      if (f > 0)
        for (int e = 0, edits = 1 + int(pick(3)); e < edits; e++) {
          // Listed afresh for every edit, because the edit before may have moved or removed items.
          std::vector<std::pair<item*, item*>> all;
          items(m, nullptr, all);
          auto [it, parent] = all[pick(all.size())];
          int kind = int(pick(14));
          what += " " + std::to_string(kind);
          switch (kind) {
            case 0: it->label = words[pick(4)]; break;
            // Skips the empty word, so a text item stays a text item; the frame number makes the
            // text new, as in "beta 7".
            case 1: if (!it->text.empty()) it->text = std::string(words[1 + pick(3)]) + " " + std::to_string(f); break;
            case 2: if (it != &m) it->role = roles[pick(std::size(roles))]; break;
            case 3: it->hidden = !it->hidden; break;
            case 4: it->accessHidden = !it->accessHidden; break;
            case 5: it->checked = int8_t((it->checked + 1) % 3); break;
            case 6: it->busy = !it->busy, it->disabled = pick(4) == 0; break;
            case 7: it->pad += 1.5f; break;
            case 8: it->expanded = !it->expanded, it->shift += 0.5f; break;
            case 9:
              // Text items take no children, since build would then show a column and drop the
              // text. The position may equal the size, which appends.
              if (it->text.empty())
                it->kids.insert(it->kids.begin() + ptrdiff_t(pick(it->kids.size() + 1)),
                                pick(2) ? message(nextKey++, "new " + std::to_string(f))
                                        : item{.key = nextKey++, .text = "added"});
              break;
            case 10:
              // The top has no parent and stays. Siblings are contiguous, so the pointer
              // difference is the item's index.
              if (parent) parent->kids.erase(parent->kids.begin() + (it - parent->kids.data()));
              break;
            case 11:
              if (it->kids.size() >= 2) std::swap(it->kids[pick(it->kids.size())], it->kids[pick(it->kids.size())]);
              break;
            case 12: {
              // Moves the item under another container (with a fresh key:
              // keys are unique among siblings).
              if (!parent) break;
              // Copied before the erase, which invalidates the pointer to it.
              item moved = *it;
              parent->kids.erase(parent->kids.begin() + (it - parent->kids.data()));
              moved.key = nextKey++;
              std::vector<std::pair<item*, item*>> again;
              // Listed after the removal, so the pointers are valid again and the item cannot be
              // placed inside its own subtree.
              items(m, nullptr, again);
              item* dest = &m.kids[0];
              // The last match wins: each container met replaces the earlier choice with a chance
              // of one in three.
              for (auto [x, p] : again)
                if (x->text.empty() && x != &m && pick(3) == 0) dest = x;
              dest->kids.insert(dest->kids.begin() + ptrdiff_t(pick(dest->kids.size() + 1)), moved);
              break;
            }
            // May name an index with no sibling behind it, or the item itself; build skips the
            // former.
            case 13: it->controls = it->controls >= 0 ? -1 : int(pick(4)); break;
          }
        }
      t->Frame();
      ASSERT_TRUE(t->h->access);
      const rp::AccessTree& tree = *t->h->access;
      // The copy keeps the same nodes but loses what ties it to the tree before, so the second
      // surface has to take it whole.
      rp::AccessTree anew = tree;
      anew.Revision = anew.Base = 0;
      anew.Kept.clear();
      std::string where = "seed " + std::to_string(seed) + " frame " + std::to_string(f) + " edits" + what;
      // The two calls share one list of notes, so the first must finish before the second starts;
      // declarators in one declaration run in order.
      std::vector<Note> gotNotes = publish(changed.s, tree), wantNotes = publish(whole.s, anew);
      EXPECT_EQ(text(gotNotes), text(wantNotes)) << where;
      EXPECT_EQ(state(changed.s), state(whole.s)) << where;
      trees++;
      // Stops at the first difference, since later frames build on the elements that already
      // disagree.
      if (HasFailure()) return;
    }
    applied += int(changed.s->changesApplied - appliedBefore);
    t.reset();
  }
  // Most trees were applied as changes (the first of each window, and
  // trees after edits that build them anew, are whole).
  EXPECT_GT(applied, trees / 2) << applied << " of " << trees;
}

}  // namespace
}  // namespace ruvo::darwin
