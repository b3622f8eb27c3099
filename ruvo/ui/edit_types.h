// Node side record and value types of text input, selection and drag and drop.
#pragma once

namespace ruvo::ui {}  // namespace ruvo::ui
