// Authentication challenges of a page: WebKitGTK's authentication requests
// and failed server certificates become NSURLAuthenticationChallenges for
// the navigation delegate, answered with a disposition and a credential.
// HTTP authentication the delegate leaves to the default goes on without
// credentials (no dialog of WebKit's own). A certificate WebKitGTK
// rejected is a server trust that failed evaluation; accepting it allows
// that certificate for that host in the view's context (until the process
// ends) and loads the page again. The trust objects and the Security
// functions the back end binds (SecTrust..., SecCertificate...) are here.
#include <gio/gio.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "compat/foundation/foundation.h"
#include "compat/objc/dl.h"
#include "compat/webkit/internal.h"

namespace compat::webkit {
namespace {

const char* kSecurity = "/System/Library/Frameworks/Security.framework/Security";

// The trust is retained here, the challenge retains its space, and so a delegate that keeps the
// challenge keeps the whole chain alive after the autorelease pool of the signal handler is gone.
// For HTTP authentication trust stays null.
struct SpaceImpl : Impl {
  std::string method, host, realm;
  long port = 0;
  bool proxy = false;
  id trust = nullptr;  // retained
  ~SpaceImpl() override { objc_release(trust); }
};
struct ChallengeImpl : Impl {
  id space = nullptr;  // retained
  ~ChallengeImpl() override { objc_release(space); }
};
// One class stands for three kinds of credential, and each factory method fills one kind: user and
// password, the forTrust flag, or a client identity. The others keep their defaults, which is how
// authInvoke and trustInvoke tell them apart.
struct CredentialImpl : Impl {
  std::string user, password;
  bool forTrust = false;
  GTlsCertificate* identity = nullptr;  // ref
  ~CredentialImpl() override {
    if (identity) g_object_unref(identity);
  }
};
// Shared by the SecCertificate and SecIdentity objects. Only the class name given to certObject
// differs.
struct CertImpl : Impl {
  GTlsCertificate* cert = nullptr;  // ref
  ~CertImpl() override {
    if (cert) g_object_unref(cert);
  }
};
struct TrustImpl : Impl {
  GTlsCertificate* cert = nullptr;  // ref
  // The flags WebKit reported with the failed load. Zero means that evaluation succeeds.
  GTlsCertificateFlags errors{};
  ~TrustImpl() override {
    if (cert) g_object_unref(cert);
  }
};

// The result is autoreleased, so a caller needs a pool in place. It survives that pool only
// through the retain that challenge() takes.
id space(const std::string& method, const std::string& host, long port, const std::string& realm, bool proxy,
         id trust) {
  auto* s = new SpaceImpl;
  s->method = method;
  s->host = host;
  s->port = port;
  s->realm = realm;
  s->proxy = proxy;
  s->trust = objc_retain(trust);
  return objc_autorelease(foundation::makeObject(objc_getClass("NSURLProtectionSpace"), s));
}
id challenge(id sp) {
  auto* c = new ChallengeImpl;
  c->space = objc_retain(sp);
  return objc_autorelease(foundation::makeObject(objc_getClass("NSURLAuthenticationChallenge"), c));
}

// ---- HTTP authentication ----

struct AuthBlock {
  Block_layout layout;
  WebKitAuthenticationRequest* request;
  // Lives in the single heap copy that later copies of the block share, so a handler called twice,
  // from wherever it was kept, answers once.
  bool answered;
};
void authInvoke(AuthBlock* b, long disposition, id credential) {
  if (b->answered) return;
  b->answered = true;
  WebKitCredential* c = nullptr;
  // Disposition 0 is the one that uses the credential. Every other value, and 0 with a null
  // credential, leaves c null, and the request goes on without credentials.
  if (disposition == 0 && credential) {
    auto& x = foundation::as<CredentialImpl>(credential, "NSURLCredential");
    // An identity wins over user and password, which are empty in a credential made from an
    // identity.
    if (x.identity)
      c = webkit_credential_new_for_certificate(x.identity, WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
    else
      c = webkit_credential_new(x.user.c_str(), x.password.c_str(), WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
  }
  webkit_authentication_request_authenticate(b->request, c);
  if (c) webkit_credential_free(c);
}
// _Block_copy has already copied the struct byte for byte when it calls this, so the destination
// holds the same pointer without a reference of its own. Taking one here lets the delegate answer
// long after the signal handler has returned.
void authCopy(void* dst, const void* src) {
  auto* d = static_cast<AuthBlock*>(dst);
  d->request = WEBKIT_AUTHENTICATION_REQUEST(g_object_ref(static_cast<const AuthBlock*>(src)->request));
}
void authDispose(const void* b) { g_object_unref(static_cast<const AuthBlock*>(b)->request); }
// The signature describes the call: no result, 24 bytes of arguments, the block itself at 0, the
// disposition as a 64-bit integer at 8 and the credential object at 16. It must match the
// parameters of authInvoke.
Block_descriptor authDescriptor{0, sizeof(AuthBlock), authCopy, authDispose, "v24@?0q8@16"};

// The strings become the authenticationMethod of the protection space, which the delegate compares
// to choose its answer, so their spelling is part of the interface.
const char* methodOf(WebKitAuthenticationScheme s) {
  switch (s) {
    case WEBKIT_AUTHENTICATION_SCHEME_DEFAULT: return "NSURLAuthenticationMethodDefault";
    case WEBKIT_AUTHENTICATION_SCHEME_HTTP_BASIC: return "NSURLAuthenticationMethodHTTPBasic";
    case WEBKIT_AUTHENTICATION_SCHEME_HTTP_DIGEST: return "NSURLAuthenticationMethodHTTPDigest";
    case WEBKIT_AUTHENTICATION_SCHEME_NTLM: return "NSURLAuthenticationMethodNTLM";
    case WEBKIT_AUTHENTICATION_SCHEME_NEGOTIATE: return "NSURLAuthenticationMethodNegotiate";
    case WEBKIT_AUTHENTICATION_SCHEME_CLIENT_CERTIFICATE_REQUESTED: return "NSURLAuthenticationMethodClientCertificate";
    case WEBKIT_AUTHENTICATION_SCHEME_SERVER_TRUST_EVALUATION_REQUESTED: return "NSURLAuthenticationMethodServerTrust";
    default: return "NSURLAuthenticationMethodUnknown";
  }
}

const char* kChallengeSelector = "webView:didReceiveAuthenticationChallenge:completionHandler:";

// ---- server trust ----

// The certificates the delegate accepted, per host, kept on the web
// context. The allowance goes to the network process without an answer,
// so a load asked for right after it can still meet the certificate as
// refused; such an error is not a new challenge: the load is asked for
// again a little later, a bounded number of times, without the delegate.
struct Accepted {
  std::vector<std::pair<std::string, GTlsCertificate*>> certs;  // refs
  ~Accepted() {
    for (auto& [host, cert] : certs) g_object_unref(cert);
  }
};
const char* kAcceptedKey = "compat-accepted-certificates";
const char* kRetriesKey = "compat-trust-retries";
// With the doubling delay in loadLater, the six tries wait 25, 50, 100, 200, 400 and 800 ms, about
// 1.6 seconds in all.
constexpr int kMaxRetries = 6;

bool wasAccepted(WebKitWebContext* ctx, const std::string& host, GTlsCertificate* cert) {
  auto* a = static_cast<Accepted*>(g_object_get_data(G_OBJECT(ctx), kAcceptedKey));
  if (!a) return false;
  // Both the host and the certificate must match. The same host with a different certificate, or
  // the same certificate on another host, is put to the delegate again. Certificates are compared
  // by content, since each failed load may bring a new object for the same one.
  for (auto& [h, c] : a->certs)
    if (h == host && g_tls_certificate_is_same(c, cert)) return true;
  return false;
}

// The list is created on first use and belongs to the web context, which deletes it, and with it
// the certificate references, when the context is finalized. The check at the top keeps a pair
// from being entered twice.
void remember(WebKitWebContext* ctx, const std::string& host, GTlsCertificate* cert) {
  if (wasAccepted(ctx, host, cert)) return;
  auto* a = static_cast<Accepted*>(g_object_get_data(G_OBJECT(ctx), kAcceptedKey));
  if (!a) {
    a = new Accepted;
    g_object_set_data_full(G_OBJECT(ctx), kAcceptedKey, a, [](gpointer p) { delete static_cast<Accepted*>(p); });
  }
  a->certs.emplace_back(host, G_TLS_CERTIFICATE(g_object_ref(cert)));
}

// Asks for the load of uri again after a delay that doubles with each try.
void loadLater(WebKitWebView* view, const char* uri, int tries) {
  // The timer owns this record: the reference keeps the view alive until it fires, and the URI is
  // duplicated because the caller's string need not last that long. The callback runs once and
  // frees everything.
  struct Later {
    WebKitWebView* view;  // ref
    char* uri;
  };
  g_timeout_add(
      25u << tries,
      [](gpointer p) -> gboolean {
        auto* l = static_cast<Later*>(p);
        webkit_web_view_load_uri(l->view, l->uri);
        g_object_unref(l->view);
        g_free(l->uri);
        delete l;
        return G_SOURCE_REMOVE;
      },
      new Later{WEBKIT_WEB_VIEW(g_object_ref(view)), g_strdup(uri)});
}

// On the stack, the pointers are borrowed from the arguments and locals of onTLSErrors. In the
// heap copy, trustCopy has replaced each with one the block owns. Only the heap copy is disposed
// of, so the borrowed ones are never released.
struct TrustBlock {
  Block_layout layout;
  WebKitWebView* view;
  char* uri;
  char* host;
  GTlsCertificate* cert;
  bool answered;
};
void trustInvoke(TrustBlock* b, long disposition, id credential) {
  if (b->answered) return;
  b->answered = true;
  id v = viewObject(b->view);
  // The credential must come from credentialForTrust:. A user and password or an identity given
  // for a server trust counts as a refusal.
  if (disposition == 0 && credential && foundation::as<CredentialImpl>(credential, "NSURLCredential").forTrust) {
    WebKitWebContext* ctx = webkit_web_view_get_context(b->view);
    // Remembered before the load is asked for, so that if the new load still meets the refused
    // certificate, onTLSErrors finds the pair and retries instead of asking the delegate again.
    remember(ctx, b->host, b->cert);
    webkit_web_context_allow_tls_certificate_for_host(ctx, b->cert, b->host);
    webkit_web_view_load_uri(b->view, b->uri);
    return;
  }
  // The default: the certificate stays refused and the load fails.
  if (!v) return;
  // onTLSErrors returned TRUE for this load, which tells WebKit that the failure was handled, so
  // the delegate learns of the failure from this message.
  id del = send<id>(v, sel("navigationDelegate"));
  if (!responds(del, "webView:didFailProvisionalNavigation:withError:")) return;
  void* pool = objc_autoreleasePoolPush();
  send<void>(del, sel("webView:didFailProvisionalNavigation:withError:"), v, nullptr,
             nsError("NSURLErrorDomain", -1202, "The certificate for this server is invalid.", b->uri));
  objc_autoreleasePoolPop(pool);
}
// Each member needs its own reference or duplicate, because the URI and the host string end with
// onTLSErrors while the answer may come later. A member added to TrustBlock that owns something
// needs a line here and one in trustDispose.
void trustCopy(void* dst, const void* src) {
  auto* d = static_cast<TrustBlock*>(dst);
  auto* s = static_cast<const TrustBlock*>(src);
  d->view = WEBKIT_WEB_VIEW(g_object_ref(s->view));
  d->uri = g_strdup(s->uri);
  d->host = g_strdup(s->host);
  d->cert = G_TLS_CERTIFICATE(g_object_ref(s->cert));
}
void trustDispose(const void* p) {
  auto* b = static_cast<const TrustBlock*>(p);
  g_object_unref(b->view);
  g_free(b->uri);
  g_free(b->host);
  g_object_unref(b->cert);
}
Block_descriptor trustDescriptor{0, sizeof(TrustBlock), trustCopy, trustDispose, "v24@?0q8@16"};

// ---- classes ----

id spaceMethod(id self, SEL) { return str(foundation::as<SpaceImpl>(self, "NSURLProtectionSpace").method); }
id spaceHost(id self, SEL) { return str(foundation::as<SpaceImpl>(self, "NSURLProtectionSpace").host); }
long spacePort(id self, SEL) { return foundation::as<SpaceImpl>(self, "NSURLProtectionSpace").port; }
id spaceRealm(id self, SEL) { return str(foundation::as<SpaceImpl>(self, "NSURLProtectionSpace").realm); }
bool spaceProxy(id self, SEL) { return foundation::as<SpaceImpl>(self, "NSURLProtectionSpace").proxy; }
id spaceTrust(id self, SEL) { return foundation::as<SpaceImpl>(self, "NSURLProtectionSpace").trust; }
id challengeSpace(id self, SEL) { return foundation::as<ChallengeImpl>(self, "NSURLAuthenticationChallenge").space; }

id credentialWithUser(id, SEL, id user, id password, long) {
  auto* c = new CredentialImpl;
  c->user = text(user);
  c->password = text(password);
  return objc_autorelease(foundation::makeObject(objc_getClass("NSURLCredential"), c));
}
// The credential carries only the flag, not the trust. The certificate that gets accepted is the
// one held by the TrustBlock being answered. A null trust gives a null credential, which
// trustInvoke treats as a refusal.
id credentialForTrust(id, SEL, id trust) {
  if (!trust) return nullptr;
  auto* c = new CredentialImpl;
  c->forTrust = true;
  return objc_autorelease(foundation::makeObject(objc_getClass("NSURLCredential"), c));
}
// The certificates array and the persistence are ignored; authInvoke asks for session persistence
// whatever was given here.
id credentialWithIdentity(id, SEL, id identity, id, long) {
  if (!identity) return nullptr;
  auto* c = new CredentialImpl;
  c->identity = G_TLS_CERTIFICATE(g_object_ref(foundation::as<CertImpl>(identity, "SecIdentity").cert));
  return objc_autorelease(foundation::makeObject(objc_getClass("NSURLCredential"), c));
}

// Returns an object the caller owns, not an autoreleased one, as the Copy functions below need.
// The certificate gets a reference of its own, so the wrapper may outlive the one it was made
// from.
id certObject(GTlsCertificate* c, const char* cls) {
  auto* x = new CertImpl;
  x->cert = G_TLS_CERTIFICATE(g_object_ref(c));
  return foundation::makeObject(objc_getClass(cls), x);
}

// Several flags can be set at once and the first match in this order is the one reported. A
// certificate that is both expired and from an unknown authority is described as the latter.
std::string describe(GTlsCertificateFlags f) {
  if (f & G_TLS_CERTIFICATE_UNKNOWN_CA) return "The certificate was not issued by a known authority.";
  if (f & G_TLS_CERTIFICATE_BAD_IDENTITY) return "The certificate does not match the server's name.";
  if (f & G_TLS_CERTIFICATE_EXPIRED) return "The certificate has expired.";
  if (f & G_TLS_CERTIFICATE_NOT_ACTIVATED) return "The certificate is not valid yet.";
  if (f & G_TLS_CERTIFICATE_REVOKED) return "The certificate has been revoked.";
  if (f & G_TLS_CERTIFICATE_INSECURE) return "The certificate uses an insecure algorithm.";
  return "The certificate for this server is invalid.";
}

}  // namespace

gboolean onAuthenticate(WebKitWebView* view, WebKitAuthenticationRequest* r, gpointer) {
  id v = viewObject(view);
  id del = v ? send<id>(v, sel("navigationDelegate")) : nullptr;
  // Without a delegate method the request is answered at once with no credential, and TRUE keeps
  // WebKit's default handler, with its dialog, from running.
  if (!responds(del, kChallengeSelector)) {
    webkit_authentication_request_authenticate(r, nullptr);
    return TRUE;
  }
  // The space and the challenge are autoreleased, and a GLib signal handler has no pool of its own
  // to rely on.
  void* pool = objc_autoreleasePoolPush();
  const char* realm = webkit_authentication_request_get_realm(r);
  id sp = space(methodOf(webkit_authentication_request_get_scheme(r)), webkit_authentication_request_get_host(r),
                webkit_authentication_request_get_port(r), realm ? realm : "",
                webkit_authentication_request_is_for_proxy(r), nullptr);
  AuthBlock stack{};
  stack.layout.isa = &_NSConcreteStackBlock;
  // The copy-dispose flag makes _Block_copy call authCopy. Without it the heap block would hold
  // the request without a reference.
  stack.layout.flags = BLOCK_HAS_COPY_DISPOSE | BLOCK_HAS_SIGNATURE;
  stack.layout.invoke = reinterpret_cast<void (*)()>(&authInvoke);
  stack.layout.descriptor = &authDescriptor;
  stack.request = r;
  void* block = _Block_copy(&stack);
  send<void>(del, sel(kChallengeSelector), v, challenge(sp), block);
  // Drops only this function's hold on the block. A delegate that answers later has kept its own,
  // and with it the request, so returning before the answer is fine.
  _Block_release(block);
  objc_autoreleasePoolPop(pool);
  return TRUE;
}

gboolean onTLSErrors(WebKitWebView* view, gchar* uri, GTlsCertificate* cert, GTlsCertificateFlags errors, gpointer) {
  id v = viewObject(view);
  id del = v ? send<id>(v, sel("navigationDelegate")) : nullptr;
  // FALSE leaves the failure to WebKit's own handling of a failed load.
  if (!responds(del, kChallengeSelector)) return FALSE;
  GUri* u = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  // The host is copied into a string before the parsed URI is released. A URI that does not parse
  // gives an empty host and port 443.
  std::string host = u && g_uri_get_host(u) ? g_uri_get_host(u) : "";
  long port = u ? g_uri_get_port(u) : -1;
  if (port < 0) port = 443;
  if (u) g_uri_unref(u);
  // The count is kept on the view and reads as 0 when it was never set, since missing object data
  // is a null pointer.
  int tries = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(view), kRetriesKey));
  WebKitWebContext* ctx = webkit_web_view_get_context(view);
  // Tries 0 to 5 retry silently. At 6 the code falls through, clears the count and asks the
  // delegate afresh, so a certificate that keeps being refused cannot reload the page forever.
  if (tries < kMaxRetries && wasAccepted(ctx, host, cert)) {
    g_object_set_data(G_OBJECT(view), kRetriesKey, GINT_TO_POINTER(tries + 1));
    webkit_web_context_allow_tls_certificate_for_host(ctx, cert, host.c_str());
    loadLater(view, uri, tries);
    return TRUE;
  }
  g_object_set_data(G_OBJECT(view), kRetriesKey, nullptr);
  void* pool = objc_autoreleasePoolPush();
  auto* t = new TrustImpl;
  t->cert = G_TLS_CERTIFICATE(g_object_ref(cert));
  t->errors = errors;
  id trust = objc_autorelease(foundation::makeObject(objc_getClass("SecTrust"), t));
  id sp = space("NSURLAuthenticationMethodServerTrust", host, port, "", false, trust);
  TrustBlock stack{};
  stack.layout.isa = &_NSConcreteStackBlock;
  stack.layout.flags = BLOCK_HAS_COPY_DISPOSE | BLOCK_HAS_SIGNATURE;
  stack.layout.invoke = reinterpret_cast<void (*)()>(&trustInvoke);
  stack.layout.descriptor = &trustDescriptor;
  stack.view = view;
  stack.uri = uri;
  // Points into the local string, which is enough because _Block_copy duplicates it while the
  // string is still alive.
  stack.host = const_cast<char*>(host.c_str());
  stack.cert = cert;
  void* block = _Block_copy(&stack);
  send<void>(del, sel(kChallengeSelector), v, challenge(sp), block);
  _Block_release(block);
  objc_autoreleasePoolPop(pool);
  return TRUE;
}

}  // namespace compat::webkit

// ---- the Security functions over these objects ----

using namespace compat::webkit;

extern "C" {

// The main dispatch queue as the back end names it: evaluation results
// come back on the main thread whatever queue is given.
struct compat_main_queue {
  int unused;
} _dispatch_main_q_storage;

// No check is made here: the result comes from the flags stored when the load failed. A null trust
// returns an error at once and the block is never called. Otherwise the return value 0 means only
// that the call was queued, and the block runs later from the main loop.
static int32_t SecTrustEvaluateAsyncWithError(id trust, void*, void* block) {
  if (!trust) return -50;
  struct Call {
    id trust;
    void* block;
  };
  // The caller's block may be on its stack and its trust may be released on return, so both are
  // held until the idle callback has run. The callback then gives back exactly these two holds.
  auto* c = new Call{objc_retain(trust), _Block_copy(block)};
  g_idle_add(
      [](gpointer d) -> gboolean {
        auto* c = static_cast<Call*>(d);
        auto& t = compat::foundation::as<TrustImpl>(c->trust, "SecTrust");
        void* pool = objc_autoreleasePoolPush();
        bool ok = t.errors == 0;
        id err = ok ? nullptr : nsError("NSOSStatusErrorDomain", -67843, describe(t.errors));
        callBlock<id, bool, id>(c->block, c->trust, ok, err);
        objc_autoreleasePoolPop(pool);
        _Block_release(c->block);
        objc_release(c->trust);
        delete c;
        return G_SOURCE_REMOVE;
      },
      c);
  return 0;
}

// The array starts with the server's certificate and follows the issuers that GLib has linked to
// it, so its length depends on what the server sent. The caller owns the array, hence the retain
// on an autoreleased one.
static id SecTrustCopyCertificateChain(id trust) {
  if (!trust) return nullptr;
  id arr = objc_retain(send<id>(cls("NSMutableArray"), sel("arrayWithCapacity:"), 0UL));
  for (GTlsCertificate* c = compat::foundation::as<TrustImpl>(trust, "SecTrust").cert; c; c = g_tls_certificate_get_issuer(c)) {
    id o = certObject(c, "SecCertificate");
    send<void>(arr, sel("addObject:"), o);
    // The array holds its own reference, so the one from certObject is given up here.
    objc_release(o);
  }
  return arr;
}

static id SecCertificateCopyData(id cert) {
  GByteArray* der = nullptr;
  // The certificate property is the DER encoding, returned as a reference that must be dropped.
  // Without one the result is an empty data object, not null.
  g_object_get(compat::foundation::as<CertImpl>(cert, "SecCertificate").cert, "certificate", &der, nullptr);
  id d = objc_retain(send<id>(cls("NSData"), sel("dataWithBytes:length:"), der ? der->data : nullptr,
                              static_cast<unsigned long>(der ? der->len : 0)));
  if (der) g_byte_array_unref(der);
  return d;
}

// The new object wraps the same GTlsCertificate under the other class name and belongs to the
// caller.
static int32_t SecIdentityCopyCertificate(id identity, id* out) {
  if (!identity || !out) return -50;
  *out = certObject(compat::foundation::as<CertImpl>(identity, "SecIdentity").cert, "SecCertificate");
  return 0;
}

static int32_t SecCertificateCopyCommonName(id cert, id* out) {
  if (!cert || !out) return -50;
  gchar* dn = nullptr;
  g_object_get(compat::foundation::as<CertImpl>(cert, "SecCertificate").cert, "subject-name", &dn, nullptr);
  std::string cn;
  if (dn) {
    std::string s = dn;
    size_t at = s.find("CN=");
    // Takes the text after CN= up to the next comma or the end. In "CN=example.org,O=Example" the
    // match is at 0 and the comma at 14, so 14 - 0 - 3 = 11 characters are taken: "example.org".
    if (at != std::string::npos) cn = s.substr(at + 3, s.find(',', at) == std::string::npos ? std::string::npos : s.find(',', at) - at - 3);
    g_free(dn);
  }
  *out = cn.empty() ? nullptr : compat::foundation::NewString(cn);
  // A missing or empty name sets the output to null and returns an error code, so a caller can
  // test either.
  return cn.empty() ? -25300 : 0;
}

}  // extern "C"

namespace compat::webkit {

// The caller owns the identity. It is what credentialWithIdentity:certificates:persistence:
// expects as its first argument.
id newIdentity(GTlsCertificate* certificate) { return certObject(certificate, "SecIdentity"); }

// Must run before the first challenge, because the objects above are made by looking these classes
// up by name.
void defineAuth() {
  Class root = objc_getClass("NSObject");
  using foundation::defineClass;
  Class s = defineClass("NSURLProtectionSpace", root);
  method(s, "authenticationMethod", spaceMethod, "@16@0:8");
  method(s, "host", spaceHost, "@16@0:8");
  method(s, "port", spacePort, "q16@0:8");
  method(s, "realm", spaceRealm, "@16@0:8");
  method(s, "isProxy", spaceProxy, "B16@0:8");
  // The trust is declared as a plain pointer, not an object, as SecTrustRef is an opaque C type to
  // callers. The identity and trust arguments below are declared the same way.
  method(s, "serverTrust", spaceTrust, "^v16@0:8");
  objc_registerClassPair(s);
  Class c = defineClass("NSURLAuthenticationChallenge", root);
  method(c, "protectionSpace", challengeSpace, "@16@0:8");
  objc_registerClassPair(c);
  Class cr = defineClass("NSURLCredential", root);
  // The encoding lists the arguments by offset: self at 0, the selector at 8, the user at 16, the
  // password at 24 and the persistence at 32, 40 bytes in all. It has to change together with the
  // function's parameters.
  method(cr, "credentialWithUser:password:persistence:", credentialWithUser, "@40@0:8@16@24Q32", true);
  method(cr, "credentialForTrust:", credentialForTrust, "@24@0:8^v16", true);
  method(cr, "credentialWithIdentity:certificates:persistence:", credentialWithIdentity, "@40@0:8^v16@24Q32", true);
  objc_registerClassPair(cr);
  // These classes get no methods here. Callers hold them as opaque references, and the C functions
  // registered below read what is inside.
  for (const char* n : {"SecTrust", "SecCertificate", "SecIdentity"}) objc_registerClassPair(defineClass(n, root));
  using compat::objc::RegisterSymbol;
  RegisterSymbol(kSecurity, "SecTrustEvaluateAsyncWithError", reinterpret_cast<void*>(&SecTrustEvaluateAsyncWithError));
  RegisterSymbol(kSecurity, "SecTrustCopyCertificateChain", reinterpret_cast<void*>(&SecTrustCopyCertificateChain));
  RegisterSymbol(kSecurity, "SecCertificateCopyData", reinterpret_cast<void*>(&SecCertificateCopyData));
  RegisterSymbol(kSecurity, "SecIdentityCopyCertificate", reinterpret_cast<void*>(&SecIdentityCopyCertificate));
  RegisterSymbol(kSecurity, "SecCertificateCopyCommonName", reinterpret_cast<void*>(&SecCertificateCopyCommonName));
  RegisterSymbol("/usr/lib/system/libdispatch.dylib", "_dispatch_main_q", &_dispatch_main_q_storage);
}

}  // namespace compat::webkit
