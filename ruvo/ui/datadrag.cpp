// Platform data drags and file drops: a source's drag handed to the
// platform with a preview of the element, platform drags over the window
// matched against data and value targets by format and operation, dropped
// data and files delivered to the target for the next build, and the list
// of formats the window takes.
#include <algorithm>
#include <cmath>

#include "ruvo/internal/raster/raster.h"
#include "ruvo/ui/internal.h"

namespace ruvo::ui {

namespace {

// Formats a window always takes: file lists, URI lists and the marker of a
// drag that this program started (never matched against a target).
const transfer::Format kFileList = "application/x-ruvo-file-list";
const transfer::Format kURIList = "text/uri-list";
const transfer::Format& kSession = transfer::DragSession;

// Caps each preview side by cropping, not by shrinking: an element that measures 1000 by 300 at
// zoom 1 gives a 512 by 300 preview of its top left part.
constexpr int64_t kMaxPreview = 512;

bool offers(const transfer::Offer& o, const transfer::Format& f) {
  return std::find(o.Formats.begin(), o.Formats.end(), f) != o.Formats.end();
}

// The drag's in-process value: only a drag the framework matched to this
// program's own running drag carries one. A Local on a drag it did not
// resolve, or an offer that merely names the session format, counts for
// nothing.
const std::any* ownValue(const platform::DataDragEvent& ev) {
  return ev.Resolved && ev.Local.has_value() ? &ev.Local : nullptr;
}

}  // namespace

// Cuts the preview out of a fresh render of the current scene, one sample per preview pixel, so
// its size follows the zoom but not the host's scale. The point returned with it is the hotspot. A
// side that truncates to zero gives a null image and a zero point.
std::pair<std::shared_ptr<const transfer::Image>, transfer::Point> engine::dataPreview(const state* src) {
  float zoom = contentZoom == 0 ? 1 : contentZoom;
  float s = h->size().scale;
  // Written as a negated test so that a not-a-number also gives 0. The cap comes before the cast,
  // because converting a float too large for int64_t is undefined.
  auto trunc = [](float v) -> int64_t {
    if (!(v > 0)) return 0;
    return v >= float(kMaxPreview) ? kMaxPreview : int64_t(v);
  };
  int64_t pw = trunc(src->vw * zoom), ph = trunc(src->vh * zoom);
  if (pw <= 0 || ph <= 0) return {nullptr, {}};
  raster::Image img;
  settleFrames();
  if (scene.Width > 0 && scene.Height > 0) {
    img.Resize(scene.Width, scene.Height);
    raster::Render(img, scene);
  }
  auto out = std::make_shared<transfer::Image>();
  out->Width = pw;
  out->Height = ph;
  // Zero filled, so that preview pixels which fall outside the render stay fully transparent when
  // the loops below skip them.
  out->Pixels.assign(size_t(pw * ph * 4), 0);
  for (int64_t i = 0; i < ph; i++) {
    // Maps a preview row back to a row of the render: undo the zoom, add the origin, then apply
    // the scale. At zoom 1, scale 2 and an origin of 10, preview row 5 reads render row (5 + 10) *
    // 2 = 30.
    double sy = std::floor((double(i) / zoom + src->vy) * s);
    if (!(sy >= 0 && sy < double(img.H))) continue;
    const uint8_t* row = img.Pix.data() + int64_t(sy) * img.Stride;
    for (int64_t j = 0; j < pw; j++) {
      double sx = std::floor((double(j) / zoom + src->vx) * s);
      if (!(sx >= 0 && sx < double(img.W))) continue;
      const uint8_t* px = row + int64_t(sx) * 4;
      uint8_t* o = out->Pixels.data() + (i * pw + j) * 4;
      // The render and the preview order their colour bytes differently, so the first and third
      // trade places and the fourth is copied as it is.
      o[0] = px[2];
      o[1] = px[1];
      o[2] = px[0];
      o[3] = px[3];
    }
  }
  // The press point inside the preview.
  float hx = (src->drag.ox - src->vx) * zoom, hy = (src->drag.oy - src->vy) * zoom;
  // Keeps the hotspot within the cropped preview: a press 700 pixels into an element whose preview
  // is 512 wide gives 512.
  auto clampTo = [](float v, int64_t hi) -> int64_t {
    if (!(v > 0)) return 0;
    return v >= float(hi) ? hi : int64_t(v);
  };
  return {out, {clampTo(hx, pw), clampTo(hy, ph)}};
}

// Needs st->dataSource to be set. The local shared_ptr keeps the source alive while its function
// runs, even if the state is given another one meanwhile. The data is made only now, when a drag
// really starts, and a preview only if the source brought none.
void engine::startSourceDrag(state* st, float x, float y) {
  std::shared_ptr<dataSource> src = st->dataSource;
  transfer::DragOptions o = src->opts;
  if (!o.Preview) std::tie(o.Preview, o.Hotspot) = dataPreview(st);
  transfer::Data data = src->fn ? src->fn() : transfer::Data{};
  // x and y are in content units, and the platform takes them with the zoom applied: 24 at zoom 2
  // is handed over as 48.
  float zoom = contentZoom == 0 ? 1 : contentZoom;
  // A drag the platform refuses does not run; its Done hears why.
  if (startDataDrag(data, edit.drag.value, std::move(o), x * zoom, y * zoom)) edit.drag = {};
}

// Walks the hit chain and returns the first enabled element that can take the drag. The choice is
// written into ev, whose Operation and Formats are cleared first because one event may be matched
// several times: on hover, after a rebuild and on the drop. Without a match they stay 0 and empty.
state* engine::dataTargetAt(platform::DataDragEvent& ev, float x, float y) {
  ev.Operation = 0;
  ev.Formats.clear();
  std::vector<uint64_t> chain;
  hitChain(chain, x, y);
  const std::any* own = ownValue(ev);
  for (uint64_t id : chain) {
    state* st = states.find(id);
    if (!st || (st->flags & flagDisabled)) continue;
    // The in-process value is tried before the formats of the same element, and only as a copy. If
    // the source does not offer copy, the element's data target below still gets its chance.
    if (own && (st->flags & flagValueDrop) && st->accepts && st->accepts(*own)) {
      ev.Operation = (ev.Offer.Operations & transfer::OpCopy) ? transfer::OpCopy : 0;
      if (ev.Operation) return st;
    }
    if (const transfer::DropOptions* t = st->dataTarget.get()) {
      // Collected in the target's order, not the source's, and without duplicates. A target
      // listing PNG, HTML, text, HTML against an offer of text and HTML ends up with HTML, text.
      for (const transfer::Format& f : t->Formats)
        if (f != kSession && offers(ev.Offer, f) &&
            std::find(ev.Formats.begin(), ev.Formats.end(), f) == ev.Formats.end())
          ev.Formats.push_back(f);
      transfer::Operation allowed = ev.Offer.Operations & transfer::Allowed(t->Operations);
      // The source's suggestion wins when it is exactly copy or move and both sides allow it;
      // otherwise copy goes before move. With both offered, move suggested and a target that
      // allows only copy, the result is copy.
      transfer::Operation sug = ev.Offer.Suggested;
      transfer::Operation op = 0;
      if ((sug == transfer::OpCopy || sug == transfer::OpMove) && (allowed & sug))
        op = sug;
      else if (allowed & transfer::OpCopy)
        op = transfer::OpCopy;
      else if (allowed & transfer::OpMove)
        op = transfer::OpMove;
      if (!ev.Formats.empty() && op) {
        ev.Operation = op;
        return st;
      }
      // Formats matched by a target that has no usable operation must not leak into the result of
      // its ancestor.
      ev.Formats.clear();
    }
  }
  ev.Operation = 0;
  return nullptr;
}

// Keeps a copy of the matched event and the pointer position, so that refreshDataTarget can match
// again later without a new event from the platform.
bool engine::dataDragOver(platform::DataDragEvent& ev, float x, float y) {
  state* t = dataTargetAt(ev, x, y);
  edit.incoming = std::make_unique<platform::DataDragEvent>(ev);
  edit.dataOver = t ? t->id : 0;
  input.pointerX = x;
  input.pointerY = y;
  requestFrame();
  return t != nullptr;
}

// The hover state is dropped on a closed window too; just the frame request is left out.
void engine::dataDragLeft() {
  edit.incoming.reset();
  edit.dataOver = 0;
  if (!closed) requestFrame();
}

// The hover ends before anything can fail, so each refusal below also leaves nothing highlighted;
// a null event does no more than that. The target is looked up afresh instead of taken from
// edit.dataOver, which may date from another position.
bool engine::dataDrop(platform::DataDragEvent* ev, float x, float y) {
  edit.incoming.reset();
  edit.dataOver = 0;
  requestFrame();
  if (!ev) return false;
  state* t = dataTargetAt(*ev, x, y);
  if (!t) return false;
  if (const std::any* own = ownValue(*ev); own && t->accepts && t->accepts(*own)) {
    dropValue(t, *own, x, y);
    return true;
  }
  // Asks only for the accepted formats, so the target cannot see others the source offered. On
  // failure Operation goes back to 0, because dataTargetAt has already set it.
  base::Result<transfer::Data> d = ev->Data.Materialize(ev->Formats);
  if (!d.ok()) {
    ev->Operation = 0;
    return false;
  }
  auto drop = std::make_shared<transfer::Drop>();
  drop->Data = std::move(*d);
  drop->Op = ev->Operation;
  // The drop waits in the state until the element's next DropData call. A second drop before that
  // replaces this one, unlike file drops, which add up.
  t->dataDropped = std::move(drop);
  edit.drops.push_back(t->id);
  requestFrame();
  return true;
}

// Repeats the match for a pointer that rests while the tree changes under it, as when a target is
// disabled or takes other formats. Only a changed target sets animating, so a resting drag does
// not keep frames running by itself.
void engine::refreshDataTarget() {
  if (!edit.incoming) return;
  state* t = dataTargetAt(*edit.incoming, input.pointerX, input.pointerY);
  uint64_t id = t ? t->id : 0;
  if (id == edit.dataOver) return;
  edit.dataOver = id;
  animating = true;
}

void engine::syncDropFormats() {
  // Steady frames only compare (the formats are long strings, and copying
  // them into the scratch list would allocate every frame).
  if (edit.formatsSent) {
    // Stored in sorted order by the code at the end of this function; the binary search in isSent
    // depends on that.
    const std::vector<transfer::Format>& sent = edit.dropFormats;
    auto wanted = [&](const transfer::Format& f) {
      if (f == kFileList || f == kURIList || f == kSession) return true;
      for (int i = 0; i < nbuilt && size_t(i) < built.size(); i++) {
        const state* st = built[size_t(i)];
        if (!st->dataTarget || (st->flags & flagDisabled)) continue;
        const auto& fs = st->dataTarget->Formats;
        if (std::find(fs.begin(), fs.end(), f) != fs.end()) return true;
      }
      return false;
    };
    auto isSent = [&](const transfer::Format& f) { return std::binary_search(sent.begin(), sent.end(), f); };
    bool same = isSent(kFileList) && isSent(kURIList) && isSent(kSession);
    for (int i = 0; same && i < nbuilt && size_t(i) < built.size(); i++) {
      const state* st = built[size_t(i)];
      if (!st->dataTarget || (st->flags & flagDisabled)) continue;
      for (const transfer::Format& f : st->dataTarget->Formats)
        if (!isSent(f)) {
          same = false;
          break;
        }
    }
    // The loop above finds formats that were added, this one formats that no enabled target wants
    // any more. Both are needed: after a target is disabled, everything still wanted has been sent
    // already.
    for (size_t i = 0; same && i < sent.size(); i++) same = wanted(sent[i]);
    if (same) return;
  }
  std::vector<transfer::Format>& want = edit.dropScratch;
  want.assign({kFileList, kURIList, kSession});
  for (int i = 0; i < nbuilt && size_t(i) < built.size(); i++) {
    const state* st = built[size_t(i)];
    if (!st->dataTarget || (st->flags & flagDisabled)) continue;
    for (const transfer::Format& f : st->dataTarget->Formats)
      if (std::find(want.begin(), want.end(), f) == want.end()) want.push_back(f);
  }
  std::sort(want.begin(), want.end());
  if (want == edit.dropFormats && edit.formatsSent) return;
  edit.dropFormats = want;
  edit.formatsSent = true;
  h->setDropFormats(edit.dropFormats);
}

// ---- file drops ----

state* engine::dropTarget(float x, float y) {
  std::vector<uint64_t> chain;
  hitChain(chain, x, y);
  for (uint64_t id : chain) {
    state* st = states.find(id);
    if (st && (st->flags & flagFileDrop) && !(st->flags & flagDisabled)) return st;
  }
  return nullptr;
}

// A negative coordinate means no target, which is how fileDrop ends the hover. Movement within one
// target requests no frame.
bool engine::fileDrag(float x, float y) {
  state* t = x < 0 || y < 0 ? nullptr : dropTarget(x, y);
  uint64_t id = t ? t->id : 0;
  if (id != edit.dropOver) {
    edit.dropOver = id;
    requestFrame();
  }
  return t != nullptr;
}

bool engine::fileDrop(const std::vector<std::string>& paths, float x, float y) {
  fileDrag(-1, -1);
  state* t = dropTarget(x, y);
  if (!t || paths.empty()) return false;
  // Appended, so that several drops before the next build arrive together and in order.
  t->dropped.insert(t->dropped.end(), paths.begin(), paths.end());
  requestFrame();
  return true;
}

// ---- element side ----

DroppedData node::DropData(const transfer::DropOptions& o) {
  engine* e = liveEngine(this);
  if (!e) return {};
  st->dataTarget = std::make_shared<transfer::DropOptions>(o);
  st->uses |= useDrag;
  if (!st->dataDropped) return {};
  // Marks that this pass used up input, which makes another pass follow in the same frame. The
  // bool returned with the drop tells a delivered drop from none.
  e->consumed = true;
  return {*st->dataDropped, true};
}

bool node::DataDragOver() {
  engine* e = liveEngine(this);
  // Only the matched element itself answers true; an ancestor that could also take the data does
  // not.
  return e && e->edit.incoming && e->edit.dataOver == id;
}

}  // namespace ruvo::ui
