// Public functions of dialogs, popovers, tooltips, toasts and menus.
#pragma once

namespace ruvo::ui {

// A toast's element and the position of its parts record in the engine's
// per-pass list.
struct ToastParts {
  Element Root;
  int pos = 0;
  // Time left before the toast closes by itself; 0 when it never expires,
  // is not listed, or the parts are from another pass.
  Duration Left() const;
  // A button that runs the toast's action, while the toast is listed, and
  // then closes it.
  Element ActionButton(Context& c, Here at = Here::current()) const;
  // A button that closes the toast.
  Element CloseButton(Context& c, Here at = Here::current()) const;
  std::string id;
};

// Nothing while *open is false; else, in the overlay, a full-window modal
// backdrop holding a dialog panel. A click on the backdrop or Escape clears
// the flag. Returns the backdrop.
Element DialogBase(Context& c, bool* open, const std::function<void(Element backdrop, Element panel)>& f,
                   Here at = Here::current());
// Nothing while *open is false; else a popover panel attached to the anchor
// in the overlay. Escape or a press outside clears the flag.
Element PopoverBase(Context& c, const Element& anchor, bool* open, const std::function<void(Element panel)>& f,
                    Here at = Here::current());
// Marks the anchor as having a tooltip and builds the tip while it shows;
// the zero Element otherwise.
Element TooltipBase(Context& c, const Element& anchor, const std::function<void(Element tip)>& f,
                    Here at = Here::current());
// One toast's root box.
ToastParts ToastBase(Context& c, const ui::Toast& t, Here at = Here::current());
// The overlay viewport of the newest three toasts, built at most once per
// pass (the zero Element for a second call).
Element ToastViewportBase(Context& c, const std::function<void(Element, const std::vector<ui::Toast>&)>& f,
                          Here at = Here::current());
// -1 while nothing was chosen or *open is false; the index of the button
// chosen; -2 when dismissed with Escape. Any other answer than -1 clears the
// flag. -1 as well when the Context is not usable.
int AlertDialog(Context& c, bool* open, const std::string& title, const std::string& message,
                const std::vector<std::string>& buttons);


}  // namespace ruvo::ui
