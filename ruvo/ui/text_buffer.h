// A shareable document for large editable texts: an immutable rope behind a
// read-write lock. Readers copy (root, version) under the read lock and then
// work on that immutable snapshot; every write bumps the version by one.
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "ruvo/internal/platform/surface.h"
#include "ruvo/internal/rope/rope.h"

namespace ruvo::ui {

// One state of a TextBuffer; safe to read from any thread without a lock.
// Offsets are runes unless a name says bytes or UTF-16.
class TextSnapshot {
 public:
  TextSnapshot() = default;
  TextSnapshot(rope::NodePtr root, uint64_t version) : root_(std::move(root)), version_(version) {}

  const rope::NodePtr& Root() const { return root_; }
  int64_t Len() const { return root_ ? root_->sum.Runes : 0; }
  int64_t ByteLen() const { return root_ ? root_->sum.Bytes : 0; }
  int64_t UTF16Len() const { return root_ ? root_->sum.Units : 0; }
  int64_t LineCount() const { return (root_ ? root_->sum.Lines : 0) + 1; }
  uint64_t Version() const { return version_; }
  std::string String() const;
  std::string Slice(int64_t a, int64_t b) const;
  int64_t UTF16Offset(int64_t r) const;
  int64_t RuneOffset(int64_t u) const;
  // The text of a UTF-16 range and the range covered, both ends moved off
  // the middle of a surrogate pair; invalid bytes come back as U+FFFD.
  std::pair<std::string, platform::TextRange> TextForRange(platform::TextRange r) const;
  std::pair<int64_t, int64_t> LineRange(int64_t i) const;
  std::string Line(int64_t i) const { auto [a, b] = LineRange(i); return Slice(a, b); }
  int64_t LineAt(int64_t r) const;
  std::pair<int64_t, base::Error> WriteTo(const rope::Writer& w) const { return rope::WriteTo(root_, w); }

  // The same state: the same root node and the same version.
  friend bool operator==(const TextSnapshot& a, const TextSnapshot& b) {
    return a.root_ == b.root_ && a.version_ == b.version_;
  }

 private:
  rope::NodePtr root_;
  uint64_t version_ = 0;
};

// The zero value is an empty buffer. Safe for use from any thread.
class TextBuffer {
 public:
  TextBuffer() = default;
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;

  TextSnapshot Snapshot() const;
  int64_t Len() const { return Snapshot().Len(); }
  int64_t ByteLen() const { return Snapshot().ByteLen(); }
  int64_t UTF16Len() const { return Snapshot().UTF16Len(); }
  int64_t LineCount() const { return Snapshot().LineCount(); }
  uint64_t Version() const { return Snapshot().Version(); }
  std::string String() const { return Snapshot().String(); }
  std::string Slice(int64_t a, int64_t b) const { return Snapshot().Slice(a, b); }
  int64_t UTF16Offset(int64_t r) const { return Snapshot().UTF16Offset(r); }
  int64_t RuneOffset(int64_t u) const { return Snapshot().RuneOffset(u); }
  std::pair<std::string, platform::TextRange> TextForRange(platform::TextRange r) const {
    return Snapshot().TextForRange(r);
  }
  std::pair<int64_t, base::Error> WriteTo(const rope::Writer& w) const { return Snapshot().WriteTo(w); }

  void Set(std::string_view text);
  // Installs the snapshot's text; the version still grows.
  void Restore(const TextSnapshot& s);
  void Replace(int64_t a, int64_t b, std::string_view text);
  // Replaces a UTF-16 range; returns the range of the old text replaced.
  platform::TextRange ReplaceUTF16(platform::TextRange r, std::string_view text);

  // Installs root only while the buffer still holds expected; answers the
  // buffer's snapshot afterwards and whether it did.
  std::pair<TextSnapshot, bool> compareRestore(const TextSnapshot& expected, rope::NodePtr root);

 private:
  void install(rope::NodePtr root);

  mutable std::shared_mutex mu_;
  rope::NodePtr root_;
  uint64_t version_ = 0;
};

}  // namespace ruvo::ui
