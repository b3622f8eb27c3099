// Dialogs, popovers, tooltips, toasts and menus of the engine.
#include "ruvo/ui/runtime.h"

namespace ruvo::ui {

void engine::overlayAfterView() {}
void engine::overlayAfterPass() {}
void engine::overlayEndFrame() {}

}  // namespace ruvo::ui
