// NSString and the CFString functions.
#include <climits>
#include <cstring>
#include <functional>
#include <mutex>
#include <string_view>

#include "base/utf/utf.h"
#include "compat/foundation/foundation.h"
#include "compat/foundation/object.h"

namespace compat::foundation {

StringImpl::StringImpl(std::u16string s, std::string utf8) : u16(std::move(s)), utf8_(std::move(utf8)) {
  ready_.store(true, std::memory_order_relaxed);  // published with the object
}

const std::string& StringImpl::utf8() const {
  if (ready_.load(std::memory_order_acquire)) return utf8_;
  // Strings made from UTF-16 convert on first use, one at a time.
  static std::mutex mu;
  std::lock_guard lock(mu);
  if (!ready_.load(std::memory_order_relaxed)) {
    utf8_ = base::utf::FromUTF16(u16);
    ready_.store(true, std::memory_order_release);
  }
  return utf8_;
}

namespace {

// Valid UTF-8 bytes as a string value; null when they are not valid.
StringImpl* fromUTF8(std::string_view bytes) {
  if (!base::utf::Valid(bytes)) return nullptr;
  return new StringImpl(base::utf::ToUTF16(bytes), std::string(bytes));
}

const StringImpl* implIfString(const void* obj) {
  return obj ? dynamic_cast<const StringImpl*>(implOf(obj)) : nullptr;
}

const StringImpl& str(const void* obj) { return as<StringImpl>(obj, "CFString"); }

// NSString methods. A string made by alloc alone holds no value until an
// init method gives it one; it reads as empty.
const StringImpl& strOrEmpty(id self) {
  static const StringImpl empty{std::u16string()};
  const StringImpl* s = implIfString(self);
  return s ? *s : empty;
}

id initWithBytes(id self, SEL, const void* bytes, unsigned long length, unsigned long encoding) {
  StringImpl* s = nullptr;
  if (encoding == kNSUTF8StringEncoding)
    s = fromUTF8(std::string_view(static_cast<const char*>(bytes), bytes ? length : 0));
  if (!s) {
    objc_release(self);
    return nullptr;
  }
  delete reinterpret_cast<Box*>(self)->impl;
  reinterpret_cast<Box*>(self)->impl = s;
  return self;
}

id stringWithUTF8String(id, SEL, const char* text) {
  if (!text) return nullptr;
  StringImpl* s = fromUTF8(text);
  if (!s) return nullptr;
  return objc_autorelease(makeObject(classes().string, s));
}

const char* utf8String(id self, SEL) { return strOrEmpty(self).utf8().c_str(); }

unsigned long lengthOfBytes(id self, SEL, unsigned long encoding) {
  return encoding == kNSUTF8StringEncoding ? strOrEmpty(self).utf8().size() : 0;
}

unsigned long length(id self, SEL) { return strOrEmpty(self).u16.size(); }

unsigned short characterAtIndex(id self, SEL, unsigned long i) {
  const StringImpl& s = strOrEmpty(self);
  if (i >= s.u16.size()) fail("index inside the string (characterAtIndex:)", self);
  return s.u16[i];
}

bool isEqual(id self, SEL, id other) {
  if (self == other) return true;
  const StringImpl* o = implIfString(other);
  return o && o->u16 == strOrEmpty(self).u16;
}

unsigned long hash(id self, SEL) { return std::hash<std::u16string>()(strOrEmpty(self).u16); }

id copy(id self, SEL) { return objc_retain(self); }
id returnSelf(id self, SEL) { return self; }
void noRelease(id, SEL) {}

}  // namespace

id newString16(std::u16string s) { return makeObject(classes().string, new StringImpl(std::move(s))); }

id NewString(std::string_view utf8) {
  StringImpl* s = fromUTF8(utf8);
  return s ? makeObject(classes().string, s) : nullptr;
}

std::string StringText(id s) { return s ? str(s).utf8() : std::string(); }

void initConstantString(StaticObject& obj, const char* text) {
  const Classes& c = classes();
  if (obj.box.isa) return;
  obj.box.impl = fromUTF8(text);
  obj.box.isa = c.constantString;
}

void defineStrings(Classes& c) {
  method(c.constantString, "retain", returnSelf, "@16@0:8");
  method(c.constantString, "release", noRelease, "v16@0:8");
  method(c.constantString, "autorelease", returnSelf, "@16@0:8");
  method(c.string, "initWithBytes:length:encoding:", initWithBytes, "@40@0:8r^v16Q24Q32");
  method(c.string, "stringWithUTF8String:", stringWithUTF8String, "@24@0:8r*16", true);
  method(c.string, "UTF8String", utf8String, "r*16@0:8");
  method(c.string, "lengthOfBytesUsingEncoding:", lengthOfBytes, "Q24@0:8Q16");
  method(c.string, "length", length, "Q16@0:8");
  method(c.string, "characterAtIndex:", characterAtIndex, "S24@0:8Q16");
  method(c.string, "isEqual:", isEqual, "B24@0:8@16");
  method(c.string, "isEqualToString:", isEqual, "B24@0:8@16");
  method(c.string, "hash", hash, "Q16@0:8");
  method(c.string, "copy", copy, "@16@0:8");
}

}  // namespace compat::foundation

using namespace compat::foundation;

extern "C" {

CFTypeID CFStringGetTypeID(void) { return kStringTypeID; }

CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar* chars, CFIndex numChars) {
  std::u16string s;
  if (chars && numChars > 0) s.assign(reinterpret_cast<const char16_t*>(chars), static_cast<size_t>(numChars));
  return reinterpret_cast<CFStringRef>(newString16(std::move(s)));
}

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex numBytes, CFStringEncoding encoding,
                                    Boolean) {
  if (encoding != kCFStringEncodingUTF8 || numBytes < 0) return nullptr;
  std::string_view b(reinterpret_cast<const char*>(bytes), bytes ? static_cast<size_t>(numBytes) : 0);
  return reinterpret_cast<CFStringRef>(NewString(b));
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* cStr, CFStringEncoding encoding) {
  if (!cStr || encoding != kCFStringEncodingUTF8) return nullptr;
  return reinterpret_cast<CFStringRef>(NewString(cStr));
}

CFIndex CFStringGetLength(CFStringRef s) { return static_cast<CFIndex>(str(s).u16.size()); }

void CFStringGetCharacters(CFStringRef s, CFRange range, UniChar* buffer) {
  const std::u16string& u = str(s).u16;
  if (range.location < 0 || range.length < 0 || static_cast<size_t>(range.location) > u.size() ||
      static_cast<size_t>(range.length) > u.size() - static_cast<size_t>(range.location))
    fail("range inside the string (CFStringGetCharacters)", s);
  if (range.length > 0) std::memcpy(buffer, u.data() + range.location, static_cast<size_t>(range.length) * 2);
}

Boolean CFStringGetCString(CFStringRef s, char* buffer, CFIndex bufferSize, CFStringEncoding encoding) {
  if (encoding != kCFStringEncodingUTF8 || !buffer || bufferSize <= 0) return false;
  const std::string& u8 = str(s).utf8();
  if (u8.size() + 1 > static_cast<size_t>(bufferSize)) return false;
  std::memcpy(buffer, u8.data(), u8.size());
  buffer[u8.size()] = 0;
  return true;
}

CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding) {
  if (encoding != kCFStringEncodingUTF8 || length < 0 || length > (LONG_MAX / 3)) return -1;
  return length * 3;
}

}  // extern "C"
