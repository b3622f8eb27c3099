// Libraries loaded on their first call instead of at program start.
//
// cmake/LazyLoad.cmake gives a program one entry point per exported function
// of the libraries it names; each entry jumps through a slot that first holds
// a resolver. The first call of any entry opens its library (dlopen) and
// finds the function (dlsym); the slot then holds the function itself, so
// later calls cost one indirect jump. The link drops those libraries from the
// program's start (--as-needed), together with everything only they pull in.
#pragma once

#include <cstddef>

extern "C" {

// One library the entries of a program resolve into.
struct nadro_lazy_library {
  const char* soname;
};

// One entry: its library (an index into the library table) and its name.
struct nadro_lazy_symbol {
  unsigned library;
  const char* name;
};

// The generated tables of the program; the entries end with a null name.
extern const nadro_lazy_library nadro_lazy_libraries[];
extern const nadro_lazy_symbol nadro_lazy_symbols[];
extern void* nadro_lazy_slots[];

// Opens the entry's library if needed, finds the function, stores it in the
// entry's slot and returns it. A library that does not open or lacks the
// function ends the program with a line on standard error, as the dynamic
// loader does at start for a library it cannot load.
void* nadro_lazy_resolve(size_t index);
}
