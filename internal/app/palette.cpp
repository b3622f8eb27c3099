// The palette's view of the App: what it lists, what it needs to turn a
// pick into a target, the commands of its command mode, and what the App
// does with a picked target.

#include "base/thread_pool.h"
#include "internal/app/app.h"
#include "internal/gateway/admin.h"
#include "internal/gateway/diff.h"
#include "internal/gateway/workspace.h"
#include "internal/i18n/i18n.h"
#include "internal/icons/icons.h"
#include "internal/logic/agent_names.h"
#include "internal/logic/app_menu.h"
#include "internal/logic/space_order.h"

namespace nadro::app {

namespace palette = screens::palette;

namespace {

// Gathers what the palette lists from the live view, the stored preferences and the tabs, and
// carries out what the user picks. paletteInput copies the live view into paletteView_, and
// jumpInput reads that same copy, so a pick is resolved against the state the list was built from.
// Command mode joins preview, workspace and general commands in that order, wrapping menu items
// the App already has. jump then takes one target and either switches tab, opens a preview or
// navigates to a session, with slow requests run through tasks_.
inline constexpr std::string_view kEllipsis = "\u2026";
// How long a preview's port forward may take.
inline constexpr auto kForwardTimeout = std::chrono::seconds(15);

// Cuts by the constant's byte length, since the ellipsis takes several bytes in UTF-8; dropping a
// single char would leave a broken sequence. A label without it comes back unchanged.
std::string withoutEllipsis(std::string label) {
  if (label.ends_with(kEllipsis)) label.resize(label.size() - kEllipsis.size());
  return label;
}

// The pointers refer to entries owned by the view's AllHosts, so they hold only while that data is
// kept. Without AllHosts the list is empty.
std::vector<const logic::AllHostsEntry*> allEntries(const live::View& v) {
  std::vector<const logic::AllHostsEntry*> out;
  if (!v.AllHosts) return out;
  out.reserve(v.AllHosts->Entries.size());
  for (const auto& e : v.AllHosts->Entries) out.push_back(&e);
  return out;
}

}  // namespace

// Splits the accelerator at each plus sign: the first part must be CmdOrCtrl, the last is the key
// and those between are modifiers. "CmdOrCtrl+Alt+K" becomes Mod and Alt with key "K", while
// "Alt+K" or a bare "K" gives no chord.
std::optional<logic::Chord> acceleratorChord(std::string_view accel) {
  std::vector<std::string_view> parts;
  for (size_t at = 0;;) {
    size_t plus = accel.find('+', at);
    parts.push_back(accel.substr(at, plus == std::string_view::npos ? std::string_view::npos : plus - at));
    if (plus == std::string_view::npos) break;
    at = plus + 1;
  }
  if (parts.size() < 2 || parts.front() != "CmdOrCtrl") return std::nullopt;
  logic::Chord c;
  c.Mod = true;
  c.Key = std::string(parts.back());
  // Visits just the parts between first and last, so Alt and Shift may come in either order and a
  // two-part accelerator skips the loop.
  for (size_t i = 1; i + 1 < parts.size(); ++i) {
    if (parts[i] == "Alt") c.Alt = true;
    if (parts[i] == "Shift") c.Shift = true;
  }
  return c;
}

palette::Input App::paletteInput() {
  // The palette keeps pointers into the view until it asks again.
  paletteView_ = lv_;
  // Read from the member copy rather than lv_, so the raw tree and entry pointers below do not
  // depend on lv_, which may be replaced while the palette is open.
  const live::View& v = paletteView_;
  palette::Input in;
  in.Tree = v.Tree.get();
  in.TreeFromDaemon = true;
  in.Surfaces = true;
  in.ActiveHost = v.ActiveHost;
  in.ActiveMux = v.ActiveMux;
  if (v.Servers) in.Servers = *v.Servers;
  if (v.Simulators) in.Simulators = *v.Simulators;
  if (v.Forwards) in.Forwards = *v.Forwards;
  in.LocalLabel = localLabel();
  logic::Storage& prefs = Prefs();
  in.Pins = logic::PinnedAgents(prefs).Pins();
  if (auto names = logic::AgentNames(prefs).Names()) in.Names = *names;
  in.Visits = logic::RecentVisits(prefs);
  in.NewSession = i18n::T("common.newSession");
  in.SSHTunnel = i18n::T("rail.sshTunnel");
  if (opts_.Live)
    if (auto nicks = opts_.Live->HostNicknames()) in.HostNames = *nicks;
  // The entries go in only while the "all" tab is active and its data is there; jumpInput passes
  // them whatever the active tab.
  if (v.Tabs && v.Tabs->ActiveID == "all" && v.AllHosts) {
    in.AllTab = true;
    in.AllEntries = allEntries(v);
  }
  if (opts_.Live) {
    auto [labels, activeTab] = tabs_.Labels(chromeEnv());
    for (const auto& l : labels) in.HostTabs.push_back({l.ID, l.Machine, l.Mux, l.All});
    in.ActiveTab = activeTab;
  }
  return in;
}

// Relies on paletteInput having run before, as that is what fills paletteView_ here.
palette::JumpInput App::jumpInput() const {
  palette::JumpInput in;
  in.Tree = paletteView_.Tree.get();
  in.ActiveHost = paletteView_.ActiveHost;
  in.ActiveMux = paletteView_.ActiveMux;
  in.AllEntries = allEntries(paletteView_);
  // Captures the surfaces pointer by value, not the App, so the callback needs nothing else from
  // here.
  in.RecallSurface = [s = dlg_.surfaces](const std::string& host, const std::string& mux,
                                         const std::vector<std::string>& ids) {
    return s->RecallSurface(host, mux, ids);
  };
  return in;
}

// The file search lists the folder of the rail's diff session (the one
// behind its repository badge) through that session's diff viewer; without
// a client or a session with an address there is none.
palette::FileSource App::paletteFiles() const {
  if (!rail_) return {};
  auto [host, url, git, known] = rail_->FileSource();
  auto client = clientFor(host);
  if (!known || url.empty() || !client) return {};
  palette::FileSource fs;
  // The NUL between host and URL keeps different pairs apart: "a" with "bc" and "ab" with "c"
  // would otherwise share a key.
  fs.Key = host + std::string(1, '\0') + url;
  fs.URL = url;
  // Everything the load needs is held by value, and copies of the function share one client, so it
  // can run without touching the App.
  fs.Load = [url = url, git = git, c = std::make_shared<const gateway::Client>(std::move(*client))](
                const base::Context& ctx) -> base::Result<std::vector<std::string>> {
    auto listed = gateway::NewDiffApp(url, git, c).SourceFiles(ctx);
    if (!listed.ok()) return listed.error();
    return std::move(listed->Files);
  };
  return fs;
}

// Rebuilds the menu tree, children included, with each handler showing the sidebar before it runs.
// Unset handlers stay unset, so an item that did nothing does not turn into one that looks
// runnable. The wrappers hold this, so the items must not outlive the App.
std::vector<kit::MenuItem> App::revealingSidebar(const std::vector<kit::MenuItem>& items) {
  auto reveal = [this] {
    // A sidebar already in view is left alone, and settle_ is touched only when the layout really
    // changes.
    if (sidebarHidden_ || maxd_) {
      sidebarHidden_ = false;
      maxd_ = false;
      settle_ = 3;
    }
  };
  std::vector<kit::MenuItem> out;
  out.reserve(items.size());
  for (const auto& it : items) {
    kit::MenuItem m = it;
    m.Children = revealingSidebar(it.Children);
    if (it.Do) m.Do = [reveal, fn = it.Do] {
        reveal();
        fn();
      };
    if (it.Run) m.Run = [reveal, fn = it.Run](const std::string& text, std::function<void(bool)> finish) {
        reveal();
        fn(text, std::move(finish));
      };
    if (it.Try) m.Try = [reveal, fn = it.Try](std::function<void(base::Error)> finish) {
        reveal();
        fn(std::move(finish));
      };
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<palette::Command> App::generalCommands() {
  auto b = bindings();
  logic::Translate tr = [](std::string_view key) { return i18n::T(key); };
  // Present but empty tab titles: Back and Forward, no numbered tabs.
  logic::AppMenuSpec menuLayout = logic::BuildAppMenuSpec(*b, tr, std::vector<std::string>{});
  std::string section = i18n::T("palette.sectionGeneral");
  std::vector<palette::Command> out;
  // The length test drops IDs such as "tab1" but keeps "tabPrevInGroup". An ID with no registered
  // action is left out too.
  auto add = [&](const logic::AppMenuEntry& e) {
    // The palette does not list itself, the numbered tabs or the font
    // sizes (reached by their keys and the menu).
    if (e.ID == "commands" || (e.ID.size() == 4 && e.ID.starts_with("tab")) || e.ID.starts_with("font") ||
        !actions_.count(e.ID))
      return;
    palette::Command cmd;
    cmd.Section = section;
    cmd.Item.Key = e.ID;
    cmd.Item.Label = withoutEllipsis(e.Label);
    // The action as registered at the time of the click.
    cmd.Item.Do = [this, id = e.ID] { Do(id); };
    // A current binding wins over the menu's accelerator; with neither, the command shows no keys.
    if (auto it = b->find(e.ID); it != b->end())
      cmd.Keys = logic::FormatChord(it->second);
    else if (auto ch = acceleratorChord(e.Accelerator))
      cmd.Keys = logic::FormatChord(*ch);
    out.push_back(std::move(cmd));
  };
  for (const auto& sec : menuLayout.Sections)
    for (const auto& item : sec.Items)
      if (item) add(*item);
  add(menuLayout.Settings);
  // Added by hand after the menu's entries, and without keys.
  if (actions_.count("checkForUpdates")) {
    palette::Command cmd;
    cmd.Section = section;
    cmd.Item.Key = "checkForUpdates";
    cmd.Item.Label = withoutEllipsis(i18n::T("desktopUpdate.menuItem"));
    cmd.Item.Do = [this] { Do("checkForUpdates"); };
    out.push_back(std::move(cmd));
  }
  return out;
}

std::vector<kit::MenuItem> App::previewItems(const screens::embed::Embed& e) {
  std::vector<kit::MenuItem> out;
  if (!e.Path.empty()) {
    kit::MenuItem copy;
    copy.Key = "copy-relative";
    copy.Label = i18n::T("rail.copyRelativePath");
    copy.Icon = icons::Copy;
    copy.Do = [svc = svc_, path = e.Path] { svc.WriteClipboard(path); };
    out.push_back(std::move(copy));
    // Offered only if the open file comes from the rail's current source, because Locate would
    // otherwise look for the path in another folder.
    if (rail_ && !e.URL.empty() && std::get<1>(rail_->FileSource()) == e.URL) {
      kit::MenuItem reveal;
      reveal.Key = "reveal-files";
      reveal.Label = i18n::T("palette.revealInFiles");
      reveal.Icon = icons::FolderOutline;
      reveal.Do = [this, path = e.Path] {
        rail_->Locate(path);
        setRailCollapsed(false);
      };
      out.push_back(std::move(reveal));
    }
  }
  if (e.IsWeb() && !e.URL.empty()) {
    kit::MenuItem url;
    url.Key = "copy-url";
    url.Label = i18n::T("palette.copyUrl");
    url.Icon = icons::Copy;
    url.Do = [svc = svc_, address = e.URL] { svc.WriteClipboard(address); };
    out.push_back(std::move(url));
  }
  for (auto& item : embeds_->MenuItems()) out.push_back(std::move(item));
  return out;
}

std::vector<palette::Command> App::paletteCommands() {
  std::vector<palette::Command> out;
  if (const auto& open = embeds_->Current()) {
    std::string section = i18n::T("palette.sectionPreview") + " \u00B7 " + open->Title;
    for (auto& item : previewItems(*open)) out.push_back({section, std::move(item), {}});
  }
  if (side_) {
    for (const auto& menu : side_->ActiveMenus(sidebarInput(activeKeys()))) {
      std::string section = i18n::T("palette.sectionWorkspace") + " \u00B7 " + menu.Title;
      for (auto& item : revealingSidebar(menu.Items)) out.push_back({section, std::move(item), {}});
    }
  }
  for (auto& c : generalCommands()) out.push_back(std::move(c));
  return out;
}

// The order of checks decides the kind of target: tab, web preview, file, then session. The first
// three return early, so only a session jump closes the open preview, may record a visit and
// reaches OnJump.
void App::jump(const palette::Target& t) {
  if (!t.TabID.empty()) {
    tabs_.Activate(chromeEnv(), t.TabID);
    return;
  }
  // A dev server, forward or simulator opens as a web preview, as the
  // rail's own request; ports on another machine are forwarded first, and a
  // failed forward opens nothing.
  if (t.FilePath.empty() && t.Embed) {
    // Copied because the forward's callback runs after jump has returned, when t may be gone.
    const palette::Embed e = *t.Embed;
    if (t.Ports.empty() || !opts_.Client || t.SourceHost.empty()) {
      openRailEmbed("web", e.Title, e.URL, "", "");
      return;
    }
    std::vector<int> ports(t.Ports.begin(), t.Ports.end());
    tasks_->Start(
        [c = *opts_.Client, host = t.SourceHost, ports](const base::Context& ctx) {
          // One timeout covers the whole list of ports; running out of time counts as a failed
          // forward.
          auto [fctx, cancel] = base::WithTimeout(ctx, kForwardTimeout);
          base::Error err = gateway::ForwardPorts(c, fctx, host, ports);
          cancel();
          return err.ok();
        },
        [this, e](bool forwarded) {
          if (forwarded) openRailEmbed("web", e.Title, e.URL, "", "");
        });
    return;
  }
  // A repository file opens in the preview host; without its address there
  // is nothing to read it from.
  if (!t.FilePath.empty()) {
    if (!t.FileURL.empty()) openRailEmbed("file", t.FilePath, t.FileURL, t.FilePath, "");
    return;
  }

  closeEmbed();
  if (!t.Foreign) logic::RecordVisit(Prefs(), palette::VisitKey(t.Entry));
  auto param = [&t](const char* k) {
    auto it = t.Params.find(k);
    return it == t.Params.end() ? std::string() : it->second;
  };
  screens::session::Target st{.View = param("view"),
                              .NodeID = param("node"),
                              .Source = param("source"),
                              .SessionID = param("session"),
                              .PaneID = t.PaneID};
  std::optional<gateway::Client> client;
  // A target without a focus body gets no client, so a local jump then starts no task.
  if (t.Focus) client = clientFor(t.Host);
  // The focus request runs on the App's runner with copies; Close cancels
  // it.
  auto focus = [client, body = t.Focus, mux = t.Mux](const base::Context& ctx) {
    if (!client || !body) return;
    auto [c, cancel] = base::WithTimeout(ctx, std::chrono::seconds(4));
    (void)gateway::FocusWorkspace(*client, c, body->WorkspaceID, body->TabID, body->Session, body->Window,
                                  body->PaneID, body->AllowParentFallback, mux);
    cancel();
  };
  // A foreign jump navigates in the completion callback, once the focus request has ended; a local
  // one navigates immediately while the request runs alongside.
  if (t.Foreign) {
    // Without an Update the navigation is not shown.
    if (opts_.Update)
      tasks_->Start(focus, [this, host = t.Host, mux = t.Mux, st] { navigate(host, mux, st); });
    else
      tasks_->Start(focus);
  } else {
    if (client) tasks_->Start(focus);
    navigate(t.Host, t.Mux, st);
  }
  // Called before jump returns, so for a foreign target the report precedes the navigation.
  if (opts_.OnJump) opts_.OnJump(t);
}

}  // namespace nadro::app
