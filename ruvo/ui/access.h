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

template <class T, class V>
Element Element::FocusBind(T* field, const V& value) const {
  node* n = resolve();
  if (!n) return {};
  const focusOps* ops = focusOpsOf<T>();
  if constexpr (std::is_same_v<std::decay_t<V>, T>) {
    return n->focusBind(field, ops, std::any(value), typeid(T))->handle();
  } else {
    return n->focusBind(field, ops, std::any(), typeid(std::decay_t<V>))->handle();
  }
}

}  // namespace ruvo::ui
