// A record kept for later rebuilds, packed: the value's shape, keys, numbers
// and short strings in one byte string, long strings and anything else by
// reference (shared with the rows made from the record). A decoded line
// kept as a tree costs several times its text in map nodes and small
// allocations; packed it costs about its text, in one allocation.
//
// A packed value never changes, so copies share its bytes: a batch of
// packed lines and the reader that keeps them hold each line once.
#pragma once

#include <initializer_list>
#include <string_view>

#include "hook/transcript/jsonx/jsonx.h"

namespace hook::transcript {

class PackedValue {
 public:
  PackedValue() = default;
  explicit PackedValue(const jsonx::Value& v);
  PackedValue(const PackedValue& o) noexcept;
  PackedValue(PackedValue&& o) noexcept : block_(o.block_) { o.block_ = nullptr; }
  PackedValue& operator=(const PackedValue& o) noexcept;
  PackedValue& operator=(PackedValue&& o) noexcept;
  ~PackedValue();

  // A value equal to the packed one (new containers, shared long strings);
  // absent for a default-made one.
  jsonx::Value Unpack() const;
  // For a packed table or object, one that holds only the members of those
  // keys (in their order there); any other value whole. What a reader
  // needs of a few members without unpacking the rest.
  jsonx::Value UnpackMembers(std::initializer_list<std::string_view> keys) const;
  // Whether both are copies of one packing.
  bool SharesWith(const PackedValue& o) const { return block_ && block_ == o.block_; }

 private:
  struct Block;
  Block* block_ = nullptr;
};

}  // namespace hook::transcript
