// User notifications over the desktop's notification server
// (org.freedesktop.Notifications on the session bus, through GDBus):
// UNUserNotificationCenter, UNMutableNotificationContent,
// UNNotificationSound, UNNotificationRequest, UNNotification and
// UNNotificationResponse. Authorization is granted when a server answers;
// a request with the identifier of a shown notification replaces it; the
// server's default action is a click, which reaches the centre's delegate;
// a silent notification asks the server not to play a sound. The texts are
// escaped for servers that read markup, since they may come from programs
// running in a terminal. Replies and signals arrive on the main context.
#include <gio/gio.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "compat/foundation/foundation.h"
#include "compat/foundation/object.h"
#include "compat/objc/dl.h"
#include "compat/objc/names.h"
#include "compat/system/notifications.h"
#include "compat/system/runloop.h"

namespace compat::system {
namespace {

using foundation::as;
using foundation::Impl;
using foundation::method;
using foundation::send;

constexpr const char* kPath = "/System/Library/Frameworks/UserNotifications.framework/UserNotifications";
constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kObject = "/org/freedesktop/Notifications";
// A server that does not reply within this time makes the call finish with an error, so the
// program's block is still called.
constexpr int kCallTimeoutMs = 5000;

// Set once by InstallNotifications; the functions below that make objects need them.
Class centerClass, contentClass, soundClass, requestClass, notificationClass, responseClass;

// The sound is only a flag: setSound records whether an object was given, and getSound answers
// with the shared default sound.
struct ContentImpl : Impl {
  std::string title, subtitle, body, thread;
  bool sound = false;
};
struct RequestImpl : Impl {
  id identifier = nullptr;  // retained
  id content = nullptr;     // retained
  ~RequestImpl() override {
    objc_release(identifier);
    objc_release(content);
  }
};
struct NotificationImpl : Impl {
  id request = nullptr;  // retained
  ~NotificationImpl() override { objc_release(request); }
};
struct ResponseImpl : Impl {
  id notification = nullptr;  // retained
  id action = nullptr;        // retained
  ~ResponseImpl() override {
    objc_release(notification);
    objc_release(action);
  }
};

// The centre's state, touched on the main thread.
struct Center {
  id self = nullptr;
  id delegate = nullptr;  // not retained
  GDBusConnection* bus = nullptr;
  // Means that a connection was tried, not that there is one; bus stays null after a failure.
  bool connected = false;
  // Set by the answer to requestAuthorization. Until then addRequest refuses every request.
  bool granted = false;
  // Whether the server listed "body-markup" among its capabilities; decides if texts are escaped.
  bool markup = false;
  // The two maps are not always in step. closeShown drops the entry here at once, while the
  // request stays in the other map until the server reports the notification closed.
  std::map<std::string, uint32_t> shown;   // request identifier -> server id
  std::map<uint32_t, id> requests;         // server id -> request (retained)
};
// Never destroyed: requests still shown stay held until the program ends.
Center& center = *new Center;

GDBusConnection* bus() {
  // The connection is tried once and the result kept, even when it is null, so later calls do not
  // block on another attempt.
  if (center.connected) return center.bus;
  center.connected = true;
  const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Without an address there is taken to be no bus, and GIO is not left to look for one by its own
  // means.
  if (addr && *addr) center.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return center.bus;
}

std::string text(id s) { return s ? foundation::StringText(s) : std::string(); }

std::string escape(const std::string& s) {
  std::string out;
  // One pass over the input, so the ampersands it adds are not escaped again: "<b> & c" becomes
  // "&lt;b&gt; &amp; c".
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out.push_back(c);
  }
  return out;
}

// An error the caller owns: errorWithDomain: hands back an autoreleased
// object, so it is retained here for the caller's release.
id newError(long code, const std::string& message) {
  id domain = foundation::NewString("UNErrorDomain");
  id m = foundation::NewString(message);
  const void* k[] = {NSLocalizedDescriptionKey};
  const void* v[] = {m};
  id info = foundation::newDictionary(k, v, 1);
  id e = send<id>(reinterpret_cast<id>(objc_getClass("NSError")), sel("errorWithDomain:code:userInfo:"), domain, code,
                  info);
  objc_release(domain);
  objc_release(m);
  objc_release(info);
  return objc_retain(e);
}

// Calls a block the program handed in, then lets the copy go.
template <typename... A>
void callAndRelease(void* block, A... args) {
  // The completion block is optional, and its absence is carried here as null.
  if (!block) return;
  auto* b = static_cast<Block_layout*>(block);
  void* pool = objc_autoreleasePoolPush();
  // The argument types form the function type being called, so a caller without an error passes
  // static_cast<id>(nullptr); a bare nullptr would have another type. The block itself is the
  // hidden first argument.
  reinterpret_cast<void (*)(void*, A...)>(b->invoke)(block, args...);
  objc_autoreleasePoolPop(pool);
  _Block_release(block);
}

// A block of ours that the delegate calls before returning: it records the
// presentation options it is given.
struct OptionsBlock {
  // The header must come first, since the block runtime and the delegate see a pointer to this
  // struct as a pointer to a block.
  Block_layout h;
  // Points at a local variable of presentation, which reads it as soon as the delegate has
  // returned.
  unsigned long* out;
  static void invoke(OptionsBlock* self, unsigned long options) { *self->out = options; }
};
struct PlainBlock {
  Block_layout h;
  static void invoke(PlainBlock*) {}
};
Block_descriptor optionsDescriptor{0, sizeof(OptionsBlock), nullptr, nullptr, nullptr};
// The size tells the block runtime how many bytes to copy when a receiver keeps the block.
Block_descriptor plainDescriptor{0, sizeof(PlainBlock), nullptr, nullptr, nullptr};

// The first ActionInvoked or NotificationClosed of the connection sets up
// the subscriptions.
void onSignal(GDBusConnection*, const char*, const char*, const char*, const char* signal, GVariant* params,
              gpointer) {
  if (g_strcmp0(signal, "NotificationClosed") == 0) {
    guint32 nid = 0, reason = 0;
    g_variant_get(params, "(uu)", &nid, &reason);
    auto it = center.requests.find(nid);
    // Ids that are not in the map, such as those of other programs' notifications, are passed
    // over.
    if (it == center.requests.end()) return;
    // The map's reference passes to this variable and is released at the end, because the
    // identifier is still read from the request below.
    id request = it->second;
    center.requests.erase(it);
    auto s = center.shown.find(text(as<RequestImpl>(request, "UNNotificationRequest").identifier));
    // The identifier may by now belong to a newer notification. If "mail" was 7 and is now 9, the
    // closing of 7 must leave the entry for 9 alone.
    if (s != center.shown.end() && s->second == nid) center.shown.erase(s);
    objc_release(request);
    return;
  }
  if (g_strcmp0(signal, "ActionInvoked") != 0) return;
  guint32 nid = 0;
  const char* action = nullptr;
  // The action is borrowed from params and must not be freed.
  g_variant_get(params, "(u&s)", &nid, &action);
  auto it = center.requests.find(nid);
  // "default" is the one action addRequest offers. Without a delegate a click has no receiver and
  // is dropped.
  if (it == center.requests.end() || g_strcmp0(action, "default") != 0 || !center.delegate) return;
  SEL s = sel("userNotificationCenter:didReceiveNotificationResponse:withCompletionHandler:");
  // The delegate's methods are optional, so each is looked up on its class before it is sent.
  if (!class_respondsToSelector(object_getClass(center.delegate), s)) return;
  void* pool = objc_autoreleasePoolPush();
  auto* n = new NotificationImpl;
  // The map keeps its own reference, and this one belongs to the notification, whose destructor
  // releases it.
  n->request = objc_retain(it->second);
  id notification = foundation::makeObject(notificationClass, n);
  auto* r = new ResponseImpl;
  // The response takes over the reference from makeObject, so releasing the response below also
  // lets go of the notification and the action.
  r->notification = notification;
  r->action = foundation::NewString("com.apple.UNNotificationDefaultActionIdentifier");
  id response = foundation::makeObject(responseClass, r);
  // The delegate is given a completion block to call, but nothing here waits for it, so it does
  // nothing.
  PlainBlock done{{&_NSConcreteStackBlock, 0, 0, reinterpret_cast<void (*)()>(&PlainBlock::invoke), &plainDescriptor}};
  send<void>(center.delegate, s, center.self, response, &done);
  objc_release(response);
  objc_autoreleasePoolPop(pool);
}

void subscribe(GDBusConnection* b) {
  // A second authorization request must not subscribe again, or each click would reach the
  // delegate twice.
  static bool done = false;
  if (done) return;
  done = true;
  // The null after the interface name is the signal name: all signals of the interface arrive, and
  // onSignal tells them apart.
  g_dbus_connection_signal_subscribe(b, kName, kName, nullptr, kObject, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onSignal,
                                     nullptr, nullptr);
}

// ---- UNUserNotificationCenter ----

id currentCenter(id, SEL) {
  if (!center.self) center.self = foundation::makeObject(centerClass, new Impl);
  return center.self;
}
// The delegate has to stay alive while it is set, since signals and new requests send to it later.
void setDelegate(id, SEL, id d) { center.delegate = d; }
id getDelegate(id, SEL) { return center.delegate; }

struct AuthCall {
  void* block;
};

void capabilitiesAnswered(GObject* source, GAsyncResult* res, gpointer data) {
  auto* call = static_cast<AuthCall*>(data);
  GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
  // Any reply grants, whatever the capabilities are; an error or a timeout does not.
  center.granted = r != nullptr;
  if (r) {
    GVariantIter* caps = nullptr;
    g_variant_get(r, "(as)", &caps);
    const char* c = nullptr;
    // Cleared first, so that the flag follows the latest answer if the server has changed.
    center.markup = false;
    while (g_variant_iter_loop(caps, "&s", &c))
      if (g_strcmp0(c, "body-markup") == 0) center.markup = true;
    g_variant_iter_free(caps);
    g_variant_unref(r);
  }
  // The block takes the decision and an error. The error is null even when the answer is no.
  callAndRelease(call->block, center.granted, static_cast<id>(nullptr));
  delete call;
}

// Run from the main loop, so the block is called after requestAuthorization has returned, as it is
// when a server answers. It must run once only, since it deletes its call.
gboolean refuseLater(gpointer data) {
  auto* call = static_cast<AuthCall*>(data);
  center.granted = false;
  callAndRelease(call->block, false, static_cast<id>(nullptr));
  delete call;
  return G_SOURCE_REMOVE;
}

// Granted when a notification server answers; the answer comes later, as
// the system's does.
void requestAuthorization(id, SEL, unsigned long, void* block) {
  // The block may live on the caller's stack, so it is copied to last until the answer comes.
  auto* call = new AuthCall{block ? _Block_copy(block) : nullptr};
  GDBusConnection* b = bus();
  if (!b) {
    g_idle_add(refuseLater, call);
    return;
  }
  subscribe(b);
  g_dbus_connection_call(b, kName, kObject, kName, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                         G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, capabilitiesAnswered, call);
}

// Owns a copied block and a reference to the request. Whichever path finishes the request gives up
// both and deletes the struct: notifyAnswered, deniedLater, or addRequest when the delegate
// declines.
struct AddCall {
  void* block;
  id request;  // retained
};

void notifyAnswered(GObject* source, GAsyncResult* res, gpointer data) {
  auto* call = static_cast<AddCall*>(data);
  GError* err = nullptr;
  GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
  id error = nullptr;
  if (r) {
    guint32 nid = 0;
    g_variant_get(r, "(u)", &nid);
    g_variant_unref(r);
    std::string key = text(as<RequestImpl>(call->request, "UNNotificationRequest").identifier);
    // If "mail" was shown as 7 and its replacement is answered with 7 again, this entry stays the
    // same and only the request held under 7 changes.
    center.shown[key] = nid;
    auto old = center.requests.find(nid);
    // The call still holds its own reference, so releasing first is right even when the same
    // request object was added twice.
    if (old != center.requests.end()) objc_release(old->second);
    center.requests[nid] = objc_retain(call->request);
  } else {
    error = newError(0, err ? err->message : "the notification server did not answer");
    if (err) g_error_free(err);
  }
  callAndRelease(call->block, error);
  // The error from newError is owned here, and the block has had its use of it.
  objc_release(error);
  objc_release(call->request);
  delete call;
}

// Reached when authorization has not been granted or there is no bus. The refusal comes from the
// main loop, after addRequest has returned.
gboolean deniedLater(gpointer data) {
  auto* call = static_cast<AddCall*>(data);
  id error = newError(1, "Notifications are not allowed for this application");
  callAndRelease(call->block, error);
  objc_release(error);
  objc_release(call->request);
  delete call;
  return G_SOURCE_REMOVE;
}

// Whether the delegate lets the notification show, asked while the
// application is active; its options say whether to play the sound.
bool presentation(id request, bool* sound) {
  id appClass = reinterpret_cast<id>(objc_getClass("NSApplication"));
  SEL s = sel("userNotificationCenter:willPresentNotification:withCompletionHandler:");
  // With nobody to ask, the notification shows and its sound stays as the content set it.
  if (!center.delegate || !appClass || !class_respondsToSelector(object_getClass(center.delegate), s)) return true;
  id app = send<id>(appClass, sel("sharedApplication"));
  // The delegate is asked only while the application is active; otherwise the notification shows
  // without a question.
  if (!app || !send<bool>(app, sel("isActive"))) return true;
  auto* n = new NotificationImpl;
  n->request = objc_retain(request);
  id notification = foundation::makeObject(notificationClass, n);
  // Used if the delegate returns without calling the block: shown, with sound. A delegate that
  // answers 16 gets a silent banner, while 2 alone hides the notification, as 2 & 28 is 0. The
  // answer can silence a sound but not add one to silent content.
  unsigned long options = 8 | 16 | 2;
  OptionsBlock done{{&_NSConcreteStackBlock, 0, 0, reinterpret_cast<void (*)()>(&OptionsBlock::invoke),
                     &optionsDescriptor},
                    &options};
  // The answer must be in options when this returns, because it is read straight away.
  send<void>(center.delegate, s, center.self, notification, &done);
  objc_release(notification);
  *sound = *sound && (options & 2);
  return (options & (4 | 8 | 16)) != 0;  // alert, list or banner
}

void addRequest(id, SEL, id request, void* block) {
  auto* call = new AddCall{block ? _Block_copy(block) : nullptr, objc_retain(request)};
  GDBusConnection* b = bus();
  // Authorization must have been answered before the first request; one added earlier is denied,
  // even if a server is there.
  if (!center.granted || !b) {
    g_idle_add(deniedLater, call);
    return;
  }
  auto& req = as<RequestImpl>(request, "UNNotificationRequest");
  auto& c = as<ContentImpl>(req.content, "UNNotificationContent");
  bool sound = c.sound;
  if (!presentation(request, &sound)) {
    // Declining is the delegate's choice and no failure, so the block gets a null error. Unlike
    // the other outcomes, this one is reported before addRequest returns.
    callAndRelease(call->block, static_cast<id>(nullptr));
    objc_release(call->request);
    delete call;
    return;
  }
  std::string summary = c.title, body = c.body;
  // The server takes a summary and a body only, so the subtitle becomes the first line of the
  // body: "S" and "B" give "S\nB", and an empty body leaves just "S".
  if (!c.subtitle.empty()) body = body.empty() ? c.subtitle : c.subtitle + "\n" + body;
  // A server that does not read markup would show the entities as they are written, so it gets the
  // plain texts.
  if (center.markup) {
    summary = escape(summary);
    body = escape(body);
  }
  auto old = center.shown.find(text(req.identifier));
  // The server's ids start above 0, and 0 asks for a new notification. Another value replaces the
  // one shown under that id.
  guint32 replaces = old == center.shown.end() ? 0 : old->second;

  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (sound)
    g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string("message-new-instant"));
  else
    g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
  id bundle = send<id>(reinterpret_cast<id>(objc_getClass("NSBundle")), sel("mainBundle"));
  std::string desktop = text(send<id>(bundle, sel("bundleIdentifier")));
  // A GVariant string must be valid UTF-8, so the hint is left out when the identifier is not.
  if (!desktop.empty() && g_utf8_validate(desktop.c_str(), -1, nullptr))
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(desktop.c_str()));
  if (!c.thread.empty() && g_utf8_validate(c.thread.c_str(), -1, nullptr))
    g_variant_builder_add(&hints, "{sv}", "x-ruvo-thread", g_variant_new_string(c.thread.c_str()));
  // Pairs of key and label, ended by null. The key is what onSignal compares when a click arrives.
  const char* actions[] = {"default", "Open", nullptr};
  const char* appName = g_get_application_name();
  // The new value is floating and the call takes it over, so it is not released here. The last -1
  // leaves the display time to the server.
  GVariant* args = g_variant_new("(susss^as@a{sv}i)", appName ? appName : "", replaces, "", summary.c_str(),
                                 body.c_str(), actions, g_variant_builder_end(&hints), -1);
  g_dbus_connection_call(b, kName, kObject, kName, "Notify", args, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                         kCallTimeoutMs, nullptr, notifyAnswered, call);
}

void closeShown(const std::string& key) {
  auto it = center.shown.find(key);
  if (it == center.shown.end()) return;
  // Copied before the erase, which makes the iterator invalid.
  guint32 nid = it->second;
  // From here on, a request with the same identifier makes a new notification and does not replace
  // this one. The request object is released in onSignal, when the server reports the closing.
  center.shown.erase(it);
  if (GDBusConnection* b = bus())
    g_dbus_connection_call(b, kName, kObject, kName, "CloseNotification", g_variant_new("(u)", nid), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr, nullptr);
}

void removeWithIdentifiers(id, SEL, id identifiers) {
  // A null array counts as empty.
  unsigned long n = identifiers ? send<unsigned long>(identifiers, sel("count")) : 0;
  for (unsigned long i = 0; i < n; i++) closeShown(text(send<id>(identifiers, sel("objectAtIndex:"), i)));
}

void removeAll(id, SEL) {
  // closeShown erases from the map, so the keys are collected first and the map is not changed
  // while it is walked.
  std::vector<std::string> keys;
  for (const auto& [k, v] : center.shown) keys.push_back(k);
  for (const auto& k : keys) closeShown(k);
}

// Pending requests are sent at once: nothing waits.
void removeNothing(id, SEL) {}
void removeNothingWith(id, SEL, id) {}

// ---- the value classes ----

ContentImpl& content(id self) { return as<ContentImpl>(self, "UNNotificationContent"); }
id contentInit(id self, SEL) {
  // The accessors work on this object, so init has to run before them. The mutable class inherits
  // this init and so has the same storage.
  reinterpret_cast<foundation::Box*>(self)->impl = new ContentImpl;
  return self;
}
void setTitle(id self, SEL, id s) { content(self).title = text(s); }
void setSubtitle(id self, SEL, id s) { content(self).subtitle = text(s); }
void setBody(id self, SEL, id s) { content(self).body = text(s); }
void setThread(id self, SEL, id s) { content(self).thread = text(s); }
void setSound(id self, SEL, id s) { content(self).sound = s != nullptr; }
id getTitle(id self, SEL) { return objc_autorelease(foundation::NewString(content(self).title)); }
id getSubtitle(id self, SEL) { return objc_autorelease(foundation::NewString(content(self).subtitle)); }
id getBody(id self, SEL) { return objc_autorelease(foundation::NewString(content(self).body)); }
id getThread(id self, SEL) { return objc_autorelease(foundation::NewString(content(self).thread)); }

id defaultSound(id, SEL) {
  // One shared object stands for the sound, since it has nothing of its own to hold.
  static id s = foundation::makeObject(soundClass, new Impl);
  return s;
}
id getSound(id self, SEL) { return content(self).sound ? defaultSound(nullptr, nullptr) : nullptr; }

// The trigger argument is ignored: a request is sent as soon as it is added.
id requestWith(id, SEL, id identifier, id c, id) {
  auto* r = new RequestImpl;
  // Copied, so that a mutable string changed later does not alter the key under which the
  // notification is found. The content is only retained.
  r->identifier = send<id>(identifier, sel("copy"));
  r->content = objc_retain(c);
  return objc_autorelease(foundation::makeObject(requestClass, r));
}
id requestIdentifier(id self, SEL) { return as<RequestImpl>(self, "UNNotificationRequest").identifier; }
id requestContent(id self, SEL) { return as<RequestImpl>(self, "UNNotificationRequest").content; }
id notificationRequest(id self, SEL) { return as<NotificationImpl>(self, "UNNotification").request; }
id responseNotification(id self, SEL) { return as<ResponseImpl>(self, "UNNotificationResponse").notification; }
id responseAction(id self, SEL) { return as<ResponseImpl>(self, "UNNotificationResponse").action; }

}  // namespace

void InstallNotifications() {
  static std::once_flag once;
  std::call_once(once, [] {
    Class root = objc_getClass("NSObject");
    centerClass = foundation::defineClass("UNUserNotificationCenter", root);
    contentClass = foundation::defineClass("UNNotificationContent", root);
    // Defined after its superclass, from which it takes init and the getters. Only this class gets
    // the setters.
    Class mutableContent = foundation::defineClass("UNMutableNotificationContent", contentClass);
    soundClass = foundation::defineClass("UNNotificationSound", root);
    requestClass = foundation::defineClass("UNNotificationRequest", root);
    notificationClass = foundation::defineClass("UNNotification", root);
    responseClass = foundation::defineClass("UNNotificationResponse", root);
    Class c = centerClass;
    method(c, "currentNotificationCenter", currentCenter, "@16@0:8", true);
    method(c, "setDelegate:", setDelegate, "v24@0:8@16");
    method(c, "delegate", getDelegate, "@16@0:8");
    // In the type text, v is the result, 32 the size of the arguments, and the numbers after it
    // are offsets: self at 0, the selector at 8, the options at 16 and the block at 24.
    method(c, "requestAuthorizationWithOptions:completionHandler:", requestAuthorization, "v32@0:8Q16@?24");
    method(c, "addNotificationRequest:withCompletionHandler:", addRequest, "v32@0:8@16@?24");
    method(c, "removeDeliveredNotificationsWithIdentifiers:", removeWithIdentifiers, "v24@0:8@16");
    method(c, "removePendingNotificationRequestsWithIdentifiers:", removeNothingWith, "v24@0:8@16");
    method(c, "removeAllDeliveredNotifications", removeAll, "v16@0:8");
    method(c, "removeAllPendingNotificationRequests", removeNothing, "v16@0:8");
    method(contentClass, "init", contentInit, "@16@0:8");
    method(contentClass, "title", getTitle, "@16@0:8");
    method(contentClass, "subtitle", getSubtitle, "@16@0:8");
    method(contentClass, "body", getBody, "@16@0:8");
    method(contentClass, "threadIdentifier", getThread, "@16@0:8");
    method(contentClass, "sound", getSound, "@16@0:8");
    method(mutableContent, "setTitle:", setTitle, "v24@0:8@16");
    method(mutableContent, "setSubtitle:", setSubtitle, "v24@0:8@16");
    method(mutableContent, "setBody:", setBody, "v24@0:8@16");
    method(mutableContent, "setThreadIdentifier:", setThread, "v24@0:8@16");
    method(mutableContent, "setSound:", setSound, "v24@0:8@16");
    method(soundClass, "defaultSound", defaultSound, "@16@0:8", true);
    method(requestClass, "requestWithIdentifier:content:trigger:", requestWith, "@40@0:8@16@24@32", true);
    method(requestClass, "identifier", requestIdentifier, "@16@0:8");
    method(requestClass, "content", requestContent, "@16@0:8");
    method(notificationClass, "request", notificationRequest, "@16@0:8");
    method(responseClass, "notification", responseNotification, "@16@0:8");
    method(responseClass, "actionIdentifier", responseAction, "@16@0:8");
    // Registered after their methods have been added, and the content class before its mutable
    // subclass.
    for (Class k : {centerClass, contentClass, mutableContent, soundClass, requestClass, notificationClass,
                    responseClass})
      objc_registerClassPair(k);
    // Registered without methods, so that a lookup of the protocol by name finds it. The
    // delegate's methods are checked one by one when they are needed.
    objc_registerProtocol(objc_allocateProtocol("UNUserNotificationCenterDelegate"));
    objc::HideLibrary(kPath, false);
  });
}

}  // namespace compat::system
