#include "ruvo/internal/darwin/menu.h"

#include "base/scope_exit.h"
#include "ruvo/internal/accelerator/accelerator.h"
#include "ruvo/internal/darwin/app.h"
#include "ruvo/internal/platform/surface.h"

namespace ruvo::darwin {

int64_t lastOwner = 0;

namespace {

constexpr uint64_t kCommandFlag = 1ull << 20;
constexpr uint64_t kControlFlag = 1ull << 18;
constexpr uint64_t kOptionFlag = 1ull << 19;
constexpr uint64_t kShiftFlag = 1ull << 17;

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

// The roles whose presence makes a menu validate its items.
bool autoEnableRole(const std::string& role) {
  static const char* const roles[] = {"undo",   "redo",      "cut",           "copy",        "paste",
                                      "pasteAndMatchStyle", "delete", "selectAll", "startSpeaking", "stopSpeaking"};
  for (const char* r : roles)
    if (role == r) return true;
  return false;
}

const std::map<std::string, char32_t>& namedKeys() {
  static const std::map<std::string, char32_t> m = {
      {"Enter", 0x0D},     {"Tab", 0x09},        {"Space", 0x20},      {"Backspace", 0x08},
      {"Delete", 0xF728},  {"Escape", 0x1B},     {"Up", 0xF700},       {"Down", 0xF701},
      {"Left", 0xF702},    {"Right", 0xF703},    {"Home", 0xF729},     {"End", 0xF72B},
      {"PageUp", 0xF72C},  {"PageDown", 0xF72D}, {"Insert", 0xF727},   {"PrintScreen", 0xF72E},
  };
  return m;
}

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
  b->h->MenuItemClicked(sendInt(sender, "tag"));
}

// The body belongs to the window code; without its context menus there is
// no window to report to.
void contextItemClicked(id, SEL, id) {}

bool validateMenuItem(id, SEL, id item) { return sendBool(item, "isEnabled"); }

}  // namespace

std::map<int64_t, std::vector<nativeItem>>& nativeItems() {
  static std::map<int64_t, std::vector<nativeItem>> m;
  return m;
}

int64_t newOwner() { return ++lastOwner; }

void track(int64_t owner, int64_t itemID, id item) {
  retain(item);
  nativeItems()[itemID].push_back(nativeItem{owner, item});
}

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
  if (respondsTo(native, "setSubtitle:")) {
    if (!item->Subtitle.empty())
      send(native, "setSubtitle:", nsString(item->Subtitle));
    else if (sendID(native, "subtitle"))
      send(native, "setSubtitle:", nullptr);
    return;
  }
  if (!item->Subtitle.empty()) send(native, "setTitle:", nsString(item->Label + " \u2014 " + item->Subtitle));
}

void applyItemState(id native, const platform::MenuItem* item) {
  if (item->Type != platform::MenuItemType::Separator) applyItemSubtitle(native, item);
  send(native, "setEnabled:", boolArg(item->Enabled));
  if (isRole(item->Role)) send(native, "setTarget:", item->Enabled ? nullptr : menuTargetOf());
  send(native, "setHidden:", boolArg(!item->Visible));
  bool on = item->Checked &&
            (item->Type == platform::MenuItemType::Checkbox || item->Type == platform::MenuItemType::Radio);
  send(native, "setState:", int64_t{on ? 1 : 0});
  if (!item->ToolTip.empty()) send(native, "setToolTip:", nsString(item->ToolTip));
}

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
    id sub = buildMenu(item->Submenu.get(), item->Label, owner);
    send(native, "setSubmenu:", sub);
    // Only the main menu's submenus may become the application's special
    // menus: a pop-up, tray or dock menu must not replace them.
    if (owner == 0) {
      id app = sendID(reinterpret_cast<id>(objcClass("NSApplication")), "sharedApplication");
      if (item->Role == "help") send(app, "setHelpMenu:", sub);
      if (item->Role == "window" || item->Role == "windowMenu") send(app, "setWindowsMenu:", sub);
      if (item->Role == "services") send(app, "setServicesMenu:", sub);
    }
  }
  track(owner, item->ID, native);
  return native;
}

id buildMenu(const platform::Menu* menu, const std::string& title, int64_t owner) {
  id m = sendID(sendID(reinterpret_cast<id>(objcClass("NSMenu")), "alloc"), "initWithTitle:", nsString(title));
  send(m, "autorelease");
  bool autoEnable = false;
  for (const auto& item : menu->Items)
    if (item && autoEnableRole(item->Role)) autoEnable = true;
  send(m, "setAutoenablesItems:", boolArg(autoEnable));
  for (const auto& item : menu->Items) {
    if (!item) continue;
    if (item->Type == platform::MenuItemType::Separator) {
      id sep = sendID(reinterpret_cast<id>(objcClass("NSMenuItem")), "separatorItem");
      if (!item->Visible) send(sep, "setHidden:", boolArg(true));
      send(m, "addItem:", sep);
      track(owner, item->ID, sep);
      continue;
    }
    send(m, "addItem:", buildItem(item.get(), owner));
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
  classDef("RuvoMenuTarget", "NSObject", {},
           {
               method("ruvoMenuItemClicked:", menuItemClicked),
               method("ruvoContextItemClicked:", contextItemClicked),
               method("validateMenuItem:", validateMenuItem),
           });
}

void Backend::SetApplicationMenu(std::shared_ptr<const platform::Menu> menu) {
  withPool([&] {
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
    std::vector<nativeItem> list = it->second;
    for (const nativeItem& n : list) {
      if (item.Role == "zoomIn" && sendBool(n.item, "isHidden") &&
          respondsTo(n.item, "allowsKeyEquivalentWhenHidden") && sendBool(n.item, "allowsKeyEquivalentWhenHidden")) {
        send(n.item, "setEnabled:", boolArg(item.Enabled));
        continue;
      }
      if (item.Type != platform::MenuItemType::Separator) {
        id label = nsString(item.Label);
        send(n.item, "setTitle:", label);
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
    base::ScopeExit drop([owner] { dropOwner(owner); });
    id m = buildMenu(menu.get(), "", owner);
    window* win = nativeWindow(w);
    if (win && win->closed) win = nullptr;
    id view = nullptr;
    NSPoint location;
    if (win) {
      view = win->surface ? win->surface->view : win->web;
      if (!view) win = nullptr;
    }
    if (win && at) {
      location.X = static_cast<double>(at->X);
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
        savedDirection = sendInt(view, "userInterfaceLayoutDirection");
        send(view, "setUserInterfaceLayoutDirection:", int64_t{1});
      }
    }
    surface* surf = win ? win->surface : nullptr;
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

}  // namespace ruvo::darwin
