/*
 * Draws a window's popup menu with one level of submenu and turns pointer and key input into item
 * actions. A right click, menu key or button click goes through openMenu, which resets the shared
 * menuState and records the owning element's ID. On later builds the owner calls showMenu, which
 * rebuilds the item list, applies finished actions, lays out the panels and then handles hover,
 * keys and dismissal. The item list and menuFrame live for one frame, so whatever must last is
 * kept in menuState, with each item's phase stored under its key. Actions report back through a
 * locked mailbox that showMenu empties at the start of a frame.
 */
#include "internal/kit/menu.h"

#include <algorithm>

#include "internal/icons/icons.h"
#include "internal/kit/tip.h"
#include "internal/theme/fonts.h"

namespace nadro::kit {

namespace keys = ui::keys;
using namespace std::chrono_literals;

void Menu::Item(std::string label, SVGPtr icon, std::string shortcut, std::function<void()> action) {
  MenuItem it;
  it.Label = std::move(label);
  it.Icon = std::move(icon);
  it.Shortcut = std::move(shortcut);
  it.Do = std::move(action);
  items_.push_back(std::move(it));
}

// A separator takes a place in the list like an item, so row indexes count it and the code that
// walks them has to skip it.
void Menu::Separator() {
  MenuItem it;
  it.separator = true;
  items_.push_back(std::move(it));
}

namespace {

// All values compare equal, so every lookup under the root finds the same state.
struct menuStateKey {
  bool operator==(const menuStateKey&) const = default;
};

const char kErase[] = "⌫";

// The keys an item's shortcut text triggers.
std::vector<ui::KeyboardKey> shortcutKeys(const std::string& s) {
  // One symbol stands for two keys, so either of them triggers the item.
  if (s == kErase) return {keys::Backspace, keys::Delete};
  // The size is in bytes: longer texts, such as a key combination, are only displayed and trigger
  // nothing.
  if (s.size() != 1) return {};
  char ch = s[0];
  // Upper case is folded first, so "C" becomes 'c' and gives keys::A + 2.
  if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
  if (ch >= 'a' && ch <= 'z') return {ui::KeyboardKey(keys::A + (ch - 'a'))};
  if (ch >= '0' && ch <= '9') return {ui::KeyboardKey(keys::Digit0 + (ch - '0'))};
  return {};
}

// How a shortcut text is shown: the erase key by its Linux name.
std::string shortcutShown(const std::string& s) { return s == kErase ? "Del" : s; }

// Both lookups run before the results are combined. Written as one `||` expression, a hit on the
// first would skip the second and leave it unregistered for that frame.
bool menuKey(const Element& e, ui::Modifiers mods, ui::KeyboardKey k) {
  bool a = e.Shortcut(mods, k);
  bool b = e.OverlayShortcut(mods, k);
  return a || b;
}

// One frame of the open menu.
struct menuFrame {
  Context& c;
  menuState& st;
  const theme::Theme& t;
  Time now;
  const std::vector<MenuItem>& items;
  // Points into this frame's item list, or is null when no submenu is open. The lasting record is
  // the key in st.sub.
  const MenuItem* subItem = nullptr;
  bool changed = false;
  Element field;  // the open input field

  void repaint() { changed = true; }

  // Owner 0 means closed. The rest of the state stays as it is until openMenu resets it.
  void close() { st.owner = 0; }

  // Forgets the children's phases, so a half-confirmed item starts over next time. Raising subGen
  // makes drain() drop results of actions started from this opening.
  void closeSub() {
    if (subItem)
      for (const MenuItem& ch : subItem->Children) st.states.erase(ch.key());
    st.sub.clear();
    st.subGen++;
    subItem = nullptr;
  }

  // Another open submenu is closed first, while subItem still points at its item and its children
  // can be found. With `focus` the first child is highlighted and the panel asks for the keyboard;
  // opening by hover leaves the focus where it is.
  void openSub(const MenuItem& it, bool focus) {
    if (!st.sub.empty() && st.sub != it.key()) {
      closeSub();
      st.subActive = -1;
      st.subHoverRow = -1;
    }
    st.sub = it.key();
    subItem = &it;
    st.hoverKey.clear();
    if (focus) {
      st.subActive = 0;
      st.subFocus = true;
    }
    repaint();
  }

  // Marks the item as running and launches its action, preferring Try, then Run, then Do. Try and
  // Run keep the menu open until their result arrives, while Do runs inside this build and the
  // menu closes right after it.
  void start(const std::string& sub, const std::string& text, const MenuItem& it) {
    itemState& s = st.states[it.key()];
    s.phase = phaseRunning;
    s.since = now;
    s.msg.clear();
    // Records which opening of the menu and submenu the action belongs to, so that a late result
    // can be recognised and ignored.
    menuFinish base{st.gen, sub, st.subGen, it.key(), false, {}};
    // The callback holds its own share of the mailbox, so it can still post after the menu has
    // closed.
    std::shared_ptr<menuMailbox> mb = st.mailbox;
    ui::Services services = c.Services();
    // Finishing may happen on any thread: the result goes to the mailbox
    // and the window's next build applies it on the UI thread.
    auto finish = [mb, services, base](std::string msg, bool ok) {
      menuFinish f = base;
      f.ok = ok;
      f.msg = std::move(msg);
      {
        std::lock_guard l(mb->mu);
        mb->done.push_back(std::move(f));
      }
      // Called after the push and outside the lock, so the build it causes finds the result
      // waiting.
      services.Invalidate();
    };
    if (it.Try) {
      it.Try([finish](base::Error e) {
        if (e)
          finish(e.Message(), false);
        else
          finish("", true);
      });
    } else if (it.Run) {
      it.Run(text, [finish](bool ok) { finish("", ok); });
    } else {
      if (it.Do) it.Do();
      close();
    }
    repaint();
  }

  // Advances an item by one step according to its phase. `sub` is the open submenu's key, or empty
  // for the main panel; children open only from the main panel, which limits nesting to one level.
  // Separators, disabled items, and items already running or being edited ignore the call.
  void activate(const std::vector<MenuItem>& list, int i, const std::string& sub) {
    if (i < 0 || i >= int(list.size())) return;
    const MenuItem& it = list[size_t(i)];
    if (it.separator || it.Disabled) return;
    auto found = st.states.find(it.key());
    itemPhase phase = found == st.states.end() ? phaseIdle : found->second.phase;
    if (phase == phaseRunning || phase == phaseEditing) return;
    if (!it.Children.empty() && sub.empty()) {
      openSub(it, true);
      return;
    }
    if (it.Input) {
      // The row becomes a text field on the next frame. The draft is shared by the whole menu and
      // restarts from the item's initial text.
      st.states[it.key()] = itemState{phaseEditing, {}, {}};
      st.draft = it.Initial;
      st.focus = true;
      repaint();
      return;
    }
    // A dangerous item needs two activations: the first sets phaseConfirming, the second falls
    // through to start(). After a failure the phase is phaseFailed, so a retry has to be confirmed
    // again.
    if (it.Danger && !it.NoConfirm && phase != phaseConfirming) {
      itemState& s = st.states[it.key()];
      s.phase = phaseConfirming;
      s.since = now;
      repaint();
      return;
    }
    start(sub, "", it);
  }

  // The running pulse of a label or field.
  float pulse(const itemState& s) {
    Frame f = FrameOf(c);
    return Pulse(c, f, s.since);
  }

  Element separator() {
    return ui::Box(c).FillWidth().Height(1).Background(t.Line).Margin({4, 0, 4, 0}).Shrink(0);
  }

  // Draws one item and calls `onClick` at once if it was clicked. `s` is null for an item with no
  // stored state, which counts as idle; running and disabled rows don't react to clicks.
  Element row(const MenuItem& it, const itemState* s, bool hi, const std::function<void()>& onClick) {
    itemPhase phase = s ? s->phase : phaseIdle;
    bool failed = phase == phaseFailed, confirming = phase == phaseConfirming, running = phase == phaseRunning;
    std::string shown = it.Label;
    if (confirming && !it.ConfirmLabel.empty()) shown = it.ConfirmLabel;
    // A failure shows the action's own message first, then the item's FailedLabel, and the normal
    // label if both are empty.
    if (failed) shown = !s->msg.empty() ? s->msg : !it.FailedLabel.empty() ? it.FailedLabel : it.Label;
    bool disabled = running || it.Disabled;

    Color text = t.InkMid, shortcut = t.InkFaint;
    Color bg;
    if (it.Danger) {
      text = t.Danger;
      shortcut = t.Danger.Alpha(0.6f);
      // Confirming and failed rows keep the tint without the highlight, so they stand out after
      // the pointer moves on.
      if (hi || confirming || failed) bg = t.Danger.Alpha(0.1f);
    } else {
      if (hi) {
        bg = t.BgDeep;
        text = t.Ink;
      }
      if (failed) text = t.Danger;
    }

    Element r = ui::Row(c)
                    .FillWidth()
                    .Gap(10)
                    .Padding({6, 12})
                    .AlignItems(ui::AlignCenter)
                    .Role(ui::RoleMenuItem)
                    .Label(shown)
                    .Cursor(ui::Cursor::PointingHand);
    if (bg.A != 0) r.Background(bg);
    if (disabled) r.Disabled(true).Opacity(0.5f);
    r.Children([&] {
      // The slot is laid out even when empty, so labels line up whether or not an item has an
      // icon. A swatch takes precedence over an icon.
      Element slot = ui::Row(c).Size(13, 13).Shrink(0).Center();
      slot.Children([&] {
        if (it.Swatch.A != 0)
          ui::Box(c).Size(9, 9).Radius({4.5f}).Background(it.Swatch);
        else if (it.Icon)
          Icon(c, it.Icon, 13, text);
      });
      // The label may shrink to nothing and ends in an ellipsis, leaving room for the detail and
      // shortcut, which don't shrink.
      Element label = ui::Text(c, shown).FontSize(theme::FS(12)).TextColor(text).SingleLine().Ellipsis("…").Shrink(1).MinWidth(0);
      if (running) label.Opacity(pulse(*s));
      if (failed) Tooltip(c, label, shown);
      if (!it.Detail.empty() && !failed)
        ui::Text(c, it.Detail).Font("JetBrains Mono").FontSize(theme::FS(10.5f)).TextColor(t.InkFaint).SingleLine().Shrink(0);
      // The right edge holds one mark: the submenu arrow, else the shortcut, else the tick. A
      // checked item that has a shortcut therefore shows no tick.
      if (!it.Children.empty()) {
        ui::Box(c).Grow(1).MinWidth(2);
        Icon(c, icons::ChevronRight, 11, t.InkFaint);
      } else if (!it.Shortcut.empty()) {
        ui::Box(c).Grow(1).MinWidth(6);
        ui::Text(c, shortcutShown(it.Shortcut)).Font("system-ui").FontSize(theme::FS(10.5f)).TextColor(shortcut).SingleLine().Shrink(0);
      } else if (it.Checked) {
        ui::Box(c).Grow(1).MinWidth(6);
        Icon(c, icons::Tick, 11, text);
      }
    });
    if (!disabled && r.Clicked()) onClick();
    return r;
  }

  // Draws an item as a text field while it is being edited, and read-only and pulsing while its
  // action runs.
  Element input(const MenuItem& it, const itemState& s) {
    bool running = s.phase == phaseRunning;
    Element r = ui::Row(c).FillWidth().Padding({4, 8});
    r.Children([&] {
      Element in = ui::TextInputBase(c, &st.draft);
      // Kept for the dismissal check, where focus in this field must not be taken for lost focus.
      field = in;
      in.FillWidth()
          .Padding({4, 8})
          .Radius({4})
          .Background(t.BgDeep)
          .FontSize(theme::FS(12))
          .TextColor(t.Ink)
          .Label(it.Label)
          .ReadOnly(running);
      in.Border(1, in.Focused() ? t.LineFrame : t.Line);
      if (!it.Placeholder.empty()) in.Placeholder(it.Placeholder);
      if (running) in.Opacity(pulse(s));
      if (st.focus) {
        in.Focus();
        st.focus = false;
      }
      if (running) return;
      bool esc = in.Shortcut(0, keys::Escape);
      if (esc) {
        // `s` refers to the entry erased here, so nothing below may read it. Escape closes only
        // the field, and the focus request is picked up by the panel on the next frame.
        st.states.erase(it.key());
        st.focus = true;
        repaint();
        return;
      }
      if (in.Submitted()) {
        std::string text = st.draft;
        // Surrounding white space is cut: "  a b " gives b = 2 and e = 4, so three characters, "a
        // b", are passed on. A blank text starts nothing and the field stays open.
        auto b = text.find_first_not_of(" \t\r\n\v\f");
        auto e = text.find_last_not_of(" \t\r\n\v\f");
        if (b != std::string::npos) start("", text.substr(b, e - b + 1), it);
      }
    });
    return r;
  }

  // Walks the highlight and activates by keys; the keys are all registered
  // every frame so that they route to this panel in the next.
  void keysOf(const Element& panel, int& hi, const std::vector<MenuItem>& list,
              const std::function<void(int)>& act, const std::function<void(int)>* openSub) {
    if (list.empty()) return;
    int fired = -1;
    for (size_t i = 0; i < list.size(); i++) {
      if (list[i].separator) continue;
      for (ui::KeyboardKey k : shortcutKeys(list[i].Shortcut)) {
        bool plain = menuKey(panel, 0, k);
        // Letters and digits also work with Shift held, the erase keys only without it.
        bool shifted = k != keys::Backspace && k != keys::Delete && menuKey(panel, ui::ModShift, k);
        // When two items share a shortcut, the earlier one wins.
        if ((plain || shifted) && fired < 0) fired = int(i);
      }
    }
    bool down = menuKey(panel, 0, keys::Down);
    bool up = menuKey(panel, 0, keys::Up);
    // A submenu passes no opener, so Right is not registered there.
    bool right = openSub && menuKey(panel, 0, keys::Right);
    bool enter = menuKey(panel, 0, keys::Enter);
    int n = int(list.size());
    // Also rejects a highlight left past the end when the list has become shorter since the last
    // frame.
    auto isRow = [&](int i) { return i >= 0 && i < n && !list[size_t(i)].separator; };
    if (down) {
      int i = hi;
      for (int step = 0; step < n; step++) {
        // With no highlight, Down starts at row 0; otherwise it wraps, so with n = 3 it goes from
        // 2 to 0. The loop takes at most n steps, so a list of separators alone ends it and leaves
        // the highlight unchanged.
        i = i < 0 ? 0 : (i + 1) % n;
        if (isRow(i)) break;
      }
      if (isRow(i)) hi = i;
      repaint();
    } else if (up) {
      int i = hi;
      for (int step = 0; step < n; step++) {
        // The mirror of Down: no highlight starts at the last row, and row 0 wraps to n - 1.
        i = i < 0 ? n - 1 : (i - 1 + n) % n;
        if (isRow(i)) break;
      }
      if (isRow(i)) hi = i;
      repaint();
    } else if (right) {
      if (isRow(hi)) (*openSub)(hi);
    } else if (enter) {
      if (isRow(hi)) act(hi);
    } else if (fired >= 0) {
      // The highlight follows the shortcut, so the user sees which row is asking for confirmation.
      hi = fired;
      act(fired);
    }
  }

  // Applies the actions finished since the last frame.
  void drain() {
    // The results are swapped out under the lock and handled after it, so a finishing thread waits
    // only for the swap.
    std::vector<menuFinish> done;
    {
      std::lock_guard l(st.mailbox->mu);
      done.swap(st.mailbox->done);
    }
    for (menuFinish& f : done) {
      // Results from an earlier opening are dropped. Once a success has closed the menu, the
      // remaining results are skipped too.
      if (st.owner == 0 || f.gen != st.gen) continue;
      // A submenu's result also needs the same submenu, not closed and reopened since the action
      // started.
      if (!f.sub.empty() && (f.sub != st.sub || f.subGen != st.subGen)) continue;
      if (f.ok) {
        close();
        continue;
      }
      // The failure is timed from this frame, when it first becomes visible, and not from when the
      // action ended.
      st.states[f.key] = itemState{phaseFailed, now, f.msg};
      // A failed input item turns back into a plain row, so the panel has to take the focus its
      // field held.
      if (f.sub.empty()) st.focus = true;
    }
  }
};

Element menuPanel(Context& c, const theme::Theme& t) {
  return ui::Column(c)
      .Role(ui::RoleMenu)
      .Focusable()
      .FocusRing(false)
      .MinWidth(168)
      .MaxWidth(360)
      .Radius({8})
      .Border(1, t.Line)
      .Background(t.BgCard)
      .Clip()
      .Padding({4, 0, 4, 0})
      .Shadow(0, 12, 30, -10, Color(0, 0, 0, 153))
      .LineHeight(1.5f);
}

// One frame of the open menu.
void showMenu(Context& c, menuState& st, const MenuBuild& build) {
  Menu m;
  if (build) build(m);
  const std::vector<MenuItem>& items = m.Items();
  const auto& t = theme::Of(c);
  menuFrame f{c, st, t, c.Now(), items, nullptr, false, {}};
  st.seen = f.now;
  // Runs before anything is drawn, so a finished action closes the menu or shows its failure in
  // this same frame.
  f.drain();
  if (st.owner == 0) {
    c.Invalidate();
    return;
  }
  auto [w, h] = c.Size();

  // The open submenu's item.
  int subIdx = -1;
  // The submenu is looked up by key because the list is rebuilt each frame and its item may have
  // moved. If the item is gone, the submenu is closed and its pending results are invalidated.
  if (!st.sub.empty()) {
    for (size_t i = 0; i < items.size(); i++)
      if (!items[i].separator && items[i].key() == st.sub && !items[i].Children.empty()) {
        subIdx = int(i);
        break;
      }
    if (subIdx < 0) {
      st.sub.clear();
      st.subGen++;
    } else {
      f.subItem = &items[size_t(subIdx)];
    }
  }
  // While a child's action runs, hovering other rows must not close the submenu that will show its
  // result.
  bool subRunning = false;
  if (f.subItem)
    for (const MenuItem& ch : f.subItem->Children) {
      itemState& s = st.states[ch.key()];
      if (s.phase == phaseRunning) subRunning = true;
    }

  // Failures expire: 4 s with a message, 1.6 s without.
  auto expire = [&](const MenuItem& it) {
    auto found = st.states.find(it.key());
    if (found == st.states.end() || found->second.phase != phaseFailed) return;
    Duration last = found->second.msg.empty() ? Duration(1600ms) : Duration(4s);
    Time end = found->second.since + last;
    if (f.now < end) {
      // Asks for a frame at the moment the failure ends, since an idle window might otherwise not
      // redraw to clear it.
      c.After(end - f.now);
      return;
    }
    // An input item returns to its editor with the initial text, other items to idle.
    if (it.Input) {
      found->second = itemState{phaseEditing, {}, {}};
      st.draft = it.Initial;
      st.focus = true;
    } else {
      st.states.erase(found);
    }
  };
  for (const MenuItem& it : items)
    if (!it.separator) expire(it);
  if (f.subItem)
    for (const MenuItem& ch : f.subItem->Children)
      if (!ch.separator) expire(ch);
  bool inputOpen = false;
  for (const MenuItem& it : items) {
    if (!it.Input) continue;
    auto found = st.states.find(it.key());
    if (found != st.states.end() && (found->second.phase == phaseEditing || found->second.phase == phaseRunning))
      inputOpen = true;
  }

  bool first = st.fresh;
  // Separators and open fields leave their entry empty, so row indexes match item indexes; check
  // Valid() before using one.
  std::vector<Element> rows(items.size());
  Element panel, subPanel;
  std::vector<Element> subRows;
  ui::Overlay(c, [&] {
    c.Key("kit-context-menu");
    panel = menuPanel(c, t).Absolute();
    // The bounds come from an earlier layout. Until a size is known the panel is drawn transparent
    // at the requested point and another frame is requested. Afterwards it is clamped: in a window
    // 400 wide, a panel 168 wide asked for at x = 300 lands at 224.
    ui::Rect b = panel.Bounds();
    if (st.fresh || b.W <= 0) {
      panel.Opacity(0).Left(st.x).Top(st.y);
      c.AnimationFrame();
    } else {
      // Kept 8 points inside the right and bottom edges; a menu larger
      // than the window starts at its left or top edge.
      panel.Left(std::max(0.0f, std::min(st.x, w - b.W - 8))).Top(std::max(0.0f, std::min(st.y, h - b.H - 8)));
    }
    // An open field consumes the focus request itself, so the panel must not take it first.
    if (st.focus && !inputOpen) {
      panel.Focus();
      st.focus = false;
    }
    panel.Children([&] {
      for (size_t i = 0; i < items.size(); i++) {
        const MenuItem& it = items[i];
        if (it.separator) {
          f.separator();
          continue;
        }
        auto found = st.states.find(it.key());
        const itemState* s = found == st.states.end() ? nullptr : &found->second;
        if (it.Input && s && (s->phase == phaseEditing || s->phase == phaseRunning)) {
          f.input(it, *s);
          continue;
        }
        int idx = int(i);
        rows[i] = f.row(it, s, idx == st.active, [&f, &items, idx] { f.activate(items, idx, ""); });
      }
    });

    if (f.subItem && subIdx >= 0 && rows[size_t(subIdx)].Valid()) {
      const std::vector<MenuItem>& children = f.subItem->Children;
      // A copy, because activating a row can change st.sub while these rows are still being built.
      std::string sub = st.sub;
      c.Key("kit-context-submenu:" + sub);
      subPanel = menuPanel(c, t).AttachTo(rows[size_t(subIdx)], ui::AnchorTopRight, ui::AnchorTopLeft).Translate(-2, -5);
      subRows.resize(children.size());
      subPanel.Children([&] {
        for (size_t j = 0; j < children.size(); j++) {
          if (children[j].separator) {
            f.separator();
            continue;
          }
          auto found = st.states.find(children[j].key());
          const itemState* s = found == st.states.end() ? nullptr : &found->second;
          int idx = int(j);
          subRows[j] = f.row(children[j], s, idx == st.subActive,
                             [&f, &children, idx, sub] { f.activate(children, idx, sub); });
        }
      });
      // The submenu takes the keyboard when opened with focus, or as soon as the pointer is over
      // it.
      if (st.subFocus || (subPanel.Hovered() && !subPanel.FocusWithin())) subPanel.Focus();
      st.subFocus = false;
    } else {
      st.subFocus = false;
    }
  });

  // The pointer.
  int hovered = -1;
  // The submenu overlaps the main panel slightly, so while the pointer is over it no main row
  // counts as hovered.
  if (!(subPanel.Valid() && subPanel.Hovered()))
    for (size_t i = 0; i < rows.size(); i++)
      if (rows[i].Valid() && rows[i].Hovered()) {
        hovered = int(i);
        break;
      }
  // The highlight follows the pointer only when the hovered row changes, so a resting pointer
  // doesn't undo a move made with the arrow keys.
  if (hovered != st.hoverRow) {
    st.hoverRow = hovered;
    if (hovered >= 0) {
      if (st.active != hovered) {
        st.active = hovered;
        f.repaint();
      }
      if (hovered != subIdx) st.subActive = -1;
    }
  }
  int subHovered = -1;
  for (size_t j = 0; j < subRows.size(); j++)
    if (subRows[j].Valid() && subRows[j].Hovered()) {
      subHovered = int(j);
      break;
    }
  if (subHovered != st.subHoverRow) {
    st.subHoverRow = subHovered;
    if (subHovered >= 0) {
      st.subActive = subHovered;
      // Keeps the parent row lit while the pointer is in its submenu.
      st.active = subIdx;
      f.repaint();
    }
  }
  // The hold stops a submenu just closed by key from reopening under a resting pointer. It ends
  // once the pointer leaves that row.
  if (!(hovered >= 0 && items[size_t(hovered)].key() == st.hoverHold)) st.hoverHold.clear();
  if (hovered >= 0) {
    const MenuItem& it = items[size_t(hovered)];
    const std::string& k = it.key();
    if (k != st.sub && k != st.hoverHold && (!it.Children.empty() || !st.sub.empty())) {
      if (st.hoverKey != k) {
        st.hoverKey = k;
        st.hoverSince = f.now;
      }
      // Opening the first submenu takes 60 ms; replacing or closing an open one takes 150 ms, so
      // the pointer can cross other rows on its way. If 40 ms have passed with one open, a frame
      // is requested in 110 ms.
      Duration wait = st.sub.empty() ? Duration(60ms) : Duration(150ms);
      if (f.now - st.hoverSince < wait) {
        c.After(st.hoverSince + wait - f.now);
      } else if (!subRunning) {
        st.hoverKey.clear();
        if (!it.Children.empty())
          f.openSub(it, false);
        else
          f.closeSub();
        f.repaint();
      }
    }
  } else {
    st.hoverKey.clear();
  }

  // The keyboard.
  bool escaped = false;
  // While a field is open the menu's keys are not read, so typing a letter can't trigger a
  // shortcut.
  if (!inputOpen) {
    if (subPanel.Valid() && subPanel.FocusWithin()) {
      bool esc = menuKey(subPanel, 0, keys::Escape);
      bool left = menuKey(subPanel, 0, keys::Left);
      if (esc || left) {
        // Must be saved before closeSub(), which clears st.sub.
        st.hoverHold = st.sub;
        f.closeSub();
        st.focus = true;
      } else {
        const std::vector<MenuItem>& children = f.subItem->Children;
        std::string sub = st.sub;
        f.keysOf(subPanel, st.subActive, children, [&](int j) { f.activate(children, j, sub); }, nullptr);
      }
    } else {
      if (menuKey(panel, 0, keys::Escape)) {
        escaped = true;
        f.close();
      } else {
        std::function<void(int)> open = [&](int i) {
          if (!items[size_t(i)].Children.empty()) f.openSub(items[size_t(i)], true);
        };
        f.keysOf(panel, st.active, items, [&](int i) { f.activate(items, i, ""); }, &open);
      }
    }
  }

  // Dismissal; the first frame only measures.
  if (!first && !escaped && st.owner != 0) {
    // A press in the submenu is outside the main panel but still belongs to the menu.
    bool outside = panel.PressedOutside() && !(subPanel.Valid() && subPanel.PressedInside());
    if (outside) f.close();
    // Focus inside a panel that does not count as focused: the window lost
    // its focus (or the focus is on nothing of the menu's).
    bool mainLost = panel.FocusWithin() && !panel.Focused() && !f.field.Focused();
    bool subLost = subPanel.Valid() && subPanel.FocusWithin() && !subPanel.Focused();
    if (mainLost || subLost) f.close();
  }
  // Cleared last, since the placement above depends on it. Closing also requests a build, so that
  // the panel disappears.
  st.fresh = false;
  if (f.changed || st.owner == 0) c.Invalidate();
}

}  // namespace

// The state hangs on the root, so a window has one menu and opening another replaces it. Callers
// handle a null result.
menuState* windowMenu(Context& c) {
  return ui::Local<menuState>(c.Root(), ui::Key::Of(menuStateKey{}), [] { return menuState{}; });
}

// Starts from a clean state but carries over the mailbox and raises the generation. Actions still
// running from the previous opening post to the same mailbox, and drain() rejects them by their
// old number.
void openMenu(menuState& st, uint64_t id, float x, float y) {
  std::shared_ptr<menuMailbox> mb = st.mailbox;
  int gen = st.gen + 1;
  st = menuState{};
  st.mailbox = mb;
  st.owner = id;
  st.gen = gen;
  st.x = x;
  st.y = y;
  st.fresh = true;
  st.active = -1;
  st.hoverRow = -1;
  st.focus = true;
  st.subActive = 0;
  st.subHoverRow = -1;
}

// Draws the menu if this element owns it and returns the handler that opens it. The owner has to
// be built on each frame while the menu is open, because nothing else draws it.
ui::InputFunc ContextMenuInput(Context& c, const Element& e, MenuBuild build) {
  menuState* st = windowMenu(c);
  if (!st) return [](const ui::InputEvent&) { return false; };
  uint64_t id = e.ID();
  // Owner 0 means closed, so an element whose ID is 0 must not match it.
  if (st->owner == id && id != 0) showMenu(c, *st, build);
  ui::Rect b = e.Bounds();
  ui::Services services = c.Services();
  return [st, id, b, services](const ui::InputEvent& ev) {
    auto menuPress = [&] { return ev.Button == 1 || (ev.Button == 0 && (ev.Mods & ui::ModControl)); };
    if (ev.Kind == ui::InputPointerDown && menuPress()) {
      // Event positions are relative to the element: bounds at (20, 40) and a press at (5, 6) open
      // the menu at (25, 46).
      openMenu(*st, id, b.X + ev.X, b.Y + ev.Y);
      services.Invalidate();
      return true;
    }
    // The release is consumed too, so the element doesn't see half of a click.
    if (ev.Kind == ui::InputPointerUp && menuPress()) return true;
    bool menuKeyDown = ev.Kind == ui::InputKeyDown &&
                       (ev.Key == keys::ContextMenu || (ev.Key == keys::F1 + 9 && ev.Mods == ui::ModShift));
    if (menuKeyDown) {
      // With no pointer position to use, the menu opens at the element's lower left corner.
      openMenu(*st, id, b.X, b.Y + b.H);
      services.Invalidate();
      return true;
    }
    return false;
  };
}

Element ContextMenu(Context& c, const Element& e, MenuBuild build) {
  return e.HandleInput(ContextMenuInput(c, e, std::move(build)));
}

Element MenuButton(Context& c, const Element& e, MenuBuild build) {
  menuState* st = windowMenu(c);
  if (!st) return e;
  if (st->owner == e.ID() && e.ID() != 0) showMenu(c, *st, build);
  // Checked after drawing, so a menu opened by this click first appears in the build requested
  // here, 4 points below the button.
  if (e.Clicked()) {
    ui::Rect b = e.Bounds();
    openMenu(*st, e.ID(), b.X, b.Y + b.H + 4);
    c.Invalidate();
  }
  return e;
}

}  // namespace nadro::kit
