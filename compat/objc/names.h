// The two lookups the layers make most, by short names: a selector by its
// name (interned) and a class by its name, as an object to send to (nil
// when there is none).
#pragma once

#include "compat/objc/runtime.h"

namespace compat {

inline SEL sel(const char* name) { return sel_registerName(name); }
inline id cls(const char* name) { return reinterpret_cast<id>(objc_getClass(name)); }

}  // namespace compat
