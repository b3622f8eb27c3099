// The byte stream an attached terminal reads and writes: a stable object that
// outlives the sockets behind it. Sockets are installed, detached and end;
// the session screen can inject text of its own; incoming bytes run through
// the in-band snapshot and OSC 52 filters.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "internal/screens/session/filters.h"
#include "ruvo/plugins/terminal/terminal.h"

namespace nadro::screens::session {

// One socket to a terminal stream on a host. Close may be called from any
// thread while Read blocks, and twice.
class ptySocket {
 public:
  virtual ~ptySocket() = default;
  virtual base::Error Close() = 0;
  // Up to n bytes; an error ends the stream (a size_t payload counts bytes
  // that came with it).
  virtual base::Result<size_t> Read(char* buf, size_t n) = 0;
  // Why the far side closed the stream, or empty.
  virtual std::string Reason() = 0;
  virtual base::Error Resize(int cols, int rows) = 0;
  virtual base::Error Scroll(bool up, int lines) = 0;
  virtual base::Error Select(const std::string& pane) = 0;
  virtual base::Result<size_t> Write(std::string_view bytes) = 0;
};

// What the terminal's reader gets once the stream is shut.
inline const base::Error ErrStreamClosed = base::Error::New("EOF");

class streamConn final : public ruvo::plugins::terminal::Conn, public ruvo::plugins::terminal::ResizeConn {
 public:
  using Socket = std::shared_ptr<ptySocket>;
  struct Options {
    // Observer of the output (raw in plain mode; without snapshot messages
    // in snapshot mode).
    std::function<void(std::string_view)> onOutput;
    // The current socket's stream ended: its close reason and read error.
    std::function<void(std::string, base::Error)> onEnd;
    // Clipboard writes of OSC 52; absent: no OSC 52 filter.
    std::function<void(std::string)> clipboard;
    // A snapshot token selects snapshot mode; restore takes each snapshot.
    std::string snapshotToken;
    std::function<void(std::string)> restore;
  };
  explicit streamConn(Options o);

  // The terminal's side.
  base::Result<size_t> Read(char* buf, size_t n) override;
  base::Result<size_t> Write(std::string_view bytes) override;
  base::Error Close() override;
  base::Error Resize(int cols, int rows) override;

  // The attach's side.
  std::pair<int, int> size();
  Socket current();
  bool install(Socket s);
  Socket detach();
  void write(std::string_view bytes);
  Socket shut();

 private:
  // What waiting for input found: closed, injected bytes, or a socket.
  struct next {
    bool closed = false;
    size_t injected = 0;
    Socket sock;
  };
  next wait(char* buf, size_t n);
  void ended(const Socket& s, base::Error err);
  size_t takeSpill(char* buf, size_t n);
  base::Result<size_t> readPlain(char* buf, size_t n);
  base::Result<size_t> readSnapshots(char* buf, size_t n);
  void process(const Socket& s, std::string_view bytes);

  Options o_;
  std::mutex mu_;
  std::condition_variable cond_;
  Socket cur_;
  std::deque<std::string> inject_;
  bool closed_ = false;
  int cols_ = 0, rows_ = 0;

  // Reader task only.
  std::optional<osc52Filter> clip_;
  // Held (not just compared by address) so a new socket is never mistaken
  // for the one the filters last saw.
  Socket clipSock_;
  std::string scratch_;
  std::string spill_;
  size_t spillAt_ = 0;
  std::optional<snapshotFilter> snap_;
  std::string unread_;
  std::vector<char> buf_;
};

}  // namespace nadro::screens::session
