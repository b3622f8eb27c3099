// Standard base64 (RFC 4648, with padding) decoding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace base {

// The bytes of text in standard base64; line breaks (\r, \n) are skipped.
// Nothing for a length that is not a multiple of 4, a character outside the
// alphabet, or padding anywhere but the last one or two places. Strict also
// refuses non-zero bits past the data.
std::optional<std::string> DecodeBase64(std::string_view text, bool strict = false);

}  // namespace base
