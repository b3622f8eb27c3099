// Motion and transitions of the engine.
#include "ruvo/ui/runtime.h"

namespace ruvo::ui {

void engine::samplePose(node*) {}
void engine::repose() {}

}  // namespace ruvo::ui
