// Text input, text selection and drag and drop of the engine.
#include "ruvo/ui/runtime.h"

namespace ruvo::ui {

void engine::editAfterPass() {}
void engine::commitEdit(node*, state*) {}

}  // namespace ruvo::ui
