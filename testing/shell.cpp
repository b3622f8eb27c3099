/*
 * Reads a command's standard output through a pipe, block by block until it ends, ignoring the
 * exit status.
 */
#include "testing/shell.h"

#include <cstdio>

namespace testkit {

std::string ShellOutput(const std::string& cmd) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

}  // namespace testkit
