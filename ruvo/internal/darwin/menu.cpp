/*
 * Builds AppKit menus from menu snapshots, keeps their items up to date, opens them as pop-ups and
 * runs the status-bar items. Native items are recorded in one table by framework id and owner: an
 * update finds the native copies of an item by its id, and replacing or closing a menu drops the
 * records of its owner. A click on an ordinary item travels back through the shared menu target,
 * which reads the id from the item's tag. Clicks on a status-bar button find their tray through
 * the backend's map of buttons.
 */
#include "ruvo/internal/darwin/menu.h"

#include "ruvo/internal/darwin/context_menu.h"

#include "base/scope_exit.h"
#include "ruvo/internal/accelerator/accelerator.h"
#include "ruvo/internal/darwin/app.h"
#include "ruvo/internal/darwin/surface.h"
#include "ruvo/internal/platform/surface.h"

namespace ruvo::darwin {

// newOwner increments before it returns, so the first number handed out is 1 and 0 stays with the
// main menu.
int64_t lastOwner = 0;

namespace {

// AppKit's modifier mask bits, used for key equivalents and, for Control, to read the flags of a
// click on a status-bar item.
constexpr uint64_t kCommandFlag = 1ull << 20;
constexpr uint64_t kControlFlag = 1ull << 18;
constexpr uint64_t kOptionFlag = 1ull << 19;
constexpr uint64_t kShiftFlag = 1ull << 17;

// Roles that AppKit carries out itself. Their items send these actions instead of
// ruvoMenuItemClicked:, so choosing one does not reach MenuItemClicked. A role without an entry,
// such as "zoomIn", is reported like an ordinary item.
const std::map<std::string, std::string>& roleSelectors() {
  static const std::map<std::string, std::string> m = {
      {"undo", "undo:"},
      {"redo", "redo:"},
      {"cut", "cut:"},
      {"copy", "copy:"},
      {"paste", "paste:"},
      {"pasteAndMatchStyle", "pasteAsPlainText:"},
      {"delete", "delete:"},
      {"selectAll", "selectAll:"},
      {"minimize", "performMiniaturize:"},
      {"zoom", "performZoom:"},
      {"close", "performClose:"},
      {"front", "arrangeInFront:"},
      {"togglefullscreen", "toggleFullScreen:"},
      {"about", "orderFrontStandardAboutPanel:"},
      {"hide", "hide:"},
      {"hideOthers", "hideOtherApplications:"},
      {"unhide", "unhideAllApplications:"},
      {"quit", "terminate:"},
      {"startSpeaking", "startSpeaking:"},
      {"stopSpeaking", "stopSpeaking:"},
  };
  return m;
}

bool isRole(const std::string& role) { return roleSelectors().count(role) != 0; }

// Whether the system offers what an application-wide role does: the
// application object answers its action ("hideOthers", "unhide") or has a
// Services menu ("services"). An AppKit without them (ours on Linux, which
// hides no other applications and has no Services) shows no such item.
bool roleOffered(const std::string& role) {
  // Only "hideOthers" and "unhide" get as far as the at() below, and both have a selector in the
  // table; at() would throw for a role that has none.
  if (role != "services" && role != "hideOthers" && role != "unhide") return true;
  id app = sendID(reinterpret_cast<id>(objcClass("NSApplication")), "sharedApplication");
  if (role == "services") return respondsTo(app, "setServicesMenu:");
  return respondsTo(app, roleSelectors().at(role));
}

// The roles whose presence makes a menu validate its items.
bool autoEnableRole(const std::string& role) {
  static const char* const roles[] = {"undo",   "redo",      "cut",           "copy",        "paste",
                                      "pasteAndMatchStyle", "delete", "selectAll", "startSpeaking", "stopSpeaking"};
  for (const char* r : roles)
    if (role == r) return true;
  return false;
}

// Keys without a printable character use control codes or AppKit's function-key characters from
// 0xF700 up. Values must stay below 0x10000, the most that utf8() can encode.
const std::map<std::string, char32_t>& namedKeys() {
  static const std::map<std::string, char32_t> m = {
      {"Enter", 0x0D},     {"Tab", 0x09},        {"Space", 0x20},      {"Backspace", 0x08},
      {"Delete", 0xF728},  {"Escape", 0x1B},     {"Up", 0xF700},       {"Down", 0xF701},
      {"Left", 0xF702},    {"Right", 0xF703},    {"Home", 0xF729},     {"End", 0xF72B},
      {"PageUp", 0xF72C},  {"PageDown", 0xF72D}, {"Insert", 0xF727},   {"PrintScreen", 0xF72E},
  };
  return m;
}

// Encodes one to three bytes, enough for the key characters used here. 0xF700 (Up) becomes EF 9C
// 80.
std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    s.push_back(static_cast<char>(0xC0 | (c >> 6)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    s.push_back(static_cast<char>(0xE0 | (c >> 12)));
    s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return s;
}

id menuTargetOf() {
  Backend* b = currentBackend();
  return b ? b->menuTarget : nullptr;
}

void menuItemClicked(id, SEL, id sender) {
  Backend* b = currentBackend();
  if (!b || !b->h) return;
  // The tag is the framework id that buildItem stored, so a hidden twin with the same id reports
  // the same item.
  b->h->MenuItemClicked(sendInt(sender, "tag"));
}

// A chosen application item of a web context menu (context_menu.cpp).
void contextItemClicked(id, SEL, id sender) { darwin::contextItemClicked(sender); }

// A menu that enables its items automatically asks their target. Answering with the item's own
// flag keeps the state set by applyItemState; without this method AppKit would enable the item
// merely because its target has the action.
bool validateMenuItem(id, SEL, id item) { return sendBool(item, "isEnabled"); }

}  // namespace

// Never destroyed: the items of menus still shown at exit (the main menu,
// the last context menu) stay referenced, and nothing is released while
// the process's other statics are torn down.
std::map<int64_t, std::vector<nativeItem>>& nativeItems() {
  static auto* m = new std::map<int64_t, std::vector<nativeItem>>;
  return *m;
}

int64_t newOwner() { return ++lastOwner; }

// Each record holds a reference of its own, which dropOwner gives back. An id may have several
// records, from several menus or from the "zoomIn" twin.
void track(int64_t owner, int64_t itemID, id item) {
  retain(item);
  nativeItems()[itemID].push_back(nativeItem{owner, item});
}

// Releases the items of one owner and leaves other menus' copies of the same ids in place. With id
// 7 recorded for owners 0 and 3, dropping 3 keeps the record of 0. An id left without records is
// erased, so a lookup finds either nothing or at least one item.
void dropOwner(int64_t owner) {
  auto& m = nativeItems();
  for (auto it = m.begin(); it != m.end();) {
    auto& list = it->second;
    std::vector<nativeItem> kept;
    kept.reserve(list.size());
    for (const nativeItem& n : list) {
      if (n.owner == owner)
        release(n.item);
      else
        kept.push_back(n);
    }
    list.swap(kept);
    if (list.empty())
      it = m.erase(it);
    else
      ++it;
  }
}

// Gives an empty key and no mask when the accelerator is empty, cannot be parsed or names an
// unknown key; the item then has no shortcut. Command with Shift gives the mask 0x120000.
keyEquiv keyEquivalent(const std::string& accelerator) {
  if (accelerator.empty()) return {};
  auto parsed = accelerator::Parse(accelerator, "darwin");
  if (!parsed) return {};
  const accelerator::Accelerator& a = *parsed;
  uint64_t mask = 0;
  if (a.Mods & accelerator::Command) mask |= kCommandFlag;
  if (a.Mods & accelerator::Control) mask |= kControlFlag;
  if (a.Mods & accelerator::Alt) mask |= kOptionFlag;
  if (a.Mods & accelerator::Shift) mask |= kShiftFlag;
  if (a.Key.size() == 1) return {a.Key, mask};
  auto it = namedKeys().find(a.Key);
  if (it != namedKeys().end()) return {utf8(it->second), mask};
  // Function keys follow each other from F1 at 0xF704, so F5 is 0xF703 + 5 = 0xF708. The limit of
  // 99 is tested after each digit, which keeps a long number from overflowing n.
  if (a.Key.size() >= 2 && a.Key[0] == 'F') {
    int n = 0;
    for (size_t i = 1; i < a.Key.size(); i++) {
      if (a.Key[i] < '0' || a.Key[i] > '9') return {};
      n = n * 10 + (a.Key[i] - '0');
      if (n > 99) return {};
    }
    return {utf8(0xF703 + static_cast<char32_t>(n)), mask};
  }
  return {};
}

void applyItemSubtitle(id native, const platform::MenuItem* item) {
  // Where items have native subtitles, an emptied one must be cleared explicitly, as the old text
  // would otherwise stay.
  if (respondsTo(native, "setSubtitle:")) {
    if (!item->Subtitle.empty())
      send(native, "setSubtitle:", nsString(item->Subtitle));
    else if (sendID(native, "subtitle"))
      send(native, "setSubtitle:", nullptr);
    return;
  }
  // The fallback writes the subtitle into the title, so callers set the plain label first. That
  // also removes an old subtitle when the new one is empty.
  if (!item->Subtitle.empty()) send(native, "setTitle:", nsString(item->Label + " \u2014 " + item->Subtitle));
}

void applyItemState(id native, const platform::MenuItem* item) {
  if (item->Type != platform::MenuItemType::Separator) applyItemSubtitle(native, item);
  send(native, "setEnabled:", boolArg(item->Enabled));
  // An enabled role item has no target, so its action goes to the responder chain. A disabled one
  // points at the menu target, which does not implement the action; otherwise a menu that enables
  // its items automatically could find a responder and enable it again.
  if (isRole(item->Role)) send(native, "setTarget:", item->Enabled ? nullptr : menuTargetOf());
  send(native, "setHidden:", boolArg(!item->Visible || !roleOffered(item->Role)));
  // Checked counts only for checkboxes and radio items; other types never show a mark.
  bool on = item->Checked &&
            (item->Type == platform::MenuItemType::Checkbox || item->Type == platform::MenuItemType::Radio);
  send(native, "setState:", int64_t{on ? 1 : 0});
  if (!item->ToolTip.empty()) send(native, "setToolTip:", nsString(item->ToolTip));
}

// Needs an autorelease pool around it: the returned item is autoreleased, and the caller's menu
// and the record made by track() keep it alive. The native state is applied last because it may
// replace the target chosen here.
id buildItem(const platform::MenuItem* item, int64_t owner) {
  SEL action = nullptr;
  id target = nullptr;
  auto role = roleSelectors().find(item->Role);
  if (role != roleSelectors().end()) {
    action = sel(role->second);
  } else {
    action = sel("ruvoMenuItemClicked:");
    target = menuTargetOf();
  }
  // An item with a submenu only opens it, so it loses even the action of its role.
  if (item->Submenu) {
    action = nullptr;
    target = nullptr;
  }
  keyEquiv k = keyEquivalent(item->Accelerator);
  id native = sendID(sendID(reinterpret_cast<id>(objcClass("NSMenuItem")), "alloc"),
                     "initWithTitle:action:keyEquivalent:", nsString(item->Label), action, nsString(k.key));
  send(native, "autorelease");
  if (!k.key.empty()) send(native, "setKeyEquivalentModifierMask:", k.mask);
  send(native, "setTarget:", target);
  send(native, "setTag:", item->ID);
  applyItemState(native, item);
  if (item->Submenu) {
    // The submenu is built under the same owner, so one dropOwner call covers the whole tree.
    id sub = buildMenu(item->Submenu.get(), item->Label, owner);
    send(native, "setSubmenu:", sub);
    // Only the main menu's submenus may become the application's special
    // menus: a pop-up, tray or dock menu must not replace them.
    if (owner == 0) {
      id app = sendID(reinterpret_cast<id>(objcClass("NSApplication")), "sharedApplication");
      if (item->Role == "help") send(app, "setHelpMenu:", sub);
      if (item->Role == "window" || item->Role == "windowMenu") send(app, "setWindowsMenu:", sub);
      if (item->Role == "services" && roleOffered(item->Role)) send(app, "setServicesMenu:", sub);
    }
  }
  track(owner, item->ID, native);
  return native;
}

id buildMenu(const platform::Menu* menu, const std::string& title, int64_t owner) {
  id m = sendID(sendID(reinterpret_cast<id>(objcClass("NSMenu")), "alloc"), "initWithTitle:", nsString(title));
  send(m, "autorelease");
  bool autoEnable = false;
  // Only direct items count; each submenu decides for itself when it is built. Without such a role
  // automatic enabling is turned off, and the setEnabled: state of the items stands.
  for (const auto& item : menu->Items)
    if (item && autoEnableRole(item->Role)) autoEnable = true;
  send(m, "setAutoenablesItems:", boolArg(autoEnable));
  for (const auto& item : menu->Items) {
    if (!item) continue;
    if (item->Type == platform::MenuItemType::Separator) {
      id sep = sendID(reinterpret_cast<id>(objcClass("NSMenuItem")), "separatorItem");
      if (!item->Visible) send(sep, "setHidden:", boolArg(true));
      send(m, "addItem:", sep);
      // Separators are recorded too, so that UpdateMenuItem can show or hide them later.
      track(owner, item->ID, sep);
      continue;
    }
    send(m, "addItem:", buildItem(item.get(), owner));
    // A second, hidden item lets zooming in also answer to "=", the plus key without Shift on many
    // keyboards. It shares the id and role of the visible item. A hidden item normally ignores its
    // key equivalent, hence the extra permission where AppKit has it.
    if (item->Role == "zoomIn") {
      platform::MenuItem alias;
      alias.ID = item->ID;
      alias.Label = item->Label;
      alias.Role = item->Role;
      alias.Enabled = item->Enabled;
      alias.Accelerator = "CmdOrCtrl+=";
      alias.Type = platform::MenuItemType::Normal;
      alias.Visible = false;
      id hidden = buildItem(&alias, owner);
      send(hidden, "setHidden:", boolArg(true));
      if (respondsTo(hidden, "setAllowsKeyEquivalentWhenHidden:"))
        send(hidden, "setAllowsKeyEquivalentWhenHidden:", boolArg(true));
      send(m, "addItem:", hidden);
    }
  }
  return m;
}

void registerMenuTarget() {
  // The names must match the selectors given to items as their action; validateMenuItem: is the
  // name AppKit looks for.
  classDef("RuvoMenuTarget", "NSObject", {},
           {
               method("ruvoMenuItemClicked:", menuItemClicked),
               method("ruvoContextItemClicked:", contextItemClicked),
               method("validateMenuItem:", validateMenuItem),
           });
}

void Backend::SetApplicationMenu(std::shared_ptr<const platform::Menu> menu) {
  withPool([&] {
    // The old records go before the new menu is built, since both use owner 0 and a later drop
    // would remove the new items as well. A null menu leaves no main menu.
    dropOwner(0);
    id m = menu ? buildMenu(menu.get(), "", 0) : nullptr;
    send(app, "setMainMenu:", m);
  });
}

void Backend::UpdateMenuItem(const platform::MenuItem& item) {
  auto it = nativeItems().find(item.ID);
  if (it == nativeItems().end()) return;
  withPool([&] {
    keyEquiv k = keyEquivalent(item.Accelerator);
    // A copy, so the loop does not depend on the table staying unchanged while AppKit is called.
    std::vector<nativeItem> list = it->second;
    for (const nativeItem& n : list) {
      // Recognises the hidden "=" twin by its permission to act while hidden. Only its enabled
      // state follows the update: the full path would give it the visible item's shortcut and
      // could unhide it. A "zoomIn" item that is merely invisible lacks the permission and is
      // updated in full.
      if (item.Role == "zoomIn" && sendBool(n.item, "isHidden") &&
          respondsTo(n.item, "allowsKeyEquivalentWhenHidden") && sendBool(n.item, "allowsKeyEquivalentWhenHidden")) {
        send(n.item, "setEnabled:", boolArg(item.Enabled));
        continue;
      }
      if (item.Type != platform::MenuItemType::Separator) {
        id label = nsString(item.Label);
        send(n.item, "setTitle:", label);
        // buildItem titled the submenu with the item's label, so both titles change together.
        if (id sub = sendID(n.item, "submenu")) send(sub, "setTitle:", label);
        send(n.item, "setKeyEquivalent:", nsString(k.key));
        send(n.item, "setKeyEquivalentModifierMask:", k.mask);
      }
      applyItemState(n.item, &item);
    }
  });
}

void Backend::PopupMenu(std::shared_ptr<const platform::Menu> menu, platform::Window* w,
                        std::optional<platform::Point> at) {
  if (!menu) return;
  withPool([&] {
    int64_t owner = newOwner();
    // The call that opens the menu returns only when it has closed, so the records last while it
    // is open and are dropped on leaving the block.
    base::ScopeExit drop([owner] { dropOwner(owner); });
    id m = buildMenu(menu.get(), "", owner);
    window* win = nativeWindow(w);
    if (win && win->closed) win = nullptr;
    id view = nullptr;
    NSPoint location;
    if (win) {
      // A window that draws its own surface uses that view, another its web view. With neither,
      // the menu opens as if no window were given, at the mouse in screen coordinates.
      view = win->surface ? win->surface->view : win->web;
      if (!view) win = nullptr;
    }
    if (win && at) {
      location.X = static_cast<double>(at->X);
      // The point counts from the top left, but an unflipped view counts from the bottom: y = 50
      // in a view 220 high becomes 170.
      location.Y = sendBool(view, "isFlipped") ? static_cast<double>(at->Y)
                                                 : sendTyped<NSRect>(view, sel("bounds")).Size.Height -
                                                       static_cast<double>(at->Y);
    } else if (win) {
      NSPoint p = sendTyped<NSPoint>(win->win, sel("mouseLocationOutsideOfEventStream"));
      location = sendTyped<NSPoint, NSPoint, id>(view, sel("convertPoint:fromView:"), p, nullptr);
    } else {
      location = sendTyped<NSPoint>(reinterpret_cast<id>(objcClass("NSEvent")), sel("mouseLocation"));
    }
    int64_t savedDirection = 0;
    if (menu->RightToLeft) {
      send(m, "setUserInterfaceLayoutDirection:", int64_t{1});
      if (view) {
        // The direction is changed on the view as well as on the menu, so the view's own value is
        // saved and put back once the menu has closed.
        savedDirection = sendInt(view, "userInterfaceLayoutDirection");
        send(view, "setUserInterfaceLayoutDirection:", int64_t{1});
      }
    }
    surface* surf = win ? win->surface : nullptr;
    // Read before the menu opens, because the menu takes the button's release. The surface would
    // otherwise still believe the button held, so it gets a PointerCancel afterwards.
    bool buttonDown = surf && sendInt(reinterpret_cast<id>(objcClass("NSEvent")), "pressedMouseButtons") != 0;
    sendTyped<bool, id, NSPoint, id>(m, sel("popUpMenuPositioningItem:atLocation:inView:"), nullptr, location, view);
    if (buttonDown) {
      auto it = bySurface.find(surf->view);
      if (it != bySurface.end() && it->second == surf && surf->w && !surf->w->closed && surf->w->h) {
        platform::SurfaceEvent cancel;
        cancel.Kind = platform::SurfaceEventKind::PointerCancel;
        surf->w->h->SurfaceEvent(cancel);
      }
    }
    if (menu->RightToLeft && view) send(view, "setUserInterfaceLayoutDirection:", savedDirection);
  });
}

// ---- status-bar items ----

namespace {

// One target serves the status-bar items together; it is made with the first tray, and callbacks
// tell trays apart by their button.
id trayTarget = nullptr;

bool appearanceIsDark(id appearance) {
  id names = nsArray({nsString("NSAppearanceNameAqua"), nsString("NSAppearanceNameDarkAqua")});
  // Matching against just two names reduces other appearances, such as the high-contrast ones, to
  // light or dark.
  return stringFromNS(sendID(appearance, "bestMatchFromAppearancesWithNames:", names)) == "NSAppearanceNameDarkAqua";
}

// Null without a backend or once Destroy has removed the button, so a late callback does nothing.
tray* trayOf(id button) {
  Backend* b = currentBackend();
  if (!b) return nullptr;
  auto it = b->trays.find(button);
  return it == b->trays.end() ? nullptr : it->second;
}

void trayClicked(id, SEL, id sender) {
  tray* t = trayOf(sender);
  if (!t) return;
  id app = sendID(reinterpret_cast<id>(objcClass("NSApplication")), "sharedApplication");
  id event = sendID(app, "currentEvent");
  // Noted before the handler runs, so that a handler asking for Bounds() gets the frame corrected
  // by this very click.
  t->noteClick(event);
  int64_t type = event ? sendInt(event, "type") : 0;
  uint64_t flags = event ? static_cast<uint64_t>(sendInt(event, "modifierFlags")) : 0;
  // Control with an event of type 2 counts as a right click, like type 4. Without a current event
  // the click is an ordinary one.
  if (event && (type == 4 || (type == 2 && (flags & kControlFlag))))
    t->h->RightClicked();
  else
    t->h->Clicked();
}

void trayAppearance(id, SEL, id, id object, id, void*) {
  tray* t = trayOf(object);
  if (!t) return;
  bool dark = t->Dark();
  // The appearance can change without switching between light and dark; the handler hears only of
  // a switch.
  if (dark == t->dark) return;
  t->dark = dark;
  t->h->AppearanceChanged();
}

}  // namespace

void registerTrayTarget() {
  classDef("RuvoTrayTarget", "NSObject", {},
           {
               method("ruvoTrayClicked:", trayClicked),
               method("observeValueForKeyPath:ofObject:change:context:", trayAppearance),
           });
}

base::Result<std::shared_ptr<platform::Tray>> Backend::NewTray(platform::TrayHandler* handler) {
  auto t = std::make_shared<tray>(this, handler);
  withPool([&] {
    if (!trayTarget) trayTarget = alloc("RuvoTrayTarget");
    t->owner = newOwner();
    id bar = sendID(reinterpret_cast<id>(objcClass("NSStatusBar")), "systemStatusBar");
    // Retained because the status bar hands out an autoreleased item; Destroy releases it.
    t->item = retain(sendTyped<id, double>(bar, sel("statusItemWithLength:"), -1.0));
    t->button = sendID(t->item, "button");
    send(t->button, "setTarget:", trayTarget);
    send(t->button, "setAction:", sel("ruvoTrayClicked:"));
    // The mask 20 is 1 << 2 plus 1 << 4, the two event types that trayClicked tells apart.
    send(t->button, "sendActionOn:", uint64_t{20});
    id menuFont = sendTyped<id, double>(reinterpret_cast<id>(objcClass("NSFont")), sel("menuBarFontOfSize:"), 0.0);
    double size = sendTyped<double>(menuFont, sel("pointSize"));
    // Digits of equal width at the menu bar's font size keep the item from changing width as
    // numbers in its title change.
    id font = sendTyped<id, double, double>(reinterpret_cast<id>(objcClass("NSFont")),
                                            sel("monospacedDigitSystemFontOfSize:weight:"), size, 0.0);
    if (font) send(t->button, "setFont:", font);
    send(t->button, "addObserver:forKeyPath:options:context:", trayTarget, nsString("effectiveAppearance"),
         uint64_t{0}, nullptr);
    // The map holds a plain pointer and does not keep the tray alive; Destroy takes the entry out.
    trays[t->button] = t.get();
    t->dark = t->Dark();
  });
  return std::shared_ptr<platform::Tray>(t);
}

bool tray::Dark() {
  if (!item) return false;
  bool dark = false;
  withPool([&] { dark = appearanceIsDark(sendID(button, "effectiveAppearance")); });
  return dark;
}

// Works out where the button's window really is: the mouse on the screen minus the mouse within
// the window. With the mouse at (1210, 890) and the event at (10, 5), the origin is (1200, 885).
// An event of another window is ignored, as its position is relative to that window.
void tray::noteClick(id event) {
  if (!event || !item) return;
  id window = sendID(button, "window");
  if (!window || sendID(event, "window") != window) return;
  NSRect f = sendTyped<NSRect>(window, sel("frame"));
  NSPoint mouse = sendTyped<NSPoint>(reinterpret_cast<id>(objcClass("NSEvent")), sel("mouseLocation"));
  NSPoint in = sendTyped<NSPoint>(event, sel("locationInWindow"));
  clicked = NSRect{{mouse.X - in.X, mouse.Y - in.Y}, f.Size};
  of = f;
}

NSRect tray::frame() {
  if (!item) return {};
  id window = sendID(button, "window");
  if (!window) return {};
  NSRect f = sendTyped<NSRect>(window, sel("frame"));
  // The corrected frame holds only while the window reports the same frame as at the click. After
  // a move or resize the reported one is used again; a width of zero means no click was noted yet.
  if (clicked.Size.Width > 0 && f.Origin.X == of.Origin.X && f.Origin.Y == of.Origin.Y &&
      f.Size.Width == of.Size.Width && f.Size.Height == of.Size.Height)
    return clicked;
  return f;
}

// A destroyed item's button is gone: its bounds are zero.
platform::Rect tray::Bounds() {
  if (!item) return {};
  platform::Rect r;
  withPool([&] {
    if (!sendID(button, "window")) return;
    NSRect f = frame();
    r = rectFromMac(f.Origin.X, f.Origin.Y, f.Size.Width, f.Size.Height);
  });
  return r;
}

void tray::SetID(const std::string& text) {
  if (!item) return;
  withPool([&] { send(item, "setAutosaveName:", nsString(text)); });
}

base::Error tray::SetImage(const platform::Bytes& png, bool isTemplate) {
  if (!item) return {};
  base::Error err;
  withPool([&] {
    id img = sendID(sendID(reinterpret_cast<id>(objcClass("NSImage")), "alloc"), "initWithData:", nsData(png));
    // Data that cannot be decoded gives an error and leaves the button's present image alone.
    if (!img) {
      err = errInvalidImage();
      return;
    }
    send(img, "autorelease");
    NSSize s = sendTyped<NSSize>(img, sel("size"));
    // Scales to a height of 18 points and keeps the proportions: 64 by 32 becomes 36 by 18. The
    // test for height avoids dividing by zero.
    if (s.Height > 0) sendTyped<void, NSSize>(img, sel("setSize:"), NSSize{s.Width * 18 / s.Height, 18});
    send(img, "setTemplate:", boolArg(isTemplate));
    send(button, "setImage:", img);
  });
  return err;
}

void tray::SetTitle(const std::string& text) {
  if (!item) return;
  withPool([&] { send(button, "setTitle:", nsString(text)); });
}

void tray::SetToolTip(const std::string& text) {
  if (!item) return;
  withPool([&] { send(button, "setToolTip:", nsString(text)); });
}

void tray::SetActivatable(bool) {}

void tray::SetMenu(std::shared_ptr<const platform::Menu> menu) {
  if (!item) return;
  withPool([&] {
    // The new menu reuses the tray's owner number, so the old records must go before it is built.
    // A null menu detaches the old one, and clicks reach trayClicked again.
    dropOwner(owner);
    send(item, "setMenu:", menu ? buildMenu(menu.get(), "", owner) : nullptr);
  });
}

void tray::PopUpMenu(std::shared_ptr<const platform::Menu> menu) {
  if (!menu || !item) return;
  withPool([&] {
    // A separate owner, so that dropping the pop-up's items leaves the records of the attached
    // menu alone.
    int64_t popupOwner = newOwner();
    base::ScopeExit drop([popupOwner] { dropOwner(popupOwner); });
    id m = buildMenu(menu.get(), "", popupOwner);
    // Retained because setMenu: below may give up the last reference to the attached menu.
    id previous = retain(sendID(item, "menu"));
    send(item, "setMenu:", m);
    // With a menu attached, a click on the button opens it instead of sending the action, which
    // places the pop-up at the status-bar item.
    send(button, "performClick:", nullptr);
    // The tray may have been destroyed or given another menu while the pop-up was open; the
    // earlier menu returns only if the pop-up's is still attached.
    if (item && sendID(item, "menu") == m) send(item, "setMenu:", previous);
    release(previous);
  });
}

void tray::Destroy() {
  if (!item) return;
  withPool([&] {
    // Unregistered first, so callbacks during the teardown find no tray. The observer has to go
    // while the button still exists, and clearing item at the end turns later calls, a second
    // Destroy included, into no-ops.
    b->trays.erase(button);
    send(button, "removeObserver:forKeyPath:", trayTarget, nsString("effectiveAppearance"));
    dropOwner(owner);
    send(sendID(reinterpret_cast<id>(objcClass("NSStatusBar")), "systemStatusBar"), "removeStatusItem:", item);
    release(item);
    item = nullptr;
  });
}

}  // namespace ruvo::darwin
