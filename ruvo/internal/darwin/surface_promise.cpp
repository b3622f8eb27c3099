/*
 * Offers files in a drag as objects of an NSFilePromiseProvider subclass, each of which is its own
 * delegate, and writes a file only when the receiver asks for it. filePromise makes the object and
 * enters it in filePromises; the callbacks from AppKit use that map to get from the object pointer
 * back to its macPromise. The write is handed to the background pool and finishes through
 * promiseMain, where the map and the writing flag may be touched. definePromiseClass has to run
 * before the first filePromise.
 */
#include <algorithm>
#include <chrono>
#include <exception>
#include <map>

#include "base/thread_pool.h"
#include "ruvo/internal/darwin/app.h"
#include "ruvo/internal/darwin/surface_drag.h"

namespace ruvo::darwin {
namespace {

constexpr const char* kPromiseClass = "RuvoFilePromise";
// Counted from endedAt, not from the start of the drag. A promise that ended exactly 300 seconds
// ago is still kept.
constexpr auto kPromiseLife = std::chrono::seconds(300);

// Process-wide, main thread only. Never destroyed: a promise still
// answerable when the process ends keeps its object to the end.
std::map<id, std::shared_ptr<macPromise>>& filePromises = *new std::map<id, std::shared_ptr<macPromise>>();
base::Clock* clockOverride = nullptr;

base::Clock& clock() { return clockOverride ? *clockOverride : base::RealClock(); }

// The shared pointer keeps the macPromise alive for the length of a callback, even if drop erases
// its entry meanwhile. Null once the promise has been dropped.
std::shared_ptr<macPromise> promiseOf(id obj) {
  auto it = filePromises.find(obj);
  return it == filePromises.end() ? nullptr : it->second;
}

const base::Error& errOver() {
  static const base::Error e = base::Errorf("ruvo: the drag is over");
  return e;
}

// ---- RuvoFilePromise ----

id writableTypes(id self, SEL s, id pasteboard) {
  id types = reinterpret_cast<id>(sendSuper(self, kPromiseClass, s, {word(pasteboard)}));
  auto p = promiseOf(self);
  if (!p) return types;
  std::vector<id> extra;
  for (const auto& t : p->types) extra.push_back(nsString(t));
  return sendID(types, "arrayByAddingObjectsFromArray:", nsArray(extra));
}

// Types that the item does not list, the promise's own among them, go to the superclass. A failure
// can only be returned as null here, so the error itself is left in the source, if that still
// exists.
id propertyList(id self, SEL s, id typeObj) {
  auto p = promiseOf(self);
  std::string type = stringFromNS(typeObj);
  if (!p || std::find(p->types.begin(), p->types.end(), type) == p->types.end())
    return reinterpret_cast<id>(sendSuper(self, kPromiseClass, s, {word(typeObj)}));
  auto src = p->src.lock();
  base::Result<Bytes> b = itemData(src.get(), p->item, type);
  if (!b.ok()) {
    if (src) src->err = b.error();
    return nullptr;
  }
  return nsData(*b);
}

id fileName(id self, SEL, id, id) {
  auto p = promiseOf(self);
  return p ? nsString(p->name) : nullptr;
}

void writePromise(id self, SEL, id, id url, Block handler) {
  auto p = promiseOf(self);
  if (!p) {
    withPool([&] { callBlock(handler, {word(promiseError(errOver()))}); });
    return;
  }
  std::string path = stringFromNS(sendID(url, "path"));
  // The handler is called after this method has returned, so the block is copied; the blockRelease
  // after the call balances it.
  Block done = blockCopy(handler);
  // Set before the write is submitted, so that a drag ending meanwhile does not drop the promise
  // under it.
  p->writing = true;
  auto write = [p, path, done] {
    base::Error err = p->run(path);
    promiseMain([p, err, done] {
      withPool([&] { callBlock(done, {word(err ? promiseError(err) : nullptr)}); });
      blockRelease(done);
      p->writing = false;
      // The drag ended before the write did, and ended left the drop to this point.
      if (p->over) p->drop();
    });
  };
  // Written here when the pool has shut down (the process is ending).
  if (!base::BackgroundPool().Submit(write)) write();
}

}  // namespace

std::function<void(std::function<void()>)> promiseMain = [](std::function<void()> fn) {
  postToCurrent(std::move(fn));
};

void setPromiseClock(base::Clock* c) { clockOverride = c; }
size_t livePromises() { return filePromises.size(); }

void definePromiseClass() {
  classDef(kPromiseClass, "NSFilePromiseProvider", {"NSFilePromiseProviderDelegate"},
           {
               method("writableTypesForPasteboard:", writableTypes),
               method("pasteboardPropertyListForType:", propertyList),
               method("filePromiseProvider:fileNameForType:", fileName),
               method("filePromiseProvider:writePromiseToURL:completionHandler:", writePromise),
           });
}

id filePromise(const std::shared_ptr<macDataSource>& src, const transfer::Item& item, const std::string& name,
               transfer::PromiseWriter writer, bool folder) {
  auto now = clock().Now();
  std::vector<std::shared_ptr<macPromise>> stale;
  // Stale promises are gathered first because drop erases from filePromises, which would break
  // this loop's iterator.
  for (auto& [obj, p] : filePromises)
    if (p->over && !p->writing && now - p->endedAt > kPromiseLife) stale.push_back(p);
  for (auto& p : stale) p->drop();

  std::string type = folder ? "public.folder" : promiseFileType(name);
  id a = sendID(reinterpret_cast<id>(objcClass(kPromiseClass)), "alloc");
  auto p = std::make_shared<macPromise>();
  p->src = src;
  p->item = item;
  p->name = name;
  p->write = std::move(writer);
  p->types = itemTypes(item);
  p->obj = sendID(a, "initWithFileType:delegate:", nsString(type), a);
  // The map's entry stands for the reference from alloc, which drop releases. The caller gets a
  // borrowed pointer.
  filePromises[p->obj] = p;
  src->promises.push_back(p);
  return p->obj;
}

// "a.tar.gz" gives the extension "gz". "dir.d/file" has a slash after its last dot and "name." has
// nothing after it, so both become "public.data".
std::string promiseFileType(const std::string& name) {
  size_t dot = name.rfind('.');
  std::string ext;
  if (dot != std::string::npos && name.find('/', dot) == std::string::npos) ext = name.substr(dot + 1);
  std::string type;
  if (!ext.empty() && hasClass("UTType")) {
    withPool([&] {
      id t = sendID(reinterpret_cast<id>(objcClass("UTType")), "typeWithFilenameExtension:", nsString(ext));
      if (t) type = stringFromNS(sendID(t, "identifier"));
    });
  }
  return type.empty() ? "public.data" : type;
}

id promiseError(const base::Error& err) {
  id key = nsString("NSLocalizedDescription");
  id value = nsString(err.Message());
  id info = sendID(reinterpret_cast<id>(objcClass("NSDictionary")), "dictionaryWithObjects:forKeys:", nsArray({value}),
                   nsArray({key}));
  return sendID(reinterpret_cast<id>(objcClass("NSError")), "errorWithDomain:code:userInfo:",
                nsString("dev.ruvo.transfer"), int64_t{1}, info);
}

// After a failed drag no receiver will ask for the file, so the promise goes at once unless it is
// being written. After a successful one it stays answerable until a later filePromise finds it too
// old.
void macPromise::ended(bool failed) {
  over = true;
  endedAt = clock().Now();
  if (failed && !writing) drop();
}

// An exception becomes an error here, so the completion handler is still called and writing is
// still cleared.
base::Error macPromise::run(const std::string& path) const {
  try {
    return write(path);
  } catch (const std::exception& e) {
    return base::Error::WithCause(transfer::ErrProviderPanicked().Message() + ": " + e.what(),
                                  transfer::ErrProviderPanicked());
  } catch (...) {
    return base::Error::WithCause(transfer::ErrProviderPanicked().Message() + ": unknown exception",
                                  transfer::ErrProviderPanicked());
  }
}

void macPromise::drop() {
  auto it = filePromises.find(obj);
  // A second call finds no entry and does nothing. The comparison also covers a newer promise
  // whose object got the same address.
  if (it == filePromises.end() || it->second.get() != this) return;
  std::shared_ptr<macPromise> self = it->second;  // lives until this returns
  filePromises.erase(it);
  release(obj);
}

}  // namespace ruvo::darwin
