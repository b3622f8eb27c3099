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

}  // namespace ruvo::darwin
