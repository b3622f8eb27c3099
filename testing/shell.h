// Runs a command through the shell for tests that compare with a real
// program (git, node, python3, sqlite3).
#pragma once

#include <string>

namespace testkit {

// What `sh -c cmd` prints on standard output; empty when it cannot start.
std::string ShellOutput(const std::string& cmd);

}  // namespace testkit
