// WKWebView and its configuration over WebKitWebView: preferences as
// WebKitSettings, the user content controller as a WebKitUserContentManager,
// navigation and UI delegate callbacks from the view's signals, key-value
// observation of the title, audio and capture states, scripts, session
// state, and the view's place in its NSWindow: the page widget lies in an
// overlay above the window's drawing area, at the view's frame.
#include <gtk/gtk.h>
#include <jsc/jsc.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>

#include "compat/appkit/appkit.h"
#include "compat/foundation/foundation.h"
#include "compat/webkit/internal.h"
#include "compat/webkit/webkit.h"

namespace compat::webkit {
namespace {

// ---- preferences ----

struct PrefsImpl : Impl {
  std::map<std::string, bool> values;  // key-value preferences by key
  bool fullscreen = false, tabLinks = false, printBackgrounds = false;
};
PrefsImpl& prefs(id p) { return foundation::as<PrefsImpl>(p, "WKPreferences"); }

// The key-value preferences that WebKitGTK has, by their settings name.
const std::map<std::string, const char*>& prefKeys() {
  static const std::map<std::string, const char*> m{
      {"developerExtrasEnabled", "enable-developer-extras"},
      {"allowFileAccessFromFileURLs", "allow-file-access-from-file-urls"},
      {"allowUniversalAccessFromFileURLs", "allow-universal-access-from-file-urls"},
      {"javaScriptCanOpenWindowsAutomatically", "javascript-can-open-windows-automatically"},
  };
  return m;
}

id prefsInit(id self, SEL) {
  if (!foundation::implOf(self)) reinterpret_cast<foundation::Box*>(self)->impl = new PrefsImpl;
  return self;
}
void prefsSetValue(id self, SEL, id value, id key) {
  std::string k = text(key);
  if (!prefKeys().count(k)) return;
  prefs(self).values[k] = value && send<bool>(value, sel("boolValue"));
}
id prefsValue(id self, SEL, id key) {
  auto& v = prefs(self).values;
  auto it = v.find(text(key));
  bool on = it != v.end() && it->second;
  return send<id>(cls("NSNumber"), sel("numberWithBool:"), on);
}
void prefsSetFullscreen(id self, SEL, bool on) { prefs(self).fullscreen = on; }
void prefsSetTabLinks(id self, SEL, bool on) { prefs(self).tabLinks = on; }
bool prefsTabLinks(id self, SEL) { return prefs(self).tabLinks; }
void prefsSetPrintBackgrounds(id self, SEL, bool on) { prefs(self).printBackgrounds = on; }
bool prefsPrintBackgrounds(id self, SEL) { return prefs(self).printBackgrounds; }
id prefsCopy(id self, SEL) {
  id c = send<id>(send<id>(cls("WKPreferences"), sel("alloc")), sel("init"));
  prefs(c) = prefs(self);
  return c;
}
id prefsCopyWithZone(id self, SEL, void*) { return prefsCopy(self, nullptr); }

void applyPrefs(WebKitSettings* s, id p) {
  if (!p) return;
  PrefsImpl& v = prefs(p);
  for (const auto& [key, on] : v.values) g_object_set(s, prefKeys().at(key), on, nullptr);
  webkit_settings_set_enable_fullscreen(s, v.fullscreen);
  webkit_settings_set_enable_tabs_to_links(s, v.tabLinks);
}

// ---- user scripts and the content controller ----

struct ScriptImpl : Impl {
  std::string source;
  long injection = 0;  // 0 document start, 1 document end
  bool mainFrameOnly = true;
};
id scriptInit(id self, SEL, id source, long injection, bool mainOnly) {
  auto* s = new ScriptImpl;
  s->source = text(source);
  s->injection = injection;
  s->mainFrameOnly = mainOnly;
  reinterpret_cast<foundation::Box*>(self)->impl = s;
  return self;
}

struct UCCImpl : Impl {
  WebKitUserContentManager* manager = nullptr;
  struct Handler {
    id target;  // retained
    gulong signal;
  };
  std::map<std::string, Handler> handlers;
  ~UCCImpl() override {
    for (auto& [name, h] : handlers) {
      g_signal_handler_disconnect(manager, h.signal);
      webkit_user_content_manager_unregister_script_message_handler(manager, name.c_str());
      objc_release(h.target);
    }
    g_object_unref(manager);
  }
};
UCCImpl& ucc(id c) { return foundation::as<UCCImpl>(c, "WKUserContentController"); }

// Pages in sub-frames cannot post to the message handlers: only the main
// frame's document talks to the application. WebKitGTK does not say which
// frame posted a message, and window.webkit is a read-only property, so each
// sub-frame's handler prototype (shared by all handlers of that frame's
// realm) gets a postMessage that does nothing before any page script runs.
// The script is added for every handler, the first one seals the prototype.
std::string frameGuard(const std::string& handler) {
  std::string quoted;
  for (char c : handler) {
    if (c == '\\' || c == '\'') quoted += '\\';
    quoted += c;
  }
  return "if (window !== window.top) { try { const h = window.webkit.messageHandlers['" + quoted +
         "']; if (h) Object.defineProperty(Object.getPrototypeOf(h), 'postMessage', "
         "{value: function () {}, writable: false, configurable: false}); } catch (e) {} }";
}

void addFrameGuard(WebKitUserContentManager* m, const std::string& handler) {
  WebKitUserScript* s = webkit_user_script_new(frameGuard(handler).c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(m, s);
  webkit_user_script_unref(s);
}

id uccInit(id self, SEL) {
  if (!foundation::implOf(self)) {
    auto* u = new UCCImpl;
    u->manager = webkit_user_content_manager_new();
    reinterpret_cast<foundation::Box*>(self)->impl = u;
  }
  return self;
}

struct MessageImpl : Impl {
  id name = nullptr, body = nullptr, frame = nullptr;
  ~MessageImpl() override {
    objc_release(name);
    objc_release(body);
    objc_release(frame);
  }
};
struct FrameImpl : Impl {
  bool main = true;
};
id newFrame(bool main) {
  auto* f = new FrameImpl;
  f->main = main;
  return foundation::makeObject(objc_getClass("WKFrameInfo"), f);
}

// A JavaScript value as a Foundation object: strings and numbers as such,
// booleans as numbers, undefined and null as nil, anything else as JSON text.
id objectOfValue(JSCValue* v) {
  if (!v || jsc_value_is_undefined(v) || jsc_value_is_null(v)) return nullptr;
  if (jsc_value_is_string(v)) {
    char* s = jsc_value_to_string(v);
    id r = str(s ? s : "");
    g_free(s);
    return r;
  }
  if (jsc_value_is_boolean(v))
    return send<id>(cls("NSNumber"), sel("numberWithBool:"), static_cast<bool>(jsc_value_to_boolean(v)));
  if (jsc_value_is_number(v)) return send<id>(cls("NSNumber"), sel("numberWithDouble:"), jsc_value_to_double(v));
  char* json = jsc_value_to_json(v, 0);
  id r = json ? str(json) : nullptr;
  g_free(json);
  return r;
}

struct MessageTarget {
  id controller;
  std::string name;
};
void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  G_GNUC_END_IGNORE_DEPRECATIONS
  auto* t = static_cast<MessageTarget*>(data);
  auto it = ucc(t->controller).handlers.find(t->name);
  if (it == ucc(t->controller).handlers.end()) return;
  void* pool = objc_autoreleasePoolPush();
  auto* m = new MessageImpl;
  m->name = objc_retain(str(t->name));
  m->body = objc_retain(objectOfValue(value));
  m->frame = newFrame(true);
  id msg = foundation::makeObject(objc_getClass("WKScriptMessage"), m);
  id target = objc_retain(it->second.target);
  send<void>(target, sel("userContentController:didReceiveScriptMessage:"), t->controller, msg);
  objc_release(target);
  objc_release(msg);
  objc_autoreleasePoolPop(pool);
}

void uccAddHandler(id self, SEL, id target, id name) {
  UCCImpl& u = ucc(self);
  std::string n = text(name);
  if (u.handlers.count(n)) return;
  webkit_user_content_manager_register_script_message_handler(u.manager, n.c_str());
  addFrameGuard(u.manager, n);
  auto* t = new MessageTarget{self, n};
  std::string signal = "script-message-received::" + n;
  gulong h = g_signal_connect_data(u.manager, signal.c_str(), G_CALLBACK(onScriptMessage), t,
                                   [](gpointer d, GClosure*) { delete static_cast<MessageTarget*>(d); },
                                   GConnectFlags(0));
  u.handlers[n] = {objc_retain(target), h};
}
void uccRemoveHandler(id self, SEL, id name) {
  UCCImpl& u = ucc(self);
  auto it = u.handlers.find(text(name));
  if (it == u.handlers.end()) return;
  g_signal_handler_disconnect(u.manager, it->second.signal);
  webkit_user_content_manager_unregister_script_message_handler(u.manager, it->first.c_str());
  objc_release(it->second.target);
  u.handlers.erase(it);
}
void uccAddScript(id self, SEL, id script) {
  auto& s = foundation::as<ScriptImpl>(script, "WKUserScript");
  WebKitUserScript* us = webkit_user_script_new(
      s.source.c_str(), s.mainFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      s.injection == 1 ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      nullptr, nullptr);
  webkit_user_content_manager_add_script(ucc(self).manager, us);
  webkit_user_script_unref(us);
}
void uccAddRuleList(id self, SEL, id list) {
  if (WebKitUserContentFilter* f = filterOf(list)) webkit_user_content_manager_add_filter(ucc(self).manager, f);
}
void uccRemoveAllRuleLists(id self, SEL) { webkit_user_content_manager_remove_all_filters(ucc(self).manager); }
void uccRemoveAll(id self, SEL) {
  webkit_user_content_manager_remove_all_scripts(ucc(self).manager);
  for (const auto& [name, h] : ucc(self).handlers) addFrameGuard(ucc(self).manager, name);
}
id messageName(id self, SEL) { return foundation::as<MessageImpl>(self, "WKScriptMessage").name; }
id messageBody(id self, SEL) { return foundation::as<MessageImpl>(self, "WKScriptMessage").body; }
id messageFrame(id self, SEL) { return foundation::as<MessageImpl>(self, "WKScriptMessage").frame; }
bool frameIsMain(id self, SEL) { return foundation::as<FrameImpl>(self, "WKFrameInfo").main; }

// ---- configuration ----

ConfigImpl& config(id c) { return foundation::as<ConfigImpl>(c, "WKWebViewConfiguration"); }
id configInit(id self, SEL) {
  if (!foundation::implOf(self)) {
    auto* c = new ConfigImpl;
    c->preferences = send<id>(send<id>(cls("WKPreferences"), sel("alloc")), sel("init"));
    c->userContent = send<id>(send<id>(cls("WKUserContentController"), sel("alloc")), sel("init"));
    reinterpret_cast<foundation::Box*>(self)->impl = c;
  }
  return self;
}
void configSetHandler(id self, SEL, id handler, id scheme) {
  auto& m = config(self).schemeHandlers;
  std::string s = text(scheme);
  objc_retain(handler);
  if (m.count(s)) objc_release(m[s]);
  m[s] = handler;
}
id configHandler(id self, SEL, id scheme) {
  auto& m = config(self).schemeHandlers;
  auto it = m.find(text(scheme));
  return it == m.end() ? nullptr : it->second;
}
void setRetained(id& field, id v) {
  objc_retain(v);
  objc_release(field);
  field = v;
}
void configSetStore(id self, SEL, id store) { setRetained(config(self).store, store); }
id configStore(id self, SEL) { return config(self).store ? config(self).store : defaultStore(); }
id configPrefs(id self, SEL) { return config(self).preferences; }
void configSetPrefs(id self, SEL, id p) { setRetained(config(self).preferences, p); }
id configUCC(id self, SEL) { return config(self).userContent; }
void configSetUCC(id self, SEL, id u) { setRetained(config(self).userContent, u); }
void configSetAppName(id self, SEL, id name) {
  config(self).hasApplicationName = name != nullptr;
  config(self).applicationName = text(name);
}
id configAppName(id self, SEL) { return config(self).hasApplicationName ? str(config(self).applicationName) : nullptr; }
void configSetMedia(id self, SEL, unsigned long types) { config(self).mediaTypes = types; }
unsigned long configMedia(id self, SEL) { return config(self).mediaTypes; }

// A configuration for a window a page opens: the opener's settings, user
// content, store and handlers, related to the opener's page.
id relatedConfig(id opener, WebKitWebView* related) {
  ConfigImpl& o = config(opener);
  id c = send<id>(send<id>(cls("WKWebViewConfiguration"), sel("alloc")), sel("init"));
  ConfigImpl& n = config(c);
  setRetained(n.preferences, o.preferences);
  setRetained(n.userContent, o.userContent);
  setRetained(n.store, o.store);
  for (auto& [s, h] : o.schemeHandlers) n.schemeHandlers[s] = objc_retain(h);
  n.applicationName = o.applicationName;
  n.hasApplicationName = o.hasApplicationName;
  n.mediaTypes = o.mediaTypes;
  n.related = WEBKIT_WEB_VIEW(g_object_ref(related));
  return c;
}

}  // namespace

ConfigImpl::~ConfigImpl() {
  objc_release(preferences);
  objc_release(userContent);
  objc_release(store);
  for (auto& [s, h] : schemeHandlers) objc_release(h);
  if (related) g_object_unref(related);
}

namespace {

// ---- the web view ----

struct Observer {
  id observer;
  std::string keyPath;
  void* context;
};

struct PendingCalls;
struct ViewState {
  id self = nullptr;
  GtkWidget* widget = nullptr;  // the WebKitWebView (ref)
  id configuration = nullptr;   // retained
  id navigationDelegate = nullptr, uiDelegate = nullptr;  // not retained
  std::vector<Observer> observers;
  std::string customUserAgent;
  bool hasCustomUserAgent = false;
  bool loadFailed = false;
  GdkRectangle placed{0, 0, 0, 0};
  bool shown = false;
  std::vector<gulong> signals;
  // The page's own zoom, and the scale of an embedded page laid out at
  // another size than it is shown (its zoom level is the product).
  double zoom = 1, scale = 1;
  // The part of an embedded page's widget the window shows and takes the
  // pointer in (owned), or null for all of it.
  cairo_region_t* shape = nullptr;
  // A pointer event the page's class passed on to WebKit, and whether one
  // is going through the class now.
  bool passed = false, dispatching = false;
  // The latest keys given to the page widget (type, key, key code, time;
  // WebKit answers them in order, some after the focus left the page), and
  // whether a key WebKit handed back is being returned to it.
  std::deque<GdkEventKey> keys;
  bool handingBack = false;
  // Whether the wheel over the page goes to the view's container, whose
  // owner scrolls the page itself, instead of to WebKit.
  bool wheelToContainer = false;
  // The load last asked of the page until its web process takes it up (a
  // navigation decision, a started or failed load). A web process that
  // dies before that takes the load with it, so it is asked again, once,
  // of the process WebKit starts next. `asked` counts requests.
  std::function<void(WebKitWebView*)> unstarted;
  bool replayed = false;
  uint64_t asked = 0;
  // The page a reload was asked for, until the next navigation decision:
  // WebKitGTK reloads a page whose process died as a plain load, which is
  // still the reload.
  std::string reloading;
  // Whether the page shows a document of its web process: from a committed
  // load until that process dies. Only then has WebKitGTK a main frame.
  bool document = false;
  // A drag over the widget is over a cover: the window's destination has it.
  bool dragOverWindow = false;
  // Async function calls not answered yet (shared with the calls, which can
  // outlive the view).
  std::shared_ptr<PendingCalls> calls;
  // The widget was made elsewhere (AdoptWebView): its maker destroys it.
  bool adopted = false;
  // The name of the filter that keeps a file page to its read-access
  // folder, while the view has one.
  std::string readAccess;
};

std::map<id, ViewState*>& states() {
  static auto* m = new std::map<id, ViewState*>;
  return *m;
}
std::map<WebKitWebView*, id>& byWidget() {
  static auto* m = new std::map<WebKitWebView*, id>;
  return *m;
}
ViewState* stateOf(id v) {
  auto it = states().find(v);
  return it == states().end() ? nullptr : it->second;
}

void notifyObservers(ViewState* s, const char* keyPath) {
  std::vector<Observer> obs = s->observers;
  void* pool = objc_autoreleasePoolPush();
  id path = str(keyPath);
  id self = objc_retain(s->self);
  for (const auto& o : obs)
    if (o.keyPath == keyPath)
      send<void>(o.observer, sel("observeValueForKeyPath:ofObject:change:context:"), path, self, nullptr, o.context);
  objc_release(self);
  objc_autoreleasePoolPop(pool);
}

// The delegate's answer to a policy question, through a block that holds
// the decision until it is called.
struct DecisionBlock {
  WebKitPolicyDecision* decision;
  bool answered = false;
};
void decide(WebKitPolicyDecision* d, long policy) {
  if (policy == 1)
    webkit_policy_decision_use(d);
  else if (policy == 2)
    webkit_policy_decision_download(d);
  else
    webkit_policy_decision_ignore(d);
}

// A block taking one integer: the policy.
struct PolicyBlock {
  Block_layout layout;
  WebKitPolicyDecision* decision;
  bool answered;
};
void policyInvoke(PolicyBlock* b, long policy) {
  if (b->answered) return;
  b->answered = true;
  decide(b->decision, policy);
}
void policyCopy(void* dst, const void* src) {
  auto* d = static_cast<PolicyBlock*>(dst);
  d->decision = WEBKIT_POLICY_DECISION(g_object_ref(static_cast<const PolicyBlock*>(src)->decision));
}
void policyDispose(const void* b) { g_object_unref(static_cast<const PolicyBlock*>(b)->decision); }
Block_descriptor policyDescriptor{0, sizeof(PolicyBlock), policyCopy, policyDispose, "v16@?0q8"};
// A heap block (one reference) answering the decision.
void* newPolicyBlock(WebKitPolicyDecision* d) {
  PolicyBlock stack{};
  stack.layout.isa = &_NSConcreteStackBlock;
  stack.layout.flags = BLOCK_HAS_COPY_DISPOSE | BLOCK_HAS_SIGNATURE;
  stack.layout.invoke = reinterpret_cast<void (*)()>(&policyInvoke);
  stack.layout.descriptor = &policyDescriptor;
  stack.decision = d;
  return _Block_copy(&stack);
}

// ---- navigation records ----

struct RequestImpl : Impl {
  std::string url, method = "GET";
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<uint8_t> body;
  bool hasBody = false;
  GInputStream* bodyStream = nullptr;  // ref
  ~RequestImpl() override {
    if (bodyStream) g_object_unref(bodyStream);
  }
};
struct ResponseImpl : Impl {
  std::string url, mime;
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
};
struct ActionImpl : Impl {
  id request = nullptr, frame = nullptr;
  long type = -1;
  bool user = false;
  ~ActionImpl() override {
    objc_release(request);
    objc_release(frame);
  }
};
struct NavResponseImpl : Impl {
  id response = nullptr;
  bool canShow = true;
  ~NavResponseImpl() override { objc_release(response); }
};
struct DownloadImpl : Impl {
  WebKitDownload* download = nullptr;
  id request = nullptr;
  id delegate = nullptr;  // not retained
  bool ended = false;
  ~DownloadImpl() override {
    objc_release(request);
    if (download) g_object_unref(download);
  }
};

id newRequest(const std::string& url) {
  auto* r = new RequestImpl;
  r->url = url;
  return objc_autorelease(foundation::makeObject(objc_getClass("NSURLRequest"), r));
}
id requestOf(WebKitURIRequest* req) {
  auto* r = new RequestImpl;
  r->url = webkit_uri_request_get_uri(req) ? webkit_uri_request_get_uri(req) : "";
  if (const char* m = webkit_uri_request_get_http_method(req)) r->method = m;
  if (SoupMessageHeaders* h = webkit_uri_request_get_http_headers(req)) {
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, h);
    const char *name, *value;
    while (soup_message_headers_iter_next(&it, &name, &value)) r->headers.emplace_back(name, value);
  }
  return objc_autorelease(foundation::makeObject(objc_getClass("NSURLRequest"), r));
}

long navigationType(WebKitNavigationType t) {
  switch (t) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED: return 0;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED: return 1;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD: return 2;
    case WEBKIT_NAVIGATION_TYPE_RELOAD: return 3;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: return 4;
    default: return -1;
  }
}
id actionOf(WebKitNavigationAction* a, bool mainFrame) {
  auto* x = new ActionImpl;
  x->request = objc_retain(requestOf(webkit_navigation_action_get_request(a)));
  x->frame = mainFrame ? newFrame(true) : nullptr;
  x->type = navigationType(webkit_navigation_action_get_navigation_type(a));
  x->user = webkit_navigation_action_is_user_gesture(a);
  return objc_autorelease(foundation::makeObject(objc_getClass("WKNavigationAction"), x));
}

// ---- signals ----

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer data) {
  auto* s = static_cast<ViewState*>(data);
  id del = s->navigationDelegate;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_use(d);
    return TRUE;
  }
  std::string reloading;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    s->unstarted = nullptr;
    reloading = std::move(s->reloading);
    s->reloading.clear();
  }
  void* pool = objc_autoreleasePoolPush();
  bool asked = false;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      responds(del, "webView:decidePolicyForNavigationAction:decisionHandler:")) {
    auto* nd = WEBKIT_NAVIGATION_POLICY_DECISION(d);
    WebKitNavigationAction* a = webkit_navigation_policy_decision_get_navigation_action(nd);
    id action = actionOf(a, true);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
    auto& x = foundation::as<ActionImpl>(action, "WKNavigationAction");
    if (x.type == -1 && !reloading.empty() && uri && reloading == uri) x.type = 3;
    void* block = newPolicyBlock(d);
    send<void>(del, sel("webView:decidePolicyForNavigationAction:decisionHandler:"), s->self, action, block);
    _Block_release(block);
    asked = true;
  } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE &&
             responds(del, "webView:decidePolicyForNavigationResponse:decisionHandler:")) {
    auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(d);
    WebKitURIResponse* resp = webkit_response_policy_decision_get_response(rd);
    auto* r = new ResponseImpl;
    r->url = webkit_uri_response_get_uri(resp) ? webkit_uri_response_get_uri(resp) : "";
    r->mime = webkit_uri_response_get_mime_type(resp) ? webkit_uri_response_get_mime_type(resp) : "";
    r->status = webkit_uri_response_get_status_code(resp);
    if (SoupMessageHeaders* h = webkit_uri_response_get_http_headers(resp)) {
      SoupMessageHeadersIter it;
      soup_message_headers_iter_init(&it, h);
      const char *name, *value;
      while (soup_message_headers_iter_next(&it, &name, &value)) r->headers.emplace_back(name, value);
    }
    auto* n = new NavResponseImpl;
    n->response = foundation::makeObject(objc_getClass(r->status ? "NSHTTPURLResponse" : "NSURLResponse"), r);
    n->canShow = webkit_response_policy_decision_is_mime_type_supported(rd);
    id nav = objc_autorelease(foundation::makeObject(objc_getClass("WKNavigationResponse"), n));
    void* block = newPolicyBlock(d);
    send<void>(del, sel("webView:decidePolicyForNavigationResponse:decisionHandler:"), s->self, nav, block);
    _Block_release(block);
    asked = true;
  }
  objc_autoreleasePoolPop(pool);
  if (!asked) webkit_policy_decision_use(d);
  return TRUE;
}

void callDelegate(ViewState* s, const char* selector) {
  id del = s->navigationDelegate;
  if (!responds(del, selector)) return;
  send<void>(del, sel(selector), s->self, nullptr);
}

void documentCommitted(ViewState* s);
void onLoadChanged(WebKitWebView*, WebKitLoadEvent e, gpointer data) {
  auto* s = static_cast<ViewState*>(data);
  void* pool = objc_autoreleasePoolPush();
  id self = objc_retain(s->self);
  switch (e) {
    case WEBKIT_LOAD_STARTED:
      s->loadFailed = false;
      s->unstarted = nullptr;
      callDelegate(s, "webView:didStartProvisionalNavigation:");
      break;
    case WEBKIT_LOAD_COMMITTED:
      s->document = true;
      documentCommitted(s);
      callDelegate(s, "webView:didCommitNavigation:");
      break;
    case WEBKIT_LOAD_FINISHED:
      if (!s->loadFailed) callDelegate(s, "webView:didFinishNavigation:");
      break;
    default:
      break;
  }
  objc_release(self);
  objc_autoreleasePoolPop(pool);
}

// WebKitGTK's error codes as the ones the delegate knows: a cancelled load
// is -999, an interrupted frame load 102.
long errorCode(const GError* e) {
  if (e->domain == WEBKIT_NETWORK_ERROR && e->code == WEBKIT_NETWORK_ERROR_CANCELLED) return -999;
  if (e->domain == WEBKIT_POLICY_ERROR && e->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)
    return 102;
  return e->code;
}

gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent e, gchar* uri, GError* err, gpointer data) {
  auto* s = static_cast<ViewState*>(data);
  s->loadFailed = true;
  s->unstarted = nullptr;
  bool provisional = e == WEBKIT_LOAD_STARTED || e == WEBKIT_LOAD_REDIRECTED;
  const char* selector = provisional ? "webView:didFailProvisionalNavigation:withError:" : "webView:didFailNavigation:withError:";
  id del = s->navigationDelegate;
  if (!responds(del, selector)) return TRUE;
  void* pool = objc_autoreleasePoolPush();
  id error = nsError(g_quark_to_string(err->domain), errorCode(err), err->message ? err->message : "", uri ? uri : "");
  send<void>(del, sel(selector), s->self, nullptr, error);
  objc_autoreleasePoolPop(pool);
  return TRUE;
}

// The next load starts a new web process. A load asked for that the dead
// process never took up is asked again, unless the delegate asked for
// another meanwhile or this one was already asked again once.
void onTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
  auto* s = static_cast<ViewState*>(data);
  s->document = false;
  forgetWebProcess(view);
  std::function<void(WebKitWebView*)> lost = s->replayed ? nullptr : std::move(s->unstarted);
  s->unstarted = nullptr;
  uint64_t asked = s->asked;
  id self = objc_retain(s->self);
  id del = s->navigationDelegate;
  if (responds(del, "webViewWebContentProcessDidTerminate:"))
    send<void>(del, sel("webViewWebContentProcessDidTerminate:"), self);
  if (lost && stateOf(self) == s && s->asked == asked) {
    s->unstarted = lost;
    s->replayed = true;
    lost(view);
  }
  objc_release(self);
}

void onClose(WebKitWebView*, gpointer data) {
  auto* s = static_cast<ViewState*>(data);
  id del = s->uiDelegate;
  if (responds(del, "webViewDidClose:")) send<void>(del, sel("webViewDidClose:"), s->self);
}

struct FeaturesImpl : Impl {
  std::map<std::string, long> values;
};

GtkWidget* onCreate(WebKitWebView* view, WebKitNavigationAction* a, gpointer data) {
  auto* s = static_cast<ViewState*>(data);
  id del = s->uiDelegate;
  const char* selector = "webView:createWebViewWithConfiguration:forNavigationAction:windowFeatures:";
  if (!responds(del, selector)) return nullptr;
  void* pool = objc_autoreleasePoolPush();
  id conf = objc_autorelease(relatedConfig(s->configuration, view));
  id action = actionOf(a, true);
  auto* f = new FeaturesImpl;
  WebKitWindowProperties* p = webkit_web_view_get_window_properties(view);
  GdkRectangle g{};
  webkit_window_properties_get_geometry(p, &g);
  if (g.width > 0 || g.height > 0) f->values = {{"x", g.x}, {"y", g.y}, {"width", g.width}, {"height", g.height}};
  id features = objc_autorelease(foundation::makeObject(objc_getClass("WKWindowFeatures"), f));
  id made = send<id>(del, sel(selector), s->self, conf, action, features);
  GtkWidget* w = nullptr;
  if (ViewState* n = stateOf(made)) w = n->widget;
  objc_autoreleasePoolPop(pool);
  return w;
}

void onDownloadDestination(WebKitDownload* d, gchar* suggested, gpointer data);
void onDownloadFinished(WebKitDownload*, gpointer data);
gboolean onDownloadFailed(WebKitDownload*, GError* err, gpointer data);

// A download of this view's page becomes a WKDownload whose delegate the
// navigation delegate sets.
void startDownload(ViewState* s, WebKitDownload* d) {
  auto* x = new DownloadImpl;
  x->download = WEBKIT_DOWNLOAD(g_object_ref(d));
  x->request = objc_retain(requestOf(webkit_download_get_request(d)));
  id dl = foundation::makeObject(objc_getClass("WKDownload"), x);  // released when it ends
  g_signal_connect(d, "decide-destination", G_CALLBACK(onDownloadDestination), dl);
  g_signal_connect(d, "finished", G_CALLBACK(onDownloadFinished), dl);
  g_signal_connect(d, "failed", G_CALLBACK(onDownloadFailed), dl);
  id del = s->navigationDelegate;
  void* pool = objc_autoreleasePoolPush();
  if (responds(del, "webView:navigationResponse:didBecomeDownload:"))
    send<void>(del, sel("webView:navigationResponse:didBecomeDownload:"), s->self, nullptr, dl);
  else if (responds(del, "webView:navigationAction:didBecomeDownload:"))
    send<void>(del, sel("webView:navigationAction:didBecomeDownload:"), s->self, nullptr, dl);
  objc_autoreleasePoolPop(pool);
}

struct DestinationBlock {
  Block_layout layout;
  WebKitDownload* download;
};
void destinationInvoke(DestinationBlock* b, id url) {
  if (!b->download) return;
  std::string path = url ? text(send<id>(url, sel("path"))) : "";
  if (path.empty())
    webkit_download_cancel(b->download);
  else
    webkit_download_set_destination(b->download, path.c_str());
  b->download = nullptr;
}

void onDownloadDestination(WebKitDownload* d, gchar* suggested, gpointer data) {
  id dl = static_cast<id>(data);
  auto& x = foundation::as<DownloadImpl>(dl, "WKDownload");
  const char* selector = "download:decideDestinationUsingResponse:suggestedFilename:completionHandler:";
  if (!responds(x.delegate, selector)) {
    webkit_download_cancel(d);
    return;
  }
  static Block_descriptor desc{0, sizeof(DestinationBlock), nullptr, nullptr, nullptr};
  DestinationBlock b{};
  b.layout.isa = &_NSConcreteStackBlock;
  b.layout.invoke = reinterpret_cast<void (*)()>(&destinationInvoke);
  b.layout.descriptor = &desc;
  b.download = d;
  void* pool = objc_autoreleasePoolPush();
  send<void>(x.delegate, sel(selector), dl, nullptr, str(suggested ? suggested : ""), &b);
  objc_autoreleasePoolPop(pool);
  // The answer must come while WebKit waits for it.
  if (b.download) webkit_download_cancel(d);
}
void endDownload(id dl, const GError* err) {
  auto& x = foundation::as<DownloadImpl>(dl, "WKDownload");
  if (x.ended) return;
  x.ended = true;
  g_signal_handlers_disconnect_by_data(x.download, dl);
  void* pool = objc_autoreleasePoolPush();
  if (err) {
    if (responds(x.delegate, "download:didFailWithError:resumeData:"))
      send<void>(x.delegate, sel("download:didFailWithError:resumeData:"), dl,
                 nsError(g_quark_to_string(err->domain), err->code, err->message ? err->message : ""), nullptr);
  } else if (responds(x.delegate, "downloadDidFinish:")) {
    send<void>(x.delegate, sel("downloadDidFinish:"), dl);
  }
  objc_autoreleasePoolPop(pool);
  objc_release(dl);
}
void onDownloadFinished(WebKitDownload*, gpointer data) { endDownload(static_cast<id>(data), nullptr); }
gboolean onDownloadFailed(WebKitDownload*, GError* err, gpointer data) {
  endDownload(static_cast<id>(data), err);
  return FALSE;
}

void onDownloadStarted(WebKitWebContext*, WebKitDownload* d, gpointer) {
  WebKitWebView* v = webkit_download_get_web_view(d);
  if (ViewState* s = v ? stateOf(viewObject(v)) : nullptr) startDownload(s, d);
}

void onNotify(GObject*, GParamSpec* param, gpointer data) {
  auto* s = static_cast<ViewState*>(data);
  const char* name = g_param_spec_get_name(param);
  if (!std::strcmp(name, "title")) notifyObservers(s, "title");
  else if (!std::strcmp(name, "is-playing-audio")) notifyObservers(s, "_isPlayingAudio");
  else if (!std::strcmp(name, "camera-capture-state")) notifyObservers(s, "cameraCaptureState");
  else if (!std::strcmp(name, "microphone-capture-state")) notifyObservers(s, "microphoneCaptureState");
  else if (!std::strcmp(name, "display-capture-state")) notifyObservers(s, "_displayCaptureState");
}

// ---- the page widget in its window ----

gboolean onWindowFocus(GtkWidget* gwin, GtkDirectionType dir, gpointer);
gboolean onWindowKey(GtkWidget* gwin, GdkEvent*, gpointer);
struct ViewState;
void connectInput(ViewState* s);

// The overlay of a GtkWindow, made the first time a page is shown in it:
// the window's box goes under it, page widgets above. holder holds the box
// (the window itself, or its offscreen window while it was never shown).
GtkWidget* overlayOf(GtkWidget* win, GtkWidget* holder) {
  if (auto* o = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(win), "ruvo-overlay"))) return o;
  GtkWidget* box = gtk_bin_get_child(GTK_BIN(holder));
  if (!box) return nullptr;
  GtkWidget* overlay = gtk_overlay_new();
  g_object_ref(box);
  gtk_container_remove(GTK_CONTAINER(holder), box);
  gtk_container_add(GTK_CONTAINER(overlay), box);
  g_object_unref(box);
  gtk_container_add(GTK_CONTAINER(holder), overlay);
  gtk_widget_show(overlay);
  g_signal_connect(overlay, "get-child-position",
                   G_CALLBACK(+[](GtkOverlay*, GtkWidget* child, GdkRectangle* out, gpointer) -> gboolean {
                     auto* r = static_cast<GdkRectangle*>(g_object_get_data(G_OBJECT(child), "ruvo-place"));
                     if (!r) return FALSE;
                     *out = *r;
                     return TRUE;
                   }),
                   nullptr);
  g_object_set_data(G_OBJECT(win), "ruvo-overlay", overlay);
  g_signal_connect(win, "focus", G_CALLBACK(onWindowFocus), nullptr);
  g_signal_connect(win, "key-press-event", G_CALLBACK(onWindowKey), nullptr);
  g_signal_connect(win, "key-release-event", G_CALLBACK(onWindowKey), nullptr);
  return overlay;
}

bool hiddenOrAncestor(id v) {
  for (id cur = v; cur; cur = send<id>(cur, sel("superview")))
    if (send<bool>(cur, sel("isHidden"))) return true;
  return false;
}

struct CGRectD {
  double x, y, w, h;
};

void syncAll(id window);

// Rectangles come back through memory (objc_msgSend_stret).
CGRectD rectOf(id obj, const char* selector) {
  CGRectD r{};
  reinterpret_cast<void (*)(CGRectD*, id, SEL)>(objc_msgSend_stret)(&r, obj, sel(selector));
  return r;
}
CGRectD convertToWindow(id v, CGRectD in) {
  CGRectD r{};
  reinterpret_cast<void (*)(CGRectD*, id, SEL, CGRectD, id)>(objc_msgSend_stret)(&r, v, sel("convertRect:toView:"), in,
                                                                                 nullptr);
  return r;
}

// The shape an embedded page's clip view was given: the page's frame in
// the clip's flipped points, its corner radii and the rectangles content
// draws over it (clip points).
struct ClipShape {
  CGRectD frame;
  double radii[4];
  std::vector<CGRectD> covers;
};
std::map<id, ClipShape>& clipShapes() {
  static auto* m = new std::map<id, ClipShape>;
  return *m;
}
// The clip view of an embedded page (its superview's superview) when that
// clip was given a shape.
ClipShape* shapeOf(id v, id* clipOut) {
  id pane = send<id>(v, sel("superview"));
  id clip = pane ? send<id>(pane, sel("superview")) : nullptr;
  auto it = clip ? clipShapes().find(clip) : clipShapes().end();
  if (it == clipShapes().end()) return nullptr;
  *clipOut = clip;
  return &it->second;
}

// Rows of a rounded corner: the inset from the side at row y (0 at the
// corner's outer edge) of a quarter circle of radius r.
int cornerInset(double r, int y) {
  double dy = r - (y + 0.5);
  if (dy <= 0) return 0;
  return static_cast<int>(std::lround(r - std::sqrt(std::max(0.0, r * r - dy * dy))));
}

// The region of a w by h page widget the window shows: the visible part
// (vis, widget pixels), minus the outside of the rounded corners and the
// covers.
cairo_region_t* pageRegion(int w, int h, cairo_rectangle_int_t vis, const ClipShape& shape, double ox, double oy) {
  cairo_rectangle_int_t all{0, 0, w, h};
  cairo_region_t* r = cairo_region_create_rectangle(&all);
  cairo_region_intersect_rectangle(r, &vis);
  for (int corner = 0; corner < 4; corner++) {
    double rad = std::min({shape.radii[corner], w / 2.0, h / 2.0});
    if (!(rad > 0)) continue;
    int rows = static_cast<int>(std::ceil(rad));
    for (int y = 0; y < rows; y++) {
      int inset = cornerInset(rad, y);
      if (inset <= 0) continue;
      bool top = corner < 2, left = corner == 0 || corner == 3;
      cairo_rectangle_int_t cut{left ? 0 : w - inset, top ? y : h - 1 - y, inset, 1};
      cairo_region_subtract_rectangle(r, &cut);
    }
  }
  for (const CGRectD& c : shape.covers) {
    int x0 = static_cast<int>(std::floor(c.x - ox)), y0 = static_cast<int>(std::floor(c.y - oy));
    int x1 = static_cast<int>(std::ceil(c.x + c.w - ox)), y1 = static_cast<int>(std::ceil(c.y + c.h - oy));
    cairo_rectangle_int_t cut{x0, y0, x1 - x0, y1 - y0};
    if (cut.width > 0 && cut.height > 0) cairo_region_subtract_rectangle(r, &cut);
  }
  return r;
}

// Gives the widget's window its shape, for drawing and for the pointer.
void applyShape(ViewState* s) {
  GdkWindow* gw = gtk_widget_get_realized(s->widget) && gtk_widget_get_has_window(s->widget)
                      ? gtk_widget_get_window(s->widget)
                      : nullptr;
  if (!gw) return;
  // Outside the shape the window below shows and takes the pointer; the
  // page's draw handler keeps its drawing inside too.
  gdk_window_shape_combine_region(gw, s->shape, 0, 0);
  gdk_window_input_shape_combine_region(gw, s->shape, 0, 0);
  // The overlay holds each page in a window of its own, at the page's
  // place: that one takes the same shape.
  GdkWindow* holder = gdk_window_get_parent(gw);
  gpointer owner = nullptr;
  if (holder) gdk_window_get_user_data(holder, &owner);
  if (owner && owner == gtk_widget_get_parent(s->widget)) {
    gdk_window_shape_combine_region(holder, s->shape, 0, 0);
    gdk_window_input_shape_combine_region(holder, s->shape, 0, 0);
  }
  // What the new shape uncovers is painted again: the page's part and the
  // window's own below it.
  gdk_window_invalidate_rect(gw, nullptr, TRUE);
  gtk_widget_queue_draw(gtk_widget_get_toplevel(s->widget));
}

// Draws a shaped page: the page's own drawing in a group, painted through
// the shape. False for a page without a shape (it draws as it is).
bool drawShaped(GtkWidget* widget, cairo_t* cr, ViewState* s) {
  if (!s->shape) return false;
  GdkWindow* gw = gtk_widget_get_window(widget);
  int w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
  if (!gw || w <= 0 || h <= 0) return false;
  // The page draws into a surface of its whole size. A group sized to the
  // shape's extents would be shorter than the page when whole rows are
  // cut, and WebKit's composited drawing, which places rows from the
  // bottom of its target, would land them that much lower.
  cairo_surface_t* whole = gdk_window_create_similar_surface(gw, CAIRO_CONTENT_COLOR_ALPHA, w, h);
  cairo_t* inner = cairo_create(whole);
  GTK_WIDGET_GET_CLASS(widget)->draw(widget, inner);
  cairo_destroy(inner);
  cairo_save(cr);
  gdk_cairo_region(cr, s->shape);
  cairo_clip(cr);
  cairo_set_source_surface(cr, whole, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_surface_destroy(whole);
  return true;
}

// Puts the page widget where the view is: in its window's overlay at the
// view's frame (window content coordinates, top left), shown unless the
// view or an ancestor is hidden. An embedded page (its clip view has a
// shape) lies at its frame in the clip, laid out at the view's size and
// zoomed to the frame, and shows only its shape.
void place(ViewState* s) {
  id window = send<id>(s->self, sel("window"));
  auto* gwin = window ? static_cast<GtkWidget*>(appkit::WindowWidget(window)) : nullptr;
  GtkWidget* parent = gtk_widget_get_parent(s->widget);
  GtkWidget* overlay = gwin ? overlayOf(gwin, static_cast<GtkWidget*>(appkit::WindowHolder(window))) : nullptr;
  if (parent && parent != overlay) {
    gtk_container_remove(GTK_CONTAINER(parent), s->widget);
    parent = nullptr;
  }
  if (!overlay) return;
  GtkWidget* box = gtk_bin_get_child(GTK_BIN(overlay));
  GList* kids = gtk_container_get_children(GTK_CONTAINER(box));
  GtkWidget* area = kids ? static_cast<GtkWidget*>(g_list_last(kids)->data) : nullptr;
  g_list_free(kids);
  // Each redraw of the window (the drawing area's own handler ends the
  // area's draw, so the overlay's is the one to hear) brings the pages
  // to their views' places, visibility and order.
  if (!g_object_get_data(G_OBJECT(gwin), "ruvo-sync")) {
    g_object_set_data(G_OBJECT(gwin), "ruvo-sync", window);
    g_signal_connect(overlay, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer w) -> gboolean {
                       syncAll(static_cast<id>(w));
                       return FALSE;
                     }),
                     window);
  }
  int ax = 0, ay = 0;
  if (area) gtk_widget_translate_coordinates(area, overlay, 0, 0, &ax, &ay);
  id content = send<id>(window, sel("contentView"));
  CGRectD content_frame = rectOf(content, "frame");
  CGRectD r = convertToWindow(s->self, rectOf(s->self, "bounds"));
  double top = content_frame.h - r.y - r.h;
  id clip = nullptr;
  cairo_region_t* shape = nullptr;
  double scale = 1;
  if (ClipShape* cs = shapeOf(s->self, &clip)) {
    CGRectD c = convertToWindow(clip, rectOf(clip, "bounds"));
    double clipTop = content_frame.h - c.y - c.h;
    double layoutW = r.w;
    r = CGRectD{c.x + cs->frame.x, 0, cs->frame.w, cs->frame.h};
    top = clipTop + cs->frame.y;
    if (layoutW > 0 && cs->frame.w > 0) scale = cs->frame.w / layoutW;
    int w = std::max(1, static_cast<int>(std::lround(r.w))), h = std::max(1, static_cast<int>(std::lround(r.h)));
    int vx0 = static_cast<int>(std::floor(-cs->frame.x)), vy0 = static_cast<int>(std::floor(-cs->frame.y));
    cairo_rectangle_int_t vis{vx0, vy0, static_cast<int>(std::ceil(c.w)), static_cast<int>(std::ceil(c.h))};
    shape = pageRegion(w, h, vis, *cs, cs->frame.x, cs->frame.y);
    // A page shown whole needs no shape (and draws without one).
    cairo_rectangle_int_t all{0, 0, w, h};
    if (cairo_region_contains_rectangle(shape, &all) == CAIRO_REGION_OVERLAP_IN) {
      cairo_region_destroy(shape);
      shape = nullptr;
    }
  }
  if (scale != s->scale) {
    s->scale = scale;
    webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(s->widget), s->zoom * s->scale);
  }
  bool reshaped = (shape == nullptr) != (s->shape == nullptr) || (shape && !cairo_region_equal(shape, s->shape));
  if (reshaped) {
    if (s->shape) cairo_region_destroy(s->shape);
    s->shape = shape;
    applyShape(s);
  } else if (shape) {
    cairo_region_destroy(shape);
  }
  GdkRectangle want{ax + static_cast<int>(std::lround(r.x)), ay + static_cast<int>(std::lround(top)),
                    std::max(1, static_cast<int>(std::lround(r.w))), std::max(1, static_cast<int>(std::lround(r.h)))};
  bool show = !hiddenOrAncestor(s->self) && r.w > 0 && r.h > 0;
  auto* stored = static_cast<GdkRectangle*>(g_object_get_data(G_OBJECT(s->widget), "ruvo-place"));
  if (!stored) {
    stored = g_new0(GdkRectangle, 1);
    g_object_set_data_full(G_OBJECT(s->widget), "ruvo-place", stored, g_free);
  }
  bool moved = stored->x != want.x || stored->y != want.y || stored->width != want.width ||
               stored->height != want.height;
  *stored = want;
  if (!parent) {
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), s->widget);
    g_signal_connect_after(s->widget, "realize", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                             applyShape(static_cast<ViewState*>(d));
                           }),
                           s);
    // The page draws only inside its shape; the window's drawing shows
    // through elsewhere. WebKit's own drawing does not keep to the clip it
    // is given, so it draws into a group that is painted through the shape.
    g_signal_connect(s->widget, "draw", G_CALLBACK(+[](GtkWidget* widget, cairo_t* cr, gpointer d) -> gboolean {
                       return drawShaped(widget, cr, static_cast<ViewState*>(d)) ? TRUE : FALSE;
                     }),
                     s);
    moved = true;
  }
  if (show != gtk_widget_get_visible(s->widget)) gtk_widget_set_visible(s->widget, show);
  if (moved) gtk_widget_queue_resize(s->widget);
}

// The index among the content view's subviews of the one a view lies in.
long stackIndex(id v, id content) {
  id cur = v;
  while (cur) {
    id up = send<id>(cur, sel("superview"));
    if (up == content) break;
    cur = up;
  }
  if (!cur) return -1;
  std::vector<id> subs;
  id arr = send<id>(content, sel("subviews"));
  unsigned long n = send<unsigned long>(arr, sel("count"));
  for (unsigned long i = 0; i < n; i++)
    if (send<id>(arr, sel("objectAtIndex:"), i) == cur) return static_cast<long>(i);
  return -1;
}

// Page widgets stack as their views do among the content view's subviews
// (later ones above).
void stack(id window, std::vector<ViewState*> all) {
  id content = send<id>(window, sel("contentView"));
  auto* gwin = static_cast<GtkWidget*>(appkit::WindowWidget(window));
  GtkWidget* overlay = gwin ? static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(gwin), "ruvo-overlay")) : nullptr;
  if (!overlay || !content || all.size() < 2) return;
  std::vector<std::pair<long, ViewState*>> order;
  for (ViewState* s : all)
    if (gtk_widget_get_parent(s->widget) == overlay) order.push_back({stackIndex(s->self, content), s});
  std::stable_sort(order.begin(), order.end(), [](auto& a, auto& b) { return a.first < b.first; });
  std::vector<GtkWidget*> want;
  for (auto& [i, s] : order) want.push_back(s->widget);
  // The order given last, kept with the overlay.
  auto* applied = static_cast<std::vector<GtkWidget*>*>(g_object_get_data(G_OBJECT(overlay), "ruvo-stack"));
  if (!applied) {
    applied = new std::vector<GtkWidget*>;
    g_object_set_data_full(G_OBJECT(overlay), "ruvo-stack", applied,
                           [](gpointer p) { delete static_cast<std::vector<GtkWidget*>*>(p); });
  }
  if (*applied == want) return;
  *applied = want;
  for (GtkWidget* w : want) gtk_overlay_reorder_overlay(GTK_OVERLAY(overlay), w, -1);
  gtk_widget_queue_draw(overlay);
}

// Until the view is in a window, looks again every 30 ms.
void placeLater(id self) {
  g_timeout_add(30, [](gpointer d) -> gboolean {
    ViewState* s = stateOf(static_cast<id>(d));
    if (!s) return G_SOURCE_REMOVE;
    place(s);
    return gtk_widget_get_parent(s->widget) ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
  }, self);
}

void syncAll(id window) {
  std::vector<ViewState*> all;
  for (auto& [v, s] : states())
    if (send<id>(v, sel("window")) == window) all.push_back(s);
  for (ViewState* s : all) place(s);
  stack(window, all);
}

// ---- WKWebView methods ----

void connect(ViewState* s, gpointer instance, const char* signal, GCallback cb) {
  s->signals.push_back(g_signal_connect(instance, signal, cb, s));
}

id viewInitWithConfiguration(id self, SEL, CGRectD frame, id conf) {
  // A page needs a display: without one there is no web view.
  if (!gdk_display_get_default()) {
    objc_release(self);
    return nullptr;
  }
  struct Super {
    id receiver;
    Class cls;
  } sup{self, objc_getClass("NSView")};
  self = reinterpret_cast<id (*)(Super*, SEL, CGRectD)>(objc_msgSendSuper)(&sup, sel("initWithFrame:"), frame);
  if (!self) return nullptr;
  auto* s = new ViewState;
  s->self = self;
  if (!conf) conf = objc_autorelease(send<id>(send<id>(cls("WKWebViewConfiguration"), sel("alloc")), sel("init")));
  s->configuration = objc_retain(conf);
  ConfigImpl& c = config(conf);
  WebKitWebContext* context = contextOf(c.store);
  for (auto& [scheme, h] : c.schemeHandlers) registerScheme(context, scheme);
  WebKitSettings* settings = webkit_settings_new();
  applyPrefs(settings, c.preferences);
  webkit_settings_set_media_playback_requires_user_gesture(settings, c.mediaTypes != 0);
  if (c.hasApplicationName && !c.applicationName.empty())
    webkit_settings_set_user_agent_with_application_details(settings, c.applicationName.c_str(), nullptr);
  WebKitUserContentManager* manager = ucc(c.userContent).manager;
  GtkWidget* w;
  if (c.related)
    w = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", c.related, "settings", settings,
                                "user-content-manager", manager, nullptr));
  else
    w = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                "user-content-manager", manager, nullptr));
  g_object_unref(settings);
  s->widget = GTK_WIDGET(g_object_ref_sink(w));
  states()[self] = s;
  byWidget()[WEBKIT_WEB_VIEW(w)] = self;
  connect(s, w, "decide-policy", G_CALLBACK(onDecidePolicy));
  connect(s, w, "load-changed", G_CALLBACK(onLoadChanged));
  connect(s, w, "load-failed", G_CALLBACK(onLoadFailed));
  connect(s, w, "web-process-terminated", G_CALLBACK(onTerminated));
  connect(s, w, "close", G_CALLBACK(onClose));
  connect(s, w, "create", G_CALLBACK(onCreate));
  connect(s, w, "notify", G_CALLBACK(onNotify));
  connect(s, w, "authenticate", G_CALLBACK(onAuthenticate));
  connect(s, w, "load-failed-with-tls-errors", G_CALLBACK(+[](WebKitWebView* v, gchar* uri, GTlsCertificate* c,
                                                             GTlsCertificateFlags f, gpointer d) -> gboolean {
            if (!onTLSErrors(v, uri, c, f, nullptr)) return FALSE;
            static_cast<ViewState*>(d)->loadFailed = true;
            return TRUE;
          }));
  static std::map<WebKitWebContext*, bool> watched;
  WebKitWebContext* ctx = webkit_web_view_get_context(WEBKIT_WEB_VIEW(w));
  if (!watched[ctx]) {
    watched[ctx] = true;
    g_signal_connect(ctx, "download-started", G_CALLBACK(onDownloadStarted), nullptr);
  }
  watchContextMenus(WEBKIT_WEB_VIEW(w));
  watchPagePanels(WEBKIT_WEB_VIEW(w));
  watchPermissions(WEBKIT_WEB_VIEW(w));
  watchWebProcess(WEBKIT_WEB_VIEW(w));
  connectInput(s);
  gtk_widget_show(w);
  placeLater(self);
  return self;
}

// ---- the pointer, keys and focus of a page ----

// The drawing area of a window whose pages lie in an overlay.
GtkWidget* areaOf(id window) {
  auto* gwin = window ? static_cast<GtkWidget*>(appkit::WindowWidget(window)) : nullptr;
  auto* overlay = gwin ? static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(gwin), "ruvo-overlay")) : nullptr;
  GtkWidget* box = overlay ? gtk_bin_get_child(GTK_BIN(overlay)) : nullptr;
  if (!box) return nullptr;
  GList* kids = gtk_container_get_children(GTK_CONTAINER(box));
  GtkWidget* area = kids ? static_cast<GtkWidget*>(g_list_last(kids)->data) : nullptr;
  g_list_free(kids);
  return area;
}

bool embeddedView(id v) {
  id clip = nullptr;
  return shapeOf(v, &clip) != nullptr;
}

// Pointer events of the page widget go through the view's event methods
// first, as AppKit would send them; an event the view's class keeps (its
// superclass method not reached) does not reach the page.
gboolean onPointer(GtkWidget* widget, GdkEvent* ev, gpointer d) {
  auto* s = static_cast<ViewState*>(d);
  id window = send<id>(s->self, sel("window"));
  GtkWidget* area = areaOf(window);
  if (!area) return FALSE;
  double x = 0, y = 0;
  gdk_event_get_coords(ev, &x, &y);
  int ax = 0, ay = 0;
  gtk_widget_translate_coordinates(widget, area, static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)), &ax,
                                   &ay);
  const char* selector = nullptr;
  GdkModifierType held = static_cast<GdkModifierType>(0);
  gdk_event_get_state(ev, &held);
  bool buttons = held & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK);
  switch (ev->type) {
    case GDK_BUTTON_PRESS:
      selector = ev->button.button == 1 ? "mouseDown:" : ev->button.button == 3 ? "rightMouseDown:" : "otherMouseDown:";
      break;
    case GDK_MOTION_NOTIFY: selector = buttons ? nullptr : "mouseMoved:"; break;
    case GDK_ENTER_NOTIFY: selector = "mouseEntered:"; break;
    case GDK_LEAVE_NOTIFY: selector = "mouseExited:"; break;
    case GDK_SCROLL: selector = "scrollWheel:"; break;
    default: break;
  }
  void* pool = objc_autoreleasePoolPush();
  id e = appkit::EventFromGdk(window, ev, ax + (x - std::floor(x)), ay + (y - std::floor(y)));
  if (ev->type == GDK_SCROLL && s->wheelToContainer) {
    // The first container up the view's chain that takes the wheel gets
    // it; WebKit never does.
    for (id v = e ? send<id>(s->self, sel("superview")) : nullptr; v; v = send<id>(v, sel("superview")))
      if (send<bool>(v, sel("respondsToSelector:"), sel("scrollWheel:"))) {
        send<void>(v, sel("scrollWheel:"), e);
        break;
      }
    objc_autoreleasePoolPop(pool);
    return TRUE;
  }
  bool keep = false;
  if (e && selector) {
    s->passed = false;
    s->dispatching = true;
    send<void>(s->self, sel(selector), e);
    s->dispatching = false;
    keep = !s->passed;
  }
  objc_autoreleasePoolPop(pool);
  return keep ? TRUE : FALSE;
}

// The superclass's pointer methods: the event goes on to the page.
// The page takes a drop through WebKit's own handling.
bool viewPerformDrag(id, SEL, id) { return true; }

void passOn(id self, SEL, id) {
  if (ViewState* s = stateOf(self)) s->passed = true;
}
// An exit the view sends itself (not one the page widget is handling)
// ends the page's hover at once.
void viewMouseExited(id self, SEL, id) {
  ViewState* s = stateOf(self);
  if (!s) return;
  s->passed = true;
  if (s->dispatching || !gtk_widget_get_realized(s->widget)) return;
  GdkEvent* ev = gdk_event_new(GDK_LEAVE_NOTIFY);
  ev->crossing.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(s->widget)));
  ev->crossing.x = ev->crossing.y = -100000;
  ev->crossing.mode = GDK_CROSSING_NORMAL;
  ev->crossing.detail = GDK_NOTIFY_ANCESTOR;
  gdk_event_set_device(ev, gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(s->widget))));
  gtk_widget_event(s->widget, ev);
  gdk_event_free(ev);
}

// A key the page left (WebKit hands it on once it knows) goes to the
// embedded page's container.
gboolean onKeyLeft(GtkWidget*, GdkEvent* ev, gpointer d) {
  auto* s = static_cast<ViewState*>(d);
  // A modifier alone is no key press to hand on (AppKit tells it as a
  // change of flags).
  if (s->handingBack || ev->key.is_modifier) return TRUE;
  id window = send<id>(s->self, sel("window"));
  id pane = send<id>(s->self, sel("superview"));
  if (!window || !pane || !embeddedView(s->self)) return FALSE;
  void* pool = objc_autoreleasePoolPush();
  if (id e = appkit::EventFromGdk(window, ev, 0, 0)) send<void>(pane, sel("keyDown:"), e);
  objc_autoreleasePoolPop(pool);
  return TRUE;
}

// Keys of the drawing area reach it as AppKit events, never through GTK's
// own dispatch: one that arrives there is a key a page handed back after
// the focus left it (a Tab that moved out of the page), and GTK must not
// move the focus with it. WebKit hands a key the page did not use back to
// GTK and expects to see it once more itself, passing it on then; until it
// does, it passes on the next key it is given instead of giving it to the
// page. So the key goes back to the page widget it came from, quietly.
gboolean onWindowKey(GtkWidget* gwin, GdkEvent* ev, gpointer) {
  GtkWidget* f = gtk_window_get_focus(GTK_WINDOW(gwin));
  if (!f || WEBKIT_IS_WEB_VIEW(f) || !g_object_get_data(G_OBJECT(f), "ruvo-nswindow")) return FALSE;
  for (auto& [v, s] : states()) {
    if (gtk_widget_get_toplevel(s->widget) != gwin) continue;
    auto it = std::find_if(s->keys.begin(), s->keys.end(), [&](const GdkEventKey& k) {
      return k.type == ev->key.type && k.keyval == ev->key.keyval && k.hardware_keycode == ev->key.hardware_keycode &&
             k.time == ev->key.time;
    });
    if (it == s->keys.end()) continue;
    s->keys.erase(s->keys.begin(), it + 1);
    id view = v;
    GtkWidget* widget = GTK_WIDGET(g_object_ref(s->widget));
    s->handingBack = true;
    gtk_widget_event(widget, ev);
    if (ViewState* still = stateOf(view)) still->handingBack = false;
    g_object_unref(widget);
    break;
  }
  return TRUE;
}

// The page moved the focus out past its first or last element: the window
// selects the key view after or before the web view.
gboolean onWindowFocus(GtkWidget* gwin, GtkDirectionType dir, gpointer) {
  GtkWidget* f = gtk_window_get_focus(GTK_WINDOW(gwin));
  if (!f || !WEBKIT_IS_WEB_VIEW(f) || (dir != GTK_DIR_TAB_FORWARD && dir != GTK_DIR_TAB_BACKWARD)) return FALSE;
  auto it = byWidget().find(WEBKIT_WEB_VIEW(f));
  if (it == byWidget().end() || !embeddedView(it->second)) return FALSE;
  id window = send<id>(it->second, sel("window"));
  if (!window) return FALSE;
  void* pool = objc_autoreleasePoolPush();
  send<void>(window, sel(dir == GTK_DIR_TAB_FORWARD ? "selectKeyViewFollowingView:" : "selectKeyViewPrecedingView:"),
             it->second);
  objc_autoreleasePoolPop(pool);
  return TRUE;
}

// Focus given to the page widget (a click in the page) makes the view its
// window's first responder.
bool takingFocus = false;  // a view is becoming first responder now
gboolean onFocusIn(GtkWidget*, GdkEvent*, gpointer d) {
  auto* s = static_cast<ViewState*>(d);
  id window = send<id>(s->self, sel("window"));
  if (!takingFocus && window && send<id>(window, sel("firstResponder")) != s->self) {
    void* pool = objc_autoreleasePoolPush();
    send<bool>(window, sel("makeFirstResponder:"), s->self);
    objc_autoreleasePoolPop(pool);
  }
  return FALSE;
}

bool viewAcceptsFirstResponder(id, SEL) { return true; }
// A Tab (or Shift+Tab) given to the page widget as if pressed in it.
void pressTab(ViewState* s, bool backwards) {
  GdkWindow* gw = gtk_widget_get_window(s->widget);
  GdkDisplay* display = gtk_widget_get_display(s->widget);
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), GDK_KEY_Tab, &keys, &n) && n > 0) {
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
      GdkEvent* ev = gdk_event_new(type);
      ev->key.window = GDK_WINDOW(g_object_ref(gw));
      ev->key.send_event = TRUE;
      ev->key.time = GDK_CURRENT_TIME;
      ev->key.state = backwards ? GDK_SHIFT_MASK : 0;
      ev->key.keyval = backwards ? GDK_KEY_ISO_Left_Tab : GDK_KEY_Tab;
      ev->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
      gdk_event_set_device(ev, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
      gtk_widget_event(s->widget, ev);
      gdk_event_free(ev);
    }
  }
  g_free(keys);
}

// Taking the focus by the key-view loop enters the page at its start
// (forwards) or its end (backwards).
bool viewBecomeFirstResponder(id self, SEL) {
  ViewState* s = stateOf(self);
  if (!s || gtk_widget_has_focus(s->widget)) return true;
  id window = send<id>(self, sel("window"));
  long dir = window && send<bool>(window, sel("respondsToSelector:"), sel("keyViewSelectionDirection"))
                 ? send<long>(window, sel("keyViewSelectionDirection"))
                 : 0;
  takingFocus = true;
  if (!gtk_widget_has_focus(s->widget)) gtk_widget_grab_focus(s->widget);
  takingFocus = false;
  // The page itself then moves to its first (Tab) or last (Shift+Tab)
  // element, as a Tab pressed into it from outside would. Its focused
  // element from before is let go first, and only once the page has done
  // so does the Tab go in: a script and a key reach the page on separate
  // paths, and a late blur would take the focus from the element the Tab
  // reached (a page entered a second time would keep no focused element).
  if ((dir == 1 || dir == 2) && gtk_widget_get_realized(s->widget)) {
    struct entry {
      id view;  // retained until the page answers
      bool backwards;
    };
    webkit_web_view_evaluate_javascript(
        WEBKIT_WEB_VIEW(s->widget), "if (document.activeElement) document.activeElement.blur();", -1, nullptr,
        nullptr, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer d) {
          auto* e = static_cast<entry*>(d);
          if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, nullptr))
            g_object_unref(v);
          // Only while the page still has the keyboard.
          ViewState* st = stateOf(e->view);
          if (st && gtk_widget_get_realized(st->widget) && gtk_widget_has_focus(st->widget)) pressTab(st, e->backwards);
          objc_release(e->view);
          delete e;
        },
        new entry{objc_retain(self), dir == 2});
  }
  return true;
}
// Giving the focus up hands the keys back to the window's drawing area.
bool viewResignFirstResponder(id self, SEL) {
  ViewState* s = stateOf(self);
  if (s && gtk_widget_has_focus(s->widget))
    if (GtkWidget* area = areaOf(send<id>(self, sel("window")))) gtk_widget_grab_focus(area);
  return true;
}

// The shape of an embedded page's clip view, given by its owner each time
// the page is placed.
void setClipFrame(id self, SEL, CGRectD frame, const double* radii, const CGRectD* covers, unsigned long count) {
  ClipShape& c = clipShapes()[self];
  c.frame = frame;
  for (int i = 0; i < 4; i++) c.radii[i] = radii ? radii[i] : 0;
  c.covers.assign(covers, covers + (covers ? count : 0));
  if (id window = send<id>(self, sel("window"))) syncAll(window);
}

// Whether a point of the page widget is the page's: inside its shape, or
// anywhere when it has none.
bool inShape(ViewState* s, int x, int y) { return !s->shape || cairo_region_contains_point(s->shape, x, y); }

void connectInput(ViewState* s) {
  gtk_widget_add_events(s->widget, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                       GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_SCROLL_MASK |
                                       GDK_FOCUS_CHANGE_MASK);
  for (const char* signal : {"button-press-event", "motion-notify-event", "enter-notify-event", "leave-notify-event",
                             "scroll-event"})
    connect(s, s->widget, signal, G_CALLBACK(onPointer));
  s->signals.push_back(g_signal_connect_after(s->widget, "key-press-event", G_CALLBACK(onKeyLeft), s));
  for (const char* signal : {"key-press-event", "key-release-event"})
    connect(s, s->widget, signal, G_CALLBACK(+[](GtkWidget*, GdkEvent* ev, gpointer d) -> gboolean {
              auto* st = static_cast<ViewState*>(d);
              if (st->handingBack) return FALSE;
              st->keys.push_back(ev->key);
              if (st->keys.size() > 32) st->keys.pop_front();
              return FALSE;
            }));
  connect(s, s->widget, "focus-in-event", G_CALLBACK(onFocusIn));
  // Where content covers the page (outside its shape) a drag is the
  // window's, as the pointer is. A drop on the page reaches the view first,
  // as AppKit hands it (performDragOperation:); WebKit's own handling then
  // gives it to the page and answers the source.
  connect(s, s->widget, "drag-motion",
          G_CALLBACK(+[](GtkWidget* w, GdkDragContext* ctx, gint x, gint y, guint time, gpointer d) -> gboolean {
            auto* st = static_cast<ViewState*>(d);
            id window = send<id>(st->self, sel("window"));
            if (inShape(st, x, y)) {
              if (st->dragOverWindow) appkit::DragLeftWindow(window, ctx, time);
              st->dragOverWindow = false;
              return FALSE;
            }
            st->dragOverWindow = true;
            return appkit::DragMotionOnWindow(window, w, ctx, x, y, time);
          }));
  connect(s, s->widget, "drag-leave", G_CALLBACK(+[](GtkWidget*, GdkDragContext* ctx, guint time, gpointer d) {
            auto* st = static_cast<ViewState*>(d);
            if (st->dragOverWindow) appkit::DragLeftWindow(send<id>(st->self, sel("window")), ctx, time);
            st->dragOverWindow = false;
          }));
  connect(s, s->widget, "drag-drop",
          G_CALLBACK(+[](GtkWidget* w, GdkDragContext* ctx, gint x, gint y, guint time, gpointer d) -> gboolean {
            auto* st = static_cast<ViewState*>(d);
            st->dragOverWindow = false;
            if (!inShape(st, x, y)) return appkit::DropOnWindow(send<id>(st->self, sel("window")), w, ctx, x, y, time);
            appkit::PerformDropOnView(st->self, w, ctx, x, y, time);
            return FALSE;
          }));
}

void dropReadAccess(ViewState& s);

void viewDealloc(id self, SEL) {
  if (ViewState* s = stateOf(self)) {
    // A widget destroyed with its window has lost its handlers already.
    for (gulong h : s->signals)
      if (g_signal_handler_is_connected(s->widget, h)) g_signal_handler_disconnect(s->widget, h);
    if (GtkWidget* p = gtk_widget_get_parent(s->widget)) gtk_container_remove(GTK_CONTAINER(p), s->widget);
    dropReadAccess(*s);
    byWidget().erase(WEBKIT_WEB_VIEW(s->widget));
    states().erase(self);
    if (s->shape) cairo_region_destroy(s->shape);
    if (!s->adopted) gtk_widget_destroy(s->widget);
    g_object_unref(s->widget);
    objc_release(s->configuration);
    delete s;
  }
  struct Super {
    id receiver;
    Class cls;
  } sup{self, objc_getClass("NSView")};
  reinterpret_cast<void (*)(Super*, SEL)>(objc_msgSendSuper)(&sup, sel("dealloc"));
}

ViewState& vs(id self) {
  ViewState* s = stateOf(self);
  if (!s) foundation::fail("WKWebView", self);
  return *s;
}
WebKitWebView* web(id self) { return WEBKIT_WEB_VIEW(vs(self).widget); }

// Asks a load of the page, kept until the web process takes it up.
void ask(ViewState& s, std::function<void(WebKitWebView*)> load) {
  s.asked++;
  s.replayed = false;
  s.unstarted = load;
  s.reloading.clear();
  load(WEBKIT_WEB_VIEW(s.widget));
}
void askReload(id self, void (*reload)(WebKitWebView*)) {
  ViewState& s = vs(self);
  ask(s, reload);
  const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(s.widget));
  s.reloading = uri ? uri : "";
}

void setNavDelegate(id self, SEL, id d) { vs(self).navigationDelegate = d; }
id navDelegate(id self, SEL) { return vs(self).navigationDelegate; }
void setUIDelegate(id self, SEL, id d) { vs(self).uiDelegate = d; }
id uiDelegate(id self, SEL) { return vs(self).uiDelegate; }
id viewConfiguration(id self, SEL) { return vs(self).configuration; }

void viewSetValue(id self, SEL, id value, id key) {
  if (text(key) != "drawsBackground") return;
  bool draws = value && send<bool>(value, sel("boolValue"));
  GdkRGBA c{1, 1, 1, draws ? 1.0 : 0.0};
  webkit_web_view_set_background_color(web(self), &c);
}
void setCustomUA(id self, SEL, id ua) {
  ViewState& s = vs(self);
  s.hasCustomUserAgent = ua != nullptr;
  s.customUserAgent = text(ua);
  WebKitSettings* settings = webkit_web_view_get_settings(web(self));
  if (ua)
    webkit_settings_set_user_agent(settings, s.customUserAgent.c_str());
  else {
    ConfigImpl& c = config(s.configuration);
    webkit_settings_set_user_agent_with_application_details(
        settings, c.hasApplicationName && !c.applicationName.empty() ? c.applicationName.c_str() : nullptr, nullptr);
  }
}
id customUA(id self, SEL) { return vs(self).hasCustomUserAgent ? str(vs(self).customUserAgent) : nullptr; }
id privateUA(id self, SEL) { return str(webkit_settings_get_user_agent(webkit_web_view_get_settings(web(self)))); }
void setPageZoom(id self, SEL, double z) {
  ViewState& s = vs(self);
  s.zoom = z;
  webkit_web_view_set_zoom_level(web(self), z * s.scale);
}
double pageZoom(id self, SEL) { return vs(self).zoom; }
void setBackForwardGestures(id self, SEL, bool on) {
  WebKitSettings* s = webkit_web_view_get_settings(web(self));
  webkit_settings_set_enable_back_forward_navigation_gestures(s, on);
}

void loadRequest(id self, SEL, id request) {
  std::string url = foundation::as<RequestImpl>(request, "NSURLRequest").url;
  ask(vs(self), [url](WebKitWebView* v) { webkit_web_view_load_uri(v, url.c_str()); });
}
void loadHTML(id self, SEL, id html, id base) {
  std::string b = base ? text(send<id>(base, sel("absoluteString"))) : "";
  ask(vs(self), [h = text(html), b](WebKitWebView* v) {
    webkit_web_view_load_html(v, h.c_str(), b.empty() ? nullptr : b.c_str());
  });
}
// A file page reads only below its read-access folder: a content filter
// blocks every other file: load of the view, and the page loads once the
// filter is in place.
std::string ruleEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (std::strchr("\\^$.*+?()[]{}|", c)) out += '\\';
    out += c;
  }
  return out;
}
std::string jsonEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}
// The store of the read-access filters, which every process of the
// program shares.
WebKitUserContentFilterStore* readAccessStore() {
  static WebKitUserContentFilterStore* store =
      webkit_user_content_filter_store_new(filterFolder("content-filters").c_str());
  return store;
}
// Each load's filter has a name of its own. Under one name, a load of
// another folder, in this process or another of the program, could replace
// the stored filter between its save and its reading, and hand the page
// the other folder's rules, which block the page itself.
std::string readAccessName() {
  static uint64_t seq = 0;
  return "ruvo-read-access-" + std::to_string(::getpid()) + "-" + std::to_string(++seq);
}
// Removes a read-access filter from the store.
void unstore(const std::string& name) {
  webkit_user_content_filter_store_remove(
      readAccessStore(), name.c_str(), nullptr,
      [](GObject* src, GAsyncResult* res, gpointer) {
        webkit_user_content_filter_store_remove_finish(WEBKIT_USER_CONTENT_FILTER_STORE(src), res, nullptr);
      },
      nullptr);
}
// Takes the view's read-access filter out of its pages and out of the store.
void dropReadAccess(ViewState& s) {
  if (s.readAccess.empty()) return;
  WebKitUserContentManager* m = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(s.widget));
  webkit_user_content_manager_remove_filter_by_id(m, s.readAccess.c_str());
  unstore(s.readAccess);
  s.readAccess.clear();
}
struct FileLoad {
  id view;  // retained
  std::string uri;
  std::string name;
};
void loadFile(id self, SEL, id url, id access) {
  std::string uri = text(send<id>(url, sel("absoluteString")));
  std::string folder = text(send<id>(access, sel("absoluteString")));
  if (folder.empty() || folder.back() != '/') folder += '/';
  std::string rules = "[{\"trigger\":{\"url-filter\":\"^file:\"},\"action\":{\"type\":\"block\"}},"
                      "{\"trigger\":{\"url-filter\":\"^" + jsonEscape(ruleEscape(folder)) +
                      "\"},\"action\":{\"type\":\"ignore-previous-rules\"}}]";
  GBytes* b = g_bytes_new(rules.data(), rules.size());
  auto* load = new FileLoad{objc_retain(self), uri, readAccessName()};
  webkit_user_content_filter_store_save(
      readAccessStore(), load->name.c_str(), b, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer d) {
        auto* l = static_cast<FileLoad*>(d);
        GError* err = nullptr;
        WebKitUserContentFilter* f =
            webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(src), res, &err);
        ViewState* s = stateOf(l->view);
        if (s && f) {
          WebKitWebView* v = WEBKIT_WEB_VIEW(s->widget);
          dropReadAccess(*s);
          webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(v), f);
          s->readAccess = l->name;
          ask(*s, [uri = l->uri](WebKitWebView* v) { webkit_web_view_load_uri(v, uri.c_str()); });
        } else {
          if (f) unstore(l->name);
          // Without its filter the page is not loaded, and the load fails
          // as one the page could not start.
          if (s && err) onLoadFailed(WEBKIT_WEB_VIEW(s->widget), WEBKIT_LOAD_STARTED, l->uri.data(), err, s);
        }
        if (f) webkit_user_content_filter_unref(f);
        if (err) g_error_free(err);
        objc_release(l->view);
        delete l;
      },
      load);
  g_bytes_unref(b);
}
void reload(id self, SEL) { askReload(self, webkit_web_view_reload); }
void reloadFromOrigin(id self, SEL) { askReload(self, webkit_web_view_reload_bypass_cache); }
void stopLoading(id self, SEL) {
  vs(self).unstarted = nullptr;
  vs(self).reloading.clear();
  webkit_web_view_stop_loading(web(self));
}
void goBack(id self, SEL) { webkit_web_view_go_back(web(self)); }
void goForward(id self, SEL) { webkit_web_view_go_forward(web(self)); }
bool canGoBack(id self, SEL) { return webkit_web_view_can_go_back(web(self)); }
bool canGoForward(id self, SEL) { return webkit_web_view_can_go_forward(web(self)); }
bool isLoading(id self, SEL) { return webkit_web_view_is_loading(web(self)); }
id viewURL(id self, SEL) {
  const char* u = webkit_web_view_get_uri(web(self));
  return u && *u ? send<id>(cls("NSURL"), sel("URLWithString:"), str(u)) : nullptr;
}
id viewTitle(id self, SEL) {
  const char* t = webkit_web_view_get_title(web(self));
  return str(t ? t : "");
}
bool playingAudio(id self, SEL) { return webkit_web_view_is_playing_audio(web(self)); }
long cameraState(id self, SEL) { return webkit_web_view_get_camera_capture_state(web(self)); }
long microphoneState(id self, SEL) { return webkit_web_view_get_microphone_capture_state(web(self)); }
long displayState(id self, SEL) { return webkit_web_view_get_display_capture_state(web(self)); }
void setCameraState(id self, SEL, long st, void*) {
  webkit_web_view_set_camera_capture_state(web(self), WebKitMediaCaptureState(st));
}
void setMicrophoneState(id self, SEL, long st, void*) {
  webkit_web_view_set_microphone_capture_state(web(self), WebKitMediaCaptureState(st));
}
void setDisplayState(id self, SEL, long st, void*) {
  webkit_web_view_set_display_capture_state(web(self), WebKitMediaCaptureState(st));
}

// Script results reach a completion block (result, error).
struct ScriptCall {
  void* block;  // copied; null once answered
  bool exception;
  // Async calls: the view's unanswered calls, and its commits when asked.
  std::shared_ptr<PendingCalls> pending;
  uint64_t commit = 0;
};
// WebKitGTK leaves an async function call unanswered (until the view goes)
// when the document it ran in is replaced before its promise settled, so a
// committed navigation fails every call asked before it; WebKit's own late
// answer then only frees the call.
struct PendingCalls {
  uint64_t commits = 0;
  std::vector<ScriptCall*> calls;
  void forget(ScriptCall* c) { std::erase(calls, c); }
};
void failScript(ScriptCall* c, const std::string& msg) {
  void* pool = objc_autoreleasePoolPush();
  callBlock<id, id>(c->block, nullptr, nsError("WKErrorDomain", 4, msg, "", msg));
  _Block_release(c->block);
  c->block = nullptr;
  objc_autoreleasePoolPop(pool);
}
void documentCommitted(ViewState* s) {
  if (!s->calls) return;
  auto pending = s->calls;  // a block may close the view
  pending->commits++;
  std::vector<ScriptCall*> gone;
  std::erase_if(pending->calls, [&](ScriptCall* c) {
    if (c->commit >= pending->commits) return false;
    gone.push_back(c);
    return true;
  });
  for (ScriptCall* c : gone)
    if (c->block) failScript(c, "the page's document was replaced before the function answered");
}
// Hands a script's value or error to its completion block, then frees both.
void finishScript(ScriptCall* c, JSCValue* v, GError* err) {
  if (c->pending) c->pending->forget(c);
  void* pool = objc_autoreleasePoolPush();
  if (c->block) {
    if (err) {
      std::string msg = err->message ? err->message : "";
      callBlock<id, id>(c->block, nullptr, nsError("WKErrorDomain", 4, msg, "", msg));
    } else {
      callBlock<id, id>(c->block, objectOfValue(v), nullptr);
    }
    _Block_release(c->block);
  }
  objc_autoreleasePoolPop(pool);
  if (err) g_error_free(err);
  if (v) g_object_unref(v);
  delete c;
}
void scriptDone(GObject* src, GAsyncResult* res, gpointer data) {
  GError* err = nullptr;
  JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, &err);
  finishScript(static_cast<ScriptCall*>(data), v, err);
}
void asyncDone(GObject* src, GAsyncResult* res, gpointer data) {
  GError* err = nullptr;
  JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
  finishScript(static_cast<ScriptCall*>(data), v, err);
}
struct WorldImpl : Impl {
  std::string name;  // empty: the page's own world
};
const char* worldName(id world) {
  if (!world) return nullptr;
  auto& w = foundation::as<WorldImpl>(world, "WKContentWorld");
  return w.name.empty() ? nullptr : w.name.c_str();
}
void evaluate(id self, SEL, id script, void* block) {
  std::string s = text(script);
  webkit_web_view_evaluate_javascript(web(self), s.c_str(), -1, nullptr, nullptr, nullptr, scriptDone,
                                      new ScriptCall{block ? _Block_copy(block) : nullptr, false, {}, 0});
}
void evaluateIn(id self, SEL, id script, id, id world, void* block) {
  std::string s = text(script);
  webkit_web_view_evaluate_javascript(web(self), s.c_str(), -1, worldName(world), nullptr, nullptr, scriptDone,
                                      new ScriptCall{block ? _Block_copy(block) : nullptr, false, {}, 0});
}
void callAsync(id self, SEL, id body, id, id, id world, void* block) {
  std::string s = text(body);
  auto* call = new ScriptCall{block ? _Block_copy(block) : nullptr, false, {}, 0};
  ViewState& v = vs(self);
  if (call->block) {
    if (!v.calls) v.calls = std::make_shared<PendingCalls>();
    call->pending = v.calls;
    call->commit = v.calls->commits;
    v.calls->calls.push_back(call);
  }
  webkit_web_view_call_async_javascript_function(web(self), s.c_str(), -1, nullptr, worldName(world), nullptr,
                                                 nullptr, asyncDone, call);
}
id pageWorld(id, SEL) {
  static id w = foundation::makeObject(objc_getClass("WKContentWorld"), new WorldImpl);
  return w;
}
id clientWorld(id, SEL) {
  static id w = [] {
    auto* i = new WorldImpl;
    i->name = "ruvo-client";
    return foundation::makeObject(objc_getClass("WKContentWorld"), i);
  }();
  return w;
}

// Session state: WebKitWebViewSessionState's bytes.
id interactionState(id self, SEL) {
  WebKitWebViewSessionState* st = webkit_web_view_get_session_state(web(self));
  GBytes* b = webkit_web_view_session_state_serialize(st);
  gsize n = 0;
  const void* p = g_bytes_get_data(b, &n);
  id d = send<id>(cls("NSData"), sel("dataWithBytes:length:"), p, static_cast<unsigned long>(n));
  g_bytes_unref(b);
  webkit_web_view_session_state_unref(st);
  return d;
}
void setInteractionState(id self, SEL, id data) {
  if (!data) return;
  const void* p = send<const void*>(data, sel("bytes"));
  unsigned long n = send<unsigned long>(data, sel("length"));
  GBytes* b = g_bytes_new(p, n);
  if (WebKitWebViewSessionState* st = webkit_web_view_session_state_new(b)) {
    webkit_web_view_restore_session_state(web(self), st);
    webkit_web_view_session_state_unref(st);
    if (WebKitBackForwardListItem* cur = webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(web(self))))
      webkit_web_view_go_to_back_forward_list_item(web(self), cur);
  }
  g_bytes_unref(b);
}
struct ListImpl : Impl {
  id view = nullptr;
};
id backForwardList(id self, SEL) {
  auto* l = new ListImpl;
  l->view = self;
  return objc_autorelease(foundation::makeObject(objc_getClass("WKBackForwardList"), l));
}
id currentItem(id self, SEL) {
  id v = foundation::as<ListImpl>(self, "WKBackForwardList").view;
  WebKitBackForwardListItem* cur = webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(web(v)));
  if (!cur) return nullptr;
  return send<id>(cls("NSURL"), sel("URLWithString:"), str(webkit_back_forward_list_item_get_uri(cur)));
}

void addObserver(id self, SEL, id observer, id keyPath, unsigned long, void* context) {
  vs(self).observers.push_back({observer, text(keyPath), context});
}
void removeObserver(id self, SEL, id observer, id keyPath) {
  auto& o = vs(self).observers;
  std::string k = text(keyPath);
  auto it = std::find_if(o.begin(), o.end(), [&](const Observer& x) { return x.observer == observer && x.keyPath == k; });
  if (it != o.end()) o.erase(it);
}

// Frame and visibility changes move the page widget at once.
struct SizeD {
  double w, h;
};
void superSend(id self, const char* selector, SizeD size) {
  struct Super {
    id receiver;
    Class cls;
  } sup{self, objc_getClass("NSView")};
  reinterpret_cast<void (*)(Super*, SEL, SizeD)>(objc_msgSendSuper)(&sup, sel(selector), size);
}
void viewSetFrameSize(id self, SEL, SizeD size) {
  superSend(self, "setFrameSize:", size);
  if (ViewState* s = stateOf(self)) place(s);
}
void viewSetHidden(id self, SEL, bool hidden) {
  struct Super {
    id receiver;
    Class cls;
  } sup{self, objc_getClass("NSView")};
  reinterpret_cast<void (*)(Super*, SEL, bool)>(objc_msgSendSuper)(&sup, sel("setHidden:"), hidden);
  if (ViewState* s = stateOf(self)) place(s);
}

// ---- navigation records' methods ----

id requestWithURL(id, SEL, id url) { return newRequest(text(send<id>(url, sel("absoluteString")))); }
id requestURL(id self, SEL) {
  return send<id>(cls("NSURL"), sel("URLWithString:"), str(foundation::as<RequestImpl>(self, "NSURLRequest").url));
}
id requestMethod(id self, SEL) { return str(foundation::as<RequestImpl>(self, "NSURLRequest").method); }
id headerDict(const std::vector<std::pair<std::string, std::string>>& h) {
  id d = send<id>(cls("NSMutableDictionary"), sel("dictionary"));
  for (const auto& [k, v] : h) {
    id key = str(k);
    id old = send<id>(d, sel("objectForKey:"), key);
    send<void>(d, sel("setObject:forKey:"), old ? str(text(old) + ", " + v) : str(v), key);
  }
  return d;
}
id requestHeaders(id self, SEL) { return headerDict(foundation::as<RequestImpl>(self, "NSURLRequest").headers); }
id requestBody(id self, SEL) {
  auto& r = foundation::as<RequestImpl>(self, "NSURLRequest");
  if (!r.hasBody) return nullptr;
  return send<id>(cls("NSData"), sel("dataWithBytes:length:"), r.body.data(), static_cast<unsigned long>(r.body.size()));
}
id requestBodyStream(id self, SEL) {
  auto& r = foundation::as<RequestImpl>(self, "NSURLRequest");
  if (!r.bodyStream) return nullptr;
  return inputStream(r.bodyStream);
}
void requestSetMethod(id self, SEL, id m) { foundation::as<RequestImpl>(self, "NSURLRequest").method = text(m); }
void requestAddHeader(id self, SEL, id name, id value) {
  foundation::as<RequestImpl>(self, "NSURLRequest").headers.emplace_back(text(name), text(value));
}
void requestSetBodyStream(id self, SEL, GInputStream* stream) {
  auto& r = foundation::as<RequestImpl>(self, "NSURLRequest");
  if (r.bodyStream) g_object_unref(r.bodyStream);
  r.bodyStream = stream ? G_INPUT_STREAM(g_object_ref(stream)) : nullptr;
}
id actionRequest(id self, SEL) { return foundation::as<ActionImpl>(self, "WKNavigationAction").request; }
id actionFrame(id self, SEL) { return foundation::as<ActionImpl>(self, "WKNavigationAction").frame; }
long actionType(id self, SEL) { return foundation::as<ActionImpl>(self, "WKNavigationAction").type; }
bool actionUser(id self, SEL) { return foundation::as<ActionImpl>(self, "WKNavigationAction").user; }
bool noDownload(id, SEL) { return false; }

id navResponse(id self, SEL) { return foundation::as<NavResponseImpl>(self, "WKNavigationResponse").response; }
bool navCanShow(id self, SEL) { return foundation::as<NavResponseImpl>(self, "WKNavigationResponse").canShow; }
id responseURL(id self, SEL) {
  return send<id>(cls("NSURL"), sel("URLWithString:"), str(foundation::as<ResponseImpl>(self, "NSURLResponse").url));
}
id responseHeaders(id self, SEL) { return headerDict(foundation::as<ResponseImpl>(self, "NSURLResponse").headers); }
id responseMIME(id self, SEL) { return str(foundation::as<ResponseImpl>(self, "NSURLResponse").mime); }
long responseStatus(id self, SEL) { return foundation::as<ResponseImpl>(self, "NSURLResponse").status; }
id responseInit(id self, SEL, id url, long status, id, id headers) {
  auto* r = new ResponseImpl;
  r->url = text(send<id>(url, sel("absoluteString")));
  r->status = status;
  if (headers) {
    id keys = send<id>(headers, sel("allKeys"));
    unsigned long n = send<unsigned long>(keys, sel("count"));
    for (unsigned long i = 0; i < n; i++) {
      id k = send<id>(keys, sel("objectAtIndex:"), i);
      r->headers.emplace_back(text(k), text(send<id>(headers, sel("objectForKey:"), k)));
    }
  }
  reinterpret_cast<foundation::Box*>(self)->impl = r;
  return self;
}

id downloadRequest(id self, SEL) { return foundation::as<DownloadImpl>(self, "WKDownload").request; }
void downloadSetDelegate(id self, SEL, id d) { foundation::as<DownloadImpl>(self, "WKDownload").delegate = d; }
id downloadDelegate(id self, SEL) { return foundation::as<DownloadImpl>(self, "WKDownload").delegate; }

id featureValue(id self, const char* key) {
  auto& f = foundation::as<FeaturesImpl>(self, "WKWindowFeatures").values;
  auto it = f.find(key);
  return it == f.end() ? nullptr : send<id>(cls("NSNumber"), sel("numberWithLongLong:"), static_cast<long long>(it->second));
}
id featureX(id self, SEL) { return featureValue(self, "x"); }
id featureY(id self, SEL) { return featureValue(self, "y"); }
id featureW(id self, SEL) { return featureValue(self, "width"); }
id featureH(id self, SEL) { return featureValue(self, "height"); }

}  // namespace

bool responds(id obj, const char* selector) {
  return obj && class_respondsToSelector(object_getClass(obj), sel(selector));
}

std::string text(id s) { return s ? foundation::StringText(s) : std::string(); }
id str(const std::string& s) {
  id r = foundation::NewString(s);
  if (!r) r = foundation::NewString("");
  return objc_autorelease(r);
}

id nsError(const std::string& domain, long code, const std::string& description, const std::string& url,
           const std::string& exception) {
  id info = send<id>(cls("NSMutableDictionary"), sel("dictionary"));
  send<void>(info, sel("setObject:forKey:"), str(description), str("NSLocalizedDescription"));
  if (!url.empty()) send<void>(info, sel("setObject:forKey:"), str(url), str("NSErrorFailingURLStringKey"));
  if (!exception.empty())
    send<void>(info, sel("setObject:forKey:"), str(exception), str("WKJavaScriptExceptionMessage"));
  return send<id>(cls("NSError"), sel("errorWithDomain:code:userInfo:"), str(domain), code, info);
}

id schemeHandlerOf(WebKitWebView* view, const std::string& scheme) {
  id v = viewObject(view);
  ViewState* s = v ? stateOf(v) : nullptr;
  if (!s) return nullptr;
  auto& m = config(s->configuration).schemeHandlers;
  auto it = m.find(scheme);
  return it == m.end() ? nullptr : it->second;
}

id viewObject(WebKitWebView* view) {
  auto it = byWidget().find(view);
  return it == byWidget().end() ? nullptr : it->second;
}

bool hasDocument(WebKitWebView* view) {
  id v = viewObject(view);
  ViewState* s = v ? stateOf(v) : nullptr;
  return s && s->document;
}

void* WebViewWidget(id webView) {
  ViewState* s = stateOf(webView);
  return s ? s->widget : nullptr;
}

void SetWheelToContainer(id webView, bool on) {
  if (ViewState* s = stateOf(webView)) s->wheelToContainer = on;
}

id AdoptWebView(void* widget) {
  if (!widget || !WEBKIT_IS_WEB_VIEW(widget) || !gdk_display_get_default()) return nullptr;
  struct Super {
    id receiver;
    Class cls;
  } sup{send<id>(cls("WKWebView"), sel("alloc")), objc_getClass("NSView")};
  id self = reinterpret_cast<id (*)(Super*, SEL, CGRectD)>(objc_msgSendSuper)(&sup, sel("initWithFrame:"),
                                                                               CGRectD{0, 0, 0, 0});
  if (!self) return nullptr;
  auto* s = new ViewState;
  s->self = self;
  s->adopted = true;
  s->widget = GTK_WIDGET(g_object_ref_sink(widget));
  states()[self] = s;
  byWidget()[WEBKIT_WEB_VIEW(s->widget)] = self;
  connect(s, s->widget, "notify", G_CALLBACK(onNotify));
  connectInput(s);
  gtk_widget_show(s->widget);
  placeLater(self);
  return self;
}

void defineWebViews() {
  Class root = objc_getClass("NSObject");
  using foundation::defineClass;
  const char* rect = "{CGRect={CGPoint=dd}{CGSize=dd}}";
  (void)rect;

  Class p = defineClass("WKPreferences", root);
  method(p, "init", prefsInit, "@16@0:8");
  method(p, "setValue:forKey:", prefsSetValue, "v32@0:8@16@24");
  method(p, "valueForKey:", prefsValue, "@24@0:8@16");
  method(p, "setElementFullscreenEnabled:", prefsSetFullscreen, "v20@0:8B16");
  method(p, "setTabFocusesLinks:", prefsSetTabLinks, "v20@0:8B16");
  method(p, "tabFocusesLinks", prefsTabLinks, "B16@0:8");
  method(p, "setShouldPrintBackgrounds:", prefsSetPrintBackgrounds, "v20@0:8B16");
  method(p, "shouldPrintBackgrounds", prefsPrintBackgrounds, "B16@0:8");
  method(p, "copy", prefsCopy, "@16@0:8");
  method(p, "copyWithZone:", prefsCopyWithZone, "@24@0:8^v16");
  objc_registerClassPair(p);

  Class s = defineClass("WKUserScript", root);
  method(s, "initWithSource:injectionTime:forMainFrameOnly:", scriptInit, "@36@0:8@16q24B32");
  objc_registerClassPair(s);

  Class u = defineClass("WKUserContentController", root);
  method(u, "init", uccInit, "@16@0:8");
  method(u, "addScriptMessageHandler:name:", uccAddHandler, "v32@0:8@16@24");
  method(u, "removeScriptMessageHandlerForName:", uccRemoveHandler, "v24@0:8@16");
  method(u, "addUserScript:", uccAddScript, "v24@0:8@16");
  method(u, "removeAllUserScripts", uccRemoveAll, "v16@0:8");
  method(u, "addContentRuleList:", uccAddRuleList, "v24@0:8@16");
  method(u, "removeAllContentRuleLists", uccRemoveAllRuleLists, "v16@0:8");
  objc_registerClassPair(u);

  Class m = defineClass("WKScriptMessage", root);
  method(m, "name", messageName, "@16@0:8");
  method(m, "body", messageBody, "@16@0:8");
  method(m, "frameInfo", messageFrame, "@16@0:8");
  objc_registerClassPair(m);
  Class f = defineClass("WKFrameInfo", root);
  method(f, "isMainFrame", frameIsMain, "B16@0:8");
  objc_registerClassPair(f);

  Class c = defineClass("WKWebViewConfiguration", root);
  method(c, "init", configInit, "@16@0:8");
  method(c, "setURLSchemeHandler:forURLScheme:", configSetHandler, "v32@0:8@16@24");
  method(c, "urlSchemeHandlerForURLScheme:", configHandler, "@24@0:8@16");
  method(c, "setWebsiteDataStore:", configSetStore, "v24@0:8@16");
  method(c, "websiteDataStore", configStore, "@16@0:8");
  method(c, "preferences", configPrefs, "@16@0:8");
  method(c, "setPreferences:", configSetPrefs, "v24@0:8@16");
  method(c, "userContentController", configUCC, "@16@0:8");
  method(c, "setUserContentController:", configSetUCC, "v24@0:8@16");
  method(c, "setApplicationNameForUserAgent:", configSetAppName, "v24@0:8@16");
  method(c, "applicationNameForUserAgent", configAppName, "@16@0:8");
  method(c, "setMediaTypesRequiringUserActionForPlayback:", configSetMedia, "v24@0:8Q16");
  method(c, "mediaTypesRequiringUserActionForPlayback", configMedia, "Q16@0:8");
  objc_registerClassPair(c);

  Class w = objc_allocateClassPair(objc_getClass("NSView"), "WKWebView", 0);
  method(w, "initWithFrame:configuration:", viewInitWithConfiguration, "@56@0:8{CGRect={CGPoint=dd}{CGSize=dd}}16@48");
  method(w, "dealloc", viewDealloc, "v16@0:8");
  method(w, "performDragOperation:", viewPerformDrag, "B24@0:8@16");
  method(w, "setFrameSize:", viewSetFrameSize, "v32@0:8{CGSize=dd}16");
  method(w, "setHidden:", viewSetHidden, "v20@0:8B16");
  method(w, "setNavigationDelegate:", setNavDelegate, "v24@0:8@16");
  method(w, "navigationDelegate", navDelegate, "@16@0:8");
  method(w, "setUIDelegate:", setUIDelegate, "v24@0:8@16");
  method(w, "UIDelegate", uiDelegate, "@16@0:8");
  method(w, "configuration", viewConfiguration, "@16@0:8");
  method(w, "setValue:forKey:", viewSetValue, "v32@0:8@16@24");
  method(w, "setCustomUserAgent:", setCustomUA, "v24@0:8@16");
  method(w, "customUserAgent", customUA, "@16@0:8");
  method(w, "_userAgent", privateUA, "@16@0:8");
  method(w, "setPageZoom:", setPageZoom, "v24@0:8d16");
  method(w, "pageZoom", pageZoom, "d16@0:8");
  method(w, "setAllowsBackForwardNavigationGestures:", setBackForwardGestures, "v20@0:8B16");
  method(w, "loadRequest:", loadRequest, "@24@0:8@16");
  method(w, "loadHTMLString:baseURL:", loadHTML, "@32@0:8@16@24");
  method(w, "loadFileURL:allowingReadAccessToURL:", loadFile, "@32@0:8@16@24");
  method(w, "reload", reload, "@16@0:8");
  method(w, "reloadFromOrigin", reloadFromOrigin, "@16@0:8");
  method(w, "stopLoading", stopLoading, "v16@0:8");
  method(w, "goBack", goBack, "@16@0:8");
  method(w, "goForward", goForward, "@16@0:8");
  method(w, "canGoBack", canGoBack, "B16@0:8");
  method(w, "canGoForward", canGoForward, "B16@0:8");
  method(w, "isLoading", isLoading, "B16@0:8");
  method(w, "URL", viewURL, "@16@0:8");
  method(w, "title", viewTitle, "@16@0:8");
  method(w, "_isPlayingAudio", playingAudio, "B16@0:8");
  method(w, "cameraCaptureState", cameraState, "q16@0:8");
  method(w, "microphoneCaptureState", microphoneState, "q16@0:8");
  method(w, "_displayCaptureState", displayState, "q16@0:8");
  method(w, "setCameraCaptureState:completionHandler:", setCameraState, "v32@0:8q16@?24");
  method(w, "setMicrophoneCaptureState:completionHandler:", setMicrophoneState, "v32@0:8q16@?24");
  method(w, "_setDisplayCaptureState:completionHandler:", setDisplayState, "v32@0:8q16@?24");
  method(w, "evaluateJavaScript:completionHandler:", evaluate, "v32@0:8@16@?24");
  method(w, "evaluateJavaScript:inFrame:inContentWorld:completionHandler:", evaluateIn, "v48@0:8@16@24@32@?40");
  method(w, "callAsyncJavaScript:arguments:inFrame:inContentWorld:completionHandler:", callAsync,
         "v56@0:8@16@24@32@40@?48");
  method(w, "interactionState", interactionState, "@16@0:8");
  method(w, "setInteractionState:", setInteractionState, "v24@0:8@16");
  method(w, "backForwardList", backForwardList, "@16@0:8");
  method(w, "addObserver:forKeyPath:options:context:", addObserver, "v48@0:8@16@24Q32^v40");
  method(w, "removeObserver:forKeyPath:", removeObserver, "v32@0:8@16@24");
  for (const char* pointer : {"mouseDown:", "rightMouseDown:", "otherMouseDown:", "mouseMoved:", "mouseEntered:",
                              "cursorUpdate:", "scrollWheel:"})
    method(w, pointer, passOn, "v24@0:8@16");
  method(w, "mouseExited:", viewMouseExited, "v24@0:8@16");
  method(w, "acceptsFirstResponder", viewAcceptsFirstResponder, "B16@0:8");
  method(w, "becomeFirstResponder", viewBecomeFirstResponder, "B16@0:8");
  method(w, "resignFirstResponder", viewResignFirstResponder, "B16@0:8");
  objc_registerClassPair(w);
  method(objc_getClass("NSView"), "setClipFrame:radii:covers:count:", setClipFrame,
         "v72@0:8{CGRect={CGPoint=dd}{CGSize=dd}}16^d48^{CGRect={CGPoint=dd}{CGSize=dd}}56Q64");

  Class world = defineClass("WKContentWorld", root);
  method(world, "pageWorld", pageWorld, "@16@0:8", true);
  method(world, "defaultClientWorld", clientWorld, "@16@0:8", true);
  objc_registerClassPair(world);
  Class list = defineClass("WKBackForwardList", root);
  method(list, "currentItem", currentItem, "@16@0:8");
  objc_registerClassPair(list);

  Class req = defineClass("NSURLRequest", root);
  method(req, "requestWithURL:", requestWithURL, "@24@0:8@16", true);
  method(req, "URL", requestURL, "@16@0:8");
  method(req, "HTTPMethod", requestMethod, "@16@0:8");
  method(req, "allHTTPHeaderFields", requestHeaders, "@16@0:8");
  method(req, "HTTPBody", requestBody, "@16@0:8");
  method(req, "HTTPBodyStream", requestBodyStream, "@16@0:8");
  method(req, "_setMethod:", requestSetMethod, "v24@0:8@16");
  method(req, "_addHeader:value:", requestAddHeader, "v32@0:8@16@24");
  method(req, "_setBodyStream:", requestSetBodyStream, "v24@0:8^v16");
  objc_registerClassPair(req);


  Class a = defineClass("WKNavigationAction", root);
  method(a, "request", actionRequest, "@16@0:8");
  method(a, "targetFrame", actionFrame, "@16@0:8");
  method(a, "navigationType", actionType, "q16@0:8");
  method(a, "_isUserInitiated", actionUser, "B16@0:8");
  method(a, "shouldPerformDownload", noDownload, "B16@0:8");
  objc_registerClassPair(a);

  Class resp = defineClass("NSURLResponse", root);
  method(resp, "URL", responseURL, "@16@0:8");
  method(resp, "MIMEType", responseMIME, "@16@0:8");
  objc_registerClassPair(resp);
  Class http = defineClass("NSHTTPURLResponse", resp);
  method(http, "initWithURL:statusCode:HTTPVersion:headerFields:", responseInit, "@48@0:8@16q24@32@40");
  method(http, "allHeaderFields", responseHeaders, "@16@0:8");
  method(http, "statusCode", responseStatus, "q16@0:8");
  objc_registerClassPair(http);

  Class nr = defineClass("WKNavigationResponse", root);
  method(nr, "response", navResponse, "@16@0:8");
  method(nr, "canShowMIMEType", navCanShow, "B16@0:8");
  objc_registerClassPair(nr);

  Class d = defineClass("WKDownload", root);
  method(d, "originalRequest", downloadRequest, "@16@0:8");
  method(d, "setDelegate:", downloadSetDelegate, "v24@0:8@16");
  method(d, "delegate", downloadDelegate, "@16@0:8");
  objc_registerClassPair(d);

  Class wf = defineClass("WKWindowFeatures", root);
  method(wf, "x", featureX, "@16@0:8");
  method(wf, "y", featureY, "@16@0:8");
  method(wf, "width", featureW, "@16@0:8");
  method(wf, "height", featureH, "@16@0:8");
  objc_registerClassPair(wf);
}

}  // namespace compat::webkit
