// Public functions of motion and transitions.
#pragma once

namespace ruvo::ui {}  // namespace ruvo::ui
