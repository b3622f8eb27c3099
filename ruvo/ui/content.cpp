#include "ruvo/ui/content.h"

#include <algorithm>

namespace ruvo::ui {

namespace {

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::pair<size_t, size_t> rollKept(std::string_view old, std::string_view neu) {
  size_t n = std::min(old.size(), neu.size());
  size_t i = 0;
  while (i < n && old[i] == neu[i]) i++;
  while (i > 0 && i < neu.size() && continuation(neu[i])) i--;
  size_t room = std::min(old.size() - i, neu.size() - i);
  size_t j = 0;
  while (j < room && old[old.size() - 1 - j] == neu[neu.size() - 1 - j]) j++;
  while (j > 0 && continuation(neu[neu.size() - j])) j--;
  return {i, j};
}

size_t charsBefore(std::string_view s, size_t i) {
  i = std::min(i, s.size());
  size_t n = 0;
  for (size_t k = 0; k < i; k++)
    if (!continuation(s[k])) n++;
  return n;
}

}  // namespace ruvo::ui
