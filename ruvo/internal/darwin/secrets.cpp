/*
 * Stores, reads and deletes secrets in the macOS keychain and swaps one file for another, calling
 * the system frameworks through run-time symbol lookup and Objective-C messages. The first secret
 * operation fills one process-wide table of functions and constants, and later ones share it. Each
 * operation checks the table's load error before it touches a pointer, builds a fresh query inside
 * an autorelease pool, and turns the numeric result into an error through one common function.
 * Results are copied into variables outside the pool, because the Objective-C objects may be gone
 * once it drains. File replacement uses none of this state.
 */
#include "ruvo/internal/darwin/secrets.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "base/os/file.h"
#include "ruvo/internal/darwin/app.h"
#include "ruvo/internal/darwin/cf.h"
#include "ruvo/internal/darwin/loader.h"
#include "ruvo/internal/darwin/objc.h"

namespace ruvo::darwin {
namespace {

// These two codes steer control flow and are not just reported: -25300 sends SetSecret from update
// to add, and -25299 sends it back from add to update.
constexpr int32_t kItemNotFound = -25300;
constexpr int32_t kDuplicateItem = -25299;

struct keychainAPI {
  // Set when the framework could not be loaded. The pointers below are then still null, so callers
  // must test this first.
  base::Error err;
  int32_t (*add)(id, void**) = nullptr;
  int32_t (*copy)(id, void**) = nullptr;
  int32_t (*update)(id, id) = nullptr;
  int32_t (*del)(id) = nullptr;
  void* (*message)(int32_t, void*) = nullptr;
  id cls = nullptr, genericPassword = nullptr, service = nullptr, account = nullptr, label = nullptr,
     valueData = nullptr, returnData = nullptr, matchLimit = nullptr, matchLimitOne = nullptr, cfTrue = nullptr;

  // A new mutable dictionary of class, service and account (autoreleased).
  id query(const std::string& svc, const std::string& acct) const {
    // Service and account together pick out the item, so every operation must start from this same
    // query to reach the same one. Callers add their own keys to the result, which is why each
    // call makes a new dictionary.
    id q = sendID(reinterpret_cast<id>(objcClass("NSMutableDictionary")), "dictionary");
    send(q, "setObject:forKey:", genericPassword, cls);
    send(q, "setObject:forKey:", nsString(svc), service);
    send(q, "setObject:forKey:", nsString(acct), account);
    return q;
  }

  base::Error status(const char* op, int32_t code) const {
    // Not found gets its own error value so that callers can tell it from a real failure with
    // base::Is; DeleteSecret relies on that.
    if (code == kItemNotFound) return platform::ErrSecretNotFound();
    if (code == 0) return {};
    std::string text = "unknown error";
    // The message is a copy owned by this code, so it is released after its text is taken. With no
    // message for the code, "unknown error" stays and the number still identifies the failure, as
    // in "keychain: add: unknown error (OSStatus -50)".
    if (void* m = message(code, nullptr)) {
      text = stringFromNS(reinterpret_cast<id>(m));
      CFRelease(m);
    }
    return base::Errorf("keychain: {}: {} (OSStatus {})", op, text, code);
  }
};

const keychainAPI& keychain() {
  // A function-local static is initialised once even when threads race here. A failed load is kept
  // as well, so it is not retried until the process restarts.
  static keychainAPI api = [] {
    keychainAPI k;
    load();
    void* lib = loaderOpen("/System/Library/Frameworks/Security.framework/Security", 10);
    if (!lib) {
      k.err = base::Wrap(base::Error::New(loaderError()), "cannot load the Security framework");
      return k;
    }
    k.add = reinterpret_cast<decltype(k.add)>(mustDlsym(lib, "SecItemAdd"));
    k.copy = reinterpret_cast<decltype(k.copy)>(mustDlsym(lib, "SecItemCopyMatching"));
    k.update = reinterpret_cast<decltype(k.update)>(mustDlsym(lib, "SecItemUpdate"));
    k.del = reinterpret_cast<decltype(k.del)>(mustDlsym(lib, "SecItemDelete"));
    k.message = reinterpret_cast<decltype(k.message)>(mustDlsym(lib, "SecCopyErrorMessageString"));
    k.cls = constString(lib, "kSecClass");
    k.genericPassword = constString(lib, "kSecClassGenericPassword");
    k.service = constString(lib, "kSecAttrService");
    k.account = constString(lib, "kSecAttrAccount");
    k.label = constString(lib, "kSecAttrLabel");
    k.valueData = constString(lib, "kSecValueData");
    k.returnData = constString(lib, "kSecReturnData");
    k.matchLimit = constString(lib, "kSecMatchLimit");
    k.matchLimitOne = constString(lib, "kSecMatchLimitOne");
    k.cfTrue = constString(coreFoundationLib, "kCFBooleanTrue");
    return k;
  }();
  return api;
}

}  // namespace

base::Error secrets::SetSecret(const std::string& service, const std::string& account, const platform::Bytes& value) {
  const keychainAPI& k = keychain();
  if (k.err) return k.err;
  base::Error out;
  withPool([&] {
    id data = nsData(value);
    id attrs = sendID(reinterpret_cast<id>(objcClass("NSMutableDictionary")), "dictionary");
    // Only the value goes into the changes, so updating an existing item leaves its label alone.
    send(attrs, "setObject:forKey:", data, k.valueData);
    // Update goes first because it covers an item that exists. Only "not found" leads on to the
    // add; success or another failure ends here.
    int32_t st = k.update(k.query(service, account), attrs);
    if (st != kItemNotFound) {
      out = k.status("update", st);
      return;
    }
    id add = k.query(service, account);
    send(add, "setObject:forKey:", data, k.valueData);
    send(add, "setObject:forKey:", nsString(service), k.label);
    st = k.add(add, nullptr);
    // Another writer may create the item between the failed update and the add. The add then
    // reports a duplicate, and a second update puts this value in place.
    if (st == kDuplicateItem)
      out = k.status("update", k.update(k.query(service, account), attrs));
    else
      out = k.status("add", st);
  });
  return out;
}

base::Result<platform::Bytes> secrets::Secret(const std::string& service, const std::string& account) {
  const keychainAPI& k = keychain();
  if (k.err) return k.err;
  base::Result<platform::Bytes> out = platform::Bytes{};
  withPool([&] {
    id q = k.query(service, account);
    send(q, "setObject:forKey:", k.cfTrue, k.returnData);
    send(q, "setObject:forKey:", k.matchLimitOne, k.matchLimit);
    void* result = nullptr;
    // A missing item leaves here as ErrSecretNotFound, and out never carries an empty value for
    // it.
    if (base::Error e = k.status("read", k.copy(q, &result))) {
      out = e;
      return;
    }
    if (!result) {
      out = base::Error::New("keychain: read: no data");
      return;
    }
    auto bytes = bytesFromNS(reinterpret_cast<id>(result));
    // The copy call hands over ownership of the result, so it is released here, after its bytes
    // were copied out.
    CFRelease(result);
    out = bytes ? *bytes : platform::Bytes{};
  });
  return out;
}

base::Error secrets::DeleteSecret(const std::string& service, const std::string& account) {
  const keychainAPI& k = keychain();
  if (k.err) return k.err;
  base::Error out;
  withPool([&] {
    base::Error e = k.status("delete", k.del(k.query(service, account)));
    // Deleting what is not there counts as success, so a repeated delete returns no error.
    if (!base::Is(e, platform::ErrSecretNotFound())) out = e;
  });
  return out;
}

platform::Secrets& Backend::Secrets() {
  static secrets s;
  return s;
}

base::Error Backend::ReplaceFile(const std::string& target, const std::string& replacement) {
  struct stat st;
  // lstat does not follow links, so a dangling link counts as an existing target. A failure other
  // than ENOENT also goes on to the replacement below, which then reports the cause.
  if (lstat(target.c_str(), &st) != 0 && errno == ENOENT) {
    // With no target there is nothing to replace, and a plain rename puts the file in place.
    if (std::rename(replacement.c_str(), target.c_str()) != 0)
      return base::os::NewLinkError("rename", replacement, target, errno);
    return {};
  }
  load();
  base::Error out;
  withPool([&] {
    id fm = sendID(reinterpret_cast<id>(objcClass("NSFileManager")), "defaultManager");
    id err = nullptr;
    bool ok = sendBool(fm, "replaceItemAtURL:withItemAtURL:backupItemName:options:resultingItemURL:error:",
                       fileURL(target), fileURL(replacement), nullptr, 0ul, nullptr, &err);
    if (ok) return;
    std::string cause = "cannot replace the file";
    if (err) {
      // The error object is autoreleased, so its text is copied into a string before the pool
      // drains.
      std::string d = stringFromNS(sendID(err, "localizedDescription"));
      if (!d.empty()) cause = d;
    }
    out = base::Error::WithPayload(base::os::LinkError{"replace", replacement, target},
                                   "replace " + replacement + " " + target + ": " + cause, base::Error::New(cause));
  });
  return out;
}

}  // namespace ruvo::darwin
