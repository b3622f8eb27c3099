// A record kept for later rebuilds, packed: the value's shape, keys, numbers
// and short strings in one byte string, long strings and anything else by
// reference (shared with the rows made from the record). A decoded line
// kept as a tree costs several times its text in map nodes and small
// allocations; packed it costs about its text.
#pragma once

#include <string>
#include <vector>

#include "hook/transcript/jsonx/jsonx.h"

namespace hook::transcript {

class PackedValue {
 public:
  PackedValue() = default;
  explicit PackedValue(const jsonx::Value& v);

  // A value equal to the packed one (new containers, shared long strings).
  jsonx::Value Unpack() const;

 private:
  void Pack(const jsonx::Value& v);

  std::string bytes_;
  std::vector<jsonx::Value> refs_;
};

}  // namespace hook::transcript
