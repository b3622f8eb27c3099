// Reading a whole file in a test, including the /proc files of other
// processes.
#pragma once

#include <filesystem>
#include <istream>
#include <string>

namespace testkit {

// The file's bytes; empty when it cannot be opened or read. A /proc file of
// a process that ends between the open and the read fails its read with
// ESRCH, which a stream's iterator throws: a scan of /proc on a busy machine
// meets such processes.
std::string ReadFileBytes(const std::filesystem::path& p);
// What is left to read in the stream, up to a failed read.
std::string ReadRest(std::istream& in);

}  // namespace testkit
