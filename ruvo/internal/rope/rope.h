// An immutable, height-balanced rope of text chunks. Every node knows the
// bytes, runes, UTF-16 units and line feeds of its text, so offsets convert
// in one descent; edits return a new root sharing what they did not touch.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace ruvo::rope {

struct Summary {
  int64_t Bytes = 0, Runes = 0, Units = 0, Lines = 0;
  Summary operator+(const Summary& o) const {
    return {Bytes + o.Bytes, Runes + o.Runes, Units + o.Units, Lines + o.Lines};
  }
  friend bool operator==(const Summary&, const Summary&) = default;
};

struct Node;
using NodePtr = std::shared_ptr<const Node>;

struct Node {
  NodePtr left, right;
  std::string text;  // leaves only
  Summary sum;
  int height = 1;
  bool leaf() const { return !left && !right; }
};

inline constexpr int64_t kChunk = 4096;

Summary Summarize(std::string_view text);
NodePtr Build(std::string_view text);
NodePtr Join(const NodePtr& a, const NodePtr& b);
std::pair<NodePtr, NodePtr> Split(const NodePtr& n, int64_t i);
NodePtr ReplaceBytes(const NodePtr& n, int64_t from, int64_t to, std::string_view text);
NodePtr Replace(const NodePtr& n, int64_t from, int64_t to, std::string_view text);
int64_t ByteOfRune(const NodePtr& n, int64_t r);
int64_t RuneOfUnit(const NodePtr& n, int64_t u);
Summary Prefix(const NodePtr& n, int64_t i);
int64_t LineStart(const NodePtr& n, int64_t k);
void Read(const NodePtr& n, int64_t from, int64_t to, std::string& out);
// Visits the pieces of the leaves inside [from, to) in order until the
// visitor answers false.
void Chunks(const NodePtr& n, int64_t from, int64_t to, const std::function<bool(std::string_view)>& visit);

// A writer takes bytes and answers how many it wrote and an error.
using Writer = std::function<std::pair<int64_t, base::Error>(std::string_view)>;
// The error of a write that wrote fewer bytes than given without an error.
extern const base::Error ErrShortWrite;
std::pair<int64_t, base::Error> WriteTo(const NodePtr& n, const Writer& w);

// A read-only view of a rope.
class Text {
 public:
  Text() = default;
  explicit Text(NodePtr root) : root_(std::move(root)) {}
  const NodePtr& Root() const { return root_; }
  int64_t Bytes() const { return root_ ? root_->sum.Bytes : 0; }
  std::string Slice(int64_t from, int64_t to) const;
  // The rune at byte i and its size; (0, 0) outside the text; U+FFFD of
  // size 1 inside a rune or at an invalid byte.
  std::pair<char32_t, int> RuneAt(int64_t i) const;

 private:
  NodePtr root_;
};

}  // namespace ruvo::rope
