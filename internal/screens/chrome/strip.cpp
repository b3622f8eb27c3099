/*
 * Turns tab operations into switches of the store's host tabs and keeps the strip's own record of
 * how each went. An operation works out its target from the frame's snapshot on the UI thread,
 * then runThen or pickTarget marks the switch as under way and spawns a task that may block. The
 * task touches no strip member itself: it posts a step that clears the mark, files a fault if
 * there was one and, in runThen, starts a queued jump. begin runs ahead of the drawing in each
 * frame and starts the background lookups whose answers the label methods read.
 */
#include "internal/screens/chrome/strip.h"

#include <algorithm>
#include <chrono>

#include "hook/gatewayapi/events.h"
#include "internal/i18n/i18n.h"
#include "internal/kit/plain.h"
#include "internal/logic/ssh_fault.h"
#include "internal/logic/tab_groups.h"

namespace nadro::screens::chrome {

namespace {

using logic::HostSwitchGate;
using logic::HostTab;
using logic::HostTabPtr;
using logic::HostTabsSnapshot;
using logic::HostTarget;

constexpr auto kNameProbeLimit = std::chrono::seconds(5);
constexpr auto kResolveLimit = std::chrono::seconds(8);
constexpr auto kChordWindow = std::chrono::seconds(1);

// The state every operation works on while there is no tab state: the
// local machine's default tab, active.
HostTabsSnapshot fallbackState() {
  // Built on the first call and shared afterwards, so repeated calls hand out the same snapshot
  // rather than equal copies.
  static const HostTabsSnapshot s = [] {
    auto st = std::make_shared<logic::HostTabsState>();
    auto tab = std::make_shared<HostTab>();
    tab->ID = logic::TabKey("", "");
    st->Tabs.push_back(tab);
    st->ActiveID = tab->ID;
    return HostTabsSnapshot(st);
  }();
  return s;
}

// The index of the tab with id in group, -1 when absent.
int indexIn(const logic::TabGroup& g, std::string_view id) {
  for (size_t i = 0; i < g.Tabs.size(); ++i)
    if (g.Tabs[i]->ID == id) return static_cast<int>(i);
  return -1;
}

std::string muxLabel(std::string mux) {
  // One id has a short form; others are shown unchanged, so "herdr:work" stays "herdr:work".
  if (mux == "herdr:default") return "herdr";
  return mux;
}

}  // namespace

Strip::Strip(base::Clock& clock) : timers_(clock) {}

Strip::~Strip() { Shutdown(); }

// An explicit Shutdown followed by destruction runs this twice, so its steps have to bear
// repetition. shut_ covers the strip that has taken no scope yet: without it, a later call to
// scope would still create one.
void Strip::Shutdown() {
  timers_.Close();
  shut_ = true;
  if (tasks_) (void)tasks_->Close();
}

// Do returns false for names it does not know, so an id added here needs a branch there too.
const std::vector<std::string>& Strip::Actions() {
  static const std::vector<std::string> ids = {
      "newTab", "closeTab", "back", "forward", "tabPrevInGroup", "tabNextInGroup", "tab1", "tab2",
      "tab3",   "tab4",     "tab5", "tab6",    "tab7",           "tab8",           "tab9"};
  return ids;
}

std::string Strip::LocalMachineLabel(const std::string& name) {
  if (name.empty()) return i18n::T("connect.localMachine");
  return i18n::T("connect.localSuffix", {{"name", name}});
}

HostTabsSnapshot Strip::state(const Env& env) const {
  if (!env.Store || !env.View.Tabs) return fallbackState();
  return env.View.Tabs;
}

const Fault* Strip::fault(const std::string& id) const {
  auto it = faults_.find(id);
  return it == faults_.end() ? nullptr : &it->second;
}

// Takes the scope on first need and keeps it in tasks_. The result is null without a runner, or
// after Shutdown if no scope had been taken, and callers must check for that.
base::Runner* Strip::scope(const Env& env) {
  if (!tasks_ && env.Runner && !shut_) tasks_ = env.Runner->Scope();
  return tasks_.get();
}

void Strip::spawn(const Env& env, std::function<void(const base::Context&)> task) {
  if (base::Runner* r = scope(env)) r->Start(std::move(task));
}

void Strip::retryName(const std::function<void(std::function<void()>)>& post) {
  // A daemon that could not answer is asked again after 1, 2, 4, then every
  // 8 seconds, as the gateway's sockets reconnect; the next frame asks.
  const auto wait = std::chrono::seconds(1LL << std::min(nameFails_, 3));
  nameFails_++;
  // The timer does not clear nameAsked_ itself but posts the change, so the flag stays with the UI
  // thread, and the redraw that comes with it brings the next call of begin.
  timers_.AfterFunc(wait, [this, post] { post([this] { nameAsked_ = false; }); });
}

// The returned function copies what it needs from env, because tasks and timers call it after env
// is gone. An empty step goes straight to update as a bare redraw, while a real step goes through
// the scope's sender, which drops it once the strip has shut down.
std::function<void(std::function<void()>)> Strip::poster(const Env& env) {
  auto update = env.Update;
  base::Runner* r = scope(env);
  auto send = r ? r->Sender() : nullptr;
  return [update, send](std::function<void()> step) {
    if (!update) return;
    if (!step) {
      update(nullptr);
      return;
    }
    if (send) send(std::move(step));
  };
}

// ---- Per-frame start ----

void Strip::View(ui::Context& c, const Env& env) {
  begin(env);
  // With the terminal focused, plain digits are left alone here; ChordKey offers the same jump to
  // a caller that holds the key event.
  if (chord_.on && !env.TerminalFocused) {
    for (int n = 1; n <= 9; ++n)
      if (c.Shortcut(0, ui::KeyboardKey(ui::keys::Digit0 + n))) jumpGroup(env, n);
  }
  row(c, env);
}

void Strip::begin(const Env& env) {
  Store* store = env.Store;
  if (!store) return;
  if (!started_) {
    started_ = true;
    // A switch made before the adoption runs already moved the gateway.
    spawn(env, [store, serial = store->Tabs().SwitchSerial()](const base::Context&) {
      // serial was read on the UI thread when the task was created. Reading it here instead would
      // take in a switch made while the task was waiting to run.
      store->Tabs().AdoptCurrentTab(serial);
    });
  }
  // nameAsked_ is set before the task starts, so the frames drawn meanwhile do not ask again.
  // After a failure, retryName's timer clears it.
  if (!nameAsked_ && store->LocalHostname().empty()) {
    nameAsked_ = true;
    auto post = poster(env);
    spawn(env, [this, store, post](const base::Context& root) {
      auto [ctx, cancel] = base::WithTimeout(root, kNameProbeLimit);
      base::Result<std::string> name = store->LocalDaemonHostname(ctx);
      cancel();
      if (!name.ok()) {
        // The step runs only while the strip lives.
        post([this, post] { retryName(post); });
        return;
      }
      // Ends the run of failures, which empties NameFault and makes a later wait start at 1 second
      // again.
      post([this] { nameFails_ = 0; });
      // An answer without a name is final: nameAsked_ stays set, so no further ask follows.
      if (name->empty()) return;
      store->RememberLocalHostname(*name);
      post(nullptr);
    });
  }

  HostTabsSnapshot s = state(env);
  // Remembers the last active tab per machine, which jumpGroup returns to. The tab of all machines
  // is left out because it belongs to no single one.
  if (HostTabPtr active = logic::FindTab(*s, s->ActiveID); active && !logic::IsAllTab(active.get()))
    last_[active->Host] = active->ID;

  const std::string& activeID = s->ActiveID;
  // One lookup runs at a time, and none starts during a switch, when the active tab is about to
  // change. Only the latest answer is kept, so going from tab A to B and back to A looks A up
  // again.
  if (pendingID_.empty() && !pick_ && !store->Tabs().Switching() && !resolving_ && !activeID.empty() &&
      activeID != resolvedFor_) {
    resolving_ = true;
    auto post = poster(env);
    std::string host = env.View.ActiveHost;
    std::string forID = activeID;
    spawn(env, [this, store, post, host, forID](const base::Context& root) {
      auto [ctx, cancel] = base::WithTimeout(root, kResolveLimit);
      std::string id;
      // A failed lookup, or one with no active multiplexer, leaves id empty. It still counts as
      // the answer for forID, so it is not repeated on each frame while that tab stays active.
      if (auto muxes = store->Muxes(host, ctx); muxes.ok()) {
        for (const auto& m : *muxes)
          if (m.Active) {
            id = m.ID;
            break;
          }
      }
      cancel();
      // The active tab may have changed during the lookup: the multiplexer
      // belongs to the tab it was looked up for only.
      store->Tabs().RecordActiveTabSeenMux(id, forID);
      post([this, id, forID] {
        resolving_ = false;
        resolved_ = id;
        resolvedFor_ = forID;
      });
    });
  }
}

// ---- Labels ----

std::string Strip::hostName(const Env& env, const std::string& host) const {
  // For a remote machine the nickname wins over the host itself. For this machine the order is the
  // store's name, the App's name, then the translated generic label.
  auto name = [&]() -> std::string {
    if (!host.empty()) {
      if (env.Store) {
        if (std::string nick = env.Store->HostNickname(host); !nick.empty()) return nick;
      }
      return host;
    }
    if (env.Store) {
      if (std::string local = env.Store->LocalMachineName(); !local.empty()) return local;
    }
    if (!env.Host.empty()) return env.Host;
    return LocalMachineLabel("");
  };
  return kit::Name(name());
}

std::pair<std::string, std::string> Strip::label(const Env& env, const HostTab& tab) const {
  if (logic::IsAllTab(&tab)) return {i18n::T("tabs.all"), ""};
  std::string mux = tab.Mux;
  // The tab's own multiplexer comes first, then the looked-up one, then the one last seen. The
  // looked-up value counts only if it was resolved for this very tab; after a switch, resolved_
  // still describes the previous tab until the new lookup ends.
  if (mux.empty() && tab.ID == state(env)->ActiveID && resolvedFor_ == tab.ID) mux = resolved_;
  if (mux.empty()) mux = tab.SeenMux;
  return {hostName(env, tab.Host), kit::Name(muxLabel(std::move(mux)))};
}

std::pair<std::vector<TabLabel>, std::string> Strip::Labels(const Env& env) const {
  HostTabsSnapshot s = state(env);
  std::vector<TabLabel> out;
  out.reserve(s->Tabs.size());
  for (const auto& t : s->Tabs) {
    auto [machine, mux] = label(env, *t);
    out.push_back(TabLabel{t->ID, std::move(machine), std::move(mux), logic::IsAllTab(t.get())});
  }
  return {std::move(out), s->ActiveID};
}

std::string Strip::NameFault(const Env& env) const {
  if (nameFails_ == 0 || !env.Store || !env.Store->LocalHostname().empty()) return "";
  return i18n::T("errors.gatewayUnreachable");
}

// Builds one title per machine group, such as "laptop · herdr, work"; tabs without a multiplexer
// label add nothing after the machine.
std::vector<std::string> Strip::MenuTitles(const Env& env) const {
  HostTabsSnapshot s = state(env);
  std::vector<std::string> out;
  for (int i = 0;; ++i) {
    auto g = logic::GroupAt(*s, i);
    if (!g) break;
    // Skipped groups leave no entry, so a title's position equals its group's index only when no
    // group before it is empty.
    if (g->Tabs.empty()) continue;
    std::string title = label(env, *g->Tabs.front()).first;
    std::string muxes;
    for (const auto& t : g->Tabs) {
      std::string mux = label(env, *t).second;
      if (mux.empty()) continue;
      if (!muxes.empty()) muxes += ", ";
      muxes += mux;
    }
    if (!muxes.empty()) title += " · " + muxes;
    out.push_back(std::move(title));
  }
  return out;
}

TabTitle Strip::tabTitle(const std::string& machine, const std::string& mux, int group, int index,
                         const Fault* fault) {
  // An outdated daemon has its own text, with "?" for an unknown version. Any other fault is
  // worded as an SSH failure below, followed by the raw detail on its own line.
  if (fault && fault->Reason == "outdated") {
    return {i18n::T("common.hookOutdated",
                    {{"host", machine}, {"version", fault->Version.empty() ? "?" : fault->Version}}),
            {}};
  }
  if (fault) {
    auto translate = [](std::string_view key, const std::map<std::string, std::string>& params) {
      i18n::Vars vars;
      for (const auto& [k, v] : params) vars.emplace(k, v);
      return i18n::T(key, vars);
    };
    std::string text = logic::SSHFaultMessage(translate, machine, fault->Detail);
    if (!fault->Detail.empty()) text += "\n" + fault->Detail;
    return {std::move(text), {}};
  }
  TabTitle t{machine, {}};
  if (!mux.empty()) t.Text += " · " + mux;
  // Places count from 0 but keys from 1, and only digits 1 to 9 exist. Group 1, index 2 gives the
  // main modifier, "2" and "3": the jump to the machine, then the chord's digit. A tab beyond the
  // ninth place gets no chips.
  if (group >= 0 && group <= 8 && index >= 0 && index <= 8)
    t.Keys = {std::string(logic::MainModifierLabel()), std::to_string(group + 1), std::to_string(index + 1)};
  return t;
}

std::optional<std::string> Strip::destination(const Env& env) const {
  if (!pendingID_.empty()) {
    // The pending id may belong to a tab that is still being opened and is not in the snapshot
    // yet; then there is no machine to name.
    if (HostTabPtr t = logic::FindTab(*state(env), pendingID_)) return t->Host;
    return std::nullopt;
  }
  if (pick_) return pick_->Host;
  return std::nullopt;
}

// ---- The switch runner and the operations on it ----

Fault Strip::faultOf(const HostSwitchGate& gate) {
  // Any reason other than "outdated" becomes "unreachable", so the rest of the strip has two cases
  // to tell apart.
  if (gate.Reason == "outdated") return Fault{"outdated", gate.Version, ""};
  return Fault{"unreachable", "", gate.Detail};
}

// The common path of all switches except picks. pending is the id of the tab expected to become
// active: it marks the switch as running, and a failure is filed under it in faults_.
void Strip::runThen(const Env& env, const std::string& pending, Action action, std::function<void()> then) {
  if (Switching()) return;
  faults_.erase(pending);
  pendingID_ = pending;
  since_ = env.Frame.Now;
  auto post = poster(env);
  // The step runs after the caller's env is gone, so it holds its own copy, shared to spare
  // further copies as the closures are passed on.
  auto later = std::make_shared<const Env>(env);  // for a queued jump
  spawn(env, [this, post, later, pending, action = std::move(action), then = std::move(then)](const base::Context& ctx) {
    HostSwitchGate gate = action(ctx);
    post([this, later, pending, gate, then] {
      // Must come before then and the queued jump: both may start a switch, and runThen ignores
      // requests while pendingID_ is set.
      pendingID_.clear();
      // The queued jump is taken out before the result is checked, so a failed switch discards it
      // instead of leaving it for a later one.
      std::string queued = std::move(queued_);
      queued_.clear();
      if (!gate.OK) {
        faults_[pending] = faultOf(gate);
        return;
      }
      if (then) then();
      if (!queued.empty() && later->Store) {
        // The snapshot in later predates the switch, so the tab is looked up in the store's
        // present state; it may have been closed meanwhile.
        HostTabsSnapshot now = later->Store->Tabs().State();
        if (logic::FindTab(*now, queued)) {
          Env e = *later;
          e.Frame.Now = timers_.clock().Now();  // the queued jump starts now
          jumpTo(e, now, queued);
        }
      }
    });
  });
}

void Strip::Navigate(const Env& env, const HostTarget& target, std::function<void()> then) {
  Store* store = env.Store;
  if (!store) return;
  // Called on both paths, and even when runThen then ignores the request. The function it returns
  // is passed to ViewInAllTab and asked again before then runs, so then is skipped once it returns
  // false.
  std::function<bool()> current = store->Tabs().BeginAllJump();
  if (state(env)->ActiveID == logic::kAllTabID) {
    std::function<void()> after;
    if (then) after = [current, then] {
      if (current()) then();
    };
    runThen(env, std::string(logic::kAllTabID),
            [store, target, current](const base::Context& ctx) {
              return store->Tabs().ViewInAllTab(target, "", current, ctx);
            },
            std::move(after));
    return;
  }
  // The key is formed from host and multiplexer, so the switch can be marked, and a failure filed,
  // before the tab exists.
  runThen(env, logic::TabKey(target.Host, target.Mux),
          [store, target](const base::Context& ctx) { return store->Tabs().OpenTabAndActivate(target, ctx); }, std::move(then));
}

void Strip::jumpTo(const Env& env, const HostTabsSnapshot& s, const std::string& id) {
  Store* store = env.Store;
  if (!store || s->ActiveID == id) return;
  runThen(env, id, [store, id](const base::Context& ctx) { return store->Tabs().ActivateTab(id, ctx); }, nullptr);
}

void Strip::Activate(const Env& env, const std::string& id) {
  HostTabsSnapshot s = state(env);
  if (!logic::FindTab(*s, id)) return;
  jumpTo(env, s, id);
}

void Strip::close(const Env& env, const std::string& id) {
  Store* store = env.Store;
  if (!store) return;
  // Computed on the snapshot just to learn which tab takes over, so that the right one is marked
  // as pending; the store does the actual closing. When no tab takes over, the closed tab's own id
  // is used.
  HostTabPtr activate = logic::CloseTab(state(env), id).second;
  runThen(env, activate ? activate->ID : id, [store, id](const base::Context& ctx) { return store->Tabs().CloseTabAndActivate(id, ctx); },
          nullptr);
}

void Strip::closeHost(const Env& env, const std::string& host) {
  Store* store = env.Store;
  if (!store) return;
  HostTabsSnapshot s = state(env);
  auto [next, activate] = logic::CloseHost(s, host);
  // An unchanged snapshot means there is nothing to close for this host, so no switch is started.
  if (next == s) return;
  runThen(env, activate ? activate->ID : next->ActiveID,
          [store, host](const base::Context& ctx) { return store->Tabs().CloseHostAndActivate(host, ctx); }, nullptr);
}

void Strip::openAll(const Env& env) {
  Store* store = env.Store;
  if (!store) return;
  runThen(env, std::string(logic::kAllTabID), [store](const base::Context& ctx) { return store->Tabs().OpenAllTabAndActivate(ctx); },
          nullptr);
}

// Unlike runThen, this marks the switch through pick_ and files a failure in blocked_, since the
// target belongs to the picker rather than to a tab.
void Strip::pickTarget(const Env& env, const HostTarget& target) {
  Store* store = env.Store;
  if (!store || Switching()) return;
  blocked_.reset();
  pick_ = target;
  since_ = env.Frame.Now;
  auto post = poster(env);
  spawn(env, [this, store, post, target](const base::Context& ctx) {
    HostSwitchGate gate = store->Tabs().OpenTabAndActivate(target, ctx);
    post([this, gate, target] {
      // Cleared on success and failure alike, because Switching stays true while pick_ is set. On
      // failure the picker is left as it was, and blocked_ holds the reason.
      pick_.reset();
      if (gate.OK) {
        picker_.open = false;
        return;
      }
      Fault f = faultOf(gate);
      blocked_ = chrome::Blocked{target.Host, f.Reason, f.Version, f.Detail};
    });
  });
}

// ---- Keyboard ----

std::string Strip::KeyAction(ui::Context& c) const {
  const ui::Modifiers primary = ui::ModCommand;
  for (int n = 1; n <= 9; ++n)
    if (c.Shortcut(primary, ui::KeyboardKey(ui::keys::Digit0 + n))) return "tab" + std::to_string(n);
  if (c.Shortcut(primary | ui::ModOption, ui::keys::Left)) return "tabPrevInGroup";
  if (c.Shortcut(primary | ui::ModOption, ui::keys::Right)) return "tabNextInGroup";
  // Letters are reached by their distance from A: 't' - 'a' is 19. This relies on the letter keys
  // having consecutive codes, as the digits above do.
  if (c.Shortcut(primary, ui::KeyboardKey(ui::keys::A + ('t' - 'a')))) return "newTab";
  if (c.Shortcut(primary, ui::KeyboardKey(ui::keys::A + ('w' - 'a')))) return "closeTab";
  // The app reads the macOS key table, where these two belong to the strip.
  if (logic::kMacKeys) {
    if (c.Shortcut(primary, ui::keys::LeftBracket)) return "back";
    if (c.Shortcut(primary, ui::keys::RightBracket)) return "forward";
  }
  return "";
}

// The result says whether the action was recognised and could be taken on, not whether a tab
// changed: "tabNextInGroup" during a switch does nothing and still returns true.
bool Strip::Do(const Env& env, std::string_view action) {
  if (action == "back" || action == "forward") {
    const auto& fn = action == "back" ? env.Back : env.Forward;
    if (!fn) return false;
    fn();
    return true;
  }
  if (action == "newTab") {
    if (!env.Store) return false;
    OpenPicker(env);
    return true;
  }
  if (action == "closeTab") {
    if (!env.Store) return false;
    HostTabsSnapshot s = state(env);
    if (logic::FindTab(*s, s->ActiveID)) close(env, s->ActiveID);
    return true;
  }
  if (action == "tabPrevInGroup" || action == "tabNextInGroup") {
    if (!env.Store) return false;
    if (!Switching()) stepInGroup(env, action == "tabPrevInGroup" ? -1 : 1);
    return true;
  }
  // The length and range checks keep out "tab0" and "tab10"; "tab7" jumps to the seventh machine.
  if (action.size() == 4 && action.starts_with("tab") && action[3] >= '1' && action[3] <= '9') {
    jumpGroup(env, action[3] - '0');
    return true;
  }
  return false;
}

bool Strip::ChordKey(const Env& env, ui::Modifiers mods, ui::KeyboardKey key) {
  // Returning false leaves the key to the caller, so modified digits, 0 and digits outside a chord
  // are not consumed.
  if (!chord_.on || mods != 0 || key < ui::keys::Digit0 + 1 || key > ui::keys::Digit9) return false;
  jumpGroup(env, key - ui::keys::Digit0);
  return true;
}

void Strip::queueOrJump(const Env& env, const HostTabsSnapshot& s, const std::string& id) {
  if (Switching()) {
    queued_ = id;
    return;
  }
  jumpTo(env, s, id);
}

// Jumps in up to two stages. Pressing 2 goes to the second machine and opens the chord; a 3 within
// its window then picks that machine's third tab. If the machine has fewer than three tabs, the 3
// is read as a fresh jump to the third machine.
void Strip::jumpGroup(const Env& env, int n) {
  if (n < 1 || n > 9) return;
  HostTabsSnapshot s = state(env);
  if (chord_.on) {
    chord_.on = false;
    for (int i = 0;; ++i) {
      auto g = logic::GroupAt(*s, i);
      if (!g) break;
      // The chord remembers its machine by host, not by position, so it still finds the group if
      // the order changed since the first digit.
      if (g->Host != chord_.host) continue;
      if (static_cast<int>(g->Tabs.size()) >= n) {
        queueOrJump(env, s, g->Tabs[static_cast<size_t>(n - 1)]->ID);
        return;
      }
      break;
    }
  }
  auto g = logic::GroupAt(*s, n - 1);
  if (!g || g->Tabs.empty()) return;
  std::string target = g->Tabs.front()->ID;
  // The remembered tab may have been closed since, so it is used only while it is still in the
  // group; otherwise the first tab is taken.
  if (auto it = last_.find(g->Host); it != last_.end() && indexIn(*g, it->second) >= 0) target = it->second;
  queueOrJump(env, s, target);
  if (g->Tabs.size() > 1) startChord(env, g->Host);
}

void Strip::stepInGroup(const Env& env, int step) {
  HostTabsSnapshot s = state(env);
  std::optional<logic::TabGroup> g = logic::GroupOf(*s, s->ActiveID).first;
  if (!g || g->Tabs.size() < 2) return;
  int c = static_cast<int>(g->Tabs.size());
  int i = indexIn(*g, s->ActiveID);
  // Wraps around at both ends. With 3 tabs, stepping back from index 0 gives (0 - 1 + 3) % 3 = 2,
  // and stepping on from 2 gives 0. Adding c keeps the operand from going negative, for which %
  // would yield a negative index.
  jumpTo(env, s, g->Tabs[static_cast<size_t>(((i + step + c) % c + c) % c)]->ID);
}

void Strip::startChord(const Env& env, const std::string& host) {
  chord_.on = true;
  chord_.host = host;
  // Timers of earlier chords are not cancelled, so each start gets a new number. If chords start
  // at 0 and 0.5 seconds, the first timer fires at 1 second, finds a newer number and leaves the
  // second chord on until 1.5.
  int gen = ++chord_.gen;
  auto post = poster(env);
  timers_.AfterFunc(kChordWindow, [this, post, gen] {
    post([this, gen] {
      if (chord_.gen == gen) chord_.on = false;
    });
  });
}

}  // namespace nadro::screens::chrome
