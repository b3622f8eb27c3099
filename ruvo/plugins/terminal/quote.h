// Dropped file paths as the shell in the terminal reads them back.
#pragma once

#include <string>
#include <string_view>

namespace ruvo::plugins::terminal {

// How dropped paths are quoted: 0 POSIX shells, 1 PowerShell, 2 cmd.
using quoting = int;
inline constexpr quoting quotePOSIX = 0, quotePowerShell = 1, quoteCmd = 2;

// The quoting for a shell program on an operating system ("linux",
// "darwin", "windows"); an empty shell path for a session fed by a stream.
quoting quotingFor(std::string_view os, std::string_view shell);

// The path as one shell word that reads back as exactly the path.
std::string quote(quoting q, std::string_view path);

// Characters PowerShell takes without quotes in a path.
bool plainPathRune(char32_t r);

// The $'...' form; control characters, invalid bytes and the single quote
// as \xHH (dash ends a quote at \', so the quote never closes early).
std::string ansiCQuote(std::string_view path);

}  // namespace ruvo::plugins::terminal
