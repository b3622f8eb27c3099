/*
 * Holds text as a balanced binary tree: leaves own the bytes, and every node carries the total
 * bytes, runes, UTF-16 units and newlines beneath it. Lookups use these sums to choose a side at
 * each step, so only one leaf is scanned. Edits split the tree, build the new text and join the
 * pieces through new nodes, sharing untouched subtrees; an older root therefore still reads its
 * old text. An empty rope is a null pointer. Byte offsets for edits should fall on rune
 * boundaries, or the rune and unit counts of the halves no longer add up.
 */
#include "ruvo/internal/rope/rope.h"

#include <algorithm>
#include <vector>

#include "base/utf/utf.h"

namespace ruvo::rope {

const base::Error ErrShortWrite = base::Error::New("short write");

// Pure ASCII needs no decoding, as bytes, runes and units agree. Otherwise a rune above U+FFFF
// counts as two units: "a", U+1F600 and a newline make 6 bytes, 3 runes, 4 units and 1 line.
Summary Summarize(std::string_view s) {
  Summary r;
  r.Bytes = int64_t(s.size());
  bool ascii = true;
  for (char c : s) {
    if (c == '\n') r.Lines++;
    if (uint8_t(c) >= 0x80) ascii = false;
  }
  if (ascii) {
    r.Runes = r.Units = r.Bytes;
    return r;
  }
  size_t i = 0;
  while (i < s.size()) {
    base::utf::Rune d = base::utf::DecodeRune(s, i);
    r.Runes++;
    r.Units += d.r > 0xFFFF ? 2 : 1;
    i += size_t(d.size > 0 ? d.size : 1);
  }
  return r;
}

namespace {

// Empty text becomes null, so the tree never holds an empty leaf, and an inner node always has two
// children.
NodePtr leaf(std::string_view text) {
  if (text.empty()) return nullptr;
  auto n = std::make_shared<Node>();
  n->text.assign(text);
  n->sum = Summarize(text);
  n->height = 1;
  return n;
}

int heightOf(const NodePtr& n) { return n ? n->height : 0; }

// Makes a parent without looking at balance; callers must ensure that the heights are close or
// pass the result to balance.
NodePtr concat(const NodePtr& a, const NodePtr& b) {
  if (!a) return b;
  if (!b) return a;
  auto n = std::make_shared<Node>();
  n->left = a;
  n->right = b;
  n->sum = a->sum + b->sum;
  n->height = std::max(a->height, b->height) + 1;
  return n;
}

// Rotates a node whose sides differ in height by two, putting new nodes in place of the old ones,
// which may be shared.
NodePtr balance(const NodePtr& n) {
  if (!n || n->leaf()) return n;
  int L = heightOf(n->left), R = heightOf(n->right);
  if (L - R > 1) {
    NodePtr c = n->left;
    // If the inner grandchild is the taller one, a single rotation would only move the excess
    // across, so it is lifted first.
    if (heightOf(c->left) < heightOf(c->right))
      c = concat(concat(c->left, c->right->left), c->right->right);
    return concat(c->left, concat(c->right, n->right));
  }
  if (R - L > 1) {
    NodePtr d = n->right;
    if (heightOf(d->right) < heightOf(d->left)) d = concat(d->left->left, concat(d->left->right, d->right));
    return concat(concat(n->left, d->left), d->right);
  }
  return n;
}

NodePtr build(const std::vector<NodePtr>& leaves, size_t lo, size_t hi) {
  if (lo >= hi) return nullptr;
  if (hi - lo == 1) return leaves[lo];
  size_t mid = (lo + hi) / 2;
  return concat(build(leaves, lo, mid), build(leaves, mid, hi));
}

// Byte length of the rune at i (1 for an invalid byte).
size_t runeLen(std::string_view s, size_t i) {
  if (uint8_t(s[i]) < 0x80) return 1;
  base::utf::Rune d = base::utf::DecodeRune(s, i);
  return size_t(d.size > 0 ? d.size : 1);
}

}  // namespace

NodePtr Build(std::string_view text) {
  std::vector<NodePtr> leaves;
  size_t start = 0, i = 0;
  while (i < text.size()) {
    // Cuts fall only between runes, so a leaf can exceed kChunk by up to three bytes when a
    // four-byte rune straddles the limit.
    if (int64_t(i - start) >= kChunk) {
      leaves.push_back(leaf(text.substr(start, i - start)));
      start = i;
    }
    i += runeLen(text, i);
  }
  if (i > start) leaves.push_back(leaf(text.substr(start, i - start)));
  return build(leaves, 0, leaves.size());
}

// Goes down the facing side of the taller tree until the heights are within one, joins there and
// rebalances on the way up. Two leaves that fit in one chunk are merged, which keeps repeated
// small edits from leaving many tiny leaves.
NodePtr Join(const NodePtr& a, const NodePtr& b) {
  if (!a) return b;
  if (!b) return a;
  if (a->leaf() && b->leaf() && a->sum.Bytes + b->sum.Bytes <= kChunk) {
    std::string t = a->text;
    t += b->text;
    return leaf(t);
  }
  if (a->height - b->height > 1) return balance(concat(a->left, Join(a->right, b)));
  if (b->height - a->height > 1) return balance(concat(Join(a, b->left), b->right));
  return concat(a, b);
}

// Cuts before byte i. Only the leaf holding the cut is copied; the subtrees beside the path are
// joined back on as they are. With 10 bytes on the left, i = 14 splits the right side at 4.
std::pair<NodePtr, NodePtr> Split(const NodePtr& n, int64_t i) {
  if (!n) return {nullptr, nullptr};
  if (i <= 0) return {nullptr, n};
  if (i >= n->sum.Bytes) return {n, nullptr};
  if (n->leaf()) {
    std::string_view t = n->text;
    return {leaf(t.substr(0, size_t(i))), leaf(t.substr(size_t(i)))};
  }
  int64_t lb = n->left->sum.Bytes;
  if (i < lb) {
    auto [a, b] = Split(n->left, i);
    return {a, Join(b, n->right)};
  }
  auto [a, b] = Split(n->right, i - lb);
  return {Join(n->left, a), b};
}

NodePtr ReplaceBytes(const NodePtr& n, int64_t from, int64_t to, std::string_view text) {
  int64_t total = n ? n->sum.Bytes : 0;
  from = std::clamp<int64_t>(from, 0, total);
  auto [a, rest] = Split(n, from);
  to = std::min(to, total);
  NodePtr after = rest;
  // The end is measured from the start of rest: replacing bytes 1 to 3 of "hello" with "a" splits
  // "ello" at 2, keeps "lo" and gives "halo". If to is not past from, nothing is removed and the
  // text is inserted.
  if (to > from && to > 0) after = Split(rest, to - from).second;
  return Join(Join(a, Build(text)), after);
}

// Counts in runes and accepts the ends in either order, clamping both to the text.
NodePtr Replace(const NodePtr& n, int64_t from, int64_t to, std::string_view text) {
  int64_t runes = n ? n->sum.Runes : 0;
  int64_t lo = std::clamp<int64_t>(std::min(from, to), 0, runes);
  int64_t hi = std::clamp<int64_t>(std::max(from, to), 0, runes);
  return ReplaceBytes(n, ByteOfRune(n, lo), ByteOfRune(n, hi), text);
}

int64_t ByteOfRune(const NodePtr& root, int64_t r) {
  if (!root) return 0;
  r = std::clamp<int64_t>(r, 0, root->sum.Runes);
  int64_t off = 0;
  const Node* n = root.get();
  while (!n->leaf()) {
    if (r < n->left->sum.Runes) {
      n = n->left.get();
    } else {
      r -= n->left->sum.Runes;
      off += n->left->sum.Bytes;
      n = n->right.get();
    }
  }
  // One byte per rune makes the remaining count a byte offset already, with no decoding.
  if (n->sum.Bytes == n->sum.Runes) return off + r;
  std::string_view t = n->text;
  size_t i = 0;
  for (int64_t k = 0; k < r && i < t.size(); k++) i += runeLen(t, i);
  return off + int64_t(i);
}

int64_t RuneOfUnit(const NodePtr& root, int64_t u) {
  if (!root) return 0;
  u = std::clamp<int64_t>(u, 0, root->sum.Units);
  int64_t ans = 0;
  const Node* n = root.get();
  while (!n->leaf()) {
    if (u < n->left->sum.Units) {
      n = n->left.get();
    } else {
      u -= n->left->sum.Units;
      ans += n->left->sum.Runes;
      n = n->right.get();
    }
  }
  if (n->sum.Runes == n->sum.Units) return ans + std::min(u, n->sum.Runes);
  std::string_view t = n->text;
  size_t i = 0;
  while (i < t.size()) {
    base::utf::Rune d = base::utf::DecodeRune(t, i);
    int64_t w = d.r > 0xFFFF ? 2 : 1;
    // A unit inside a surrogate pair gives the rune it belongs to: unit 2 of "a" followed by
    // U+1F600 gives rune 1.
    if (w > u) break;
    u -= w;
    ans++;
    i += size_t(d.size > 0 ? d.size : 1);
  }
  return ans;
}

// Adds the sums of whole subtrees to the left of byte i and counts afresh only within the leaf
// that i cuts.
Summary Prefix(const NodePtr& n, int64_t i) {
  if (!n || i <= 0) return {};
  if (i >= n->sum.Bytes) return n->sum;
  if (n->leaf()) return Summarize(std::string_view(n->text).substr(0, size_t(i)));
  int64_t lb = n->left->sum.Bytes;
  if (i <= lb) return Prefix(n->left, i);
  return n->left->sum + Prefix(n->right, i - lb);
}

int64_t LineStart(const NodePtr& root, int64_t k) {
  if (k <= 0) return 0;
  if (!root) return 0;
  if (k > root->sum.Lines) return root->sum.Bytes;
  int64_t off = 0;
  const Node* n = root.get();
  while (!n->leaf()) {
    // Strictly fewer: if the left side holds exactly k newlines, the one sought is its last.
    if (n->left->sum.Lines < k) {
      k -= n->left->sum.Lines;
      off += n->left->sum.Bytes;
      n = n->right.get();
    } else {
      n = n->left.get();
    }
  }
  std::string_view t = n->text;
  for (size_t i = 0; i < t.size(); i++)
    if (t[i] == '\n' && --k == 0) return off + int64_t(i) + 1;
  return off + int64_t(t.size());
}

// Needs 0 <= from < to <= the node's bytes, which Read ensures by clamping; the offsets are
// rebased for the right child.
static void readNode(const Node* n, int64_t from, int64_t to, std::string& out) {
  if (n->leaf()) {
    out.append(n->text, size_t(from), size_t(to - from));
    return;
  }
  int64_t lb = n->left->sum.Bytes;
  if (from < lb) readNode(n->left.get(), from, std::min(to, lb), out);
  if (to > lb) readNode(n->right.get(), std::max<int64_t>(from - lb, 0), to - lb, out);
}

void Read(const NodePtr& n, int64_t from, int64_t to, std::string& out) {
  if (!n) return;
  from = std::clamp<int64_t>(from, 0, n->sum.Bytes);
  to = std::clamp<int64_t>(to, 0, n->sum.Bytes);
  if (from >= to) return;
  readNode(n.get(), from, to, out);
}

// Here base is the node's offset in the whole text. A false result means the visitor asked to
// stop, and it ends the walk at every level.
static bool chunks(const Node* n, int64_t base, int64_t from, int64_t to,
                   const std::function<bool(std::string_view)>& visit) {
  if (base >= to || base + n->sum.Bytes <= from) return true;
  if (n->leaf()) {
    int64_t a = std::max<int64_t>(from - base, 0), b = std::min<int64_t>(to - base, n->sum.Bytes);
    return visit(std::string_view(n->text).substr(size_t(a), size_t(b - a)));
  }
  if (!chunks(n->left.get(), base, from, to, visit)) return false;
  return chunks(n->right.get(), base + n->left->sum.Bytes, from, to, visit);
}

// Hands out views into the leaves in text order, without copying; they are valid only while the
// nodes live.
void Chunks(const NodePtr& n, int64_t from, int64_t to, const std::function<bool(std::string_view)>& visit) {
  if (!n) return;
  from = std::max<int64_t>(from, 0);
  to = std::min(to, n->sum.Bytes);
  if (from >= to) return;
  chunks(n.get(), 0, from, to, visit);
}

std::pair<int64_t, base::Error> WriteTo(const NodePtr& n, const Writer& w) {
  int64_t total = 0;
  base::Error err;
  Chunks(n, 0, n ? n->sum.Bytes : 0, [&](std::string_view piece) {
    auto [k, e] = w(piece);
    // Counted before the error checks, so the total includes the bytes of a piece that failed
    // partway.
    total += k;
    if (e) {
      err = e;
      return false;
    }
    if (k < int64_t(piece.size())) {
      err = ErrShortWrite;
      return false;
    }
    return true;
  });
  return {total, err};
}

std::string Text::Slice(int64_t from, int64_t to) const {
  int64_t n = Bytes();
  from = std::clamp<int64_t>(from, 0, n);
  to = std::clamp<int64_t>(to, 0, n);
  if (from >= to) return {};
  std::string out;
  out.reserve(size_t(to - from));
  Read(root_, from, to, out);
  return out;
}

std::pair<char32_t, int> Text::RuneAt(int64_t i) const {
  if (i < 0 || i >= Bytes()) return {0, 0};
  const Node* n = root_.get();
  int64_t k = i;
  while (!n->leaf()) {
    if (k < n->left->sum.Bytes) {
      n = n->left.get();
    } else {
      k -= n->left->sum.Bytes;
      n = n->right.get();
    }
  }
  uint8_t c = uint8_t(n->text[size_t(k)]);
  if (c < 0x80) return {char32_t(c), 1};
  // Read through Slice because a byte-offset split can leave a rune across two leaves; four bytes
  // are the longest UTF-8 form.
  std::string s = Slice(i, i + 4);
  base::utf::Rune d = base::utf::DecodeRune(s, 0);
  // Malformed bytes, or an offset inside a rune, give the replacement character with size 1, so a
  // caller stepping by size still moves on.
  if (d.size <= 1) return {base::utf::kReplacement, 1};
  return {d.r, d.size};
}

}  // namespace ruvo::rope
