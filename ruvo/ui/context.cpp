// The internal build context: the node arena of a pass, the current parent,
// element identity, re-keying, duplicate-key reports and handle resolution.
#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <mutex>

#include "ruvo/ui/internal.h"

namespace ruvo::ui {

namespace {

constexpr uint64_t kGolden = 0x9e3779b97f4a7c15ULL;
constexpr uint64_t kAddend = 0x632be59bd9b4e019ULL;
constexpr uint64_t kKeyMask = 0xa5a5a5a5a5a5a5a5ULL;

uint64_t finalise(uint64_t x) { return mix64(x); }

}  // namespace

uint64_t positionalID(uint64_t parent, uint64_t index, uint8_t kind) {
  return finalise((parent * kGolden) ^ (index + (uint64_t(kind) << 56) + kAddend));
}

uint64_t keyedID(uint64_t parent, const Key& key) {
  return finalise((parent * kGolden) ^ ((key.hash() ^ kKeyMask) + kAddend));
}

node* context::alloc() {
  size_t page = size_t(used) / kPage;
  if (page == chunks.size()) chunks.push_back(std::make_unique<std::array<node, kPage>>());
  used++;
  node* n = &(*chunks[size_t(used - 1) / kPage])[size_t(used - 1) % kPage];
  // Records from the dirty mark on are as a reset left them (or new): the
  // pages swapped in for a frame that keeps its last tree were reset when
  // that frame ended, so its first pass writes each record only once.
  if (used - 1 < dirty) n->reset();
  n->serial = used;
  n->epoch = rt->epoch;
  return n;
}

void trimArena(std::vector<std::unique_ptr<std::array<node, kPage>>>& pages, int used, int dirty) {
  int keep = (used + kPage - 1) / kPage + 1;
  int limit = std::min(dirty, kPage * keep);
  for (int i = used; i < limit; i++) {
    size_t p = size_t(i) / kPage;
    if (p >= pages.size()) break;
    (*pages[p])[size_t(i) % kPage].reset();
  }
  if (int(pages.size()) > keep) pages.resize(size_t(keep));
}

void context::reset(Time t, float width, float height) {
  engine* e = rt;
  e->epoch++;
  e->widgets.beginPass(*e);
  uint32_t gen = uint32_t(e->epoch) + e->genBase;
  if (gen == 0) {  // the owner's generations ran out
    releaseElementOwner(e->arena);
    e->arena = acquireElementOwner(e);
    e->genBase = e->arena->start - uint32_t(e->epoch);
    gen = e->arena->start;
  }
  e->arena->generation.store(gen, std::memory_order_relaxed);
  keySet = false;
  nextKey = Key();
  e->afterBuild.clear();
  e->built.clear();
  e->nbuilt = 0;
  dirty = std::max(dirty, used);
  used = 0;
  now = t;
  w = width;
  h = height;
  themes.clear();
  theme = window = e->defaultTheme();
  e->lang = e->h->locale();
  dividers.clear();
  inert = false;
  node* r = alloc();
  r->c = this;
  r->id = kRootID;
  r->ls.kind = kindBox;
  r->ls.width = {width, unit::points};
  r->ls.height = {height, unit::points};
  r->st = e->stateFor(r, kRootID).first;
  r->bg = theme->Background;
  r->tsFor().family = theme->Font;
  r->tsFor().size = theme->FontSize;
  r->tsFor().color = theme->Text;
  r->tsFor().set = tsFamily | tsSize | tsColor;
  if (!e->lang.empty()) {
    r->tsFor().lang = e->lang;
    r->tsFor().set |= tsLang;
  }
  if (e->rightToLeft()) r->ls.dir = 0x1;
  parent = root = r;
  overlay = nullptr;
}

void context::finish() {
  trimArena(chunks, used, std::max(dirty, used));
  int u = rt->exitsBuilt ? used : 0;
  int keep = (u + kPage - 1) / kPage + 1;
  if (int(spare.size()) > keep) spare.resize(size_t(keep));
  for (int i = 0; i < spareDirty && size_t(i / kPage) < spare.size(); i++) (*spare[size_t(i / kPage)])[size_t(i % kPage)].reset();
  dirty = used;
  spareDirty = 0;
}

node* context::overlayRoot() {
  if (overlay) return overlay;
  node* n = alloc();
  n->c = this;
  n->id = kOverlayID;
  n->ls.kind = kindBox;
  n->flags = flagAbsolute | flagPassThrough;
  n->ls.dir = root ? uint8_t(root->ls.dir & 0x1) : 0;
  for (auto& l : n->ls.inset) l = {0, unit::points};
  n->depth = 1;
  n->st = rt->stateFor(n, kOverlayID).first;
  overlay = n;
  return n;
}

node* context::newElement(uint8_t kind) {
  if (!parent) throw Misuse("ui: element created outside of a view function");
  if (parent->ls.kind == kindText && kind != kindText)
    throw Misuse("ui: only text elements (Text, Link, RichText) go inside a text");
  node* n = alloc();
  n->c = this;
  n->ls.kind = kind;
  n->id = positionalID(parent->id, uint64_t(parent->nchild), kind);
  n->ls.dir = uint8_t(parent->ls.dir & 0x1);
  bool keyed = keySet;
  if (keySet) {
    n->id = keyedID(parent->id, nextKey);
    n->key = std::move(nextKey);
    nextKey = Key();
    keySet = false;
  }
  parent->add(n);
  auto [st, dup] = rt->stateFor(n, n->id);
  n->st = st;
  n->rec = st->lay.get();
  if (keyed && dup) rt->duplicateKey(n->id, n->key);
  return n;
}

void context::rekey(node* n, const ui::Key& key) {
  engine* e = rt;
  uint64_t id = keyedID(n->parent ? n->parent->id : 0, key);
  if (id != n->id) {
    state* old = n->st;
    // The old state leaves this pass's built list. Elements made since (its
    // children among them) came after it, so it is found from the back; the
    // list and its count stay one, or the pass's one-pass input (clicks)
    // would not be cleared for the last state built.
    auto unbuild = [e, old] {
      auto it = std::find(e->built.rbegin(), e->built.rend(), old);
      if (it == e->built.rend()) return;
      e->built.erase(std::next(it).base());
      e->nbuilt--;
    };
    if (old) {
      if (old->lookedSeen != 0 || old->lookedPass != 0) {
        bool same = old->lookedSeen == e->frame && old->lookedPass == e->pass;
        old->seen = old->lookedSeen;
        old->pass = old->lookedPass;
        if (!same) unbuild();
      } else {
        unbuild();
        e->releaseState(old);
      }
    }
    auto [st, dup] = e->stateFor(n, id);
    if (dup) e->duplicateKey(id, key);
    n->st = st;
    n->rec = st->lay.get();
  }
  n->id = id;
  n->key = key;
}

void engine::duplicateKey(uint64_t id, const Key& key) {
  std::string msg = "ui: two elements under one parent have the key " + key.GoString() +
                    ", and share one state: give each a key of its own";
  if (c.callFile && *c.callFile) msg += fmt::format(" ({}:{})", c.callFile, c.callLine);
  if (strict) throw Misuse(msg);
  if (!dupKeys.insert(id).second) return;
  logLine(msg);
  if (warnings.size() >= 50) warnings.pop_front();
  warnings.push_back(std::move(msg));
}

// ---- handles ----

namespace {

// The process-wide owner pool. It is made once and never destroyed, so
// handles and engines that outlive static destruction still find it; it
// holds at most as many owners as engines were alive at once, plus those
// whose generations ran out.
struct ownerPool {
  std::mutex mu;
  std::deque<elementOwner> all;
  std::vector<elementOwner*> spare;
};

ownerPool& owners() {
  static ownerPool* p = new ownerPool;
  return *p;
}

}  // namespace

elementOwner* acquireElementOwner(engine* rt) {
  ownerPool& p = owners();
  std::lock_guard lock(p.mu);
  elementOwner* o;
  if (p.spare.empty()) {
    o = &p.all.emplace_back();
  } else {
    o = p.spare.back();
    p.spare.pop_back();
  }
  o->start = o->generation.load(std::memory_order_relaxed) + 1;
  o->rt.store(rt, std::memory_order_release);
  return o;
}

void releaseElementOwner(elementOwner* o) {
  if (!o) return;
  o->rt.store(nullptr, std::memory_order_release);
  if (o->generation.load(std::memory_order_relaxed) == UINT32_MAX) return;  // never handed out again
  ownerPool& p = owners();
  std::lock_guard lock(p.mu);
  p.spare.push_back(o);
}

size_t elementOwnerCount() {
  ownerPool& p = owners();
  std::lock_guard lock(p.mu);
  return p.all.size();
}

Element handleOf(const node* n) {
  if (!n || !n->c || n->serial <= 0) return {};
  engine* e = n->c->rt;
  return internals::handle(e->arena, uint32_t(n->serial - 1), uint32_t(n->epoch) + e->genBase);
}

Element node::handle() const { return handleOf(this); }

namespace {

// The engine the handle's owner serves when the handle is from that engine
// (not from one that used the owner before), else null.
engine* ownerEngine(const elementOwner* o, uint32_t gen) {
  if (!o) return nullptr;
  engine* e = o->rt.load(std::memory_order_acquire);
  return e && gen >= o->start ? e : nullptr;
}

}  // namespace

node* nodeOf(const Element& el) {
  elementOwner* owner = internals::owner(el);
  uint32_t gen = internals::generation(el), slot = internals::slot(el);
  engine* e = ownerEngine(owner, gen);
  if (!e) return nullptr;
  uint32_t now = owner->generation.load(std::memory_order_relaxed);
  if (gen == now && e->inFrame && int64_t(slot) < e->c.used) return &(*e->c.chunks[slot / kPage])[slot % kPage];
  if (e->handleChecks)
    throw Misuse(fmt::format("ui: element from pass {} used in pass {}; keep a ui.Handle instead",
                             uint32_t(gen - e->genBase), uint32_t(now - e->genBase)));
  return nullptr;
}

bool Element::Valid() const {
  engine* e = ownerEngine(owner, gen);
  return e && gen == owner->generation.load(std::memory_order_relaxed) && e->inFrame && int64_t(slot) < e->c.used;
}

Element Element::Children(ChildrenFn f) const {
  if (node* n = nodeOf(*this); n && f) n->Children(f);
  return *this;
}

Element Element::Key(const ui::Key& k, std::source_location loc) const {
  node* n = nodeOf(*this);
  if (n && n->c) {
    n->c->callFile = loc.file_name();
    n->c->callLine = loc.line();
  }
  if (n) n->Key(k);
  return *this;
}

state* detail::stateOf(const Element& e) {
  node* n = nodeOf(e);
  return n ? n->st : nullptr;
}

Element Element::Material(std::shared_ptr<ui::Material> m) const {
  node* n = nodeOf(*this);
  if (!n) return *this;
  if (auto* b = dynamic_cast<MaterialBuilder*>(m.get())) m = b->BuildMaterial(*this);
  n->Material(std::move(m));
  return *this;
}

Element Element::OnUnmount(std::function<void()> fn) const {
  node* n = nodeOf(*this);
  if (!n) return {};
  ui::OnUnmount(n, std::move(fn));
  return n->handle();
}

node* node::Key(const ui::Key& k) {
  if (!widget.empty())
    throw Misuse("ui: Key on a " + widget + ", whose state was initialized: use Context.Key before construction");
  if (c) c->rekey(this, k);
  return this;
}

}  // namespace ruvo::ui
