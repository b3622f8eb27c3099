// In-memory readers and writer for the update package's tests.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "ruvo/internal/update/update.h"

namespace ruvo::update::testio {

// Serves a string once from front to back, giving 0 when it is used up.
class StringReader : public Reader {
 public:
  explicit StringReader(std::string s) : s_(std::move(s)) {}
  base::Result<size_t> Read(char* p, size_t n) override {
    // pos_ never passes the size, so the subtraction cannot wrap.
    n = std::min(n, s_.size() - pos_);
    memcpy(p, s_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::string s_;
  size_t pos_ = 0;
};

// Keeps no position, so reads may come in any order and repeat.
class StringReaderAt : public ReaderAt {
 public:
  explicit StringReaderAt(std::string s) : s_(std::move(s)) {}
  base::Result<size_t> ReadAt(char* p, size_t n, int64_t off) override {
    // The sign is tested before the cast, which would turn a negative offset into a huge one.
    // Offsets at or past the end read as 0 bytes.
    if (off < 0 || static_cast<size_t>(off) >= s_.size()) return size_t(0);
    n = std::min(n, s_.size() - static_cast<size_t>(off));
    memcpy(p, s_.data() + off, n);
    return n;
  }
  int64_t size() const { return static_cast<int64_t>(s_.size()); }

 private:
  std::string s_;
};

// Appends each write to a public string that tests can inspect directly.
class StringWriter : public Writer {
 public:
  base::Error Write(const char* p, size_t n) override {
    s.append(p, n);
    return {};
  }
  std::string s;
};

}  // namespace ruvo::update::testio
