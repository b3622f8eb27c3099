// Foundation's value classes over our Objective-C runtime, toll-free bridged
// with the CoreFoundation functions of corefoundation.h.
//
// Classes: NSString, NSArray/NSMutableArray, NSDictionary/NSMutableDictionary,
// NSSet, NSNumber (and the boolean class behind kCFBooleanTrue/False), NSData,
// NSAttributedString/NSMutableAttributedString, NSError.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "compat/foundation/corefoundation.h"
#include "compat/objc/runtime.h"

extern "C" {
// The user-info key of an error's description; set by the first use of the
// classes (Install or any CF function).
extern id NSLocalizedDescriptionKey;
}

namespace compat::foundation {

inline constexpr const char* kFoundationPath = "/System/Library/Frameworks/Foundation.framework/Foundation";
inline constexpr const char* kCoreFoundationPath =
    "/System/Library/Frameworks/CoreFoundation.framework/CoreFoundation";

// NSUTF8StringEncoding.
inline constexpr unsigned long kNSUTF8StringEncoding = 4;

// Defines the classes and enters the Foundation and CoreFoundation symbols
// into the loader shim. Safe to call from any thread, any number of times.
// The C functions and classes work without it; the shim tables need it.
void Install();

// Registers (or replaces) a symbol under the CoreFoundation path; the layers
// that add CoreFoundation functions of their own (run loop) use it.
void RegisterCoreFoundationSymbol(const std::string& name, void* address);

// For C++ callers: a new NSString that the caller releases (null for bytes
// that are not valid UTF-8), and the UTF-8 text of a string object.
id NewString(std::string_view utf8);
std::string StringText(id str);

// Calls hook with the name whenever an observer of that notification is
// added to any centre: the layer that delivers it starts watching then.
void OnObserved(void (*hook)(const std::string& name));

// What the system does when an Apple event arrives: calls the handler that
// NSAppleEventManager holds for the class and id with a new event and a new
// reply descriptor, and answers the reply (autoreleased); nil when no
// handler is set.
id DispatchAppleEvent(uint32_t eventClass, uint32_t eventID);

}  // namespace compat::foundation
