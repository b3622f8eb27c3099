// Text helpers shared by the layer's tests.
#pragma once

#include <string>

#include "base/utf/utf.h"

namespace compat::coretext {

inline std::string utf8(const std::u32string& s) {
  std::string out;
  for (char32_t r : s) base::utf::AppendRune(out, r);
  return out;
}
inline std::u16string u16(const std::u32string& s) { return base::utf::ToUTF16(utf8(s)); }

}  // namespace compat::coretext
