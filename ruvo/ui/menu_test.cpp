/*
 * Drives the menus of a headless window through platform events and checks shortcut texts,
 * contrast, icons, native menus, drawn menus and menu buttons. A test sets a view, settles the
 * window so that element states exist, then opens a menu by a press or by askMenu. A native menu
 * is read from the fake host and answered there with chosen; a drawn one is read from the
 * overlay's nodes and the engine's menu state, and answered with clicks and keys. Views capture
 * the test's locals by reference, so changing a local and settling again rebuilds an open menu
 * with the new value.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "ruvo/internal/accelerator/accelerator.h"
#include "ruvo/menu.h"
#include "ruvo/ui/fixture_test.h"
#include "ruvo/ui/internal.h"
#include "ruvo/ui/menu_internal.h"
#include "ruvo/ui/testimages_test.h"

namespace ruvo::ui {
namespace {

using namespace std::chrono_literals;
using K = platform::SurfaceEventKind;
namespace keys = platform::keys;
using testimages::bytes;
using testimages::makePNG;
using ::testing::ElementsAre;

// A window driven by surface events, as the platform sends them.
struct Menus : Window {
  // 300 × 200 points by default; tests that open submenus or measure panels ask for more room.
  explicit Menus(int w = 300, int h = 200) : Window(w, h) {}
  // Delivers the event without settling, so click can send press and release before the window
  // settles once.
  void pointer(K kind, float x, float y, int64_t button) {
    platform::SurfaceEvent e;
    e.Kind = kind;
    e.X = x, e.Y = y, e.Button = button, e.Clicks = 1;
    t->Event(e);
  }
  // Button 0 presses what lies under the pointer; the tests pass button 1 to open context menus.
  void click(float x, float y, int64_t button = 0) {
    pointer(K::PointerPress, x, y, button);
    pointer(K::PointerRelease, x, y, button);
    t->settle();
  }
  // Button is -1 because 0 already names a real button, the default of click.
  void move(float x, float y) {
    platform::SurfaceEvent e;
    e.Kind = K::PointerMove;
    e.X = x, e.Y = y, e.Button = -1;
    t->Event(e);
    t->settle();
  }
  // The same event goes out twice with only Kind changed, so the release carries the modifiers and
  // the key of the press.
  void key(platform::Modifiers m, platform::Key k) {
    platform::SurfaceEvent e;
    e.Kind = K::KeyDown;
    e.Mods = m, e.Key = k;
    t->Event(e);
    e.Kind = K::KeyUp;
    t->Event(e);
    t->settle();
  }
  // Takes lowercase letters only, as the key is an offset from A: 's' gives keys::A + 18.
  void letter(char ch) { key(0, platform::Key(keys::A + (ch - 'a'))); }
  // The overlay root's children built in the last pass.
  std::vector<node*> overlay() {
    // In sibling order, which the tests rely on: the root panel of a menu comes before the panel
    // of its submenu. Empty while there is no overlay root.
    std::vector<node*> out;
    if (!rt().c.overlay) return out;
    for (node* n = rt().c.overlay->first; n; n = n->next) out.push_back(n);
    return out;
  }
  std::vector<node*> panels() {
    std::vector<node*> out;
    for (node* n : overlay())
      if (n->role == RoleMenu) out.push_back(n);
    return out;
  }
  // Separators are left out, so indexes count items: in a menu of Copy, separator and Select All,
  // Select All is row 1.
  std::vector<node*> rows(node* panel) {
    std::vector<node*> out;
    for (node* n = panel->first; n; n = n->next)
      if (n->role != RoleSeparator) out.push_back(n);
    return out;
  }
  // The labels of the highlighted path of the open drawn menu.
  std::vector<std::string> path() {
    // Outermost item first, such as More, X for an item in a submenu. A closed menu and an open
    // one without a highlight both give an empty path, so tests check the drawn state separately.
    std::vector<std::string> out;
    if (!rt().overlay.menu.drawn) return out;
    for (const menuRef& r : rt().overlay.menu.drawn->highlighted) out.push_back(r.label);
    return out;
  }
  // The state holds the size in the element's own coordinates; its world transform takes that to
  // window points, the space in which pointer and click take theirs. An unknown id gives an empty
  // rectangle.
  Rect box(uint64_t id) {
    state* st = rt().states.find(id);
    return st ? transformRect(st->world, {0, 0, st->w, st->h}) : Rect{};
  }
  // Aims at the centre, which keeps the point clear of neighbouring rows and of rounding at the
  // edges.
  void moveOnto(node* n) {
    Rect b = box(n->id);
    move(b.X + b.W / 2, b.Y + b.H / 2);
  }
};

// ---- shortcut text, contrast, accelerators ----

TEST(MenuLook, ShortcutTextNamesLinuxKeys) {
  // The cases cover the three steps of the conversion: Super turns into Ctrl, a single letter is
  // capitalised, and modifiers are put in one fixed order whatever order they came in. Named keys
  // and punctuation pass unchanged.
  struct tc {
    const char* accel;
    const char* want;
  } cases[] = {
      {"", ""},
      {"Super+Shift+z", "Ctrl+Shift+Z"},  // redo
      {"Ctrl+Alt+Delete", "Ctrl+Alt+Delete"},
      {"Super+Escape", "Ctrl+Escape"},
      {"Shift+F5", "Shift+F5"},
      {"Shift+Alt+Super+p", "Ctrl+Alt+Shift+P"},  // always Ctrl, Alt, Shift
      {"PageUp", "PageUp"},
      {"Super+,", "Ctrl+,"},
      {"Super+\\", "Ctrl+\\"},
      {"7", "7"},
  };
  for (const tc& c : cases) EXPECT_EQ(shortcutText(c.accel), c.want) << c.accel;
}

// Round trip: what accelerator writes for a key and its modifiers must parse back to the same
// modifiers. The last set holds Command and Control together, so the two must stay distinct in the
// text.
TEST(MenuLook, AcceleratorsReadBackThroughTheParser) {
  namespace A = ruvo::accelerator;
  struct mod {
    platform::Modifiers m;
    A::Modifiers want;
  } mods[] = {{0, 0},
              {platform::ModCommand, A::Command},
              {platform::ModControl | platform::ModOption, A::Control | A::Alt},
              {platform::ModCommand | platform::ModShift | platform::ModOption | platform::ModControl,
               A::Command | A::Shift | A::Alt | A::Control}};
  int named = 0;
  for (const mod& m : mods)
    for (int k = 0; k < 90; k++) {
      // Key codes without a name give an empty string and are skipped; the count after the loop
      // keeps such skips from hiding a key that has lost its name.
      std::string s = accelerator(m.m, platform::Key(k));
      if (s.empty()) continue;
      named++;
      auto r = A::Parse(s, "darwin");
      ASSERT_TRUE(r.ok()) << s << ": " << r.error().Message();
      EXPECT_EQ(r->Mods, m.want) << s;
    }
  // 74 named keys under each of the 4 modifier sets, 296 strings in all. Naming another key within
  // the scanned codes 0 to 89 changes the sum.
  EXPECT_EQ(named, 4 * (15 + 12 + 11 + 10 + 26));
}

TEST(MenuLook, ContrastFollowsWCAG) {
  Color white = RGB(255, 255, 255), black = RGB(0, 0, 0), grey = RGB(0x76, 0x76, 0x76);
  // The channel 0x76 is 118 / 255, about 0.181 once linear, so the ratio is 1.05 / 0.231, about
  // 4.54. It is the darkest side of the 4.5 limit: 0x77 in the cases below already falls short.
  EXPECT_NEAR(contrastRatio(grey, white), 4.54, 0.005);
  // (1 + 0.05) / (0 + 0.05) = 21, the largest ratio there is. The swapped call checks that the
  // order of the arguments does not matter.
  EXPECT_DOUBLE_EQ(contrastRatio(black, white), 21);
  EXPECT_DOUBLE_EQ(contrastRatio(white, black), 21);
  EXPECT_DOUBLE_EQ(relativeLuminance(white), 1);
  // Alpha does not count.
  EXPECT_DOUBLE_EQ(relativeLuminance(Color{0x76, 0x76, 0x76, 0}), relativeLuminance(grey));
  // The red reaches a ratio of about 1.09 on the blue, far below 4.5, so the reference decides:
  // white reaches about 5.5 and wins, while the duller red reaches about 1.06 and loses.
  struct tc {
    Color fg, bg, ref;
    bool want;
  } cases[] = {
      {grey, white, black, true},                                     // 4.54 ≥ 4.5
      {RGB(0x77, 0x77, 0x77), white, black, false},                   // 4.48
      {RGB(0xd0, 0x30, 0x30), RGB(0x20, 0x60, 0xe0), white, false},   // red on blue, white reads better
      {RGB(0xd0, 0x30, 0x30), RGB(0x20, 0x60, 0xe0), RGB(0xc0, 0x40, 0x40), true},  // as good as the reference
  };
  for (const tc& c : cases) EXPECT_EQ(legibleOn(c.fg, c.bg, c.ref), c.want);
}

// ---- icons ----

bytes pngRGBA16(uint16_t a) {
  // One row of two equal pixels with four 16-bit channels, 16 bytes in all. PNG stores samples
  // with the high byte first, so 0x1234 is pushed as 0x12, 0x34.
  bytes row;
  for (int x = 0; x < 2; x++)
    for (uint16_t v : {uint16_t(0x1234), uint16_t(0x5678), uint16_t(0x9abc), a}) {
      row.push_back(uint8_t(v >> 8));
      row.push_back(uint8_t(v & 0xff));
    }
  return makePNG(2, 1, 16, PNG_COLOR_TYPE_RGB_ALPHA, {row});
}

// Covers the three outcomes of decoding: a template painted in the tint, a colour icon that
// ignores the tint, and null for data that cannot be used.
TEST(MenuIcons, TemplatesTakeTheTintOthersStay) {
  // A template icon: the tint's colour with alpha = high byte × tint alpha / 255.
  platform::MenuIcon tmpl(pngRGBA16(0x80ff), true);
  // The template's own colours must not show in the result; only its alpha counts, cut from 0x80ff
  // to its high byte 0x80, which is 128.
  auto b = menuIconBitmap(tmpl, Color{200, 100, 50, 200});
  ASSERT_TRUE(b && b->img);
  const auto& px = b->img->Pix;
  ASSERT_EQ(px.size(), 8u);
  EXPECT_EQ(px[3], 128 * 200 / 255);  // 100
  // Adding 127 before the division rounds to nearest: 20127 / 255 gives 78 for red, and 10127 /
  // 255 gives 39 for green. The factor 100 is the alpha checked above.
  EXPECT_EQ(px[0], (200 * 100 + 127) / 255);  // stored premultiplied
  EXPECT_EQ(px[1], (100 * 100 + 127) / 255);
  // A colour icon is decoded as it is.
  platform::MenuIcon colour(pngRGBA16(0xffff), false);
  auto c = menuIconBitmap(colour, Color{200, 100, 50, 200});
  ASSERT_TRUE(c && c->img);
  // 0x1234 keeps its high byte. The alpha is full here, so premultiplying leaves the colour as it
  // was.
  EXPECT_EQ(c->img->Pix[0], 0x12);
  EXPECT_EQ(c->img->Pix[3], 0xff);
  // Data that is no image, and an image past the decode limit, give none.
  platform::MenuIcon junk(bytes{1, 2, 3}, true);
  EXPECT_EQ(menuIconBitmap(junk, Color{0, 0, 0, 255}), nullptr);
  // A valid 1 × 1 image to start from. After the 8-byte signature and the 8 bytes of chunk length
  // and type, the width lies at bytes 16 to 19 and the height at 20 to 23, high byte first; 0, 1,
  // 0, 0 reads as 65536.
  bytes huge = makePNG(1, 1, 8, PNG_COLOR_TYPE_RGB_ALPHA, {bytes{1, 2, 3, 4}});
  // Patch the header to 65536 × 65536 (the CRC is not what stops it).
  huge[16] = 0, huge[17] = 1, huge[18] = 0, huge[19] = 0;
  huge[20] = 0, huge[21] = 1, huge[22] = 0, huge[23] = 0;
  platform::MenuIcon big(huge, false);
  EXPECT_EQ(menuIconBitmap(big, std::nullopt), nullptr);
}

// ---- native menus: commands, the fallback edit menu ----

struct editCase {
  // The cases fill this struct by position, so a new field belongs at the end or every case must
  // be changed with it.
  const char* name;
  // own gives the input a context menu of its own; button asks for the menu as a menu button would
  // instead of as a context menu.
  bool readOnly = false, password = false, own = false, button = false;
  std::string text = "hello";
  bool select = false;
  std::vector<std::string> labels;  // "-" a separator, "!" prefix disabled
};

// Turns a native menu into one string per entry, so that order, separators and enabled state are
// compared in a single expectation.
std::vector<std::string> shownLabels(const platform::Menu& m) {
  std::vector<std::string> out;
  for (const auto& it : m.Items) {
    if (it->Type == platform::MenuItemType::Separator)
      out.push_back("-");
    else
      out.push_back((it->Enabled ? "" : "!") + it->Label);
  }
  return out;
}

// A text input without a menu of its own gets the standard edit menu. Commands that read-only text
// can never take are left out, while those that merely do not apply at the moment are shown
// disabled.
TEST(EditMenu, FallbackForTextWithoutAMenu) {
  editCase cases[] = {
      {"plain, no selection", false, false, false, false, "hello", false, {"!Cut", "!Copy", "Paste", "-", "Select All"}},
      {"plain, selected", false, false, false, false, "hello", true, {"Cut", "Copy", "Paste", "-", "Select All"}},
      {"empty", false, false, false, false, "", false, {"!Cut", "!Copy", "Paste", "-", "!Select All"}},
      {"read-only: no Cut or Paste at all", true, false, false, false, "hello", true, {"Copy", "-", "Select All"}},
      {"password: Cut and Copy off even when selected", false, true, false, false, "hello", true,
       {"!Cut", "!Copy", "Paste", "-", "Select All"}},
      {"its own menu instead", false, false, true, false, "hello", false, {"Own"}},
      {"a menu button never gets it", false, false, false, true, "hello", false, {}},
  };
  // By reference and not const, because the input edits k.text in place through the pointer it is
  // given.
  for (editCase& k : cases) {
    SCOPED_TRACE(k.name);
    Menus w;
    uint64_t id = 0;
    w.view = [&](Context& c) {
      Element e = TextInputBase(c, &k.text).Size(200, 24).ReadOnly(k.readOnly);
      if (k.password) e.Password();
      if (k.own) e.ContextMenu([](Menu& m) { m.Item("Own"); });
      id = e.ID();
    };
    // The state and its editor come into being with the first build, so the selection and the menu
    // request have to wait for it.
    w.t->settle();
    state* st = w.rt().states.find(id);
    ASSERT_TRUE(st && st->editor);
    if (k.select) {
      // Selects the whole text directly in the editor, from the anchor at 0 to the caret at the
      // end, without sending any input events.
      st->editor->anchor = 0;
      st->editor->caret = st->editor->length();
    }
    if (k.button)
      w.peer().askMenu(st, true, 5, 5);
    else
      w.peer().askMenu(st, false, 5, 5);
    // Names the text the edit commands act on. It has to be set after askMenu has made the request
    // and before the frame that shows the menu.
    w.peer().menu().text = id;
    w.t->Frame();
    EXPECT_EQ(shownLabels(w.host().menu), k.labels);
    // With no labels no menu was shown, so there is no position to compare; otherwise it is the
    // point given to askMenu.
    if (!k.labels.empty()) {
      EXPECT_EQ(w.host().menuAt[0], 5);
    }
  }
}

// An edit item is carried out on the editor itself, while the callback's own item is delivered by
// running the callback again with Chosen answering true.
TEST(EditMenu, PickedCommandRunsWithoutTheCallback) {
  Menus w;
  std::string s = "hello";
  uint64_t id = 0;
  int runs = 0, chosen = 0;
  w.view = [&](Context& c) {
    id = TextInputBase(c, &s).Size(200, 24).ContextMenu([&](Menu& m) {
      runs++;
      if (m.Item("Own").Chosen()) chosen++;
      m.EditItems();
    }).ID();
  };
  w.t->settle();
  state* st = w.rt().states.find(id);
  w.peer().askMenu(st, false, 5, 5);
  w.peer().menu().text = id;
  w.t->Frame();
  EXPECT_THAT(shownLabels(w.host().menu), ElementsAre("Own", "!Cut", "!Copy", "Paste", "-", "Select All"));
  int before = runs;
  // Items are numbered from 1 and separators count: Own 1, Cut 2, Copy 3, Paste 4, the separator
  // 5, Select All 6.
  w.host().chosen(6);  // Select All
  w.t->settle();
  // Select All leaves the anchor at the start and the caret at 5, the length of the text.
  EXPECT_EQ(st->editor->anchor, 0);
  EXPECT_EQ(st->editor->caret, 5);
  EXPECT_EQ(chosen, 0);
  // The view ran again, but no choose run: every run was an ordinary build.
  EXPECT_GE(runs, before);
  // Own item: the choose run.
  w.peer().askMenu(st, false, 5, 5);
  // The first menu was answered, so a new request is made and its text target set again.
  w.peer().menu().text = id;
  w.t->Frame();
  w.host().chosen(1);
  w.t->settle();
  // Exactly one: Chosen answers true in the choose run alone, not in the ordinary builds before
  // and after it.
  EXPECT_EQ(chosen, 1);
}

// An element that handles text input by its own client has no editor to run a command on, so the
// command has to arrive at its input handler as an event.
TEST(EditMenu, CommandsReachACustomClientAsInput) {
  Menus w;
  uint64_t id = 0;
  std::vector<std::string> got;
  // A client that answers with empty values throughout. Its selection stays empty, which is what
  // turns Cut and Copy off below.
  struct client : platform::TextInputClient {
    platform::TextSelection sel;
    Bounds BoundsForRange(platform::TextRange) override { return {}; }
    std::pair<int64_t, bool> IndexForPoint(double, double) override { return {0, false}; }
    std::pair<platform::TextRange, bool> MarkedRange() override { return {{}, false}; }
    void ReplaceText(std::optional<platform::TextRange>, const std::string&) override {}
    platform::TextSelection Selection() override { return sel; }
    void SetMarkedText(std::optional<platform::TextRange>, const std::string&, platform::TextRange) override {}
    std::pair<std::string, platform::TextRange> TextForRange(platform::TextRange) override { return {}; }
    void UnmarkText() override {}
  };
  auto cl = std::make_shared<client>();
  w.view = [&](Context& c) {
    id = Box(c).Size(100, 30).Focusable().HandleTextInput(cl).HandleInput([&](const InputEvent& e) {
      // Records the command name carried in the event's text; other kinds of input are accepted
      // but not recorded.
      if (e.Kind == InputCommand) got.push_back(e.Text);
      return true;
    }).ContextMenu([](Menu& m) { m.EditItems(); }).ID();
  };
  w.t->settle();
  state* st = w.rt().states.find(id);
  w.peer().askMenu(st, false, 5, 5);
  w.peer().menu().text = id;
  w.t->Frame();
  // Nothing selected in the client: Cut and Copy off.
  EXPECT_THAT(shownLabels(w.host().menu), ElementsAre("!Cut", "!Copy", "Paste", "-", "Select All"));
  // Numbered from 1, Paste is the third item after Cut and Copy.
  w.host().chosen(3);
  w.t->settle();
  EXPECT_THAT(got, ElementsAre("paste"));
}

// With edits still queued, the text, selection and undo history after them are not yet known, so a
// command is offered rather than refused on the present state.
TEST(EditMenu, QueuedEditsEnableEveryAllowedCommand) {
  Menus w;
  std::string s;
  uint64_t id = 0;
  w.view = [&](Context& c) { id = TextInputBase(c, &s).Size(200, 24).ID(); };
  w.t->settle();
  state* st = w.rt().states.find(id);
  enginePeer e = w.peer();
  // Empty text has nothing to select and a fresh editor nothing to undo, so both are off until an
  // edit is queued.
  EXPECT_FALSE(e.editCommandOn(st, "selectAll"));
  EXPECT_FALSE(e.editCommandOn(st, "undo"));
  // An insertion of "x" that stays in the queue, as nothing settles the window before the checks.
  st->editor->queue.push_back({editInsert, 0, 0, "x", 0, false, false, 0, 0});
  for (const char* name : {"cut", "copy", "paste", "selectAll", "undo", "redo", "delete"})
    EXPECT_TRUE(e.editCommandOn(st, name)) << name;
  // What the kind of field forbids still holds with a full queue: a password is not copied.
  st->editor->password = true;
  EXPECT_FALSE(e.editCommandOn(st, "copy"));
}

// A press on a text inside a selectable scope opens the menu of the scope, and the callback learns
// through m.text which text was pressed.
TEST(EditMenu, TextInAScopeAsksTheScopesMenu) {
  Menus w;
  uint64_t scope = 0, text = 0;
  std::vector<uint64_t> targets;
  w.view = [&](Context& c) {
    scope = Column(c).Selectable().ContextMenu([&](Menu& m) {
      // Records 0 when there is no target, so a lost target shows up as a wrong id in the list.
      if (m.Item("Quote").Chosen()) targets.push_back(m.text ? m.text->id : 0);
      m.EditItems();
    }).Children([&] {
      text = Text(c, "one two three").FontSize(10).ID();
      Text(c, "four").FontSize(10);
    }).ID();
  };
  w.t->settle();
  Rect b = w.box(text);
  // Just inside the first text, so that this one and not the scope around it becomes the target.
  w.click(b.X + 2, b.Y + 2, 1);
  // The scope's own menu, with the pressed text as its target: read-only,
  // so Copy and Select All, enabled in a scope of two texts.
  EXPECT_THAT(shownLabels(w.host().menu), ElementsAre("Quote", "!Copy", "-", "Select All"));
  EXPECT_EQ(w.rt().overlay.menu.text, text);
  w.host().chosen(1);
  w.t->settle();
  EXPECT_THAT(targets, ElementsAre(text));
  (void)scope;
}

// ---- drawn menus ----

// A 100 × 60 box at the window's top-left with a menu of the given items.
struct drawnView {
  // Pointers into the test's locals, which have to outlive the window's last build. The view is
  // copied into w.view, yet still writes to the test's own variables.
  std::vector<std::string>* labels;
  std::vector<std::string>* picked;
  uint64_t* id;
  std::function<void(Menu&)> more;
  void operator()(Context& c) const {
    c.SetMenuPresentation(MenuDrawn);
    *id = Box(c).Size(100, 60).ContextMenu([&](Menu& m) {
      // Runs in ordinary builds and choose runs alike; Chosen answers true only for the picked
      // item in a choose run, so a pick adds one label.
      for (const std::string& l : *labels)
        if (m.Item(l).Chosen()) picked->push_back(l);
      if (more) more(m);
    }).ID();
  }
};

// A menu opened by mouse must not highlight the row that happens to appear under a resting
// pointer, or a stray release could look like a pick. The first real move starts the highlighting.
TEST(DrawnMenu, PointerHighlightsOnlyAfterItMoves) {
  Menus w;
  std::vector<std::string> labels = {"One", "Two", "Three"}, picked;
  uint64_t id = 0;
  w.view = drawnView{&labels, &picked, &id, nullptr};
  w.t->settle();
  // Brings the pointer to rest at the spot of the press, so the panel opens beneath it without any
  // move afterwards.
  w.move(20, 20);
  w.click(20, 20, 1);
  ASSERT_NE(w.rt().overlay.menu.drawn, nullptr);
  // Opened with the mouse: nothing highlighted although the pointer rests
  // over the first row (the panel opens at the press).
  EXPECT_TRUE(w.path().empty());
  auto ps = w.panels();
  ASSERT_EQ(ps.size(), 1u);
  auto rows = w.rows(ps[0]);
  ASSERT_EQ(rows.size(), 3u);
  w.moveOnto(rows[1]);
  EXPECT_THAT(w.path(), ElementsAre("Two"));
  // Highlighting by pointer shows no focus ring, although the keyboard focus is already on the
  // panel, ready for keys.
  EXPECT_FALSE(w.rt().focus.focusVisible);
  EXPECT_EQ(w.rt().focus.focused, w.panels()[0]->id);
  // A click on the row chooses it and closes the menu.
  Rect b = w.box(w.rows(w.panels()[0])[2]->id);
  w.click(b.X + 5, b.Y + 5);
  EXPECT_THAT(picked, ElementsAre("Three"));
  EXPECT_EQ(w.rt().overlay.menu.drawn, nullptr);
}

TEST(DrawnMenu, KeysAndTypeToSelect) {
  Menus w;
  std::vector<std::string> labels = {"Open", "Save", "Sort", "Share"}, picked;
  uint64_t id = 0;
  bool disableSort = false;
  w.view = [&](Context& c) {
    c.SetMenuPresentation(MenuDrawn);
    id = Box(c).Size(100, 60).ContextMenu([&](Menu& m) {
      for (const std::string& l : labels)
        if (m.Item(l).Disabled(l == "Sort" && disableSort).Chosen()) picked.push_back(l);
    }).ID();
  };
  w.t->settle();
  // The request is not marked as made by keyboard, so the menu opens without a highlight and the
  // first typed letter searches from the top.
  w.peer().askMenu(w.rt().states.find(id), false, 10, 10);
  w.t->settle();
  ASSERT_NE(w.rt().overlay.menu.drawn, nullptr);
  EXPECT_TRUE(w.path().empty());
  struct step {
    char ch;  // a letter, or 'D' Down, 'U' Up, 'E' End, 'H' Home
    // Time that passes before the key is sent. Letters 300 ms apart form one search text; after
    // 1100 ms a new one starts.
    base::Clock::duration wait;
    std::vector<std::string> want;
  } steps[] = {
      {'s', 0ms, {"Save"}},     // a single letter starts after the highlight
      {'a', 300ms, {"Save"}},   // "sa" tries the current item first
      {'s', 1100ms, {"Sort"}},  // a pause: a new "s" moves on
      {'s', 1100ms, {"Share"}},
      {'s', 1100ms, {"Save"}},  // wrapping past Open
      {'D', 0ms, {"Sort"}},
      {'E', 0ms, {"Share"}},
      {'D', 0ms, {"Open"}},  // wraps
      {'U', 0ms, {"Share"}},
      {'H', 0ms, {"Open"}},
  };
  for (const step& s : steps) {
    SCOPED_TRACE(std::string(1, s.ch));
    // The test clock moves only when told to, so the typing pauses are exact and cost no real
    // time.
    w.t->clock.Advance(s.wait);
    switch (s.ch) {
      case 'D': w.key(0, keys::Down); break;
      case 'U': w.key(0, keys::Up); break;
      case 'E': w.key(0, keys::End); break;
      case 'H': w.key(0, keys::Home); break;
      default: w.letter(s.ch);
    }
    EXPECT_EQ(w.path(), s.want);
    EXPECT_TRUE(w.rt().focus.focusVisible);
  }
  // Disabled items are skipped by keys and typing.
  disableSort = true;
  // The steps ended on Open by Home, so Down reaches Save, and the next Down passes over the
  // disabled Sort to Share.
  w.t->settle();
  w.key(0, keys::Down);
  EXPECT_THAT(w.path(), ElementsAre("Save"));
  w.key(0, keys::Down);
  EXPECT_THAT(w.path(), ElementsAre("Share"));
  w.t->clock.Advance(1100ms);
  // A new search from Share wraps past Open to Save. The "o" that follows makes "so", which only
  // the disabled Sort matches, so the highlight stays.
  w.letter('s');
  w.t->clock.Advance(100ms);
  w.letter('o');
  EXPECT_THAT(w.path(), ElementsAre("Save"));  // "s" moved on; "so" matches nothing enabled
  // Enter queues a click on the highlight: chosen, and the menu closes.
  w.key(0, keys::Enter);
  EXPECT_THAT(picked, ElementsAre("Save"));
  EXPECT_EQ(w.rt().overlay.menu.drawn, nullptr);
}

// Disabling the highlighted item in a later build moves the highlight on to the next enabled one,
// so that Enter cannot pick a disabled item.
TEST(DrawnMenu, HighlightLeavesAnItemThatBecomesDisabled) {
  Menus w;
  std::vector<std::string> labels = {"A", "B", "C"}, picked;
  uint64_t id = 0;
  bool offB = false;
  w.view = [&](Context& c) {
    c.SetMenuPresentation(MenuDrawn);
    id = Box(c).Size(100, 60).ContextMenu([&](Menu& m) {
      m.Item("A").Disabled(true);
      m.Item("B").Disabled(offB);
      m.Item("C");
    }).ID();
  };
  w.t->settle();
  w.peer().askMenu(w.rt().states.find(id), false, 10, 10);
  // Marks the request as coming from the keyboard, which highlights the first enabled item on
  // opening: B here, as A is disabled.
  w.peer().menu().key = true;
  w.t->settle();
  EXPECT_THAT(w.path(), ElementsAre("B"));  // first enabled
  offB = true;
  w.t->settle();
  EXPECT_THAT(w.path(), ElementsAre("C"));
}

// Opens, leaves and reopens a submenu by key and by pointer in both reading directions. The keys
// and the side of the submenu panel mirror together.
TEST(DrawnMenu, SubmenusByPointerAndRightToLeftKeys) {
  for (bool rtl : {false, true}) {
    SCOPED_TRACE(rtl ? "right to left" : "left to right");
    // Wide enough for three panels side by side; with too little room a submenu could not stay on
    // the end side that is measured below.
    Menus w(800, 300);
    w.host().rtl = rtl;
    std::vector<std::string> picked;
    uint64_t id = 0;
    bool moreOn = true;
    w.view = [&](Context& c) {
      c.SetMenuPresentation(MenuDrawn);
      id = Box(c).Size(800, 60).ContextMenu([&](Menu& m) {
        m.Item("A");
        if (moreOn)
          m.Submenu("More", [&](Menu& s) {
            if (s.Item("X").Chosen()) picked.push_back("X");
            s.Submenu("Deeper", [&](Menu& d) { d.Item("Z"); });
          });
      }).ID();
    };
    w.t->settle();
    // Room on the end side for the submenu.
    w.peer().askMenu(w.rt().states.find(id), false, rtl ? 700 : 10, 10);
    w.peer().menu().key = true;
    w.t->settle();
    // The key into a submenu points to the end side, where its panel lies, and the key out points
    // back.
    platform::Key in = rtl ? keys::Left : keys::Right, out = rtl ? keys::Right : keys::Left;
    w.key(0, keys::Down);
    w.key(0, out);  // nothing at the root
    EXPECT_THAT(w.path(), ElementsAre("More"));
    EXPECT_EQ(w.panels().size(), 1u);
    // Entering by key highlights the first item inside and moves the focus to the new panel, so
    // the following keys act on that one.
    w.key(0, in);
    EXPECT_THAT(w.path(), ElementsAre("More", "X"));
    ASSERT_EQ(w.panels().size(), 2u);
    EXPECT_EQ(w.rt().focus.focused, w.panels()[1]->id);
    w.key(0, out);
    EXPECT_THAT(w.path(), ElementsAre("More"));
    EXPECT_EQ(w.rt().focus.focused, w.panels()[0]->id);
    // The pointer on the submenu item opens it without a highlight inside.
    auto rows = w.rows(w.panels()[0]);
    // Goes to A first so that the highlight leaves More; moving onto More is then a fresh entry
    // that opens the submenu.
    w.moveOnto(rows[0]);
    w.moveOnto(rows[1]);
    ASSERT_EQ(w.panels().size(), 2u);
    EXPECT_THAT(w.path(), ElementsAre("More"));
    // Its submenu panel starts at the item's end side.
    Rect item = w.box(rows[1]->id), sub = w.box(w.panels()[1]->id);
    if (rtl)
      EXPECT_FLOAT_EQ(sub.X + sub.W, item.X);
    else
      EXPECT_FLOAT_EQ(sub.X, item.X + item.W);
    // Two levels open; the submenu's item disappearing closes both.
    w.moveOnto(w.rows(w.panels()[1])[1]);
    EXPECT_EQ(w.panels().size(), 3u);
    // Removes the item both inner panels hang from. The menu itself stays open, cut back to its
    // root level.
    moreOn = false;
    w.t->settle();
    ASSERT_NE(w.rt().overlay.menu.drawn, nullptr);
    EXPECT_EQ(w.panels().size(), 1u);
    EXPECT_EQ(w.rt().overlay.menu.drawn->levels.size(), 1u);
  }
}

// Without a single item there is nothing to pick, so the request ends with no drawn state and no
// panel.
TEST(DrawnMenu, OnlySeparatorsDoNotOpen) {
  Menus w;
  uint64_t id = 0;
  w.view = [&](Context& c) {
    c.SetMenuPresentation(MenuDrawn);
    id = Box(c).Size(100, 60).ContextMenu([](Menu& m) {
      m.Separator();
      m.Separator();
    }).ID();
  };
  w.t->settle();
  w.peer().askMenu(w.rt().states.find(id), false, 10, 10);
  w.t->settle();
  EXPECT_EQ(w.rt().overlay.menu.drawn, nullptr);
  EXPECT_TRUE(w.panels().empty());
}

// In a drawn menu, too, the callback's choose run sees the pressed text in m.text, and edit items
// bypass that run.
TEST(DrawnMenu, ChoiceRunsWithTheTextTarget) {
  Menus w;
  std::string s = "hello";
  uint64_t id = 0;
  std::vector<uint64_t> targets;
  w.view = [&](Context& c) {
    c.SetMenuPresentation(MenuDrawn);
    id = TextInputBase(c, &s).Size(200, 24).ContextMenu([&](Menu& m) {
      if (m.Item("Mine").Chosen()) targets.push_back(m.text ? m.text->id : 0);
      m.EditItems();
    }).ID();
  };
  w.t->settle();
  w.click(30, 10, 1);
  ASSERT_NE(w.rt().overlay.menu.drawn, nullptr);
  EXPECT_EQ(w.rt().overlay.menu.drawn->text, id);
  auto rows = w.rows(w.panels()[0]);
  // Five rows for six entries, as the separator before Select All is not counted.
  ASSERT_EQ(rows.size(), 5u);  // Mine, Cut, Copy, Paste, Select All
  Rect b = w.box(rows[0]->id);
  w.click(b.X + 5, b.Y + 5);
  EXPECT_THAT(targets, ElementsAre(id));
  // An edit item runs its command on the text, not the callback's choose run.
  w.click(30, 10, 1);
  // The first menu closed with the choice, so the rows are fetched again from the newly opened
  // panel.
  rows = w.rows(w.panels()[0]);
  b = w.box(rows[4]->id);
  w.click(b.X + 5, b.Y + 5);
  state* st = w.rt().states.find(id);
  // Still the one entry from Mine: Select All changed the editor without a choose run that could
  // add another.
  EXPECT_EQ(targets.size(), 1u);
  EXPECT_EQ(st->editor->anchor, 0);
  EXPECT_EQ(st->editor->caret, 5);
}

// The standard edit menu follows the presentation as well: it is drawn in the overlay and nothing
// reaches the native host.
TEST(DrawnMenu, StandardEditMenuDrawn) {
  Menus w;
  std::string s = "hello";
  uint64_t id = 0;
  bool readOnly = true;
  w.view = [&](Context& c) {
    c.SetMenuPresentation(MenuDrawn);
    id = TextInputBase(c, &s).Size(200, 24).ReadOnly(readOnly).ID();
  };
  w.t->settle();
  w.click(30, 10, 1);
  ASSERT_NE(w.rt().overlay.menu.drawn, nullptr);
  // Set for the standard edit menu, which has no callback of the element behind it.
  EXPECT_TRUE(w.rt().overlay.menu.drawn->edit);
  std::vector<std::string> labels;
  for (node* r : w.rows(w.panels()[0])) labels.push_back(r->label);
  EXPECT_THAT(labels, ElementsAre("Copy", "Select All"));
  EXPECT_TRUE(w.host().menu.Items.empty());  // nothing native
  Rect b = w.box(w.rows(w.panels()[0])[1]->id);
  w.click(b.X + 5, b.Y + 5);
  EXPECT_EQ(w.rt().overlay.menu.drawn, nullptr);
  state* st = w.rt().states.find(id);
  EXPECT_EQ(st->editor->caret - st->editor->anchor, 5);
}

// A drawn edit menu stays with its text where the user sees it: when the
// router page holding the text starts leaving (its copy fading out beside
// the new page), the menu is not drawn over the copy and closes.
TEST(DrawnMenu, EditMenuClosesWhenItsRouterPageLeaves) {
  Menus w;
  Router r;
  r.Transition = 3;  // cross-fade: the leaving page is built beside the new one
  r.Push("/a");
  std::string s = "hello";
  w.view = [&](Context& c) {
    c.SetMenuPresentation(MenuDrawn);
    r.View(c, [&](Route& rt) {
      if (rt.Path() == "/a")
        TextInputBase(c, &s).Size(200, 24);
      else
        Box(c).Size(10, 10);
    });
  };
  w.t->settle();
  w.click(30, 10, 1);
  ASSERT_NE(w.rt().overlay.menu.drawn, nullptr);
  ASSERT_TRUE(w.rt().overlay.menu.drawn->edit);
  ASSERT_EQ(w.panels().size(), 1u);
  // Kept now, because the drawn state that holds the id is gone once the menu closes.
  uint64_t id = w.rt().overlay.menu.drawn->id;
  r.Push("/c");
  w.t->settle();
  // The text is still built, in the leaving page.
  std::function<node*(node*, bool)> find = [&](node* n, bool leaving) -> node* {
    if (!n) return nullptr;
    // Only the page's top node carries the flag, so it is handed down to everything below it
    // during the search.
    leaving = leaving || n->leavingPage;
    if (n->id == id && leaving) return n;
    for (node* ch = n->first; ch; ch = ch->next)
      if (node* f = find(ch, leaving)) return f;
    return nullptr;
  };
  // Shows that the menu closes because its page is leaving and not because the text has vanished
  // from the tree.
  ASSERT_NE(find(w.rt().c.root, false), nullptr);
  EXPECT_EQ(w.rt().overlay.menu.drawn, nullptr);
  EXPECT_TRUE(w.panels().empty());
}

TEST(DrawnMenu, PanelAndRowLook) {
  Menus w(400, 300);
  uint64_t id = 0;
  // Far below the panel's least width, so the width measured later is that minimum and not this
  // value.
  float maxW = 10;
  w.view = [&](Context& c) {
    c.SetMenuPresentation(MenuDrawn);
    id = Box(c).Size(100, 60).ContextMenu([&](Menu& m) {
      m.MaxWidth(maxW);
      m.Item("Plain");
      m.Item("Checked").Checked(true);
      m.Item("Redo").Shortcut(platform::ModCommand | platform::ModShift, keys::Z).Trailing("3").Subtitle("again");
      m.Submenu("More", [](Menu& s) { s.Item("Inner"); });
    }).ID();
  };
  w.t->settle();
  w.peer().askMenu(w.rt().states.find(id), false, 10, 10);
  w.peer().menu().key = true;
  w.t->settle();
  // End goes to More, the last item, and Right opens its submenu, so both panels can be examined
  // at once.
  w.key(0, keys::End);
  w.key(0, keys::Right);
  auto ps = w.panels();
  ASSERT_EQ(ps.size(), 2u);
  const Theme* th = w.rt().c.theme;
  // One spacing unit of the theme. Widths are compared as multiples of it, so they follow a theme
  // with other spacing.
  float s = th->Space(1);
  node* p = ps[0];
  EXPECT_EQ(p->widget, "PopoverMenu");
  EXPECT_EQ(p->radius[0], th->Radius + 2);
  const nodePaint* paint = p->paintOf();
  ASSERT_TRUE(paint && paint->shadows.size() == 1u);
  EXPECT_EQ(paint->shadows[0].y, 6);
  EXPECT_EQ(paint->shadows[0].blur, 20);
  EXPECT_EQ(paint->shadows[0].color, (Color{0, 0, 0, 0x2e}));
  // MaxWidth below 45 spacing units: exactly 45 units wide.
  EXPECT_FLOAT_EQ(w.box(p->id).W, 45 * s);
  // The check column indents every row of this menu, not of the submenu.
  auto rows = w.rows(p);
  for (node* r : rows) {
    // The first child of each row is the check cell, present in unchecked rows too so that the
    // labels line up.
    ASSERT_NE(r->first, nullptr);
    EXPECT_FLOAT_EQ(w.box(r->first->id).W, 4 * s) << r->label;
  }
  node* inner = w.rows(ps[1])[0];
  // Inner's menu has no checked item, hence no check column, and its first cell is the wider
  // label.
  EXPECT_GT(w.box(inner->first->id).W, 4 * s);  // the label cell comes first
  // Redo: subtitle, trailing text and the shortcut in Linux names.
  node* redo = rows[2];
  // The shortcut is also given to accessibility, in the same text that the row shows.
  const nodeAccess* a = redo->sideOf<nodeAccess>();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->keyShortcuts, "Ctrl+Shift+Z");
  std::vector<std::string> texts;
  // Looks at the row's direct children only; the label and the subtitle are not among the texts
  // found there.
  for (node* ch = redo->first; ch; ch = ch->next)
    if (ch->ls.kind == kindText) texts.push_back(ch->ls.text);
  EXPECT_THAT(texts, ElementsAre("3", "Ctrl+Shift+Z"));
  // The highlighted submenu item with an open, highlighted submenu shows
  // SurfaceHover; elsewhere the highlight is the accent.
  EXPECT_TRUE(rows[3]->highlighted);
  EXPECT_EQ(rows[3]->bg, th->SurfaceHover);
  w.key(0, keys::Down);  // highlights Inner
  EXPECT_EQ(w.rows(w.panels()[1])[0]->bg, th->Accent);
}

// A highlighted danger item keeps the danger colour if it reads on the accent, and takes the
// accent text colour otherwise. On the pale accent it reaches a ratio of about 5.3; on the red one
// about 1.2, against about 5.1 for white.
TEST(DrawnMenu, DangerKeepsItsColourOnlyWhenLegible) {
  struct tc {
    const char* name;
    Color accent, accentText;
    bool keeps;
  } cases[] = {
      {"pale accent: danger reads", RGB(0xf0, 0xf0, 0xf0), RGB(0x20, 0x20, 0x20), true},
      {"red accent: danger does not", RGB(0xd0, 0x30, 0x30), RGB(255, 255, 255), false},
  };
  for (const tc& k : cases) {
    SCOPED_TRACE(k.name);
    Menus w;
    uint64_t id = 0;
    Theme th;
    w.view = [&](Context& c) {
      // Runs in the first build only, while the accent is still unset, and copies the current
      // theme before changing three colours. The theme lives outside the view because SetTheme is
      // given its address.
      if (th.Accent == Color{}) {
        th = *c.Theme();
        th.Accent = k.accent;
        th.AccentText = k.accentText;
        th.Danger = RGB(0xc0, 0x20, 0x20);
      }
      c.SetTheme(&th);
      c.SetMenuPresentation(MenuDrawn);
      id = Box(c).Size(100, 60).ContextMenu([](Menu& m) { m.Item("Delete").Danger(); }).ID();
    };
    w.t->settle();
    w.peer().askMenu(w.rt().states.find(id), false, 10, 10);
    w.peer().menu().key = true;
    w.t->settle();
    node* r = w.rows(w.panels()[0])[0];
    ASSERT_TRUE(r->highlighted);
    const textStyle* ts = r->tsOf();
    ASSERT_NE(ts, nullptr);
    EXPECT_EQ(ts->color, k.keeps ? th.Danger : th.AccentText);
  }
}

// Custom content learns of the highlight in two ways, by the value passed to it and by asking the
// item, and the two must agree.
TEST(DrawnMenu, CustomContentSeesTheRowsHighlight) {
  Menus w;
  uint64_t id = 0;
  std::vector<std::pair<bool, bool>> seen;  // (content's Highlighted, item's Highlighted())
  w.view = [&](Context& c) {
    c.SetMenuPresentation(MenuDrawn);
    id = Box(c).Size(100, 60).ContextMenu([&](Menu& m) {
      MenuItem& it = m.Item("Custom");
      it.Content([&](const MenuItemContent& mc) {
        seen.push_back({mc.Highlighted, it.Highlighted()});
        EXPECT_NE(mc.Context, nullptr);
        Box(*mc.Context).Size(30, 10);
      });
    }).ID();
  };
  w.t->settle();
  w.peer().askMenu(w.rt().states.find(id), false, 10, 10);
  w.peer().menu().key = true;
  w.t->settle();
  ASSERT_FALSE(seen.empty());
  // Only the last build counts; earlier ones may have run before the highlight was set.
  EXPECT_EQ(seen.back(), std::make_pair(true, true));
}

// An icon that fails to decode is remembered as a null bitmap, so that later builds do not try it
// again.
TEST(DrawnMenu, IconCacheKeepsAFailedIcon) {
  Menus w;
  uint64_t id = 0;
  // Created once outside the view, so each build passes the same icon object.
  auto broken = std::make_shared<ruvo::MenuIcon>(std::make_shared<platform::MenuIcon>(bytes{1, 2, 3}, false));
  w.view = [&](Context& c) {
    c.SetMenuPresentation(MenuDrawn);
    id = Box(c).Size(100, 60).ContextMenu([&](Menu& m) {
      m.Item("Broken").Icon(broken);
      m.Item("Plain");
    }).ID();
  };
  w.t->settle();
  w.peer().askMenu(w.rt().states.find(id), false, 10, 10);
  w.peer().menu().key = true;
  w.t->settle();
  // Forces a further build with the menu open, in which a second entry would appear if the failure
  // were not kept.
  w.key(0, keys::Down);
  ASSERT_NE(w.rt().overlay.menu.drawn, nullptr);
  const auto& icons = w.rt().overlay.menu.drawn->icons;
  EXPECT_EQ(icons.size(), 1u);  // decoded once over several passes, and failed
  EXPECT_EQ(icons[0].second, nullptr);
  // Both rows keep a 16-point icon cell.
  auto rows = w.rows(w.panels()[0]);
  ASSERT_EQ(rows.size(), 2u);
  // Plain has no icon of its own but keeps the cell, and a broken icon keeps it too, so the labels
  // stay aligned.
  for (node* r : rows) EXPECT_FLOAT_EQ(w.box(r->first->id).W, 16);
}


// ---- menu buttons ----

TEST(MenuButton, PrimaryPressOpensTheMenuInsteadOfAClick) {
  // Three ways to attach a menu to a button. In each, a primary press goes to the menu, so Clicked
  // must stay false.
  enum kind { native, drawn, popover };
  struct tc {
    const char* name;
    kind k;
    bool disabled;
  } cases[] = {
      {"native Menu", native, false},
      {"drawn Menu", drawn, false},
      {"PopoverMenuButton", popover, false},
      {"disabled drawn Menu", drawn, true},
      {"disabled PopoverMenuButton", popover, true},
  };
  for (const tc& k : cases) {
    SCOPED_TRACE(k.name);
    Menus w;
    uint64_t id = 0;
    int clicks = 0;
    w.view = [&](Context& c) {
      c.SetMenuPresentation(k.k == native ? MenuNative : MenuDrawn);
      Box(c).Padding({30, 0, 0, 20}).AlignItems(AlignStart).Children([&] {
        MenuFunc f = [](Menu& m) { m.Item("One"); };
        Element b = Box(c).Size(60, 20).Disabled(k.disabled);
        b = k.k == popover ? b.PopoverMenuButton(f) : b.Menu(f);
        id = b.ID();
        // Asked in every build, so a click reported in any pass after the press would be counted.
        if (b.Clicked()) clicks++;
      });
    };
    w.t->settle();
    Rect b = w.box(id);
    w.click(b.X + 30, b.Y + 10);
    EXPECT_EQ(clicks, 0);
    if (k.disabled) {
      // A disabled button opens nothing, and the press does not turn into a click either.
      EXPECT_EQ(w.rt().overlay.menu.drawn, nullptr);
      EXPECT_TRUE(w.panels().empty());
      continue;
    }
    if (k.k == native) {
      // Below the button, at its start edge.
      ASSERT_EQ(w.host().menu.Items.size(), 1u);
      EXPECT_EQ(w.host().menuAt[0], b.X);
      // The menu's top-left corner is the button's bottom-left one, wherever in the button the
      // press fell.
      EXPECT_EQ(w.host().menuAt[1], b.Y + b.H);
      continue;
    }
    // Opened by the mouse: below the button, nothing highlighted, no focus
    // ring.
    ASSERT_NE(w.rt().overlay.menu.drawn, nullptr);
    EXPECT_TRUE(w.rt().overlay.menu.drawn->below);
    EXPECT_TRUE(w.path().empty());
    ASSERT_EQ(w.panels().size(), 1u);
    EXPECT_FALSE(w.rt().focus.focusVisible);
    // The next press on the button shuts it, again without a click.
    w.click(b.X + 30, b.Y + 10);
    // The press must close the menu and stop there; closing it as a press outside and then opening
    // it again would leave a panel.
    EXPECT_EQ(w.rt().overlay.menu.drawn, nullptr);
    EXPECT_TRUE(w.panels().empty());
    EXPECT_EQ(clicks, 0);
  }
}

// A popover menu button bound to an Open flag, with an item that closes
// the menu and one that keeps it open.
struct boundButton {
  // Shared with the menu: opening sets the flag and closing clears it, so the pointer must stay
  // valid as long as the view is built.
  bool* open;
  std::vector<std::string>* picked;
  uint64_t* id;
  void operator()(Context& c) const {
    Box(c).Padding({10, 0, 0, 10}).AlignItems(AlignStart).Children([&] {
      PopoverMenuButtonOptions o;
      o.Open = open;
      *id = Box(c).Size(60, 20).PopoverMenuButton([&](Menu& m) {
        if (m.Item("Pick").Chosen()) picked->push_back("Pick");
        if (m.Item("Keep").KeepOpen().Chosen()) picked->push_back("Keep");
      }, {o}).ID();
    });
  }
};

TEST(MenuButton, EveryWayOfClosingClearsTheOpenFlag) {
  // Each case opens the menu anew in its own window, closes it in one way, and compares the flag,
  // the drawn state and the panels, which have to agree.
  enum how { tab, backTab, escape, outside, trigger, pick, keep };
  struct tc {
    const char* name;
    how h;
    bool staysOpen;
    std::vector<std::string> picked;
  } cases[] = {
      {"Tab", tab, false, {}},
      {"Shift+Tab", backTab, false, {}},
      {"Escape", escape, false, {}},
      {"a press outside", outside, false, {}},
      {"a press on the button", trigger, false, {}},
      {"picking an item", pick, false, {"Pick"}},
      {"picking a KeepOpen item", keep, true, {"Keep"}},
  };
  for (const tc& k : cases) {
    SCOPED_TRACE(k.name);
    Menus w;
    bool open = false;
    std::vector<std::string> picked;
    uint64_t id = 0;
    w.view = boundButton{&open, &picked, &id};
    w.t->settle();
    Rect b = w.box(id);
    // The opening press lies outside the panel and does not close it.
    w.click(b.X + 30, b.Y + 10);
    ASSERT_NE(w.rt().overlay.menu.drawn, nullptr);
    EXPECT_TRUE(open);
    auto ps = w.panels();
    ASSERT_EQ(ps.size(), 1u);
    // The focus moves to the panel on opening, which is how Tab and Escape reach the menu in the
    // cases below.
    EXPECT_EQ(w.rt().focus.focused, ps[0]->id);
    auto rows = w.rows(ps[0]);
    ASSERT_EQ(rows.size(), 2u);
    Rect panel = w.box(ps[0]->id);
    switch (k.h) {
      case tab: w.key(0, keys::Tab); break;
      case backTab: w.key(platform::ModShift, keys::Tab); break;
      case escape: w.key(0, keys::Escape); break;
      case outside:
        // Makes sure that the press at y = 195 really falls below the panel, yet inside the
        // 200-point window.
        ASSERT_LT(panel.Y + panel.H, 190);
        w.click(b.X + 5, 195);
        break;
      case trigger: w.click(b.X + 30, b.Y + 10); break;
      case pick:
      case keep: {
        // Row 0 is Pick, which closes the menu, and row 1 is Keep, which reports its choice and
        // leaves it open.
        Rect r = w.box(rows[k.h == pick ? 0 : 1]->id);
        w.click(r.X + 5, r.Y + 5);
        break;
      }
    }
    EXPECT_EQ(picked, k.picked);
    // The flag must follow the menu in both directions: cleared on closing, untouched when a
    // KeepOpen item is picked.
    EXPECT_EQ(open, k.staysOpen);
    EXPECT_EQ(w.rt().overlay.menu.drawn != nullptr, k.staysOpen);
    EXPECT_EQ(w.panels().size(), k.staysOpen ? 1u : 0u);
  }
}

}  // namespace
}  // namespace ruvo::ui
