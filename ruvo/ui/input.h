// Public functions of pointer, keys, shortcuts and input handlers.
#pragma once

namespace ruvo::ui {}  // namespace ruvo::ui
