#include "internal/logic/version.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "internal/logic/links.h"

namespace nadro::logic {

namespace {

// The signed decimal made of a part's optional sign and leading digits;
// none without digits or when it does not fit in 64 bits.
std::optional<int64_t> PartValue(const std::vector<std::string_view>& parts, size_t i) {
  if (i >= parts.size()) return 0;
  std::string_view p = parts[i];
  size_t k = 0;
  bool neg = false;
  if (k < p.size() && (p[k] == '+' || p[k] == '-')) neg = p[k++] == '-';
  // Accumulated as a negative number, whose range is one larger.
  int64_t v = 0;
  size_t digits = 0;
  while (k < p.size() && p[k] >= '0' && p[k] <= '9') {
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_sub_overflow(v, p[k] - '0', &v)) return std::nullopt;
    ++k;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (neg) return v;
  if (v == std::numeric_limits<int64_t>::min()) return std::nullopt;
  return -v;
}

std::string_view StripV(std::string_view s) { return (!s.empty() && s[0] == 'v') ? s.substr(1) : s; }

}  // namespace

bool IsVersionBehind(std::string_view current, std::string_view minimum) {
  if (current == "dev") return false;
  auto a = detail::SplitString(StripV(current), ".");
  auto b = detail::SplitString(StripV(minimum), ".");
  for (size_t i = 0; i < 3; ++i) {
    auto x = PartValue(a, i), y = PartValue(b, i);
    if (!x || !y) return false;
    if (*x < *y) return true;
    if (*x > *y) return false;
  }
  return false;
}

}  // namespace nadro::logic
