// Menu roles: standard labels and accelerators, role submenus, role actions
// and the default menu bar.
#include <array>
#include <map>
#include <mutex>

#include "ruvo/application.h"
#include "ruvo/internal/l10n/l10n.h"
#include "ruvo/internal/platform/surface.h"
#include "ruvo/internal/platform/window.h"
#include "ruvo/menu.h"
#include "ruvo/recent.h"

namespace ruvo {

namespace {

// The key is null for the two roles whose label depends on state, appMenu and close. roleDefaults
// must deal with both before it hands a key to tr.
struct RoleEntry {
  const char* key;    // catalog key; null: special
  const char* accel;  // "" for none
};

// Supplies labels and accelerators only. A role's submenu comes from roleSubmenu and its action
// from performRole, so a new role may need an entry in each.
const std::map<std::string, RoleEntry, std::less<>>& roleTable() {
  static const std::map<std::string, RoleEntry, std::less<>> t = {
      {"appMenu", {nullptr, ""}},
      {"about", {"menuAbout", ""}},
      {"services", {"menuServices", ""}},
      {"hide", {"menuHide", "Cmd+H"}},
      {"hideOthers", {"menuHideOthers", "Alt+Cmd+H"}},
      {"unhide", {"menuShowAll", ""}},
      {"quit", {"menuQuitApp", "Cmd+Q"}},
      {"fileMenu", {"menuFile", ""}},
      {"new", {"menuNew", "CmdOrCtrl+N"}},
      {"open", {"menuOpen", "CmdOrCtrl+O"}},
      {"openRecent", {"menuOpenRecent", ""}},
      {"close", {nullptr, "CmdOrCtrl+W"}},
      {"save", {"menuSave", "CmdOrCtrl+S"}},
      {"saveAs", {"menuSaveAs", "Alt+Shift+Cmd+S"}},
      {"duplicate", {"menuDuplicate", "Shift+Cmd+S"}},
      {"rename", {"menuRename", ""}},
      {"moveTo", {"menuMoveTo", ""}},
      {"revert", {"menuRevertToSaved", ""}},
      {"editMenu", {"menuEdit", ""}},
      {"undo", {"menuUndo", "CmdOrCtrl+Z"}},
      {"redo", {"menuRedo", "Shift+CmdOrCtrl+Z"}},
      {"cut", {"menuCut", "CmdOrCtrl+X"}},
      {"copy", {"menuCopy", "CmdOrCtrl+C"}},
      {"paste", {"menuPaste", "CmdOrCtrl+V"}},
      {"pasteAndMatchStyle", {"menuPasteAndMatchStyle", "Shift+Alt+CmdOrCtrl+V"}},
      {"delete", {"menuDelete", ""}},
      {"selectAll", {"menuSelectAll", "CmdOrCtrl+A"}},
      {"startSpeaking", {"menuStartSpeaking", ""}},
      {"stopSpeaking", {"menuStopSpeaking", ""}},
      {"formatMenu", {"menuFormat", ""}},
      {"bold", {"menuBold", "CmdOrCtrl+B"}},
      {"italic", {"menuItalic", "CmdOrCtrl+I"}},
      {"underline", {"menuUnderline", "CmdOrCtrl+U"}},
      {"strikethrough", {"menuStrikethrough", "Shift+CmdOrCtrl+X"}},
      {"alignLeft", {"menuAlignLeft", "Cmd+{"}},
      {"alignCenter", {"menuCenter", "Cmd+|"}},
      {"alignRight", {"menuAlignRight", "Cmd+}"}},
      {"viewMenu", {"menuView", ""}},
      {"reload", {"menuReload", "CmdOrCtrl+R"}},
      {"forceReload", {"menuForceReload", "Shift+CmdOrCtrl+R"}},
      {"toggleDevTools", {"menuToggleDevTools", "Alt+Cmd+I"}},
      {"resetZoom", {"menuActualSize", "CmdOrCtrl+0"}},
      {"zoomIn", {"menuZoomIn", "CmdOrCtrl+Plus"}},
      {"zoomOut", {"menuZoomOut", "CmdOrCtrl+-"}},
      {"togglefullscreen", {"menuToggleFullScreen", "Ctrl+Cmd+F"}},
      {"windowMenu", {"menuWindow", ""}},
      {"window", {"menuWindow", ""}},
      {"minimize", {"menuMinimize", "CmdOrCtrl+M"}},
      {"zoom", {"menuZoom", ""}},
      {"front", {"menuBringAllToFront", ""}},
      {"help", {"menuHelp", ""}},
  };
  return t;
}

// Must stay in ascending order: nextZoom takes the first match from either end.
constexpr std::array<double, 17> kZoomLevels{0.25, 0.33, 0.5, 0.67, 0.75, 0.8, 0.9, 1,   1.1,
                                             1.25, 1.5,  1.75, 2,   2.5,  3,   4,   5};
// Absorbs rounding in a zoom factor read back from a window. At 1.0999, zooming in goes to 1.25;
// without the tolerance it would stop at 1.1 and seem to do nothing.
constexpr double kZoomTolerance = 0.001;

// Guards docHook. Readers copy what they need and release the lock before calling a handler, so a
// handler may itself call setDocumentHook.
std::mutex docMu;
DocumentHook docHook;

// Guards roleOps, which performRole copies in the same way.
std::mutex opsMu;
RoleWindowOps roleOps;


// Needs a current application: its name is passed as the "app" argument with every key, whether or
// not the text uses it.
std::string tr(const char* key) {
  return l10n::Catalog().Format(shownLocaleTag(), key, {{"app", currentApp().Name()}});
}

// Sets the role alone; the label and accelerator are left for roleDefaults to supply.
MenuItemPtr roleItem(const char* role) {
  auto it = std::make_shared<MenuItem>();
  it->Role = role;
  return it;
}

MenuItemPtr separator() {
  auto it = std::make_shared<MenuItem>();
  it->Type = "separator";
  return it;
}

// A null pointer in the list stands for a separator.
std::vector<MenuItemPtr> items(std::initializer_list<const char*> roles) {
  std::vector<MenuItemPtr> out;
  for (const char* r : roles) out.push_back(r ? roleItem(r) : separator());
  return out;
}

// Roles that go to the document hook and never to the window. "close" is not one of them: linked
// documents change its label, but it still acts on the window.
bool isDocumentRole(const std::string& r) {
  return r == "new" || r == "open" || r == "save" || r == "saveAs" || r == "rename" ||
         r == "revert" || r == "moveTo" || r == "duplicate";
}

// Maps roles to the command names of document.execCommand. Most match, but strikethrough differs
// in case, the alignments become justify commands, and pasteAndMatchStyle shares "paste".
const std::map<std::string, std::string, std::less<>>& execCommands() {
  static const std::map<std::string, std::string, std::less<>> m = {
      {"undo", "undo"},
      {"redo", "redo"},
      {"cut", "cut"},
      {"copy", "copy"},
      {"paste", "paste"},
      {"delete", "delete"},
      {"selectAll", "selectAll"},
      {"pasteAndMatchStyle", "paste"},
      {"bold", "bold"},
      {"italic", "italic"},
      {"underline", "underline"},
      {"strikethrough", "strikeThrough"},
      {"alignLeft", "justifyLeft"},
      {"alignCenter", "justifyCenter"},
      {"alignRight", "justifyRight"},
  };
  return m;
}

}  // namespace

void setDocumentHook(DocumentHook h) {
  std::lock_guard lock(docMu);
  docHook = std::move(h);
}

// The first registered kind is the default. An empty result also tells roleDefaults and
// roleSubmenu that the application has no documents.
std::optional<std::string> defaultDocKind() {
  std::lock_guard lock(docMu);
  if (docHook.kinds.empty()) return std::nullopt;
  return docHook.kinds.front();
}

// Copies of the role handler and the open handler, in that order. The number of kinds decides:
// with none registered the result is empty even if handlers were set.
std::optional<std::pair<std::function<void(const MenuRole&, ruvo::Window*)>,
                        std::function<void(const std::string&)>>>
linkedDocuments() {
  std::lock_guard lock(docMu);
  if (docHook.kinds.empty()) return std::nullopt;
  return std::make_pair(docHook.roleHandler, docHook.openHandler);
}

void setRoleWindowOps(RoleWindowOps ops) {
  std::lock_guard lock(opsMu);
  roleOps = std::move(ops);
}


// Returns label and accelerator. A role missing from the table gets its own name as label and no
// accelerator.
std::pair<std::string, std::string> roleDefaults(const MenuRole& role) {
  const auto& t = roleTable();
  auto it = t.find(role);
  if (it == t.end()) return {role, ""};
  if (role == "appMenu") return {currentApp().Name(), ""};
  if (role == "close")
    return {tr(defaultDocKind() ? "menuClose" : "menuCloseWindow"), it->second.accel};
  return {tr(it->second.key), it->second.accel};
}

// Builds fresh items on each call, so a result reflects the document hook and the recent list at
// that moment. Roles without a submenu give nullopt, not an empty list.
std::optional<std::vector<MenuItemPtr>> roleSubmenu(const MenuRole& role) {
  if (role == "appMenu")
    return items({"about", nullptr, "services", nullptr, "hide", "hideOthers", "unhide", nullptr,
                  "quit"});
  if (role == "fileMenu") {
    if (defaultDocKind())
      return items({"new", "open", "openRecent", nullptr, "close", "save", "duplicate", "rename",
                    "moveTo", "revert"});
    return items({"close"});
  }
  if (role == "editMenu") {
    // The trailing null puts a separator before the Speech item appended below.
    auto out = items({"undo", "redo", nullptr, "cut", "copy", "paste", "pasteAndMatchStyle",
                      "delete", "selectAll", nullptr});
    // Speech is not a role, so its label has to be translated here.
    auto speech = std::make_shared<MenuItem>();
    speech->Label = tr("menuSpeech");
    speech->Submenu = items({"startSpeaking", "stopSpeaking"});
    out.push_back(speech);
    return out;
  }
  if (role == "viewMenu")
    return items({"reload", "forceReload", "toggleDevTools", nullptr, "resetZoom", "zoomIn",
                  "zoomOut", nullptr, "togglefullscreen"});
  if (role == "formatMenu")
    return items({"bold", "italic", "underline", "strikethrough", nullptr, "alignLeft",
                  "alignCenter", "alignRight"});
  if (role == "windowMenu") return items({"minimize", "zoom", nullptr, "front"});
  if (role == "openRecent") return recentMenuItems();
  return std::nullopt;
}

// Steps to the neighbouring level: from 1, in gives 1.1 and out gives 0.9; from 1.05, out gives 1.
// At or beyond an end the result is that end, so 5 zoomed in stays 5.
double nextZoom(double z, bool in) {
  if (in) {
    for (double l : kZoomLevels)
      if (l > z + kZoomTolerance) return l;
    return kZoomLevels.back();
  }
  // Walks down from the largest level, so the first one below z is the nearest.
  for (auto it = kZoomLevels.rbegin(); it != kZoomLevels.rend(); ++it)
    if (*it < z - kZoomTolerance) return *it;
  return kZoomLevels.front();
}

// The order of the checks matters: document roles and quit work with a null window, so they come
// before the test for one. Roles that match no branch do nothing.
void performRole(const MenuRole& role, ruvo::Window* w) {
  if (role.empty()) return;
  if (isDocumentRole(role)) {
    // The handler may receive a null window. Without linked documents the role is dropped and does
    // not fall through to the window actions.
    if (auto docs = linkedDocuments(); docs && docs->first) docs->first(role, w);
    return;
  }
  Application& app = currentApp();
  if (role == "quit") {
    app.Quit();  // posts the quit sequence to the main-thread queue
    return;
  }
  if (!w || !app.services().nativeWindow) return;
  platform::Window* native = app.services().nativeWindow(w);
  if (!native) return;
  RoleWindowOps ops;
  {
    // Copied so that the callbacks below run without the lock held.
    std::lock_guard lock(opsMu);
    ops = roleOps;
  }
  // A window counts as content only if the hook is set and says so. Such windows ignore reload and
  // zoom roles and receive edit roles as events.
  bool content = ops.isContent && ops.isContent(w);
  if (content && (role == "reload" || role == "forceReload" || role == "zoomIn" ||
                  role == "zoomOut" || role == "resetZoom"))
    return;
  // Once a connection exists the role ends here, even if no toggle is available; the native
  // developer tools further down serve the other windows.
  if (role == "toggleDevTools" && ops.hasConn && ops.hasConn(w)) {
    if (ops.connToggleDevTools)
      if (auto toggle = ops.connToggleDevTools(w)) toggle();
    return;
  }
  if (auto ec = execCommands().find(role); ec != execCommands().end()) {
    if (content) {
      platform::SurfaceEvent e;
      e.Kind = platform::SurfaceEventKind::EditCommand;
      // Carries the role name, not the execCommand name, so pasteAndMatchStyle stays distinct from
      // paste here.
      e.Text = role;
      if (ops.surfaceEvent) ops.surfaceEvent(w, e);
    } else {
      // For alignCenter this evaluates document.execCommand("justifyCenter"). The text comes from
      // the fixed table, so it needs no escaping.
      native->Eval("document.execCommand(\"" + ec->second + "\")");
    }
    return;
  }
  // The new factor is set before zoomChanged runs, so a callback that reads the window's zoom sees
  // the new value.
  auto zoomed = [&](double z) {
    native->SetZoom(z);
    if (ops.zoomChanged) ops.zoomChanged(w);
  };
  if (role == "close") {
    if (ops.close) {
      // When the window has a host, the host is closed in its place; otherwise the window itself
      // is.
      ruvo::Window* target = w;
      if (app.services().hostWindow)
        if (ruvo::Window* host = app.services().hostWindow(w)) target = host;
      ops.close(target);
    }
  } else if (role == "zoom") {
    if (native->IsMaximized())
      native->Unmaximize();
    else
      native->Maximize();
  } else if (role == "minimize") {
    native->Minimize();
  } else if (role == "reload") {
    native->Reload(false);
  } else if (role == "forceReload") {
    native->Reload(true);
  } else if (role == "zoomIn") {
    zoomed(nextZoom(native->Zoom(), true));
  } else if (role == "zoomOut") {
    zoomed(nextZoom(native->Zoom(), false));
  } else if (role == "resetZoom") {
    zoomed(1);
  } else if (role == "toggleDevTools") {
    if (native->IsDevToolsOpened())
      native->CloseDevTools();
    else
      native->OpenDevTools();
  } else if (role == "togglefullscreen") {
    native->SetFullScreen(!native->IsFullScreen());
  }
}

// The items carry roles only; roleDefaults and roleSubmenu hold the labels and contents that
// belong to them.
MenuPtr defaultMenu() {
  return NewMenu(items({"appMenu", "fileMenu", "editMenu", "viewMenu", "windowMenu"}));
}

}  // namespace ruvo
