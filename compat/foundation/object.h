// Inside the Foundation layer: every object is an Objective-C object whose one
// field points at a C++ value (Impl). Class definitions, the casts from CF
// references and the typed message send live here.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "compat/foundation/corefoundation.h"
#include "compat/objc/runtime.h"

namespace compat::foundation {

struct Impl {
  virtual ~Impl() = default;
};

struct Box {
  Class isa;
  Impl* impl;
};

enum TypeID : CFTypeID {
  kOtherTypeID = 1,
  kStringTypeID = 7,
  kArrayTypeID = 19,
  kDictionaryTypeID = 18,
  kSetTypeID = 17,
  kNumberTypeID = 22,
  kBooleanTypeID = 21,
  kDataTypeID = 20,
  kAttributedStringTypeID = 31,
  kErrorTypeID = 40,
};

// An object in static storage, so that its address is a constant (exported
// constants such as kCFBooleanTrue); its class and value are given at
// start-up, and its class ignores retain and release.
struct StaticObject {
  objc_object_header header{1};
  Box box{nullptr, nullptr};
};

struct Classes {
  Class constantString, string, array, mutableArray, dictionary, mutableDictionary, set, number, boolean, data, attributed,
      mutableAttributed, error, url, date, notification, notificationCenter, distributedCenter, userDefaults,
      appleEventManager, appleEventDescriptor;
};

// The classes, defined on first use.
const Classes& classes();

inline Impl* implOf(const void* obj) { return static_cast<const Box*>(obj)->impl; }

// Allocates (not yet registered) a class whose instances hold one Impl,
// deleted at dealloc; the other layers define their object classes with it.
// super is the root class or a class defined here. A class below a boxed
// one keeps the dealloc it inherits: a dealloc a class is given of its own
// deletes the Impl itself (or sends dealloc to its superclass).
Class defineClass(const char* name, Class super);

// Gives a static string object its class and text (once, at start-up).
void initConstantString(StaticObject& obj, const char* text);

// A new object of cls (retain count one) owning impl.
id makeObject(Class cls, Impl* impl);

[[noreturn]] void fail(const char* what, const void* obj);

// The C++ value of a CF reference of the expected kind; stops the program
// with the object named when it is null or of another kind.
template <typename T>
T& as(const void* obj, const char* what) {
  T* t = obj ? dynamic_cast<T*>(implOf(obj)) : nullptr;
  if (!t) fail(what, obj);
  return *t;
}

template <typename R, typename... A>
R send(const void* obj, SEL sel, A... args) {
  return reinterpret_cast<R (*)(const void*, SEL, A...)>(objc_msgSend)(obj, sel, args...);
}

// Adds an instance (or, with meta, class) method; types is its encoding.
template <typename F>
void method(Class cls, const char* sel, F fn, const char* types, bool meta = false) {
  Class target = meta ? object_getClass(reinterpret_cast<id>(cls)) : cls;
  class_replaceMethod(target, sel_registerName(sel), reinterpret_cast<IMP>(fn), types);
}

struct StringImpl : Impl {
  std::u16string u16;
  explicit StringImpl(std::u16string s) : u16(std::move(s)) {}
  StringImpl(std::u16string s, std::string utf8);
  // The text as UTF-8 (unpaired surrogates as U+FFFD), made once.
  const std::string& utf8() const;

 private:
  // Set once utf8_ holds the text; a string made from UTF-8 starts with it.
  mutable std::atomic<bool> ready_{false};
  mutable std::string utf8_;
};

struct ArrayImpl : Impl {
  CFArrayCallBacks cb{};
  std::vector<const void*> items;
  ArrayImpl(const CFArrayCallBacks* callbacks);
  ArrayImpl(const ArrayImpl& o);
  ~ArrayImpl() override;
  void append(const void* v);
};

// Keys kept once each, in entry order, compared with the key callbacks.
struct HashedImpl : Impl {
  CFDictionaryKeyCallBacks kcb{};
  std::vector<const void*> keys;
  std::vector<CFHashCode> hashes;
  explicit HashedImpl(const CFDictionaryKeyCallBacks* callbacks);
  HashedImpl(const HashedImpl& o);
  ~HashedImpl() override;
  CFHashCode hashOf(const void* key) const;
  // Index of key, or -1.
  long find(const void* key) const;
  // Adds key (retained) unless present; answers its index.
  size_t add(const void* key);
};

struct SetImpl : HashedImpl {
  using HashedImpl::HashedImpl;
};

struct DictImpl : HashedImpl {
  CFDictionaryValueCallBacks vcb{};
  std::vector<const void*> values;  // parallel to keys
  DictImpl(const CFDictionaryKeyCallBacks* k, const CFDictionaryValueCallBacks* v);
  DictImpl(const DictImpl& o);
  ~DictImpl() override;
  const void* get(const void* key) const;
  void set(const void* key, const void* value);
};

struct NumberImpl : Impl {
  CFNumberType type = kCFNumberSInt64Type;
  bool isFloat = false;
  int64_t i = 0;
  double d = 0;
};

struct DataImpl : Impl {
  std::vector<uint8_t> bytes;
  ~DataImpl() override;  // keeps a large buffer for the next data object
};

struct AttributedImpl : Impl {
  struct Run {
    CFIndex length;
    id attrs;  // an NSDictionary, retained
  };
  id string = nullptr;  // an NSString, retained
  std::vector<Run> runs;
  AttributedImpl() = default;
  AttributedImpl(const AttributedImpl& o);
  ~AttributedImpl() override;
};

struct ErrorImpl : Impl {
  id domain = nullptr;  // retained
  long code = 0;
  id userInfo = nullptr;  // retained
  ~ErrorImpl() override;
};

struct URLImpl : Impl {
  std::string text;    // the whole URL
  std::string scheme;  // lower case, without the colon
};

struct DateImpl : Impl {
  double since1970 = 0;  // seconds
};

struct NotificationImpl : Impl {
  id name = nullptr;    // retained
  id object = nullptr;  // retained
  ~NotificationImpl() override;
};

// Observers are not retained, as with the real centre; each entry keeps its
// name (retained) or none for every name.
struct CenterImpl : Impl {
  struct Observer {
    id observer;
    SEL selector;
    id name;
    id object;
  };
  std::mutex mu;
  std::vector<Observer> observers;
  ~CenterImpl() override;
};

struct AppleEventDescriptorImpl : Impl {
  int32_t value = 0;
  std::vector<std::pair<uint32_t, id>> params;  // retained
  ~AppleEventDescriptorImpl() override;
};

// A new immutable dictionary with CF-object callbacks.
id newDictionary(const void** keys, const void** values, size_t n);
// A new NSString (+1) of UTF-16 text.
id newString16(std::u16string s);

// Definitions of each family's classes and methods, called once by classes().
void defineStrings(Classes& c);
void defineCollections(Classes& c);
void defineValues(Classes& c);
void defineSystem(Classes& c);

}  // namespace compat::foundation
