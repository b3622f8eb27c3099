// Launch Services' URL-scheme handlers over the desktop's default
// applications (launchservices.cpp).
#pragma once

#include <string>

#include "compat/foundation/corefoundation.h"
#include "compat/system/security.h"

extern "C" {

enum : OSStatus {
  kLSParamErr = -50,
  kLSApplicationNotFoundErr = -10814,
  kLSUnknownErr = -10810,
};

// Makes the desktop entry whose id is bundleID (without ".desktop") the
// default handler of x-scheme-handler/<scheme, lower case>.
OSStatus LSSetDefaultHandlerForURLScheme(CFStringRef scheme, CFStringRef bundleID);
// The default handler's desktop-file id without ".desktop" (+1), or null.
CFStringRef LSCopyDefaultHandlerForURLScheme(CFStringRef scheme);
}

namespace compat::system {

// RFC 3986: a letter, then letters, digits, "+", "-" and ".".
bool ValidScheme(const std::string& scheme);

// Enters the functions under the CoreServices path; called by Install.
void InstallLaunchServices();

}  // namespace compat::system
