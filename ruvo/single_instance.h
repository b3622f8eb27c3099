// The single-instance lock, a Unix-domain socket through which a later
// instance hands its command line to the first, and the quit-signal watcher.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json/json.h"

namespace ruvo {

// What a later instance sends the first.
struct SecondInstanceMessage {
  std::vector<std::string> Args;
  std::string WorkingDir;
  std::string ActivationToken;  // omitted when empty

  static constexpr auto JsonMembers() {
    return base::json::Fields("secondInstanceMessage",
                              base::json::Field("args", &SecondInstanceMessage::Args),
                              base::json::Field("workingDir", &SecondInstanceMessage::WorkingDir),
                              base::json::Field("activationToken",
                                                &SecondInstanceMessage::ActivationToken,
                                                base::json::omitempty));
  }
};

std::string encodeSecondInstanceMessage(const SecondInstanceMessage& m);
base::Result<SecondInstanceMessage> decodeSecondInstanceMessage(std::string_view data);

// True: this process holds the lock (or runs without one). False: another
// instance holds it and was handed this process's command line; the caller
// should end the process.
bool RequestSingleInstanceLock();

using SecondInstanceListener =
    std::function<void(const std::vector<std::string>& args, const std::string& workingDir)>;
// Registers a listener for a later instance's command line; returns the
// function that removes it.
std::function<void()> OnSecondInstance(SecondInstanceListener f);

// The lock key: the package identifier and the name, or the name alone.
std::string singleInstanceKey(const std::string& appName);

// Where the socket of a key lives: a folder private to the user inside the
// first usable base folder (XDG_RUNTIME_DIR, TMPDIR or /tmp), and the socket
// file in it.
struct SocketLocation {
  std::string dir;
  std::string path;
};
SocketLocation singleInstanceSocketIn(const std::string& key, unsigned uid,
                                      const std::string& xdgRuntimeDir, const std::string& tmpdir);
SocketLocation singleInstanceSocket(const std::string& key);

// Creates the folder when missing and checks that only the user can use it:
// a real folder (not a link), owned by the user, mode 0700.
base::Error ensurePrivateDir(const std::string& dir, unsigned uid);

// Gives the lock up; the socket file is removed only when it still is the
// one this process created.
void releaseSingleInstanceLock();

// Turns the first SIGINT or SIGTERM into the application's orderly quit and a
// second into an immediate exit with 128 + the signal number. Signals the
// process was started with ignored stay ignored.
void quitOnSignals();

}  // namespace ruvo
