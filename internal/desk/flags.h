// The command line of nadro-desk: three string flags in the single-dash style
// ("-dir x", "-dir=x", "--dir x"), "-h"/"-help" for the usage.
#pragma once

#include <string>
#include <vector>

namespace nadro::desk {

struct Flags {
  std::string Dir;   // -dir: the workspace folder
  std::string Mux;   // -mux: attach terminals through the daemon to this mux
  std::string Host;  // -host: with -mux, the ssh host whose mux to attach
};

// The outcome of parsing: Exit is -1 when the program goes on with Flags;
// otherwise the process ends with Exit after writing Output to standard
// error (0 for the help, 2 for a malformed command line).
struct Parsed {
  desk::Flags Flags;
  std::vector<std::string> Args;  // what follows the flags
  int Exit = -1;
  std::string Output;
};

// args without the program name; program names the usage's first line.
Parsed ParseFlags(const std::string& program, const std::vector<std::string>& args);

// "Usage of <program>:" and one entry per flag, in name order.
std::string Usage(const std::string& program);

}  // namespace nadro::desk
