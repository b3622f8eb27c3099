/*
 * Converts between rune, byte and UTF-16 offsets by summing prefixes of the rope, and swaps the
 * buffer's root under the write lock. Readers copy the root and version under the shared lock,
 * then compute on that copy without it. Each writer ends in install, so the text and its version
 * change together.
 */
#include "ruvo/ui/text_buffer.h"

#include <algorithm>
#include <mutex>

#include "base/utf/utf.h"

namespace ruvo::ui {

std::string TextSnapshot::String() const {
  std::string out;
  if (root_) {
    out.reserve(size_t(root_->sum.Bytes));
    rope::Read(root_, 0, root_->sum.Bytes, out);
  }
  return out;
}

// The ends may come in either order and are clamped to the text: in a text of 3 runes, (5, 1)
// reads runes 1 to 3.
std::string TextSnapshot::Slice(int64_t a, int64_t b) const {
  if (a > b) std::swap(a, b);
  int64_t n = Len();
  a = std::clamp<int64_t>(a, 0, n);
  b = std::clamp<int64_t>(b, 0, n);
  std::string out;
  rope::Read(root_, rope::ByteOfRune(root_, a), rope::ByteOfRune(root_, b), out);
  return out;
}

int64_t TextSnapshot::UTF16Offset(int64_t r) const {
  r = std::clamp<int64_t>(r, 0, Len());
  return rope::Prefix(root_, rope::ByteOfRune(root_, r)).Units;
}

int64_t TextSnapshot::RuneOffset(int64_t u) const { return rope::RuneOfUnit(root_, u); }

// Going through rune offsets moves both ends to rune starts. In "a\U0001F600b" the units {3, 2}
// are sorted to 2..3, become runes 1..2, and come back as units 1..3.
std::pair<std::string, platform::TextRange> TextSnapshot::TextForRange(platform::TextRange r) const {
  int64_t lo = std::min(r.Start, r.End), hi = std::max(r.Start, r.End);
  int64_t a = RuneOffset(lo), b = RuneOffset(hi);
  std::string s = Slice(a, b);
  if (!base::utf::Valid(s)) s = base::utf::ToValid(s);
  return {std::move(s), {UTF16Offset(a), UTF16Offset(b)}};
}

// A line index counts the breaks before it, so i == lines is the last line, which has no "\n" and
// ends at Len().
std::pair<int64_t, int64_t> TextSnapshot::LineRange(int64_t i) const {
  int64_t lines = root_ ? root_->sum.Lines : 0;
  i = std::clamp<int64_t>(i, 0, lines);
  int64_t start = rope::Prefix(root_, rope::LineStart(root_, i)).Runes;
  if (i == lines) return {start, Len()};
  int64_t next = rope::Prefix(root_, rope::LineStart(root_, i + 1)).Runes;
  return {start, next - 1};
}

int64_t TextSnapshot::LineAt(int64_t r) const {
  r = std::clamp<int64_t>(r, 0, Len());
  return rope::Prefix(root_, rope::ByteOfRune(root_, r)).Lines;
}

TextSnapshot TextBuffer::Snapshot() const {
  std::shared_lock lock(mu_);
  return TextSnapshot(root_, version_);
}

// Callers must hold mu_ exclusively. The version grows even when the root is the same one.
void TextBuffer::install(rope::NodePtr root) {
  root_ = std::move(root);
  version_++;
}

void TextBuffer::Set(std::string_view text) {
  // Built before locking, so readers aren't held up while the tree is made.
  rope::NodePtr root = text.empty() ? nullptr : rope::Build(text);
  std::unique_lock lock(mu_);
  install(std::move(root));
}

void TextBuffer::Restore(const TextSnapshot& s) {
  std::unique_lock lock(mu_);
  install(s.Root());
}

void TextBuffer::Replace(int64_t a, int64_t b, std::string_view text) {
  std::unique_lock lock(mu_);
  install(rope::Replace(root_, a, b, text));
}

platform::TextRange TextBuffer::ReplaceUTF16(platform::TextRange r, std::string_view text) {
  std::unique_lock lock(mu_);
  // Made from the members directly: Snapshot() would lock mu_ again, and this thread already holds
  // it.
  TextSnapshot now(root_, version_);
  int64_t a = now.RuneOffset(std::min(r.Start, r.End)), b = now.RuneOffset(std::max(r.Start, r.End));
  platform::TextRange done{now.UTF16Offset(a), now.UTF16Offset(b)};
  install(rope::Replace(root_, a, b, text));
  return done;
}

std::pair<TextSnapshot, bool> TextBuffer::compareRestore(const TextSnapshot& expected, rope::NodePtr root) {
  std::unique_lock lock(mu_);
  // The root alone isn't enough: restoring an older snapshot brings its root back under a newer
  // version.
  if (root_ != expected.Root() || version_ != expected.Version()) return {TextSnapshot(root_, version_), false};
  install(std::move(root));
  return {TextSnapshot(root_, version_), true};
}

}  // namespace ruvo::ui
