/*
 * Defines the Objective-C classes that stand behind the CF types and implements the CF calls that
 * work on any type. A CF reference is an object pointer, and the object carries a Box whose impl
 * points to its C++ value. classes() builds the class table on first use, and Install does that
 * and then publishes functions and constants under the framework paths for lookup by name. Retain
 * and release go to the Objective-C runtime, hash and equality are sent as messages to the object,
 * and the callback tables lead containers back to these same functions.
 */
#include "compat/foundation/object.h"

#include <cstdio>
#include <cstdlib>

#include "compat/foundation/foundation.h"
#include "compat/objc/dl.h"

namespace compat::foundation {
namespace {

// Runs when the last reference goes. The object owns its value, so that is deleted first, and
// object_dispose comes last because it frees the Box itself.
void deallocBoxed(id self, SEL) {
  delete reinterpret_cast<Box*>(self)->impl;
  reinterpret_cast<Box*>(self)->impl = nullptr;
  object_dispose(self);
}

}  // namespace

// The class comes back unregistered, so the caller can still add methods and must then register
// it. A name that is already taken stops the program.
Class defineClass(const char* name, Class super) {
  Class c = objc_allocateClassPair(super, name, 0);
  if (!c) {
    std::fprintf(stderr, "foundation: cannot define class %s\n", name);
    std::abort();
  }
  // Makes room for the Box in each instance, which makeObject writes to without checking.
  class_setInstanceSize(c, sizeof(Box));
  // The first boxed class on a chain frees the value. Below it a class
  // inherits its ancestors' dealloc, so one an ancestor has of its own (a
  // window's, a view's, a layer's) runs for its subclasses too, also when
  // the ancestor is given it after the subclass is defined.
  static const SEL dealloc = sel_registerName("dealloc");
  // For example NSArray still finds NSObject's dealloc and gets deallocBoxed, while NSMutableArray
  // finds the one on NSArray and is left to inherit it.
  if (!super || class_getMethodImplementation(super, dealloc) ==
                    class_getMethodImplementation(objc_getClass("NSObject"), dealloc))
    method(c, "dealloc", deallocBoxed, "v16@0:8");
  return c;
}

// The static makes this run once, with other threads waiting for it, and the table is kept for the
// life of the process. Entering it again while it runs is undefined, so the define functions must
// not call CFRetain, CFRelease, CFHash or anything else here that begins with classes().
const Classes& classes() {
  static const Classes* c = [] {
    auto* out = new Classes;
    Class root = objc_getClass("NSObject");
    out->string = defineClass("NSString", root);
    out->constantString = defineClass("__NSCFConstantString", out->string);
    out->array = defineClass("NSArray", root);
    out->mutableArray = defineClass("NSMutableArray", out->array);
    out->dictionary = defineClass("NSDictionary", root);
    out->mutableDictionary = defineClass("NSMutableDictionary", out->dictionary);
    out->set = defineClass("NSSet", root);
    out->number = defineClass("NSNumber", root);
    out->boolean = defineClass("__NSCFBoolean", out->number);
    out->data = defineClass("NSData", root);
    out->attributed = defineClass("NSAttributedString", root);
    out->mutableAttributed = defineClass("NSMutableAttributedString", out->attributed);
    out->error = defineClass("NSError", root);
    out->url = defineClass("NSURL", root);
    out->date = defineClass("NSDate", root);
    out->notification = defineClass("NSNotification", root);
    out->notificationCenter = defineClass("NSNotificationCenter", root);
    out->distributedCenter = defineClass("NSDistributedNotificationCenter", out->notificationCenter);
    out->userDefaults = defineClass("NSUserDefaults", root);
    out->appleEventManager = defineClass("NSAppleEventManager", root);
    out->appleEventDescriptor = defineClass("NSAppleEventDescriptor", root);
    // Methods are added once the whole table is filled and before any class is registered.
    defineStrings(*out);
    defineCollections(*out);
    defineValues(*out);
    defineSystem(*out);
    // Superclasses stand before their subclasses. A class added above must be listed here too, or
    // it stays unregistered.
    for (Class k : {out->string, out->constantString, out->array, out->mutableArray, out->dictionary, out->mutableDictionary, out->set,
                    out->number, out->boolean, out->data, out->attributed, out->mutableAttributed, out->error,
                    out->url, out->date, out->notification, out->notificationCenter, out->distributedCenter,
                    out->userDefaults, out->appleEventManager, out->appleEventDescriptor})
      objc_registerClassPair(k);
    return out;
  }();
  return *c;
}

// Takes over impl, which dealloc deletes later, and gives the caller one reference. cls must come
// from defineClass, or the instance has no room for the Box.
id makeObject(Class cls, Impl* impl) {
  id obj = class_createInstance(cls, 0);
  reinterpret_cast<Box*>(obj)->impl = impl;
  return obj;
}

// Does not return. what completes the sentence "is not a", and obj must be null or a live object
// because its class name is read.
void fail(const char* what, const void* obj) {
  std::fprintf(stderr, "CoreFoundation: %p (%s) is not a %s\n", obj,
               obj ? object_getClassName(reinterpret_cast<id>(const_cast<void*>(obj))) : "NULL", what);
  // abort need not flush streams, so the message is pushed out first.
  std::fflush(stderr);
  std::abort();
}

namespace {

// Container callbacks get an allocator as their first argument. These two drop it and pass the
// object on.
const void* typeRetain(CFAllocatorRef, const void* v) { return CFRetain(v); }
void typeRelease(CFAllocatorRef, const void* v) { CFRelease(v); }

}  // namespace

void RegisterCoreFoundationSymbol(const std::string& name, void* address) {
  objc::RegisterSymbol(kCoreFoundationPath, name, address);
}

void Install() {
  static std::once_flag once;
  // Later calls do nothing, and a call made during the first waits until it is done. The classes
  // come before the symbols, so a function found by name has them ready.
  std::call_once(once, [] {
    classes();
    objc::HideLibrary(kFoundationPath, false);
// The name registered is the spelling of the function itself, so the two cannot drift apart. A new
// CF function has to be added to this list before it can be looked up.
#define SYM(name) RegisterCoreFoundationSymbol(#name, reinterpret_cast<void*>(&name))
// For variables it is the address of the variable that is registered, so whoever looks up
// kCFBooleanTrue reads through it once to get the object.
#define CSYM(name) RegisterCoreFoundationSymbol(#name, const_cast<void*>(static_cast<const void*>(&name)))
    SYM(CFRetain);
    SYM(CFRelease);
    SYM(CFGetRetainCount);
    SYM(CFHash);
    SYM(CFEqual);
    SYM(CFGetTypeID);
    SYM(CFStringGetTypeID);
    SYM(CFStringCreateWithCharacters);
    SYM(CFStringCreateWithBytes);
    SYM(CFStringCreateWithCString);
    SYM(CFStringGetLength);
    SYM(CFStringGetCharacters);
    SYM(CFStringGetCString);
    SYM(CFStringGetMaximumSizeForEncoding);
    SYM(CFArrayGetTypeID);
    SYM(CFArrayCreate);
    SYM(CFArrayGetCount);
    SYM(CFArrayGetValueAtIndex);
    SYM(CFDictionaryGetTypeID);
    SYM(CFDictionaryCreate);
    SYM(CFDictionaryGetCount);
    SYM(CFDictionaryGetValue);
    SYM(CFDictionaryGetValueIfPresent);
    SYM(CFDictionaryGetKeysAndValues);
    SYM(CFDictionaryCreateMutable);
    SYM(CFDictionarySetValue);
    SYM(CFSetGetTypeID);
    SYM(CFSetCreate);
    SYM(CFSetGetCount);
    SYM(CFSetContainsValue);
    SYM(CFSetGetValues);
    SYM(CFNumberGetTypeID);
    SYM(CFNumberCreate);
    SYM(CFNumberGetType);
    SYM(CFNumberIsFloatType);
    SYM(CFNumberGetValue);
    SYM(CFBooleanGetTypeID);
    SYM(CFBooleanGetValue);
    SYM(CFDataGetTypeID);
    SYM(CFDataCreate);
    SYM(CFDataGetLength);
    SYM(CFDataGetBytePtr);
    SYM(CFAttributedStringGetTypeID);
    SYM(CFAttributedStringCreate);
    SYM(CFAttributedStringCreateMutableCopy);
    SYM(CFAttributedStringGetString);
    SYM(CFAttributedStringGetLength);
    SYM(CFAttributedStringGetAttributes);
    SYM(CFAttributedStringGetAttribute);
    SYM(CFAttributedStringSetAttribute);
    CSYM(kCFTypeArrayCallBacks);
    CSYM(kCFTypeDictionaryKeyCallBacks);
    CSYM(kCFTypeDictionaryValueCallBacks);
    CSYM(kCFTypeSetCallBacks);
    CSYM(kCFBooleanTrue);
    CSYM(kCFBooleanFalse);
    objc::RegisterSymbol(kFoundationPath, "NSLocalizedDescriptionKey", &NSLocalizedDescriptionKey);
#undef SYM
#undef CSYM
  });
}

}  // namespace compat::foundation

using namespace compat::foundation;

extern "C" {

// In these tables the 0 is the version and the null is the description callback. Keys and sets
// have CFHash as well, since they are searched by hash and then compared.
const CFArrayCallBacks kCFTypeArrayCallBacks = {0, typeRetain, typeRelease, nullptr, CFEqual};
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {0,       typeRetain, typeRelease,
                                                                nullptr, CFEqual,    CFHash};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0, typeRetain, typeRelease, nullptr, CFEqual};
const CFSetCallBacks kCFTypeSetCallBacks = {0, typeRetain, typeRelease, nullptr, CFEqual, CFHash};

CFTypeRef CFRetain(CFTypeRef cf) {
  classes();
  // objc_retain would let a null pass, but here it stops the program, as it does in CFRelease and
  // CFGetTypeID.
  if (!cf) fail("CFType (CFRetain of NULL)", cf);
  return objc_retain(reinterpret_cast<id>(const_cast<void*>(cf)));
}

void CFRelease(CFTypeRef cf) {
  classes();
  if (!cf) fail("CFType (CFRelease of NULL)", cf);
  objc_release(reinterpret_cast<id>(const_cast<void*>(cf)));
}

CFIndex CFGetRetainCount(CFTypeRef cf) {
  return static_cast<CFIndex>(objc_retainCount(reinterpret_cast<id>(const_cast<void*>(cf))));
}

// The class of the object picks the hash. It has to agree with isEqual:, since keys are found by
// the one and confirmed by the other.
CFHashCode CFHash(CFTypeRef cf) {
  classes();
  static SEL s = sel_registerName("hash");
  return send<CFHashCode>(cf, s);
}

Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2) {
  // Also covers two nulls, which count as equal. With one null the answer is false, and no message
  // is sent.
  if (cf1 == cf2) return true;
  classes();
  if (!cf1 || !cf2) return false;
  static SEL s = sel_registerName("isEqual:");
  // The class of cf1 decides, so isEqual: has to give the same answer with the two swapped.
  return send<bool>(cf1, s, cf2);
}

CFTypeID CFGetTypeID(CFTypeRef cf) {
  if (!cf) fail("CFType (CFGetTypeID of NULL)", cf);
  const Classes& c = classes();
  // Climbs from the object's class to the root and stops at the first class listed. An
  // NSMutableArray matches nothing at first and then NSArray one step up. A boolean is met before
  // its superclass NSNumber, and so keeps its own ID. An NSURL runs off the top and gets
  // kOtherTypeID.
  for (Class k = object_getClass(reinterpret_cast<id>(const_cast<void*>(cf))); k; k = class_getSuperclass(k)) {
    if (k == c.string) return kStringTypeID;
    if (k == c.array) return kArrayTypeID;
    if (k == c.dictionary) return kDictionaryTypeID;
    if (k == c.set) return kSetTypeID;
    if (k == c.boolean) return kBooleanTypeID;
    if (k == c.number) return kNumberTypeID;
    if (k == c.data) return kDataTypeID;
    if (k == c.attributed) return kAttributedStringTypeID;
    if (k == c.error) return kErrorTypeID;
  }
  return kOtherTypeID;
}

}  // extern "C"
