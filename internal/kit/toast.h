// The app's look for the toolkit's toasts: small cards with a type icon and
// the message's first line, expandable into the whole message with copy
// and dismiss buttons, sliding up on arrival and sinking before they close.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "internal/kit/basic.h"

namespace nadro::kit {

// The window's toast viewport drawn with the kit's cards; built once per
// frame by the app shell.
void Toasts(Context& c);
// One card for a toast.
void toastCard(Context& c, const ui::Toast& toast, float maxWidth, float windowHeight);
// The message's first line and the rest (line ends as "\n").
std::pair<std::string, std::string> splitToast(std::string_view message);
// The type's icon and colour.
std::pair<SVGPtr, Color> toastIcon(const theme::Theme& t, std::string_view type);

}  // namespace nadro::kit
