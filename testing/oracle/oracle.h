// Outside programs used as test oracles: a Go program built once per test
// process and node scripts, fed on standard input and read back whole.
// Questions and answers travel one a line; Hex/Unhex carry arbitrary bytes.
#pragma once

#include <functional>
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

// One question for a Go oracle: an operation and its arguments.
struct Question {
  std::string op;
  std::vector<std::string> args;
};

// Asks the Go program at `source` (built in `work_dir`) every question, one
// a line (the operation, then each argument in hex after a tab), and returns
// its answers, one a line in hex, decoded.
base::Result<std::vector<std::string>> AskGo(const std::string& source, const std::string& work_dir,
                                             const std::vector<Question>& questions);

// Compares `ours` with Go's answer to each question; describes at most
// `most` differences, each with the question, Go's answer and ours.
std::vector<std::string> Differences(const std::vector<Question>& questions, const std::vector<std::string>& go,
                                     const std::function<std::string(const Question&)>& ours, int most = 20);

}  // namespace testkit::oracle
