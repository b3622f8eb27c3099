/*
 * Resolves library paths and symbol names against in-process tables first and falls back to the
 * system loader. Opening a path runs its opener if it has one, then looks for a table, and only
 * then calls dlopen. The handle returned is either a pointer to a table or a real system handle,
 * and the symbol lookup tells them apart by a record of the system ones. One reader-writer lock
 * guards the shared state, while error text is kept per thread.
 */
#include "compat/objc/dl.h"

#include "compat/objc/runtime.h"

#include <dlfcn.h>

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace compat::objc {
namespace {

// Its address serves as the handle given to callers. Tables are never removed from the registry,
// so a handle stays valid for the life of the process.
struct Library {
  std::string path;
  bool hidden = false;
  std::map<std::string, void*> symbols;
};

// Held by shared_ptr so that Open can keep using one after dropping the lock, even if
// RegisterOpener replaces it meanwhile.
struct Opener {
  std::once_flag once;
  std::function<bool()> fn;
  bool ok = false;
};

struct Registry {
  std::shared_mutex mu;
  std::map<std::string, std::shared_ptr<Opener>> openers;
  std::map<std::string, std::unique_ptr<Library>> libs;
  std::map<void*, void*> systemHandles;  // system handles we passed out
};

constexpr const char* kObjcPath = "/usr/lib/libobjc.A.dylib";

Registry& reg() {
  static Registry* r = [] {
    auto* out = new Registry;
    auto lib = std::make_unique<Library>();
    lib->path = kObjcPath;
    auto& s = lib->symbols;
#define SYM(name) s[#name] = reinterpret_cast<void*>(&name)
    SYM(objc_getClass);
    SYM(objc_lookUpClass);
    SYM(objc_getProtocol);
    SYM(sel_registerName);
    SYM(sel_getName);
    SYM(class_getSuperclass);
    SYM(class_getName);
    SYM(object_getClass);
    SYM(objc_msgSend);
    SYM(objc_msgSendSuper);
    SYM(objc_msgSend_stret);
    SYM(objc_msgSendSuper_stret);
    SYM(objc_autoreleasePoolPush);
    SYM(objc_autoreleasePoolPop);
    SYM(objc_allocateClassPair);
    SYM(objc_registerClassPair);
    SYM(class_addMethod);
    SYM(class_addProtocol);
    SYM(objc_retain);
    SYM(objc_release);
    SYM(objc_autorelease);
    SYM(_Block_copy);
    SYM(_Block_release);
    SYM(_NSConcreteStackBlock);
    SYM(_NSConcreteMallocBlock);
    SYM(_NSConcreteGlobalBlock);
#undef SYM
    out->libs[kObjcPath] = std::move(lib);
    return out;
  }();
  return *r;
}

// A success does not clear it, so it means something only right after a failure.
thread_local std::string lastError;

// The mode bits callers pass are the platform's (RTLD_LAZY 1, RTLD_NOW 2,
// RTLD_LOCAL 4, RTLD_GLOBAL 8, RTLD_NOLOAD 0x10, RTLD_NODELETE 0x80); the
// system loader here numbers them otherwise (8 would be RTLD_DEEPBIND).
int systemMode(int mode) {
  int out = (mode & 1) ? RTLD_LAZY : RTLD_NOW;
  if (mode & 2) out = RTLD_NOW;
  if (mode & 8) out |= RTLD_GLOBAL;
  if (mode & 0x10) out |= RTLD_NOLOAD;
  if (mode & 0x80) out |= RTLD_NODELETE;
  return out;
}

}  // namespace

void RegisterSymbol(const std::string& path, const std::string& name, void* address) {
  Registry& r = reg();
  std::unique_lock lk(r.mu);
  auto& lib = r.libs[path];
  if (!lib) {
    lib = std::make_unique<Library>();
    lib->path = path;
  }
  lib->symbols[name] = address;
}

void RemoveSymbol(const std::string& path, const std::string& name) {
  Registry& r = reg();
  std::unique_lock lk(r.mu);
  auto it = r.libs.find(path);
  if (it != r.libs.end()) it->second->symbols.erase(name);
}

// Hiding affects Open and default-handle lookups; a handle obtained earlier still resolves its
// symbols.
void HideLibrary(const std::string& path, bool hidden) {
  Registry& r = reg();
  std::unique_lock lk(r.mu);
  auto& lib = r.libs[path];
  if (!lib) {
    lib = std::make_unique<Library>();
    lib->path = path;
  }
  lib->hidden = hidden;
}

void RegisterOpener(const std::string& path, std::function<bool()> opener) {
  Registry& r = reg();
  std::unique_lock lk(r.mu);
  auto o = std::make_shared<Opener>();
  o->fn = std::move(opener);
  r.openers[path] = std::move(o);
}

void* Open(const std::string& path, int mode) {
  Registry& r = reg();
  std::shared_ptr<Opener> opener;
  {
    std::shared_lock lk(r.mu);
    auto it = r.openers.find(path);
    if (it != r.openers.end()) opener = it->second;
  }
  if (opener) {
    // The lock must be free here, since the opener registers symbols and RegisterSymbol takes it
    // exclusively. Threads opening the same path wait for the first, and a false answer is
    // remembered, not retried.
    std::call_once(opener->once, [&] { opener->ok = opener->fn(); });
    if (!opener->ok) {
      lastError = path + ": cannot open shared object file: the layer did not start";
      return nullptr;
    }
  }
  {
    std::shared_lock lk(r.mu);
    auto it = r.libs.find(path);
    if (it != r.libs.end()) {
      if (it->second->hidden) {
        lastError = path + ": cannot open shared object file: No such file or directory";
        return nullptr;
      }
      return it->second.get();
    }
  }
  void* h = ::dlopen(path.c_str(), systemMode(mode));
  if (!h) {
    const char* e = ::dlerror();
    lastError = e ? e : path + ": cannot open";
    return nullptr;
  }
  std::unique_lock lk(r.mu);
  r.systemHandles[h] = h;
  return h;
}

void* Symbol(void* handle, const std::string& name) {
  Registry& r = reg();
  {
    std::shared_lock lk(r.mu);
    if (handle == kDefaultHandle) {
      for (auto& [path, lib] : r.libs) {
        if (lib->hidden) continue;
        auto s = lib->symbols.find(name);
        if (s != lib->symbols.end()) return s->second;
      }
    } else if (!r.systemHandles.count(handle)) {
      // Any handle not recorded as a system one is taken for a Library, so callers may pass only
      // the default handle or one that Open returned.
      auto* lib = static_cast<Library*>(handle);
      auto s = lib->symbols.find(name);
      if (s != lib->symbols.end()) return s->second;
      lastError = "dlsym(" + lib->path + ", " + name + "): symbol not found";
      return nullptr;
    }
  }
  ::dlerror();
  // Default lookups arrive here once no visible table has the name; system handles come straight
  // here.
  void* p = ::dlsym(handle == kDefaultHandle ? RTLD_DEFAULT : handle, name.c_str());
  if (!p) {
    const char* e = ::dlerror();
    lastError = e ? e : "dlsym(" + name + "): symbol not found";
  }
  return p;
}

std::string Error() { return lastError; }

}  // namespace compat::objc
