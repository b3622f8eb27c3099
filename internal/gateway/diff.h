// Diff helpers of the gateway client.
#pragma once

#include <string_view>

namespace nadro::gateway {

struct DiffCounts {
  int Add = 0;
  int Del = 0;
};

// Added and deleted lines of a unified diff. Only lines inside hunks (after
// the first "@@" line) count, so "+++"/"---" file headers are skipped while
// an added "++i;" or a removed "-- comment" is counted.
DiffCounts CountDiffLines(std::string_view patch);

}  // namespace nadro::gateway
