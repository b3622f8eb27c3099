// Public functions of accessibility, forms and focus.
#pragma once

namespace ruvo::ui {

// Focuses the element (at most one FocusOptions), revealing it unless
// PreventScroll is set.
template <class... O>
  requires(std::is_same_v<O, FocusOptions> && ...)
Element Element::Focus(const O&... opts) const {
  node* n = resolve();
  if (!n) return {};
  return n->Focus({opts...})->handle();
}

}  // namespace ruvo::ui
