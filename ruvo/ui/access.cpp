// Accessibility, form relations and focus of the engine.
#include "ruvo/ui/runtime.h"

namespace ruvo::ui {

void engine::commitAccess(node*, state*, bool) {}
void engine::accessAfterCommit() {}
void engine::accessEndFrame() {}

}  // namespace ruvo::ui
