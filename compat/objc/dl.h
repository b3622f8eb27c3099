// The dynamic loader as the Objective-C bridge sees it: the framework paths
// it opens map to in-process symbol tables that the layers fill; any other
// path goes to the system loader. Tests remove symbols to reach the paths
// where a library or symbol is missing.
#pragma once

#include <functional>
#include <string>

namespace compat::objc {

// The loader's default handle: a lookup across every table and the process.
inline void* const kDefaultHandle = nullptr;

// Registers (or replaces) a symbol in the table of a library path; the
// library itself becomes openable.
void RegisterSymbol(const std::string& path, const std::string& name, void* address);
// Removes a symbol; later lookups of it fail.
void RemoveSymbol(const std::string& path, const std::string& name);
// Makes a registered library path unopenable (true) or openable again.
void HideLibrary(const std::string& path, bool hidden);

// A library path whose table is filled on its first open: opener runs once
// (outside the loader's lock) and registers the symbols; when it answers
// false the path stays unopenable. For layers whose start is costly or may
// fail (a speech engine that must initialise first).
void RegisterOpener(const std::string& path, std::function<bool()> opener);

// dlopen/dlsym/dlerror: a handle, null on failure with the error text kept
// for Error() on this thread. The mode has the platform's bit values
// (RTLD_NOW 2, RTLD_GLOBAL 8, ...), translated for the system loader.
void* Open(const std::string& path, int mode);
void* Symbol(void* handle, const std::string& name);
std::string Error();

}  // namespace compat::objc
