// The TypeScript compiler the typed page client is checked with: the pinned
// release scripts/setup unpacks into third_party, run by the system's node.
#pragma once

#include <filesystem>
#include <string>

#include "testing/paths.h"

namespace ruvo::testtsc {

inline std::string Path() { return NADRO_SOURCE_DIR + "/third_party/typescript-5.9.3/bin/tsc"; }

inline bool Present() { return std::filesystem::is_regular_file(Path()); }

// The shell command that runs it; arguments follow.
inline std::string Command() { return "node '" + Path() + "'"; }

}  // namespace ruvo::testtsc
