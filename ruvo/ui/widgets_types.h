// Node side record and value types of widget bases, overlays, toasts, menus and value inputs.
#pragma once

namespace ruvo::ui {}  // namespace ruvo::ui
