// Keychain generic passwords over the desktop's secret service (libsecret:
// attributes service and account, the label given, binary values). Without
// a secret service on the session bus the items live in one file of mode
// 0600 in a folder of mode 0700 under XDG_DATA_HOME; a file that is not the
// user's own or is readable by others is refused, never read. Once a
// secret service answers, the file's items move into it and the file goes.
#pragma once

#include <string>

#include "compat/foundation/corefoundation.h"

extern "C" {

typedef int32_t OSStatus;

enum : OSStatus {
  errSecSuccess = 0,
  errSecIO = -36,
  errSecParam = -50,
  errSecNotAvailable = -25291,
  errSecDuplicateItem = -25299,
  errSecItemNotFound = -25300,
  errSecInteractionNotAllowed = -25308,
};

extern const CFStringRef kSecClass;
extern const CFStringRef kSecClassGenericPassword;
extern const CFStringRef kSecAttrService;
extern const CFStringRef kSecAttrAccount;
extern const CFStringRef kSecAttrLabel;
extern const CFStringRef kSecValueData;
extern const CFStringRef kSecReturnData;
extern const CFStringRef kSecMatchLimit;
extern const CFStringRef kSecMatchLimitOne;
// Identity queries (kSecClassIdentity, kSecReturnRef true) answer the
// identities of the installed lister (SetIdentityLister); none without one.
extern const CFStringRef kSecClassIdentity;
extern const CFStringRef kSecReturnRef;
extern const CFStringRef kSecMatchLimitAll;

// Generic passwords only; service and account name the item.
OSStatus SecItemAdd(CFDictionaryRef attributes, CFTypeRef* result);
// With kSecReturnData true, *result is a new CFData of the value.
OSStatus SecItemCopyMatching(CFDictionaryRef query, CFTypeRef* result);
// Replaces the value (kSecValueData) of the item; its label stays.
OSStatus SecItemUpdate(CFDictionaryRef query, CFDictionaryRef attributes);
OSStatus SecItemDelete(CFDictionaryRef query);
// The text of a status; never names an item or its value. A new reference.
CFStringRef SecCopyErrorMessageString(OSStatus status, void* reserved);

}  // extern "C"

namespace compat::system {

inline constexpr const char* kSecurityPath = "/System/Library/Frameworks/Security.framework/Security";

void InstallSecurity();

// The fallback file's path ($XDG_DATA_HOME/ruvo/secrets/items).
std::string SecretsFilePath();

// The client identities an identity query answers: a new array of
// SecIdentity objects, or null when there are none.
using IdentityLister = CFArrayRef (*)();
void SetIdentityLister(IdentityLister lister);

}  // namespace compat::system
