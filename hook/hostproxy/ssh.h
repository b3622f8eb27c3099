// How the bridge runs OpenSSH: host targets, the private control folder,
// the argument lists, one-shot commands through a host's control master,
// and the quoting of remote command words.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace hook::hostproxy {

inline constexpr int kDefaultDaemonPort = 24543;
// A control path is the folder, "/" and 40 characters; it must stay below
// the socket path limit.
inline constexpr size_t kMaxControlDirLen = 58;
inline constexpr std::chrono::seconds kProbeTimeout{5};

// [user@]host[:sshPort][#daemonPort] with both ports in 1..65535.
bool ValidHostTarget(std::string_view target);

struct SSHTarget {
  std::string destination;  // user@host or host
  std::string port;         // "" when the target has none
};
std::optional<SSHTarget> splitSSHTarget(std::string_view target);
// "127.0.0.1:<daemon port>", 24543 without "#".
std::optional<std::string> gatewayAddrFor(std::string_view target);

// The folder itself (not a link) is a folder, mode exactly 0700, owned by
// the real user.
bool ownedPrivateDir(const std::string& dir);
// Creates the folder (0700, with parents) and checks ownedPrivateDir.
bool controlDirReady(const std::string& dir);
// The first candidate short enough and ready; "" when none.
std::string chooseControlDir(const std::string& given);

std::vector<std::string> buildSSHArgs(std::string_view target, const std::string& controlDir, bool ready,
                                      const std::vector<std::string>& extra);

struct SSHResult {
  std::string output;  // standard output and error, trimmed
  base::Error err;
};
// ssh with these arguments, standard output and error into one buffer.
// When ctx ends the child is killed and its output awaited at most one
// second more: ssh hands its standard streams to a control master, which
// may keep them open long after the child is gone. ctxEnded tells whether
// ctx ended before the output did.
struct BoundedRun {
  std::string output;  // untrimmed
  base::Error err;
  bool ctxEnded = false;
};
BoundedRun runBounded(const base::Context& ctx, const std::vector<std::string>& args);

// ssh with buildSSHArgs, ended with ctx; refused when the folder is not a
// usable private folder.
SSHResult runSSH(const base::Context& ctx, std::string_view target, const std::string& controlDir,
                 const std::vector<std::string>& extra);
// The line of ssh's error output that names the fault: the last one,
// trimmed, except that ssh ends a failed stdio forward without a control
// master with "stdio forwarding failed", and the cause is the line before.
std::string lastErrorLine(std::string_view errorOutput);

// The last line of the output, trimmed, or the error's text.
std::string sshFailureDetail(std::string_view output, const base::Error& err);

// One word for a POSIX shell: bare when it holds only characters no shell
// reads specially, else in single quotes.
std::string ShellQuote(std::string_view word);
// The remote command line for a multiplexer executable: every word quoted
// for the remote shell (ssh joins the words with blanks and hands them to
// that shell). For "windows": "cmd" "/c" and each word in double quotes;
// nullopt when a word holds a character cmd reads specially.
std::optional<std::vector<std::string>> remoteMuxCommand(std::string_view path, std::string_view os,
                                                         const std::vector<std::string>& args);

}  // namespace hook::hostproxy
