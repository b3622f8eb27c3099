// Bitwise operators for the toolkit's flag enums: an enum class opts in by
// specialising flagEnum, and then combines and tests like the integers it
// replaces without mixing with other numbers.
#pragma once

#include <type_traits>

namespace ruvo::ui {

template <class E>
struct flagEnum : std::false_type {};

template <class E>
concept flagType = flagEnum<E>::value;

template <flagType E>
constexpr E operator|(E a, E b) {
  return E(std::underlying_type_t<E>(a) | std::underlying_type_t<E>(b));
}
template <flagType E>
constexpr E operator&(E a, E b) {
  return E(std::underlying_type_t<E>(a) & std::underlying_type_t<E>(b));
}
template <flagType E>
constexpr E operator~(E a) {
  return E(std::underlying_type_t<E>(~std::underlying_type_t<E>(a)));
}
template <flagType E>
constexpr E& operator|=(E& a, E b) {
  return a = a | b;
}
template <flagType E>
constexpr E& operator&=(E& a, E b) {
  return a = a & b;
}
// Whether any bit of f is set.
template <flagType E>
constexpr bool any(E f) {
  return std::underlying_type_t<E>(f) != 0;
}

}  // namespace ruvo::ui
