// Starts one of the fake multiplexer programs (server/*.cpp) as a child
// process, scripts it through its stdin ("ok" / "err ..." answers) and reads
// back the requests it logged.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testkit {

class FakeProgram {
 public:
  // Runs argv (argv[0] the program) and waits for its "listening" line.
  // With uid >= 0 the child first switches to that user (needs root).
  explicit FakeProgram(std::vector<std::string> argv, int uid = -1);
  ~FakeProgram();
  FakeProgram(const FakeProgram&) = delete;
  FakeProgram& operator=(const FakeProgram&) = delete;

  // Sends one command line; returns the program's answer line.
  std::string Command(const std::string& line);
  pid_t pid() const { return pid_; }

 private:
  std::string ReadLine();
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string buf_;
};

// The records of a log the fakes write: "<length>\n<bytes>\n" each.
std::vector<std::string> ReadFakeLog(const std::string& path);

}  // namespace testkit
