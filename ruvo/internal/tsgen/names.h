// Names and texts of the typed page client: which names are plain
// identifiers, how method and event names become client names, how any
// name becomes a safe parameter or property name, string literals and
// documentation comments.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ruvo::tsgen {

// Not empty; every character an ASCII letter, "_" or "$", or an ASCII digit
// anywhere but first.
bool IsIdentifier(std::string_view name);
// One of the 48 words never used as a generated identifier.
bool reserved(std::string_view name);

// A method's client name: GetTitle → getTitle, ID → id, HTMLView → htmlView,
// UTF8Name → utF8Name.
std::string camel(std::string_view name);
// An event's key in the events object: "ruvo:window-active" →
// ruvoWindowActive; a name that does not give an identifier is quoted whole.
std::string eventKey(std::string_view name);
// A parameter name: an identifier stays, other characters become "_", a
// leading "_" goes before a digit or nothing, a reserved word gets "_".
std::string safeName(std::string_view name);
// A property key: an identifier stays (reserved words too), anything else
// is quoted.
std::string propertyName(std::string_view name);
// A double-quoted string literal.
std::string quote(std::string_view s);
// Appends a documentation comment of text (trimmed; nothing when empty),
// each line preceded by indent.
void writeDoc(std::string& buf, std::string_view indent, std::string_view text);

// A client type name from a type's name: the parts between " ", "*", ",",
// "[" and "]", each from after its last "." or "/" and capitalised, joined
// (Page[pkg/path.Item] → PageItem), then made safe.
std::string typeName(std::string_view name);
// The array type of an element type text, parenthesised when it holds "|"
// or "&" or begins with "(".
std::string arrayOf(std::string_view elem);
// A json tag value: the name before the first "," (without wrapping single
// quotes) and the options after it.
std::pair<std::string, std::vector<std::string>> parseTag(std::string_view tag);

}  // namespace ruvo::tsgen
