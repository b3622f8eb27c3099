// What the kit takes from the icon table and the message catalogs: the few
// icons it draws itself and the texts it translates, each filled in at
// start-up by the package that owns them. Until then an icon slot stays
// empty and a text is its catalog key.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ruvo/ui/ui.h"

namespace nadro::kit {

// The icons the kit's own pieces draw.
enum class Glyph {
  ChevronRight,  // submenu rows, a toast's expand button
  ChevronDown,   // Select, a toast's collapse button
  Check,         // checked menu items
  Minus,         // Stepper
  Plus,          // Stepper
  Warning,       // error toasts
  Success,       // success toasts
  Info,          // other toasts
  Copy,          // a toast's copy button
  Close,         // a toast's dismiss button
};

using IconSource = std::function<std::shared_ptr<const ruvo::ui::SVG>(Glyph)>;
using Translator = std::function<std::string(std::string_view key)>;

// Installs the icon table's lookup (any thread; read under a lock).
void SetIconSource(IconSource source);
// Installs the translation function T.
void SetTranslator(Translator t);

// The icon of g, or null while no icon source is set or it has none.
std::shared_ptr<const ruvo::ui::SVG> GlyphIcon(Glyph g);
// The translation of key, or key itself while no translator is set.
std::string Tr(std::string_view key);

}  // namespace nadro::kit
