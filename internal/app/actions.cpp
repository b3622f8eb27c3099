// The App's own actions and the shortcut dispatch of every frame: the
// rebindable shortcuts in their fixed order, then the fixed keys of the
// sidebar rows and the font zoom.

#include <string>
#include <utility>

#include "internal/app/app.h"
#include "internal/logic/window_glass.h"

namespace nadro::app {

namespace keys = ui::keys;

void App::registerDefaults() {
  Handle("toggleSidebar", [this] { toggleSidebar(); });
  Handle("toggleRail", [this] { toggleRail(); });
  // The strip's actions; a new tab without a live store is a new local
  // terminal.
  for (const std::string& id : screens::chrome::Strip::Actions())
    Handle(id, [this, id] {
      if (!tabs_.Do(chromeEnv(), id) && id == "newTab") newSession();
    });
  Handle("maximize", [this] { toggleMaximize(); });
  // The rail's tabs, and the preview panel: closes the open preview or
  // reopens the last one.
  for (auto [id, tab] : {std::pair{"railWeb", screens::rail::kTabWeb}, std::pair{"railFiles", screens::rail::kTabFiles},
                         std::pair{"railDiff", screens::rail::kTabDiff}})
    Handle(id, [this, tab = std::string(tab)] { rail_->Show(tab); });
  Handle("togglePreview", [this] { embeds_->TogglePreview(); });
  Handle("settings", [this] { Do("openSettings"); });
  Handle("toggleSidebarMode", [this] { toggleSidebarMode(); });
  Handle("collapseTree", [this] { expandTree(false); });
  Handle("expandTree", [this] { expandTree(true); });
  Handle("focusInput", [this] { focusInput(); });
  Handle("toggleView", [this] {
    if (opts_.Session) opts_.Session->ToggleView();
  });
  registerShortcuts();
}

void App::registerShortcuts() {
  // Rows move only while the drawer is open and the centre is not
  // maximised. Without a navigation sidebar there are no rows to step: the
  // ids stay unregistered, so menus and the palette do not offer them.
  if (side_) {
    auto stepRow = [this](int delta) {
      if (!sidebarHidden_ && !maxd_) side_->StepRow(delta);
    };
    Handle("sidebarPrevRow", [stepRow] { stepRow(-1); });
    Handle("sidebarNextRow", [stepRow] { stepRow(+1); });
  }
  for (const char* id : {"fontBigger", "fontSmaller", "fontReset"})
    Handle(id, [this, id] { logic::ApplyFontZoom(*dlg_.terminal, id); });
}

std::shared_ptr<const logic::Bindings> App::bindings() const { return dlg_.shortcuts->Bindings(); }

void App::registryShortcuts(ui::Context& c) {
  auto b = bindings();
  for (const auto& info : logic::ShortcutActions()) {
    auto it = b->find(info.Action);
    if (it == b->end()) continue;
    auto k = logic::ChordToUI(it->second);
    if (k && c.Shortcut(k->Mods, k->Key) && actions_.count(info.Action)) Do(std::string(info.Action));
  }
  struct fixed {
    ui::Modifiers mods;
    ui::KeyboardKey key;
    const char* id;
  };
  static const fixed kFixed[] = {
      {ui::ModCommand | ui::ModOption, keys::Up, "sidebarPrevRow"},
      {ui::ModCommand | ui::ModOption, keys::Down, "sidebarNextRow"},
      {ui::ModCommand, keys::Equals, "fontBigger"},
      {ui::ModCommand | ui::ModShift, keys::Equals, "fontBigger"},
      {ui::ModCommand, keys::Minus, "fontSmaller"},
      {ui::ModCommand | ui::ModShift, keys::Minus, "fontSmaller"},
      {ui::ModCommand, keys::Digit0, "fontReset"},
  };
  for (const auto& f : kFixed)
    if (c.Shortcut(f.mods, f.key)) Do(f.id);
}

void App::toggleSidebarMode() {
  if (sidebarHidden_ || maxd_) {
    sidebarHidden_ = false;
    maxd_ = false;
    settle_ = 3;
  }
  if (side_)
    side_->ToggleMode();
  else
    sidebarMode_ = sidebarMode_ == 0 ? 1 : 0;
}

void App::expandTree(bool expand) {
  if (side_) {
    side_->ExpandTree(expand);
    return;
  }
  std::string root = opts_.Workspace ? opts_.Workspace->Root : std::string();
  if (expand)
    collapsed_.erase(root);
  else
    collapsed_[root] = true;
}

void App::focusInput() {
  // The block focuses its chat's composer, or its terminal on the next
  // frame; without a block the local terminal takes the focus.
  if (opts_.Session)
    opts_.Session->FocusInput();
  else
    focusTerm_ = true;
}

}  // namespace nadro::app
