#include "internal/gateway/diff.h"

namespace nadro::gateway {

DiffCounts CountDiffLines(std::string_view patch) {
  DiffCounts c;
  bool in_hunk = false;
  size_t start = 0;
  while (start <= patch.size()) {
    size_t nl = patch.find('\n', start);
    std::string_view line = patch.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (line.rfind("@@", 0) == 0) {
      in_hunk = true;
    } else if (line.rfind("diff ", 0) == 0) {
      // A new file's header starts: its "---"/"+++" lines are not content.
      in_hunk = false;
    } else if (in_hunk && !line.empty()) {
      if (line[0] == '+') c.Add++;
      else if (line[0] == '-') c.Del++;
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return c;
}

}  // namespace nadro::gateway
