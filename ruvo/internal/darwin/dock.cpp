// The progress bar over the application's dock tile.
#include <algorithm>

#include "ruvo/internal/darwin/app.h"

namespace ruvo::darwin {
namespace {

id newView(const char* cls) { return alloc(cls); }

void setFrame(id v, double x, double y, double w, double h) {
  sendTyped<void, NSRect>(v, sel("setFrame:"), NSRect{{x, y}, {w, h}});
}

id newBox(id fill, id border, double width) {
  id box = newView("NSBox");
  send(box, "setBoxType:", uint64_t{4});
  send(box, "setTitlePosition:", uint64_t{0});
  send(box, "setFillColor:", fill);
  send(box, "setBorderColor:", border);
  sendTyped<void, double>(box, sel("setBorderWidth:"), width);
  sendTyped<void, double>(box, sel("setCornerRadius:"), 7.0);
  return box;
}

void updateDockProgress(Backend& b, const std::string& state, double value) {
  id tile = sendID(b.app, "dockTile");
  dockProgressViews& d = b.dockProgress;
  if (state.empty()) {
    if (!d.view) return;
    send(tile, "setContentView:", nullptr);
    for (id v : {d.view, d.icon, d.track, d.fill}) release(v);
    d = dockProgressViews{};
    send(tile, "display");
    return;
  }
  NSSize size = sendTyped<NSSize>(tile, sel("size"));
  double w = size.Width, h = size.Height;
  if (!d.view) {
    d.view = newView("NSView");
    d.icon = newView("NSImageView");
    setFrame(d.view, 0, 0, w, h);
    setFrame(d.icon, 0, 0, w, h);
    send(d.view, "addSubview:", d.icon);
    d.track = newBox(nsColor(40, 40, 40, 200), nsColor(160, 160, 160, 255), 1.5);
    d.fill = newBox(nsColor(51, 153, 255, 255), nsColor(51, 153, 255, 255), 0);
    send(d.view, "addSubview:", d.track);
    send(d.view, "addSubview:", d.fill);
    send(tile, "setContentView:", d.view);
  }
  send(d.icon, "setImage:", sendID(b.app, "applicationIconImage"));
  setFrame(d.track, 6, 6, w - 12, 14);
  double v = state == "indeterminate" ? 1 : value;
  send(d.fill, "setHidden:", boolArg(v <= 0));
  setFrame(d.fill, 6, 6, std::max(14.0, (w - 12) * v), 14);
  send(tile, "display");
}

}  // namespace

void Backend::setDockProgress(const std::string& state, double value) {
  withPool([&] { updateDockProgress(*this, state, value); });
}

}  // namespace ruvo::darwin
