// Headers a browser adds that must never reach a daemon on a bridged
// request.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace hook::localguard {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Deletes Origin, Sec-Fetch-Site, Sec-Fetch-Mode, Sec-Fetch-Dest and
// Sec-Fetch-User (names compared without regard to case).
void StripBrowserHeaders(HeaderList& headers);

}  // namespace hook::localguard
