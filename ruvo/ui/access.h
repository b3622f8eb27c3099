// Public functions of accessibility, forms and focus.
#pragma once

namespace ruvo::ui {}  // namespace ruvo::ui
