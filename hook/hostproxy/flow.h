// The machinery shared by the terminal streams: acknowledgement-driven flow
// control, the output writer that batches terminal output into binary
// messages, the environment of a multiplexer client, a capped buffer for a
// child's error output and close reasons cut to 120 bytes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/queue.h"

namespace hook::hostproxy {

inline constexpr int64_t kPtyPauseBytes = 1 << 20;     // pause above this many unacknowledged bytes
inline constexpr int64_t kPtyResumeBytes = 256 << 10;  // resume at or below this many
inline constexpr size_t kPtyBatchBytes = 64 << 10;     // about this much per message
inline constexpr std::chrono::seconds kPtyWriteDeadline{10};

// Bytes sent to the client against bytes it acknowledged. The writer waits
// before each batch; the client reader acknowledges. No lock: atomics and a
// one-slot signal.
class ptyFlowControl {
 public:
  explicit ptyFlowControl(base::Clock& clock, std::chrono::nanoseconds failsafe = std::chrono::seconds(5))
      : clock_(clock), failsafe_(failsafe) {}

  // Returns at once while disabled or within the window; otherwise waits
  // until the client is back within kPtyResumeBytes, one fail-safe period
  // passes, or ctx ends (its error).
  base::Error wait(const base::Context& ctx);
  // bytes >= 0 (callers drop negative counts). Never lowers `acked`.
  void ack(int64_t bytes);
  void addSent(int64_t n) { sent_.fetch_add(n); }

  bool enabled() const { return enabled_.load(); }
  int64_t sent() const { return sent_.load(); }
  int64_t acked() const { return acked_.load(); }

 private:
  base::Clock& clock_;
  std::chrono::nanoseconds failsafe_;
  std::atomic<bool> enabled_{false};
  std::atomic<int64_t> sent_{0};
  std::atomic<int64_t> acked_{0};
  // The one-slot acknowledgement signal, also woken by the timer and ctx.
  std::mutex mu_;
  std::condition_variable cv_;
  bool signal_ = false;
};

// Where the writers put binary messages: one whole message per call, under
// the deadline.
class MessageSink {
 public:
  virtual ~MessageSink() = default;
  virtual base::Error WriteBinary(std::string_view data, std::chrono::nanoseconds deadline) = 0;
};

using ChunkQueue = base::BoundedQueue<std::string>;

// The output writer of the plain and herdr streams: batches queued chunks
// into messages of about kPtyBatchBytes under the flow control until the
// queue is closed and drained, ctx ends or a write fails.
void writePTYChunks(const base::Context& ctx, MessageSink& sink, ChunkQueue& queue, ptyFlowControl& fc);

// Whether KEY of a KEY=value entry is claimed by a registered driver.
bool isDriverEnv(std::string_view entry);
// env without HERDR_* (HERDR_CONFIG_PATH stays), TMUX* (TMUX_TMPDIR stays,
// so a local tmux still finds the user's server directory), ZELLIJ* and the
// drivers' own entries.
std::vector<std::string> muxClientEnv(const std::vector<std::string>& env);
// This process's environment through muxClientEnv.
std::vector<std::string> muxClientEnv();
// Appends "LC_CTYPE=C.UTF-8" unless LC_ALL, LC_CTYPE or LANG is set to a
// non-blank value.
std::vector<std::string> WithUTF8Locale(std::vector<std::string> env);

// Keeps the first 4,096 bytes written; every write reports full success.
class cappedBuffer {
 public:
  static constexpr size_t kCap = 4096;
  size_t Write(std::string_view data);
  std::string String() const;

 private:
  mutable std::mutex mu_;
  std::string buf_;
};

// Watches a started control child with two threads of its own: one notes
// its exit (without reaping it), one keeps the start of its error output.
class childWatch {
 public:
  // cmd was started with its error output on a pipe.
  explicit childWatch(pid_t pid, int stderrFd);
  ~childWatch();
  childWatch(const childWatch&) = delete;
  childWatch& operator=(const childWatch&) = delete;

  bool exited() const;
  // The first bytes of the error output.
  std::string errors() const { return err_.String(); }
  // Waits up to limit for the exit, then calls kill if it has not come,
  // and joins both threads (the caller closes the child's input first).
  void finish(std::chrono::nanoseconds limit, const std::function<void()>& kill);

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool exited_ = false;
  cappedBuffer err_;
  std::thread waiter_, copier_;
};

// Trimmed of surrounding blanks; longer than 120 bytes: its first 120 with
// any cut or invalid UTF-8 sequence removed.
std::string truncateCloseReason(std::string_view reason);

}  // namespace hook::hostproxy
