// Node side record and value types of motion and transitions.
#pragma once

namespace ruvo::ui {}  // namespace ruvo::ui
