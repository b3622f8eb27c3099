// Cryptographically secure random bytes from the kernel, and random UUIDs.
#pragma once

#include <cstddef>
#include <string>

#include "base/error.h"

namespace base::os {

// Fills buf with n bytes from the kernel's cryptographic random source
// (getrandom, blocking only until the source is first seeded).
base::Error ReadRandom(void* buf, size_t n);

// n random bytes.
base::Result<std::string> RandomBytes(size_t n);

// A random version-4 UUID (RFC 9562): 16 random bytes with the version
// nibble 4 and the variant bits 10, written as 36 lower-case characters in
// groups 8-4-4-4-12. Stops the program if the kernel has no random source,
// since no identifier could then be trusted to be unique.
std::string NewUUID();

}  // namespace base::os
