// Authentication challenges of a page: HTTP authentication asks the window
// handler for a user name and password, client-certificate requests offer
// the keychain's identities, and a server certificate that fails the
// system's evaluation is accepted only when the handler accepts it for that
// challenge; everything else gets the system's default handling.
#include "ruvo/internal/darwin/app.h"
#include "ruvo/internal/darwin/loader.h"
#include "ruvo/internal/darwin/webview.h"
#include "ruvo/internal/darwin/window.h"

namespace ruvo::darwin {
namespace {

constexpr uintptr_t kUseCredential = 0, kDefault = 1, kReject = 3;

struct trustFuncs {
  int32_t (*evaluate)(id, void*, Block);
  id (*chain)(id);
  id (*data)(id);
  void* mainQueue;
  int32_t (*item)(id, id*);
  int32_t (*identityCert)(id, id*);
  int32_t (*commonName)(id, id*);
  id secClass, secClassIdent, secReturnRef, secMatchLimit, secMatchLimitAll, boolTrue;
};

// Loaded once; none when the library or the main queue is missing.
const trustFuncs* loadTrust() {
  static const trustFuncs* funcs = []() -> const trustFuncs* {
    void* lib = loaderOpen("/System/Library/Frameworks/Security.framework/Security", 2);
    if (!lib) return nullptr;
    void* queue = loaderSymbol(nullptr, "_dispatch_main_q");
    if (!queue) return nullptr;
    auto* f = new trustFuncs;
    f->evaluate = reinterpret_cast<decltype(f->evaluate)>(mustDlsym(lib, "SecTrustEvaluateAsyncWithError"));
    f->chain = reinterpret_cast<decltype(f->chain)>(mustDlsym(lib, "SecTrustCopyCertificateChain"));
    f->data = reinterpret_cast<decltype(f->data)>(mustDlsym(lib, "SecCertificateCopyData"));
    f->mainQueue = queue;
    f->item = reinterpret_cast<decltype(f->item)>(mustDlsym(lib, "SecItemCopyMatching"));
    f->identityCert = reinterpret_cast<decltype(f->identityCert)>(mustDlsym(lib, "SecIdentityCopyCertificate"));
    f->commonName = reinterpret_cast<decltype(f->commonName)>(mustDlsym(lib, "SecCertificateCopyCommonName"));
    f->secClass = *static_cast<id*>(mustDlsym(lib, "kSecClass"));
    f->secClassIdent = *static_cast<id*>(mustDlsym(lib, "kSecClassIdentity"));
    f->secReturnRef = *static_cast<id*>(mustDlsym(lib, "kSecReturnRef"));
    f->secMatchLimit = *static_cast<id*>(mustDlsym(lib, "kSecMatchLimit"));
    f->secMatchLimitAll = *static_cast<id*>(mustDlsym(lib, "kSecMatchLimitAll"));
    f->boolTrue = *static_cast<id*>(mustDlsym(coreFoundationLib, "kCFBooleanTrue"));
    return f;
  }();
  return funcs;
}

void complete(Block completion, uintptr_t disposition, id credential) {
  callBlock(completion, {disposition, word(credential)});
}

platform::Bytes leafCertificate(const trustFuncs* f, id trust) {
  platform::Bytes out;
  id chain = f->chain(trust);
  if (!chain) return out;
  std::vector<id> certs = arrayItems(chain);
  if (!certs.empty()) {
    id d = f->data(certs[0]);
    if (auto b = bytesFromNS(d)) out = *b;
    release(d);
  }
  release(chain);
  return out;
}

// The identities of the keychain with their certificates; the array that
// holds them (or nil) goes to the caller, who releases it after answering.
std::vector<platform::ClientCertificate> keychainIdentities(const trustFuncs* f, id* holder) {
  std::vector<platform::ClientCertificate> out;
  *holder = nullptr;
  withPool([&] {
    const void* keys[] = {f->secClass, f->secReturnRef, f->secMatchLimit};
    const void* values[] = {f->secClassIdent, f->boolTrue, f->secMatchLimitAll};
    id query = sendID(reinterpret_cast<id>(objcClass("NSDictionary")), "dictionaryWithObjects:forKeys:count:", values,
                      keys, size_t{3});
    id result = nullptr;
    if (f->item(query, &result) != 0 || !result) return;
    *holder = result;
    for (id identity : arrayItems(result)) {
      id cert = nullptr;
      if (f->identityCert(identity, &cert) != 0 || !cert) continue;
      platform::ClientCertificate c;
      id data = f->data(cert);
      if (auto b = bytesFromNS(data)) c.DER = *b;
      release(data);
      platform::CertificateInfo info = platform::CertificateIssuer(c.DER);
      if (info.ok) {
        c.Issuer = info.Issuer;
        c.ValidFrom = info.ValidFrom;
        c.ValidTo = info.ValidTo;
      }
      id name = nullptr;
      if (f->commonName(cert, &name) == 0 && name) {
        c.Subject = stringFromNS(name);
        release(name);
      }
      release(cert);
      c.Native = reinterpret_cast<platform::NativeHandle>(identity);
      if (!c.DER.empty()) out.push_back(std::move(c));
    }
  });
  return out;
}

}  // namespace

// The address a certificate-error report names: the host (bracketed when
// it holds a colon) and the port unless it is 0 or 443.
std::string certificateURL(const std::string& host, int64_t port) {
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (port != 0 && port != 443) h += ":" + std::to_string(port);
  return "https://" + h;
}

void window::authChallenge(id challenge, Block completion) {
  id space = sendID(challenge, "protectionSpace");
  std::string method = stringFromNS(sendID(space, "authenticationMethod"));
  std::string host = stringFromNS(sendID(space, "host"));
  int64_t port = sendInt(space, "port");
  bool proxy = sendBool(space, "isProxy");

  if (method == "NSURLAuthenticationMethodServerTrust") {
    const trustFuncs* f = loadTrust();
    id trust = sendID(space, "serverTrust");
    if (!f || !trust || !h->HandlesCertificateErrors()) {
      complete(completion, kDefault, nullptr);
      return;
    }
    Block done = blockCopy(completion);
    retain(challenge);
    std::shared_ptr<window> keep = self;
    Block result = newBlock<void, id, bool, id>([keep, done, challenge, f, host, port](Block, id t, bool trusted, id error) {
      window* w = keep.get();
      if (trusted || w->closed) {
        complete(done, kDefault, nullptr);
      } else {
        platform::CertificateError e;
        e.URL = certificateURL(host, port);
        e.Host = host;
        withPool([&] { e.Error = stringFromNS(sendID(error, "localizedDescription")); });
        e.Certificate = leafCertificate(f, t);
        if (w->h->CertificateError(e)) {
          withPool([&] {
            complete(done, kUseCredential, sendID(reinterpret_cast<id>(objcClass("NSURLCredential")), "credentialForTrust:", t));
          });
        } else {
          complete(done, kDefault, nullptr);
        }
      }
      release(challenge);
      blockRelease(done);
    });
    int32_t status = f->evaluate(trust, f->mainQueue, result);
    blockRelease(result);
    if (status != 0) {
      release(challenge);
      complete(done, kDefault, nullptr);
      blockRelease(done);
    }
    return;
  }

  if (method == "NSURLAuthenticationMethodClientCertificate") {
    const trustFuncs* f = loadTrust();
    if (!f || !h->HandlesClientCertificates()) {
      complete(completion, kDefault, nullptr);
      return;
    }
    id holder = nullptr;
    platform::ClientCertificateRequest r;
    r.Host = host;
    r.Port = port;
    r.IsProxy = proxy;
    r.Certificates = keychainIdentities(f, &holder);
    platform::ClientCertificateResponse a = h->ClientCertificateRequested(r);
    if (a.Default) {
      complete(completion, kDefault, nullptr);
    } else if (a.Certificate && a.Certificate->Native) {
      withPool([&] {
        id identity = reinterpret_cast<id>(a.Certificate->Native);
        id certs = sendID(reinterpret_cast<id>(objcClass("NSMutableArray")), "arrayWithCapacity:", 0);
        id cert = nullptr;
        if (f->identityCert(identity, &cert) == 0 && cert) {
          send(certs, "addObject:", cert);
          release(cert);
        }
        complete(completion, kUseCredential,
                 sendID(reinterpret_cast<id>(objcClass("NSURLCredential")), "credentialWithIdentity:certificates:persistence:",
                        identity, certs, 1));
      });
    } else {
      complete(completion, kReject, nullptr);
    }
    release(holder);
    return;
  }

  std::string scheme;
  if (method == "NSURLAuthenticationMethodHTTPBasic" || method == "NSURLAuthenticationMethodDefault")
    scheme = "basic";
  else if (method == "NSURLAuthenticationMethodHTTPDigest")
    scheme = "digest";
  else if (method == "NSURLAuthenticationMethodNTLM")
    scheme = "ntlm";
  else if (method == "NSURLAuthenticationMethodNegotiate")
    scheme = "negotiate";
  if (scheme.empty()) {
    complete(completion, kDefault, nullptr);
    return;
  }
  platform::AuthRequest r;
  r.Host = host;
  r.Port = port;
  r.Realm = stringFromNS(sendID(space, "realm"));
  r.Scheme = scheme;
  r.IsProxy = proxy;
  platform::AuthResponse a = h->AuthRequested(r);
  if (a.Default) {
    complete(completion, kDefault, nullptr);
  } else if (!a.Username.empty() || !a.Password.empty()) {
    withPool([&] {
      complete(completion, kUseCredential,
               sendID(reinterpret_cast<id>(objcClass("NSURLCredential")), "credentialWithUser:password:persistence:",
                      nsString(a.Username), nsString(a.Password), 1));
    });
  } else {
    complete(completion, kReject, nullptr);
  }
}

}  // namespace ruvo::darwin
