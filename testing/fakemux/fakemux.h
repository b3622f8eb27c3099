// Starts the fake herdr-core server (server/main.cpp) as a child process
// with its own XDG_RUNTIME_DIR and HERDR_APP_HOME under a temporary folder,
// scripts it through its stdin and reads back the requests it logged.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/fakemux/program.h"
#include "testing/temp_dir.h"

namespace testkit {

class FakeMux {
 public:
  struct Options {
    std::vector<std::string> sessions = {"default"};
    // Run the server as this uid/gid (needs root); -1 keeps ours.
    int uid = -1;
    // Serve the window socket at $HERDR_APP_HOME/herdr-app.sock too.
    bool window = false;
  };
  // Starts the server and points this process's XDG_RUNTIME_DIR,
  // HERDR_APP_HOME and HOME at the folder; clears HC_SOCKET and HC_SESSION.
  explicit FakeMux(Options opts);
  FakeMux() : FakeMux(Options{}) {}
  ~FakeMux();
  FakeMux(const FakeMux&) = delete;
  FakeMux& operator=(const FakeMux&) = delete;

  // Sends one command line; returns the server's answer ("ok", "err ...").
  std::string Command(const std::string& line);
  // The requests logged so far, each byte for byte.
  std::vector<std::string> Requests() const;
  std::string SocketOf(const std::string& session) const;
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::unique_ptr<FakeProgram> server_;
};

}  // namespace testkit
