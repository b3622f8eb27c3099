// The dynamic loader the bridge opens the system libraries with, and the
// start of the system layer behind it: on Linux the frameworks are our own
// in-process layers (compat/), which must be in place before the first open.
#pragma once

#include <string>

namespace ruvo::darwin {

void installSystemLayer();
// The text frameworks' layer (CoreText), entered on first need.
void installTextLayer();
// dlopen, dlsym (a null handle is the global scope) and dlerror.
void* loaderOpen(const std::string& path, int mode);
void* loaderSymbol(void* handle, const std::string& name);
std::string loaderError();

}  // namespace ruvo::darwin
