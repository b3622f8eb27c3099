// Runs a shell command for a test and gives its standard output.
#pragma once

#include <array>
#include <cstdio>
#include <string>

namespace testkit {

// The command's whole standard output; empty when it cannot be started.
inline std::string CommandOutput(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  ::pclose(p);
  return out;
}

}  // namespace testkit
