/*
 * Paces terminal output to the client's acknowledgements and prepares and watches the child
 * processes behind it. The writer loop asks the flow control for leave, gathers queued chunks into
 * one message, sends it and adds its size to the sent count; acknowledgements from another thread
 * raise the other count and wake the writer. Independent helpers filter a child's environment,
 * supply a UTF-8 locale and shorten close reasons. The child watcher runs two threads that record
 * the exit and capture error output until they are joined.
 */
#include "hook/hostproxy/flow.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "base/os/file.h"
#include "base/utf/utf.h"
#include "hook/hostproxy/server.h"

namespace hook::hostproxy {

base::Error ptyFlowControl::wait(const base::Context& ctx) {
  // Until the first acknowledgement there is no throttling, so a client that never acknowledges is
  // not held up.
  if (!enabled_.load()) return {};
  // Pausing starts above 1 MiB outstanding but ends only at 256 KiB, so the writer does not stop
  // and start around a single limit.
  if (sent_.load() - acked_.load() <= kPtyPauseBytes) return {};
  // Wake-ups from the fail-safe timer and from ctx share the signal's
  // condition variable; each wait has its own fired flag.
  auto fired = std::make_shared<std::atomic<bool>>(false);
  // Taking mu_ before notifying closes the gap between the waiter's check and its sleep, where a
  // wake-up would otherwise be lost.
  auto wake = [this] {
    std::lock_guard lk(mu_);
    cv_.notify_all();
  };
  std::function<bool()> stopCtx = ctx.AfterDone(wake);
  base::Error out;
  while (true) {
    // Checked again each round, because a signal says only that some acknowledgement came, not
    // that it was enough. Each round also arms a new timer.
    if (sent_.load() - acked_.load() <= kPtyResumeBytes) break;
    base::Timer t = clock_.AfterFunc(failsafe_, [fired, wake] {
      fired->store(true);
      wake();
    });
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return signal_ || fired->load() || ctx.Done(); });
    // ack raises the count before it sets the signal, so clearing the signal here and then
    // rereading the count misses nothing.
    signal_ = false;
    lk.unlock();
    t.Stop();
    // An expired timer gives no error, which lets the writer send one more batch. An ended ctx
    // takes precedence.
    if (fired->load() && !ctx.Done()) break;
    if (ctx.Done()) {
      out = ctx.Err();
      break;
    }
  }
  stopCtx();
  return out;
}

void ptyFlowControl::ack(int64_t bytes) {
  enabled_.store(true);
  int64_t cur = acked_.load();
  // A failed exchange reloads cur, so the loop ends as soon as another thread has stored an equal
  // or higher count.
  while (bytes > cur && !acked_.compare_exchange_weak(cur, bytes)) {
  }
  std::lock_guard lk(mu_);
  signal_ = true;
  cv_.notify_all();
}

void writePTYChunks(const base::Context& ctx, MessageSink& sink, ChunkQueue& queue, ptyFlowControl& fc) {
  std::string batch;
  batch.reserve(kPtyBatchBytes);
  while (true) {
    // Waiting comes before popping, so during a pause the chunks stay in the bounded queue.
    if (fc.wait(ctx)) return;
    base::Result<std::string> first = queue.Pop(ctx);
    if (!first.ok()) return;
    batch.assign(*first);
    // Only chunks already queued are added, and none is split. Two chunks of 40,000 bytes
    // therefore make one message of 80,000.
    while (batch.size() < kPtyBatchBytes) {
      std::optional<std::string> more = queue.TryPop();
      if (!more) break;
      batch.append(*more);
    }
    if (sink.WriteBinary(batch, kPtyWriteDeadline)) return;
    fc.addSent(static_cast<int64_t>(batch.size()));
  }
}

bool isDriverEnv(std::string_view entry) {
  // Without an equals sign, find gives npos and the whole entry is the key.
  std::string_view key = entry.substr(0, entry.find('='));
  static const std::vector<std::string> keys = Drivers()->EnvKeys();
  // Binary search relies on EnvKeys returning a sorted list.
  return std::binary_search(keys.begin(), keys.end(), key);
}

std::vector<std::string> muxClientEnv(const std::vector<std::string>& env) {
  std::vector<std::string> out;
  out.reserve(env.size());
  for (const std::string& e : env) {
    std::string_view v = e;
    // The equals sign in the exception makes it match that exact name and not longer ones.
    if (v.starts_with("HERDR_") && !v.starts_with("HERDR_CONFIG_PATH=")) continue;
    if (v.starts_with("TMUX") && !v.starts_with("TMUX_TMPDIR=")) continue;
    if (v.starts_with("ZELLIJ")) continue;
    if (isDriverEnv(v)) continue;
    out.push_back(e);
  }
  return out;
}

std::vector<std::string> muxClientEnv() { return muxClientEnv(base::os::Environ()); }

std::vector<std::string> WithUTF8Locale(std::vector<std::string> env) {
  for (const std::string& e : env) {
    std::string_view v = e;
    for (std::string_view p : {"LC_ALL=", "LC_CTYPE=", "LANG="}) {
      if (!v.starts_with(p)) continue;
      std::string_view val = v.substr(p.size());
      if (val.find_first_not_of(" \t\r\n\v\f") != std::string_view::npos) return env;
    }
  }
  // "UTF-8" alone names no locale on Linux (the C library falls back to
  // ASCII); C.UTF-8 is always present.
  env.emplace_back("LC_CTYPE=C.UTF-8");
  return env;
}

size_t cappedBuffer::Write(std::string_view data) {
  std::lock_guard lk(mu_);
  // After 3,000 bytes, a write of 7,000 adds only the first 1,096.
  if (buf_.size() < kCap) buf_.append(data.substr(0, kCap - buf_.size()));
  return data.size();
}

std::string cappedBuffer::String() const {
  std::lock_guard lk(mu_);
  return buf_;
}

std::string truncateCloseReason(std::string_view reason) {
  constexpr std::string_view blanks = " \t\r\n\v\f";
  size_t b = reason.find_first_not_of(blanks);
  if (b == std::string_view::npos) return "";
  reason = reason.substr(b, reason.find_last_not_of(blanks) - b + 1);
  if (reason.size() <= 120) return std::string(reason);
  std::string_view cut = reason.substr(0, 120);
  std::string out;
  out.reserve(cut.size());
  for (size_t i = 0; i < cut.size();) {
    base::utf::Rune r = base::utf::DecodeRune(cut, i);
    // A genuine U+FFFD is three bytes long and stays; size 1 marks a broken or cut sequence.
    bool invalid = r.r == base::utf::kReplacement && r.size == 1;
    if (!invalid) out.append(cut.substr(i, r.size));
    i += std::max(r.size, 1);
  }
  return out;
}

childWatch::childWatch(pid_t pid, int stderrFd) {
  waiter_ = std::thread([this, pid] {
    siginfo_t info{};
    // WNOWAIT leaves the exited child unreaped, so its pid cannot be reused before the owner
    // collects it.
    while (::waitid(P_PID, pid, &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    std::lock_guard lk(mu_);
    exited_ = true;
    cv_.notify_all();
  });
  copier_ = std::thread([this, fd = stderrFd] {
    char buf[4096];
    ssize_t n;
    // Reading goes on after the buffer is full, since a child would block on a full pipe.
    while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
      if (n > 0) err_.Write(std::string_view(buf, static_cast<size_t>(n)));
  });
}

childWatch::~childWatch() {
  if (waiter_.joinable()) waiter_.join();
  if (copier_.joinable()) copier_.join();
}

bool childWatch::exited() const {
  std::lock_guard lk(mu_);
  return exited_;
}

void childWatch::finish(std::chrono::nanoseconds limit, const std::function<void()>& kill) {
  {
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, limit, [&] { return exited_; })) {
      // The waiter thread needs mu_ to record the exit, so the lock is not held during kill.
      lk.unlock();
      kill();
    }
  }
  // These joins have no limit: kill must really end the child, and the pipe must reach its end.
  // Call finish once, as a second join would throw.
  waiter_.join();
  copier_.join();
}

}  // namespace hook::hostproxy
