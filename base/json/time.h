// The JSON form of base::Time, as Go's time.Time: written as an RFC 3339
// string with the fraction's trailing zeros removed (years 0..9999 only);
// read from a JSON string in RFC 3339 form (the text between the quotes as
// it stands, escapes not decoded, as Go does); null leaves it unchanged.
#pragma once

#include "base/json/json.h"
#include "base/time.h"

namespace base::json {

template <>
struct Codec<base::Time> {
  static constexpr std::string_view kTypeName = "time.Time";
  static bool Decode(Decoder& d, base::Time& t);
  static void Encode(Encoder& e, const base::Time& t);
  // Go never omits a time under omitempty; omitzero uses IsZero.
};

}  // namespace base::json
