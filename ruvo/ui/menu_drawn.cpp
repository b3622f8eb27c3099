// Drawn menus: the root panel and each open submenu's panel built in the
// overlay layer every pass while the menu is open, driven by the pointer
// and the keyboard; their look, item icons and shortcut text.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "base/utf/utf.h"
#include "ruvo/ui/collapsible.h"
#include "ruvo/ui/bitmap.h"
#include "ruvo/ui/menu_internal.h"
#include "ruvo/ui/widgets.h"

namespace ruvo::ui {

namespace {

namespace keys = platform::keys;

// A submenu item of a level and its platform item.
struct submenu {
  node* item = nullptr;
  const platform::MenuItem* p = nullptr;
};

// One level built in this pass.
struct menuBuilt {
  node* panel = nullptr;
  // items and pitems run in parallel and include disabled rows, but not separators or hidden
  // items.
  std::vector<node*> items;
  std::vector<const platform::MenuItem*> pitems;
  std::vector<submenu> subs;
  node* chosen = nullptr;  // clicked in this pass
  const platform::MenuItem* chosenItem = nullptr;
  bool first = false;  // an item took the first-item highlight in this pass
  uint64_t shown = 0;  // the item built with the highlight
};

// One build of the panels.
struct menuParts {
  node* Trigger = nullptr;
  context* c = nullptr;
  engine* e = nullptr;
  drawnMenu* s = nullptr;
  menuRun* run = nullptr;
  bool open = true;
  // The level being built, or -1 outside the loop in Popup.
  int level = -1;
  std::vector<menuBuilt> built;
  // Whether the pointer has left the position stored in the drawn menu; hover is ignored
  // otherwise.
  bool moved = false;
  // Set by a choice, a key or an outside press during the build; Popup turns it into open = false
  // at the end.
  bool closed = false;
};

// Space units of the theme.
float unit(const Theme* th) { return th && th->Spacing > 0 ? th->Spacing : 4; }

// The text content of an element's subtree.
void gather(const node* n, std::string& out) {
  if (n->ls.kind == kindText && !n->ls.text.empty()) {
    if (!out.empty()) out += ' ';
    out += n->ls.text;
  }
  for (const node* c = n->first; c; c = c->next) gather(c, out);
}
std::string innerTextOf(const node* n) {
  std::string s;
  gather(n, s);
  return s;
}

// The text lower-cased by the root locale's rules, as code points.
std::u32string lowered(const std::string& s) {
  // The root locale makes type-to-select match the same way whatever the user's language. Code
  // points are used so that a character outside the basic plane, two UTF-16 units, counts as one
  // typed character.
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
  u.toLower(icu::Locale::getRoot());
  std::u32string out;
  for (int32_t i = 0; i < u.length();) {
    UChar32 c = u.char32At(i);
    out.push_back(char32_t(c));
    i += U16_LENGTH(c);
  }
  return out;
}

// Whether the focused element is id or lies under it (at most 1024 steps).
bool focusWithin(engine* e, uint64_t id) {
  uint64_t f = e->focus.focused;
  for (int i = 0; f && i <= 1024; i++) {
    if (f == id) return true;
    state* s = e->states.find(f);
    if (!s) return false;
    f = s->parent;
  }
  return false;
}

// Platform items carry no key, so it is looked up in the run by item number. The static empty
// string lets the function return a reference when there is none.
const std::string& keyOf(const menuRun* run, const platform::MenuItem* it) {
  static const std::string none;
  size_t i = size_t(it->ID - 1);
  return it->ID >= 1 && i < run->keys.size() ? run->keys[i] : none;
}

// Opens the submenu of the item at level lv (its first item highlighted
// when first, focus moving there), closing deeper levels.
void openSub(menuParts& P, size_t lv, uint64_t item, bool first) {
  drawnMenu* d = P.s;
  // Drops a sibling's submenu and whatever lies under it before the new level is added.
  d->levels.resize(lv + 1);
  d->levels[lv].hi = item;
  d->levels.push_back({item, 0, first, false, false});
  // Opening by pointer leaves the focus where it is; opening by key moves it into the new panel.
  if (first) d->focus = int(lv + 1);
  P.e->consumed = true;
}

// Closes level lv and everything deeper; focus goes to the parent level.
void closeLevel(menuParts& P, size_t lv) {
  // Callers pass a level above 0. Closing level 2 leaves levels 0 and 1 and asks for focus on
  // level 1, which Popup applies at its end.
  P.s->levels.resize(lv);
  P.s->focus = int(lv) - 1;
  P.e->consumed = true;
}

// A highlight move by keys: the level's highlight, deeper levels closed,
// the item revealed and keyboard focus on the level's panel.
void highlightMove(menuParts& P, size_t lv, uint64_t id) {
  // The panel keeps the keyboard focus and the highlight is plain state, so moving means changing
  // hi. Any open submenu belonged to the old highlight and closes.
  drawnMenu* d = P.s;
  d->levels[lv].hi = id;
  // Makes finish scroll the row into view; highlights set by the pointer do not scroll.
  d->levels[lv].reveal = true;
  d->levels.resize(lv + 1);
  P.e->consumed = true;
  node* panel = P.built[lv].panel;
  if (P.e->focus.focused != panel->id) d->focus = int(lv);
  P.e->focus.focusVisible = true;
}

// The panel style: width bounds, padding, corners, fill, border and shadow.
void stylePanel(menuParts& P, node* panel, float w) {
  const Theme* th = P.c->theme;
  float s = unit(th);
  panel->widget = "PopoverMenu";
  panel->MinWidth(45 * s);
  // The maximum is raised to the minimum so the bounds cannot cross: with a unit of 4, a width of
  // 100 becomes 180.
  if (w > 0) panel->MaxWidth(std::max(w, 45 * s));
  panel->Padding({s})->Radius({th->Radius + 2})->Background(th->Background)->Border(1, th->Border);
  panel->Shadow(0, 6, 20, 0, Color{0, 0, 0, 0x2e});
  // Runs last here, so the caller's styling overrides the defaults above. It is called for the
  // panel of every level, and Popup sets its margins afterwards.
  if (P.s->panel) P.s->panel(panel);
}

// The bitmap of an item icon in the open menu's cache.
std::shared_ptr<Bitmap> iconOf(drawnMenu* d, const std::shared_ptr<platform::MenuIcon>& icon, Color tint) {
  // Only template icons take the tint into the cache key; others look the same in any colour and
  // need one entry. A null bitmap is cached as well, so an icon that failed to decode is not tried
  // again on each pass.
  drawnIcon k{icon.get(), icon->Template ? std::optional<Color>(tint) : std::nullopt};
  for (const auto& [key, b] : d->icons)
    if (key == k) return b;
  auto b = menuIconBitmap(*icon, k.tint);
  d->icons.emplace_back(k, b);
  // The key holds a raw pointer, so the icon is kept alive; otherwise a new icon at the same
  // address would get the old bitmap.
  if (std::find(d->iconsHeld.begin(), d->iconsHeld.end(), icon) == d->iconsHeld.end()) d->iconsHeld.push_back(icon);
  return b;
}

// The content of one item row: check, icon, label (or custom content),
// trailing text, shortcut and chevron, in the row's colours.
void drawnItem(menuParts& P, node* r, const platform::MenuItem* it, MenuItem* mi, bool checkCol, bool iconCol,
               bool hi, bool subShown) {
  context* c = P.c;
  const Theme* th = c->theme;
  float s = unit(th);
  bool dis = disabled(r), danger = mi && mi->danger;
  bool sub = it->Type == platform::MenuItemType::Submenu;
  bool rtl = r->ls.dir & 0x1;
  r->Row()->AlignItems(AlignCenter)->Gap(2 * s)->Padding({1.5f * s, 2 * s})->Radius({th->Radius})->Shrink(0);
  // Also set for rows with custom content, since type-to-select and the label of a submenu's panel
  // read it.
  r->Label(it->Label);
  // Subtitle, trailing text and tooltip become one description, a line each, with empty ones left
  // out.
  std::string desc;
  const std::string* parts[] = {&it->Subtitle, mi ? &mi->trailing : nullptr, &it->ToolTip};
  for (const std::string* part : parts) {
    if (!part || part->empty()) continue;
    if (!desc.empty()) desc += "\n";
    desc += *part;
  }
  if (!desc.empty()) r->Description(desc);
  if (!it->ToolTip.empty()) r->Tooltip(it->ToolTip);
  std::string shortcut = shortcutText(it->Accelerator);
  if (!shortcut.empty()) r->sideFor<nodeAccess>().keyShortcuts = shortcut;

  Color T = danger ? th->Danger : th->Text, M = th->TextMuted;
  bool accent = false;
  // While a submenu has a highlight of its own, the parent row takes the quieter background and
  // the accent stays with the deeper item.
  if (!dis && hi && subShown) {
    r->Background(th->SurfaceHover)->TextColor(T);
  } else if (!dis && hi) {
    accent = true;
    r->Background(th->Accent);
    // The danger colour stays on the accent only where it can be read; otherwise the row uses the
    // accent's text colour.
    T = danger && legibleOn(th->Danger, th->Accent, th->AccentText) ? th->Danger : th->AccentText;
    M = th->AccentText;
    r->TextColor(T);
  } else if (!dis) {
    if (danger) r->TextColor(T);
  } else {
    // A disabled row is muted even when it is marked as danger.
    T = th->TextMuted;
    r->TextColor(T);
  }

  r->Children([&] {
    if (checkCol) {
      bool checked = it->Checked, radio = it->Type == platform::MenuItemType::Radio;
      bool box = it->Type == platform::MenuItemType::Checkbox;
      // The cell is made for unchecked rows too, so the labels of a level line up.
      node* cell = c->newElement(kindBox)->Size(4 * s, 4 * s)->Shrink(0);
      if (checked && (radio || box))
        cell->Draw([T, radio](Painter& p, Rect b) {
          if (radio) {
            float d = b.W / 4;
            p.Fill({b.X + (b.W - d) / 2, b.Y + (b.H - d) / 2, d, d}, T, d / 2);
          } else {
            p.StrokePath(checkPath(b.X, b.Y, b.W, b.H), 1.5f, T);
          }
        });
    }
    if (iconCol) {
      std::shared_ptr<Bitmap> bmp;
      bool tmpl = it->Icon && it->Icon->Template;
      if (it->Icon) {
        Color tint = T;
        // The item's own icon colour gives way to the text colour on accented and disabled rows.
        if (it->IconColor && !dis && !accent)
          tint = Color{it->IconColor->R, it->IconColor->G, it->IconColor->B, it->IconColor->A};
        bmp = iconOf(P.s, it->Icon, tint);
      }
      if (bmp) {
        node* im = c->newElement(kindImage)->Size(16, 16)->Shrink(0);
        im->sideFor<nodeGeom>().image = bmp;
        // A template icon is already dimmed by its muted tint, so only the others are faded.
        if (dis && !tmpl) im->Opacity(0.4f);
      } else {
        // An empty cell keeps the label in line when this row has no icon or its bitmap could not
        // be made.
        c->newElement(kindBox)->Size(16, 16)->Shrink(0);
      }
    }
    // Takes the width left by the other cells; the minimum of 0 lets a long label shrink instead
    // of pushing the shortcut out of the row.
    node* mid = c->newElement(kindBox)->Column()->Grow(1)->Basis(0)->Shrink(1)->MinWidth(0);
    mid->Children([&] {
      if (mi && mi->content) {
        MenuItemContent mc{P.e->pub.get(), hi, !it->Enabled, T, M};
        // Set just for this call, so Highlighted answers for the row being drawn; afterwards it
        // goes back to the saved path.
        mi->drawn = true;
        mi->hi = hi;
        mi->content(mc);
        mi->drawn = false;
      } else {
        textNode(c, it->Label)->MaxLines(1);
        if (!it->Subtitle.empty()) textNode(c, it->Subtitle)->MaxLines(1)->TextColor(M)->FontSize(th->Rem(1) - 1);
      }
    });
    auto side = [&](const std::string& t) { textNode(c, t)->MaxLines(1)->TextColor(M)->Shrink(0)->MarginStart(4 * s); };
    if (mi && !mi->trailing.empty()) side(mi->trailing);
    if (!shortcut.empty()) side(shortcut);
    if (sub)
      c->newElement(kindBox)->Size(4 * s, 4 * s)->Shrink(0)->Draw([M, rtl](Painter& p, Rect b) {
        p.StrokePath(disclosurePath(rtl, b.X, b.Y, b.W, b.H, 0), 1.5f, M);
      });
  });
}

// One item row of level lv: role, highlight, pointer and click.
node* item(menuParts& P, size_t lv, menuBuilt& B, const platform::MenuItem* it, bool checkCol, bool iconCol) {
  context* c = P.c;
  engine* e = P.e;
  drawnMenu* d = P.s;
  const std::string& key = keyOf(P.run, it);
  // The key is set before newElement, so a keyed row is identified by it and not by its position.
  if (!key.empty()) {
    c->nextKey = Key(key);
    c->keySet = true;
  }
  node* r = c->newElement(kindBox);
  r->role = it->Type == platform::MenuItemType::Checkbox ? RoleMenuItemCheckbox
            : it->Type == platform::MenuItemType::Radio  ? RoleMenuItemRadio
                                                         : RoleMenuItem;
  // 2 is checked and 1 is unchecked; plain rows are left without a checked state.
  if (r->role != RoleMenuItem) r->checked = it->Checked ? 2 : 1;
  r->flags |= flagClicks | flagHover;
  r->Disabled(!it->Enabled);
  bool sub = it->Type == platform::MenuItemType::Submenu;
  bool dis = disabled(r);
  menuLevel* L = &d->levels[lv];
  // The first enabled row takes the highlight before hi is read below, so it is already drawn
  // highlighted in the pass that opens the level.
  if (L->first && !dis) {
    L->hi = r->id;
    L->first = false;
    B.first = true;
  }
  // The next level records the row it hangs from, which shows whether this row's submenu is open.
  bool shownSub = lv + 1 < d->levels.size() && d->levels[lv + 1].sub == r->id;
  if (sub) r->Expanded(shownSub);
  bool hi = r->id == L->hi;
  r->highlighted = hi;
  if (hi) B.shown = r->id;
  // The builder's item and the platform item share a number, so ID - 1 finds the settings that
  // exist only on the MenuItem.
  MenuItem* mi = it->ID >= 1 && size_t(it->ID) <= P.run->made.size() ? &P.run->made[size_t(it->ID - 1)] : nullptr;
  if (mi && mi->keepOpen) r->KeepOpen();
  drawnItem(P, r, it, mi, checkCol, iconCol, hi, shownSub && d->levels[lv + 1].hi != 0);
  B.items.push_back(r);
  B.pitems.push_back(it);
  if (sub) B.subs.push_back({r, it});
  // Disabled rows are still recorded above, because finish counts them in the set positions, but
  // they take no pointer or click.
  if (dis || P.closed) return r;
  // A resting pointer must not pull the highlight back after the keyboard moved it, so hover
  // counts only after real movement.
  if (P.moved && inHover(e, r->id)) {
    d->pointer[0] = e->input.pointerX;
    d->pointer[1] = e->input.pointerY;
    e->focus.focusVisible = false;
    if (sub && !shownSub) {
      openSub(P, lv, r->id, false);
    } else if (L->hi != r->id || d->levels.size() > lv + 1) {
      L->hi = r->id;
      d->levels.resize(lv + 1);
      e->consumed = true;
    }
    // Keeps the arrow keys working after a hover, but leaves the focus alone when it is inside the
    // row, as with a field in custom content.
    if (!focusWithin(e, r->id)) e->focus.focused = B.panel->id;
  }
  if (r->Clicked()) {
    if (sub) {
      if (!shownSub) openSub(P, lv, r->id, false);
    } else if (!B.chosen) {
      B.chosen = r;
      B.chosenItem = it;
      e->consumed = true;
    }
  }
  return r;
}

// The keys of level lv, while its panel has focus.
void levelKeys(menuParts& P, size_t lv, const std::vector<size_t>& nav) {
  menuBuilt& B = P.built[lv];
  node* panel = B.panel;
  engine* e = P.e;
  drawnMenu* d = P.s;
  menuLevel& L = d->levels[lv];
  bool rtl = panel->ls.dir & 0x1;
  bool down = panel->Shortcut(0, keys::Down), up = panel->Shortcut(0, keys::Up);
  bool home = panel->Shortcut(0, keys::Home), end = panel->Shortcut(0, keys::End);
  // Right to left, the submenus open to the left, so the two arrows swap.
  bool in = panel->Shortcut(0, rtl ? keys::Left : keys::Right), out = panel->Shortcut(0, rtl ? keys::Right : keys::Left);
  bool enter = panel->Shortcut(0, keys::Enter), space = panel->Shortcut(0, keys::Space);
  bool tab = panel->Shortcut(0, keys::Tab), backTab = panel->Shortcut(platform::ModShift, keys::Tab);
  bool escape = panel->OverlayShortcut(0, keys::Escape);
  size_t n = nav.size();
  // The highlight's place among the enabled rows, or -1 when none of them is highlighted.
  int i = -1;
  for (size_t k = 0; k < n; k++)
    if (B.items[nav[k]]->id == L.hi) i = int(k);
  auto id = [&](size_t k) { return B.items[nav[k]]->id; };
  bool onSub = i >= 0 && B.pitems[nav[size_t(i)]]->Type == platform::MenuItemType::Submenu;
  // Moves wrap around: with three enabled rows, Down from index 2 gives 3 % 3 = 0 and Up from 0
  // gives 2 % 3 = 2. Without a highlight, Down starts at the first row and Up at the last.
  if (n && down) {
    highlightMove(P, lv, id(i < 0 ? 0 : (size_t(i) + 1) % n));
  } else if (n && up) {
    highlightMove(P, lv, id(i < 0 ? n - 1 : (size_t(i) + n - 1) % n));
  } else if (n && home) {
    highlightMove(P, lv, id(0));
  } else if (n && end) {
    highlightMove(P, lv, id(n - 1));
  } else if (in && onSub) {
    openSub(P, lv, L.hi, true);
  } else if (out && lv > 0) {
    closeLevel(P, lv);
  } else if ((enter || space) && i >= 0) {
    if (onSub) {
      openSub(P, lv, L.hi, true);
    } else {
      // Enter and Space queue a click on the row instead of choosing here, so a choice by key
      // takes the same path through Clicked as one by pointer.
      e->input.clickLater.push_back(L.hi);
      e->consumed = true;
    }
  } else if (tab || backTab) {
    // Tab closes the whole menu, while Escape closes one level at a time.
    P.closed = true;
  } else if (escape) {
    if (lv == 0)
      P.closed = true;
    else
      closeLevel(P, lv);
  }
  // closeLevel may just have removed this level, so nothing below may use it.
  if (P.closed || lv >= d->levels.size()) return;

  // Type-to-select among the enabled items.
  state* ps = panel->st;
  if (!ps || !ps->typeAheadNew || ps->typeAhead.empty() || !n) return;
  // Cleared so the same typed text is searched once.
  ps->typeAheadNew = false;
  std::u32string typed = lowered(ps->typeAhead);
  int64_t t = int64_t(typed.size());
  // A single letter starts after the highlight, so repeating it steps through the matches; longer
  // text starts at the highlight, so a row that still fits is kept. With four rows and index 1,
  // "s" tries 2, 3, 0, 1 and "sa" tries 1, 2, 3, 0.
  int64_t dlt = i >= 0 && t > 1 ? 1 : 0;
  for (size_t j = 1; j <= n; j++) {
    int64_t at = ((int64_t(i) + int64_t(j) - dlt) % int64_t(n) + int64_t(n)) % int64_t(n);
    node* r = B.items[nav[size_t(at)]];
    std::u32string label = lowered(r->label.empty() ? innerTextOf(r) : r->label);
    if (label.compare(0, typed.size(), typed) == 0) {
      highlightMove(P, lv, r->id);
      return;
    }
  }
}

// Finishes level lv after its items: closing on a choice, set positions,
// the highlight picked again when needed, the active descendant, and keys.
void finish(menuParts& P, size_t lv) {
  menuBuilt& B = P.built[lv];
  engine* e = P.e;
  drawnMenu* d = P.s;
  if (B.chosen) {
    // An item marked KeepOpen still counts as chosen, but the menu stays.
    const nodeOverlay* o = B.chosen->sideOf<nodeOverlay>();
    if (!(o && o->keepOpen)) P.closed = true;
  }
  int count = int(B.items.size());
  for (int k = 0; k < count; k++) B.items[size_t(k)]->PositionInSet(k + 1, count);
  std::vector<size_t> nav;
  for (size_t k = 0; k < B.items.size(); k++)
    if (!disabled(B.items[k])) nav.push_back(k);
  menuLevel& L = d->levels[lv];
  bool onDisabled = std::any_of(B.items.begin(), B.items.end(), [&](node* r) { return r->id == L.hi && disabled(r); });
  // Picks again when the highlighted row became disabled or the level has just opened with a
  // highlight wanted. With last set, the final enabled row replaces the first one that item()
  // took.
  if (onDisabled || L.first || B.first) {
    uint64_t pick = nav.empty() ? 0 : L.last ? B.items[nav.back()]->id : B.items[nav.front()]->id;
    L.first = L.last = false;
    // The rows were already drawn with another highlight, so the pass is marked as consumed when
    // the pick differs.
    if (!pick || pick != B.shown) e->consumed = true;
    L.hi = pick;
  }
  for (node* r : B.items)
    if (r->id == L.hi) {
      // Focus stays on the panel, so the highlighted row is reported through the panel instead.
      B.panel->ActiveDescendant(r);
      if (L.reveal) r->ScrollIntoView({});
    }
  L.reveal = false;
  if (!P.closed) levelKeys(P, lv, nav);
}

// A press outside the root panel and every submenu panel closes the menu,
// except in the frame in which it opened.
void pressOutside(menuParts& P) {
  engine* e = P.e;
  // The press that opened the menu lies outside its panels and would close it at once, hence the
  // frame check.
  if (P.closed || P.built.empty() || e->frame == P.s->opened || e->input.downs.empty()) return;
  uint64_t from = e->input.downs.back();
  // Submenu panels are not children of the root panel, so a press in one must be ruled out before
  // the root is asked.
  bool inside = std::any_of(P.built.begin(), P.built.end(), [&](const menuBuilt& b) { return within(e, from, b.panel->id); });
  if (!inside && pressedOutside(P.built[0].panel, 0)) P.closed = true;
}

// The panels of the open menu: the root and each open submenu.
void Popup(menuParts& P, const platform::Menu* root) {
  drawnMenu* d = P.s;
  node* n = P.Trigger;
  context* c = P.c;
  engine* e = P.e;
  if (!P.open || d->levels.empty() || !n->st || e->closing || c->inert) return;
  n->st->popped = e->frame;
  P.moved = d->pointer[0] != e->input.pointerX || d->pointer[1] != e->input.pointerY;
  const Theme* th = c->theme;
  float s = unit(th);
  auto widthOf = [&](const platform::Menu* pm) {
    float w = 0;
    // No break, so the last MaxWidth set on a menu counts.
    for (const auto& [menu, mw] : P.run->widths)
      if (menu == pm) w = mw;
    return w;
  };
  const platform::Menu* pm = root;
  node* target = n;
  float width = widthOf(pm);
  // The size is read again on each round, so a submenu opened while its parent level is built gets
  // its panel in the same pass.
  for (size_t lv = 0; lv < d->levels.size() && !P.closed; lv++) {
    if (lv > 0) {
      const std::vector<submenu>& subs = P.built[lv - 1].subs;
      auto from = std::find_if(subs.begin(), subs.end(), [&](const submenu& x) { return x.item->id == d->levels[lv].sub; });
      // The row that opened this level may be gone, disabled or no longer a submenu; then this
      // level and the deeper ones are dropped.
      if (from == subs.end() || disabled(from->item) || !from->p->Submenu) {
        d->levels.resize(lv);
        break;
      }
      pm = from->p->Submenu.get();
      target = from->item;
      // A submenu without a width of its own keeps the one from the level above.
      if (float w = widthOf(pm); w > 0) width = w;
    }
    P.level = int(lv);
    menuBuilt& B = P.built.emplace_back();
    coreOverlay(c, [&] {
      Anchor at = AnchorTopEnd, self = AnchorTopStart;
      if (lv == 0 && !d->below) {
        // Slot 0 under the trigger's id is the anchor, and level lv uses slot lv + 1, so ids stay
        // the same from pass to pass and do not collide.
        c->nextKey = Key(uint64_t(positionalID(n->id, 0, kindBox)));
        c->keySet = true;
        // A menu opened at a point hangs from an empty box placed at that offset from the
        // trigger's corner, so it moves along with the trigger.
        node* a = c->newElement(kindBox)->Size(0, 0)->AttachTo(n, AnchorTopLeft, AnchorTopLeft);
        a->Margin({d->dy, 0, 0, d->dx});
        target = a;
        at = AnchorTopStart;
      } else if (lv == 0) {
        at = AnchorBottomStart;
        if (d->attach) {
          at = Anchor((d->attach - 1) / 15);
          self = Anchor((d->attach - 1) % 15);
        }
      }
      c->nextKey = Key(uint64_t(positionalID(n->id, lv + 1, kindBox)));
      c->keySet = true;
      node* panel = B.panel = c->newElement(kindBox)->AttachTo(target, at, self);
      panel->role = RoleMenu;
      panel->widget = "Menu";
      panel->flags |= flagClicks | flagFocusable | flagHover | flagTypeAhead;
      panel->FocusRing(false)->Column()->ClipY();
      stylePanel(P, panel, width);
      if (lv == 0 && d->below) menuGap(panel, at, self, s);
      if (lv > 0) {
        // Lifts the panel by its padding and border, 5 for a unit of 4, so the first row lines up
        // with the row that opened it.
        panel->Margin({-(s + 1), 0, 0, 0});
        if (panel->label.empty()) panel->Label(target->label.empty() ? innerTextOf(target) : target->label);
      }
      // Decided over the whole level before a row is built, because the rows must agree on their
      // columns.
      bool checkCol = false, iconCol = false;
      for (const auto& it : pm->Items) {
        if (!it->Visible) continue;
        checkCol |= it->Type == platform::MenuItemType::Checkbox || it->Type == platform::MenuItemType::Radio;
        iconCol |= bool(it->Icon);
      }
      panel->Children([&] {
        for (const auto& it : pm->Items) {
          if (!it->Visible) continue;
          if (it->Type == platform::MenuItemType::Separator) {
            node* sep = c->newElement(kindBox)->Height(1)->Margin({s, 2 * s})->Background(th->Border)->Shrink(0);
            sep->role = RoleSeparator;
            continue;
          }
          item(P, lv, B, it.get(), checkCol, iconCol);
        }
      });
    });
    // Needs the complete list of rows for positions, highlight and keys, so it runs after the
    // panel is built.
    finish(P, lv);
  }
  P.level = -1;
  pressOutside(P);
  if (P.closed) {
    P.open = false;
    d->levels.clear();
  } else if (d->focus >= 0 && size_t(d->focus) < P.built.size() && size_t(d->focus) < d->levels.size()) {
    e->focus.focused = P.built[size_t(d->focus)].panel->id;
    d->focus = -1;
  }
}

// The panels of a collected menu; the item clicked in the pass.
const platform::MenuItem* drawnMenuBuilt(node* n, const std::shared_ptr<platform::Menu>& items, menuRun& run) {
  engine* e = n->c->rt;
  menuState& m = e->overlay.menu;
  drawnMenu* d = m.drawn.get();
  // A menu of nothing but separators and hidden items closes instead of showing an empty panel.
  bool any = std::any_of(items->Items.begin(), items->Items.end(), [](const auto& it) {
    return it->Visible && it->Type != platform::MenuItemType::Separator;
  });
  if (!any) {
    m.drawn.reset();
    return nullptr;
  }
  d->items = items;
  menuParts P;
  P.Trigger = n;
  P.c = n->c;
  P.e = e;
  P.s = d;
  P.run = &run;
  Popup(P, items.get());
  // Points into the caller's menu, which owns the items, so it stays valid after the drawn menu is
  // reset below.
  const platform::MenuItem* chosen = nullptr;
  for (const menuBuilt& b : P.built)
    if (b.chosenItem && !chosen) chosen = b.chosenItem;
  if (!P.open || d->levels.empty()) {
    m.drawn.reset();
    e->consumed = true;
    return chosen;
  }
  if (d->below) n->Expanded(true);
  // One highlighted item for each level, root first. The next run's Highlighted reads it, so a
  // change marks the pass as consumed.
  std::vector<menuRef> path;
  for (size_t lv = 0; lv < P.built.size() && lv < d->levels.size(); lv++) {
    const menuBuilt& b = P.built[lv];
    for (size_t k = 0; k < b.items.size(); k++)
      if (b.items[k]->id == d->levels[lv].hi) path.push_back({int(b.pitems[k]->ID), b.pitems[k]->Label, keyOf(&run, b.pitems[k])});
  }
  if (path != d->highlighted) {
    d->highlighted = std::move(path);
    e->consumed = true;
  }
  return chosen;
}

void drawnMenuBegin(node* n, menuRun& run) {
  run.collect = true;
  // The open menu must exist here; drawMenuWith has checked it.
  run.highlighted = n->c->rt->overlay.menu.drawn->highlighted;
}

// The standard edit menu of target, drawn: opened at the request's point.
void openDrawnEditMenu(engine* e, state* target) {
  menuState& m = e->overlay.menu;
  auto d = std::make_unique<drawnMenu>();
  d->id = d->text = target->id;
  // Keeps buildMenu from drawing the element's own callback into this menu; drawEditMenu builds it
  // instead.
  d->edit = true;
  Rect b = transformRect(target->world, {0, 0, target->w, target->h});
  // Stored relative to the element: a request at x 100 on an element at 40 gives 60.
  d->dx = m.x - b.X;
  d->dy = m.y - b.Y;
  d->below = m.below;
  d->opened = e->frame;
  d->levels.push_back({0, 0, m.key, m.last, false});
  d->focus = 0;
  d->pointer[0] = e->input.pointerX;
  d->pointer[1] = e->input.pointerY;
  m.drawn = std::move(d);
  e->consumed = true;
}

// The element id in a tree, depth first, parents before children; leaving
// router pages and exit ghosts are passed over (ghost set when the match
// lies in one).
node* find(node* n, uint64_t id, bool& ghost) {
  if (!n || n->leavingPage) return nullptr;
  if (n->id == id) {
    ghost = n->ghost;
    return n;
  }
  for (node* c = n->first; c; c = c->next)
    if (node* f = find(c, id, ghost)) {
      ghost = ghost || n->ghost;
      return f;
    }
  return nullptr;
}

void drawEditMenu(engine* e) {
  drawnMenu* d = e->overlay.menu.drawn.get();
  if (!d || !d->edit) return;
  context* c = &e->c;
  bool ghost = false;
  node* t = find(c->root, d->id, ghost);
  if (!t) t = find(c->overlay, d->id, ghost);
  // Left undrawn, the menu keeps an old stamp and resolveMenu closes it.
  if (!t || ghost) return;
  // This runs outside the element's own build, so the nearest theme above it is put in place for
  // the panels and the former one restored.
  const Theme* saved = c->theme;
  for (node* a = t; a; a = a->parent)
    if (a->themed) {
      c->theme = a->themed;
      break;
    }
  drawMenuWith(t, editItems);
  c->theme = saved;
}

std::once_flag drawnOnce;

}  // namespace

void installDrawnMenus() {
  // Callers may call this before each opening; the table is filled once.
  std::call_once(drawnOnce, [] {
    drawnHooks.begin = drawnMenuBegin;
    drawnHooks.built = drawnMenuBuilt;
    drawnHooks.openEdit = openDrawnEditMenu;
    drawnHooks.drawEdit = drawEditMenu;
  });
}

void openDrawnMenu(engine* e, node* n) {
  menuState& m = e->overlay.menu;
  auto d = std::make_unique<drawnMenu>();
  d->id = n->id;
  d->text = m.text;
  d->below = m.below;
  Rect b = n->st ? transformRect(n->st->world, {0, 0, n->st->w, n->st->h}) : Rect{};
  d->dx = m.x - b.X;
  d->dy = m.y - b.Y;
  d->opened = e->frame;
  // With m.key set, as when opened by keyboard, the first enabled row is highlighted at once; by
  // pointer the menu starts without a highlight.
  d->levels.push_back({0, 0, m.key, m.last, false});
  d->focus = 0;
  // Starting from the current position, a pointer that happens to rest on a new row does not count
  // as moved.
  d->pointer[0] = e->input.pointerX;
  d->pointer[1] = e->input.pointerY;
  // There is one slot for the open menu, so opening this one closes another.
  m.drawn = std::move(d);
}

// Builds an open menu for this pass: the callback is run to collect the items, the panels are
// built from them, and a click leads to an edit command or to a second, choosing run of the
// callback in the same pass.
void drawMenuWith(node* n, const MenuFunc& f) {
  engine* e = n->c->rt;
  drawnMenu* d = e->overlay.menu.drawn.get();
  if (!d || d->id != n->id || !n->st || e->closing || n->c->inert || !drawnHooks.begin) return;
  // Stamped before the disabled check and the callback; resolveMenu compares both values at the
  // end of the pass.
  d->built = e->frame;
  d->pass = e->pass;
  if (disabled(n)) {
    e->overlay.menu.drawn.reset();
    return;
  }
  // Copied out because the built hook can destroy the drawn menu.
  uint64_t text = d->text;
  menuRun run;
  // Has to come before the callback, which may ask Highlighted while it adds items.
  drawnHooks.begin(n, run);
  ui::Menu b;
  b.run = &run;
  b.menu = std::make_shared<platform::Menu>();
  b.rt = e;
  b.text = stateOf(e, text);
  f(b);
  const platform::MenuItem* chosen = drawnHooks.built(n, b.menu, run);
  if (!chosen) return;
  // The choice: an edit command runs on the text target, anything else
  // reaches the callback's choose run.
  size_t i = size_t(chosen->ID - 1);
  if (chosen->ID >= 1 && i < run.commands.size() && !run.commands[i].empty()) {
    e->menuCommand(text ? text : n->id, run.commands[i]);
    e->requestFrame();
    return;
  }
  chooseRun(e, f, int(chosen->ID), chosen->Label, keyOf(&run, chosen), text);
}

// menuGap: the margin between the trigger and a panel placed below, above
// or beside it.
void menuGap(node* panel, Anchor at, Anchor self, float gap) {
  bool rtl = panel->ls.dir & 0x1;
  // Anchors below AnchorTopStart form a grid read row by row, so value 5 is row 5 / 3 = 1 and
  // column 5 % 3 = 2. The start and end anchors follow as groups of three rows, and their side
  // depends on the text direction.
  auto col = [&](Anchor a) {  // 0 left, 1 centre, 2 right
    if (a >= AnchorTopStart && a <= AnchorBottomStart) return rtl ? 2 : 0;
    if (a >= AnchorTopEnd) return rtl ? 0 : 2;
    return int(a) % 3;
  };
  auto row = [&](Anchor a) {  // 0 top, 1 middle, 2 bottom
    if (a >= AnchorTopStart) return (int(a) - int(AnchorTopStart)) % 3;
    return int(a) / 3;
  };
  // Puts the gap on the panel's side that faces the trigger. The vertical cases are tested first,
  // so a panel diagonally below gets a top margin only; overlapping placements get none.
  if (row(at) == 2 && row(self) == 0)
    panel->Margin({gap, 0, 0, 0});
  else if (row(at) == 0 && row(self) == 2)
    panel->Margin({0, 0, gap, 0});
  else if (col(at) == 2 && col(self) == 0)
    panel->Margin({0, 0, 0, gap});
  else if (col(at) == 0 && col(self) == 2)
    panel->Margin({0, gap, 0, 0});
}

// ---- look ----

std::string shortcutText(std::string_view accel) {
  if (accel.empty()) return "";
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (true) {
    size_t j = accel.find('+', i);
    if (j == std::string_view::npos) {
      parts.push_back(accel.substr(i));
      break;
    }
    parts.push_back(accel.substr(i, j - i));
    i = j + 1;
  }
  // A trailing "+" is the plus key itself.
  if (parts.size() >= 2 && parts.back().empty() && parts[parts.size() - 2].empty()) {
    parts.pop_back();
    parts.back() = "+";
  }
  std::string key(parts.back());
  parts.pop_back();
  // Only a single ASCII letter is raised; names such as "Enter" stay as they are.
  if (key.size() == 1 && key[0] >= 'a' && key[0] <= 'z') key[0] = char(key[0] - 'a' + 'A');
  auto has = [&](std::string_view m) { return std::find(parts.begin(), parts.end(), m) != parts.end(); };
  // Command is the Ctrl key here, as is Control.
  std::string s;
  // Having both gives one "Ctrl+", so "Super+Shift+c" reads "Ctrl+Shift+C".
  if (has("Ctrl") || has("Super")) s += "Ctrl+";
  if (has("Alt")) s += "Alt+";
  if (has("Shift")) s += "Shift+";
  return s + key;
}

// The WCAG relative luminance, from 0 for black to 1 for white: the sRGB channels are made linear
// and then weighted. Alpha is ignored.
double relativeLuminance(Color c) {
  auto lin = [](uint8_t v) {
    double x = double(v) / 255;
    return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(c.R) + 0.7152 * lin(c.G) + 0.0722 * lin(c.B);
}

double contrastRatio(Color a, Color b) {
  double la = relativeLuminance(a), lb = relativeLuminance(b);
  // Ordered so the lighter colour is on top, which makes the argument order irrelevant. The result
  // runs from 1 for equal colours to 1.05 / 0.05 = 21 for black and white.
  if (la < lb) std::swap(la, lb);
  return (la + 0.05) / (lb + 0.05);
}

// Asks for a contrast of 4.5, or for no more than ref reaches when ref itself falls short: if ref
// has 3.2 on this background, 3.4 is enough.
bool legibleOn(Color fg, Color bg, Color ref) { return contrastRatio(fg, bg) >= std::min(4.5, contrastRatio(ref, bg)); }

std::shared_ptr<Bitmap> menuIconBitmap(const platform::MenuIcon& icon, std::optional<Color> tint) {
  std::span<const uint8_t> png(icon.PNG.data(), icon.PNG.size());
  // Drawn in its own colours; a failed decode gives null, and the row then shows an empty cell.
  if (!icon.Template || !tint) {
    auto b = DecodeBitmap(png);
    return b.ok() ? *b : nullptr;
  }
  auto src = decodeImage(png);
  if (!src.ok() || !*src) return nullptr;
  const scene::Image& in = **src;
  auto out = std::make_shared<scene::Image>();
  out->W = in.W;
  out->H = in.H;
  out->Pix.resize(in.Pix.size());
  Color t = *tint;
  for (size_t p = 0; p + 3 < in.Pix.size(); p += 4) {
    // Only the source's alpha is used; its colours are replaced by the tint. Alpha 128 with an
    // opaque tint of red 200 gives (200 × 128 + 127) / 255 = 100, where the 127 rounds to nearest.
    uint32_t a = uint32_t(in.Pix[p + 3]) * t.A / 255;
    // Stored premultiplied.
    out->Pix[p + 0] = uint8_t((uint32_t(t.R) * a + 127) / 255);
    out->Pix[p + 1] = uint8_t((uint32_t(t.G) * a + 127) / 255);
    out->Pix[p + 2] = uint8_t((uint32_t(t.B) * a + 127) / 255);
    out->Pix[p + 3] = uint8_t(a);
  }
  return NewBitmap(std::move(out));
}

}  // namespace ruvo::ui
