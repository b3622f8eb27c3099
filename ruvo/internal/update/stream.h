// Small stream interfaces over which the updater reads and writes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/error.h"

namespace ruvo::update {

// A sequential stream; Read gives 0 only at the end.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual base::Result<size_t> Read(char* p, size_t n) = 0;
};

// Random access; ReadAt gives fewer than n bytes only at the end.
class ReaderAt {
 public:
  virtual ~ReaderAt() = default;
  virtual base::Result<size_t> ReadAt(char* p, size_t n, int64_t off) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  virtual base::Error Write(const char* p, size_t n) = 0;
};

// A file descriptor seen as each of the three (the descriptor is borrowed).
class FdStream : public Reader, public ReaderAt, public Writer {
 public:
  explicit FdStream(int fd) : fd_(fd) {}
  base::Result<size_t> Read(char* p, size_t n) override;
  base::Result<size_t> ReadAt(char* p, size_t n, int64_t off) override;
  base::Error Write(const char* p, size_t n) override;

 private:
  int fd_;
};

// The end of a stream met before the bytes it should have held.
extern const base::Error ErrUnexpectedEOF;

}  // namespace ruvo::update
