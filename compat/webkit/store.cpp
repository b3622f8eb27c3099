// Website data stores over WebKitGTK's web contexts: one context (and its
// website data manager) per store; a persistent store keeps its data, its
// cookies in SQLite among them, in a folder named by its identifier. The
// HTTP cookie store and NSHTTPCookie over libsoup's cookies; NSUUID.
#include <glib/gstdio.h>

#include <cctype>
#include <cstring>

#include "compat/foundation/foundation.h"
#include "compat/webkit/internal.h"
#include "compat/webkit/webkit.h"

namespace compat::webkit {

// Only the context is released. The manager pointer is borrowed from it and is valid just as long.
StoreImpl::~StoreImpl() {
  if (context) g_object_unref(context);
}

namespace {

// Empty means that no folder has been set, and websitesFolder then works out its own.
std::string& dataFolder() {
  static auto* f = new std::string;
  return *f;
}
std::string websitesFolder() {
  if (!dataFolder().empty()) return dataFolder();
  const char* prg = g_get_prgname();
  // A program named "app" gets "app/websites" below the user's data directory. With no program
  // name, "ruvo" takes its place.
  char* p = g_build_filename(g_get_user_data_dir(), prg && *prg ? prg : "ruvo", "websites", nullptr);
  std::string r = p;
  g_free(p);
  return r;
}

// Takes over the caller's reference to the context, which StoreImpl's destructor gives back. A
// caller with a borrowed context must add a reference first, as defaultStore does.
id newStore(WebKitWebContext* context) {
  auto* s = new StoreImpl;
  s->context = context;
  // Done as the store is made, before a page can start a web process in this context, because the
  // extension is loaded when the process starts.
  loadProcessExtension(context);
  s->manager = webkit_web_context_get_website_data_manager(context);
  return foundation::makeObject(objc_getClass("WKWebsiteDataStore"), s);
}

id storeDefault(id, SEL) { return defaultStore(); }
// Each call makes a new store with a context of its own, so two of them share no data. The caller
// has to retain the result.
id storeEphemeral(id, SEL) {
  WebKitWebsiteDataManager* m = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* c = webkit_web_context_new_with_website_data_manager(m);
  g_object_unref(m);
  return objc_autorelease(newStore(c));
}

// ---- NSUUID ----

struct UUIDImpl : Impl {
  std::string text;  // upper case, canonical
};
// A text that is not a UUID answers nil and releases the allocated object,
// as every failing initialiser does: the caller only ever sees nil.
id uuidInit(id self, SEL, id s) {
  std::string t = compat::webkit::text(s);
  // 32 hex digits and 4 dashes in groups of 8, 4, 4, 4 and 12, which puts the dashes at 8, 13, 18
  // and 23.
  bool ok = t.size() == 36;
  for (size_t i = 0; ok && i < t.size(); i++) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // The cast matters: a negative char, as in UTF-8 text, is not a valid argument for the ctype
    // functions.
    ok = dash ? t[i] == '-' : std::isxdigit(static_cast<unsigned char>(t[i])) != 0;
    // Upper case throughout, so the same UUID written in either case gives the same text and thus
    // the same store.
    t[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(t[i])));
  }
  if (!ok) {
    objc_release(self);
    return nullptr;
  }
  auto* u = new UUIDImpl;
  u->text = t;
  reinterpret_cast<foundation::Box*>(self)->impl = u;
  return self;
}
id uuidString(id self, SEL) { return str(foundation::as<UUIDImpl>(self, "NSUUID").text); }

// One store per identifier for the process.
id storeForIdentifier(id, SEL, id uuid) {
  // The map keeps each store for the life of the process. Asking again gives the same context, so
  // two contexts do not work on one folder and one cookie file.
  static auto* stores = new std::map<std::string, id>;
  std::string key = foundation::as<UUIDImpl>(uuid, "NSUUID").text;
  auto it = stores->find(key);
  if (it != stores->end()) return it->second;
  // The map's key is in upper case but the folder's name in lower case. Changing either form of
  // the folder name would leave existing data behind on a case-sensitive file system.
  std::string lower = key;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string dir = websitesFolder() + "/" + lower;
  // Open to the owner only, as the folder holds cookies and site data.
  g_mkdir_with_parents(dir.c_str(), 0700);
  std::string cache = dir + "/cache";
  WebKitWebsiteDataManager* m = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(
      WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", dir.c_str(), "base-cache-directory", cache.c_str(),
      nullptr));
  WebKitWebContext* c = webkit_web_context_new_with_website_data_manager(m);
  std::string cookies = dir + "/cookies.sqlite";
  // The base directories alone do not make cookies last: the cookie manager keeps them in memory
  // until it is given a file.
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(m), cookies.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  // The context holds its own reference to the manager, so the one from g_object_new can go.
  g_object_unref(m);
  id s = newStore(c);
  (*stores)[key] = s;
  return s;
}

// ---- website data kinds ----

const std::map<std::string, WebKitWebsiteDataTypes>& dataTypes() {
  static const std::map<std::string, WebKitWebsiteDataTypes> m{
      {"WKWebsiteDataTypeCookies", WEBKIT_WEBSITE_DATA_COOKIES},
      {"WKWebsiteDataTypeLocalStorage", WEBKIT_WEBSITE_DATA_LOCAL_STORAGE},
      {"WKWebsiteDataTypeSessionStorage", WEBKIT_WEBSITE_DATA_SESSION_STORAGE},
      {"WKWebsiteDataTypeIndexedDBDatabases", WEBKIT_WEBSITE_DATA_INDEXEDDB_DATABASES},
      {"WKWebsiteDataTypeDiskCache", WEBKIT_WEBSITE_DATA_DISK_CACHE},
      {"WKWebsiteDataTypeMemoryCache", WEBKIT_WEBSITE_DATA_MEMORY_CACHE},
      {"WKWebsiteDataTypeOfflineWebApplicationCache", WEBKIT_WEBSITE_DATA_OFFLINE_APPLICATION_CACHE},
      {"WKWebsiteDataTypeFetchCache", WEBKIT_WEBSITE_DATA_DOM_CACHE},
      {"WKWebsiteDataTypeServiceWorkerRegistrations", WEBKIT_WEBSITE_DATA_SERVICE_WORKER_REGISTRATIONS},
  };
  return m;
}

id allTypes(id, SEL) {
  id set = send<id>(cls("NSMutableArray"), sel("arrayWithCapacity:"), 0UL);
  for (const auto& [name, t] : dataTypes()) send<void>(set, sel("addObject:"), str(name));
  // Kept out of the table, so removeData has to test for this name separately. A new kind added to
  // the table is picked up by both functions.
  send<void>(set, sel("addObject:"), str("WKWebsiteDataTypeHSTSCache"));
  return set;
}

// Carries a completion block through an asynchronous WebKit call. The callback that receives it
// calls the block, releases it and deletes the record.
struct DoneCall {
  void* block;  // copied
};
void removeData(id self, SEL, id types, id, void* block) {
  unsigned mask = 0;
  id all = types;
  unsigned long n = send<unsigned long>(all, sel("count"));
  for (unsigned long i = 0; i < n; i++) {
    std::string name = text(send<id>(all, sel("objectAtIndex:"), i));
    auto it = dataTypes().find(name);
    // A name that is not known adds no bit and is otherwise ignored. Cookies and disk cache
    // together give a mask with both bits set.
    if (it != dataTypes().end()) mask |= it->second;
    if (name == "WKWebsiteDataTypeHSTSCache") mask |= WEBKIT_WEBSITE_DATA_HSTS_CACHE;
  }
  auto& s = foundation::as<StoreImpl>(self, "WKWebsiteDataStore");
  // The block may live on the caller's stack, and the callback runs after this function has
  // returned, so it needs a copy on the heap.
  auto* call = new DoneCall{block ? _Block_copy(block) : nullptr};
  // A timespan of 0 clears data of any age.
  webkit_website_data_manager_clear(
      s.manager, WebKitWebsiteDataTypes(mask), 0, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer d) {
        auto* c = static_cast<DoneCall*>(d);
        // The result and error are not kept: the block takes no arguments and is called whether or
        // not the clearing worked.
        webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(src), res, nullptr);
        if (c->block) {
          callBlock(c->block);
          _Block_release(c->block);
        }
        delete c;
      },
      call);
}

// ---- cookies ----

struct CookieImpl : Impl {
  SoupCookie* cookie = nullptr;  // owned
  ~CookieImpl() override {
    if (cookie) soup_cookie_free(cookie);
  }
};
SoupCookie* soupOf(id c) { return foundation::as<CookieImpl>(c, "NSHTTPCookie").cookie; }
// Takes ownership of the cookie, which CookieImpl's destructor frees. Pass a copy if the cookie
// belongs to someone else.
id cookieObject(SoupCookie* c) {
  auto* x = new CookieImpl;
  x->cookie = c;
  return objc_autorelease(foundation::makeObject(objc_getClass("NSHTTPCookie"), x));
}

id cookiesFromHeaders(id, SEL, id fields, id url) {
  id arr = send<id>(cls("NSMutableArray"), sel("arrayWithCapacity:"), 0UL);
  std::string line = text(send<id>(fields, sel("objectForKey:"), str("Set-Cookie")));
  // The cookie is parsed against this URL, which supplies the domain and path when the header
  // names none. A URL that does not parse gives an empty array, not nil.
  GUri* uri = g_uri_parse(text(send<id>(url, sel("absoluteString"))).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return arr;
  // One header value gives at most one cookie, and a text that libsoup rejects gives none.
  if (SoupCookie* c = soup_cookie_parse(line.c_str(), uri)) send<void>(arr, sel("addObject:"), cookieObject(c));
  g_uri_unref(uri);
  return arr;
}

const char* kName = "NSHTTPCookieName";
const char* kValue = "NSHTTPCookieValue";

id cookieProperties(id self, SEL) {
  SoupCookie* c = soupOf(self);
  id d = send<id>(cls("NSMutableDictionary"), sel("dictionary"));
  // A null value leaves its key out, so a reader can tell missing from empty.
  auto put = [&](const char* k, const char* v) {
    if (v) send<void>(d, sel("setObject:forKey:"), str(v), str(k));
  };
  put(kName, soup_cookie_get_name(c));
  put(kValue, soup_cookie_get_value(c));
  put("NSHTTPCookieDomain", soup_cookie_get_domain(c));
  put("NSHTTPCookiePath", soup_cookie_get_path(c));
  // The expiry is stored as a number of whole Unix seconds, the form cookieWithProperties reads
  // back. A session cookie has no such key.
  if (GDateTime* e = soup_cookie_get_expires(c))
    send<void>(d, sel("setObject:forKey:"),
               send<id>(cls("NSNumber"), sel("numberWithLongLong:"), static_cast<long long>(g_date_time_to_unix(e))),
               str("NSHTTPCookieExpires"));
  // Flags are told by the presence of the key, so a cookie without the flag gets no entry rather
  // than a "FALSE".
  if (soup_cookie_get_secure(c)) put("NSHTTPCookieSecure", "TRUE");
  if (soup_cookie_get_http_only(c)) put("HttpOnly", "TRUE");
  switch (soup_cookie_get_same_site_policy(c)) {
    case SOUP_SAME_SITE_POLICY_LAX: put("NSHTTPCookieSameSitePolicy", "lax"); break;
    case SOUP_SAME_SITE_POLICY_STRICT: put("NSHTTPCookieSameSitePolicy", "strict"); break;
    // Any other policy leaves the key out, and cookieWithProperties turns a missing key back into
    // the policy none.
    default: break;
  }
  return d;
}

id cookieWithProperties(id, SEL, id props) {
  auto get = [&](const char* k) -> std::string { return text(send<id>(props, sel("objectForKey:"), str(k))); };
  auto has = [&](const char* k) { return send<id>(props, sel("objectForKey:"), str(k)) != nullptr; };
  // Name, value and domain are required, and nil is the answer without them. An empty value is
  // accepted, as only the key's presence is tested.
  if (!has(kName) || !has(kValue) || !has("NSHTTPCookieDomain")) return nullptr;
  std::string name = get(kName), value = get(kValue);
  // The path falls back to "/". A maximum age of -1 makes a session cookie, which the expiry below
  // may change. The strings behind the c_str() calls live until the call is over.
  SoupCookie* c = soup_cookie_new(name.c_str(), value.c_str(), get("NSHTTPCookieDomain").c_str(),
                                  has("NSHTTPCookiePath") ? get("NSHTTPCookiePath").c_str() : "/", -1);
  if (id e = send<id>(props, sel("objectForKey:"), str("NSHTTPCookieExpires"))) {
    GDateTime* t = g_date_time_new_from_unix_utc(send<long long>(e, sel("longLongValue")));
    soup_cookie_set_expires(c, t);
    g_date_time_unref(t);
  }
  // Whatever value the key has, its presence sets the flag.
  soup_cookie_set_secure(c, has("NSHTTPCookieSecure"));
  soup_cookie_set_http_only(c, has("HttpOnly"));
  std::string ss = get("NSHTTPCookieSameSitePolicy");
  soup_cookie_set_same_site_policy(c, ss == "lax"      ? SOUP_SAME_SITE_POLICY_LAX
                                      : ss == "strict" ? SOUP_SAME_SITE_POLICY_STRICT
                                                       : SOUP_SAME_SITE_POLICY_NONE);
  return cookieObject(c);
}

id cookieName(id self, SEL) { return str(soup_cookie_get_name(soupOf(self))); }
id cookieValue(id self, SEL) { return str(soup_cookie_get_value(soupOf(self))); }
id cookieDomain(id self, SEL) { return str(soup_cookie_get_domain(soupOf(self))); }
id cookiePath(id self, SEL) { return str(soup_cookie_get_path(soupOf(self))); }
bool cookieSecure(id self, SEL) { return soup_cookie_get_secure(soupOf(self)); }
bool cookieHTTPOnly(id self, SEL) { return soup_cookie_get_http_only(soupOf(self)); }
// A cookie without an expiry lasts for the session only.
bool cookieSessionOnly(id self, SEL) { return soup_cookie_get_expires(soupOf(self)) == nullptr; }
id cookieExpires(id self, SEL) {
  GDateTime* e = soup_cookie_get_expires(soupOf(self));
  if (!e) return nullptr;
  // Whole seconds plus the fraction: 1700000000 s and 500000 microseconds give 1700000000.5.
  double t = static_cast<double>(g_date_time_to_unix(e)) + g_date_time_get_microsecond(e) / 1e6;
  return send<id>(cls("NSDate"), sel("dateWithTimeIntervalSince1970:"), t);
}
id cookieSameSite(id self, SEL) {
  switch (soup_cookie_get_same_site_policy(soupOf(self))) {
    case SOUP_SAME_SITE_POLICY_LAX: return str("lax");
    case SOUP_SAME_SITE_POLICY_STRICT: return str("strict");
    // Nil stands for a cookie without a restriction, in line with the key that cookieProperties
    // leaves out.
    default: return nullptr;
  }
}

struct CookieStoreImpl : Impl {
  // Keeps the store, and through it the context and its cookie manager, alive as long as the
  // cookie store is in use.
  id store = nullptr;  // retained
  ~CookieStoreImpl() override { objc_release(store); }
};
WebKitCookieManager* cookieManager(id self) {
  id store = foundation::as<CookieStoreImpl>(self, "WKHTTPCookieStore").store;
  return webkit_website_data_manager_get_cookie_manager(foundation::as<StoreImpl>(store, "WKWebsiteDataStore").manager);
}
// Makes a new object on each call, so compare stores and not these objects. They all reach the
// same cookie manager.
id httpCookieStore(id self, SEL) {
  auto* x = new CookieStoreImpl;
  x->store = objc_retain(self);
  return objc_autorelease(foundation::makeObject(objc_getClass("WKHTTPCookieStore"), x));
}

void getAllCookies(id self, SEL, void* block) {
  auto* call = new DoneCall{_Block_copy(block)};
  webkit_cookie_manager_get_all_cookies(
      cookieManager(self), nullptr,
      [](GObject* src, GAsyncResult* res, gpointer d) {
        auto* c = static_cast<DoneCall*>(d);
        // The cookies in the list belong to the callee. Each one passes to a cookieObject that
        // frees it later, so only the list itself is freed below. On failure the list is null and
        // the block gets an empty array.
        GList* list = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(src), res, nullptr);
        // The callback comes from the main loop, so the array and cookies need a pool here. A
        // block that wants to keep them must retain them before it returns.
        void* pool = objc_autoreleasePoolPush();
        id arr = send<id>(cls("NSMutableArray"), sel("arrayWithCapacity:"), 0UL);
        for (GList* l = list; l; l = l->next) send<void>(arr, sel("addObject:"), cookieObject(static_cast<SoupCookie*>(l->data)));
        g_list_free(list);
        callBlock<id>(c->block, arr);
        objc_autoreleasePoolPop(pool);
        _Block_release(c->block);
        delete c;
      },
      call);
}
// Shared end of setCookie and deleteCookie. The flag picks the finish function that belongs to the
// call started. An error is not passed on, and the block may be null.
void cookieDone(GObject* src, GAsyncResult* res, gpointer d, bool add) {
  auto* c = static_cast<DoneCall*>(d);
  if (add)
    webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(src), res, nullptr);
  else
    webkit_cookie_manager_delete_cookie_finish(WEBKIT_COOKIE_MANAGER(src), res, nullptr);
  if (c->block) {
    callBlock(c->block);
    _Block_release(c->block);
  }
  delete c;
}
void setCookie(id self, SEL, id cookie, void* block) {
  webkit_cookie_manager_add_cookie(cookieManager(self), soupOf(cookie), nullptr,
                                   [](GObject* s, GAsyncResult* r, gpointer d) { cookieDone(s, r, d, true); },
                                   new DoneCall{block ? _Block_copy(block) : nullptr});
}
void deleteCookie(id self, SEL, id cookie, void* block) {
  webkit_cookie_manager_delete_cookie(cookieManager(self), soupOf(cookie), nullptr,
                                      [](GObject* s, GAsyncResult* r, gpointer d) { cookieDone(s, r, d, false); },
                                      new DoneCall{block ? _Block_copy(block) : nullptr});
}

}  // namespace

id defaultStore() {
  // The default context is borrowed from WebKit, so a reference is added for the store to own. The
  // store is made on the first call, which has to come after defineStores has registered its
  // class.
  static id s = newStore(WEBKIT_WEB_CONTEXT(g_object_ref(webkit_web_context_get_default())));
  return s;
}

WebKitWebContext* contextOf(id store) {
  // A null store means the default one. The context returned is still owned by the store, so a
  // caller that outlives the store needs its own reference.
  if (!store) store = defaultStore();
  return foundation::as<StoreImpl>(store, "WKWebsiteDataStore").context;
}

// Takes effect for identifiers asked for afterwards. A store that is already open stays in its old
// folder.
void SetWebsiteDataFolder(const std::string& path) { dataFolder() = path; }

void defineStores() {
  Class root = objc_getClass("NSObject");
  using foundation::defineClass;
  Class s = defineClass("WKWebsiteDataStore", root);
  method(s, "defaultDataStore", storeDefault, "@16@0:8", true);
  method(s, "nonPersistentDataStore", storeEphemeral, "@16@0:8", true);
  method(s, "dataStoreForIdentifier:", storeForIdentifier, "@24@0:8@16", true);
  method(s, "allWebsiteDataTypes", allTypes, "@16@0:8", true);
  method(s, "removeDataOfTypes:modifiedSince:completionHandler:", removeData, "v40@0:8@16@24@?32");
  method(s, "httpCookieStore", httpCookieStore, "@16@0:8");
  // The functions above find their classes by name with objc_getClass, which does not see a class
  // before it is registered. So this has to run before the first store, UUID or cookie is made.
  objc_registerClassPair(s);

  Class u = defineClass("NSUUID", root);
  method(u, "initWithUUIDString:", uuidInit, "@24@0:8@16");
  method(u, "UUIDString", uuidString, "@16@0:8");
  objc_registerClassPair(u);

  Class c = defineClass("NSHTTPCookie", root);
  method(c, "cookiesWithResponseHeaderFields:forURL:", cookiesFromHeaders, "@32@0:8@16@24", true);
  method(c, "cookieWithProperties:", cookieWithProperties, "@24@0:8@16", true);
  method(c, "properties", cookieProperties, "@16@0:8");
  method(c, "name", cookieName, "@16@0:8");
  method(c, "value", cookieValue, "@16@0:8");
  method(c, "domain", cookieDomain, "@16@0:8");
  method(c, "path", cookiePath, "@16@0:8");
  method(c, "isSecure", cookieSecure, "B16@0:8");
  method(c, "isHTTPOnly", cookieHTTPOnly, "B16@0:8");
  method(c, "isSessionOnly", cookieSessionOnly, "B16@0:8");
  method(c, "expiresDate", cookieExpires, "@16@0:8");
  method(c, "sameSitePolicy", cookieSameSite, "@16@0:8");
  objc_registerClassPair(c);

  Class cs = defineClass("WKHTTPCookieStore", root);
  // In these encodings "@?" is a block and "B" a bool. The numbers are byte offsets, so an added
  // argument changes the total and needs an offset of its own.
  method(cs, "getAllCookies:", getAllCookies, "v24@0:8@?16");
  method(cs, "setCookie:completionHandler:", setCookie, "v32@0:8@16@?24");
  method(cs, "deleteCookie:completionHandler:", deleteCookie, "v32@0:8@16@?24");
  objc_registerClassPair(cs);
}

}  // namespace compat::webkit
