// Scroll snapping: the engine's side (notches offered to a container's
// snapper, the containers whose snappers need frames).
#include <algorithm>

#include "ruvo/ui/scroll.h"

namespace ruvo::ui {

std::pair<bool, bool> engine::snapNotch(state* st, float dx, float dy) {
  if (!st->snap) return {false, false};
  auto r = st->snap->notch(*this, st, dx, dy);
  if (r.first) snapFrame(st->id);
  return r;
}

void engine::snapFrame(uint64_t id) {
  if (std::find(geom.snapping.begin(), geom.snapping.end(), id) == geom.snapping.end()) geom.snapping.push_back(id);
  requestFrame();
}

void engine::glideSnaps(Time t) {
  std::vector<uint64_t>& ids = geom.snapping;
  size_t keep = 0;
  for (size_t i = 0; i < ids.size(); i++) {
    state* st = states.find(ids[i]);
    if (!st || !st->snap) continue;
    // The snapper may be replaced by what it runs; hold it for the call.
    std::shared_ptr<snapper> s = st->snap;
    if (s->frame(*this, st, t)) ids[keep++] = ids[i];
  }
  ids.resize(keep);
}

}  // namespace ruvo::ui
