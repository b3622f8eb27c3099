/*
 * Draws bytes from the kernel and builds strings and UUIDs on them. ReadRandom loops over
 * getrandom and hands over to ReadURandom when the system call doesn't exist. RandomBytes passes a
 * failure on, while NewUUID has no way to return one and aborts.
 */
#include "base/os/random.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/os/file.h"

namespace base::os {

namespace {

// The fallback for kernels without getrandom.
base::Error ReadURandom(unsigned char* p, size_t n) {
  int fd;
  do {
    fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return NewPathError("open", "/dev/urandom", errno);
  while (n > 0) {
    ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      // A read of 0 bytes sets no errno, so end of file is reported as EIO.
      int e = r < 0 ? errno : EIO;
      ::close(fd);
      return NewPathError("read", "/dev/urandom", e);
    }
    p += r;
    n -= static_cast<size_t>(r);
  }
  ::close(fd);
  return {};
}

}  // namespace

base::Error ReadRandom(void* buf, size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    ssize_t r = ::getrandom(p, n, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      // p and n have moved past the bytes already received, so the fallback fills only the
      // remainder.
      if (errno == ENOSYS) return ReadURandom(p, n);
      return base::Wrap(ErrnoError(errno), "getrandom");
    }
    p += r;
    n -= static_cast<size_t>(r);
  }
  return {};
}

base::Result<std::string> RandomBytes(size_t n) {
  std::string s(n, '\0');
  if (base::Error e = ReadRandom(s.data(), n)) return e;
  return s;
}

std::string NewUUID() {
  unsigned char b[16];
  if (base::Error e = ReadRandom(b, sizeof b)) {
    std::fprintf(stderr, "os: no random source for a UUID: %s\n", e.Message().c_str());
    std::abort();
  }
  // For example, 0xa7 becomes 0x47 here, and 0xff in b[8] becomes 0xbf.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // variant 10
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (int i = 0; i < 16; i++) {
    // 32 digits and these 4 dashes make the 36 characters reserved.
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(kHex[b[i] >> 4]);
    s.push_back(kHex[b[i] & 15]);
  }
  return s;
}

}  // namespace base::os
