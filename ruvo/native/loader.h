// The system library as the loader shim serves it: malloc, free and
// pthread_main_np from "/usr/lib/libSystem.B.dylib", and CFRelease.
#pragma once

#include <string>

namespace ruvo::native::loader {

struct System {
  void* (*malloc)(size_t) = nullptr;
  void (*free)(void*) = nullptr;
  int (*pthreadMainNP)() = nullptr;
};
// Opens the system library once; the error text when it fails.
const System& system(std::string* err);
// CoreFoundation's CFRelease, or null.
void (*cfRelease())(const void*);

}  // namespace ruvo::native::loader
