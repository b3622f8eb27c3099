// The Objective-C runtime bridge: loading of the system libraries and
// symbols, cached selector and class lookup, message sends (word sends,
// typed sends, super sends), autorelease pools, conversions between the
// program's values and Foundation objects, blocks, NSError texts and the
// definition of classes whose methods are the program's functions.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"

extern "C" {
typedef struct objc_object* id;
typedef const struct objc_selector* SEL;
typedef struct objc_class* Class;
}

namespace ruvo::darwin {

using Bytes = std::vector<uint8_t>;

struct NSPoint {
  double X = 0, Y = 0;
};
struct NSSize {
  double Width = 0, Height = 0;
};
struct NSRect {
  NSPoint Origin;
  NSSize Size;
};

// The first argument of a super send.
struct objcSuper {
  id receiver;
  Class superClass;
};

// The first two integer result registers of a word send.
struct Words {
  uintptr_t r0 = 0, r1 = 0;
};

// ---- loading ----

// Opens the libraries and binds the symbols, once per process; a second
// caller waits for the first and then returns.
void load();
void* mustDlopen(const std::string& path);
void* mustDlsym(void* handle, const std::string& name);
// The exported constant object of that name, nil when missing.
id constString(void* handle, const char* name);
// AppKit's constant of that name, or a string of the name when missing.
id appKitString(const char* name);

// Library handles kept by load.
extern void* objcLib;
extern void* foundationLib;
extern void* coreFoundationLib;
extern void* coreGraphicsLib;
extern void* appKitLib;
extern void* webKitLib;
extern void* carbonLib;
extern void* coreServicesLib;

// The send entry points bound by load. The stret variants carry results
// that the x86_64 convention returns through memory (NSRect).
extern void (*msgSend)();
extern void (*msgSendSuper)();
extern void (*msgSendStret)();
extern void (*msgSendSuperStret)();
// pthread_main_np, bound by load.
extern int (*pthreadMainNP)();

// ---- lookup ----

SEL sel(std::string_view name);
// The class of that name; stops the program when there is none.
Class objcClass(std::string_view name);
// The same class as an object, to send class messages to.
inline id cls(std::string_view name) { return reinterpret_cast<id>(objcClass(name)); }
bool hasClass(std::string_view name);
Class superclass(std::string_view name);

// ---- sends ----

inline constexpr size_t kMaxSendWords = 10;
inline constexpr size_t kMaxSuperWords = 8;
inline constexpr size_t kMaxBlockWords = 7;

template <typename T>
uintptr_t word(T v) {
  if constexpr (std::is_same_v<T, bool>)
    return v ? 1 : 0;
  else if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>)
    return reinterpret_cast<uintptr_t>(v);
  else
    return static_cast<uintptr_t>(v);
}

uintptr_t boolArg(bool b);

// objc_msgSend with at most 10 word arguments; further ones are not passed.
Words sendSel(id obj, SEL s, std::initializer_list<uintptr_t> args);

template <typename... A>
Words send(id obj, std::string_view name, A... args) {
  return sendSel(obj, sel(name), {word(args)...});
}
template <typename... A>
bool sendBool(id obj, std::string_view name, A... args) {
  return (send(obj, name, args...).r0 & 0xff) != 0;
}
template <typename... A>
int64_t sendInt(id obj, std::string_view name, A... args) {
  return static_cast<int64_t>(send(obj, name, args...).r0);
}
template <typename... A>
id sendID(id obj, std::string_view name, A... args) {
  return reinterpret_cast<id>(send(obj, name, args...).r0);
}

// Results the x86_64 convention returns through memory.
template <typename R>
constexpr bool memoryResult() {
  if constexpr (std::is_class_v<R>)
    return sizeof(R) > 16;
  else
    return false;
}
template <typename R>
inline constexpr bool kMemoryResult = memoryResult<R>();

// objc_msgSend under one exact C signature: structure and floating-point
// arguments and results.
template <typename R, typename... A>
R sendTyped(id obj, SEL s, A... args) {
  if constexpr (kMemoryResult<R>) {
    R out{};
    if (!obj) return out;
    reinterpret_cast<void (*)(R*, id, SEL, A...)>(msgSendStret)(&out, obj, s, args...);
    return out;
  } else {
    return reinterpret_cast<R (*)(id, SEL, A...)>(msgSend)(obj, s, args...);
  }
}

// The super record of obj for the class named (the run-time-defined class
// whose method is running): the search starts at that class's superclass.
objcSuper superOf(id obj, std::string_view className);
// objc_msgSendSuper with at most 8 word arguments.
uintptr_t sendSuper(id obj, std::string_view className, SEL s, std::initializer_list<uintptr_t> args);
void sendSuperSize(id obj, std::string_view className, SEL s, double width, double height);
id sendSuperPoint(id obj, std::string_view className, SEL s, double x, double y);

bool respondsTo(id obj, std::string_view name);
id retain(id obj);
void release(id obj);
// A new object of the class ("alloc" then "init"), owned by the caller.
id alloc(std::string_view className);

// Runs fn inside an autorelease pool pushed and popped on this thread.
void withPool(const std::function<void()>& fn);

// ---- conversions (objects returned are autoreleased) ----

// Nil when the bytes are not valid UTF-8; the empty text is an empty string.
id nsString(std::string_view text);
// The empty text for nil; NUL characters inside are kept.
std::string stringFromNS(id s);
id nsData(const Bytes& b);
// Absent for nil; present and empty for an empty NSData.
std::optional<Bytes> bytesFromNS(id d);
id nsURL(std::string_view text);
id fileURL(std::string_view path);
// A file-reference URL turned into its file path URL; anything else, and a
// reference that does not resolve, unchanged.
Bytes filePathURLBytes(const Bytes& in);
id nsArray(const std::vector<id>& items);
std::vector<id> arrayItems(id array);
id nsNumberInt(int64_t v);
id nsBool(bool b);

// The text of an NSError (none for nil): a page's exception message when the
// user info carries one, else the localized description.
base::Error nsError(id err);

// ---- type encodings ----

template <typename T>
std::string encode();

namespace detail {
template <typename T>
struct Enc {
  static std::string get() {
    if constexpr (std::is_void_v<T>) return "v";
    else if constexpr (std::is_same_v<T, id>) return "@";
    else if constexpr (std::is_same_v<T, SEL>) return ":";
    else if constexpr (std::is_same_v<T, Class>) return "#";
    else if constexpr (std::is_same_v<T, bool>) return "B";
    else if constexpr (std::is_same_v<T, double>) return "d";
    else if constexpr (std::is_same_v<T, float>) return "f";
    else if constexpr (std::is_same_v<T, NSPoint>) return "{NSPoint=dd}";
    else if constexpr (std::is_same_v<T, NSSize>) return "{NSSize=dd}";
    else if constexpr (std::is_same_v<T, NSRect>) return "{NSRect={NSPoint=dd}{NSSize=dd}}";
    else if constexpr (std::is_pointer_v<T>) return "^" + Enc<std::remove_cv_t<std::remove_pointer_t<T>>>::get();
    else if constexpr (std::is_integral_v<T>) {
      constexpr bool s = std::is_signed_v<T>;
      if constexpr (sizeof(T) == 8) return s ? "q" : "Q";
      else if constexpr (sizeof(T) == 4) return s ? "i" : "I";
      else if constexpr (sizeof(T) == 2) return s ? "s" : "S";
      else return s ? "c" : "C";
    } else {
      static_assert(sizeof(T) == 0, "no Objective-C type encoding for this type");
    }
  }
};
}  // namespace detail

template <typename T>
std::string encode() {
  return detail::Enc<T>::get();
}

// ---- blocks ----

// A block in the published layout; the first argument of its invoke
// function is the block itself.
using Block = void*;

namespace detail {
struct BlockHeader {
  void* isa;
  int32_t flags;
  int32_t reserved;
  void (*invoke)();
  const void* descriptor;
};
void* newBlockMemory(size_t size, void (*invoke)(), const void* descriptor);
struct BlockDescriptor {
  unsigned long reserved;
  unsigned long size;
  void (*copy)(void*, const void*);
  void (*dispose)(const void*);
  const char* signature;
};
template <typename R, typename... A>
struct BlockOf {
  BlockHeader h;
  std::function<R(Block, A...)>* fn;
  static R invoke(BlockOf* self, A... args) { return (*self->fn)(self, args...); }
  static void copy(void* dst, const void* src) {
    auto* d = static_cast<BlockOf*>(dst);
    d->fn = new std::function<R(Block, A...)>(*static_cast<const BlockOf*>(src)->fn);
  }
  static void dispose(const void* b) { delete static_cast<const BlockOf*>(b)->fn; }
  static const BlockDescriptor* descriptor() {
    static const std::string sig = encode<R>() + "@" + (encode<A>() + ... + std::string());
    static const BlockDescriptor d{0, sizeof(BlockOf), copy, dispose, sig.c_str()};
    return &d;
  }
};
}  // namespace detail

// A heap block with one reference whose invoke calls fn with the block and
// the block's arguments. The maker releases it (_Block_release) after the
// system call that takes it.
template <typename R, typename... A, typename F>
Block newBlock(F fn) {
  using B = detail::BlockOf<R, A...>;
  auto* b = static_cast<B*>(detail::newBlockMemory(sizeof(B), reinterpret_cast<void (*)()>(&B::invoke),
                                                   B::descriptor()));
  b->fn = new std::function<R(Block, A...)>(std::move(fn));
  return b;
}

// Calls a block with at most 7 word arguments (further ones are not passed)
// and answers the first two result words.
Words callBlock(Block b, std::initializer_list<uintptr_t> args);
Block blockCopy(Block b);
void blockRelease(Block b);

// ---- class definition ----

struct MethodDef {
  SEL selector = nullptr;
  void (*body)() = nullptr;
  std::string types;
};

// A method definition from a body whose first parameters are the receiver
// and the selector; the type string follows from its signature.
template <typename R, typename... A>
MethodDef method(std::string_view selector, R (*body)(id, SEL, A...)) {
  std::string types = encode<R>();
  types += "@:";
  (types.append(encode<A>()), ...);
  return MethodDef{sel(selector), reinterpret_cast<void (*)()>(body), std::move(types)};
}

// Defines and registers a class; any failure stops the program.
Class classDef(const std::string& name, const std::string& superclassName,
               const std::vector<std::string>& protocolNames, const std::vector<MethodDef>& methods);

// Stops the program with the message.
[[noreturn]] void fatal(const std::string& message);

}  // namespace ruvo::darwin
