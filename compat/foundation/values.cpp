// NSNumber (with the boolean singletons), NSData and NSError, with the
// CFNumber, CFBoolean and CFData functions.
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <string_view>

#include <type_traits>
#include <vector>

#include "compat/foundation/foundation.h"
#include "compat/foundation/object.h"

namespace compat::foundation {
namespace {

// Numbers.

template <typename R, typename T>
R ref(T* obj) {
  // CF references point to const types while id does not, so the const has to come off before the
  // pointer can be reinterpreted.
  return reinterpret_cast<R>(const_cast<std::remove_const_t<T>*>(obj));
}

// 2^63, which a double holds exactly. INT64_MAX has no exact double, so range tests compare
// against this bound with < and >= instead.
constexpr double kTwo63 = 9223372036854775808.0;

// d as an integer when it is one exactly.
bool exactInt(double d, int64_t* out) {
  // The range test is written as a negation so that NaN, for which both comparisons are false, is
  // rejected too. It comes before the cast because converting a double outside the int64_t range
  // is undefined. -2^63 passes, 2^63 does not, and 2.5 fails the trunc test.
  if (!(d >= -kTwo63 && d < kTwo63) || d != std::trunc(d)) return false;
  *out = static_cast<int64_t>(d);
  return true;
}

// Equality by value, whatever type the number was created with: an integer 3 equals a double 3.0.
// numberHash has to follow any change made here.
bool sameNumber(const NumberImpl& a, const NumberImpl& b) {
  if (!a.isFloat && !b.isFloat) return a.i == b.i;
  if (a.isFloat && b.isFloat) return a.d == b.d;
  const NumberImpl& f = a.isFloat ? a : b;
  const NumberImpl& n = a.isFloat ? b : a;
  int64_t v;
  // The mixed case compares as integers, since going to double would round. 9007199254740993 (2^53
  // + 1) against 9007199254740992.0 is unequal here, but would look equal after conversion to
  // double.
  return exactInt(f.d, &v) && v == n.i;
}

// Numbers that sameNumber calls equal must hash alike, so a float with an exact integer value
// hashes as that integer: 3.0 and 3 give the same hash, and -0.0 hashes as 0. Fractions,
// infinities and NaN hash as doubles.
size_t numberHash(const NumberImpl& n) {
  int64_t v = n.i;
  if (n.isFloat && !exactInt(n.d, &v)) return std::hash<double>()(n.d);
  return std::hash<int64_t>()(v);
}

// Reads the value at p with the width that type implies and widens it to int64_t or double. The
// result belongs to the caller; an unknown type gives null. p must point to a whole value of that
// type, as nothing here can check it.
NumberImpl* newNumber(CFNumberType type, const void* p) {
  auto* n = new NumberImpl;
  // Kept as passed in, aliases included, because CFNumberGetType hands it back. Arithmetic and
  // comparison look at isFloat instead.
  n->type = type;
  auto integer = [&](int64_t v) { n->i = v; };
  auto real = [&](double v) {
    n->isFloat = true;
    n->d = v;
  };
  switch (type) {
    case kCFNumberSInt8Type:
    case kCFNumberCharType: integer(*static_cast<const int8_t*>(p)); break;
    case kCFNumberSInt16Type:
    case kCFNumberShortType: integer(*static_cast<const int16_t*>(p)); break;
    case kCFNumberSInt32Type:
    case kCFNumberIntType: integer(*static_cast<const int32_t*>(p)); break;
    case kCFNumberSInt64Type:
    case kCFNumberLongType:
    case kCFNumberLongLongType:
    case kCFNumberCFIndexType:
    case kCFNumberNSIntegerType: integer(*static_cast<const int64_t*>(p)); break;
    case kCFNumberFloat32Type:
    case kCFNumberFloatType: real(*static_cast<const float*>(p)); break;
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType:
    case kCFNumberCGFloatType: real(*static_cast<const double*>(p)); break;
    default: delete n; return nullptr;
  }
  return n;
}

// Writes n to out as a T and returns whether nothing was lost. out is written even when the answer
// is false: 2.9 stores 2, and 300 stored as int8_t leaves the low byte, 44.
template <typename T>
bool storeInt(const NumberImpl& n, void* out) {
  int64_t v = n.i;
  bool exact = true;
  if (n.isFloat) {
    if (std::isnan(n.d)) {
      v = 0;
      exact = false;
    } else if (n.d >= kTwo63) {
      // Casting such a double would be undefined, so it is clamped. It can never be exact, as the
      // largest int64_t is below 2^63.
      v = INT64_MAX;
      exact = false;
    } else if (n.d < -kTwo63) {
      v = INT64_MIN;
      exact = false;
    } else {
      v = static_cast<int64_t>(n.d);
      // The cast drops the fraction, so converting back differs just when there was one: 2.9
      // becomes 2, and 2.0 != 2.9.
      exact = static_cast<double>(v) == n.d;
    }
  }
  T t = static_cast<T>(v);
  // memcpy puts no alignment demand on the caller's buffer.
  std::memcpy(out, &t, sizeof t);
  // Widening t again shows whether narrowing changed the value: 44 is not 300.
  return exact && static_cast<int64_t>(t) == v;
}

// The counterpart of storeInt for float and double, also writing out in either case. The integer
// 16777217 stored as a float becomes 16777216 and returns false.
template <typename T>
bool storeReal(const NumberImpl& n, void* out) {
  T t;
  bool exact;
  if (n.isFloat) {
    t = static_cast<T>(n.d);
    // NaN never equals itself, so it needs its own test to count as kept.
    exact = std::isnan(n.d) || static_cast<double>(t) == n.d;
  } else {
    t = static_cast<T>(n.i);
    int64_t back;
    // The way back goes through exactInt because rounding can leave the int64_t range: INT64_MAX
    // becomes 2^63 as a double, and casting that back would be undefined. back is read only after
    // exactInt has set it.
    exact = exactInt(static_cast<double>(t), &back) && back == n.i;
  }
  std::memcpy(out, &t, sizeof t);
  return exact;
}

const NumberImpl& num(const void* obj) { return as<NumberImpl>(obj, "CFNumber"); }

// The result is autoreleased, so callers of the class methods own nothing. They pass fixed types
// that newNumber knows, hence n is not null here.
id numberOf(NumberImpl* n) { return objc_autorelease(makeObject(classes().number, n)); }

id numberWithLongLong(id, SEL, long long v) {
  // newNumber reads through an int64_t pointer, and int64_t may be a different type from long long
  // even at the same width.
  int64_t x = v;
  return numberOf(newNumber(kCFNumberSInt64Type, &x));
}
id numberWithInt(id, SEL, int v) {
  int32_t x = v;
  return numberOf(newNumber(kCFNumberSInt32Type, &x));
}
id numberWithDouble(id, SEL, double v) { return numberOf(newNumber(kCFNumberFloat64Type, &v)); }
// Hands out the shared objects rather than new ones, so two equal booleans are the same pointer
// and there is nothing to autorelease.
id numberWithBool(id, SEL, bool b) { return ref<id>(b ? kCFBooleanTrue : kCFBooleanFalse); }

// Ignores whether the value was exact. Fractions are cut off, NaN gives 0 and doubles beyond the
// range give the nearest int64_t limit.
long long longLongValue(id self, SEL) {
  int64_t v;
  storeInt<int64_t>(num(self), &v);
  return v;
}
// An integer too wide for 32 bits keeps its low bits: 4294967301 gives 5.
int intValue(id self, SEL) {
  int32_t v;
  storeInt<int32_t>(num(self), &v);
  return v;
}
// Goes through the 64-bit value so that 4294967295 comes out whole; -1 wraps to the same number.
unsigned unsignedIntValue(id self, SEL) { return static_cast<unsigned>(longLongValue(self, nullptr)); }
double doubleValue(id self, SEL) {
  double v;
  storeReal<double>(num(self), &v);
  return v;
}
bool boolValue(id self, SEL) {
  const NumberImpl& n = num(self);
  // Tests the stored value without converting it to an integer first, so 0.5 is true.
  return n.isFloat ? n.d != 0 : n.i != 0;
}
bool numberEqual(id self, SEL, id other) {
  if (self == other) return true;
  // The cast yields null for an object of another kind, which makes the answer false. The booleans
  // hold a NumberImpl as well, so true equals the integer 1.
  auto* o = other ? dynamic_cast<NumberImpl*>(implOf(other)) : nullptr;
  return o && sameNumber(num(self), *o);
}
unsigned long numberHashMethod(id self, SEL) { return numberHash(num(self)); }
// Numbers and data do not change once made, so a copy is the same object with one more reference,
// which the caller owns.
id copySelf(id self, SEL) { return objc_retain(self); }
id returnSelf(id self, SEL) { return self; }
void noRelease(id, SEL) {}

// The two booleans live in static storage so that their addresses are
// constants; classes() gives them their class and value.
constinit StaticObject trueObject, falseObject;

// Data.
const DataImpl& data(const void* obj) { return as<DataImpl>(obj, "CFData"); }

// Large buffers (whole frames of pixels, made anew for every frame) are
// kept when their data object goes and reused by the next one of about
// the same size: fresh memory of that size comes from the system as
// untouched pages, and the first write to each costs a page fault, which
// stalls a frame for 100 ms and more on a busy machine. At most two wait.
constexpr size_t kReusedFrom = size_t{1} << 20;
constexpr size_t kKept = 2;
// Guards kept(). Data objects can be made and destroyed on different threads.
std::mutex keptMu;
std::vector<std::vector<uint8_t>>& kept() {
  // Allocated once and never freed, so a data object destroyed while the process exits still finds
  // the list.
  static auto* v = new std::vector<std::vector<uint8_t>>;
  return *v;
}

// A kept buffer with room for n bytes and at most twice that, else none.
std::vector<uint8_t> keptBuffer(size_t n) {
  // Small requests leave before the lock, so they never wait for another thread.
  if (n < kReusedFrom) return {};
  std::lock_guard lock(keptMu);
  auto& k = kept();
  // The upper bound keeps a small request from tying up a much larger buffer. For n of 8 MiB, a
  // capacity of 8 or 16 MiB fits and one of 20 MiB does not.
  for (auto it = k.begin(); it != k.end(); ++it)
    if (it->capacity() >= n && it->capacity() / 2 <= n) {
      std::vector<uint8_t> v = std::move(*it);
      k.erase(it);
      return v;
    }
  return {};
}

// Copies the input, so the caller's memory is not needed afterwards. Null bytes or a zero length
// make an empty object.
DataImpl* newData(const void* bytes, size_t n) {
  auto* d = new DataImpl;
  if (bytes && n) {
    d->bytes = keptBuffer(n);
    // assign replaces whatever an earlier owner left in the buffer. As a kept buffer has capacity
    // for n bytes, this copies without allocating.
    d->bytes.assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + n);
  }
  return d;
}

id dataWithBytes(id cls, SEL, const void* bytes, unsigned long n) {
  return objc_autorelease(makeObject(reinterpret_cast<Class>(cls), newData(bytes, n)));
}
unsigned long dataLength(id self, SEL) { return data(self).bytes.size(); }
// The pointer is borrowed and good only while the object lives. Afterwards a large buffer may
// already hold the bytes of another data object.
const void* dataBytes(id self, SEL) { return data(self).bytes.data(); }
bool dataEqual(id self, SEL, id other) {
  if (self == other) return true;
  auto* o = other ? dynamic_cast<DataImpl*>(implOf(other)) : nullptr;
  return o && o->bytes == data(self).bytes;
}
unsigned long dataHash(id self, SEL) {
  auto& b = data(self).bytes;
  // Hashes the whole contents, embedded zero bytes included, in keeping with dataEqual. The view
  // avoids a copy.
  return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

// Errors.
const ErrorImpl& error(id obj) { return as<ErrorImpl>(obj, "NSError"); }

id errorWithDomain(id cls, SEL, id domain, long code, id userInfo) {
  auto* e = new ErrorImpl;
  // The error holds its own references to domain and userInfo; ~ErrorImpl gives them back.
  e->domain = objc_retain(domain);
  e->code = code;
  e->userInfo = objc_retain(userInfo);
  return objc_autorelease(makeObject(reinterpret_cast<Class>(cls), e));
}
id errorDomain(id self, SEL) { return error(self).domain; }
long errorCode(id self, SEL) { return error(self).code; }
id errorUserInfo(id self, SEL) { return error(self).userInfo; }
// A description stored in userInfo wins. Otherwise the text is built from domain and code, so
// domain D with code 4 ends in "(D error 4.)".
id localizedDescription(id self, SEL) {
  const ErrorImpl& e = error(self);
  if (e.userInfo) {
    static SEL objectForKey = sel_registerName("objectForKey:");
    if (id d = send<id>(e.userInfo, objectForKey, NSLocalizedDescriptionKey)) return d;
  }
  std::string text = "The operation couldn\u2019t be completed. (" + StringText(e.domain) + " error " +
                     std::to_string(e.code) + ".)";
  return objc_autorelease(NewString(text));
}

}  // namespace

// Passes a large buffer on to keptBuffer instead of freeing it. Capacity decides, not size,
// because a reused buffer can be larger than its contents.
DataImpl::~DataImpl() {
  if (bytes.capacity() < kReusedFrom) return;
  std::lock_guard lock(keptMu);
  auto& k = kept();
  // The oldest buffer is at the front and goes first: with A and B waiting, the arrival of C frees
  // A and leaves B and C.
  if (k.size() == kKept) k.erase(k.begin());
  k.push_back(std::move(bytes));
}

ErrorImpl::~ErrorImpl() {
  objc_release(domain);
  objc_release(userInfo);
}

// Fills in the booleans and registers the methods. The classes in c must exist already, since
// their pointers are stored and used here. Until this has run, the booleans have neither class nor
// value.
void defineValues(Classes& c) {
  for (StaticObject* b : {&trueObject, &falseObject}) {
    auto* n = new NumberImpl;
    n->type = kCFNumberCharType;
    n->i = b == &trueObject ? 1 : 0;
    // Never deleted, which matches the release method below that does nothing for booleans.
    b->box.impl = n;
    b->box.isa = c.boolean;
  }
  NSLocalizedDescriptionKey = makeObject(c.string, new StringImpl(u"NSLocalizedDescription", "NSLocalizedDescription"));
  // The string is the Objective-C type encoding: the return type, the total argument size, then
  // each argument with its offset. Here that is an object, 24 bytes, self at 0, the selector at 8
  // and a 64-bit integer at 16. It must agree with the function's signature.
  method(c.number, "numberWithLongLong:", numberWithLongLong, "@24@0:8q16", true);
  method(c.number, "numberWithInteger:", numberWithLongLong, "@24@0:8q16", true);
  method(c.number, "numberWithInt:", numberWithInt, "@20@0:8i16", true);
  method(c.number, "numberWithDouble:", numberWithDouble, "@24@0:8d16", true);
  method(c.number, "numberWithBool:", numberWithBool, "@20@0:8B16", true);
  method(c.number, "longLongValue", longLongValue, "q16@0:8");
  method(c.number, "integerValue", longLongValue, "q16@0:8");
  method(c.number, "intValue", intValue, "i16@0:8");
  method(c.number, "unsignedIntValue", unsignedIntValue, "I16@0:8");
  method(c.number, "doubleValue", doubleValue, "d16@0:8");
  method(c.number, "boolValue", boolValue, "B16@0:8");
  method(c.number, "isEqual:", numberEqual, "B24@0:8@16");
  method(c.number, "hash", numberHashMethod, "Q16@0:8");
  method(c.number, "copy", copySelf, "@16@0:8");
  // The two booleans live for the whole process.
  method(c.boolean, "retain", returnSelf, "@16@0:8");
  method(c.boolean, "release", noRelease, "v16@0:8");
  method(c.boolean, "autorelease", returnSelf, "@16@0:8");
  method(c.data, "dataWithBytes:length:", dataWithBytes, "@32@0:8r^v16Q24", true);
  method(c.data, "length", dataLength, "Q16@0:8");
  method(c.data, "bytes", dataBytes, "r^v16@0:8");
  method(c.data, "isEqual:", dataEqual, "B24@0:8@16");
  method(c.data, "hash", dataHash, "Q16@0:8");
  method(c.data, "copy", copySelf, "@16@0:8");
  method(c.error, "errorWithDomain:code:userInfo:", errorWithDomain, "@40@0:8@16q24@32", true);
  method(c.error, "domain", errorDomain, "@16@0:8");
  method(c.error, "code", errorCode, "q16@0:8");
  method(c.error, "userInfo", errorUserInfo, "@16@0:8");
  method(c.error, "localizedDescription", localizedDescription, "@16@0:8");
}

}  // namespace compat::foundation

using namespace compat::foundation;

extern "C" {

const CFBooleanRef kCFBooleanTrue = reinterpret_cast<CFBooleanRef>(&trueObject.box);
const CFBooleanRef kCFBooleanFalse = reinterpret_cast<CFBooleanRef>(&falseObject.box);
// Null until defineValues creates the string, which needs the string class first.
id NSLocalizedDescriptionKey = nullptr;

CFTypeID CFNumberGetTypeID(void) { return kNumberTypeID; }
CFTypeID CFBooleanGetTypeID(void) { return kBooleanTypeID; }
CFTypeID CFDataGetTypeID(void) { return kDataTypeID; }

// Follows the Create rule: the caller owns the result and must release it. A null valuePtr or an
// unknown type gives null.
CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType theType, const void* valuePtr) {
  if (!valuePtr) return nullptr;
  NumberImpl* n = newNumber(theType, valuePtr);
  return n ? reinterpret_cast<CFNumberRef>(makeObject(classes().number, n)) : nullptr;
}

CFNumberType CFNumberGetType(CFNumberRef number) { return num(number).type; }

Boolean CFNumberIsFloatType(CFNumberRef number) { return num(number).isFloat; }

// Returns whether the conversion was exact, and writes valuePtr even if not: 3.7 read as a 32-bit
// integer stores 3 and returns false. Only an unknown type leaves valuePtr untouched.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr) {
  const NumberImpl& n = num(number);
  switch (theType) {
    case kCFNumberSInt8Type:
    case kCFNumberCharType: return storeInt<int8_t>(n, valuePtr);
    case kCFNumberSInt16Type:
    case kCFNumberShortType: return storeInt<int16_t>(n, valuePtr);
    case kCFNumberSInt32Type:
    case kCFNumberIntType: return storeInt<int32_t>(n, valuePtr);
    case kCFNumberSInt64Type:
    case kCFNumberLongType:
    case kCFNumberLongLongType:
    case kCFNumberCFIndexType:
    case kCFNumberNSIntegerType: return storeInt<int64_t>(n, valuePtr);
    case kCFNumberFloat32Type:
    case kCFNumberFloatType: return storeReal<float>(n, valuePtr);
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType:
    case kCFNumberCGFloatType: return storeReal<double>(n, valuePtr);
    default: return false;
  }
}

Boolean CFBooleanGetValue(CFBooleanRef boolean) {
  // The constants can be used before any other call has set up the classes. This call makes sure
  // the boolean has its value before it is read.
  classes();
  const NumberImpl& n = as<NumberImpl>(boolean, "CFBoolean");
  return n.i != 0;
}

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length) {
  // A negative length must be caught before the cast to size_t, which would turn it into a huge
  // count. Null bytes are accepted with length 0 and give empty data.
  if (length < 0 || (length > 0 && !bytes)) return nullptr;
  return reinterpret_cast<CFDataRef>(makeObject(classes().data, newData(bytes, static_cast<size_t>(length))));
}

CFIndex CFDataGetLength(CFDataRef theData) { return static_cast<CFIndex>(data(theData).bytes.size()); }

const UInt8* CFDataGetBytePtr(CFDataRef theData) { return data(theData).bytes.data(); }

}  // extern "C"
