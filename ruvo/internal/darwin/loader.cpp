#include "ruvo/internal/darwin/loader.h"

#include "compat/appkit/appkit.h"
#include "compat/appkit/sound.h"
#include "compat/avfoundation/avfoundation.h"
#include "compat/coretext/ctapi.h"
#include "compat/objc/dl.h"
#include "compat/videotoolbox/videotoolbox.h"
#include "compat/webkit/webkit.h"

namespace ruvo::darwin {

void installSystemLayer() {
  compat::appkit::Install();
  compat::appkit::InstallSound();
  compat::avfoundation::Install();
  compat::webkit::Install();
  compat::videotoolbox::Install();
}

void installTextLayer() { compat::coretext::Install(); }

void* loaderOpen(const std::string& path, int mode) { return compat::objc::Open(path, mode); }

void* loaderSymbol(void* handle, const std::string& name) { return compat::objc::Symbol(handle, name); }

std::string loaderError() { return compat::objc::Error(); }

}  // namespace ruvo::darwin
