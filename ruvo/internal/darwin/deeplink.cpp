// URL schemes: the running application becomes the default handler of a
// scheme its bundle declares, through Launch Services.
#include <unicode/uchar.h>

#include "base/strconv.h"
#include "base/utf/utf.h"
#include "ruvo/internal/darwin/app.h"
#include "ruvo/internal/darwin/cf.h"

namespace ruvo::darwin {
namespace {

// Equal under Unicode simple case folding.
bool foldEqual(std::string_view a, std::string_view b) {
  // The two offsets advance separately because characters that fold alike can differ in encoded
  // length: the Kelvin sign takes three bytes in UTF-8 and folds to the one-byte k.
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    base::utf::Rune ra = base::utf::DecodeRune(a, i), rb = base::utf::DecodeRune(b, j);
    if (u_foldCase(UChar32(ra.r), U_FOLD_CASE_DEFAULT) != u_foldCase(UChar32(rb.r), U_FOLD_CASE_DEFAULT)) return false;
    i += ra.size;
    j += rb.size;
  }
  // Both strings must be used up, so a mere prefix such as "app" against "apps" is not equal.
  return i == a.size() && j == b.size();
}

}  // namespace

// Looks through the scheme list of each URL type in the bundle's Info.plist and stops at the first
// match, ignoring case.
bool declaresScheme(id bundle, const std::string& scheme) {
  for (id type : arrayItems(sendID(bundle, "objectForInfoDictionaryKey:", nsString("CFBundleURLTypes"))))
    for (id name : arrayItems(sendID(type, "objectForKey:", nsString("CFBundleURLSchemes"))))
      if (foldEqual(stringFromNS(name), scheme)) return true;
  return false;
}

// Checks the declaration first, so an undeclared scheme never reaches Launch Services and gets an
// error naming the config entry to add. The last two arguments are ignored.
base::Error appController::RegisterURLScheme(const std::string& scheme, const std::string&, const std::string&) {
  base::Error err;
  withPool([&] {
    id bundle = sendID(reinterpret_cast<id>(objcClass("NSBundle")), "mainBundle");
    if (!declaresScheme(bundle, scheme)) {
      err = base::Errorf("ruvo: the app does not declare the URL scheme {}: list it in urlSchemes in ruvo.config.ts",
                         base::Quote(scheme));
      // Leaves only the lambda; the error travels out through the captured err.
      return;
    }
    int32_t status = LSSetDefaultHandlerForURLScheme(nsString(scheme), sendID(bundle, "bundleIdentifier"));
    if (status != 0)
      err = base::Errorf("ruvo: cannot handle the URL scheme {} (Launch Services error {})", base::Quote(scheme),
                         status);
  });
  return err;
}

base::Error appController::UnregisterURLScheme(const std::string&, const std::string&, const std::string&) {
  return platform::Unsupported();
}

bool appController::IsURLSchemeRegistered(const std::string& scheme, const std::string&, const std::string&) {
  bool out = false;
  withPool([&] {
    // A Copy function hands over ownership, hence the CFRelease below; null means there is no
    // handler, so the answer stays false and nothing needs releasing.
    id handler = LSCopyDefaultHandlerForURLScheme(nsString(scheme));
    if (!handler) return;
    id bundle = sendID(reinterpret_cast<id>(objcClass("NSBundle")), "mainBundle");
    out = foldEqual(stringFromNS(handler), stringFromNS(sendID(bundle, "bundleIdentifier")));
    CFRelease(handler);
  });
  return out;
}

}  // namespace ruvo::darwin
