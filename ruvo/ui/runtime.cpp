// The engine's frame loop: choosing the frame, full and repaint-only frames,
// build passes, pruning of states not built, pacing and the next frame.
#include "base/scope_exit.h"
#include "ruvo/ui/internal.h"
#include "ruvo/ui/layout.h"

#include <cstdlib>
#include <cmath>

namespace ruvo::ui {

namespace {
constexpr int64_t kMs = 1'000'000;
bool isZero(Time t) { return t == Time{}; }
}  // namespace

std::shared_ptr<engine> newRuntime(std::function<void(context&)> view, host* h, text::System* sys) {
  auto e = std::make_shared<engine>();
  e->view = std::move(view);
  e->h = h;
  e->text = sys ? sys : &text::SharedSystem();
  e->windowFocused = true;
  e->c.rt = e.get();
  e->arena = acquireElementOwner(e.get());
  e->genBase = e->arena->start - 1;  // the first pass has epoch 1
  e->pub = std::make_unique<Context>();
  internals::attach(*e->pub, e.get());
  internals::setServices(*e->pub, Services(e));
  e->handleChecks = false;
  const statsSetting& s = frameStatsConfig();
  if (s.enabled) {
    e->stats = std::make_unique<frameStats>();
    e->stats->threshold = s.threshold;
  }
  return e;
}

engine::~engine() {
  closeRefs();
  releaseElementOwner(arena);
  for (auto& [id, st] : states) delete st;
  for (state* st : freeStates) delete st;
}

const Theme* engine::defaultTheme() {
  if (!darkKnown) {
    dark = h->isDark();
    darkKnown = true;
    themeOK = false;
  }
  if (!prefsKnown) themeOK = false;
  if (!themeOK) {
    theme = (dark ? DarkTheme() : LightTheme()).WithPreferences(preferences());
    themeOK = true;
  }
  passTheme = theme;
  return &passTheme;
}

void engine::themeChanged() {
  darkKnown = false;
  prefsKnown = false;
  changed();
}

Time engine::now() { return clock->Now(); }

Time engine::frameTime() {
  if (!isZero(frameAt)) {
    Time t = frameAt;
    frameAt = {};
    return t;
  }
  return now();
}

uint8_t directionOverride() {
  static const uint8_t d = directionFrom(std::getenv("RUVO_DIRECTION"));
  return d;
}

bool engine::rightToLeft() {
  switch (directionOverride()) {
    case 1:
      return false;
    case 2:
      return true;
    default:
      return h->rightToLeft();
  }
}

// ---- frame requests ----

void engine::changed() {
  repaintDue = {};
  redraw = false;
  lookDue = false;
  asked = true;
  buildAsked = true;
  h->requestFrame();
}

void engine::requestFrame() {
  if (inFrame) return;
  changed();
}

void engine::repaint() {
  repaintPosted.store(false);
  if (closed || held) return;
  if (asked || animating || inFrame || !c.root) {
    changed();
    return;
  }
  if (redraw && isZero(repaintDue)) {
    liveDue = true;
    return;
  }
  if (h->occluded()) {
    held = true;
    return;
  }
  redraw = true;
  repaintDue = {};
  liveDue = true;
  h->requestFrame();
}

void engine::repaintNow() {
  if (isZero(repaintDue)) return;
  if (now() >= repaintDue - Duration(kMs)) {
    repaintDue = {};
    h->requestFrame();
  }
}

void engine::scheduleAt(Time t) {
  std::lock_guard<std::mutex> g(wakeMu);
  if (isZero(wakeAt) || t < wakeAt) wakeAt = t;
}

void engine::armTimer() {
  Time t;
  {
    std::lock_guard<std::mutex> g(wakeMu);
    t = wakeAt;
    wakeAt = {};
  }
  h->afterTimer(t);
}

// ---- events and choosing the frame ----

bool engine::event(const platform::SurfaceEvent& ev) {
  using K = platform::SurfaceEventKind;
  switch (ev.Kind) {
    case K::Frame:
      surfaceFrame();
      return true;
    case K::Redraw:
      requestFrame();
      return true;
    case K::Shown:
      if (held || hiddenAsked) {
        held = false;
        requestFrame();
      }
      return true;
    case K::Hidden:
      return true;
    default:
      return dispatch(ev);
  }
}

bool engine::paceSkips() {
  float rate = h->refreshRate();
  if (!redraw || paceEvery <= 1 || !(rate > 0) || isZero(pacedAt)) return false;
  auto limit = int64_t((float(paceEvery) - 0.5f) * 1e9f / rate);
  return (now() - pacedAt).count() < limit;
}

void engine::pace(float fps) {
  float rate = h->refreshRate();
  int every = 1;
  float newRate = 0;
  if (fps > 0 && rate > 0) {
    every = std::max(int(rate / fps + 0.05f), 1);
    if (every > 1) newRate = rate / float(every);
  }
  paceEvery = every;
  if (newRate != paceRate) {
    paceRate = newRate;
    h->setFrameRate(newRate);
  }
}

void engine::surfaceFrame() {
  if (!input.arrived && !inFrame && h->occluded()) {
    held = true;
    repaintDue = {};
    redraw = false;
    lookDue = false;
    asked = true;
    frameAt = {};
    h->repaintTimer({});
    return;
  }
  if (paceSkips()) {
    frameAt = {};
    if (h->framesAtOnce()) {
      double rate = h->refreshRate();
      Time t = pacedAt + Duration(int64_t(double(paceEvery) * 1e9 / rate));
      repaintDue = pacedNext = t;
      h->repaintTimer(t);
    } else {
      h->requestFrame();
    }
    return;
  }
  pacedAt = now();
  if (!isZero(pacedNext)) {
    Time due = pacedNext;
    pacedNext = {};
    double late = double((pacedAt - due).count());
    if (late > -1e6 && late / 1e9 * double(h->refreshRate()) < 1) pacedAt = due;
  }
  if ((redraw || lookDue) && !inFrame && c.root) {
    auto sz = size();
    if (sz.w == painted[0] && sz.h == painted[1] && sz.scale == painted[2] && text->Generation() == gen) {
      repaintFrame(sz.w, sz.h, sz.scale);
      return;
    }
  }
  runFrame();
}

void engine::readSize(float& w, float& hh, float& scale) {
  auto sz = size();
  w = sz.w;
  hh = sz.h;
  scale = sz.scale;
  c.titleBar = titleBar();
  painted = {w, hh, scale};
}

// ---- the full frame ----

void engine::runFrame() {
  if (inFrame || closed) return;
  inFrame = true;
  base::ScopeExit end([this] { endFrame(); });
  buildAsked = lookDue = viewMoved = false;
  frame++;
  fullFrames++;
  input.arrived = focusRead = activeRead = keysRead = withinRead = false;
  frameStats::begin(this);
  Time t = frameTime();
  zoomChanged = false;
  float w, hh, scale;
  readSize(w, hh, scale);
  c.vibrancy = h->vibrancy();
  text->BeginFrame();
  gen = text->Generation();
  animating = repainting = false;
  repaintAt = {};
  repaintRate = 0;
  repaintFull = untracked = false;

  input.beforeBuild(*this);
  geom.beforeBuild(*this, t);
  scrollTextSelection(*this);

  if (exitsBuilt) {
    std::swap(c.chunks, c.spare);
    int oldSpare = c.spareDirty;
    c.spareDirty = std::max(c.dirty, c.used);
    c.used = c.dirty = oldSpare;
  }
  uint64_t focusedBefore = focus.focused;

  for (int i = 0; i < 3; i++) {
    if (!buildPass(i, t, w, hh, scale)) return;
    if (!consumed && !zoomChanged) break;
  }
  // Input the last pass consumed is shown by another frame, as no pass of
  // this one builds with it.
  if (consumed) animating = true;
  if (zoomChanged) {
    zoomChanged = false;
    readSize(w, hh, scale);
    redraw = lookDue = false;
    asked = buildAsked = true;
    h->requestFrame();
  }
  if (withinRead && focus.focused != focusedBefore) animating = true;
  if (stats) stats->passes = pass + 1;
  frameStats::lap(this, 0);

  lateRows.clear();
  lateTook = false;
  markTree(c.root);
  layoutTree(c.root, w, hh);
  measureFit(c.root, w, hh);
  // The commit and the paint walk the tree recursively, like layout: a deep
  // tree gets the stack layout sized for it.
  if (!lateRows.empty()) hoverRead = input.hover;
  bool moved = false;
  runDeep(lay.depth, [&] {
    commit(c.root, w, hh);
    moved = input.afterCommit(*this);
  });
  // Rows a list built during layout read the hover of the last frame, and
  // what their input changed (a click choosing one) was built before it
  // changed. When the pointer rests on one of them or they took input,
  // another pass builds them with the hover the commit found and the input
  // applied, so the frame drawn shows both. A glide that came to rest
  // under the pointer otherwise than the build foresaw is built again too,
  // so the frame that stays shows the hover where the pointer is; while
  // content moves, the next frame shows it.
  if (lateRowHovered() || lateTook || (moved && geom.glideEnded)) {
    lateTook = false;
    if (!buildPass(pass + 1, t, w, hh, scale)) return;
    bool took = consumed;
    if (stats) stats->passes = pass + 1;
    lateRows.clear();
    markTree(c.root);
    layoutTree(c.root, w, hh);
    measureFit(c.root, w, hh);
    runDeep(lay.depth, [&] {
      commit(c.root, w, hh);
      // Rows moving again under the pointer are shown by the next frame.
      if (input.afterCommit(*this)) changed();
    });
    // Input this pass took, its rows built late included, is shown by the
    // next frame.
    if (took || lateTook) changed();
    lateTook = false;
  } else if (moved) {
    // Content moved under the resting pointer otherwise than the build
    // foresaw: the next frame builds with the hover the commit found.
    animating = true;
  }
  runDeep(lay.depth, [&] {
    refreshDataTarget();
    frameStats::lap(this, 1);

    // The frame still being drawn reads what painting changes in place (the
    // scene, the text system's atlases); building and laying out the view
    // ran beside it.
    settleFrames();
    paint(c.root, w, hh, scale);
    for (int paints = 1; paints < 3 && text->Full(); paints++) {
      text->MakeRoom();
      paint(c.root, w, hh, scale);
    }
    frameStats::lap(this, 2);
  });
  h->present(scene);
  placeWebViews();
  keyboardFollowsFocus();
  placeNativeGlass();
  frameStats::lap(this, 3);

  Rect mb = maxButton;
  if (contentZoom != 0 && contentZoom != 1) mb = {mb.X * contentZoom, mb.Y * contentZoom, mb.W * contentZoom, mb.H * contentZoom};
  if (!(mb == maxSent) && installed.maximizeHook) {
    maxSent = mb;
    h->setMaximizeButton(mb);
  }
  prune();
  syncDropFormats();
  text->EndFrame();
  std::swap(input.regs, input.nextRegs);
  input.endFrame(*this);
  access.endFrame(*this);
  if (!announcements.empty()) {
    h->noteAnnouncements(announcements);
    announcements.clear();
  }
  next();
  if (viewMoved) {
    viewMoved = false;
    changed();
  }
  armTimer();
  overlay.endFrame(*this);
  c.finish();
  frameStats::end(this, true);
}

bool engine::buildPass(int i, Time t, float& w, float& hh, float& scale) {
  pass = i;
  consumed = false;
  if (zoomChanged) {
    zoomChanged = false;
    readSize(w, hh, scale);
  }
  input.nextRegs.clear();
  input.actions.clear();
  kept.clear();
  c.reset(t, w, hh);
  widgets.noticesWait = true;
  view(c);
  if (closing) return false;
  overlay.afterView(*this);
  // Exit ghosts of the overlay layer need their parent.
  if (overlayExits) c.overlayRoot();
  if (c.overlay) c.root->add(c.overlay);
  finalizeInputs(true);
  widgets.noticesWait = false;
  if (widgets.noticesAskPass()) consumed = true;
  for (auto& f : afterBuild) f();
  edit.afterPass(*this);
  overlay.afterPass(*this);
  endPass();
  return !closing;
}

bool engine::lateRowHovered() const {
  if (lateRows.empty() || input.hover == hoverRead) return false;
  for (uint64_t id : input.hover)
    if (std::find(lateRows.begin(), lateRows.end(), id) != lateRows.end() &&
        std::find(hoverRead.begin(), hoverRead.end(), id) == hoverRead.end())
      return true;
  return false;
}

void engine::endPass() {
  runNoticeActions();
  applyFocusRequests();
  applyFocusBindings();
  runActions();
  noteChosenRows();
  input.forget(*this);
  input.endPass(*this);
  geom.endPass(*this);
}

void engine::prune() {
  input.prune(*this);
  if (releaseUnbuilt()) {
    // A reveal for an element that is gone can never be served.
    std::erase_if(geom.revealIDs, [this](const revealAsk& r) { return !states.find(r.id); });
  }
  overlay.restoreFocus(*this);
  if (focus.focused) {
    state* f = states.find(focus.focused);
    if (f && !(f->seen == frame && f->pass == pass)) focus.focused = 0;
  }
}

bool engine::releaseUnbuilt() {
  if (states.size() == size_t(nbuilt)) return false;
  victims.clear();
  for (const auto& [id, st] : states) {
    if (states.size() - victims.size() <= size_t(nbuilt)) break;
    bool keep = st->seen == frame && st->pass == pass;
    if (!keep && !kept.empty()) {
      state* s = st;
      for (int i = 0; s && i < 64; i++) {
        if (kept.count(s->id)) {
          keep = true;
          break;
        }
        if (s->page == 0) break;
        s = states.find(s->page);
      }
    }
    if (!keep) victims.push_back(st);
  }
  for (state* st : victims) releaseState(st);
  victims.clear();
  return true;
}

// ---- the repaint-only frame ----

void engine::repaintFrame(float w, float hh, float scale) {
  inFrame = true;
  base::ScopeExit end([this] { endFrame(); });
  repaintFrames++;
  frameStats::begin(this);
  settleFrames();
  c.now = frameTime();
  text->BeginFrame();
  // A full look or a frame asked for outside any paint callback cannot be
  // served by re-running the recorded parts.
  bool full = lookDue || untracked;
  repainting = false;
  repaintAt = {};
  lookDue = false;
  repaintRate = 0;
  repaintFull = false;
  untracked = false;
  motion.repose(*this);
  runDeep(lay.depth, [&] {
    if (full || !repaintParts(liveDue)) paint(c.root, w, hh, scale);
    if (painter.rt == this) painter.keepGlyphs();
    for (int tries = 0; tries < 2 && text->Full(); tries++) {
      text->MakeRoom();
      paint(c.root, w, hh, scale);
    }
  });
  frameStats::lap(this, 2);
  h->present(scene);
  frameStats::lap(this, 3);
  text->EndFrame();
  next();
  frameStats::end(this, false);
}

// ---- deciding the next frame ----

void engine::next() {
  redraw = false;
  repaintDue = {};
  held = false;
  asked = false;
  repaintPosted.store(false);
  liveDue = false;
  if ((animating || repainting || !isZero(repaintAt)) && h->occluded()) {
    held = true;
  } else if (animating) {
    pace(0);
    redraw = lookDue = false;
    asked = buildAsked = true;
    h->requestFrame();
  } else if (repainting) {
    redraw = true;
    pace(repaintFull ? 0 : repaintRate);
    h->requestFrame();
  } else if (!isZero(repaintAt)) {
    pace(0);
    redraw = true;
    repaintDue = repaintAt;
  } else {
    pace(0);
  }
  h->repaintTimer(repaintDue);
}

void engine::endFrame() {
  inFrame = false;
  if (closing) {
    close();
    return;
  }
  sweepVideos();
  if (!motion.exitCloses.empty()) motion.releaseCloses(*this, false);
  if (!dropped.empty()) closeDropped();
}

void engine::close() {
  if (inFrame) {
    closing = true;
    return;
  }
  if (closed) return;
  closed = true;
  closing = false;
  closeRefs();
  releaseVideos();
  afterBuild.clear();
  if (arena) arena->rt.store(nullptr, std::memory_order_release);
  if (pub) internals::attach(*pub, nullptr);
  h->afterTimer({});
  h->repaintTimer({});
  closeLocals();
  dropFrame();
}

void engine::dropFrame() {
  settleFrames();
  view = [](context&) {};
  scene.Reset(0, 0, {});
  c.parent = c.root = c.overlay = nullptr;
  c.chunks.clear();
  c.spare.clear();
  c.used = c.dirty = c.spareDirty = 0;
  for (auto& [id, st] : states) delete st;
  states.clear();
  built.clear();
  nbuilt = 0;
  for (state* st : freeStates) delete st;
  freeStates.clear();
  hits.clear();
  liftHits.clear();
}

}  // namespace ruvo::ui
