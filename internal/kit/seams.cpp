/*
 * Holds the two installed callbacks behind one mutex; lookups copy a callback under the lock and
 * call the copy.
 */
#include "internal/kit/seams.h"

#include <mutex>

namespace nadro::kit {
namespace {
std::mutex mu;
// Built on first use, so a setter may run during static initialisation.
IconSource& icons() {
  static IconSource s;
  return s;
}
Translator& translator() {
  static Translator t;
  return t;
}
}  // namespace

void SetIconSource(IconSource source) {
  std::lock_guard l(mu);
  icons() = std::move(source);
}

void SetTranslator(Translator t) {
  std::lock_guard l(mu);
  translator() = std::move(t);
}

std::shared_ptr<const ruvo::ui::SVG> GlyphIcon(Glyph g) {
  IconSource s;
  {
    std::lock_guard l(mu);
    // Called after unlocking, so a source may use these functions itself without deadlock.
    s = icons();
  }
  return s ? s(g) : nullptr;
}

std::string Tr(std::string_view key) {
  Translator t;
  {
    std::lock_guard l(mu);
    t = translator();
  }
  return t ? t(key) : std::string(key);
}

}  // namespace nadro::kit
