// Process handles (Linux pidfds): a signal sent through one reaches the
// process it was opened for, even once its number has been reused.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace hook::hostproxy {

// The pidfd of pid, or -1 with errno set.
inline int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
inline int PidfdSignal(int fd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0));
}

}  // namespace hook::hostproxy
