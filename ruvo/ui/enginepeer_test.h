// The one way tests reach into a window's engine: its facts, read-only,
// and the few levers that set up a situation the public interface cannot
// reach within one frame (a focus, a drag under way, a key already routed,
// the pacing of repaint frames). Tests drive windows through the public
// interface (Tester, headless, Context, Element) and this peer only.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "ruvo/ui/headless.h"
#include "ruvo/ui/internal.h"
#include "ruvo/ui/transform.h"
#include "ruvo/ui/window.h"

namespace ruvo::ui {

// The engine facts tests observe, named as in the engine: states and the
// frame loop, then the behaviour groups. The build context of the last pass,
// c, comes first.
#define RUVO_UI_TEST_FACTS(X)                                                                             \
  X(states) X(freeStates) X(pub) X(pass) X(frame) X(fullFrames) X(repaintFrames) X(inFrame) X(closing)    \
  X(closed) X(animating) X(redraw) X(held) X(buildAsked) X(liveDue) X(repainting) X(repaintDue)           \
  X(paceEvery) X(paceRate) X(exitsBuilt) X(building) X(hits) X(scene) X(paints) X(paths) X(svgs) X(parts) X(culled) X(repaintRate) X(repaintAt) X(warnings) X(contentZoom)          \
  X(zoomChanged) X(windowFocused) X(focusRead) X(activeRead) X(keysRead) X(withinRead) X(hiddenAsked)     \
  X(lay) X(input) X(focus) X(access) X(edit) X(geom) X(motion) X(widgets) X(overlay) X(sel)

// Read-only views of those facts: they follow the engine from frame to frame.
struct engineFacts {
  explicit engineFacts(const engine& e)
      : c(e.c)
#define RUVO_UI_FACT_INIT(m) , m(e.m)
            RUVO_UI_TEST_FACTS(RUVO_UI_FACT_INIT)
#undef RUVO_UI_FACT_INIT
  {
  }
  const context& c;
#define RUVO_UI_FACT(m) const decltype(engine::m)& m;
  RUVO_UI_TEST_FACTS(RUVO_UI_FACT)
#undef RUVO_UI_FACT
};
#undef RUVO_UI_TEST_FACTS

class enginePeer {
 public:
  explicit enginePeer(Tester& t) : rt(*t.rt) {}
  explicit enginePeer(windowHost& h) : rt(*h.rt) {}
  // The engine of a usable Context (during its window's build).
  explicit enginePeer(const Context& c) : rt(*internals::rt(c)) {}

  // What tests observe of the engine.
  engineFacts facts() const { return engineFacts(rt); }
  // The build context behind a usable Context (null otherwise).
  static context* build(const Context& c) { return internals::usable(c); }
  // The owner of a handle; the owners made so far.
  static const elementOwner* owner(const Element& e) { return internals::owner(e); }
  static size_t owners() { return elementOwnerCount(); }
  // The pass a handle was made in (its generation without the owner's base).
  uint32_t passOf(const Element& e) const { return internals::generation(e) - rt.genBase; }
  // Leaves the engine's handle owner n more generations.
  void generationsLeft(uint32_t n) const { rt.genBase = UINT32_MAX - n - uint32_t(rt.epoch); }

  // Checks: duplicate keys and stale handles stop the program when strict.
  void strict(bool on) const { rt.strict = rt.handleChecks = on; }
  void handleChecks(bool on) const { rt.handleChecks = on; }

  // Frame loop.
  void anotherPass() const { rt.consumed = true; }
  void changed() const { rt.changed(); }
  void repaint() const { rt.repaint(); }
  void repaintNow() const { rt.repaintNow(); }
  void repaintFrame(float w, float h, float scale) const { rt.repaintFrame(w, h, scale); }
  // The build of a frame alone: a new frame's one pass, its marking,
  // layout and painting left to the caller.
  void build() const {
    rt.inFrame = true;
    rt.frame++;
    float w, h, scale;
    rt.readSize(w, h, scale);
    rt.buildPass(0, rt.now(), w, h, scale);
    rt.inFrame = false;
  }
  // The paint pass alone over the tree of the last frame.
  void paint(float w, float h, float scale) const { rt.paint(rt.c.root, w, h, scale); }
  void close() const { rt.close(); }
  void closedFlag(bool on) const { rt.closed = on; }
  void pace(float fps) const { rt.pace(fps); }
  void redrawDue() const { rt.redraw = true; }
  // Live data changed; a frame was asked for outside any paint callback.
  void liveDue() const { rt.liveDue = true; }
  void untracked() const { rt.untracked = true; }
  void repaintDue(Time t) const { rt.repaintDue = t; }
  // A repaint-only frame asked for at the rate, as a motion would.
  void repaintAt(float rate) const {
    rt.repainting = true;
    rt.repaintRate = rate;
  }
  void hold() const { rt.held = true; }
  void clock(const base::Clock* c) const { rt.clock = c; }
  // The build nesting of constructors (value inputs finalise at level 0).
  void nesting(int32_t level) const { rt.building = level; }
  void keep(uint64_t pageID) const { rt.kept.insert(pageID); }
  void recordStats() const { rt.stats = std::make_unique<frameStats>(); }
  void registerInput(node* n) const { rt.registerInput(n); }
  void finalizeInputs(bool force) const { rt.finalizeInputs(force); }
  void afterInput(node* n, std::function<void()> fn) const { rt.afterInput(n, std::move(fn)); }

  // Window and services.
  void setZoom(float x) const { rt.setZoom(x); }
  void contentZoom(float x) const { rt.contentZoom = x; }
  void zoomSeen() const { rt.zoomChanged = false; }
  host::sizeInfo size() const { return rt.size(); }
  std::pair<int64_t, int64_t> pixels(float w, float h, float scale) const { return rt.pixels(w, h, scale); }
  void forgetPreferences() const { rt.prefsKnown = false; }
  void themeChanged() const { rt.themeChanged(); }
  void fit(std::function<std::pair<double, double>()> widths, std::function<void(double, double)> tell) const {
    rt.fit = std::make_unique<fitter>();
    rt.fit->widths = std::move(widths);
    rt.fit->tell = std::move(tell);
  }
  void openInspector() const { rt.insp.open = true; }

  // Input and focus.
  void focus(uint64_t id) const { rt.focus.focused = id; }
  void focusVisible(bool on) const { rt.focus.focusVisible = on; }
  // Focus-left reporting as if the last pass ended with the focus on id.
  void focusFrom(uint64_t id) const {
    rt.focus.focusFrom = id;
    rt.focus.leftRead = false;
  }
  void windowFocused(bool on) const { rt.windowFocused = on; }
  void buttons(uint8_t b) const { rt.input.buttons = b; }
  void keysHeld(std::vector<inputGroup::heldKey> keys) const { rt.input.keysHeld = std::move(keys); }
  // Shortcuts routed to their elements, as the next pass sees them.
  void delivered(std::vector<shortcutReg> regs) const { rt.input.delivered = std::move(regs); }
  void deliver(const shortcutReg& r) const { rt.input.delivered.push_back(r); }
  void accessibilityOn() const { rt.accessibilityOn(); }
  // The accessibility tree of the last frame, and its live regions compared
  // with the tree before (speaking when announce is set).
  platform::AccessTree accessTree() const { return rt.accessTree(); }
  void accessTreeInto(platform::AccessTree& t) const { rt.accessTreeInto(t); }
  void liveRegions(platform::AccessTree& t, bool announce) const { rt.liveRegions(t, announce); }
  // The tree kept for sending: held back after frames (the commit still
  // notes what changed), updated now without handing it over, or built
  // anew every time instead of updated.
  void holdAccessTree(bool on) const { rt.access.hold = on; }
  void updateAccessTree(bool announce) const { rt.updateAccessTree(announce); }
  void noAccessCache(bool on) const { rt.access.noCache = on; }

  // Edit: selection, drags and drops.
  void textSelection(std::vector<SelectedText> spans) const { rt.edit.textSelection = std::move(spans); }
  void dropOver(uint64_t id) const { rt.edit.dropOver = id; }
  valueDrag& drag() const { return rt.edit.drag; }
  // A data drag from another application, over the element id.
  platform::DataDragEvent& incoming(uint64_t id) const {
    rt.edit.incoming = std::make_unique<platform::DataDragEvent>();
    rt.edit.dataOver = id;
    return *rt.edit.incoming;
  }
  bool dropValue(state* st, std::any v, float x, float y) const { return rt.dropValue(st, std::move(v), x, y); }
  base::Error startDataDrag(const transfer::Data& d, transfer::DragOptions o) const {
    return rt.startDataDrag(d, {}, std::move(o), 0, 0);
  }

  // Geometry and overlays.
  void noLayoutCache(bool on) const { rt.lay.noLayoutCache = on; }
  // Lays the last pass's tree out again at the size, as a frame does.
  void layout(float w, float h) const { rt.layoutTree(rt.c.root, w, h); }
  // Marks the last pass's tree for its next layout, as a frame's build does.
  void markTree() const { rt.markTree(rt.c.root); }
  void hitChain(std::vector<uint64_t>& out, float x, float y) const { rt.hitChain(out, x, y); }
  void noHitFilter(bool on) const { rt.noHitFilter = on; }
  bool containsScrolled(const state* st, bool compensate, Rect r, float x, float y) const {
    return ::ruvo::ui::containsScrolled(rt, st, compensate, r, x, y);
  }
  void reveal(uint64_t id) const { rt.reveal(id); }
  void askMenu(state* st, bool button, float x, float y) const { rt.askMenu(st, button, x, y); }
  menuState& menu() const { return rt.overlay.menu; }
  bool editCommandOn(const state* st, const std::string& name) const { return rt.editCommandOn(st, name); }
  std::vector<webPlace>& webPlaces() const { return rt.webPlaces; }
  std::span<const placedWebView> webViewPlacements() const { return rt.webViewPlacements(); }
  // A thumb drag of the element's bar under way, begun at the content size.
  void scrollDrag(state* st, double contentW, double contentH, bool horizontal) const {
    rt.scrollDrag = {st, 0, 0, contentW, contentH, horizontal, st ? st->id : 0};
  }
  void pointer(float x, float y) const {
    rt.input.pointerX = x;
    rt.input.pointerY = y;
  }

 private:
  engine& rt;
};

}  // namespace ruvo::ui
