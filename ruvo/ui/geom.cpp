// Transforms, writing direction and scrolling of the engine.
#include "ruvo/ui/runtime.h"

namespace ruvo::ui {

void engine::geomBeforeBuild() {}
void engine::geomEndPass() {}

}  // namespace ruvo::ui
