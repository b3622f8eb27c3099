/*
 * Implements the three stream interfaces over a borrowed descriptor with plain system calls,
 * retrying when a signal interrupts them.
 */
#include "ruvo/internal/update/stream.h"

#include <unistd.h>

#include <cerrno>

#include "base/os/file.h"

namespace ruvo::update {

const base::Error ErrUnexpectedEOF = base::Error::New("unexpected EOF");

// May return fewer bytes than asked for before the end, so callers loop until 0.
base::Result<size_t> FdStream::Read(char* p, size_t n) {
  for (;;) {
    ssize_t r = ::read(fd_, p, n);
    if (r >= 0) return static_cast<size_t>(r);
    if (errno != EINTR) return base::os::ErrnoError(errno);
  }
}

base::Result<size_t> FdStream::ReadAt(char* p, size_t n, int64_t off) {
  size_t done = 0;
  while (done < n) {
    // pread leaves the descriptor's own position alone, so ReadAt does not disturb Read or Write.
    ssize_t r = ::pread(fd_, p + done, n - done, off + static_cast<int64_t>(done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return base::os::ErrnoError(errno);
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return done;
}

// Continues after partial writes until all n bytes are out. On an error, some of them may already
// have been written.
base::Error FdStream::Write(const char* p, size_t n) {
  while (n > 0) {
    ssize_t r = ::write(fd_, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return base::os::ErrnoError(errno);
    p += r;
    n -= static_cast<size_t>(r);
  }
  return {};
}

}  // namespace ruvo::update
