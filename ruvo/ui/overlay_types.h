// Node side record and value types of dialogs, popovers, tooltips, toasts and menus.
#pragma once

namespace ruvo::ui {}  // namespace ruvo::ui
