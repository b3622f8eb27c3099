// The side rail in the App: built once with the App's services, fed every
// frame with the session's folder and the host's servers, and drawn in the
// rail slot of the centre row.
#include <memory>
#include <string>

#include "internal/app/app.h"
#include "internal/kit/basic.h"
#include "internal/logic/tree.h"
#include "internal/wire/rail.h"

namespace nadro::app {

namespace rail = screens::rail;

// The callbacks capture this and d.Runner is a bare pointer into tasks_, so the rail must not
// outlive the App or its task runner.
void App::initRail() {
  rail::Deps d;
  if (opts_.Client) d.Gateway = wire::NewRailGateway(*opts_.Client);
  // The App's store outlives the rail, which the App owns.
  d.Settings = std::shared_ptr<logic::Storage>(std::shared_ptr<void>(), &Prefs());
  d.Runner = tasks_.get();
  d.Hub = wire::NewRailHub(opts_.Hub);
  d.OpenEmbed = [this](const rail::Embed& e) { openRailEmbed(e.Kind, e.Title, e.URL, e.Path, e.Ref); };
  d.SetCollapsed = [this](bool collapsed) { setRailCollapsed(collapsed); };
  // Looked up on each call, so the rail follows later changes to the bindings; a null result
  // becomes an empty set.
  d.Bindings = [this] {
    auto b = bindings();
    return b ? *b : logic::Bindings{};
  };
  d.PickFiles = opts_.Extras.PickUploads;
  d.SavePath = opts_.Extras.SaveDownload;
  d.Reveal = wire::RevealInFileManager;
  rail_ = std::make_unique<rail::Rail>(std::move(d));
}

// Expanding the rail also ends the maximised state, while collapsing it leaves maxd_ as it was.
void App::setRailCollapsed(bool collapsed) {
  railCollapsed_ = collapsed;
  if (!collapsed) maxd_ = false;
  settle_ = 3;
}

void App::openRailEmbed(const std::string& kind, const std::string& title, const std::string& url,
                        const std::string& path, const std::string& ref) {
  // Kept so that railProps can rebuild the same value through embedOf and compare it with the open
  // preview.
  railEmbed_ = rail::Embed{kind, title, url, path, ref};
  embeds_->Open(embedOf(kind, title, url, path, ref));
}

std::string App::shownNodeCwd() const {
  auto keys = activeKeys();
  if (keys.NodeID.empty() || !lv_.Tree) return {};
  auto ref = logic::FindNodeByID(lv_.Tree.get(), keys.NodeID);
  if (!ref) return {};
  // A matched pane decides alone: if its Cwd is empty the result is empty, even when the child has
  // one.
  if (ref->Pane) return ref->Pane->Cwd;
  return ref->Child ? ref->Child->Cwd : std::string();
}

// The first non-empty folder wins: terminal context, shown node, agent status, then the workspace
// root. The root counts only while ActiveHost is empty, so with a host set and the first three
// empty the result is "".
std::string App::railCwd() const {
  if (lv_.TerminalContext && !lv_.TerminalContext->Cwd.empty()) return lv_.TerminalContext->Cwd;
  if (auto cwd = shownNodeCwd(); !cwd.empty()) return cwd;
  if (lv_.Agent && !lv_.Agent->Status.Cwd.empty()) return lv_.Agent->Status.Cwd;
  if (lv_.ActiveHost.empty() && !opts_.Empty && opts_.Workspace) return opts_.Workspace->Root;
  return {};
}

rail::Props App::railProps() const {
  rail::Props p;
  p.Host = lv_.ActiveHost;
  p.Mux = lv_.ActiveMux;
  p.Cwd = railCwd();
  if (lv_.Servers) p.Servers = *lv_.Servers;
  if (lv_.Simulators) p.Simulators = *lv_.Simulators;
  if (lv_.Forwards) p.Forwards = *lv_.Forwards;
  p.LocalLabel = host_;
  p.Now = mo_.now;
  // The rail highlights its own entry only while the preview it asked for
  // is the open one.
  const auto& open = embeds_->Current();
  // railEmbed_ is not cleared when another preview opens; the comparison just fails, and the
  // highlight returns if the same preview is opened again.
  if (railEmbed_ && open &&
      *open == embedOf(railEmbed_->Kind, railEmbed_->Title, railEmbed_->URL, railEmbed_->Path, railEmbed_->Ref))
    p.Embed = railEmbed_;
  return p;
}

void App::railSlotView(ui::Context& c) {
  auto [slot, width] = railSlot();
  bool clip = mo_.rail.Moving(mo_.now);
  auto props = railProps();
  auto outer = ui::Row(c).Key(ui::Key::Of(std::string("rail-slot"))).Width(slot).Shrink(0).MinHeight(0);
  if (clip) outer.ClipX();
  outer.AlignItems(ui::AlignStretch).Children([&] {
    // The inner row keeps its own width whatever the slot's, so a narrower slot cuts the content
    // off during the move instead of squeezing it.
    ui::Row(c).Width(width).Shrink(0).MinHeight(0).AlignItems(ui::AlignStretch).Children([&] {
      if (mo_.railStrip) {
        ui::Box(c).Width(6).Shrink(0);
        rail_->Strip(c, props);
      } else {
        rail_->View(c, props);
      }
    });
  });
}

}  // namespace nadro::app
