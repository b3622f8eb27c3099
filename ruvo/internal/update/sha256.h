// Incremental SHA-256 (OpenSSL's EVP interface behind a small class).
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "base/error.h"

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
  // The digest as lower-case hex; the object is spent afterwards.
  std::string HexSum() { return Hex(Sum()); }

 private:
  void* ctx_;
};

// The lower-case hex SHA-256 of a file's bytes, read in pieces.
base::Result<std::string> FileSHA256(const std::string& path);

}  // namespace ruvo::update
