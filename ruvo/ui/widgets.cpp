// Widget bases, overlays, toasts, menus and value inputs of the engine.
#include "ruvo/ui/runtime.h"

namespace ruvo::ui {

void engine::endBuild() {
  if (building > 0) building--;
}

void engine::registerInput(node* n) { inputs.push_back({n, building}); }

void engine::finalizeInputs(bool) {}
void engine::widgetsAfterView() {}
void engine::widgetsAfterPass() {}
void engine::widgetsEndFrame() {}

}  // namespace ruvo::ui
