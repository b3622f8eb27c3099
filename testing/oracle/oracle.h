// Outside programs used as test oracles: a Go program built once per test
// process and node scripts, fed on standard input and read back whole.
// Questions and answers travel one a line; Hex/Unhex carry arbitrary bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace testkit::oracle {

// Builds the Go program at `source` (a main package file or folder) once per
// process into `work_dir` (GOCACHE and HOME also live there), runs it with
// `args` and `input` on standard input, and returns its standard output.
// A failure to build or a non-zero exit is an error that holds stderr.
base::Result<std::string> RunGo(const std::string& source, const std::string& work_dir,
                                std::string_view input, const std::vector<std::string>& args = {});

// Runs node with the script text `script` (given with -e) and `input` on
// standard input; returns standard output.
base::Result<std::string> RunNode(const std::string& script, std::string_view input,
                                  const std::vector<std::string>& args = {});

// Lower-case hex of every byte, and back (a malformed pair decodes as 0).
std::string Hex(std::string_view s);
std::string Unhex(std::string_view h);

// Splits on '\n', dropping the final empty piece.
std::vector<std::string> Lines(std::string_view s);

}  // namespace testkit::oracle
