#include "compat/objc/runtime.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

extern "C" {
void objc_nilIMP(void);
void objc_nilStretIMP(void);
IMP objc_msgLookupStret(id self, SEL sel);
IMP objc_msgLookupSuperStret(struct objc_super* sup, SEL sel);
}

struct objc_selector {
  std::string name;
};

struct objc_protocol {
  std::string name;
  bool registered = false;
};

namespace {

struct Method {
  IMP imp;
  std::string types;
};

// A class's method table. Empty, it is a null pointer, so a class object
// needs no constructor to run: the runtime's own block classes are
// initialised as constants and the runtime works from any static
// initialiser, whichever file's runs first. Readers hold Runtime::mu
// (either side) and never create the map; writers hold it exclusively.
class MethodTable {
 public:
  using Map = std::unordered_map<SEL, Method>;
  const Method* find(SEL sel) const {
    if (!map_) return nullptr;
    auto it = map_->find(sel);
    return it == map_->end() ? nullptr : &it->second;
  }
  Map& writable() {
    if (!map_) map_ = std::make_unique<Map>();
    return *map_;
  }

 private:
  std::unique_ptr<Map> map_;
};

}  // namespace

namespace {

// A class's method cache: selector to implementation, open addressing with
// linear probing, at most half full. Entries are only ever added to a table;
// a table that fills up is copied into a larger one, and changes to any
// method table drop every class's table, so senders read a table without a
// lock. Tables taken out of use are kept (never freed): a sender on another
// thread may still be reading one.
struct CacheSlot {
  std::atomic<SEL> sel{nullptr};
  std::atomic<IMP> imp{nullptr};
};

struct MethodCache {
  uint32_t mask;  // capacity - 1 (capacity a power of two)
  uint32_t used;  // written only by fillers, under Runtime::fillMu
  CacheSlot* slots() { return reinterpret_cast<CacheSlot*>(this + 1); }
};

static_assert(sizeof(MethodCache) % alignof(CacheSlot) == 0);

}  // namespace

struct objc_class {
  Class isa = nullptr;  // the metaclass (for a metaclass: the root metaclass); first, as in every object
  std::atomic<MethodCache*> cache{nullptr};
  Class superclass = nullptr;
  std::string name;
  size_t instanceSize = sizeof(objc_object);
  bool meta = false;
  bool registered = false;
  MethodTable methods;
  std::vector<Protocol*> protocols;
};

constinit struct objc_class _NSConcreteStackBlock;
constinit struct objc_class _NSConcreteMallocBlock;
constinit struct objc_class _NSConcreteGlobalBlock;

namespace {

// Objects carry their reference count in a header just before them.
struct alignas(16) ObjectHeader {
  std::atomic<intptr_t> rc;
};

static_assert(sizeof(ObjectHeader) == sizeof(objc_object_header) && alignof(ObjectHeader) == alignof(objc_object_header));

ObjectHeader* headerOf(id obj) { return reinterpret_cast<ObjectHeader*>(obj) - 1; }

// Finds interned selectors by a string_view, so a lookup of a known name
// allocates nothing.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct Runtime {
  std::shared_mutex mu;  // guards everything below and every class's tables
  // Serialises cache fills; a filler also holds mu shared, so no method table
  // changes while it writes what it found.
  std::mutex fillMu;
  std::vector<MethodCache*> retiredCaches;
  // Keys view the selectors' own names.
  std::unordered_map<std::string_view, std::unique_ptr<objc_selector>, NameHash, std::equal_to<>> selectors;
  std::unordered_map<std::string, Class> classes;      // registered classes
  std::unordered_map<std::string, Class> allocated;    // allocated, not yet registered
  std::unordered_map<std::string, std::unique_ptr<objc_protocol>> protocols;
  std::vector<std::unique_ptr<objc_class>> owned;
  Class rootClass = nullptr;
};

Runtime& rt();

SEL internSel(Runtime& r, const char* name) {
  std::string_view key(name);
  {
    std::shared_lock lk(r.mu);
    auto it = r.selectors.find(key);
    if (it != r.selectors.end()) return it->second.get();
  }
  std::unique_lock lk(r.mu);
  auto it = r.selectors.find(key);
  if (it != r.selectors.end()) return it->second.get();
  auto sel = std::make_unique<objc_selector>(objc_selector{std::string(key)});
  SEL out = sel.get();
  r.selectors.emplace(std::string_view(out->name), std::move(sel));
  return out;
}

uint32_t selHash(SEL sel) {
  auto v = reinterpret_cast<uintptr_t>(sel);
  return static_cast<uint32_t>((v >> 4) ^ (v >> 12));
}

MethodCache* newCache(uint32_t capacity) {
  void* mem = ::operator new(sizeof(MethodCache) + capacity * sizeof(CacheSlot));
  auto* c = new (mem) MethodCache{capacity - 1, 0};
  for (uint32_t i = 0; i < capacity; i++) new (c->slots() + i) CacheSlot;
  return c;
}

// The cached implementation, or null when the class's cache lacks sel.
inline IMP cachedIMP(Class cls, SEL sel) {
  MethodCache* c = cls->cache.load(std::memory_order_acquire);
  if (!c) return nullptr;
  CacheSlot* slots = c->slots();
  for (uint32_t i = selHash(sel) & c->mask;; i = (i + 1) & c->mask) {
    SEL s = slots[i].sel.load(std::memory_order_acquire);
    if (s == sel) return slots[i].imp.load(std::memory_order_relaxed);
    if (!s) return nullptr;
  }
}

void cacheInsert(MethodCache* c, SEL sel, IMP imp) {
  CacheSlot* slots = c->slots();
  for (uint32_t i = selHash(sel) & c->mask;; i = (i + 1) & c->mask) {
    SEL s = slots[i].sel.load(std::memory_order_relaxed);
    if (s == sel) return;
    if (!s) {
      // The implementation is in place before a reader can match the selector.
      slots[i].imp.store(imp, std::memory_order_relaxed);
      slots[i].sel.store(sel, std::memory_order_release);
      c->used++;
      return;
    }
  }
}

// Caller holds r.mu shared (so the answer is current) and r.fillMu.
void fillCache(Runtime& r, Class cls, SEL sel, IMP imp) {
  MethodCache* c = cls->cache.load(std::memory_order_relaxed);
  uint32_t capacity = c ? c->mask + 1 : 0;
  if (!c || (c->used + 1) * 2 > capacity) {
    MethodCache* grown = newCache(c ? capacity * 2 : 8);
    if (c) {
      for (uint32_t i = 0; i < capacity; i++) {
        SEL s = c->slots()[i].sel.load(std::memory_order_relaxed);
        if (s) cacheInsert(grown, s, c->slots()[i].imp.load(std::memory_order_relaxed));
      }
      r.retiredCaches.push_back(c);
    }
    cls->cache.store(grown, std::memory_order_release);
    c = grown;
  }
  cacheInsert(c, sel, imp);
}

// Caller holds r.mu exclusively, after changing a method table: any class's
// cache may hold an answer that the change alters (a subclass's cache holds
// its superclasses' methods), so every cache goes.
void flushCaches(Runtime& r);

// Caller holds r.mu (either side).
const Method* findMethod(Class cls, SEL sel) {
  for (Class c = cls; c; c = c->superclass) {
    if (const Method* m = c->methods.find(sel)) return m;
  }
  return nullptr;
}

[[noreturn]] void unrecognized(id self, Class cls, SEL sel) {
  std::fprintf(stderr, "%c[%s %s]: unrecognized selector sent to %s %p\n", cls->meta ? '+' : '-',
               cls->name.c_str(), sel ? sel->name.c_str() : "(null)", cls->meta ? "class" : "instance",
               static_cast<void*>(self));
  std::fflush(stderr);
  std::abort();
}

// The implementation from the method tables, entered in the class's cache;
// null when no class on the chain answers sel.
[[gnu::noinline]] IMP lookupSlow(Class cls, SEL sel) {
  Runtime& r = rt();
  std::shared_lock lk(r.mu);
  const Method* m = findMethod(cls, sel);
  if (!m) return nullptr;
  std::lock_guard fill(r.fillMu);
  fillCache(r, cls, sel, m->imp);
  return m->imp;
}

inline IMP findIMP(Class cls, SEL sel) {
  IMP imp = cachedIMP(cls, sel);
  return imp ? imp : lookupSlow(cls, sel);
}

inline IMP lookup(id self, Class cls, SEL sel) {
  IMP imp = findIMP(cls, sel);
  if (!imp) unrecognized(self, object_getClass(self), sel);
  return imp;
}

// Root class behaviour (NSObject lives in the runtime, as it does on the
// real platform).
id imp_self(id self, SEL) { return self; }
id imp_alloc(id self, SEL) { return class_createInstance(reinterpret_cast<Class>(self), 0); }
id imp_new(id self, SEL) {
  id obj = class_createInstance(reinterpret_cast<Class>(self), 0);
  using InitFn = id (*)(id, SEL);
  static const SEL init = sel_registerName("init");
  return reinterpret_cast<InitFn>(objc_msgLookup(obj, init))(obj, init);
}
id imp_retain(id self, SEL) {
  headerOf(self)->rc.fetch_add(1, std::memory_order_relaxed);
  return self;
}
void imp_release(id self, SEL) {
  if (headerOf(self)->rc.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    using Fn = void (*)(id, SEL);
    static const SEL dealloc = sel_registerName("dealloc");
    reinterpret_cast<Fn>(objc_msgLookup(self, dealloc))(self, dealloc);
  }
}
void imp_noop(id, SEL) {}
id imp_autorelease(id self, SEL) { return objc_autorelease(self); }
uintptr_t imp_retainCount(id self, SEL) { return static_cast<uintptr_t>(headerOf(self)->rc.load()); }
void imp_dealloc(id self, SEL) { object_dispose(self); }
Class imp_class(id self, SEL) { return object_getClass(self); }
Class imp_classOfClass(id self, SEL) { return reinterpret_cast<Class>(self); }
Class imp_superclass(id self, SEL) { return class_getSuperclass(object_getClass(self)); }
bool imp_respondsToSelector(id self, SEL, SEL sel) {
  return class_respondsToSelector(object_getClass(self), sel);
}
bool imp_instancesRespond(id self, SEL, SEL sel) {
  return class_respondsToSelector(reinterpret_cast<Class>(self), sel);
}
bool imp_isKindOfClass(id self, SEL, Class cls) {
  for (Class c = object_getClass(self); c; c = c->superclass)
    if (c == cls) return true;
  return false;
}
bool imp_conformsToProtocol(id self, SEL, Protocol* p) {
  return class_conformsToProtocol(object_getClass(self), p);
}
bool imp_isEqual(id self, SEL, id other) { return self == other; }
uintptr_t imp_hash(id self, SEL) { return reinterpret_cast<uintptr_t>(self); }

// Blocks answer retain/release/copy through the block functions.
id imp_blockCopy(id self, SEL) { return static_cast<id>(_Block_copy(self)); }
void imp_blockRelease(id self, SEL) { _Block_release(self); }

Runtime* bootRuntime = nullptr;  // set while the root tables are filled

void addRaw(Class cls, const char* sel, IMP imp, const char* types) {
  cls->methods.writable()[internSel(*bootRuntime, sel)] = Method{imp, types};
}

template <typename F>
IMP asIMP(F f) {
  return reinterpret_cast<IMP>(f);
}

void initBlockClass(Class c, const char* name, Class root) {
  c->name = name;
  c->superclass = root;
  c->isa = root->isa;
  c->registered = true;
}

Runtime& rt() {
  static Runtime* r = [] {
    auto* run = new Runtime;
    // NSObject and its metaclass: the root metaclass's superclass is the
    // root class, and every metaclass's isa is the root metaclass.
    auto root = std::make_unique<objc_class>();
    auto rootMeta = std::make_unique<objc_class>();
    root->name = "NSObject";
    rootMeta->name = "NSObject";
    rootMeta->meta = true;
    root->isa = rootMeta.get();
    rootMeta->isa = rootMeta.get();
    rootMeta->superclass = root.get();
    root->registered = rootMeta->registered = true;
    run->rootClass = root.get();
    run->classes["NSObject"] = root.get();
    run->owned.push_back(std::move(root));
    run->owned.push_back(std::move(rootMeta));
    // The method tables are filled once the runtime exists (addRaw needs it).
    return run;
  }();
  static std::once_flag filled;
  std::call_once(filled, [] {
    bootRuntime = r;
    Class c = r->rootClass, m = c->isa;
    addRaw(m, "alloc", asIMP(imp_alloc), "@16@0:8");
    addRaw(m, "new", asIMP(imp_new), "@16@0:8");
    addRaw(m, "class", asIMP(imp_classOfClass), "#16@0:8");
    addRaw(m, "retain", asIMP(imp_self), "@16@0:8");
    addRaw(m, "release", asIMP(imp_noop), "v16@0:8");
    addRaw(m, "autorelease", asIMP(imp_self), "@16@0:8");
    addRaw(m, "instancesRespondToSelector:", asIMP(imp_instancesRespond), "B24@0:8:16");
    addRaw(c, "init", asIMP(imp_self), "@16@0:8");
    addRaw(c, "self", asIMP(imp_self), "@16@0:8");
    addRaw(c, "retain", asIMP(imp_retain), "@16@0:8");
    addRaw(c, "release", asIMP(imp_release), "v16@0:8");
    addRaw(c, "autorelease", asIMP(imp_autorelease), "@16@0:8");
    addRaw(c, "retainCount", asIMP(imp_retainCount), "Q16@0:8");
    addRaw(c, "dealloc", asIMP(imp_dealloc), "v16@0:8");
    addRaw(c, "class", asIMP(imp_class), "#16@0:8");
    addRaw(c, "superclass", asIMP(imp_superclass), "#16@0:8");
    addRaw(c, "respondsToSelector:", asIMP(imp_respondsToSelector), "B24@0:8:16");
    addRaw(c, "isKindOfClass:", asIMP(imp_isKindOfClass), "B24@0:8#16");
    addRaw(c, "conformsToProtocol:", asIMP(imp_conformsToProtocol), "B24@0:8@16");
    addRaw(c, "isEqual:", asIMP(imp_isEqual), "B24@0:8@16");
    addRaw(c, "hash", asIMP(imp_hash), "Q16@0:8");
    Class blocks[] = {&_NSConcreteStackBlock, &_NSConcreteMallocBlock, &_NSConcreteGlobalBlock};
    const char* names[] = {"__NSStackBlock__", "__NSMallocBlock__", "__NSGlobalBlock__"};
    for (int i = 0; i < 3; i++) {
      initBlockClass(blocks[i], names[i], c);
      addRaw(blocks[i], "retain", asIMP(imp_blockCopy), "@16@0:8");
      addRaw(blocks[i], "copy", asIMP(imp_blockCopy), "@16@0:8");
      addRaw(blocks[i], "release", asIMP(imp_blockRelease), "v16@0:8");
      addRaw(blocks[i], "autorelease", asIMP(imp_autorelease), "@16@0:8");
      std::unique_lock lk(r->mu);
      r->classes[names[i]] = blocks[i];
    }
  });
  return *r;
}

void flushCaches(Runtime& r) {
  auto flush = [&r](Class c) {
    if (MethodCache* old = c->cache.exchange(nullptr, std::memory_order_acq_rel)) r.retiredCaches.push_back(old);
  };
  for (auto& c : r.owned) flush(c.get());
  flush(&_NSConcreteStackBlock);
  flush(&_NSConcreteMallocBlock);
  flush(&_NSConcreteGlobalBlock);
}

// Autorelease pools: one stack of objects per thread; a pool's token is the
// stack depth at its push, plus one so that it is never null.
thread_local std::vector<id> autoreleased;

}  // namespace

extern "C" {

Class objc_getClass(const char* name) {
  if (!name) return nullptr;
  Runtime& r = rt();
  std::shared_lock lk(r.mu);
  auto it = r.classes.find(name);
  return it == r.classes.end() ? nullptr : it->second;
}

Class objc_lookUpClass(const char* name) { return objc_getClass(name); }

Protocol* objc_getProtocol(const char* name) {
  if (!name) return nullptr;
  Runtime& r = rt();
  std::shared_lock lk(r.mu);
  auto it = r.protocols.find(name);
  return it == r.protocols.end() || !it->second->registered ? nullptr : it->second.get();
}

SEL sel_registerName(const char* name) { return internSel(rt(), name ? name : ""); }
SEL sel_getUid(const char* name) { return sel_registerName(name); }
const char* sel_getName(SEL sel) { return sel ? sel->name.c_str() : "<null selector>"; }
Class class_getSuperclass(Class cls) { return cls ? cls->superclass : nullptr; }
const char* class_getName(Class cls) { return cls ? cls->name.c_str() : "nil"; }
bool class_isMetaClass(Class cls) { return cls && cls->meta; }
Class object_getClass(id obj) { return obj ? obj->isa : nullptr; }
const char* object_getClassName(id obj) { return class_getName(object_getClass(obj)); }
size_t class_getInstanceSize(Class cls) { return cls ? cls->instanceSize : 0; }

IMP class_getMethodImplementation(Class cls, SEL sel) {
  if (!cls || !sel) return nullptr;
  return findIMP(cls, sel);
}

bool class_respondsToSelector(Class cls, SEL sel) { return class_getMethodImplementation(cls, sel) != nullptr; }

const char* class_getMethodTypeEncoding(Class cls, SEL sel) {
  if (!cls) return nullptr;
  Runtime& r = rt();
  std::shared_lock lk(r.mu);
  const Method* m = findMethod(cls, sel);
  return m ? m->types.c_str() : nullptr;
}

bool class_conformsToProtocol(Class cls, Protocol* proto) {
  if (!cls || !proto) return false;
  Runtime& r = rt();
  std::shared_lock lk(r.mu);
  for (Class c = cls; c; c = c->superclass)
    for (Protocol* p : c->protocols)
      if (p == proto) return true;
  return false;
}

const char* protocol_getName(Protocol* proto) { return proto ? proto->name.c_str() : nullptr; }

IMP objc_msgLookup(id self, SEL sel) {
  if (!self) return objc_nilIMP;
  return lookup(self, self->isa, sel);
}

IMP objc_msgLookupSuper(struct objc_super* sup, SEL sel) {
  if (!sup || !sup->receiver) return objc_nilIMP;
  return lookup(sup->receiver, sup->super_class, sel);
}

IMP objc_msgLookupStret(id self, SEL sel) {
  if (!self) return objc_nilStretIMP;
  return lookup(self, self->isa, sel);
}

IMP objc_msgLookupSuperStret(struct objc_super* sup, SEL sel) {
  if (!sup || !sup->receiver) return objc_nilStretIMP;
  return lookup(sup->receiver, sup->super_class, sel);
}

Class objc_allocateClassPair(Class superclass, const char* name, size_t) {
  if (!name || !*name) return nullptr;
  Runtime& r = rt();
  std::unique_lock lk(r.mu);
  if (r.classes.count(name) || r.allocated.count(name)) return nullptr;
  auto cls = std::make_unique<objc_class>();
  auto meta = std::make_unique<objc_class>();
  cls->name = meta->name = name;
  meta->meta = true;
  cls->isa = meta.get();
  cls->superclass = superclass;
  meta->isa = r.rootClass->isa;
  // A new root class's metaclass inherits from the class itself.
  meta->superclass = superclass ? superclass->isa : cls.get();
  if (superclass) cls->instanceSize = superclass->instanceSize;
  Class out = cls.get();
  r.allocated[name] = out;
  r.owned.push_back(std::move(cls));
  r.owned.push_back(std::move(meta));
  return out;
}

void objc_registerClassPair(Class cls) {
  if (!cls || cls->registered) return;
  Runtime& r = rt();
  std::unique_lock lk(r.mu);
  r.allocated.erase(cls->name);
  cls->registered = cls->isa->registered = true;
  r.classes[cls->name] = cls;
}

bool class_addMethod(Class cls, SEL sel, IMP imp, const char* types) {
  if (!cls || !sel || !imp) return false;
  Runtime& r = rt();
  std::unique_lock lk(r.mu);
  if (!cls->methods.writable().emplace(sel, Method{imp, types ? types : ""}).second) return false;
  flushCaches(r);
  return true;
}

IMP class_replaceMethod(Class cls, SEL sel, IMP imp, const char* types) {
  if (!cls || !sel || !imp) return nullptr;
  Runtime& r = rt();
  std::unique_lock lk(r.mu);
  MethodTable::Map& methods = cls->methods.writable();
  auto it = methods.find(sel);
  IMP old = nullptr;
  if (it == methods.end()) {
    methods.emplace(sel, Method{imp, types ? types : ""});
  } else {
    old = it->second.imp;
    it->second.imp = imp;
  }
  flushCaches(r);
  return old;
}

bool class_addProtocol(Class cls, Protocol* proto) {
  if (!cls || !proto) return false;
  Runtime& r = rt();
  std::unique_lock lk(r.mu);
  for (Protocol* p : cls->protocols)
    if (p == proto) return false;
  cls->protocols.push_back(proto);
  return true;
}

void class_setInstanceSize(Class cls, size_t size) {
  if (!cls) return;
  Runtime& r = rt();
  std::unique_lock lk(r.mu);
  cls->instanceSize = size < sizeof(objc_object) ? sizeof(objc_object) : size;
}

Protocol* objc_allocateProtocol(const char* name) {
  if (!name) return nullptr;
  Runtime& r = rt();
  std::unique_lock lk(r.mu);
  auto& slot = r.protocols[name];
  if (slot) return nullptr;
  slot = std::make_unique<objc_protocol>(objc_protocol{name, false});
  return slot.get();
}

void objc_registerProtocol(Protocol* proto) {
  if (!proto) return;
  Runtime& r = rt();
  std::unique_lock lk(r.mu);
  proto->registered = true;
}

id class_createInstance(Class cls, size_t extraBytes) {
  if (!cls) return nullptr;
  size_t size = sizeof(ObjectHeader) + cls->instanceSize + extraBytes;
  void* mem = std::calloc(1, size);
  if (!mem) {
    std::fputs("objc: out of memory\n", stderr);
    std::abort();
  }
  auto* h = new (mem) ObjectHeader;
  h->rc.store(1, std::memory_order_relaxed);
  auto* obj = reinterpret_cast<id>(h + 1);
  obj->isa = cls;
  return obj;
}

void object_dispose(id obj) {
  if (!obj) return;
  ObjectHeader* h = headerOf(obj);
  h->~ObjectHeader();
  std::free(h);
}

id objc_retain(id obj) {
  if (!obj) return nullptr;
  // The signature is known, so call the implementation without the trampoline.
  using Fn = id (*)(id, SEL);
  static const SEL s = sel_registerName("retain");
  return reinterpret_cast<Fn>(lookup(obj, obj->isa, s))(obj, s);
}

void objc_release(id obj) {
  if (!obj) return;
  using Fn = void (*)(id, SEL);
  static const SEL s = sel_registerName("release");
  reinterpret_cast<Fn>(lookup(obj, obj->isa, s))(obj, s);
}

id objc_autorelease(id obj) {
  if (obj) autoreleased.push_back(obj);
  return obj;
}

uintptr_t objc_retainCount(id obj) { return obj ? static_cast<uintptr_t>(headerOf(obj)->rc.load()) : 0; }

void* objc_autoreleasePoolPush(void) { return reinterpret_cast<void*>(autoreleased.size() + 1); }

void objc_autoreleasePoolPop(void* token) {
  size_t depth = reinterpret_cast<size_t>(token);
  depth = depth ? depth - 1 : 0;
  // Releasing may autorelease more; keep popping until back at the mark.
  while (autoreleased.size() > depth) {
    id obj = autoreleased.back();
    autoreleased.pop_back();
    objc_release(obj);
  }
}

size_t objc_autoreleasePoolCount(void) { return autoreleased.size(); }

void* _Block_copy(const void* block) {
  if (!block) return nullptr;
  auto* b = static_cast<Block_layout*>(const_cast<void*>(block));
  if (b->flags & BLOCK_IS_GLOBAL) return b;
  if (b->flags & BLOCK_NEEDS_FREE) {
    // Heap block: one more reference (the count moves in steps of two).
    auto* flags = reinterpret_cast<std::atomic<int32_t>*>(&b->flags);
    flags->fetch_add(2, std::memory_order_relaxed);
    return b;
  }
  // Stack block: move to the heap with a count of one.
  size_t size = b->descriptor->size;
  auto* copy = static_cast<Block_layout*>(std::malloc(size));
  if (!copy) {
    std::fputs("objc: out of memory\n", stderr);
    std::abort();
  }
  std::memcpy(copy, b, size);
  copy->isa = &_NSConcreteMallocBlock;
  copy->flags = (b->flags & ~BLOCK_REFCOUNT_MASK) | BLOCK_NEEDS_FREE | 2;
  if ((b->flags & BLOCK_HAS_COPY_DISPOSE) && b->descriptor->copy) b->descriptor->copy(copy, b);
  return copy;
}

void _Block_release(const void* block) {
  if (!block) return;
  auto* b = static_cast<Block_layout*>(const_cast<void*>(block));
  if (!(b->flags & BLOCK_NEEDS_FREE)) return;
  auto* flags = reinterpret_cast<std::atomic<int32_t>*>(&b->flags);
  int32_t old = flags->fetch_sub(2, std::memory_order_acq_rel);
  if ((old & BLOCK_REFCOUNT_MASK) != 2) return;
  if ((b->flags & BLOCK_HAS_COPY_DISPOSE) && b->descriptor->dispose) b->descriptor->dispose(b);
  std::free(b);
}

}  // extern "C"
