// Saved page session bytes.
#include "ruvo/session.h"

#include <algorithm>
#include <cstring>

namespace ruvo {

namespace {
constexpr std::string_view kMagic = "ruvo-session";
constexpr uint8_t kVersion = 1;
}  // namespace

std::vector<uint8_t> encodeSessionState(std::string_view platform, std::string_view url,
                                        const std::vector<uint8_t>& native) {
  std::vector<uint8_t> out(kMagic.size() + 1 + platform.size() + 1 + url.size() + 1 + native.size());
  uint8_t* p = out.data();
  auto put = [&p](const void* b, size_t n) {
    if (n) std::memcpy(p, b, n);
    p += n;
  };
  put(kMagic.data(), kMagic.size());
  *p++ = kVersion;
  put(platform.data(), platform.size());
  *p++ = 0;
  put(url.data(), url.size());
  *p++ = 0;
  put(native.data(), native.size());
  return out;
}

decodedSession decodeSessionState(const std::vector<uint8_t>& b) {
  decodedSession d;
  if (b.size() < kMagic.size() + 1 || std::memcmp(b.data(), kMagic.data(), kMagic.size()) != 0 ||
      b[kMagic.size()] != kVersion)
    return d;
  auto at = b.begin() + static_cast<ptrdiff_t>(kMagic.size() + 1);
  auto z = std::find(at, b.end(), uint8_t{0});
  if (z == b.end()) return d;
  d.platform.assign(at, z);
  at = z + 1;
  z = std::find(at, b.end(), uint8_t{0});
  if (z == b.end()) return d;
  d.url.assign(at, z);
  d.native.assign(z + 1, b.end());
  d.ok = true;
  return d;
}

}  // namespace ruvo
