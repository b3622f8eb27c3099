// Website data stores: one WKWebsiteDataStore per session, persistent by its
// identifier or kept in memory, and the removal of website data by kind.
#include <cstdio>
#include <mutex>

#include "base/strconv.h"

#include "ruvo/internal/darwin/app.h"
#include "ruvo/internal/darwin/session.h"
#include "ruvo/internal/darwin/webview.h"

namespace ruvo::darwin {
namespace {

// The back end's website data store.
struct dataStore final : platform::DataStore {
  id store = nullptr;
  bool closed = false;
  void Close() override {
    // The destructor calls Close again after an explicit one; the flag keeps the native store from
    // being released twice.
    if (closed) return;
    closed = true;
    release(store);
    store = nullptr;
  }
  ~dataStore() override { Close(); }
};

id storeClass() { return reinterpret_cast<id>(objcClass("WKWebsiteDataStore")); }

// Ties one SiteData bit to the WebKit data types it stands for. The types are symbol names, looked
// up only when a removal asks for them.
struct kindRow {
  uint32_t bit;
  std::vector<const char*> types;
};
// The row count is fixed, so a new kind needs a larger number here as well as its row. A bit
// without a row adds nothing to the list.
const kindRow kKinds[5] = {
    {platform::SiteData::Cookies, {"WKWebsiteDataTypeCookies"}},
    {platform::SiteData::Storage, {"WKWebsiteDataTypeLocalStorage", "WKWebsiteDataTypeSessionStorage"}},
    {platform::SiteData::Databases, {"WKWebsiteDataTypeIndexedDBDatabases", "WKWebsiteDataTypeWebSQLDatabases"}},
    {platform::SiteData::Caches,
     {"WKWebsiteDataTypeDiskCache", "WKWebsiteDataTypeMemoryCache", "WKWebsiteDataTypeOfflineWebApplicationCache",
      "WKWebsiteDataTypeFetchCache"}},
    {platform::SiteData::ServiceWorkers, {"WKWebsiteDataTypeServiceWorkerRegistrations"}},
};

}  // namespace

std::shared_ptr<platform::DataStore> dataStoreOver(id native) {
  auto d = std::make_shared<dataStore>();
  // This retain pairs with the release in Close; the caller's own reference is not used up.
  d->store = retain(native);
  return d;
}

id websiteDataStore(platform::DataStore* s) {
  // Null, a store of another type and a closed store all end at the default store below.
  if (auto* d = dynamic_cast<dataStore*>(s); d && d->store) return d->store;
  return sendID(storeClass(), "defaultDataStore");
}

id websiteDataTypes(platform::SiteData kinds) {
  // WebKit's own full list can hold types that the table does not name.
  if (kinds.All()) return sendID(storeClass(), "allWebsiteDataTypes");
  id set = sendID(reinterpret_cast<id>(objcClass("NSMutableArray")), "arrayWithCapacity:", 0);
  // Cookies and Storage together, for example, match two rows and give three names. A name this
  // WebKit does not export is skipped.
  for (const kindRow& row : kKinds) {
    if (!(kinds.bits & row.bit)) continue;
    for (const char* t : row.types)
      if (id name = constString(webKitLib, t)) send(set, "addObject:", name);
  }
  return set;
}

base::Result<std::shared_ptr<platform::DataStore>> appController::NewDataStore(const platform::DataStoreOptions& o) {
  auto d = std::make_shared<dataStore>();
  withPool([&] {
    // The selector is tested at run time, since older systems lack persistent stores by
    // identifier.
    if (!o.Ephemeral && respondsTo(storeClass(), "dataStoreForIdentifier:")) {
      // The identifier names the store's folder: only a UUID may do that.
      id uuid = sendID(sendID(reinterpret_cast<id>(objcClass("NSUUID")), "alloc"), "initWithUUIDString:",
                       nsString(o.ID));
      // initWithUUIDString: gives nil for a malformed string. Control then falls through to the
      // in-memory store, so the caller gets a working store and not an error.
      if (uuid) {
        // Retained because the store must outlive this pool; the dataStore object releases it.
        d->store = retain(sendID(storeClass(), "dataStoreForIdentifier:", uuid));
        release(uuid);
        return;
      }
      std::fprintf(stderr, "ruvo: session %s is not a UUID; its data stays in memory\n", base::Quote(o.ID).c_str());
    } else if (!o.Ephemeral) {
      static std::once_flag once;
      // This holds for every session on such a system, so it is printed once per process, while
      // the UUID message names its session each time.
      std::call_once(once, [] {
        std::fprintf(stderr, "ruvo: sessions keep their data in memory until the app quits before macOS 14\n");
      });
    }
    d->store = retain(sendID(storeClass(), "nonPersistentDataStore"));
  });
  return std::shared_ptr<platform::DataStore>(d);
}

// Removes the kinds of website data of every age from the store; done is
// called on the main thread once WebKit is through.
void removeData(Backend* b, platform::DataStore* store, platform::SiteData kinds, platform::DoneFunc done) {
  withPool([&] {
    // The block holds its own copy of done, since it can run after this function has returned, and
    // hands the call over to the main thread.
    Block blk = newBlock<void>([b, done](Block) { b->runOnMain([done] { done({}); }); });
    send(websiteDataStore(store), "removeDataOfTypes:modifiedSince:completionHandler:", websiteDataTypes(kinds),
         sendID(reinterpret_cast<id>(objcClass("NSDate")), "distantPast"), blk);
    // Drops only this function's reference; WebKit keeps its own until the completion has run.
    blockRelease(blk);
  });
}

void appController::ClearBrowsingData(platform::DataStore* store, platform::SiteData kinds, platform::DoneFunc done) {
  removeData(b, store, kinds, std::move(done));
}

}  // namespace ruvo::darwin
