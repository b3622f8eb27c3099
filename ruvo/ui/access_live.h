// The spoken text of live regions.
#pragma once

#include <cstddef>
#include <string>

#include "ruvo/internal/platform/surface.h"

namespace ruvo::ui {

// The end (exclusive) of the subtree of record i of a pre-order tree.
size_t subtreeEnd(const platform::AccessTree& tree, size_t i);
// The spoken text of record i's subtree: static texts by their names (their
// own subtrees skipped), other records by name when they are leaves,
// joined by single spaces.
std::string liveText(const platform::AccessTree& tree, size_t i);

}  // namespace ruvo::ui
