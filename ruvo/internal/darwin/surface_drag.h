// Data drags on the surface: the drag source (RuvoDragSource and the lazy
// RuvoDragProvider pasteboard items), the drop destination (the surface
// view's dragging-destination methods turned into data-drag surface
// events) and the file promises of dragged items (RuvoFilePromise).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "ruvo/internal/darwin/objc.h"
#include "ruvo/internal/platform/drag.h"
#include "ruvo/transfer/transfer.h"

namespace ruvo::darwin {

struct surface;
struct macPromise;

// One running data drag, from StartDataDrag until finish.
struct macDataSource {
  platform::DragRequest r;
  surface* s = nullptr;
  id obj = nullptr;      // its RuvoDragSource
  id session = nullptr;  // the NSDraggingSession (retained), nil when AppKit refused
  std::vector<id> providers;
  std::vector<std::shared_ptr<macPromise>> promises;
  base::Error err;
  bool escaped = false;
  transfer::Point end;
};

// One promised file of a drag.
struct macPromise {
  std::weak_ptr<macDataSource> src;
  id obj = nullptr;              // its RuvoFilePromise (owned)
  transfer::Item item;
  std::string name;
  transfer::PromiseWriter write;
  std::vector<std::string> types;
  bool writing = false;
  bool over = false;
  base::Clock::time_point endedAt{};

  void ended(bool failed);
  base::Error run(const std::string& path) const;
  void drop();
};

// Defines RuvoDragSource, RuvoDragProvider and RuvoFilePromise, once.
void registerDragClasses();
// The surface view's dragging-destination methods.
std::vector<MethodDef> surfaceDragMethods();

// The pasteboard types declared for one item's representations: each
// format's type (the promise skipped), "public.url" after the URI list, the
// drag-session type last.
std::vector<std::string> itemTypes(const transfer::Item& item);
// The bytes a destination gets when it asks an item of the drag for a type.
base::Result<Bytes> itemData(macDataSource* src, const transfer::Item& item, const std::string& type);

// AppKit's drag operation of ours (copy 1 → 1, move 2 → 16) and back.
uint64_t dragOperationToMac(transfer::Operation op);
transfer::Operation dragOperationFromMac(uint64_t op);

// File promises (surface_promise.cpp).
// Makes and registers the promise of an item; its native object.
id filePromise(const std::shared_ptr<macDataSource>& src, const transfer::Item& item, const std::string& name,
               transfer::PromiseWriter writer, bool folder);
// The uniform type announced for a promised file's name.
std::string promiseFileType(const std::string& name);
// The NSError handed to AppKit for a failed write (autoreleased).
id promiseError(const base::Error& err);
// Posts a function to the back end's main-thread queue; write completions
// go through it (tests may replace it).
extern std::function<void(std::function<void()>)> promiseMain;
// The clock promises are timed by (the real one unless a test sets another).
void setPromiseClock(base::Clock* c);
// The promises registered now.
size_t livePromises();
void definePromiseClass();

}  // namespace ruvo::darwin
