/*
 * Keeps one state record per element id: looks it up or makes it, stamps it with the current frame
 * and pass, and recycles it on release. Close functions travel from a record to the engine's
 * dropped list, and closeDropped runs them later, so releasing a record and running its closes are
 * separate steps.
 */
#include "ruvo/ui/local_close.h"

#include "ruvo/ui/internal.h"

namespace ruvo::ui {

namespace {
struct unmountKeyType {
  bool operator==(const unmountKeyType&) const { return true; }
};
}  // namespace
}  // namespace ruvo::ui

template <>
struct std::hash<ruvo::ui::unmountKeyType> {
  size_t operator()(const ruvo::ui::unmountKeyType&) const { return 0x756e6d6f756e74ULL; }
};

namespace ruvo::ui {

// Resets the whole record except its heldText object, which is zeroed and put back so a pooled
// record can reuse it.
void zeroState(state* st) {
  std::unique_ptr<heldText> t = std::move(st->text);
  if (t) t->zero();
  *st = state{};
  st->text = std::move(t);
}

unmount newUnmount() { return {}; }

const Key& unmountKey() {
  static const Key k = Key::Of(unmountKeyType{});
  return k;
}

localSlot* detail::localSlotOf(state* st, const Key& key) {
  if (!st->locals) st->locals = std::make_unique<std::unordered_map<Key, localSlot, KeyHash>>();
  return &(*st->locals)[key];
}

void detail::addClose(state* st, CloseFunc f) { st->closes.push_back(std::move(f)); }

void OnUnmount(node* n, std::function<void()> fn) {
  if (!n || !n->st) return;
  if (fn) {
    unmount* u = coreLocal<unmount>(n, unmountKey(), newUnmount);
    u->fn = std::move(fn);
    return;
  }
  state* st = n->st;
  if (!st->locals) return;
  auto it = st->locals->find(unmountKey());
  if (it != st->locals->end() && it->second.value && it->second.type == typeid(unmount))
    static_cast<unmount*>(it->second.value.get())->fn = nullptr;
}

// The hint is a raw pointer, so it counts only while stateDeletes still equals the value stored
// with it; one delete voids every older hint.
std::pair<state*, bool> engine::stateFor(node* n, uint64_t id) {
  auto r = lookState(id, n->hintDel == stateDeletes ? n->hintSt : nullptr);
  n->hintSt = r.first;
  n->hintDel = stateDeletes;
  return r;
}

std::pair<state*, bool> engine::lookState(uint64_t id, state* hint) {
  state* st;
  bool flag;
  // A hint is a record that was never freed; released records have id 0.
  if (state* found = hint && hint->id == id ? hint : states.find(id)) {
    st = found;
    // Read before the stamps below change: true when this id was already looked up in this frame
    // and pass.
    flag = st->seen == frame && st->pass == pass;
  } else {
    if (!freeStates.empty()) {
      st = freeStates.back();
      freeStates.pop_back();
      zeroState(st);
    } else {
      st = new state();
    }
    st->id = id;
    st->born = frame;
    states.insert(id, st);
    flag = false;
  }
  if (!flag) {
    built.push_back(st);
    nbuilt++;
  }
  st->rt = this;
  st->lookedSeen = st->seen;
  st->lookedPass = st->pass;
  st->seen = frame;
  st->pass = pass;
  st->hoverBuilt = false;
  clearDragFields(st);
  return {st, flag};
}

void engine::dropCloses(state* st) {
  std::vector<CloseFunc> cl = std::move(st->closes);
  st->closes.clear();
  // An exit ghost still painting the element keeps them until it is gone.
  if (motion.holdCloses(st->id, cl)) return;
  for (auto& f : cl) dropped.push_back(std::move(f));
}

void engine::releaseState(state* st) {
  if (scrollDrag.st == st) scrollDrag = {};
  // Closes must move out and the map entry go before zeroState, which wipes both closes and id.
  if (!st->closes.empty()) dropCloses(st);
  states.erase(st->id);
  zeroState(st);
  if (freeStates.size() < 256)
    freeStates.push_back(st);
  else {
    delete st;
    stateDeletes++;
  }
}

void engine::closeDropped() {
  while (!dropped.empty()) {
    // Popped before the call, so a close that appends to dropped is run by this same loop. Pushed
    // as a1, a2, b1, they run as b1, a2, a1.
    CloseFunc f = std::move(dropped.back());
    dropped.pop_back();
    if (f) (void)f();
  }
}

void engine::closeLocals() {
  for (auto& [id, st] : states) {
    for (auto& f : st->closes) dropped.push_back(std::move(f));
    st->closes.clear();
  }
  motion.releaseCloses(*this, true);
  closeDropped();
}

}  // namespace ruvo::ui
