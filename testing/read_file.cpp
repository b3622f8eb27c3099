/*
 * Gathers a stream byte by byte, so that a read that throws midway still returns the bytes that
 * came before it.
 */
#include "testing/read_file.h"

#include <exception>
#include <fstream>
#include <iterator>

namespace testkit {

std::string ReadRest(std::istream& in) {
  std::string out;
  try {
    for (std::istreambuf_iterator<char> it(in), end; it != end; ++it) out += *it;
  } catch (const std::exception&) {
  }
  return out;
}

std::string ReadFileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return ReadRest(in);
}

}  // namespace testkit
