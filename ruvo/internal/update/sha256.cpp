#include "ruvo/internal/update/sha256.h"

#include <openssl/evp.h>

namespace ruvo::update {

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr);
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256::Update(const void* p, size_t n) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), p, n);
}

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
    out.push_back(k[c >> 4]);
    out.push_back(k[c & 15]);
  }
  return out;
}

}  // namespace ruvo::update
