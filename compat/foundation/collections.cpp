// NSArray, NSDictionary, NSSet and NSAttributedString with their CF functions.
#include <algorithm>

#include <type_traits>

#include "compat/foundation/foundation.h"
#include "compat/foundation/object.h"

namespace compat::foundation {

// Arrays.

ArrayImpl::ArrayImpl(const CFArrayCallBacks* callbacks) {
  // Without callbacks cb is left as it was initialised. append, the destructor and arrayEqual test
  // each callback for null before calling it, so such an array can hold plain pointers.
  if (callbacks) cb = *callbacks;
}

// The callbacks are copied before the body runs because append reads cb. Copying the items vector
// directly would duplicate the pointers without retaining them, and both destructors would then
// release the same references.
ArrayImpl::ArrayImpl(const ArrayImpl& o) : Impl(), cb(o.cb) {
  for (const void* v : o.items) append(v);
}

ArrayImpl::~ArrayImpl() {
  if (cb.release)
    for (const void* v : items) cb.release(nullptr, v);
}

// What is stored is the pointer that retain returns, which a callback may choose to differ from v.
// The destructor later releases that stored pointer.
void ArrayImpl::append(const void* v) { items.push_back(cb.retain ? cb.retain(nullptr, v) : v); }

// Keyed tables.

HashedImpl::HashedImpl(const CFDictionaryKeyCallBacks* callbacks) {
  if (callbacks) kcb = *callbacks;
}

// The stored hashes are copied with the keys in the same order, so no key is hashed again. keys[i]
// and hashes[i] must stay a pair, since find tests the hash before it compares the key.
HashedImpl::HashedImpl(const HashedImpl& o) : Impl(), kcb(o.kcb), hashes(o.hashes) {
  keys.reserve(o.keys.size());
  for (const void* k : o.keys) keys.push_back(kcb.retain ? kcb.retain(nullptr, k) : k);
}

HashedImpl::~HashedImpl() {
  if (kcb.release)
    for (const void* k : keys) kcb.release(nullptr, k);
}

// Without a hash callback the address itself is the hash, which agrees with find comparing by
// address when there is no equal callback.
CFHashCode HashedImpl::hashOf(const void* key) const {
  return kcb.hash ? kcb.hash(key) : reinterpret_cast<CFHashCode>(key);
}

// Answers the index of key, or -1. Both passes walk the table in entry order, so a lookup costs
// time in proportion to the number of keys; the hash serves as a filter and not as a bucket
// number.
long HashedImpl::find(const void* key) const {
  // The very object is found without hashing it: a hash may cost a message
  // and a walk over the key, and lookups mostly pass the key stored.
  for (size_t i = 0; i < keys.size(); i++)
    if (keys[i] == key) return static_cast<long>(i);
  // The second pass looks for an equal key that is a different object. The hash is compared first
  // so that the equal callback runs only on likely matches. Keys that count as equal must
  // therefore give the same hash, or the lookup misses them.
  CFHashCode h = hashOf(key);
  for (size_t i = 0; i < keys.size(); i++) {
    if (hashes[i] != h) continue;
    if (keys[i] == key || (kcb.equal && kcb.equal(keys[i], key))) return static_cast<long>(i);
  }
  return -1;
}

// Answers the index of key, entering it if it is new. For an equal key already present nothing is
// stored or retained, so the first key object stays in place. A new key gets the old size as its
// index, which DictImpl::set relies on to tell a new entry from an old one.
size_t HashedImpl::add(const void* key) {
  long at = find(key);
  if (at >= 0) return static_cast<size_t>(at);
  hashes.push_back(hashOf(key));
  keys.push_back(kcb.retain ? kcb.retain(nullptr, key) : key);
  return keys.size() - 1;
}

DictImpl::DictImpl(const CFDictionaryKeyCallBacks* k, const CFDictionaryValueCallBacks* v) : HashedImpl(k) {
  if (v) vcb = *v;
}

// The base copy keeps the keys in their order, so pushing the values in the same order keeps
// values[i] belonging to keys[i].
DictImpl::DictImpl(const DictImpl& o) : HashedImpl(o), vcb(o.vcb) {
  values.reserve(o.values.size());
  for (const void* v : o.values) values.push_back(vcb.retain ? vcb.retain(nullptr, v) : v);
}

// This body runs before the base destructor, so the values are released before the keys.
DictImpl::~DictImpl() {
  if (vcb.release)
    for (const void* v : values) vcb.release(nullptr, v);
}

// Null means either that the key is missing or that null was stored for it;
// CFDictionaryGetValueIfPresent tells the two apart. The value is not retained for the caller.
const void* DictImpl::get(const void* key) const {
  long at = find(key);
  return at < 0 ? nullptr : values[static_cast<size_t>(at)];
}

// Stores value under key, replacing the value of an equal key. With two entries, a known key gives
// index 0 or 1 and its value is replaced; a new key gives 2, which equals values.size(), so the
// value is appended and the two vectors grow together.
void DictImpl::set(const void* key, const void* value) {
  size_t at = add(key);
  // The new value is retained before the old one is released. If both are the same object,
  // releasing first could destroy it while it is still wanted.
  const void* kept = vcb.retain ? vcb.retain(nullptr, value) : value;
  if (at < values.size()) {
    if (vcb.release) vcb.release(nullptr, values[at]);
    values[at] = kept;
  } else {
    values.push_back(kept);
  }
}

// The result is not autoreleased, so the caller owns it. With n of 0 neither array is read and
// both may be null.
id newDictionary(const void** keys, const void** values, size_t n) {
  auto* d = new DictImpl(&kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  for (size_t i = 0; i < n; i++) d->set(keys[i], values[i]);
  return makeObject(classes().dictionary, d);
}

// Attributed strings.

AttributedImpl::AttributedImpl(const AttributedImpl& o) : Impl(), string(objc_retain(o.string)), runs(o.runs) {
  for (Run& r : runs) objc_retain(r.attrs);
}

AttributedImpl::~AttributedImpl() {
  for (Run& r : runs) objc_release(r.attrs);
  objc_release(string);
}

namespace {

// Compares two keyed tables regardless of order. Keys within a table are unique, so equal sizes
// plus every key of a found in b means the same keys. For sets da and db are null and the values
// are skipped.
bool sameContents(const HashedImpl& a, const HashedImpl& b, const DictImpl* da, const DictImpl* db) {
  if (a.keys.size() != b.keys.size()) return false;
  for (size_t i = 0; i < a.keys.size(); i++) {
    long j = b.find(a.keys[i]);
    if (j < 0) return false;
    if (da) {
      const void* va = da->values[i];
      // The value is taken at b's own index. If a holds keys x, y and b holds y, x, then i = 0
      // goes with j = 1.
      const void* vb = db->values[static_cast<size_t>(j)];
      if (va != vb && !(da->vcb.equal && da->vcb.equal(va, vb))) return false;
    }
  }
  return true;
}

// NSArray.
unsigned long arrayCount(id self, SEL) { return as<ArrayImpl>(self, "NSArray").items.size(); }

id objectAtIndex(id self, SEL, unsigned long i) {
  auto& a = as<ArrayImpl>(self, "NSArray");
  // The index is unsigned, so a negative number passed by a caller arrives as a huge one and fails
  // here as well.
  if (i >= a.items.size()) fail("index inside the array (objectAtIndex:)", self);
  return reinterpret_cast<id>(const_cast<void*>(a.items[i]));
}

void addObject(id self, SEL, id obj) {
  if (!obj) fail("object (addObject: of nil)", self);
  as<ArrayImpl>(self, "NSMutableArray").append(obj);
}

id arrayWithCapacity(id cls, SEL, unsigned long n) {
  auto* a = new ArrayImpl(&kCFTypeArrayCallBacks);
  // The requested capacity is only a hint. Reservation stops at 65536 entries so that a huge n
  // does not allocate memory up front; append still grows the array past that.
  a->items.reserve(std::min<unsigned long>(n, 1 << 16));
  return objc_autorelease(makeObject(reinterpret_cast<Class>(cls), a));
}

id arrayWithObjectsCount(id cls, SEL, const id* objs, unsigned long n) {
  auto* a = new ArrayImpl(&kCFTypeArrayCallBacks);
  for (unsigned long i = 0; i < n; i++) a->append(objs[i]);
  return objc_autorelease(makeObject(reinterpret_cast<Class>(cls), a));
}

// Builds a new array with the items of self first, then those of other; neither source changes.
// The result has the immutable class even when self is mutable, and a nil other adds nothing.
id arrayByAddingArray(id self, SEL, id other) {
  auto* a = new ArrayImpl(&kCFTypeArrayCallBacks);
  for (const void* v : as<ArrayImpl>(self, "NSArray").items) a->append(v);
  if (other)
    for (const void* v : as<ArrayImpl>(other, "NSArray").items) a->append(v);
  return objc_autorelease(makeObject(classes().array, a));
}

// Equal means the same length and equal items in the same order. The dynamic cast turns nil or an
// object of another kind into a null pointer, so the answer is false and not a failure. Items are
// compared with the callback of self.
bool arrayEqual(id self, SEL, id other) {
  if (self == other) return true;
  auto* o = other ? dynamic_cast<ArrayImpl*>(implOf(other)) : nullptr;
  auto& a = as<ArrayImpl>(self, "NSArray");
  if (!o || o->items.size() != a.items.size()) return false;
  for (size_t i = 0; i < a.items.size(); i++)
    if (a.items[i] != o->items[i] && !(a.cb.equal && a.cb.equal(a.items[i], o->items[i]))) return false;
  return true;
}

// The count serves as the hash. Equal arrays have equal counts, so the rule that equal objects
// hash alike holds without visiting the items; all arrays of three items share the hash 3.
unsigned long arrayHash(id self, SEL) { return as<ArrayImpl>(self, "NSArray").items.size(); }

// NSDictionary.
id objectForKey(id self, SEL, id key) {
  return reinterpret_cast<id>(const_cast<void*>(as<DictImpl>(self, "NSDictionary").get(key)));
}

unsigned long dictCount(id self, SEL) { return as<DictImpl>(self, "NSDictionary").keys.size(); }

void setObjectForKey(id self, SEL, id obj, id key) {
  if (!obj || !key) fail("object and key (setObject:forKey: with nil)", self);
  as<DictImpl>(self, "NSMutableDictionary").set(key, obj);
}

// The message passes objects before keys, while set takes the key first. When a key occurs twice,
// the later object wins.
id dictionaryWithObjects(id cls, SEL, const id* objs, const id* keys, unsigned long n) {
  auto* d = new DictImpl(&kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  for (unsigned long i = 0; i < n; i++) d->set(keys[i], objs[i]);
  return objc_autorelease(makeObject(reinterpret_cast<Class>(cls), d));
}

id dictionaryWithObjectsForKeys(id cls, SEL, id objs, id keys) {
  auto& o = as<ArrayImpl>(objs, "NSArray");
  auto& k = as<ArrayImpl>(keys, "NSArray");
  // The lengths must match before the raw storage is handed on, because dictionaryWithObjects
  // reads both arrays up to the one count it is given.
  if (o.items.size() != k.items.size()) fail("array of keys as long as the objects (dictionaryWithObjects:forKeys:)", keys);
  return dictionaryWithObjects(cls, nullptr, reinterpret_cast<const id*>(const_cast<void**>(o.items.data())),
                               reinterpret_cast<const id*>(const_cast<void**>(k.items.data())), o.items.size());
}

id emptyDictionary(id cls, SEL) { return dictionaryWithObjects(cls, nullptr, nullptr, nullptr, 0); }

bool dictEqual(id self, SEL, id other) {
  if (self == other) return true;
  auto* o = other ? dynamic_cast<DictImpl*>(implOf(other)) : nullptr;
  auto& d = as<DictImpl>(self, "NSDictionary");
  // Each value is compared with the callback of self, and o is tested first because sameContents
  // takes it by reference.
  return o && sameContents(d, *o, &d, o);
}

unsigned long dictHash(id self, SEL) { return as<DictImpl>(self, "NSDictionary").keys.size(); }

// NSSet.
unsigned long setCount(id self, SEL) { return as<SetImpl>(self, "NSSet").keys.size(); }

bool containsObject(id self, SEL, id obj) { return as<SetImpl>(self, "NSSet").find(obj) >= 0; }

bool setEqual(id self, SEL, id other) {
  if (self == other) return true;
  auto* o = other ? dynamic_cast<SetImpl*>(implOf(other)) : nullptr;
  // The two null pointers tell sameContents that there are no values, so only membership is
  // compared.
  return o && sameContents(as<SetImpl>(self, "NSSet"), *o, nullptr, nullptr);
}

unsigned long setHash(id self, SEL) { return as<SetImpl>(self, "NSSet").keys.size(); }

// NSAttributedString.
const AttributedImpl& attr(const void* obj) { return as<AttributedImpl>(obj, "CFAttributedString"); }

id attrString(id self, SEL) { return attr(self).string; }
unsigned long attrLength(id self, SEL) {
  return static_cast<unsigned long>(CFStringGetLength(reinterpret_cast<CFStringRef>(attr(self).string)));
}

id attrInitWithString(id self, SEL, id str) {
  auto* a = new AttributedImpl;
  a->string = str ? send<id>(str, sel_registerName("copy")) : NewString("");  // +1, kept
  reinterpret_cast<Box*>(self)->impl = a;
  return self;
}

// Runs are compared pair by pair, which works only while adjacent equal runs are merged: lengths 2
// and 3 with the same attributes would otherwise differ from a single run of 5. coalesce keeps
// that form after an edit.
bool attrEqual(id self, SEL, id other) {
  if (self == other) return true;
  auto* o = other ? dynamic_cast<AttributedImpl*>(implOf(other)) : nullptr;
  const AttributedImpl& a = attr(self);
  if (!o || !CFEqual(a.string, o->string) || a.runs.size() != o->runs.size()) return false;
  for (size_t i = 0; i < a.runs.size(); i++)
    if (a.runs[i].length != o->runs[i].length || !CFEqual(a.runs[i].attrs, o->runs[i].attrs)) return false;
  return true;
}

// Only the string is hashed. Equal attributed strings have equal strings, so their hashes agree;
// strings that differ only in attributes share a hash.
unsigned long attrHash(id self, SEL) { return CFHash(attr(self).string); }

// The immutable form of an attribute dictionary: the same object when it is
// immutable already, else a copy.
id frozenAttributes(CFDictionaryRef attrs) {
  // Every path answers a reference the caller owns. Null attributes become an empty dictionary, so
  // a run always has a dictionary to compare or copy.
  if (!attrs) return newDictionary(nullptr, nullptr, 0);
  auto& d = as<DictImpl>(attrs, "CFDictionary");
  Class k = object_getClass(reinterpret_cast<id>(const_cast<__CFDictionary*>(attrs)));
  // An immutable dictionary can be shared because attribute changes replace a run's dictionary and
  // do not write into it. A mutable one is copied below, so that later changes by its owner do not
  // reach the run.
  if (k == classes().dictionary) return objc_retain(reinterpret_cast<id>(const_cast<__CFDictionary*>(attrs)));
  return makeObject(classes().dictionary, new DictImpl(d));
}

// The run holding loc and its start; loc must be inside the string.
size_t runAt(const void* obj, const AttributedImpl& a, CFIndex loc, CFIndex* start) {
  // at is the start of the run being tested. With runs of 3 and 4 units, loc 3 is not below 3, so
  // at becomes 3; then 3 is below 7, giving index 1 and start 3. A loc equal to the total length
  // matches no run, and an empty string has none at all.
  CFIndex at = 0;
  for (size_t i = 0; i < a.runs.size(); i++) {
    if (loc < at + a.runs[i].length) {
      *start = at;
      return i;
    }
    at += a.runs[i].length;
  }
  fail("location inside the attributed string", obj);
}

// Splits the run holding loc so that a run starts at loc.
void splitAt(AttributedImpl& a, CFIndex loc) {
  // A loc that already starts a run, or that lies at the end of the string, changes nothing.
  // Splitting a run of 5 at 2 leaves 2 units in it and inserts a run of 3 after it.
  CFIndex at = 0;
  for (size_t i = 0; i < a.runs.size(); i++) {
    CFIndex end = at + a.runs[i].length;
    if (loc == at) return;
    if (loc < end) {
      // The two halves share one dictionary, so the tail takes a reference of its own. Its length
      // is worked out before the head is shortened.
      AttributedImpl::Run tail{end - loc, objc_retain(a.runs[i].attrs)};
      a.runs[i].length = loc - at;
      a.runs.insert(a.runs.begin() + static_cast<long>(i) + 1, tail);
      return;
    }
    at = end;
  }
}

// Merges neighbouring runs with equal attributes. Lengths 2, 3, 5 with attributes A, A, B become
// 5, 5 with A, B. The total length is unchanged.
void coalesce(AttributedImpl& a) {
  std::vector<AttributedImpl::Run> out;
  for (auto& r : a.runs) {
    if (!out.empty() && CFEqual(out.back().attrs, r.attrs)) {
      out.back().length += r.length;
      // A merged run gives up its reference here. A run that is kept moves into out with the
      // reference it already holds, so it needs no retain.
      objc_release(r.attrs);
    } else {
      out.push_back(r);
    }
  }
  a.runs = std::move(out);
}

}  // namespace

// Each entry ties a selector to its function with an Objective-C type encoding, which must match
// the function's signature. In "@24@0:8Q16" the result is an object, the arguments take 24 bytes,
// self is at 0, the selector at 8 and an unsigned 64-bit integer at 16. The final true is given
// for the functions whose first argument is the class.
void defineCollections(Classes& c) {
  method(c.array, "count", arrayCount, "Q16@0:8");
  method(c.array, "objectAtIndex:", objectAtIndex, "@24@0:8Q16");
  method(c.array, "isEqual:", arrayEqual, "B24@0:8@16");
  method(c.array, "hash", arrayHash, "Q16@0:8");
  method(c.array, "arrayByAddingObjectsFromArray:", arrayByAddingArray, "@24@0:8@16");
  method(c.array, "arrayWithObjects:count:", arrayWithObjectsCount, "@32@0:8r^@16Q24", true);
  method(c.mutableArray, "arrayWithCapacity:", arrayWithCapacity, "@24@0:8Q16", true);
  method(c.mutableArray, "addObject:", addObject, "v24@0:8@16");
  method(c.dictionary, "objectForKey:", objectForKey, "@24@0:8@16");
  method(c.dictionary, "count", dictCount, "Q16@0:8");
  method(c.dictionary, "isEqual:", dictEqual, "B24@0:8@16");
  method(c.dictionary, "hash", dictHash, "Q16@0:8");
  method(c.dictionary, "dictionaryWithObjects:forKeys:count:", dictionaryWithObjects, "@40@0:8r^@16r^@24Q32", true);
  method(c.dictionary, "dictionaryWithObjects:forKeys:", dictionaryWithObjectsForKeys, "@32@0:8@16@24", true);
  method(c.dictionary, "dictionary", emptyDictionary, "@16@0:8", true);
  method(c.mutableDictionary, "setObject:forKey:", setObjectForKey, "v32@0:8@16@24");
  method(c.set, "count", setCount, "Q16@0:8");
  method(c.set, "containsObject:", containsObject, "B24@0:8@16");
  method(c.set, "isEqual:", setEqual, "B24@0:8@16");
  method(c.set, "hash", setHash, "Q16@0:8");
  method(c.attributed, "string", attrString, "@16@0:8");
  method(c.attributed, "initWithString:", attrInitWithString, "@24@0:8@16");
  method(c.attributed, "length", attrLength, "Q16@0:8");
  method(c.attributed, "isEqual:", attrEqual, "B24@0:8@16");
  method(c.attributed, "hash", attrHash, "Q16@0:8");
}

}  // namespace compat::foundation

using namespace compat::foundation;

namespace {

// Converts between CF pointer types and id. It strips const first because reinterpret_cast may not
// remove it. The reference count is not touched.
template <typename R, typename T>
R ref(T* obj) {
  return reinterpret_cast<R>(const_cast<std::remove_const_t<T>*>(obj));
}

// The array of a CFArray. CFArray's own class has no subclasses, so an
// object of it holds an ArrayImpl without a dynamic cast (the text layout
// reads its lines and runs through these calls); others are checked.
ArrayImpl& arrayOf(CFArrayRef a) {
  // The quick path needs the exact class and an impl that is present. A null array, a mutable
  // array or an object without an impl goes to the checked path below.
  if (a && static_cast<const Box*>(static_cast<const void*>(a))->isa == classes().array)
    if (Impl* i = implOf(a)) return *static_cast<ArrayImpl*>(i);
  return as<ArrayImpl>(a, "CFArray");
}

}  // namespace

extern "C" {

CFTypeID CFArrayGetTypeID(void) { return kArrayTypeID; }

CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex numValues, const CFArrayCallBacks* callBacks) {
  // A negative count must be refused before reserve, where the conversion to size_t would turn it
  // into a huge size. A null values pointer is accepted with a count of 0.
  if (numValues < 0 || (numValues > 0 && !values)) return nullptr;
  auto* a = new ArrayImpl(callBacks);
  a->items.reserve(static_cast<size_t>(numValues));
  for (CFIndex i = 0; i < numValues; i++) a->append(values[i]);
  return ref<CFArrayRef>(makeObject(classes().array, a));
}

CFIndex CFArrayGetCount(CFArrayRef theArray) { return static_cast<CFIndex>(arrayOf(theArray).items.size()); }

// The item is answered without a retain, so it is the caller's to retain if it must outlive the
// array.
const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx) {
  auto& a = arrayOf(theArray);
  if (idx < 0 || static_cast<size_t>(idx) >= a.items.size()) fail("index inside the array", theArray);
  return a.items[static_cast<size_t>(idx)];
}

CFTypeID CFDictionaryGetTypeID(void) { return kDictionaryTypeID; }

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values, CFIndex numValues,
                                   const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks) {
  if (numValues < 0 || (numValues > 0 && (!keys || !values))) return nullptr;
  auto* d = new DictImpl(keyCallBacks, valueCallBacks);
  for (CFIndex i = 0; i < numValues; i++) d->set(keys[i], values[i]);
  return ref<CFDictionaryRef>(makeObject(classes().dictionary, d));
}

// The capacity is checked for its sign and otherwise unused; the table grows as values are set.
CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex capacity,
                                                 const CFDictionaryKeyCallBacks* keyCallBacks,
                                                 const CFDictionaryValueCallBacks* valueCallBacks) {
  if (capacity < 0) return nullptr;
  return ref<CFMutableDictionaryRef>(makeObject(classes().mutableDictionary, new DictImpl(keyCallBacks, valueCallBacks)));
}

void CFDictionarySetValue(CFMutableDictionaryRef theDict, const void* key, const void* value) {
  as<DictImpl>(theDict, "CFMutableDictionary").set(key, value);
}

CFIndex CFDictionaryGetCount(CFDictionaryRef theDict) {
  return static_cast<CFIndex>(as<DictImpl>(theDict, "CFDictionary").keys.size());
}

const void* CFDictionaryGetValue(CFDictionaryRef theDict, const void* key) {
  return as<DictImpl>(theDict, "CFDictionary").get(key);
}

Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef theDict, const void* key, const void** value) {
  auto& d = as<DictImpl>(theDict, "CFDictionary");
  long at = d.find(key);
  if (at < 0) return false;
  // A null value pointer lets a caller ask just whether the key is present. When the key is
  // missing, *value is left untouched.
  if (value) *value = d.values[static_cast<size_t>(at)];
  return true;
}

// Either output may be null to skip it. Each one given needs room for CFDictionaryGetCount
// pointers, and the pointers written are not retained. Index i in both outputs belongs to the same
// entry.
void CFDictionaryGetKeysAndValues(CFDictionaryRef theDict, const void** keys, const void** values) {
  auto& d = as<DictImpl>(theDict, "CFDictionary");
  for (size_t i = 0; i < d.keys.size(); i++) {
    if (keys) keys[i] = d.keys[i];
    if (values) values[i] = d.values[i];
  }
}

CFTypeID CFSetGetTypeID(void) { return kSetTypeID; }

CFSetRef CFSetCreate(CFAllocatorRef, const void** values, CFIndex numValues, const CFSetCallBacks* callBacks) {
  if (numValues < 0 || (numValues > 0 && !values)) return nullptr;
  auto* s = new SetImpl(callBacks);
  // add drops a value equal to an earlier one, so the values a, b, a give a count of 2 and the
  // first a is the one kept.
  for (CFIndex i = 0; i < numValues; i++) s->add(values[i]);
  return ref<CFSetRef>(makeObject(classes().set, s));
}

CFIndex CFSetGetCount(CFSetRef theSet) { return static_cast<CFIndex>(as<SetImpl>(theSet, "CFSet").keys.size()); }

Boolean CFSetContainsValue(CFSetRef theSet, const void* value) { return as<SetImpl>(theSet, "CFSet").find(value) >= 0; }

// The buffer needs room for CFSetGetCount pointers. They come in the order of first entry and are
// not retained.
void CFSetGetValues(CFSetRef theSet, const void** values) {
  auto& s = as<SetImpl>(theSet, "CFSet");
  std::copy(s.keys.begin(), s.keys.end(), values);
}

CFTypeID CFAttributedStringGetTypeID(void) { return kAttributedStringTypeID; }

CFAttributedStringRef CFAttributedStringCreate(CFAllocatorRef, CFStringRef str, CFDictionaryRef attributes) {
  CFIndex n = CFStringGetLength(str);
  auto* a = new AttributedImpl;
  a->string = objc_retain(ref<id>(str));
  id attrs = frozenAttributes(attributes);
  // The run takes over the reference from frozenAttributes. An empty string gets no run, since a
  // run of length 0 could never hold a location, so that reference is released instead.
  if (n > 0)
    a->runs.push_back({n, attrs});
  else
    objc_release(attrs);
  return ref<CFAttributedStringRef>(makeObject(classes().attributed, a));
}

// The maximum length is ignored. The copy has its own list of runs but shares the string and the
// attribute dictionaries, which CFAttributedStringSetAttribute later replaces run by run.
CFMutableAttributedStringRef CFAttributedStringCreateMutableCopy(CFAllocatorRef, CFIndex,
                                                                 CFAttributedStringRef aStr) {
  return ref<CFMutableAttributedStringRef>(makeObject(classes().mutableAttributed, new AttributedImpl(attr(aStr))));
}

CFStringRef CFAttributedStringGetString(CFAttributedStringRef aStr) { return ref<CFStringRef>(attr(aStr).string); }

CFIndex CFAttributedStringGetLength(CFAttributedStringRef aStr) {
  return CFStringGetLength(ref<CFStringRef>(attr(aStr).string));
}

// The dictionary belongs to the string and is not retained for the caller. Setting an attribute
// over this location can release it, so retain it to keep it across such a change.
CFDictionaryRef CFAttributedStringGetAttributes(CFAttributedStringRef aStr, CFIndex loc, CFRange* effectiveRange) {
  const AttributedImpl& a = attr(aStr);
  CFIndex start = 0;
  size_t i = runAt(aStr, a, loc, &start);
  if (effectiveRange) *effectiveRange = CFRange{start, a.runs[i].length};
  return ref<CFDictionaryRef>(a.runs[i].attrs);
}

// The range reported is that of the whole run, even if the attribute itself has the same value in
// the next run. It is filled in also when the attribute is missing and the answer is null.
CFTypeRef CFAttributedStringGetAttribute(CFAttributedStringRef aStr, CFIndex loc, CFStringRef attrName,
                                         CFRange* effectiveRange) {
  return CFDictionaryGetValue(CFAttributedStringGetAttributes(aStr, loc, effectiveRange), attrName);
}

void CFAttributedStringSetAttribute(CFMutableAttributedStringRef aStr, CFRange range, CFStringRef attrName,
                                    CFTypeRef value) {
  auto& a = as<AttributedImpl>(aStr, "CFMutableAttributedString");
  // The immutable class stores the same AttributedImpl, so the cast above cannot tell the two
  // apart; the class check keeps immutable strings from being changed.
  if (object_getClass(ref<id>(aStr)) != classes().mutableAttributed) fail("CFMutableAttributedString", aStr);
  CFIndex n = CFStringGetLength(ref<CFStringRef>(a.string));
  // The length is compared with n - range.location because adding the two could overflow. With n =
  // 10, location 8 and length 3, the test is 3 > 2 and the call fails.
  if (range.location < 0 || range.length < 0 || range.location > n || range.length > n - range.location)
    fail("range inside the attributed string (CFAttributedStringSetAttribute)", aStr);
  if (range.length == 0) return;
  // After both splits no run crosses an edge of the range. A run of 10 with the range at 2 of
  // length 3 becomes 2, 8 and then 2, 3, 5. The second split is unaffected by the inserted run
  // because it works with string offsets, not run indexes.
  splitAt(a, range.location);
  splitAt(a, range.location + range.length);
  CFIndex at = 0;
  for (auto& r : a.runs) {
    // Testing the start of the run is enough, since a run that starts inside the range also ends
    // inside it.
    if (at >= range.location && at < range.location + range.length) {
      // The dictionary may be shared with other runs, other strings or a caller, so the change
      // goes into a copy. The old one is released only after it has been copied.
      auto* d = new DictImpl(as<DictImpl>(r.attrs, "CFDictionary"));
      d->set(attrName, value);
      objc_release(r.attrs);
      r.attrs = makeObject(classes().dictionary, d);
    }
    at += r.length;
  }
  // The new value may make a run equal to its neighbour, so the runs are merged again; attrEqual
  // and the reported ranges depend on it.
  coalesce(a);
}

}  // extern "C"
