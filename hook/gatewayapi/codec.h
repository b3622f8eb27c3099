// Codec pieces the wire records need beyond base/json: fixed-length number
// arrays, members holding any JSON value, and reading lists that may be
// absent. Timestamps use base/json's base::Time codec.
#pragma once

#include <array>
#include <optional>
#include <vector>

#include "base/json/json.h"
#include "base/json/time.h"
#include "base/time.h"

namespace hook::gatewayapi {

// The items of a list that may be absent: the list itself, or an empty list.
// Readers treat an absent (null) list like an empty one.
template <class T>
const std::vector<T>& ListOf(const std::optional<std::vector<T>>& list) {
  static const std::vector<T> empty;
  return list ? *list : empty;
}

// Three numbers travelling as a JSON array of exactly three (load averages
// over 1, 5 and 15 minutes). Reading keeps the first three elements of a
// longer array and zeroes the missing ones of a shorter one; null leaves the
// value as it is.
struct LoadAverages : std::array<double, 3> {
  bool operator==(const LoadAverages&) const = default;
};

// A member that holds any JSON value in the form the daemon's codec gives
// it: numbers are doubles (written in the shortest float form, so 1.0 is
// written 1), objects are maps (written with their keys in byte order).
// Reading brings a value into that form; null is the absent value.
struct AnyValue : base::json::Value {
  AnyValue() = default;
  AnyValue(base::json::Value v);  // NOLINT: implicit, a Value in that form
};

}  // namespace hook::gatewayapi

namespace base::json {

template <>
struct Codec<hook::gatewayapi::AnyValue> {
  static constexpr std::string_view kTypeName = "interface {}";
  static bool Decode(Decoder& d, hook::gatewayapi::AnyValue& v);
  static void Encode(Encoder& e, const hook::gatewayapi::AnyValue& v);
  static bool IsEmpty(const hook::gatewayapi::AnyValue& v) { return v.is_null(); }
};

template <>
struct Codec<hook::gatewayapi::LoadAverages> {
  static constexpr std::string_view kTypeName = "[3]float64";
  static bool Decode(Decoder& d, hook::gatewayapi::LoadAverages& v);
  static void Encode(Encoder& e, const hook::gatewayapi::LoadAverages& v);
};

}  // namespace base::json
