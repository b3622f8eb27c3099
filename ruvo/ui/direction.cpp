// The writing direction the environment forces on every window.
#include <cstring>

#include "ruvo/ui/layout.h"

namespace ruvo::ui {

uint8_t directionFrom(const char* v) {
  if (!v) return 0;
  if (std::strcmp(v, "ltr") == 0) return 1;
  if (std::strcmp(v, "rtl") == 0) return 2;
  return 0;
}

}  // namespace ruvo::ui
