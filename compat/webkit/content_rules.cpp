// Content rule lists over WebKitGTK's user content filters:
// WKContentRuleListStore compiles a rule list (WebKit's content-blocker
// JSON) into a filter kept in a folder of compiled filters, and a user
// content controller applies the filters added to it to every page of the
// views it serves.
#include <glib.h>

#include "compat/foundation/foundation.h"
#include "compat/webkit/internal.h"

namespace compat::webkit {

// The reference dropped here is the one ruleStoreCompile got from the finished save and stored
// without taking another, so it must be released once only. A list whose filter was never set has
// nothing to release.
RuleListImpl::~RuleListImpl() {
  if (filter) webkit_user_content_filter_unref(filter);
}

namespace {

struct RuleStoreImpl : Impl {
  WebKitUserContentFilterStore* store = nullptr;  // owned
  ~RuleStoreImpl() override {
    if (store) g_object_unref(store);
  }
};

// The static initializer runs on the first call only, so every caller shares one store. Its folder
// is fixed at that moment, so a program name set later does not move it.
id ruleStoreDefault(id, SEL) {
  static id s = [] {
    auto* st = new RuleStoreImpl;
    st->store = webkit_user_content_filter_store_new(filterFolder("content-rules").c_str());
    return foundation::makeObject(objc_getClass("WKContentRuleListStore"), st);
  }();
  return s;
}

// Carries one request from ruleStoreCompile to its completion callback, which deletes it on
// success and failure alike.
struct CompileCall {
  void* block;  // copied
  std::string ident;
};

// The block gets (WKContentRuleList, NSError), one of them nil.
void ruleStoreCompile(id self, SEL, id ident, id json, void* block) {
  auto& st = foundation::as<RuleStoreImpl>(self, "WKContentRuleListStore");
  std::string source = text(json);
  // g_bytes_new copies the text, since source is gone by the time the asynchronous save ends.
  GBytes* bytes = g_bytes_new(source.data(), source.size());
  // A block may still sit on the caller's stack, so a heap copy is kept until the callback. With a
  // nil block the rules are still compiled and saved.
  auto* call = new CompileCall{block ? _Block_copy(block) : nullptr, text(ident)};
  webkit_user_content_filter_store_save(
      st.store, call->ident.c_str(), bytes, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer d) {
        auto* c = static_cast<CompileCall*>(d);
        GError* err = nullptr;
        WebKitUserContentFilter* f =
            webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(src), res, &err);
        // The list and the error are autoreleased into this pool, so it is popped only after the
        // block has run; a block that keeps either must retain it.
        void* pool = objc_autoreleasePoolPush();
        id list = nullptr, error = nullptr;
        if (f) {
          auto* impl = new RuleListImpl;
          impl->filter = f;
          impl->ident = c->ident;
          list = objc_autorelease(foundation::makeObject(objc_getClass("WKContentRuleList"), impl));
        } else {
          // WKErrorContentRuleListStoreCompileFailed
          error = nsError("WKErrorDomain", 6, err && err->message ? err->message : "the rules do not compile");
        }
        if (err) g_error_free(err);
        if (c->block) {
          callBlock<id, id>(c->block, list, error);
          _Block_release(c->block);
        }
        objc_autoreleasePoolPop(pool);
        delete c;
      },
      call);
  g_bytes_unref(bytes);
}

id ruleListIdentifier(id self, SEL) { return str(foundation::as<RuleListImpl>(self, "WKContentRuleList").ident); }

}  // namespace

// With no program name set, leaf "content-rules" gives a path ending in ruvo/content-rules.
std::string filterFolder(const char* leaf) {
  const char* prg = g_get_prgname();
  char* p = g_build_filename(g_get_user_cache_dir(), prg && *prg ? prg : "ruvo", leaf, nullptr);
  std::string r = p;
  g_free(p);
  return r;
}

// The result is borrowed: the list object still owns it.
WebKitUserContentFilter* filterOf(id list) {
  if (!list) return nullptr;
  return foundation::as<RuleListImpl>(list, "WKContentRuleList").filter;
}

void defineContentRules() {
  Class root = objc_getClass("NSObject");
  using foundation::defineClass;
  Class s = defineClass("WKContentRuleListStore", root);
  method(s, "defaultStore", ruleStoreDefault, "@16@0:8", true);
  // The encoding must match ruleStoreCompile: five 8-byte arguments (self, selector, two objects,
  // block) at offsets 0 to 32, 40 bytes in all.
  method(s, "compileContentRuleListForIdentifier:encodedContentRuleList:completionHandler:", ruleStoreCompile,
         "v40@0:8@16@24@?32");
  objc_registerClassPair(s);
  Class l = defineClass("WKContentRuleList", root);
  method(l, "identifier", ruleListIdentifier, "@16@0:8");
  objc_registerClassPair(l);
}

}  // namespace compat::webkit
