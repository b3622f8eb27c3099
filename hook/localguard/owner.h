// Who listens behind a loopback connection: the user id of the socket at
// the server end of a connected TCP socket, found by an exact socket
// diagnostics lookup (netlink, unprivileged) or, failing that, in
// /proc/net/tcp. A daemon address on 127.0.0.1 can be taken by any local
// user; a client checks the owner before it sends anything.
#pragma once

#include <sys/types.h>

#include <string>

#include "base/error.h"

namespace hook::localguard {

// The uid of the server end of the connected TCP socket fd.
base::Result<uid_t> PeerOwner(int fd);
// The two ways, on their own (tests and benchmarks).
base::Result<uid_t> PeerOwnerDiag(int fd);
base::Result<uid_t> PeerOwnerProc(int fd);

// Payload of CheckPeerOwner's refusal.
struct ForeignOwner {
  std::string addr;  // the server's "ip:port"
  uid_t uid = 0;
};

// Nil when fd is not a TCP connection to a loopback address, or when its
// server end belongs to this process's user; otherwise "<addr> is held by
// another user's process (uid N)" with a ForeignOwner payload, or the
// lookup's failure (an owner that cannot be told is refused too).
base::Error CheckPeerOwner(int fd);

}  // namespace hook::localguard
