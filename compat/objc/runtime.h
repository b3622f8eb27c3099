// An Objective-C-shaped runtime for Linux: classes and metaclasses, interned
// selectors, method tables with type encodings, message sends through an
// assembly trampoline, run-time class definition, protocols, reference
// counting with autorelease pools, and blocks in the published block layout.
// The entry points carry the runtime's usual C names so that code written for
// the real platform binds them by name.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {

typedef struct objc_class* Class;
struct objc_object {
  Class isa;
};
typedef struct objc_object* id;
typedef const struct objc_selector* SEL;
typedef struct objc_protocol Protocol;
// Method bodies are called with the receiver and selector first; callers
// cast to the exact signature.
typedef void (*IMP)(void);

struct objc_super {
  id receiver;
  Class super_class;
};

// Lookup.
Class objc_getClass(const char* name);
Class objc_lookUpClass(const char* name);
Protocol* objc_getProtocol(const char* name);
SEL sel_registerName(const char* name);
SEL sel_getUid(const char* name);
const char* sel_getName(SEL sel);
Class class_getSuperclass(Class cls);
const char* class_getName(Class cls);
bool class_isMetaClass(Class cls);
Class object_getClass(id obj);
const char* object_getClassName(id obj);
size_t class_getInstanceSize(Class cls);
// The implementation a send of sel to an instance of cls would run, or
// null when no class on the chain answers it.
IMP class_getMethodImplementation(Class cls, SEL sel);
bool class_respondsToSelector(Class cls, SEL sel);
// The type string of the method that answers sel (searching superclasses);
// null when none does.
const char* class_getMethodTypeEncoding(Class cls, SEL sel);
bool class_conformsToProtocol(Class cls, Protocol* proto);
const char* protocol_getName(Protocol* proto);

// Sends. These are assembly trampolines: cast them to the exact function
// type of the method (receiver, selector, arguments) before calling.
// objc_msgSend_stret and objc_msgSendSuper_stret are for results returned
// through memory (structures larger than two words, such as NSRect), where
// the hidden result pointer comes first, as on x86_64.
void objc_msgSend(void);
void objc_msgSendSuper(void);
void objc_msgSend_stret(void);
void objc_msgSendSuper_stret(void);
// What the trampolines call: the implementation for the receiver's class,
// a zero-answering body for nil, and an abort for unknown selectors.
IMP objc_msgLookup(id self, SEL sel);
IMP objc_msgLookupSuper(struct objc_super* sup, SEL sel);

// Run-time class definition. objc_allocateClassPair answers null when a
// class of that name exists; instances inherit the superclass's size.
Class objc_allocateClassPair(Class superclass, const char* name, size_t extraBytes);
void objc_registerClassPair(Class cls);
// False when the class already defines sel itself.
bool class_addMethod(Class cls, SEL sel, IMP imp, const char* types);
// Replaces (or adds) the class's own implementation; answers the old one.
IMP class_replaceMethod(Class cls, SEL sel, IMP imp, const char* types);
bool class_addProtocol(Class cls, Protocol* proto);
// Instance size for classes whose instances carry native state.
void class_setInstanceSize(Class cls, size_t size);
Protocol* objc_allocateProtocol(const char* name);
void objc_registerProtocol(Protocol* proto);

// Objects. The reference count lives beside the object, not in it: in this
// header just before the object. A process-wide object in static storage
// declares the header and then the object, and sets the object's isa before
// its first use; its class must answer retain and release without counting.
struct alignas(16) objc_object_header {
  intptr_t refs;
};

id class_createInstance(Class cls, size_t extraBytes);
void object_dispose(id obj);
id objc_retain(id obj);
void objc_release(id obj);
id objc_autorelease(id obj);
uintptr_t objc_retainCount(id obj);
void* objc_autoreleasePoolPush(void);
void objc_autoreleasePoolPop(void* token);
// Objects waiting in the calling thread's pools.
size_t objc_autoreleasePoolCount(void);

// Blocks, in the published layout.
enum {
  BLOCK_REFCOUNT_MASK = 0xfffe,
  BLOCK_NEEDS_FREE = 1 << 24,
  BLOCK_HAS_COPY_DISPOSE = 1 << 25,
  BLOCK_IS_GLOBAL = 1 << 28,
  BLOCK_HAS_SIGNATURE = 1 << 30,
};
struct Block_descriptor {
  unsigned long reserved;
  unsigned long size;
  // Present when BLOCK_HAS_COPY_DISPOSE is set.
  void (*copy)(void* dst, const void* src);
  void (*dispose)(const void* block);
  // Present when BLOCK_HAS_SIGNATURE is set.
  const char* signature;
};
struct Block_layout {
  void* isa;
  int32_t flags;
  int32_t reserved;
  void (*invoke)(void);
  struct Block_descriptor* descriptor;
  // Captured data follows.
};
// The classes of stack, heap and global blocks; a block's isa points at one.
extern struct objc_class _NSConcreteStackBlock;
extern struct objc_class _NSConcreteMallocBlock;
extern struct objc_class _NSConcreteGlobalBlock;
void* _Block_copy(const void* block);
void _Block_release(const void* block);

}  // extern "C"
