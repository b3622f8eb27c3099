// A real OpenSSH server on 127.0.0.1 for tests: `/usr/sbin/sshd -D -f
// <config>` on a free port with throw-away host and user keys, letting in
// the test's own user by key only. An `ssh` wrapper that adds `-F <test
// client config>` goes first on PATH while the server lives, so code that
// runs plain `ssh` reaches it; no system or user SSH file is read or
// written. Sessions run with HOME in the fixture's folder, so the login
// shell reads none of the real user's start-up files.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "testing/loopback.h"
#include "testing/temp_dir.h"

namespace testkit::sshd {

struct Options {
  // Extra sshd_config lines ("DisableForwarding yes").
  std::vector<std::string> server_lines;
  // Put the ssh wrapper first on PATH (restored when the server goes).
  bool wrap_ssh = true;
};

class Server {
 public:
  // Starts the server and waits until it listens. Throws std::runtime_error
  // (with sshd's log) when it cannot.
  explicit Server(Options o = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  uint16_t port() const { return port_; }
  // The login name tests connect as (the test process's own user).
  const std::string& user() const { return user_; }
  // "127.0.0.1:<ssh port>#<daemon port>", the host target of a daemon
  // listening on daemon_port behind this server.
  std::string Target(uint16_t daemon_port) const;
  // The folder holding the keys, configs, log and the ssh wrapper.
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::string client_config() const;
  std::string wrapper() const;
  // The listening sshd's process id.
  pid_t pid() const { return pid_; }
  // The sshd processes serving connections (every descendant of the
  // listener).
  std::vector<pid_t> SessionPids() const;
  // sshd's log so far.
  std::string Log() const;
  // Stops the listener and every session process. The port stays
  // reserved: nothing listens there until the server is destroyed.
  void Stop();

 private:
  TempDir dir_{"sshd"};
  ReservedPort reserved_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
  std::string user_;
  std::string saved_path_;
  bool wrapped_ = false;
};

// Whether this machine can run the fixture (sshd and ssh are installed).
bool Available();

}  // namespace testkit::sshd
