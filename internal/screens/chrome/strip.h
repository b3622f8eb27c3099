// The title bar's tab strip controller: one Strip per window holds the
// strip's own state (the switch under way, faults per tab, the resolved
// multiplexer of the active tab, the machine chord, the last tab per
// machine, collapsed groups, the picker) and turns the user's tab
// operations into operations of the live store's host tabs.
//
// Every operation runs on the UI thread. Host-tab switches may block for a
// remote machine's version probe, so they run as background tasks that hand
// their result back through the environment's Update; one switch or pick
// runs at a time and requests arriving meanwhile are dropped, except
// machine jumps, which are queued (the last one wins).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/timers.h"
#include "internal/kit/basic.h"
#include "internal/live/view.h"
#include "internal/logic/attention.h"
#include "internal/logic/host_tabs.h"
#include "internal/logic/shortcuts.h"
#include "internal/logic/tab_groups.h"
#include "base/runner.h"
#include "internal/theme/theme.h"
#include "internal/screens/chrome/reorder.h"
#include "ruvo/ui/ui.h"

namespace nadro::kit {
class Menu;
}

namespace nadro::screens::chrome {

namespace ui = ruvo::ui;

// What the strip asks of the live store beyond its snapshot: the host tabs
// it switches, the host settings it shows, and the daemon's answers it
// needs (the multiplexers of a host, the local daemon's host name). The
// daemon questions wait on the network and are asked from background tasks.
class Store {
 public:
  virtual ~Store() = default;
  virtual logic::HostTabs& Tabs() = 0;
  virtual std::string HostNickname(const std::string& host) = 0;
  virtual std::string HostIcon(const std::string& host) = 0;
  virtual std::string LocalMachineName() = 0;
  virtual std::string LocalHostname() = 0;
  virtual void RememberLocalHostname(const std::string& name) = 0;
  virtual std::vector<std::string> RecentHosts() = 0;
  virtual std::string ActiveMuxFor(const std::string& host) = 0;
  // The multiplexers the daemon of host reports (empty host: the local one).
  virtual base::Result<std::vector<live::gw::MuxOption>> Muxes(const std::string& host,
                                                               const base::Context& ctx) = 0;
  // The host name the local daemon reports of its machine (empty: none).
  virtual base::Result<std::string> LocalDaemonHostname(const base::Context& ctx) = 0;
};

// What the App hands the strip each time it calls it; the strip keeps none
// of it beyond the call except what a background task captures.
struct Env {
  kit::Frame Frame;
  live::View View;
  chrome::Store* Store = nullptr;  // absent: the fallback tab, every operation ignored
  std::string Host;              // the App's name for this machine
  // Runs the function on the UI thread and redraws; an empty function only
  // redraws. Absent: results are dropped.
  std::function<void(std::function<void()>)> Update;
  // The window's runner, of which the strip's background work takes a
  // scope on first use (the same runner every call); absent: no
  // background work starts.
  base::Runner* Runner = nullptr;
  std::shared_ptr<const logic::Bindings> Bindings;  // absent: the default bindings
  bool CanBack = false;
  bool CanForward = false;
  std::function<void()> Back;
  std::function<void()> Forward;
  bool SidebarShown = false;
  std::function<void()> ToggleSidebar;
  bool RailExpanded = false;
  std::function<void()> ToggleRail;
  std::function<void(int, int)> OpenMenu;  // absent: no menu button
  float BlockLeft = 0;
  bool TerminalFocused = false;
};

// Why the last switch to a tab failed.
struct Fault {
  std::string Reason;   // "outdated" or "unreachable"
  std::string Version;  // "outdated": the version the daemon reported
  std::string Detail;   // "unreachable": the transport's fault text
  bool operator==(const Fault&) const = default;
};

// The last failed pick: its machine and why.
struct Blocked {
  std::string Host;
  std::string Reason;
  std::string Version;
  std::string Detail;
  bool operator==(const Blocked&) const = default;
};

// What a tab is called, for the palette.
struct TabLabel {
  std::string ID;
  std::string Machine;
  std::string Mux;  // may be empty
  bool All = false;
  bool operator==(const TabLabel&) const = default;
};

// A tab's tooltip: its text and the key chips that reach it.
struct TabTitle {
  std::string Text;
  std::vector<std::string> Keys;
  bool operator==(const TabTitle&) const = default;
};

// The host and multiplexer picker's state (drawn by the picker's view).
struct picker {
  bool open = false;
  std::optional<std::string> host;  // absent: new-tab mode
  std::vector<std::string> hosts;
  std::vector<live::gw::MuxOption> muxes;
  bool loaded = false;
  std::string custom;
  int gen = 0;
};

// One row of the picker's machine list.
struct hostRowData {
  std::string host;   // empty: the local machine
  std::string label;  // the text and accessible name
  std::string icon;   // the machine's icon name
  bool pending = false;
  bool dimmed = false;
  bool operator==(const hostRowData&) const = default;
};

// One row of the picker's multiplexer list.
struct muxRowData {
  std::string id;      // the option's id, shown
  std::string target;  // the multiplexer picked: empty for the machine's default tab
  bool running = false;
  bool pending = false;
  bool dimmed = false;
  bool operator==(const muxRowData&) const = default;
};

// The machine-group and tab counts a badge shows.
using AttentionCounts = logic::HostAttentionCounts;

class Strip {
 public:
  // Chord timers run on clock.
  explicit Strip(base::Clock& clock = base::RealClock());
  // Shutdown, then waits for the background tasks started so far.
  ~Strip();
  Strip(const Strip&) = delete;
  Strip& operator=(const Strip&) = delete;

  // Cancels the background tasks' lookups and drops their steps, stops the
  // chord timer and starts no more work; returns at once. The runner the
  // strip's scope came from waits for what is still running.
  void Shutdown();

  // The title bar's step, once per frame: the per-frame start, the chord's
  // digit keys, then the strip row.
  void View(ui::Context& c, const Env& env);
  // The connecting cover over the centre while a switch or pick runs.
  void Cover(ui::Context& c, const Env& env);
  void Navigate(const Env& env, const logic::HostTarget& target, std::function<void()> then = nullptr);
  void Activate(const Env& env, const std::string& id);
  bool Do(const Env& env, std::string_view action);
  bool ChordKey(const Env& env, ui::Modifiers mods, ui::KeyboardKey key);
  std::pair<std::vector<TabLabel>, std::string> Labels(const Env& env) const;
  // While the daemon's host name cannot be had, what this machine's label
  // says of it ("could not reach the gateway"); empty before the first ask
  // ends and once the name came.
  std::string NameFault(const Env& env) const;
  std::vector<std::string> MenuTitles(const Env& env) const;
  static const std::vector<std::string>& Actions();
  // The strip's key action of this frame, or empty.
  std::string KeyAction(ui::Context& c) const;
  bool Switching() const { return !pendingID_.empty() || pick_.has_value(); }
  std::optional<logic::HostTarget> Pick() const { return pick_; }
  bool PickerOpen() const { return picker_.open; }
  void OpenPicker(const Env& env);
  static std::string LocalMachineLabel(const std::string& name);

  // The pieces the strip's drawing, picker and drag build on.
  void begin(const Env& env);
  logic::HostTabsSnapshot state(const Env& env) const;
  // The machine label and the multiplexer label of a tab.
  std::pair<std::string, std::string> label(const Env& env, const logic::HostTab& tab) const;
  // The machine label as shown (kit::Name), from its nickname, the host or
  // this machine's name.
  std::string hostName(const Env& env, const std::string& host) const;
  void jumpTo(const Env& env, const logic::HostTabsSnapshot& s, const std::string& id);
  void close(const Env& env, const std::string& id);
  void closeHost(const Env& env, const std::string& host);
  void openAll(const Env& env);
  void pickTarget(const Env& env, const logic::HostTarget& target);
  void jumpGroup(const Env& env, int n);
  void stepInGroup(const Env& env, int step);
  void startChord(const Env& env, const std::string& host);
  // A tab's tooltip from its labels, its place (group and tab, from 0) and
  // its fault.
  static TabTitle tabTitle(const std::string& machine, const std::string& mux, int group, int index,
                           const Fault* fault);
  // The machine the connecting cover names, if a switch or pick runs.
  std::optional<std::string> destination(const Env& env) const;

  // ---- Drawing ----
  void row(ui::Context& c, const Env& env);
  void tabs(ui::Context& c, const Env& env);
  // The width of a tab showing name with those counts; many: the strip has
  // more than one tab (tabs carry a close button).
  static float tabWidth(ui::Context& c, std::string_view name, const AttentionCounts& counts, bool many);
  // The count pill of a tab or collapsed group; nothing when the count is 0.
  static void attentionBadge(ui::Context& c, const AttentionCounts& counts);
  void tabMenu(kit::Menu& m, const Env& env, const logic::HostTab& tab, bool many);
  void groupMenu(kit::Menu& m, const Env& env, const logic::TabGroup& g, const theme::Theme& th);
  // The opacity of the cover's content at the frame.
  static float coverOpacity(const kit::Frame& f, kit::Time since);
  // The key chips of the chord bound to an action; none when unbound.
  static std::vector<std::string> chordKeys(const Env& env, std::string_view action);
  bool collapsed(const logic::TabGroup& g) const;

  // ---- Dragging ----
  // The drop of a drag: commits the order when it changed.
  void drop(const Env& env, const std::map<std::string, logic::TabGroup, std::less<>>& groups);
  // After every group was drawn: the release and Escape of a drag.
  void endDrag(ui::Context& c, const Env& env, const std::map<std::string, logic::TabGroup, std::less<>>& groups);
  chrome::reorder& dragState() { return reorder_; }
  const std::map<std::string, float, std::less<>>& widths() const { return widths_; }

  // ---- The picker ----
  // Multiplexer mode for host: lists the machine's multiplexers.
  void showMuxes(const Env& env, const std::string& host);
  // Chooses a machine: its existing tab, else a new one through a pick.
  void chooseHost(const Env& env, const std::string& host);
  // Chooses the typed host: trimmed, nothing when blank.
  void submitCustom(const Env& env);
  std::vector<hostRowData> hostRows(const Env& env) const;
  std::vector<muxRowData> muxRows(const Env& env) const;
  // The popover anchored to anchor, while open.
  void pickerView(ui::Context& c, const Env& env, const ui::Element& anchor);
  void closePicker() { picker_.open = false; }
  chrome::picker& pickerMut() { return picker_; }

  const std::string& pendingID() const { return pendingID_; }
  kit::Time since() const { return since_; }
  const Fault* fault(const std::string& id) const;
  const std::optional<chrome::Blocked>& blocked() const { return blocked_; }
  const chrome::picker& pickerState() const { return picker_; }
  bool chordOn() const { return chord_.on; }
  const std::string& chordHost() const { return chord_.host; }
  const std::string& queued() const { return queued_; }

 private:
  using Action = std::function<logic::HostSwitchGate(const base::Context&)>;
  struct chordState {
    bool on = false;
    std::string host;
    int gen = 0;
  };

  void runThen(const Env& env, const std::string& pending, Action action, std::function<void()> then);
  // Runs task in the background; done's step is posted through update and
  // is dropped once the strip is gone.
  void spawn(const Env& env, std::function<void(const base::Context&)> task);
  // Schedules another ask for the local host name after a failed one.
  void retryName(const std::function<void(std::function<void()>)>& post);
  std::function<void(std::function<void()>)> poster(const Env& env);
  void queueOrJump(const Env& env, const logic::HostTabsSnapshot& s, const std::string& id);
  void group(ui::Context& c, const Env& env, const logic::TabGroup& g, int index, int groupCount,
             const std::vector<std::string>& hostOrder);
  void groupLabel(ui::Context& c, const Env& env, const logic::TabGroup& g, int index, const ui::Element& capsule,
                  ui::Color color, bool hasColor, float& offset, const std::vector<std::string>& hostOrder,
                  int groupCount);
  void tab(ui::Context& c, const Env& env, const logic::HostTab& t, const logic::TabGroup* g, int group, int index,
           bool draggable);
  void blockedPanel(ui::Context& c);
  // Whether a click on key is new in this frame: a frame may build more
  // than once and report the same click to each pass.
  bool once(ui::Context& c, const std::string& key);
  void hostRow(ui::Context& c, const Env& env, const hostRowData& r);
  void muxRow(ui::Context& c, const Env& env, const muxRowData& r, const std::string& host);
  static Fault faultOf(const logic::HostSwitchGate& gate);

  bool started_ = false;
  std::string pendingID_;
  std::optional<logic::HostTarget> pick_;
  kit::Time since_{};
  std::map<std::string, Fault, std::less<>> faults_;
  std::optional<chrome::Blocked> blocked_;
  std::string resolved_;
  std::string resolvedFor_;
  bool resolving_ = false;
  bool nameAsked_ = false;
  int nameFails_ = 0;  // failed asks in a row
  chrome::picker picker_;
  std::map<std::string, float, std::less<>> widths_;
  std::map<std::string, bool, std::less<>> collapsed_;
  std::map<std::string, std::string, std::less<>> last_;
  chordState chord_;
  std::string queued_;
  chrome::reorder reorder_;
  kit::Time onceAt_{};
  std::set<std::string, std::less<>> handled_;

  base::Timers timers_;
  // The strip's work and posted steps, a scope of the Env's runner: a step
  // that arrives after the strip has shut down or gone does nothing. Last:
  // its end waits for the work before the state above goes.
  std::unique_ptr<base::Runner> tasks_;
  bool shut_ = false;
  base::Runner* scope(const Env& env);
};

}  // namespace nadro::screens::chrome
