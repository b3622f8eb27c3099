#include "hook/localguard/localguard.h"

#include <algorithm>
#include <strings.h>

namespace hook::localguard {

namespace {
const char* const kNames[] = {"Origin", "Sec-Fetch-Site", "Sec-Fetch-Mode", "Sec-Fetch-Dest", "Sec-Fetch-User"};
}  // namespace

void StripBrowserHeaders(HeaderList& headers) {
  std::erase_if(headers, [](const auto& h) {
    return std::any_of(std::begin(kNames), std::end(kNames),
                       [&](const char* n) { return strcasecmp(h.first.c_str(), n) == 0; });
  });
}

}  // namespace hook::localguard
