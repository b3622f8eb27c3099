// Pointer, hover, press, key and shortcut handling of the engine.
#include "ruvo/ui/runtime.h"

namespace ruvo::ui {

// Surface events other than frames and visibility.
void engine::dispatch(const platform::SurfaceEvent& ev) {
  using K = platform::SurfaceEventKind;
  input = true;
  redraw = false;
  if (ev.Kind == K::PointerMove || ev.Kind == K::PointerLeave) return;
  lookDue = false;
  asked = true;
  requestFrame();
}

// Work before the build: queued keys, drags and hover after scrolling.
void engine::inputBeforeBuild() {}

// Clears the one-pass input of the states built in this pass.
void engine::forgetInput() {
  for (int i = 0; i < nbuilt && size_t(i) < built.size(); i++) {
    state* st = built[size_t(i)];
    st->clicks = st->rightClicks = st->doubleClicks = st->quietClicks = 0;
    st->pressPending = false;
    st->dragX = st->dragY = 0;
    st->released = st->canceled = false;
    st->dropped.clear();
    st->hasDropped = false;
    st->dragMissed = false;
  }
}

void engine::inputEndPass() { delivered.clear(); }
void engine::inputAfterCommit() {}
void engine::inputPrune() {}
void engine::inputEndFrame() {}
void engine::commitInput(node*, state*, bool) {}

}  // namespace ruvo::ui
