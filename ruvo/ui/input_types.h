// Node side record and value types of pointer, keys, shortcuts and input handlers.
#pragma once

namespace ruvo::ui {}  // namespace ruvo::ui
