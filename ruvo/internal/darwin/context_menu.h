// Web context menus: WebKit's native menu of a page is described to the
// window handler in the framework's vocabulary ("copyLink", "back" ...) and
// rebuilt in place from its answer; kept native items keep WebKit's
// actions, items the application added report their clicks to the window
// that opened the menu.
#pragma once

#include <string>
#include <vector>

#include "ruvo/internal/darwin/objc.h"
#include "ruvo/internal/platform/menu.h"

namespace ruvo::darwin {

struct window;

// The two methods RuvoWebView gets: willOpenMenu:withEvent: and
// didCloseMenu:withEvent:.
std::vector<MethodDef> contextMenuMethods();

// Installs the menu hook: from then on the menus of windows whose handler
// handles context menus are described and rebuilt. Until then every native
// menu opens untouched. Main thread; any number of times.
void installContextMenuHook();

// Whether a native menu is one of WebKit's context menus.
bool webKitMenu(id menu);
// The framework name of a native item ("" when it has none).
std::string contextItemName(id item);
// The native items of a menu described as menu items; every item of the
// tree (depth first) is retained and appended to natives, and Native is
// its position there counted from 1.
std::vector<std::shared_ptr<platform::MenuItem>> describeContextMenu(id menu, std::vector<id>& natives);
// Translates, asks the window's handler and rebuilds one menu.
void contextMenu(window* w, id menu, id event);
// RuvoMenuTarget's ruvoContextItemClicked: an application item of the
// current context menu was chosen.
void contextItemClicked(id sender);

}  // namespace ruvo::darwin
