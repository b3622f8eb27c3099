/*
 * Wraps an OpenSSL digest context for hashing in pieces, and uses it to hash a whole file through
 * a fixed 64 KiB buffer.
 */
#include "ruvo/internal/update/sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/os/file.h"

namespace ruvo::update {

// The context is held as void*, which keeps OpenSSL's types out of the header; hence the casts in
// each method.
Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr);
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256::Update(const void* p, size_t n) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), p, n);
}

// Finalizing ends the computation, so Update must not follow.
std::array<unsigned char, 32> Sha256::Sum() {
  std::array<unsigned char, 32> d{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), d.data(), &len);
  return d;
}

std::string Sha256::Hex(const std::array<unsigned char, 32>& d) {
  static const char* k = "0123456789abcdef";
  std::string out;
  for (unsigned char c : d) {
    // High half first: 0xaf gives "a", then "f".
    out.push_back(k[c >> 4]);
    out.push_back(k[c & 15]);
  }
  return out;
}

base::Result<std::string> FileSHA256(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::os::NewPathError("open", path, errno);
  Sha256 d;
  std::vector<char> buf(1 << 16);
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    // A signal interrupted the read before any data came, so it is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      int e = errno;
      ::close(fd);
      return base::os::NewPathError("read", path, e);
    }
    if (n == 0) break;
    d.Update(buf.data(), static_cast<size_t>(n));
  }
  ::close(fd);
  return d.HexSum();
}

}  // namespace ruvo::update
