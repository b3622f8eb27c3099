// Enumerated constants of the page client's types: declared groups of
// constants, evaluated to the literal texts of a TypeScript union.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ruvo::tsgen {

// What a constant's type is built on.
enum class constBase { String, Int, Uint, Float, Other };

// One line of a constant group: names, an optional type name and value
// expressions (none: the type and values of the last line that had some).
struct constLine {
  std::vector<std::string> names;
  std::string type;
  std::vector<std::string> values;
};

// A group of constant lines as declared together, in a named unit (units
// are read in ascending order of their names).
struct constGroup {
  std::string file;
  std::vector<constLine> lines;
};

// The expression as a signed 64-bit integer: decimal, hexadecimal (0x),
// octal (0o or a leading 0) and binary (0b) literals with "_" separators,
// the counter "iota", parentheses, unary + and -, and the binary +, -, *,
// | and << (by 0 to 62). Anything else, or an overflow, does not evaluate.
std::optional<int64_t> evalInt(std::string_view expr, int64_t counter);

// The literal text of one constant: a quoted string for a string base (the
// expression a single string literal), a decimal integer for the numeric
// bases; none when it does not evaluate.
std::optional<std::string> evalConst(std::string_view expr, int64_t counter, constBase base);

// The literal texts of the constants of type `typeName` in the groups, in
// declaration order without repeats; empty when any of them does not
// evaluate.
std::vector<std::string> enumValues(const std::vector<constGroup>& groups, std::string_view typeName,
                                    constBase base);

}  // namespace ruvo::tsgen
