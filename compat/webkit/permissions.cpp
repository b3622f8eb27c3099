// What a page asks permission for: WebKitGTK's permission requests go to the
// web view's UI delegate, whose decision handler answers the page.
// Camera and microphone take WebKit's media-capture method; geolocation and
// notifications its private ones. A request the delegate has no method for,
// and every other kind (screen capture, device lists, pointer lock, media
// keys, storage access, plug-in installs), is denied; a handler freed
// without being called denies too.
//
// WebKitGTK names no requesting frame or origin for these requests: the
// origin given is the page's (its main frame's). The engine itself keeps
// these kinds from cross-origin frames their page did not delegate them to.
// Clipboard reading it does not: a frame of outside content in a trusted
// page would read the clipboard on the page's grant, so it is always denied
// (pasting by the user's own keys does not ask).
#include "compat/foundation/foundation.h"
#include "compat/webkit/internal.h"
#include "compat/webkit/webkit.h"

namespace compat::webkit {
namespace {

constexpr const char* kMedia = "webView:requestMediaCapturePermissionForOrigin:initiatedByFrame:type:decisionHandler:";
constexpr const char* kGeolocation = "_webView:requestGeolocationPermissionForOrigin:initiatedByFrame:decisionHandler:";
constexpr const char* kNotification = "_webView:requestNotificationPermissionForSecurityOrigin:decisionHandler:";

// WKPermissionDecision.
constexpr long kGrant = 1;

// WKSecurityOrigin: a scheme, host and port (0 for the scheme's default).
struct OriginImpl : Impl {
  std::string protocol, host;
  long port = 0;
};
OriginImpl& originOf(id self) { return foundation::as<OriginImpl>(self, "WKSecurityOrigin"); }
id originProtocol(id self, SEL) { return str(originOf(self).protocol); }
id originHost(id self, SEL) { return str(originOf(self).host); }
long originPort(id self, SEL) { return originOf(self).port; }

// The origin of the page's address; an address without one (about:blank,
// data:) gives its scheme with an empty host.
id newOrigin(const char* uri) {
  auto* o = new OriginImpl;
  if (uri && *uri) {
    if (WebKitSecurityOrigin* so = webkit_security_origin_new_for_uri(uri)) {
      const char* p = webkit_security_origin_get_protocol(so);
      const char* h = webkit_security_origin_get_host(so);
      o->protocol = p ? p : "";
      o->host = h ? h : "";
      o->port = webkit_security_origin_get_port(so);
      webkit_security_origin_unref(so);
    }
    if (o->protocol.empty()) {
      const std::string u = uri;
      const size_t colon = u.find(':');
      if (colon != std::string::npos) o->protocol = u.substr(0, colon);
    }
  }
  return foundation::makeObject(objc_getClass("WKSecurityOrigin"), o);
}

// A decision handler holding the request until it is called: a permission
// decision (NSInteger) or a yes/no (BOOL) for notifications.
struct DecisionBlock {
  Block_layout layout;
  WebKitPermissionRequest* request;
  bool answered;
};
void answer(DecisionBlock* b, bool grant) {
  if (b->answered) return;
  b->answered = true;
  if (grant)
    webkit_permission_request_allow(b->request);
  else
    webkit_permission_request_deny(b->request);
}
void decisionInvoke(DecisionBlock* b, long decision) { answer(b, decision == kGrant); }
void boolInvoke(DecisionBlock* b, bool granted) { answer(b, granted); }
void decisionCopy(void* dst, const void* src) {
  auto* d = static_cast<DecisionBlock*>(dst);
  d->request = WEBKIT_PERMISSION_REQUEST(g_object_ref(static_cast<const DecisionBlock*>(src)->request));
}
void decisionDispose(const void* p) {
  auto* b = const_cast<DecisionBlock*>(static_cast<const DecisionBlock*>(p));
  if (!b->answered) webkit_permission_request_deny(b->request);
  g_object_unref(b->request);
}
Block_descriptor decisionDescriptor{0, sizeof(DecisionBlock), decisionCopy, decisionDispose, "v16@?0q8"};
Block_descriptor boolDescriptor{0, sizeof(DecisionBlock), decisionCopy, decisionDispose, "v12@?0B8"};

void* newDecisionBlock(WebKitPermissionRequest* r, bool yesNo) {
  DecisionBlock stack{};
  stack.layout.isa = &_NSConcreteStackBlock;
  stack.layout.flags = BLOCK_HAS_COPY_DISPOSE | BLOCK_HAS_SIGNATURE;
  stack.layout.invoke = yesNo ? reinterpret_cast<void (*)()>(&boolInvoke) : reinterpret_cast<void (*)()>(&decisionInvoke);
  stack.layout.descriptor = yesNo ? &boolDescriptor : &decisionDescriptor;
  stack.request = r;
  return _Block_copy(&stack);
}

// WKMediaCaptureType of a camera or microphone request; -1 for anything
// else (screen capture).
long mediaType(WebKitUserMediaPermissionRequest* r) {
  if (webkit_user_media_permission_is_for_display_device(r)) return -1;
  const bool audio = webkit_user_media_permission_is_for_audio_device(r);
  const bool video = webkit_user_media_permission_is_for_video_device(r);
  if (audio && video) return 2;
  if (video) return 0;
  if (audio) return 1;
  return -1;
}

gboolean onPermission(WebKitWebView* view, WebKitPermissionRequest* r, gpointer) {
  id v = viewObject(view);
  id del = v ? send<id>(v, sel("UIDelegate")) : nullptr;
  const char* selector = nullptr;
  long type = -1;
  bool yesNo = false;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(r)) {
    type = mediaType(WEBKIT_USER_MEDIA_PERMISSION_REQUEST(r));
    if (type >= 0) selector = kMedia;
  } else if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(r)) {
    selector = kGeolocation;
  } else if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(r)) {
    selector = kNotification;
    yesNo = true;
  }
  if (!selector || !responds(del, selector)) {
    webkit_permission_request_deny(r);
    return TRUE;
  }
  void* pool = objc_autoreleasePoolPush();
  id origin = objc_autorelease(newOrigin(webkit_web_view_get_uri(view)));
  id frame = nullptr;
  void* b = newDecisionBlock(r, yesNo);
  if (selector == kMedia)
    send<void>(del, sel(selector), v, origin, frame, type, b);
  else if (selector == kNotification)
    send<void>(del, sel(selector), v, origin, b);
  else
    send<void>(del, sel(selector), v, origin, frame, b);
  _Block_release(b);
  objc_autoreleasePoolPop(pool);
  return TRUE;
}

}  // namespace

void watchPermissions(WebKitWebView* view) {
  g_signal_connect(view, "permission-request", G_CALLBACK(onPermission), nullptr);
}

void definePermissions() {
  Class o = foundation::defineClass("WKSecurityOrigin", objc_getClass("NSObject"));
  method(o, "protocol", originProtocol, "@16@0:8");
  method(o, "host", originHost, "@16@0:8");
  method(o, "port", originPort, "q16@0:8");
  objc_registerClassPair(o);
}

}  // namespace compat::webkit
