// Environment variables.
#pragma once

#include <cstdlib>
#include <string>

namespace base::os {

// The value of the environment variable key; empty when it is unset.
inline std::string Getenv(const char* key) {
  const char* v = std::getenv(key);
  return v ? v : "";
}

}  // namespace base::os
