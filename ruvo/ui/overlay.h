// Public functions of dialogs, popovers, tooltips, toasts and menus.
#pragma once

namespace ruvo::ui {}  // namespace ruvo::ui
