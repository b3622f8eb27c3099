// AppKit menus from the framework's menu snapshots: the main menu, live
// updates of one item, pop-up menus, and the building blocks the dock
// menu, the status-bar items and the web-view context menus share. Every
// native item is recorded under its framework id and the owner (menu
// tree) it belongs to; owner 0 is the main menu.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ruvo/internal/darwin/objc.h"
#include "ruvo/internal/platform/menu.h"
#include "ruvo/internal/platform/platform.h"

namespace ruvo::darwin {

struct nativeItem {
  int64_t owner = 0;
  id item = nullptr;  // retained
};

// Native items by framework item id, in building order. Main thread only.
std::map<int64_t, std::vector<nativeItem>>& nativeItems();
// The last menu owner number handed out; owners are never reused.
extern int64_t lastOwner;

// A fresh owner number.
int64_t newOwner();
void track(int64_t owner, int64_t itemID, id item);
void dropOwner(int64_t owner);

struct keyEquiv {
  std::string key;
  uint64_t mask = 0;
};
keyEquiv keyEquivalent(const std::string& accelerator);

// A new autoreleased NSMenu / NSMenuItem, recorded under owner.
id buildMenu(const platform::Menu* menu, const std::string& title, int64_t owner);
id buildItem(const platform::MenuItem* item, int64_t owner);
void applyItemState(id native, const platform::MenuItem* item);
void applyItemSubtitle(id native, const platform::MenuItem* item);

void registerMenuTarget();
void registerTrayTarget();

class Backend;

// A status-bar item.
class tray final : public platform::Tray {
 public:
  tray(Backend* b, platform::TrayHandler* h) : b(b), h(h) {}
  Backend* b;
  platform::TrayHandler* h;
  id item = nullptr;    // retained; nil once destroyed
  id button = nullptr;  // the item's button
  int64_t owner = 0;
  bool dark = false;
  NSRect clicked{};  // the button's window frame as the last click showed it
  NSRect of{};       // the frame the window reported at that click

  platform::Rect Bounds() override;
  bool Dark() override;
  void Destroy() override;
  void PopUpMenu(std::shared_ptr<const platform::Menu> menu) override;
  void SetActivatable(bool on) override;
  void SetID(const std::string& id) override;
  base::Error SetImage(const platform::Bytes& png, bool isTemplate) override;
  void SetMenu(std::shared_ptr<const platform::Menu> menu) override;
  void SetTitle(const std::string& text) override;
  void SetToolTip(const std::string& text) override;
  bool Destroyed() override { return item == nullptr; }

  // The item's window frame in AppKit screen coordinates, corrected by the
  // last click; all zero when the button has no window.
  NSRect frame();
  void noteClick(id event);
  // Whether the current mouse press is on the button (popover.cpp).
  bool pressed();
};

}  // namespace ruvo::darwin
