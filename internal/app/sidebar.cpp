// The navigation sidebar in the App: its construction over the App's stores
// (its daemon requests over the gateway client, internal/wire), its frame
// inside the drawer, and the App's reaction to its picks.

#include "internal/app/app.h"
#include "internal/wire/live_adapters.h"
#include "internal/wire/sidebar.h"

namespace nadro::app {

namespace sidebar = screens::sidebar;

namespace {

// The sidebar as the session screen's workspace creator; the block may
// outlive the App's sidebar, which then makes nothing (the sidebar's
// context is done once it has gone).
class sidebarCreator final : public screens::session::WorkspaceCreator {
 public:
  explicit sidebarCreator(sidebar::Sidebar& s) : s_(s), ctx_(s.Ctx()) {}
  bool CanCreateWorkspace(const std::string& host, const std::string& mux) const override {
    return !ctx_.Done() && s_.CanCreateWorkspace(host, mux);
  }
  bool CreatingWorkspace(const std::string& host, const std::string& mux) const override {
    return !ctx_.Done() && s_.CreatingWorkspace(host, mux);
  }
  void NewWorkspace(const std::string& host, const std::string& mux) override {
    if (!ctx_.Done()) s_.NewWorkspace(host, mux);
  }

 private:
  sidebar::Sidebar& s_;
  base::Context ctx_;
};

// A handle to an object the App owns and that outlives the sidebar.
template <typename T>
std::shared_ptr<T> borrowed(T* p) {
  return std::shared_ptr<T>(std::shared_ptr<void>(), p);
}

}  // namespace

void App::initSidebar() {
  if (!opts_.Live && !opts_.SidebarInput) return;
  sidebar::Options o;
  if (opts_.Client) o.Client = std::make_shared<wire::GatewayDaemon>(*opts_.Client);
  if (opts_.Live) o.Live = wire::SidebarLive(*opts_.Live);
  o.Settings = borrowed(dlg_.prefs);
  o.Stores.Prefs = dlg_.sidebar;
  o.Stores.Surfaces = dlg_.surfaces;
  o.Stores.Shortcuts = borrowed(dlg_.shortcuts);
  o.Runner = tasks_.get();
  o.OnSelect = [this](const sidebar::Selection& s) { onPick(s); };
  o.OnOpenSettings = [this] { Do("openSettings"); };
  o.OnOpenHost = [this] { Do("openHostSheet"); };
  o.OnHome = [this] { Do("connect"); };
  o.Version = opts_.Version;
  // Its times of day are wall times: the system clock (the frame clock
  // runs on the steady clock).
  side_ = std::make_unique<sidebar::Sidebar>(std::move(o));
  sidebarW_ = side_->Width();
  if (opts_.Session) opts_.Session->SetWorkspaceCreator(std::make_shared<sidebarCreator>(*side_));
}

void App::onPick(const sidebar::Selection& s) {
  picked_ = s;
  navigate(s.Host, s.Mux,
           screens::session::Target{.View = s.View,
                                    .NodeID = s.NodeID,
                                    .Source = s.Source,
                                    .SessionID = s.SessionID,
                                    .PaneID = s.PaneID});
  if (opts_.OnSelect) opts_.OnSelect(s);
}

void App::navigate(const std::string& host, const std::string& mux, const screens::session::Target& t) {
  if (opts_.Live && (host != lv_.ActiveHost || mux != lv_.ActiveMux)) {
    tabs_.Navigate(chromeEnv(), logic::HostTarget{host, mux}, [this, t] { show(t); });
    return;
  }
  show(t);
}

void App::show(const screens::session::Target& t) {
  shown_ = t;
  if (opts_.Session) opts_.Session->Show(t);
  syncHistory();
}

sidebar::ActiveKeys App::activeKeys() const {
  if (opts_.Session) {
    auto k = opts_.Session->ActiveKeys();
    return {k.PaneID, k.SessionID, k.NodeID};
  }
  return picked_ ? picked_->ActiveKeys() : sidebar::ActiveKeys{};
}

sidebar::Input App::sidebarInput(const sidebar::ActiveKeys& keys) const {
  if (opts_.SidebarInput) return opts_.SidebarInput(lv_, keys);
  sidebar::Input in = sidebar::FromLive(keys, lv_);
  in.LocalLabel = localLabel();
  std::tie(in.HostDot, in.AppDot) = footerDots();
  return in;
}

void App::workspaceSidebar(ui::Context& c) {
  sidebar::ActiveKeys keys = activeKeys();
  drawnKeys_ = keys;
  side_->View(c, sidebarInput(keys));
  // The user may have dragged the sidebar's edge.
  if (side_->Width() != sidebarW_) {
    sidebarW_ = side_->Width();
    settle_ = 3;
  }
}

void App::drawer(ui::Context& c, float d, float fade) {
  ui::Element box = ui::Row(c)
                        .Width(sidebarW_ * d)
                        .Shrink(0)
                        .MinHeight(0)
                        .AlignItems(ui::AlignStretch)
                        .Opacity(fade);
  // The sidebar keeps its whole width, its right edge on the drawer's, so
  // that it slides in from the left edge as the drawer widens.
  box.Justify(ui::AlignEnd);
  if (d < 1) box.ClipX();
  box.Children([&] {
    ui::Row(c).Width(sidebarW_).Shrink(0).AlignItems(ui::AlignStretch).Children([&] {
      if (side_)
        workspaceSidebar(c);
      else
        localSidebar(c);
    });
  });
}

void App::followActive(ui::Context& c) {
  // A pick made while this frame was built changed the keys after the
  // sidebar was drawn: draw its new active row on the next frame.
  if (side_ && activeKeys() != drawnKeys_) c.AnimationFrame();
}

}  // namespace nadro::app
