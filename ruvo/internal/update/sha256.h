// Incremental SHA-256 (OpenSSL's EVP interface behind a small class).
#pragma once

#include <array>
#include <cstddef>
#include <string>

namespace ruvo::update {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Update(const void* p, size_t n);
  // The digest; the object is spent afterwards.
  std::array<unsigned char, 32> Sum();
  // Lower-case hex of a digest.
  static std::string Hex(const std::array<unsigned char, 32>& d);

 private:
  void* ctx_;
};

}  // namespace ruvo::update
