/*
 * Prepares a temporary folder tree and this process's environment, then launches the server as a
 * child that inherits both. The environment must be set before the launch, because the child takes
 * its socket folder from XDG_RUNTIME_DIR at start. Requests are read back from the log file the
 * child appends to, not over its pipes.
 */
#include "testing/fakemux/fakemux.h"

#include <sys/stat.h>

#include <cstdlib>
#include <stdexcept>

namespace testkit {

FakeMux::FakeMux(Options opts) : dir_("fakemux") {
  // The chmod calls below open both folders, as a server run under opts.uid creates files there.
  std::string run = dir_.MakeDir("run").string();
  std::string app = dir_.MakeDir("app").string();
  ::chmod(dir_.path().c_str(), 0755);
  ::chmod(run.c_str(), 0777);
  ::chmod(app.c_str(), 0777);
  ::setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
  ::setenv("HERDR_APP_HOME", app.c_str(), 1);
  ::setenv("HOME", dir_.path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", dir_.MakeDir("config").c_str(), 1);
  ::unsetenv("HC_SOCKET");
  ::unsetenv("HC_SESSION");
  std::string log = dir_.Path("app/requests.log").string();
  std::vector<std::string> args = {NADRO_FAKEMUX_SERVER, "--log", log};
  if (opts.window) args.insert(args.end(), {"--window", app + "/herdr-app.sock"});
  args.insert(args.end(), opts.sessions.begin(), opts.sessions.end());
  server_ = std::make_unique<FakeProgram>(std::move(args), opts.uid);
}

FakeMux::~FakeMux() = default;

std::string FakeMux::Command(const std::string& line) { return server_->Command(line); }

std::vector<std::string> FakeMux::Requests() const { return ReadFakeLog(dir_.Path("app/requests.log").string()); }

std::string FakeMux::SocketOf(const std::string& session) const {
  return dir_.Path("run/herdr-core/" + session + ".sock").string();
}

}  // namespace testkit
