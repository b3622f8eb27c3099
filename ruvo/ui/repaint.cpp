/*
 * Repaints a frame by running only the recorded parts again and fitting their new operations into
 * the retained scene. The checks come first and return false before anything is changed, which
 * leaves the frame to a full paint. Re-run parts append behind the retained operations; then they
 * are either moved back into their old places or, if a count changed, the list is put together
 * anew.
 */
#include "ruvo/ui/repaint.h"

#include <algorithm>

#include "base/scope_exit.h"
#include "ruvo/ui/internal.h"
#include "ruvo/ui/spinner.h"

namespace ruvo::ui {

bool engine::repaintParts(bool due) {
  paintParts& P = parts;
  if (untracked || P.drawn.empty() || insp.open || edit.drag.active || P.noParts) return false;
  size_t grown = scene.Glyphs.size() + scene.Stops.size() + scene.Effects.size() + scene.Wide.size() + scene.Words.size();
  // Re-runs add to these pools and the old entries stay, so growth is bounded: with a partsBase of
  // 1000, a total above 6096 ends partial repaints.
  if (grown > 2 * P.partsBase + 4096) return false;
  // Retained glyph operations refer to atlas cells, which may have moved once a generation
  // differs.
  if (text->MaskAtlas->Generation() != P.atlases[0] || text->ColorAtlas->Generation() != P.atlases[1]) return false;
  if (P.transient) return false;
  if (animatesSpinners(*this) != P.spinning) return false;

  painting = true;
  base::ScopeExit d([this] { painting = false; });
  P.partPaints++;
  scene.Canvases.clear();
  // Operations below n are the retained ones; whatever the re-runs append starts at n.
  const size_t n = scene.Ops.size();
  for (paintPart& part : P.drawn) {
    // A live part whose data is not due points at its old operations, so the code below treats it
    // like one that painted the same again.
    if (part.live && !due) {
      part.from = part.start, part.to = part.end;
      part.ran = false;
      continue;
    }
    painter = part.painter;
    const nodePaint* look = part.e ? part.e->paintOf() : nullptr;
    const PaintFunc* f = look ? (part.after ? &look->paintAfterFn : &look->paintFn) : nullptr;
    part.from = int(scene.Ops.size());
    part.ran = part.again || (f && *f);
    if (part.ran) {
      painter.drawing = true;
      // Cleared so that afterwards they tell what this run asked for; a part that asks for a frame
      // is not held back as live.
      painter.asked = painter.live = false;
      if (part.again)
        part.again(painter);
      else
        (*f)(painter, part.box);
      painter.drawing = false;
    }
    part.to = int(scene.Ops.size());
    part.live = painter.live && !painter.asked;
  }
  // Parts that painted as many operations as they had before (a spinner's
  // turn, a caret's blink) take their old places: the scene is not copied
  // for a change of a few operations.
  bool sameCounts = true;
  for (const paintPart& part : P.drawn)
    if (part.to - part.from != part.end - part.start) {
      sameCounts = false;
      break;
    }
  // The scene tells the renderer which ops it made again, so that only
  // those are compared with the last frame's.
  const uint64_t before = scene.Serial;
  scene.Serial = scene::NewSerial();
  scene.Follows = 0;
  scene.Remade.clear();
  if (sameCounts) {
    for (paintPart& part : P.drawn) {
      // With n = 10, parts at [2, 4) and [6, 7) were painted again at [10, 12) and [12, 13). They
      // move down to their old ranges, and the resize drops the tail.
      if (part.from != part.start)
        std::move(scene.Ops.begin() + part.from, scene.Ops.begin() + part.to, scene.Ops.begin() + part.start);
      if (part.ran && part.end > part.start) scene.Remade.push_back({part.start, part.end});
    }
    scene.Ops.resize(n);
    scene.Follows = before;
    return true;
  }
  // A changed count shifts what follows: if [2, 4) now paints three operations it becomes [2, 5),
  // and the old operation 4 lands at 5. This relies on the parts being in scene order without
  // overlap.
  std::vector<scene::Op>& out = P.partOps;
  out.clear();
  size_t prev = 0;
  for (paintPart& part : P.drawn) {
    out.insert(out.end(), scene.Ops.begin() + ptrdiff_t(prev), scene.Ops.begin() + part.start);
    // The old end has to be read before start and end are overwritten with the new places.
    prev = size_t(part.end);
    part.start = int(out.size());
    out.insert(out.end(), scene.Ops.begin() + part.from, scene.Ops.begin() + part.to);
    part.end = int(out.size());
  }
  out.insert(out.end(), scene.Ops.begin() + ptrdiff_t(prev), scene.Ops.begin() + ptrdiff_t(n));
  // The swap leaves the old list's storage in partOps for the next rebuild.
  scene.Ops.swap(out);
  return true;
}

}  // namespace ruvo::ui
