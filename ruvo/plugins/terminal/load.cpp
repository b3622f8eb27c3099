#include "ruvo/plugins/terminal/load.h"

#include <mutex>

#include "ruvo/plugins/terminal/internal/library/library.h"
#include "ruvo/plugins/terminal/internal/vt/binding.h"

namespace ruvo::plugins::terminal {

std::string_view LibraryManifest() {
  // Written by the build with the digest of the library it places beside
  // the executables.
  static constexpr std::string_view m =
#include "vt_manifest.inc"
      ;
  return m;
}

base::Error Load() {
  static std::once_flag once;
  static base::Error err;
  std::call_once(once, [] {
    auto path = library::Find(LibraryManifest());
    if (!path) {
      err = path.error();
      return;
    }
    err = vt::Load(*path);
  });
  return err;
}

}  // namespace ruvo::plugins::terminal
