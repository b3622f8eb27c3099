// Web context menus of RuvoWebView: describing WebKit's native menu,
// asking the window handler, rebuilding the native menu in place from the
// answer, and reporting clicks on the application's items.
#include "ruvo/internal/darwin/context_menu.h"

#include <map>
#include <memory>

#include "ruvo/internal/darwin/app.h"
#include "ruvo/internal/darwin/menu.h"
#include "ruvo/internal/darwin/window.h"

namespace ruvo::darwin {
namespace {

const std::map<std::string, std::string>& webKitItemNames() {
  static const std::map<std::string, std::string> names = {
      {"WKMenuItemIdentifierCopy", "copy"},
      {"WKMenuItemIdentifierCopyImage", "copyImage"},
      {"WKMenuItemIdentifierCopyLink", "copyLink"},
      {"WKMenuItemIdentifierCopyMediaLink", "copyMediaURL"},
      {"WKMenuItemIdentifierDownloadImage", "downloadImage"},
      {"WKMenuItemIdentifierDownloadLinkedFile", "downloadLink"},
      {"WKMenuItemIdentifierDownloadMedia", "downloadMedia"},
      {"WKMenuItemIdentifierGoBack", "back"},
      {"WKMenuItemIdentifierGoForward", "forward"},
      {"WKMenuItemIdentifierInspectElement", "inspect"},
      {"WKMenuItemIdentifierLookUp", "lookUp"},
      {"WKMenuItemIdentifierOpenFrameInNewWindow", "openFrameInNewWindow"},
      {"WKMenuItemIdentifierOpenImageInNewWindow", "openImageInNewWindow"},
      {"WKMenuItemIdentifierOpenLink", "openLink"},
      {"WKMenuItemIdentifierOpenLinkInNewWindow", "openLinkInNewWindow"},
      {"WKMenuItemIdentifierOpenMediaInNewWindow", "openMediaInNewWindow"},
      {"WKMenuItemIdentifierPaste", "paste"},
      {"WKMenuItemIdentifierReload", "reload"},
      {"WKMenuItemIdentifierSearchWeb", "searchWeb"},
      {"WKMenuItemIdentifierShowHideMediaControls", "mediaControls"},
      {"WKMenuItemIdentifierToggleFullScreen", "mediaFullScreen"},
      {"WKMenuItemIdentifierShareMenu", "share"},
  };
  return names;
}

// Names of the items WebKit forwards with forwardContextMenuAction:, by tag.
const char* const kContextTagNames[23] = {
    "",     "openLinkInNewWindow", "downloadLink", "copyLink", "openImageInNewWindow", "downloadImage",
    "copyImage", "openFrameInNewWindow", "copy", "back", "forward", "stop", "reload", "cut", "paste",
    "spellingGuess", "", "", "", "", "", "searchWeb", "lookUp",
};

const std::map<std::string, std::string>& editCommands() {
  static const std::map<std::string, std::string> names = {
      {"cut:", "cut"},     {"copy:", "copy"},           {"paste:", "paste"}, {"pasteAsPlainText:", "pasteAndMatchStyle"},
      {"delete:", "delete"}, {"selectAll:", "selectAll"}, {"undo:", "undo"},   {"redo:", "redo"},
  };
  return names;
}

const std::string kPrefix = "WKMenuItemIdentifier";

// Set by installContextMenuHook and never cleared; while false, willOpenMenu leaves the menu as it
// is after the superclass call.
bool hookInstalled = false;
// The window whose rebuilt menu is open or was open last (held weakly: a
// window torn down since is gone), and the owner of its items.
std::weak_ptr<window> contextWindow;
// Zero until the first rebuild. Each later rebuild drops the previous owner before taking a new
// one, so the items of one menu are tracked at a time.
int64_t contextOwner = 0;

std::string itemIdentifier(id item) {
  return respondsTo(item, "identifier") ? stringFromNS(sendID(item, "identifier")) : "";
}

// The item's action selector (nil for none); selectors are interned, so
// they compare by value.
SEL actionOf(id item) { return reinterpret_cast<SEL>(send(item, "action").r0); }

std::vector<id> menuItems(id menu) { return arrayItems(sendID(menu, "itemArray")); }

// One rebuild: the described natives and their descriptions by number.
struct contextFill {
  window* w = nullptr;
  // Borrowed, like the pointers in described: the natives vector and the record's items must both
  // outlive the fill.
  const std::vector<id>* natives = nullptr;
  std::map<int64_t, const platform::MenuItem*> described;

  // Descends into submenus, so an item the answer moves to another level still finds its original
  // description.
  void index(const std::vector<std::shared_ptr<platform::MenuItem>>& items) {
    for (const auto& it : items) {
      if (!it) continue;
      described[it->Native] = it.get();
      if (it->Submenu) index(it->Submenu->Items);
    }
  }

  // Adds the visible items in the answer's order; hidden and null ones are left out. Native counts
  // from 1, so Native 3 picks natives[2]. A number of zero or less, or one beyond the vector,
  // makes it an application item.
  void fill(id menu, const std::vector<std::shared_ptr<platform::MenuItem>>& items) {
    for (const auto& it : items) {
      if (!it || !it->Visible) continue;
      if (it->Native <= 0 || static_cast<size_t>(it->Native) > natives->size())
        send(menu, "addItem:", app(*it));
      else
        send(menu, "addItem:", native((*natives)[static_cast<size_t>(it->Native - 1)], *it));
    }
  }

  // Returns the same native object, so its action and target survive the move. Label, check mark
  // and accelerator are written only where they differ from the description, which leaves
  // untouched values exactly as WebKit set them.
  id native(id n, const platform::MenuItem& it) {
    if (it.Type == platform::MenuItemType::Separator) return n;
    auto d = described.find(it.Native);
    if (d == described.end()) return n;
    const platform::MenuItem& was = *d->second;
    if (it.Label != was.Label) send(n, "setTitle:", nsString(it.Label));
    send(n, "setEnabled:", boolArg(it.Enabled));
    if (it.Checked != was.Checked) send(n, "setState:", int64_t{it.Checked ? 1 : 0});
    if (it.Accelerator != was.Accelerator) {
      keyEquiv k = keyEquivalent(it.Accelerator);
      send(n, "setKeyEquivalent:", nsString(k.key));
      send(n, "setKeyEquivalentModifierMask:", k.mask);
    }
    id sub = sendID(n, "submenu");
    if (sub && it.Submenu) {
      // An unchanged submenu is not emptied. A changed one can be emptied safely for its items
      // because natives still holds a retain on each. If the answer carries no submenu, the native
      // one stays.
      if (was.Submenu && !unchanged(it.Submenu->Items, was.Submenu->Items)) {
        send(sub, "removeAllItems");
        fill(sub, it.Submenu->Items);
      }
    }
    return n;
  }

  // Compares position by position, so a reordering counts as a change: natives 4, 5 against 5, 4
  // already differ at index 0. An application item (Native 0), a hidden item or a null one also
  // forces the rebuild.
  static bool unchanged(const std::vector<std::shared_ptr<platform::MenuItem>>& now,
                        const std::vector<std::shared_ptr<platform::MenuItem>>& was) {
    if (now.size() != was.size()) return false;
    for (size_t i = 0; i < now.size(); i++) {
      const platform::MenuItem* a = now[i].get();
      const platform::MenuItem* b = was[i].get();
      if (!a || !b) return false;
      if (a->Native == 0 || a->Native != b->Native || !a->Visible || a->Label != b->Label || a->Enabled != b->Enabled ||
          a->Checked != b->Checked || a->Accelerator != b->Accelerator)
        return false;
      if (static_cast<bool>(a->Submenu) != static_cast<bool>(b->Submenu)) return false;
      if (a->Submenu && !unchanged(a->Submenu->Items, b->Submenu->Items)) return false;
    }
    return true;
  }

  id app(const platform::MenuItem& it) {
    if (it.Type == platform::MenuItemType::Separator) {
      id sep = sendID(reinterpret_cast<id>(objcClass("NSMenuItem")), "separatorItem");
      track(contextOwner, it.ID, sep);
      return sep;
    }
    // The copy goes to buildItem without its submenu, because the children are added through fill
    // below, which also accepts native items nested under an application item.
    platform::MenuItem plain = it;
    plain.Submenu = nullptr;
    id built = buildItem(&plain, contextOwner);
    if (it.Submenu) {
      id m = sendID(sendID(reinterpret_cast<id>(objcClass("NSMenu")), "alloc"), "initWithTitle:", nsString(it.Label));
      send(m, "autorelease");
      // With auto-enabling on, AppKit would recompute each item's enabled state and override the
      // values set here.
      send(m, "setAutoenablesItems:", boolArg(false));
      fill(m, it.Submenu->Items);
      // An item with a submenu only opens it, so it reports no click of its own.
      send(built, "setAction:", nullptr);
      send(built, "setTarget:", nullptr);
      send(built, "setSubmenu:", m);
    } else if (actionOf(built) == sel("ruvoMenuItemClicked:")) {
      // Sends the click to contextItemClicked, which finds the window through contextWindow. Items
      // that buildItem gave another action keep it.
      send(built, "setAction:", sel("ruvoContextItemClicked:"));
    }
    return built;
  }
};

window* windowOfWebView(id view) {
  Backend* b = currentBackend();
  if (!b) return nullptr;
  auto it = b->byWebView.find(view);
  return it == b->byWebView.end() ? nullptr : it->second;
}

// The superclass runs first, so the menu is described after its changes. The rebuild needs a
// known, open window, the installed hook and a handler that takes context menus.
void willOpenMenu(id self, SEL s, id menu, id event) {
  sendSuper(self, "RuvoWebView", s, {word(menu), word(event)});
  window* w = windowOfWebView(self);
  if (!w || w->closed || !hookInstalled || !w->h->HandlesContextMenu()) return;
  contextMenu(w, menu, event);
}

// Clears nothing: contextWindow and contextOwner stay valid for a click until the next rebuild
// replaces them.
void didCloseMenu(id self, SEL s, id menu, id event) { sendSuper(self, "RuvoWebView", s, {word(menu), word(event)}); }

}  // namespace

std::vector<MethodDef> contextMenuMethods() {
  return {method("willOpenMenu:withEvent:", willOpenMenu), method("didCloseMenu:withEvent:", didCloseMenu)};
}

void installContextMenuHook() { hookInstalled = true; }

// One matching top-level item is enough; submenus are not searched. The rfind at position 0 tests
// for a leading prefix.
bool webKitMenu(id menu) {
  for (id item : menuItems(menu)) {
    if (actionOf(item) == sel("forwardContextMenuAction:")) return true;
    if (itemIdentifier(item).rfind(kPrefix, 0) == 0) return true;
  }
  return false;
}

// The identifier is tried first: a listed one gives its short name, an unlisted one with WebKit's
// prefix is returned as it stands. Only then do the action and tag decide, so a forwarded item
// with tag 9 becomes "back", and lastly the edit selectors.
std::string contextItemName(id item) {
  std::string ident = itemIdentifier(item);
  auto row = webKitItemNames().find(ident);
  if (row != webKitItemNames().end()) return row->second;
  if (ident.rfind(kPrefix, 0) == 0) return ident;
  SEL action = actionOf(item);
  if (!action) return "";
  if (action == sel("forwardContextMenuAction:")) {
    int64_t tag = sendInt(item, "tag");
    // The range check keeps the index inside the 23-entry table; tag 0 and the gaps give an empty
    // name.
    return tag >= 1 && tag <= 22 ? kContextTagNames[tag] : "";
  }
  for (const auto& [selector, name] : editCommands())
    if (action == sel(selector)) return name;
  return "";
}

std::vector<std::shared_ptr<platform::MenuItem>> describeContextMenu(id menu, std::vector<id>& natives) {
  std::vector<std::shared_ptr<platform::MenuItem>> out;
  for (id n : menuItems(menu)) {
    // Appended before the submenu is visited, so a parent is numbered ahead of its children. For
    // items A, B holding C, and D, the numbers are 1, 2, 3 and 4.
    natives.push_back(retain(n));
    auto it = std::make_shared<platform::MenuItem>();
    it->Native = static_cast<int64_t>(natives.size());
    it->Enabled = sendBool(n, "isEnabled");
    it->Visible = !sendBool(n, "isHidden");
    if (sendBool(n, "isSeparatorItem")) {
      it->Type = platform::MenuItemType::Separator;
      out.push_back(std::move(it));
      continue;
    }
    it->Label = stringFromNS(sendID(n, "title"));
    it->Name = contextItemName(n);
    bool on = sendInt(n, "state") == 1;
    it->Checked = on;
    if (on) it->Type = platform::MenuItemType::Checkbox;
    if (id sub = sendID(n, "submenu")) {
      auto m = std::make_shared<platform::Menu>();
      m->Items = describeContextMenu(sub, natives);
      it->Submenu = std::move(m);
      // Set after the checkbox case, so a checked item with a submenu is typed as Submenu while
      // Checked stays true.
      it->Type = platform::MenuItemType::Submenu;
    }
    out.push_back(std::move(it));
  }
  return out;
}

void contextMenu(window* w, id menu, id event) {
  if (!webKitMenu(menu)) return;
  // Declared outside the pool block so that the release loop at the end runs on the early return
  // for a default answer too.
  std::vector<id> natives;
  withPool([&] {
    platform::ContextMenu record;
    record.Items = describeContextMenu(menu, natives);
    int64_t type = event ? sendInt(event, "type") : 0;
    // A null event gives type 0 and fails this test, so the location is read only for the listed
    // types.
    if ((type >= 1 && type <= 4) || type == 25 || type == 26) {
      record.Pointer = true;
      NSPoint inWindow = sendTyped<NSPoint>(event, sel("locationInWindow"));
      NSPoint p = sendTyped<NSPoint, NSPoint, id>(w->web, sel("convertPoint:fromView:"), inWindow, nullptr);
      record.X = p.X;
      // The record measures Y from the top. In an unflipped view 240 high, a point at 190 becomes
      // 50.
      record.Y = sendBool(w->web, "isFlipped") ? p.Y : sendTyped<NSRect>(w->web, sel("bounds")).Size.Height - p.Y;
    }
    platform::ContextMenuResponse answer = w->h->ContextMenu(record);
    if (answer.Default) return;
    // Reached only when the answer replaces the menu; a default answer keeps the earlier owner and
    // window. The new owner must exist before fill, which registers application items under it.
    if (contextOwner) dropOwner(contextOwner);
    contextOwner = newOwner();
    contextWindow = w->self;
    contextFill f;
    f.w = w;
    f.natives = &natives;
    f.index(record.Items);
    send(menu, "removeAllItems");
    if (answer.Menu) f.fill(menu, answer.Menu->Items);
    // Nothing was added, so tracking is cancelled from a posted task, after this callback has
    // returned. The extra retain keeps the menu alive until then, and is given back at once when
    // there is no backend to post to.
    if (sendInt(menu, "numberOfItems") == 0) {
      id m = retain(menu);
      if (Backend* b = currentBackend())
        b->post([m] {
          send(m, "cancelTrackingWithoutAnimation");
          release(m);
        });
      else
        release(m);
    }
  });
  for (id n : natives) release(n);
}

// Does nothing once the window is gone or closed. The sender's tag is passed to the handler as the
// item's id.
void contextItemClicked(id sender) {
  std::shared_ptr<window> w = contextWindow.lock();
  if (!w || w->closed) return;
  w->h->MenuItemClicked(sendInt(sender, "tag"));
}

}  // namespace ruvo::darwin
