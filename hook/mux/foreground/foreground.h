// Whether a terminal's foreground program is a shell at its prompt, read
// from the program's argument list alone (no process is inspected): the
// option grammars of the Unix shells, fish, PowerShell and cmd.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hook::mux::foreground {

// The bare program name of a command text: trimmed, cut at the first blank,
// after the last '/' or '\', one leading '-' dropped, a ".exe" suffix
// (any case) dropped when more than 4 bytes remain.
std::string Base(std::string_view command);

// Base of command, lower-cased, names a known shell.
bool IsShell(std::string_view command);

// For a shell's argument list (program first): whether it runs something
// rather than waiting at its prompt, and the program or script it runs
// (may be empty while running).
std::pair<bool, std::string> Shell(const std::vector<std::string>& argv);

// The per-grammar readers behind Shell.
std::pair<bool, std::string> unixShell(const std::vector<std::string>& argv, std::string_view value_letters,
                                       const std::vector<std::string_view>& value_options);
std::pair<bool, std::string> powerShell(const std::vector<std::string>& argv);
std::pair<bool, std::string> cmdShell(const std::vector<std::string>& argv);

// The program a shell command text starts: the first word that is not
// exec/command/builtin/nohup/env nor an assignment, without trailing ;&|;
// empty when it begins with '$' or there is none.
std::string commandProgram(std::string_view text);

}  // namespace hook::mux::foreground
