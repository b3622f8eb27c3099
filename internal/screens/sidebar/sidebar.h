// The navigation sidebar: the left column of the main window. For the active
// host and multiplexer it lists the workspace tree the daemon reports, as a
// tree of spaces with their tabs, panes and agents or as an inbox of agents
// by status, reports the user's pick to the app and asks the host's
// multiplexer to focus the picked node.
//
// Everything here runs on the UI thread, inside View or inside results the
// window's runner hands back; only the work of a daemon request runs in a
// background task, on copies of what it needs.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/runner.h"
#include "hook/gatewayapi/requests.h"
#include "internal/kit/basic.h"
#include "internal/icons/icons.h"
#include "internal/kit/menu.h"
#include "internal/kit/slide.h"
#include "internal/live/view.h"
#include "internal/logic/agent_names.h"
#include "internal/logic/host_tabs.h"
#include "internal/logic/integrations.h"
#include "internal/logic/memory_storage.h"
#include "internal/logic/panel_drag.h"
#include "internal/logic/pending.h"
#include "internal/logic/shortcuts.h"
#include "internal/logic/sidebar_prefs.h"
#include "internal/logic/space_order.h"
#include "internal/logic/storage.h"
#include "internal/logic/surface_memory.h"
#include "internal/logic/tree.h"
#include "internal/logic/usage.h"
#include "ruvo/ui/ui.h"

namespace nadro::screens::sidebar {

namespace ui = ruvo::ui;
using logic::WorkspaceChild;
using logic::WorkspaceGroup;
using logic::WorkspacePane;
using logic::WorkspaceTree;
using TreePtr = std::shared_ptr<const WorkspaceTree>;
// A space of the frame's snapshot, shared by its rows, their closures and menus.
using GroupPtr = std::shared_ptr<const WorkspaceGroup>;
using WallTime = std::chrono::system_clock::time_point;

// What the session screen currently shows; the row matching it is active.
struct ActiveKeys {
  std::string PaneID;
  std::string SessionID;
  std::string NodeID;
  bool operator==(const ActiveKeys&) const = default;
};

// What the user picked.
struct Selection {
  std::string Host;
  std::string Mux;
  std::string Kind;
  WorkspaceGroup Group;
  WorkspaceChild Child;
  std::optional<WorkspacePane> Pane;
  std::string PaneID;
  std::string View;  // "chat" or "term"
  std::string NodeID;
  std::string Source;
  std::string SessionID;

  // A chat is recognised by its session, a terminal by its node.
  sidebar::ActiveKeys ActiveKeys() const;
};

// A pane the app runs itself (the local machine's terminals), keyed in the
// input by node id or by group id. SessionID is empty without an agent.
struct LocalPane {
  std::string ID;
  std::string Agent;
  std::string SessionID;
  std::string Cwd;
  std::string Branch;
};

// The per-frame input, rebuilt by the app every frame.
struct Input {
  TreePtr Tree;
  bool FromDaemon = false;
  std::map<std::string, LocalPane> Panes;
  ActiveKeys Active;
  std::string Host;
  std::string Mux;
  std::shared_ptr<const logic::UsageReport> Usage;
  bool UsageOff = false;
  bool HostDot = false;
  bool AppDot = false;
  std::shared_ptr<const live::AllHostsView> All;
  std::string LocalLabel;
};

// The input for a live snapshot: its tree, host, multiplexer and usage, the
// all-hosts view only while the All tab is active, and the host dot when
// the doctor reports a failing or warning feature.
Input FromLive(const ActiveKeys& active, const live::View& v);

// A worktree request the daemon refused, with its own message (possibly
// empty); carried by the error a Daemon returns.
struct DaemonRefusal {
  std::string Message;
};
// The host's daemon predates git and worktree requests.
inline const base::Error ErrHookTooOld = base::Error::New("hook-too-old");

// The daemon requests the sidebar makes, each aimed at one host ("" is the
// local machine). Implementations copy the client per request with its host
// set; they run on background threads.
class Daemon {
 public:
  virtual ~Daemon() = default;
  virtual base::Error FocusWorkspace(const base::Context& ctx, const std::string& host, const std::string& mux,
                                     const logic::WorkspaceFocusBody& body) = 0;
  virtual base::Error CloseWorkspace(const base::Context& ctx, const std::string& host, const std::string& mux,
                                     const logic::WorkspaceCloseBody& body) = 0;
  virtual base::Error CreateWorkspace(const base::Context& ctx, const std::string& host, const std::string& mux,
                                      const logic::WorkspaceCreateBody& body) = 0;
  virtual base::Error RenameWorkspace(const base::Context& ctx, const std::string& host, const std::string& mux,
                                      const logic::WorkspaceRenameBody& body) = 0;
  virtual base::Error LaunchWorkspace(const base::Context& ctx, const std::string& host, const std::string& mux,
                                      const logic::WorkspaceLaunchBody& body) = 0;
  // The host's agent integrations.
  virtual base::Result<std::vector<logic::IntegrationRow>> Integrations(const base::Context& ctx,
                                                                        const std::string& host) = 0;
  virtual base::Error MoveWorkspace(const base::Context& ctx, const std::string& host, const std::string& mux,
                                    const logic::WorkspaceMoveBody& body) = 0;
  // The daemon's suggestion for a new git worktree of a space, and its
  // creation (an empty path lets the daemon choose). Failures are
  // ErrHookTooOld or carry a DaemonRefusal.
  virtual base::Result<hook::gatewayapi::WorktreePrepareResult> PrepareWorktree(const base::Context& ctx,
                                                                                const std::string& host,
                                                                                const std::string& mux,
                                                                                const std::string& workspaceID) = 0;
  virtual base::Error CreateWorktree(const base::Context& ctx, const std::string& host, const std::string& mux,
                                     const std::string& workspaceID, const std::string& branch,
                                     const std::string& path) = 0;
};

// What the sidebar asks of the live store beyond its snapshot: the host
// names it shows and edits, the host tabs it closes, and the watches its
// rows open. Calls come from the UI thread, but CloseTabAndActivate, which
// may wait on the network, from a background task.
class Live {
 public:
  virtual ~Live() = default;
  virtual std::string LocalMachineName() = 0;
  virtual std::string LocalHostname() = 0;
  virtual std::shared_ptr<const logic::HostNames> HostNicknames() = 0;
  virtual std::string HostNickname(const std::string& host) = 0;
  virtual void SetHostNickname(const std::string& host, const std::string& name) = 0;
  virtual logic::HostTabsSnapshot TabsState() = 0;
  // Closes the tab and activates its neighbour; false when the switch failed.
  virtual bool CloseTabAndActivate(const std::string& id, const base::Context& ctx) = 0;
  virtual void SetViewed(const std::vector<std::string>& ids) = 0;
  virtual void ExpandChild(const std::string& groupID, const std::string& windowID) = 0;
};

// The app-wide stores the sidebar reads and writes; New fills the missing ones.
struct Stores {
  std::shared_ptr<logic::SidebarModeStore> Mode;
  std::shared_ptr<logic::SidebarPrefsStore> Prefs;
  std::shared_ptr<logic::SpaceOrder> SpaceOrder;
  std::shared_ptr<logic::PinnedAgents> Pins;
  std::shared_ptr<logic::AgentNames> Names;
  std::shared_ptr<logic::SurfaceMemoryStore> Surfaces;
  std::shared_ptr<logic::Shortcuts> Shortcuts;
};

struct Options {
  std::shared_ptr<sidebar::Daemon> Client;  // none: no daemon requests are sent
  std::shared_ptr<sidebar::Live> Live;  // none: no host menus, nothing watched
  std::shared_ptr<logic::Storage> Settings;  // none: in-memory storage
  sidebar::Stores Stores;
  // The window's runner: the daemon requests run on a scope of it, their
  // results come back on the UI thread. Required.
  base::Runner* Runner = nullptr;
  std::function<void(const Selection&)> OnSelect;
  std::function<void()> OnOpenSettings, OnOpenHost, OnHome;
  std::string Version;
  std::function<WallTime()> Now;  // none: the system clock
};

// One openable row of a frame, in drawing order.
struct leafRow {
  std::string node;
  std::string space;
  bool active = false;
  std::function<void()> open;
};
struct leafRows {
  std::vector<leafRow> drawn, next;
  // What the rows' open functions call, kept with them.
  std::vector<std::shared_ptr<const void>> heldDrawn, heldNext;
};

// A node to open as soon as a tree shows it.
struct pendingSelect {
  std::string host, mux, groupID;
  std::optional<std::set<std::string>> groups;  // a new space: the group ids before
  std::string childID;                          // a new pane: its tab
  std::optional<std::set<std::string>> existing;
  int64_t paneCount = 1;
  std::string agent;
  WallTime until{};
};

// The payload of a dragged row: a space (Tab empty) or a tab of a space.
struct dragNode {
  std::string Group;
  std::string Tab;
};

// What a build of the tree allows to be reordered.
struct reorderCtx {
  logic::GroupList ordered;  // none: nothing shown
  // The outline's top-level space ids with their linked worktrees' ids.
  std::vector<std::pair<std::string, std::vector<std::string>>> outline;
  bool canGroups = false;
  bool canTabs = false;
};

// A named agent launched in a new tab.
struct pendingCreated {
  std::string host, mux, groupID;
  std::set<std::string> existing;
  std::string name;
};

// The node a context menu is for.
struct menuTarget {
  GroupPtr Group;
  std::optional<WorkspaceChild> Child;
  std::optional<WorkspacePane> Pane;
  bool AgentRow = false;    // a row of the inbox, the pinned section or the search results
  bool AgentSpace = false;  // the space lists its agents flat
  bool Launch = false;      // the agent dialog starts the agent inside the node
};

// The kinds of rows of the scrolling list; a row's kind is the top byte of
// its shape, so rows not built yet take the height of their kind.
enum rowKind : uint8_t {
  rowSection = 1,
  rowNote,
  rowStatus,
  rowSpace,
  rowTab,
  rowPane,
  rowAgent,
  rowPanesNote,
  rowHost,
  rowHostNote,
  rowAllRow,
};

// One row of the scrolling list, planned before any element is made: the
// list builds only the rows it shows, each from its entry.
struct listEntry {
  ui::Key key;
  uint64_t shape = 0;
  std::function<void(ui::Context&)> build;
};

// Keeps the trees of the All tab's rows alive in closures.
using Hold = std::shared_ptr<const void>;

// The edge of a window over which a pane row (index of count) is hovered:
// the window's upper half of panes gives "above".
std::string windowEdge(size_t index, size_t count, bool lowerHalf);

// The All tab's own state, never stored.
struct allHostsState {
  std::map<std::string, bool> collapsed;        // host "|" mux
  std::map<std::string, bool> groupsCollapsed;  // host "|" mux "|" group id
  bool busy = false;                            // a jump is in flight
  std::map<std::string, logic::PendingMove> pendingMoves;  // by space key
  std::map<std::string, std::shared_ptr<const logic::PendingMove>> pendingMoveIDs;
  // Read once per frame of the list.
  std::string local;
  std::unordered_map<std::string, std::string> nicknames;
  logic::HostTabsSnapshot tabs;
};

// The open agent dialog.
struct agentDialog {
  menuTarget target;
  std::string host, mux, kind;
  std::vector<logic::IntegrationRow> rows;
  logic::AgentUsage usage;
  bool loaded = false;
  std::string agent;
  std::string name;
  std::string state;  // "", "busy" or "failed"
  // The agents offered, most used first, and the one preselected.
  std::vector<std::string> installed() const;
  std::string defaultAgent() const;
};

// The open worktree dialog.
struct worktreeDialog {
  GroupPtr group;
  std::string host, mux;
  std::optional<hook::gatewayapi::WorktreePrepareResult> seed;  // none until the daemon suggested one
  std::string branch, path;
  bool pathEdited = false;
  std::string state = "loading";  // "loading", "" (ready) or "busy"
  std::string err;
  bool focused = false;  // the branch field took its focus once
};

// The text shown for a failed worktree request.
std::string worktreeError(const base::Error& err);

// The folder a new terminal of a space starts in.
std::string groupCwd(const WorkspaceGroup& g);
// The body that creates a tab in a space; none without a kind.
std::optional<logic::WorkspaceCreateBody> createTabBody(std::string_view kind, const WorkspaceGroup& g);

// What the entries of a menu need besides the node.
struct menuEnv {
  std::string Kind;
  std::optional<logic::WorkspaceCapabilities> Caps;
  std::string Host, Mux;
  bool FromDaemon = false;
  bool MuxNames = false;
};

// Whether the tree lets the sidebar change it with action: always for a
// tree not from a daemon or without a kind; else the declared mutations
// (present but empty allows nothing), else the kind's defaults.
bool mutationAllowed(std::string_view kind, const logic::WorkspaceCapabilities* caps, bool fromDaemon,
                     std::string_view action);
// The entries whose mutation the tree allows, in order.
std::vector<kit::MenuItem> gateMutations(std::vector<kit::MenuItem> items, const menuEnv& env);
// The shell command naming a tab or pane the way its multiplexer's command
// line does; ids and session names are quoted for a POSIX shell.
std::optional<std::string> copyMuxIDText(const menuTarget& t, const menuEnv& env);

// One menu for the command palette.
struct NodeMenu {
  std::string Title;
  std::vector<kit::MenuItem> Items;
};

// How a usage meter is drawn: its track segments (from a to b percent, the
// fill covering `fill` percent of the segment) and whether the fill warns.
struct meterSegment {
  double a = 0, b = 0, fill = 0;
  bool operator==(const meterSegment&) const = default;
};
struct meterSpec {
  std::vector<meterSegment> segments;
  bool warn = false;
};
// used is clamped to 0..100 (a figure that is not finite counts as 0); an
// expected value strictly between 0 and 100 splits the track at the pace.
meterSpec meterOf(double used, double expected);
// "just now", "12s ago", "10m ago", "5h ago", "1d ago"; empty for the zero time.
std::string relativeTime(base::Time t, base::Time now);

// The brand row at the sidebar's top (the mark and "Nadro"), which drags the
// window; returns the brand itself, for its click.
ui::Element BrandRow(ui::Context& c);
// The search box: a magnifier, the input bound to *query (Escape clears it)
// under the placeholder while empty; then the chord's parts joined by "+"
// while the query is empty, else a "Clear search" button that clears it.
void SearchBox(ui::Context& c, std::string* query, const std::string& label, const std::string& placeholder,
               const std::string& clearLabel, const std::vector<std::string>& chord);

class Sidebar {
 public:
  explicit Sidebar(Options opts);
  ~Sidebar();
  Sidebar(const Sidebar&) = delete;
  Sidebar& operator=(const Sidebar&) = delete;

  // The column for this frame.
  ui::Element View(ui::Context& c, Input in);
  float Width() const { return float(width_->Value()); }
  const sidebar::Stores& Stores() const { return st_; }
  std::string Mode() const { return st_.Mode->Mode(); }
  void ToggleMode() { st_.Mode->ToggleSidebarMode(); }
  // Expands or collapses every space and multi-pane tab at once.
  void ExpandTree(bool expand);
  // The menus of the node the session screen shows and of its space, for
  // the command palette; none on the All tab, without a tree or an active node.
  std::vector<NodeMenu> ActiveMenus(Input in);
  // The session screen's workspace creator: whether the host's tree lets a
  // workspace be created, whether a creation runs, and starting one.
  bool CanCreateWorkspace(const std::string& host, const std::string& mux) const;
  bool CreatingWorkspace(const std::string& host, const std::string& mux) const;
  void NewWorkspace(const std::string& host, const std::string& mux);
  // Opens the row delta rows away from the active row within its space,
  // wrapping at both ends.
  void StepRow(int delta);
  // The context of the sidebar's work: done once the sidebar has gone or
  // the window's runner has closed.
  base::Context Ctx() const { return tasks_->Ctx(); }

  // ---- shared by the sidebar's parts; exposed for tests ----

  // Runs work in a background task with a 40 s deadline; done (when given)
  // then runs on the UI thread with work's error, and a failure with a
  // non-empty title queues an error toast.
  void call(std::string title, std::function<base::Error(const base::Context&)> work,
            std::function<void(base::Error)> done);
  void sectionLabel(ui::Context& c, std::string_view label, int count, const std::function<void()>& trailing);
  // Plans a row of the list: kinds whose rows may differ in height give
  // each row its own shape (by key) under the kind.
  void emit(std::string key, rowKind kind, std::function<void(ui::Context&)> build);
  void emitSection(std::string label, int count, std::function<void(ui::Context&)> trailing);
  void emitNote(std::string key, std::string text, std::array<float, 4> pad);
  // The planned rows shown as a virtualised list under a clip (the hover
  // highlight is drawn behind the rows and must not leave the list).
  // The active row comes into view when the active node changed, if reveal.
  void rowList(ui::Context& c, std::array<float, 4> pad, bool reveal);
  // The rows planned for the frame's list, the row to bring into view
  // when the active node changes (-1 none) and the list's state.
  std::vector<listEntry> rows_;
  // What the frame's agent rows are made from: their build functions hold
  // only an index here (the tree of a big workspace plans tens of thousands).
  struct agentPlan {
    GroupPtr gp;
    const WorkspaceChild* t = nullptr;
    const WorkspacePane* p = nullptr;
    const LocalPane* rec = nullptr;
    std::shared_ptr<const void> open;  // the row's opener
    logic::SidebarPrefs prefs;
    bool active = false, worktree = false, quiet = false;
  };
  std::vector<agentPlan> agentPlans_;
  // The node menus' targets of the rows built lately, by the snapshot values
  // they copy (a row's space, tab and pane, which a snapshot never changes
  // in place): a row built again over the same values shares its target
  // instead of copying them every frame. A target not asked for in the last
  // list pass is dropped, so none keeps an old tree alive.
  struct menuSource {
    const WorkspaceGroup* g = nullptr;
    const WorkspaceChild* t = nullptr;
    const WorkspacePane* p = nullptr;
    bool agentRow = false, agentSpace = false;
    bool operator==(const menuSource&) const = default;
  };
  struct menuSourceHash {
    size_t operator()(const menuSource& s) const;
  };
  struct menuHeld {
    std::shared_ptr<const menuTarget> target;
    uint64_t pass = 0;
  };
  std::unordered_map<menuSource, menuHeld, menuSourceHash> menuTargets_;
  uint64_t menuPass_ = 0;
  // The shared target of a row over these values (p null: the tab itself).
  std::shared_ptr<const menuTarget> menuOf(const GroupPtr& gp, const WorkspaceChild& t, const WorkspacePane* p,
                                           bool agentRow, bool agentSpace);
  // Drops the targets the last list pass did not ask for; a new pass begins.
  void sweepMenuTargets();
  int64_t activeRow_ = -1, pinnedActiveRow_ = -1;
  std::unique_ptr<ui::ListState> list_ = std::make_unique<ui::ListState>();

  // Selections (the normal case: a daemon tree without local records).
  std::optional<Selection> nodeSelection(const WorkspaceGroup& g, const WorkspaceChild& t, const WorkspacePane* p,
                                         const LocalPane* node, const LocalPane* group,
                                         const std::string& view) const;
  std::optional<Selection> tabSelection(const WorkspaceGroup& g, const WorkspaceChild& t,
                                        const WorkspacePane* first, const LocalPane* node, const LocalPane* group,
                                        const std::string& view) const;
  std::optional<Selection> paneSelection(const WorkspaceGroup& g, const WorkspaceChild& t, const WorkspacePane& p,
                                         const LocalPane* node, const LocalPane* group) const;
  void selectNode(const WorkspaceGroup& g, const WorkspaceChild& t, const WorkspacePane* p, Selection s);
  void openSelection(const std::string& host, const std::string& mux, const std::string& kind,
                     const WorkspaceGroup& g, const WorkspaceChild& t, const WorkspacePane* p, Selection s);
  std::function<void()> watchCreate(const std::string& host, const std::string& mux, const WorkspaceGroup& g,
                                    const WorkspaceChild* t, const std::string& agent);
  void openCreated();
  void capturePendingCreated(const std::string& host, const std::string& mux, const WorkspaceTree& tree);

  // The tree.
  // The spaces shown: the tree's own list, shared without a copy, unless a
  // pending rename or move changes it.
  logic::GroupList shownGroups() const;
  std::vector<WorkspaceGroup> displayGroups() const;
  bool groupOrderIsLocal() const;
  // The shown spaces in the user's order; shared like shownGroups.
  logic::GroupList orderedShown() const;
  // The quiet row ids of a space and the number of rows that are not quiet.
  std::pair<std::set<std::string>, int> quietSplit(const WorkspaceGroup& g, const logic::SidebarPrefs& p) const;
  void openWorkspace(const WorkspaceGroup& g);
  // The active test of a row; tabWide adds the test over the tab's panes.
  bool isActive(const std::string& nodeID, const std::string& sessionID, const LocalPane* rec,
                const WorkspaceChild* tabWide) const;

  // Reordering.
  reorderCtx reorderContext(logic::GroupList ordered, const std::vector<logic::WorkspaceOutlineEntry>& outline,
                            const logic::SidebarPrefs& prefs) const;
  void dropGroup(const std::string& dragged, const std::string& target, const std::string& edge);
  void dropTab(const WorkspaceGroup& g, const std::string& target, const std::string& dragged,
               const std::string& edge);
  void move(const std::string& host, const std::string& mux, const logic::WorkspaceMoveBody& body,
            std::function<void()> failed);

  // The tree shown for a host and multiplexer and whether it came from the daemon.
  std::pair<const WorkspaceTree*, bool> treeFor(const std::string& host, const std::string& mux) const;
  void newWorkspace(const std::string& host, const std::string& mux, const WorkspaceTree* tree, bool fromDaemon);

  // The active space, tab and pane of the current tree.
  std::optional<menuTarget> activeNode() const;

  // The agent dialog.
  void openAgentDialog(const menuTarget& target, const std::string& host, const std::string& mux,
                       const std::string& kind);
  void startAgent();
  // The agent dialog when one is open, else the worktree dialog.
  void dialogs(ui::Context& c);
  std::shared_ptr<agentDialog> agent_;

  // The worktree dialog.
  void openWorktreeDialog(const GroupPtr& group, const std::string& host, const std::string& mux);
  void createWorktree();
  std::shared_ptr<worktreeDialog> worktree_;

  // Menus.
  menuEnv makeMenuEnv(const std::string& host, const std::string& mux, const WorkspaceTree* tree, bool fromDaemon);
  std::vector<kit::MenuItem> menuItems(const menuTarget& t, const menuEnv& env);
  std::string workingFolder(const menuTarget& t) const;
  void renameNode(const std::string& host, const std::string& mux, const logic::WorkspaceRenameBody& body,
                  const std::string& nodeID, const std::string& base, const std::string& label,
                  std::function<void(bool)> done);
  void nodeMenu(ui::Context& c, const ui::Element& row, menuTarget t);
  void nodeMenu(ui::Context& c, const ui::Element& row, std::shared_ptr<const menuTarget> t);
  // The node menu of a row of the given host's tree (the All tab's rows).
  void nodeMenuOn(ui::Context& c, const ui::Element& row, menuTarget t, const std::string& host,
                  const std::string& mux, const WorkspaceTree* tree);
  void nodeMenuOn(ui::Context& c, const ui::Element& row, std::shared_ptr<const menuTarget> t,
                  const std::string& host, const std::string& mux, const WorkspaceTree* tree);

  // The All tab's list.
  void allHostsList(ui::Context& c);
  // These plan rows of the list (see emit).
  void hostSection(const Hold& view, const logic::AllHostsEntry& e, bool current);
  void allWorkspace(const Hold& view, const logic::AllHostsEntry& e, const WorkspaceGroup& g,
                    const std::vector<logic::AllHostsRow>& rows, bool current, bool stale);
  void allRow(const Hold& view, const logic::AllHostsRow& r, const logic::AllHostsEntry* entry, bool flat,
              bool current, bool quiet, bool drag);
  void allDragRow(ui::Context& c, const ui::Element& row, const logic::AllHostsRow& r);
  // Drops the dragged window at the target's edge within a workspace of an
  // All-tab host: drawn at once, sent to that host, taken back if it fails.
  void allDropWindow(const std::string& host, const std::string& mux, const std::string& kind,
                     const WorkspaceGroup& g, const std::string& target, const std::string& dragged,
                     const std::string& edge);
  // The quiet rows of a workspace and the number of rows that are not quiet.
  std::pair<std::set<std::string>, int> allQuiet(const std::vector<logic::AllHostsRow>& rows, bool current,
                                                 const logic::SidebarPrefs& prefs) const;
  bool allRowActive(const logic::AllHostsRow& r) const;
  std::string allCustomName(const logic::AllHostsRow& r) const;
  void allOpen(const Hold& view, const logic::AllHostsRow& r, bool current);
  void allOpenWorkspace(const Hold& view,
                        const std::vector<logic::AllHostsRow>& rows, bool current);
  // Opens a row of another host: that host focuses the node first, then the
  // pick goes to the app. One jump at a time; a later pick replaces it.
  void jump(const logic::AllHostsRow& r, Selection s);
  void ExpandAllHosts(bool expand);
  // The menu of a host's header: rename, reset the name, close its tab.
  std::vector<kit::MenuItem> hostMenu(const logic::AllHostsEntry& e);
  std::string localLabel() const;
  std::string hostLabel(const std::string& host) const;
  allHostsState all_;

  const LocalPane* localPane(const std::string& id) const;
  std::string spaceKey(const std::string& groupID) const;

  Options opts_;
  sidebar::Stores st_;
  std::shared_ptr<logic::Storage> kv_;
  std::unique_ptr<logic::PanelDrag> width_;
  float dragX_ = 0;
  ui::Services svc_;
  kit::RowGlide glide_;
  kit::SlidingPill modePill_;
  Input in_;
  WallTime now_{};
  std::string query_;
  std::optional<logic::HeldStatusRow> heldRow_;
  std::string heldMode_;
  logic::PendingRenames pendingRenames_;
  std::optional<logic::PendingMove> pendingGroupMove_;
  std::map<std::string, logic::PendingMove> pendingTabMoves_;
  // The identities of the pending moves, so that a failed request removes
  // only the move it made.
  std::shared_ptr<const logic::PendingMove> pendingGroupMoveID_;
  std::map<std::string, std::shared_ptr<const logic::PendingMove>> pendingTabMoveIDs_;
  std::string dropID_, dropEdge_, dragSource_, dragNext_;
  reorderCtx reorder_;
  std::map<std::string, bool> expansion_;
  std::set<std::string> openLatch_;
  std::map<std::string, bool> reveal_;
  std::vector<pendingCreated> pendingCreated_;
  std::optional<pendingSelect> pendingSelect_;
  std::optional<ui::Toast> toast_;
  std::map<std::string, int> gitBusy_;
  std::map<std::string, logic::HeldTimes> worked_;
  std::map<std::string, logic::WorkMarks> marks_;
  std::map<std::string, const WorkspaceTree*> readOn_;
  std::optional<ActiveKeys> activeSeen_;
  const WorkspaceTree* expandedOn_ = nullptr;
  TreePtr expandedHold_;  // keeps expandedOn_'s tree alive so its address is not reused
  leafRows leaves_;
  uint64_t selGen_ = 0;
  bool usage_ = false;
  std::set<std::string> creatingWorkspace_;
  // The daemon requests, a scope of Options::Runner. Last: its end cancels
  // them, waits for those running and drops their results before the state
  // above goes.
  std::unique_ptr<base::Runner> tasks_;

 private:
  void runShortcuts(ui::Context& c);
  void syncTree();
  void noteRead();
  void brandRow(ui::Context& c);
  void searchField(ui::Context& c);
  void resizeHandle(ui::Context& c);
  void list(ui::Context& c);
  // These plan rows of the list (see emit).
  void workspaceRow(const GroupPtr& gp, const std::vector<const WorkspaceGroup*>& linked, bool worktree);
  // space: the space's key (spaceKey) for the rows' leaves.
  void childBranch(const GroupPtr& gp, const std::string& space, const WorkspaceChild& t, bool worktree, bool quiet);
  void paneRow(const GroupPtr& gp, const std::string& space, const WorkspaceChild& t, const WorkspacePane& p,
               bool worktree);
  void agentNodeRow(const GroupPtr& gp, const std::string& space, const WorkspaceChild& t, const WorkspacePane* p,
                    bool worktree, bool quiet);

  void statusRow(std::string_view kind, const GroupPtr& gp, const WorkspaceChild& t, const WorkspacePane* p,
                 const std::string& section);
  void openStatusRow(const WorkspaceGroup& g, const WorkspaceChild& t, const WorkspacePane* p,
                     const std::string& path, const std::string& section, const std::string& paneToOpen,
                     const std::string& view, bool plain);
  void agentRowContentOn(ui::Context& c, const WorkspaceGroup& g, const WorkspaceChild& t, const WorkspacePane* p,
                         const LocalPane* rec, bool active, bool inTree, const std::string& host,
                         const std::string& extra, float gutter);
  void rowTint(ui::Context& c, const ui::Element& e, bool active);
  void footer(ui::Context& c, bool hostButton);
  bool footerButton(ui::Context& c, const std::string& label, const std::vector<std::string>& keys,
                    const icons::Icon& icon, bool dot);
  void agentView(ui::Context& c);
  void worktreeView(ui::Context& c);
  void usageBar(ui::Context& c);
  void meter(ui::Context& c, double used, double expected, float h);
  void usagePopover(ui::Context& c, const std::vector<logic::UsageAccount>& accounts);
  void accountCard(ui::Context& c, const logic::UsageAccount& a);
  void dropMark(ui::Context& c, const ui::Element& e, const std::string& key);
  void groupRow(ui::Context& c, const ui::Element& row, const WorkspaceGroup& g, bool draggable);
  // The inside of a space's row in both lists: chevron, label with branch
  // and git marks, the busy stroke, the quiet chip and the attention marks.
  struct spaceLook {
    bool hasRows = false, expanded = false, revealed = false;
    int quiet = 0;
    std::string busyKey;  // key of gitBusy_
    std::string tip, branch;
    bool marks = false;  // the attention marks show
    int working = 0, blocked = 0, done = 0;
    float gap = 8;
  };
  void spaceRowBody(ui::Context& c, const WorkspaceGroup& g, const spaceLook& look, std::function<void()> toggle,
                    std::function<void()> reveal);
  void tabRow(ui::Context& c, const ui::Element& row, const WorkspaceGroup& g, const WorkspaceChild& t,
              const std::optional<std::pair<std::vector<std::string>, size_t>>& panePos);
  void chevron(ui::Context& c, bool hasChildren, bool expanded, std::function<void()> toggle);
  void quietChip(ui::Context& c, int count, bool revealed, std::function<void()> toggle);
  void attentionMarks(ui::Context& c, int working, int blocked, int done, bool counts);
  std::string agentName(const std::string& sessionID, const std::string& nodeID) const;
  std::string recall(const std::vector<std::string>& keys) const;
};

}  // namespace nadro::screens::sidebar
