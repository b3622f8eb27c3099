// JSON string writing with a choice about HTML. AppendString (json.h)
// escapes '<', '>' and '&' so the text can sit inside an HTML page; text
// that only JSON readers see can keep them.
#pragma once

#include <string>
#include <string_view>

namespace base::json {

enum class HTML { kEscape, kKeep };

void AppendString(std::string& out, std::string_view s, HTML html);

}  // namespace base::json
