/*
 * Keeps one session's surface, chat or terminal, in step with the live data. Step runs the cycle:
 * it takes the frame's live view, lets focus and session following change target_, resolves
 * target_ into sf_, and from that updates the watches, the terminal attach and the offline probe.
 * What is wanted lives in target_, what is shown in sf_. Slow view switches run as tasks that
 * carry a generation number from sw_, and a result is dropped once a newer Show, switch or
 * followed focus has raised that number. Close undoes the subscriptions, handlers and watches and
 * also runs on destruction.
 */
#include "internal/logic/memory_storage.h"
#include "internal/screens/session/block.h"

#include <algorithm>
#include <map>

#include "internal/i18n/i18n.h"
#include "internal/screens/session/chatsurface.h"
#include "internal/logic/terminal_input.h"
#include "internal/logic/tree.h"

namespace nadro::screens::session {

namespace {

using namespace std::chrono_literals;

constexpr auto kFollowHold = 3s;
// How long a missing tree counts as still loading; after that syncAttach goes on without one.
constexpr auto kTreelessGrace = 1s;
// A host's next probe starts no sooner than this after its last one ended,
// so a host that fails fast is not asked at frame rate.
constexpr auto kProbeSpacing = 2s;
// Longer than the 5 s the pool allows its sockets, so that Close normally sees the readers end
// before it gives up.
constexpr auto kReadersWait = 10s;
constexpr auto kAttachRetry = 1s;

const logic::HostTab* activeTab(const live::View& lv) {
  if (!lv.Tabs) return nullptr;
  auto t = logic::FindTab(*lv.Tabs, lv.Tabs->ActiveID);
  return t.get();
}

std::string activeTabID(const live::View& lv) { return lv.Tabs ? lv.Tabs->ActiveID : std::string(); }

// The pane count of a tab: its listed panes or its count, at least 1.
int64_t paneCount(const gw::WorkspaceChild& tab) {
  // Takes the largest of the three, as either source may be missing: no list and a count of 3
  // gives 3, two listed panes and a count of 0 give 2, and nothing at all gives 1.
  int64_t listed = tab.Panes ? static_cast<int64_t>(tab.Panes->size()) : 0;
  return std::max<int64_t>({listed, tab.PaneCount, 1});
}

// The keys a node's remembered surface is stored under.
std::vector<std::string> surfaceKeys(const logic::WorkspaceNodeRef& n) {
  // A pane of a split tab is kept under its own ID alone, so that its siblings can remember
  // different surfaces. Otherwise the tab's ID is a key too, and the surface is found whether the
  // node or the tab is looked up.
  if (n.Pane && paneCount(*n.Child) > 1) return {n.Pane->ID};
  return {n.NodeID(), n.Child->ID};
}

}  // namespace

// Stores the caller left out are built here on top of Settings, which is why Settings gets its
// default first. Without Tasks, tasks_ stays empty: update then uses the queue, and switchTo and
// probe start no work.
Block::Block(Options opts) : opts_(std::move(opts)), clock_(opts_.Clock ? *opts_.Clock : base::RealClock()) {
  if (!opts_.Settings) opts_.Settings = std::make_shared<logic::MemoryStorage>();
  if (!opts_.Prefs) opts_.Prefs = std::make_shared<logic::TerminalPrefsStore>(*opts_.Settings);
  if (!opts_.Surfaces) opts_.Surfaces = std::make_shared<logic::SurfaceMemoryStore>(*opts_.Settings, clock_);
  if (!opts_.AgentNames) opts_.AgentNames = std::make_shared<logic::AgentNames>(*opts_.Settings);
  if (!opts_.Shortcuts) opts_.Shortcuts = std::make_shared<logic::Shortcuts>(*opts_.Settings);
  if (opts_.Tasks) tasks_ = opts_.Tasks->Scope();
  pool_ = opts_.Pool;
  prefs_ = opts_.Prefs->Get();
  if (pool_) {
    // The pool's terminals call back into the block on the UI thread.
    TerminalHandlers h;
    // These handlers capture the block itself, so Close must take them back from the pool before
    // the block goes.
    if (opts_.OpenFile) h.OpenLink = [this](const std::string& l) { return openTerminalLink(l); };
    h.PasteFiles = [this](Attach& a) { return pasteClipboardFiles(a); };
    h.DropFiles = [this](Attach& a, const std::vector<std::string>& paths) { return dropFiles(a, paths); };
    h.Zoom = [this](int steps, bool reset) { zoomFont(steps, reset); };
    h.Key = [this](Attach& a, ui::Modifiers m, ui::KeyboardKey k) { return terminalKey(a, m, k); };
    pool_->SetHandlers(std::move(h));
  }
  unsub_.push_back(opts_.Prefs->Subscribe([this] {
    // Any thread: read and apply on the UI thread.
    update([this] {
      prefs_ = opts_.Prefs->Get();
      if (pool_) pool_->ApplyPrefs(prefs_);
    });
  }));
}

// Replaces only the stores that are given; a null member leaves the present one in use. The stores
// are read through opts_ at each use, so a replacement counts from the next call on.
void Block::Share(Shared s) {
  if (s.Shortcuts) opts_.Shortcuts = std::move(s.Shortcuts);
  if (s.Surfaces) opts_.Surfaces = std::move(s.Surfaces);
  if (s.SidebarPrefs) opts_.SidebarPrefs = std::move(s.SidebarPrefs);
  if (s.AgentNames) opts_.AgentNames = std::move(s.AgentNames);
}

SpeechScope Block::speechScope() const {
  SpeechScope s{.Host = lv_.ActiveHost, .Mux = lv_.ActiveMux, .Source = sf_.Source, .SessionID = sf_.SessionID,
                .Label = sf_.Title};
  // A terminal may have no known session; its pane, or failing that its node, then stands in as
  // the identity.
  if (s.SessionID.empty()) s.SessionID = !target_.PaneID.empty() ? target_.PaneID : target_.NodeID;
  return s;
}

// Close may have run before. A second pass finds the subscription and timer lists empty and the
// live settings already reset.
Block::~Block() { Close(); }

void Block::update(std::function<void()> fn) {
  // Through the block's scope, which drops it once the block has gone;
  // else into the queue the next frame runs, asking for that frame.
  if (tasks_) {
    tasks_->Send(std::move(fn));
    return;
  }
  {
    std::lock_guard l(*queueMu_);
    queue_->push_back(std::move(fn));
  }
  // Called after the queue's lock is released, so an Update that ran a frame at once could still
  // enter runQueued.
  if (opts_.Update) opts_.Update([] {});
}

// Takes the whole queue under the lock and runs it without. A function that calls update again
// therefore cannot deadlock, and what it adds waits for the next run.
void Block::runQueued() {
  std::vector<std::function<void()>> run;
  {
    std::lock_guard l(*queueMu_);
    run.swap(*queue_);
  }
  for (auto& fn : run) fn();
}

void Block::Show(const session::Target& t) {
  {
    std::lock_guard l(sw_->mu);
    // Makes a switch that is still running stale, so that its late result cannot replace the
    // target set below.
    ++sw_->gen;
  }
  target_ = t;
  followed_ = false;
  focusSurface_ = true;
  focus_.Hold(clock_.Now() + kFollowHold);
  // Asks for a frame when the hold ends, since nothing else may cause one then. The timer captures
  // Update and not the block.
  if (auto up = opts_.Update) timers_.push_back(clock_.AfterFunc(kFollowHold, [up] { up([] {}); }));
}

// Reports once that the block changed target_ on its own, by following the focus or a session;
// reading clears the flag.
bool Block::TakeReplaced() { return std::exchange(replaced_, false); }

uint64_t Block::switchGen() const {
  std::lock_guard l(sw_->mu);
  return sw_->gen;
}

bool Block::currentSwitch(uint64_t gen) const { return sw_->current(gen); }

std::string Block::agentName(const std::string& session, const std::string& node) const {
  auto names = opts_.AgentNames->Names();
  if (!names) return {};
  return logic::ResolveAgentName(*names, lv_.ActiveHost, session, node);
}

// The title falls back from the active host to the local machine's name and then to a general
// text. The snapshot holds plain pointers into tree_ and lv_, so it is good only for this call.
void Block::resolve() {
  std::string title = lv_.ActiveHost;
  if (title.empty() && opts_.Live) {
    std::string local = opts_.Live->LocalMachineName();
    if (!local.empty()) title = i18n::T("connect.localSuffix", {{"name", local}});
  }
  if (title.empty()) title = i18n::T("connect.localMachine");
  Snapshot snap{tree_.get(), lv_.ActiveHost, lv_.ActiveMux, nullptr};
  if (lv_.Agent) snap.Agent = &lv_.Agent->Status;
  sf_ = session::resolve(snap, target_, intent_, prefs_, title,
                         [this](const std::string& s, const std::string& n) { return agentName(s, n); });
}

void Block::Step(const Frame& f) {
  // Runs first, so that work handed over since the last frame, such as new preferences, already
  // counts in this one.
  runQueued();
  lv_ = f.Live;
  tree_ = lv_.Tree;
  auto now = clock_.Now();
  // Compares against what the last frame resolved, so it must come before resolve. followSession
  // needs this frame's sf_ and comes after it, with a second resolve only if it changed the
  // target.
  followFocus(now);
  resolve();
  if (followSession()) resolve();
  // Stored after both resolves, so that the second one starts from the same intent as the first.
  intent_ = sf_.Intent;
  // Records which target sf_ was resolved for. Until the next step a changed target_ differs from
  // it, which tells ActiveKeys and followFocus that sf_ is out of date.
  sfFor_ = target_;
  syncWatches();
  // Stays set once the terminal has been shown, so the attach is kept in step behind the chat as
  // well.
  if (sf_.View == kViewTerm) termMounted_ = true;
  if (termMounted_) syncAttach();
  syncOffline();
}

ActiveKeysResult Block::ActiveKeys() const {
  ActiveKeysResult k{target_.PaneID, target_.SessionID, ""};
  bool termTarget =
      target_.View == kViewTerm || (target_.NodeID.empty() && target_.Source.empty() && target_.SessionID.empty());
  // The resolved terminal node is used only while sf_ still belongs to this target. A target with
  // neither view, node, source nor session counts as a terminal one. For a chat target with a
  // session, NodeID stays empty and the session identifies it.
  if (termTarget && sfFor_ == target_ && !sf_.SelectedTermNodeID.empty()) k.NodeID = sf_.SelectedTermNodeID;
  else if (target_.View == kViewTerm || target_.SessionID.empty()) k.NodeID = target_.NodeID;
  return k;
}

// Each setting is compared with the one last sent, so Live hears only of changes although this
// runs every frame. The remembered values start unset, which makes the first pass send even empty
// ones.
void Block::syncWatches() {
  if (!opts_.Live) return;
  std::string watched = !sf_.Source.empty() && !sf_.SessionID.empty() ? sf_.Source + "\n" + sf_.SessionID : "";
  if (watched_ != watched) {
    watched_ = watched;
    if (watched.empty()) opts_.Live->WatchSession("", "");
    else opts_.Live->WatchSession(sf_.Source, sf_.SessionID);
  }
  bool ctx = termMounted_ || sf_.View == kViewChat;
  if (ctxOn_ != ctx) {
    ctxOn_ = ctx;
    opts_.Live->SetTerminalSurface(ctx);
  }
  const auto& tn = sf_.TermNode;
  std::vector<std::string> viewed = {sf_.SessionID, tn ? tn->NodeSessionID() : "", target_.NodeID,
                                     tn ? tn->NodeID() : ""};
  if (viewed_ != viewed) {
    viewed_ = viewed;
    opts_.Live->SetViewed(viewed);
  }
  // The remembered surface, only when the user got what was asked for.
  std::string asked = target_.View.empty() ? kViewTerm : target_.View;
  // If chat was asked for and the terminal came up instead, storing "terminal" here would replace
  // the user's choice with a fallback. An empty View counts as asking for the terminal.
  if (sf_.View != asked || !opts_.Surfaces) return;
  std::optional<logic::WorkspaceNodeRef> node;
  if (sf_.View == kViewTerm) node = tn;
  else {
    if (!target_.NodeID.empty()) node = logic::FindNodeByID(tree_.get(), target_.NodeID);
    if (!node && !sf_.SessionID.empty()) node = logic::FindNodeBySession(tree_.get(), sf_.SessionID);
  }
  if (!node) return;
  auto keys = surfaceKeys(*node);
  // Joined with NUL characters so that neighbouring parts cannot run together: "a" and "bc" differ
  // from "ab" and "c". The comparison with shown_ below keeps an unchanged surface from being
  // stored every frame.
  std::string key = lv_.ActiveHost + '\0' + lv_.ActiveMux + '\0' + sf_.View;
  for (const auto& k : keys) key += '\0' + k;
  if (key == shown_) return;
  shown_ = key;
  opts_.Surfaces->RememberSurface(lv_.ActiveHost, lv_.ActiveMux, keys, sf_.View);
}

// True while the live view may still mix an old place with a new one: the tree has been missing
// for less than the grace, a tab switch is under way, or the active tab names another host or mux.
// syncAttach dials nothing meanwhile.
bool Block::settling(const live::View& lv) {
  if (lv.Tree) {
    treelessSince_.reset();
  } else {
    // Only the first frame without a tree starts the clock, and any tree resets it. The timer
    // brings a frame when the grace is over.
    if (!treelessSince_) {
      treelessSince_ = clock_.Now();
      if (auto up = opts_.Update) timers_.push_back(clock_.AfterFunc(kTreelessGrace, [up] { up([] {}); }));
    }
    if (clock_.Now() - *treelessSince_ < kTreelessGrace) return true;
  }
  if (opts_.Live && opts_.Live->TabsSwitching()) return true;
  const logic::HostTab* tab = activeTab(lv);
  if (!tab || !tab->Kind.empty()) return false;
  // An empty Mux on the tab matches any mux; a set one must equal the active mux.
  return tab->Host != lv.ActiveHost || (!tab->Mux.empty() && tab->Mux != lv.ActiveMux);
}

// True only when a tree has arrived and lists no groups, and a workspace could be created there. A
// tree not yet loaded is not taken for an empty one.
bool Block::noWorkspaces(const live::View& lv) const {
  // A tree without its groups member stands for no tree.
  if (!workspaces_ || !lv.Tree || !lv.Tree->Groups || !lv.Tree->Groups->empty()) return false;
  return workspaces_->CanCreateWorkspace(lv.ActiveHost, lv.ActiveMux);
}

// Brings cur_ in line with the key made from the tab, host and resolved surface. A matching attach
// is kept and only retargeted; otherwise the old one is parked or disposed, and a parked one is
// adopted or a new one created.
void Block::syncAttach() {
  if (!opts_.Client || !pool_) return;
  std::string key = attachKey(activeTabID(lv_), lv_.ActiveHost, sf_);
  if (settling(lv_)) {
    // An attach for another key is put aside at once, so that it is not shown under the new place
    // while that settles.
    if (cur_ && curKey_ != key) {
      pool_->Park(cur_, curKey_);
      cur_.reset();
      curKey_.clear();
    }
    return;
  }
  bool empty = noWorkspaces(lv_);
  // The first workspace has just appeared and the attach made before it is not live, so a new
  // attempt is asked for.
  if (wasEmpty_ && !empty && cur_ && cur_->Status() != "live") reconnect_++;
  wasEmpty_ = empty;
  // Clearing the key as well lets the code below attach anew instead of taking this one for
  // current.
  if (cur_ && cur_->Disposed()) {
    cur_.reset();
    curKey_.clear();
  }
  if (key == curKey_ && reconnect_ == handled_ && cur_) {
    if (!sf_.StreamPane.empty()) cur_->Retarget(sf_.StreamPane);
    followed_ = false;
    return;
  }
  // reconnect_ counts requests and handled_ holds the count last acted on, so several requests
  // between two steps lead to one reconnect.
  bool pending = reconnect_ != handled_;
  // An attach that could not be made is tried again once a second, at once
  // on a reconnect; every frame would dial every frame.
  if (!cur_ && !pending && key == failedKey_ && clock_.Now() < retryAt_) return;
  handled_ = reconnect_;
  // A reconnect under the same key must dispose, because a parked attach would be handed straight
  // back by Adopt below. In other cases parking keeps the old terminal ready for a return to it.
  if (cur_) {
    // A key that only fills in what was not known when the current attach
    // was made names the same session: parking it would leave a second
    // client attached beside the new one.
    if ((pending && curKey_ == key) || attachKeyFillsIn(curKey_, key)) cur_->Dispose();
    else pool_->Park(cur_, curKey_);
    cur_.reset();
    curKey_.clear();
  }
  if (pending) pool_->DropParked(key);
  std::shared_ptr<Attach> a = pool_->Adopt(key);
  if (a) {
    // Preferences and the pane may have changed while this attach was parked.
    a->ApplyPrefs(prefs_);
    if (!sf_.StreamPane.empty()) a->Retarget(sf_.StreamPane);
  } else {
    AttachSpec wanted{key, activeTabID(lv_), lv_.ActiveHost, sf_.Mux, sf_.MuxSession, sf_.TmuxServer, sf_.StreamPane};
    auto made = pool_->Create(wanted, prefs_);
    if (!made.ok()) {
      attachErr_ = made.error().Message();
      failedKey_ = key;
      retryAt_ = clock_.Now() + kAttachRetry;
      // One timer is rearmed for each failure, so repeated failures do not pile up timers.
      if (retryTimer_) {
        retryTimer_.Reset(kAttachRetry);
      } else if (auto up = opts_.Update) {
        retryTimer_ = clock_.AfterFunc(kAttachRetry, [up] { up([] {}); });
      }
      followed_ = false;
      return;
    }
    a = *made;
  }
  attachErr_.clear();
  failedKey_.clear();
  // The terminal does not take the keyboard under the offline prompt, nor when the block moved
  // here by following the focus. followed_ survives the early returns for settling and retry
  // waits, so it still counts when the attach is finally made.
  bool autoFocus = !Offline() && !followed_;
  a->SetAutoFocus(autoFocus);
  cur_ = a;
  curKey_ = key;
  focusNext_ = autoFocus;
  followed_ = false;
}

std::string Block::Status() const { return cur_ ? cur_->Status() : std::string(); }
std::string Block::TerminalText() const { return cur_ ? cur_->Text() : std::string(); }

void Block::Send(const std::string& bytes) {
  if (cur_ && !bytes.empty()) cur_->Type(bytes);
}

void Block::DropPath(const std::string& path) {
  if (!cur_ || path.empty()) return;
  // "src/a.c" is pasted as "@src/a.c ", and a path that already has its "@" gets no second one.
  // The trailing space keeps what is typed next apart from the path.
  std::string text = path.starts_with("@") ? path : "@" + path;
  cur_->Paste(text + " ");
  focusNext_ = true;
}

void Block::switchTo(const std::string& view) {
  if (sf_.View == view) return;
  uint64_t gen;
  {
    std::lock_guard l(sw_->mu);
    // termGen is the generation of a terminal switch still under way, 0 for none. If nothing newer
    // has come since, a repeated request is ignored instead of starting the work again.
    if (view == kViewTerm && sw_->termGen != 0 && sw_->gen == sw_->termGen) return;
    gen = ++sw_->gen;
    if (view == kViewTerm) sw_->termGen = gen;
  }
  followed_ = false;
  // Nothing can run the switch, so its mark is taken back; left set, it would make the next
  // terminal request look like a repeat.
  if (!tasks_) {
    std::lock_guard l(sw_->mu);
    if (sw_->termGen == gen) sw_->termGen = 0;
    return;
  }
  // The tasks work on copies taken now, because the members may change while they run.
  session::Target t = target_;
  auto tree = tree_;
  std::string host = lv_.ActiveHost, mux = lv_.ActiveMux;
  std::shared_ptr<Gateway> client = opts_.Client ? opts_.Client->For(host) : nullptr;
  bool canChat = sf_.CanChat;
  std::optional<std::string> termNodeID, termNodeSession, termNodeAgent;
  if (sf_.TermNode) {
    termNodeID = sf_.TermNode->NodeID();
    termNodeSession = sf_.TermNode->NodeSessionID();
    termNodeAgent = sf_.TermNode->NodeAgent();
  }
  auto live = opts_.Live;

  if (view == kViewTerm) {
    // Clears only its own mark, so an older switch that ends late leaves a newer one's in place.
    auto clear = [sw = sw_, gen] {
      std::lock_guard l(sw->mu);
      if (sw->termGen == gen) sw->termGen = 0;
    };
    tasks_->Start(
        [sw = sw_, t, tree, mux, client, gen](const base::Context& ctx) -> std::optional<session::Target> {
          // A missing client or a failed call gives an empty list, so the node search goes on
          // without panes.
          auto lister = [&](std::string_view g, std::string_view w) {
            std::vector<gw::WorkspacePane> out;
            if (!client) return out;
            auto [c, cancel] = base::WithTimeout(ctx, 10s);
            auto got = client->Panes(c, std::string(g), std::string(w), mux);
            cancel();
            if (got.ok()) out = *got;
            return out;
          };
          auto node = logic::ChatTerminalNode(tree.get(), t.NodeID, t.SessionID, lister);
          // Listing panes can take up to 10 s. Checked again before FocusNode, so that an
          // overtaken switch does not still move the host's focus.
          if (!sw->current(gen)) return std::nullopt;
          if (node && client) {
            std::string paneID = node->Pane ? node->Pane->ID : "";
            bool tmux = tree && tree->Kind == "tmux";
            auto [c, cancel] = base::WithTimeout(ctx, 6s);
            base::Error err =
                tmux ? client->FocusNode(c, "", "", node->Group->ID, node->Child->ID, paneID, true, mux)
                     : client->FocusNode(c, node->Group->ID, node->Child->ID, "", "", paneID, true, mux);
            cancel();
            if (err) return std::nullopt;
          }
          if (!sw->current(gen)) return std::nullopt;
          // The pane's ID comes first, then the tab's; without a node the target keeps the ID it
          // had.
          std::string id = node ? (node->Pane ? node->Pane->ID : node->Child->ID) : t.NodeID;
          return session::Target{.View = kViewTerm, .NodeID = id, .Source = t.Source, .SessionID = t.SessionID};
        },
        [this, gen, clear](std::optional<session::Target> next) {
          // Runs before any return, so that a failed switch to the terminal can be asked for
          // again.
          clear();
          if (!next || !currentSwitch(gen)) return;
          target_ = *next;
          focusNext_ = true;
        });
    return;
  }

  tasks_->Start(
      [sw = sw_, t, tree, mux, client, canChat, termNodeID, termNodeSession, termNodeAgent, live,
       gen](const base::Context& ctx) -> std::optional<session::Target> {
        session::Target next{.View = kViewChat, .NodeID = t.NodeID, .Source = t.Source, .SessionID = t.SessionID};
        bool taken = false;
        auto focused = logic::FindFocusedNode(tree.get());
        // The tree knows only that a tab of several panes has the focus, not which pane, so the
        // gateway is asked. If that fails, the terminal node below decides.
        if (focused && !focused->Pane && paneCount(*focused->Child) >= 2 && client) {
          auto [c, cancel] = base::WithTimeout(ctx, 10s);
          auto panes = client->Panes(c, focused->Group->ID, focused->Child->ID, mux);
          cancel();
          if (panes.ok()) {
            for (const auto& p : *panes) {
              if (!p.Focused) continue;
              // The focused pane runs neither a session nor an agent, so there is no chat to show
              // and the view stays as it is.
              if (p.SessionID.empty() && p.Agent.empty()) return std::nullopt;
              next.SessionID = p.SessionID;
              next.NodeID = p.ID;
              if (!p.Agent.empty()) next.Source = p.Agent;
              // The agent is known but its session is not. With the tab expanded, followSession
              // can fill the session in once the tree names it.
              if (p.SessionID.empty() && live) live->ExpandChild(focused->Group->ID, focused->Child->ID);
              taken = true;
              break;
            }
          }
        }
        if (!taken) {
          if (!canChat) return std::nullopt;
          // The terminal's node replaces the target's own only if it has a session or an agent; a
          // plain shell leaves next as it was.
          if (termNodeID && (!termNodeSession->empty() || !termNodeAgent->empty())) {
            next.SessionID = *termNodeSession;
            next.NodeID = *termNodeID;
            if (!termNodeAgent->empty()) next.Source = *termNodeAgent;
          }
        }
        if (!sw->current(gen)) return std::nullopt;
        return next;
      },
      [this, gen](std::optional<session::Target> next) {
        if (next && currentSwitch(gen)) target_ = *next;
      });
}

void Block::ToggleView() {
  if (sf_.View == kViewChat) switchTo(kViewTerm);
  else if (sf_.CanChat) switchTo(kViewChat);
}

// Moves a chat target to the node that now has the live focus, and returns whether it did. A
// terminal target is not moved, nor is a chat target whose current resolution shows the terminal.
bool Block::followFocus(base::Clock::time_point now) {
  const gw::WorkspaceTree* tree = tree_.get();
  bool chatShown = !sfFor_ || *sfFor_ != target_ || sf_.View == kViewChat;
  if (target_.View != kViewChat || !tree || !chatShown) {
    focus_.Reset();
    return false;
  }
  const gw::TerminalContext* ctx = lv_.TerminalContext.get();
  std::string key = logic::LiveFocusKey(tree, ctx);
  std::string scope = lv_.ActiveHost + "\n" + lv_.ActiveMux;
  if (!focus_.Moved(scope, key, now)) return false;
  auto node = logic::LiveFocusNode(tree, ctx);
  if (!node) return false;
  // Which pane has the focus is not known yet. The tab is expanded and the move left without
  // Settle, to be looked at again when its panes are listed.
  if (!node->Pane && paneCount(*node->Child) > 1) {
    if (opts_.Live) opts_.Live->ExpandChild(node->Group->ID, node->Child->ID);
    return false;
  }
  focus_.Settle(key);
  const std::string& id = node->NodeID();
  const std::string& agent = node->NodeAgent();
  const std::string& session = node->NodeSessionID();
  if (id == target_.NodeID) return false;
  // The target names the tab and the focus a pane inside it, both with the same session: there is
  // nothing to move.
  if (!session.empty() && session == target_.SessionID && node->Child->ID == target_.NodeID) return false;
  session::Target next{.View = kViewTerm, .NodeID = id, .PaneID = id};
  std::string remembered;
  if (opts_.Surfaces) remembered = opts_.Surfaces->RecallSurface(lv_.ActiveHost, lv_.ActiveMux, surfaceKeys(*node));
  // Chat needs an agent or a session, an agent that can chat if one is named, and no remembered
  // choice of the terminal. A node with a session, no agent name and nothing remembered thus opens
  // as chat.
  if ((!agent.empty() || !session.empty()) && (agent.empty() || chatCapable(agent)) && remembered != kViewTerm)
    next = session::Target{.View = kViewChat, .NodeID = id, .Source = agent, .SessionID = session, .PaneID = id};
  {
    std::lock_guard l(sw_->mu);
    // As in Show, a switch begun earlier must not undo the move made here.
    ++sw_->gen;
  }
  followed_ = true;
  replaced_ = true;
  target_ = next;
  return true;
}

// Keeps a chat target on its node's session: first when the node has gone on to another session,
// then when the target named only a node. Returns true if target_ changed, so that Step resolves
// again.
bool Block::followSession() {
  if (target_.View != kViewChat || !tree_) return false;
  const gw::WorkspaceTree* tree = tree_.get();
  // The node learned for the session on screen follows it when another
  // session of the same agent now runs there.
  if (chat_ && !sf_.SessionID.empty() && chat_->learnedSession() == sf_.SessionID && !chat_->learnedNode().empty()) {
    if (auto f = logic::ChatSessionFollowTarget(tree, chat_->learnedNode(), sf_.Source, sf_.SessionID)) {
      target_.NodeID = f->Node;
      target_.Source = f->Source;
      target_.SessionID = f->Session;
      replaced_ = true;
      return true;
    }
  }
  if (target_.SessionID.empty() && !target_.NodeID.empty()) {
    auto n = logic::FindNodeByID(tree, target_.NodeID);
    if (!n) return false;
    std::string session, agent;
    if (n->Pane) {
      session = n->Pane->SessionID;
      agent = n->Pane->Agent;
    } else {
      const auto& tab = *n->Child;
      // Agent panes count first where known: a tab with three panes but one agent has one clear
      // session, which is used. With two agents the tab's session would be ambiguous, so none is
      // taken.
      int64_t panes = tab.AgentPaneCount > 0 ? tab.AgentPaneCount : paneCount(tab);
      if (panes <= 1) {
        session = tab.SessionID;
        agent = tab.Agent;
      }
    }
    if (session.empty()) return false;
    target_.SessionID = session;
    if (!agent.empty()) target_.Source = agent;
    replaced_ = true;
    return true;
  }
  return false;
}

void Block::syncOffline() {
  // Reconnecting changes nothing here, so an offline prompt stays up until the connection is
  // really back.
  if (lv_.Health == live::SocketHealth::Offline) prompt_->offline = true;
  else if (lv_.Health == live::SocketHealth::Connected) prompt_->offline = false;
  reconnecting_ = lv_.Health == live::SocketHealth::Reconnecting;
  if (Offline()) probe(lv_.ActiveHost);
}

bool Block::Offline() const {
  std::lock_guard l(prompt_->mu);
  return prompt_->offline;
}

std::string Block::OfflineDetail(const std::string& host) const {
  std::lock_guard l(prompt_->mu);
  // There is one detail for all hosts, so it is given out only for the host it was found on.
  return prompt_->detailHost == host ? prompt_->detail : std::string();
}

// Called on every offline frame and limits itself: one probe at a time for each host, and a pause
// after each. An empty host is not probed.
void Block::probe(const std::string& host) {
  if (host.empty() || !opts_.Client || !tasks_) return;
  auto p = prompt_;
  {
    std::lock_guard l(p->mu);
    if (p->probing.count(host)) return;
    auto ended = p->ended.find(host);
    if (ended != p->ended.end() && clock_.Now() - ended->second < kProbeSpacing) {
      // Too soon after the last probe: ask for a frame when it is due.
      return;
    }
    p->probing.insert(host);
  }
  auto client = opts_.Client->For(host);
  base::Clock* clock = &clock_;
  auto up = opts_.Update;
  tasks_->Start(
      [client, p, host, clock](const base::Context& ctx) {
        VersionProbe v = client->CheckHostVersion(ctx);
        std::lock_guard l(p->mu);
        p->detailHost = host;
        // A host that answers clears the text left by an earlier failure.
        p->detail = v.Unreachable ? v.Detail : std::string();
        p->probing.erase(host);
        p->ended[host] = clock->Now();
      },
      [this, up] {
        // The next probe of this host is due after the spacing: one frame then.
        if (up) timers_.push_back(clock_.AfterFunc(kProbeSpacing, [up] { up([] {}); }));
      });
}

void Block::Retry() {
  if (reconnecting_) return;  // the busy "Connecting…" button takes no clicks
  if (opts_.Live) opts_.Live->RetryNow();
}

// The chat surface is made on first use and synced on each access, so callers must come through
// here to see it up to date. The quote methods below therefore create it too.
chatSurface& Block::Chat() {
  if (!chat_) chat_ = std::make_unique<chatSurface>(*this);
  chat_->sync();
  return *chat_;
}

std::vector<logic::QuoteComment> Block::Quotes() { return Chat().input().Quotes(); }
void Block::AddQuote(logic::QuoteComment q) { Chat().input().AddQuote(std::move(q)); }
void Block::EditQuote(const std::string& id, const std::string& comment) { Chat().input().EditQuote(id, comment); }
void Block::RemoveQuote(const std::string& id) { Chat().input().RemoveQuote(id); }

// Stops what can call into the block first, then ends the terminals, then drops the objects. It
// can block for up to kReadersWait while the readers finish; that wait uses the real clock, so it
// also ends under a supplied clock that stands still.
void Block::Close() {
  for (auto& fn : unsub_) fn();
  unsub_.clear();
  for (auto& t : timers_) t.Stop();
  timers_.clear();
  retryTimer_.Stop();
  if (pool_) {
    pool_->SetHandlers({});
    pool_->DisposeAll();
    // The terminals' readers end once their sockets have closed, which the
    // pool bounds at 5 s each; none may still run when the app goes.
    auto [ctx, cancel] = base::WithTimeout(base::Context(), kReadersWait, base::RealClock());
    (void)pool_->Wait(ctx);
    cancel();
  }
  // The chat surface was built with a reference to this block, so it goes while the block's other
  // members still exist.
  chat_.reset();
  cur_.reset();
  curKey_.clear();
  // Takes back only what syncWatches had switched on, then forgets it, so that a second Close
  // sends nothing.
  if (opts_.Live) {
    if (watched_ && !watched_->empty()) opts_.Live->WatchSession("", "");
    if (ctxOn_ && *ctxOn_) opts_.Live->SetTerminalSurface(false);
    if (viewed_) opts_.Live->SetViewed({});
    watched_.reset();
    ctxOn_.reset();
    viewed_.reset();
  }
}

}  // namespace nadro::screens::session
