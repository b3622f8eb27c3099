// Public functions of accessibility, forms and focus.
#pragma once

namespace ruvo::ui {

namespace detail {
// The out-of-line forms of Focus and FocusBind: the zero Element when e does
// not resolve.
Element focus(const Element& e, std::initializer_list<FocusOptions> opts);
Element focusBind(const Element& e, void* field, const focusOps* ops, std::any value,
                  const std::type_info& valueType);
}  // namespace detail

// Focuses the element (at most one FocusOptions), revealing it unless
// PreventScroll is set.
template <class... O>
  requires(std::is_same_v<O, FocusOptions> && ...)
Element Element::Focus(const O&... opts) const {
  return detail::focus(*this, {opts...});
}

template <class T, class V>
Element Element::FocusBind(T* field, const V& value) const {
  const focusOps* ops = focusOpsOf<T>();
  if constexpr (std::is_same_v<std::decay_t<V>, T>) {
    return detail::focusBind(*this, field, ops, std::any(value), typeid(T));
  } else {
    return detail::focusBind(*this, field, ops, std::any(), typeid(std::decay_t<V>));
  }
}

}  // namespace ruvo::ui
