// The side rail: the panel at the right edge of the main window, beside the
// agent session, with its Web, Files and Diff tabs. This file holds the
// rail object, its per-frame input, the shared diff-app sessions of the
// folders it shows and the repository badge.
//
// All state lives on the UI thread. Daemon requests run on scopes of the
// window's runner, one for the rail and one for each of its tabs and its
// badge, whose results are dropped once their owner has closed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/runner.h"
#include "base/timers.h"
#include "hook/gatewayapi/gatewayapi.h"
#include "internal/kit/basic.h"
#include "internal/kit/menu.h"
#include "internal/kit/slide.h"
#include "internal/live/view.h"
#include "internal/logic/bounded_cache.h"
#include "internal/logic/panel_drag.h"
#include "internal/logic/shortcuts.h"
#include "internal/logic/storage.h"
#include "ruvo/ui/list.h"

namespace nadro::screens::rail {

namespace ui = ruvo::ui;

// "web", "files" or "diff".
using Tab = std::string;
inline constexpr std::string_view kTabWeb = "web", kTabFiles = "files", kTabDiff = "diff";

// The width of the rail's content, stored when a drag ends.
inline constexpr std::string_view kWidthKey = "nadro.rail.width";
inline constexpr std::string_view kHistoryKey = "nadro.rail.diff.history";

// A started diff app: its base address and whether its folder is a git
// repository.
struct DiffAppInfo {
  std::string URL;
  bool Git = true;
};

// A failure the daemon reported with a message key: the rail shows the
// key's translation when the message is empty and a catalog has the key.
struct KeyedFailure {
  std::string Message;
  std::string Key;
  std::map<std::string, std::string> Params;
};

// One simulator of a host's catalog.
struct CatalogEntry {
  std::string UDID, Name, State, Runtime;
  std::string WorkerState;  // empty without a worker
  bool operator==(const CatalogEntry&) const = default;
};

// One diff section of a changed file in its group: the file's position in
// the state's list and the section's added and deleted lines.
struct FileGroupEntry {
  int64_t Add = 0, Del = 0;
  size_t File = 0;
  bool operator==(const FileGroupEntry&) const = default;
};
struct FileGroups {
  std::vector<FileGroupEntry> Commit, Staged, Unstaged, Untracked;
  bool operator==(const FileGroups&) const = default;
};

// The daemon requests the rail makes, each aimed at one host ("" is this
// machine). Implementations copy the gateway client per request with its
// host set; every call but SubscribeEvents runs on a background thread.
class Gateway {
 public:
  virtual ~Gateway() = default;
  virtual base::Result<DiffAppInfo> StartDiff(const base::Context& ctx, const std::string& host,
                                              const std::string& folder) = 0;
  // The state without file contents of a commit, or of the working tree
  // when ref is empty.
  virtual base::Error State(const base::Context& ctx, const std::string& host, const DiffAppInfo& app,
                            const std::string& ref, hook::gatewayapi::RepositoryState& out) = 0;
  virtual base::Error Branches(const base::Context& ctx, const std::string& host, const DiffAppInfo& app,
                               hook::gatewayapi::BranchList& out) = 0;
  // The latest commits, newest first, as many as the daemon gives by default.
  virtual base::Error History(const base::Context& ctx, const std::string& host, const DiffAppInfo& app,
                              std::vector<hook::gatewayapi::HistoryEntry>& out) = 0;
  // The changed files by the kind of their diff sections, with line counts.
  virtual FileGroups GroupChangedFiles(const std::vector<hook::gatewayapi::ChangedFile>& files) = 0;
  // Listens to the diff app's change events on a task of its own; the
  // listener gets each event's type there. The result ends the listening.
  virtual std::function<void()> SubscribeEvents(const std::string& host, const DiffAppInfo& app,
                                                std::function<void(std::string)> listener) = 0;
  // Makes the host's ports reach this machine.
  virtual base::Error ForwardPorts(const base::Context& ctx, const std::string& host,
                                   const std::vector<int>& ports) = 0;
  virtual base::Error KillServer(const base::Context& ctx, const std::string& host, int64_t pid,
                                 int64_t port) = 0;
  virtual base::Error StopForward(const base::Context& ctx, const hook::gatewayapi::HostForward& f) = 0;
  virtual base::Result<std::vector<CatalogEntry>> SimulatorCatalog(const base::Context& ctx,
                                                                   const std::string& host) = 0;
  virtual base::Error SimulatorAction(const base::Context& ctx, const std::string& host, const std::string& udid,
                                      const std::string& action) = 0;
};

// The host's event hub: reports each reconnection of its event socket.
class Hub {
 public:
  virtual ~Hub() = default;
  // The listener runs on the hub's task; the result ends the watch.
  virtual std::function<void()> WatchSocketReset(std::function<void()> listener) = 0;
};

// What the rail asks the app to show in the preview panel.
struct Embed {
  std::string Kind;  // "web", "simulator", "file" or "diff-file"
  std::string Title;
  std::string URL;
  std::string Path;
  std::string Ref;
  bool operator==(const Embed&) const = default;
};

struct Deps {
  std::shared_ptr<rail::Gateway> Gateway{};  // none: no daemon requests are sent
  std::shared_ptr<logic::Storage> Settings{};  // none: in-memory storage
  // The window's runner, whose post runs a function on the UI thread and
  // redraws: the rail's work runs on a scope of it. Required.
  base::Runner* Runner = nullptr;
  std::shared_ptr<rail::Hub> Hub{};
  std::function<void(const Embed&)> OpenEmbed{};
  std::function<void(bool)> SetCollapsed{};
  // Opens a page outside the app. None: the window's open-URL service,
  // for http and https addresses only.
  std::function<void(const std::string&)> OpenExternal{};
  // The effective shortcut bindings. None: the default chords.
  std::function<logic::Bindings()> Bindings{};
  base::Clock* Clock = nullptr;  // none: the real clock
  // The Files tab's dialogs and file manager. PickFiles shows an open
  // dialog and calls back with the chosen paths; SavePath a save dialog for
  // a suggested name, calling back with the chosen path ("" when
  // cancelled); Reveal shows a path in the file manager.
  std::function<void(std::function<void(std::vector<std::string>)>)> PickFiles{};
  std::function<void(const std::string&, std::function<void(std::string)>)> SavePath{};
  std::function<base::Error(const std::string&)> Reveal{};
};

// The rail's per-frame input.
struct Props {
  std::string Host{};
  std::string Mux{};
  std::string Cwd{};
  std::vector<live::HostServer> Servers{};
  std::vector<live::HostSimulator> Simulators{};
  std::vector<hook::gatewayapi::HostForward> Forwards{};
  bool AllTab = false;
  std::string LocalLabel{};
  std::optional<rail::Embed> Embed{};
  bool Suspended = false;
  ui::Time Now{};  // zero: the view context's frame time
};

// A dev server as its card shows it.
struct DevServer {
  std::string ID, Name;
  int64_t Port = 0;
  std::string Cwd, Kind;
  int64_t PID = 0;
  bool Killable = false;
  std::string Accent, SourceHost;
  bool operator==(const DevServer&) const = default;
};
DevServer ToDevServer(const live::HostServer& s);

// The compact JSON text of [kind, host, id].
std::string cardKey(const std::string& kind, const std::string& host, const std::string& id);

// The per-card state of the Web tab.
struct cardState {
  bool opening = false;
  std::string err;
  bool seen = false;
  std::string busy;  // the simulator action running
};
using cardPtr = std::shared_ptr<cardState>;

// A host's group of streamed simulators.
struct veskHost {
  std::string host;
  std::vector<live::HostSimulator> sims;
};
struct veskState {
  bool expanded = false, loading = false;
  uint64_t gen = 0;  // the latest catalog fetch; older results are dropped
  std::string err;
  std::vector<live::HostSimulator> catalog;
  live::HostSimulator templ;
};
using veskPtr = std::shared_ptr<veskState>;

struct webState {
  std::map<std::string, cardPtr> cards;
  std::map<std::string, veskPtr> vesk;
};

// What the simulator rows and the Web tab count: a simulator's state.
enum class simState { live, booting, shutDown, failing };
simState stateOf(const live::HostSimulator& s);
// The simulators of kind "vesk" with a UDID grouped by host (in the order
// hosts are first met, live ones first), and all others in order.
std::pair<std::vector<live::HostSimulator>, std::vector<veskHost>> splitSimulators(
    const std::vector<live::HostSimulator>& sims);
// A stable sort putting every simulator that is not shut down first.
void liveFirst(std::vector<live::HostSimulator>& sims);
// A catalog entry as a simulator of the group templ belongs to.
live::HostSimulator fromCatalog(const CatalogEntry& e, const live::HostSimulator& templ);
// Asks catalog at once and then every interval on clock until an entry with
// the UDID is "Booted" (true) or ctx ends (false).
bool waitUntilBooted(const base::Context& ctx, const std::string& udid,
                     const std::function<base::Result<std::vector<CatalogEntry>>(const base::Context&)>& catalog,
                     std::chrono::nanoseconds interval, base::Clock& clock);
// The daemon's translated text of a failure; empty for no error.
std::string localizeError(const base::Error& err);
// The progress text key of a simulator action.
std::string_view simProgressKey(std::string_view action);

// Whether a folder's working tree is dirty and how far its current branch is
// ahead of and behind its upstream.
struct Badge {
  bool Dirty = false;
  int64_t Ahead = 0;
  int64_t Behind = 0;
  bool Shows() const { return Dirty || Ahead > 0 || Behind > 0; }
  bool operator==(const Badge&) const = default;

  static constexpr auto JsonMembers() {
    namespace json = base::json;
    return json::Fields("Badge", json::Field("dirty", &Badge::Dirty), json::Field("ahead", &Badge::Ahead),
                        json::Field("behind", &Badge::Behind));
  }
};

// The compact JSON text of [host, mux, folder].
std::string sessionKey(const std::string& host, const std::string& mux, const std::string& folder);
// The compact JSON text of [the JSON text of [host, mux], folder].
std::string badgeKey(const std::string& host, const std::string& mux, const std::string& folder);

// A file of the session's folder dragged inside the window.
struct FileDrag {
  std::string RelPath{};  // with a trailing "/" for a folder
  std::string AbsPath{};  // on the host
  bool Dir = false;
  // The text that stands for the file in a prompt: "@" + path + " ".
  std::string PromptInsertion() const;
};

class Rail;
class diffTab;
class filesTab;
struct filesCache;
struct diffCache;
struct diffLoad;
struct historyLoad;

// A pending request to show a path in the Files tab; each new one has a
// higher nonce.
struct revealRequest {
  std::string path;
  uint64_t nonce = 0;
};

// Runs a function once a burst of kicks has ended: d after the last kick, on
// the UI thread, through its owner's runner (nothing runs once that runner
// has closed).
class debouncer {
 public:
  debouncer(Rail& r, base::Runner& owner, std::chrono::nanoseconds d, std::function<void()> fn);
  ~debouncer();
  void kick();
  void stop();
  bool pending() const { return st_->pending; }

 private:
  struct state {
    uint64_t n = 0;
    bool pending = false;
    std::function<void()> fn;
  };
  Rail& r_;
  std::chrono::nanoseconds d_;
  std::shared_ptr<state> st_;
  std::function<bool(std::function<void()>)> send_;  // the owner's sender, for the timer's thread
  base::Timer t_;
};

// One started diff app, shared by everything in the rail that shows its
// folder.
struct diffSession {
  std::string key, host, cwd;
  std::string URL;
  std::optional<bool> Git;
  std::string Err;
  int refs = 0;
  bool dialing = false, again = false, disposed = false;
  // Failed dials in a row, and the timer of the next try.
  int fails = 0;
  base::Timer retry;
  // The daemon refused the last dial (a 4xx other than a time-out or too
  // many requests): it is tried again on the next event, not on a timer.
  bool refused = false;
  bool isGit() const { return Git && *Git; }
  bool plainDir() const { return Git && !*Git; }
};
using sessionPtr = std::shared_ptr<diffSession>;

// The cached outcome of a dial.
struct dialEntry {
  std::string URL;
  bool Git = false;
  static constexpr auto JsonMembers() {
    namespace json = base::json;
    return json::Fields("dialEntry", json::Field("url", &dialEntry::URL), json::Field("git", &dialEntry::Git));
  }
};

class sessions {
 public:
  explicit sessions(Rail& r);
  sessionPtr acquire(const std::string& host, const std::string& mux, const std::string& folder);
  void release(const sessionPtr& s);
  void dial(const sessionPtr& s);
  void redialAll();
  // Dials s again after a wait that doubles with each failure in a row.
  void retryLater(const sessionPtr& s);
  void noteRepoBranch(const std::string& host, const std::string& mux, const std::string& folder, bool flag);
  void clear();
  const std::map<std::string, sessionPtr>& live() const { return live_; }

 private:
  Rail& r_;
  logic::BoundedCache<std::string, dialEntry> dialCache_{24, 0};
  logic::BoundedCache<std::string, bool> branchRedialed_{24, 0};
  std::map<std::string, sessionPtr> live_;
};

// What a holder last saw of its session's address and git flag.
struct sessionWatch {
  std::string url;
  std::optional<bool> git;
};

// The repository badge of the rail's folder.
class badgeWatch {
 public:
  badgeWatch(Rail& r, const std::string& host, const std::string& mux, const std::string& folder);
  ~badgeWatch();
  void sync();
  void refresh();
  void close();
  const std::string& cacheKey() const { return cacheKey_; }
  const std::optional<rail::Badge>& badge() const { return badge_; }
  const sessionPtr& session() const { return sess_; }

 private:
  void unsubscribe();
  // Makes the badge of refresh gen from both answers.
  void answered(uint64_t gen, const hook::gatewayapi::RepositoryState& state, const base::Error& stateErr,
                const hook::gatewayapi::BranchList& branches, const base::Error& branchesErr);
  Rail& r_;
  std::string cacheKey_;
  sessionPtr sess_;
  sessionWatch watch_;
  bool watched_ = false;
  std::optional<rail::Badge> badge_;
  std::function<void()> unsub_;
  std::unique_ptr<debouncer> debounce_;
  uint64_t gen_ = 0;
  // The badge's requests and event deliveries: closed with the watch, so
  // nothing of them reaches it after.
  std::unique_ptr<base::Runner> runner_;
};

class Rail {
 public:
  explicit Rail(Deps d);
  ~Rail();
  Rail(const Rail&) = delete;
  Rail& operator=(const Rail&) = delete;

  // Ends the rail; later calls do nothing.
  void Close();
  // Takes this frame's input and keeps the repository badge current; cheap
  // enough for every frame, also while the rail is hidden.
  void Sync(const Props& p);

  const rail::Tab& Tab() const { return tab_; }
  // Sets the tab without expanding the rail.
  void SetTab(const rail::Tab& t) { tab_ = t; }
  // Sets the tab and asks the app to expand the rail.
  void Show(const rail::Tab& t);
  float Width() const { return static_cast<float>(width_->Value()); }

  // Builds the expanded rail into the current parent: the resize handle,
  // the tab bar and the shown tab.
  void View(ui::Context& c, const Props& p);
  // Builds the collapsed strip: one icon per tab.
  void Strip(ui::Context& c, const Props& p);
  // Registers the three tab chords as window shortcuts for this frame.
  void Shortcuts(ui::Context& c);
  // The tab bar pill's left edge and width at time t, and whether it has
  // been measured.
  std::tuple<float, float, bool> TabThumb(ui::Time t);

  // The frame record of a build: the props' time when set.
  kit::Frame frame(ui::Context& c);
  // The opacity of things under way, shared by all of the rail's pulses.
  float pulse(ui::Context& c);
  // The tab bar.
  void header(ui::Context& c, const rail::Tab& tab, const Props& p);

  // One frame of the resize handle on the rail's left edge: dragged with
  // the frame's horizontal drag distance dx, or not dragged. Moving left
  // widens the rail; the first frame after a drag stores the width.
  void resizeFrame(bool dragged, float dx);

  // The badge and true when the rail watches a folder whose badge is known.
  std::pair<rail::Badge, bool> DiffBadge() const;
  // Tells that the folder has a git branch.
  void NoteRepoBranch(const std::string& host, const std::string& mux, const std::string& folder, bool flag);
  // Forgets the cached dials.
  void ResetSessions();
  // Switches to the Files tab and asks it to reveal the path (relative to
  // the session folder).
  void Locate(const std::string& path);
  const std::optional<revealRequest>& reveal() const { return reveal_; }

  // Shows a file of the current session's host, by its absolute path, in
  // the preview: through the session's diff viewer when the file lies in
  // its root, else through a viewer started for the file's folder.
  void OpenFile(const std::string& path);
  // The host, diff-viewer address and git flag (true while unknown) of the
  // badge's session, and whether it has an address.
  std::tuple<std::string, std::string, bool, bool> FileSource() const;
  rail::filesTab* files() { return files_.get(); }
  rail::filesCache& filesCacheOf() { return *filesCache_; }
  // Builds the Files tab under the header.
  void filesTabView(ui::Context& c, const Props& p);
  // Shows a path of this machine in the file manager.
  base::Error revealLocal(const std::string& path);

  // Makes, drops and syncs the Files and Diff tab objects for the tab and
  // props.
  void syncTabs(const rail::Tab& tab, const Props& p);
  // Closes and drops the tab objects.
  void unmountTabs();
  rail::diffTab* diff() { return diff_.get(); }
  // The Diff tab body's laid-out height bounds the history card: what is
  // left under the files card's header and least height and the handle.
  void noteDiffBody(float height);
  // The history card's height: the dragged value within the bound.
  float historyHeight() const;
  // One frame of the history handle: dragged by dy points this frame, or
  // not dragged. Dragging up makes the history taller; the first frame
  // after a drag stores the height.
  void historyFrame(bool dragged, double dy);
  // Builds the Diff tab into the current parent (the tab's body column).
  void diffTabView(ui::Context& c, const Props& p);
  void diffBranchRow(ui::Context& c, diffTab& tab, const hook::gatewayapi::RepositoryState* state);
  void diffFilesPane(ui::Context& c, diffTab& tab, const hook::gatewayapi::RepositoryState* state, const Props& p);
  void diffFileRow(ui::Context& c, diffTab& tab, std::string_view group, const FileGroupEntry& e,
                   const hook::gatewayapi::ChangedFile& f, bool active);
  void diffHistoryPane(ui::Context& c, diffTab& tab);
  rail::diffCache& diffCacheOf() { return *diffCache_; }
  // Merges the given parts into the key's cache entry.
  void updateDiffCache(const std::string& key, std::optional<diffLoad> load, std::optional<historyLoad> history,
                       std::optional<hook::gatewayapi::BranchList> branches);

  // Runs fn later on the UI thread, unless the rail has closed by then. Any
  // thread.
  void post(std::function<void()> fn) { runner_->Send(std::move(fn)); }
  // A scope of the rail's runner for one of its parts (a tab, the badge):
  // what the part starts on it ends, and is no longer delivered, once the
  // part closes it.
  std::unique_ptr<base::Runner> scope() { return runner_->Scope(); }
  // Done once the rail closes; work the rail does not run itself (promise
  // writers) lives under it.
  base::Context context() const { return runner_->Ctx(); }

  // Starts work(ctx) on the rail's runner with a time limit and hands
  // done(result) to the UI thread.
  template <class Work, class Done>
  void start(std::chrono::nanoseconds limit, Work work, Done done) {
    start(*runner_, limit, std::move(work), std::move(done));
  }
  // The same on on, a scope of the rail's runner.
  template <class Work, class Done>
  void start(base::Runner& on, std::chrono::nanoseconds limit, Work work, Done done) {
    base::Clock* clk = &clock();
    on.Start(
        [limit, clk, work = std::move(work)](const base::Context& parent) mutable {
          auto [ctx, cancel] = base::WithTimeout(parent, limit, *clk);
          auto out = work(ctx);
          cancel();
          return out;
        },
        std::move(done));
  }

  const Deps& deps() const { return d_; }
  base::Timers& timers() { return *timers_; }
  rail::sessions& diffSessions() { return *sessions_; }
  logic::BoundedCache<std::string, rail::Badge>& badgeCache() { return badgeCache_; }
  const badgeWatch* badgeWatcher() const { return badge_.get(); }
  bool closed() const { return closed_; }
  const Props& props() const { return p_; }
  rail::webState& web() { return web_; }
  base::Clock& clock() { return timers_->clock(); }

  // ---- the Web tab ----
  void webTab(ui::Context& c, const Props& p);
  // Forwards the ports of a remote host, then opens embed in the preview.
  void openPreview(const cardPtr& card, std::vector<int> ports, const std::string& host, rail::Embed embed);
  // Makes the ports of host reach this machine, then calls done on the UI
  // thread (at once for this machine).
  void forward(std::vector<int> ports, const std::string& host, std::function<void(base::Error)> done);
  void browse(const std::string& url);
  void kill(int64_t pid, int64_t port, const std::string& host, std::function<void(base::Error)> done);
  kit::MenuItem killItem(int64_t pid, int64_t port, const std::string& host);
  void stopForward(const hook::gatewayapi::HostForward& f, std::function<void(base::Error)> done);
  cardPtr card(const std::string& key);

  // ---- the simulators group ----
  veskPtr vesk(const std::string& host);
  void veskGroup(ui::Context& c, const veskHost& g, const Props& p);
  void fetchCatalog(const std::string& host, const veskPtr& st);
  void simulatorAction(const cardPtr& card, const std::string& action, std::function<void()> onDone,
                       std::function<void()> refresh, const live::HostSimulator& sim);

 private:
  void serverCard(ui::Context& c, const DevServer& s, const Props& p);
  void simulatorCard(ui::Context& c, const live::HostSimulator& s, const Props& p);
  void tunnelCard(ui::Context& c, const hook::gatewayapi::HostForward& f);
  void allSimulatorsRow(ui::Context& c, const std::string& host, const veskPtr& st);
  void veskRow(ui::Context& c, const std::function<void()>& refresh, const live::HostSimulator& sim);
  void stripIcon(ui::Context& c, const rail::Tab& tab);
  void fileRows(ui::Context& c, filesTab& tab, const std::vector<hook::gatewayapi::SourceTreeEntry>& entries,
                int depth);
  void fileRow(ui::Context& c, filesTab& tab, const hook::gatewayapi::SourceTreeEntry& e, bool open, float indent);
  void fileMenu(filesTab& tab, kit::Menu& m, const hook::gatewayapi::SourceTreeEntry& e);
  std::vector<std::string> chordKeys(const std::string& action) const;

  Deps d_;
  std::shared_ptr<logic::Storage> kv_;
  bool closed_ = false;
  rail::Tab tab_{kTabWeb};
  kit::SlidingPill pill_;
  std::optional<ui::Time> born_;
  rail::webState web_;
  // The open-URL service of the window the rail was last built in.
  ui::Services services_;
  std::unique_ptr<logic::PanelDrag> width_, history_;
  bool histDrag_ = false;
  double histAcc_ = 0;
  float maxHistory_ = std::numeric_limits<float>::infinity();
  bool resizing_ = false;
  double resizeAcc_ = 0;
  logic::BoundedCache<std::string, rail::Badge> badgeCache_{24, 0};
  Props p_;
  std::function<void()> unsubReset_;

  std::string hostKey_;
  std::optional<revealRequest> reveal_;
  std::unique_ptr<rail::diffCache> diffCache_;
  std::unique_ptr<rail::diffTab> diff_;
  std::unique_ptr<rail::filesCache> filesCache_;
  std::unique_ptr<rail::filesTab> files_;
  // The Diff tab's file list: group heads (index -1) and files.
  struct diffRow {
    int64_t group;
    int64_t index;
  };
  std::vector<diffRow> diffRows_;
  // What diffRows_ was made from: the tab's load and whether it led with
  // the commit message.
  uint64_t diffRowsVer_ = 0;
  bool diffRowsMessage_ = false;
  std::unique_ptr<ui::ListState> diffList_;
  std::pair<float, float> diffWindow_;  // the window's size at the Diff tab's last build

  // Torn down first: no timer or task runs after.
  std::unique_ptr<rail::sessions> sessions_;
  std::unique_ptr<badgeWatch> badge_;
  std::unique_ptr<base::Timers> timers_;
  std::unique_ptr<base::Runner> runner_;
};

}  // namespace nadro::screens::rail
