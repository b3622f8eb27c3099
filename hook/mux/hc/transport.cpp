/*
 * Finds the herdr-core socket for a session, speaks JSON-RPC over it and types input into a
 * terminal. endpointsFor turns the environment into an Endpoints, socketFor adds the session name,
 * and dial opens a Conn after checking who serves the socket. Call uses one connection for one
 * request and one reply, both single lines of JSON. typeInto starts with a line as well, then
 * changes the same connection to binary frames to attach, send and detach. Conn holds the deadline
 * for reads and writes, and BufReader must stay the same across that change because it may already
 * hold bytes of the first frame.
 */
#include "hook/mux/hc/transport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "base/strconv.h"
#include "base/unicode.h"
#include "hook/mux/mux.h"

namespace hook::mux::hc {
namespace {

std::string Env(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v ? v : "";
}

std::string Join(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  std::string out(a);
  if (out.back() != '/') out += '/';
  out += b;
  return out;
}

bool HasSuffix(std::string_view s, std::string_view x) {
  return s.size() >= x.size() && s.substr(s.size() - x.size()) == x;
}

// Matches \.holder(\.[0-9a-f]{8})?$
bool IsHolder(std::string_view name) {
  if (HasSuffix(name, ".holder")) return true;
  // Sixteen is ".holder" with 7 characters plus a dot and 8 hex digits, so the substr calls below
  // can't run past the start.
  if (name.size() < 16) return false;
  std::string_view tail = name.substr(name.size() - 9);
  if (tail[0] != '.') return false;
  for (char c : tail.substr(1))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return HasSuffix(name.substr(0, name.size() - 9), ".holder");
}

// Gives "work" for "work.sock", and an empty string for names that are no session, such as
// ".sock", "work.holder.sock" or "work.holder.0a1b2c3d.sock".
std::string SockName(std::string_view name) {
  if (!HasSuffix(name, ".sock")) return "";
  std::string_view n = name.substr(0, name.size() - 5);
  if (n.empty() || IsHolder(n)) return "";
  return std::string(n);
}

// Reads errno, so it must be called right after the call that failed.
base::Error Errno(std::string_view op) { return base::Errorf("{}: {}", op, std::strerror(errno)); }

}  // namespace

bool isDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Reads just the top-level socket key of a TOML file, line by line. A missing file or key gives an
// empty string, which callers take as "not configured". For the line socket = "/tmp/a.sock" #
// note, the comment is cut off first, then the quotes are undone, giving /tmp/a.sock.
std::string configSocket(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return "";
  std::stringstream ss;
  ss << f.rdbuf();
  std::string data = ss.str();
  size_t start = 0;
  while (start <= data.size()) {
    size_t nl = data.find('\n', start);
    std::string_view line = std::string_view(data).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    // Going one past the end stops the loop after a last line that has no newline.
    start = nl == std::string::npos ? data.size() + 1 : nl + 1;
    line = base::TrimSpace(line);
    // The first table header ends the search, since a socket key below it belongs to that table.
    if (line.substr(0, 1) == "[") break;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (base::TrimSpace(line.substr(0, eq)) != "socket") continue;
    std::string_view v = base::TrimSpace(line.substr(eq + 1));
    size_t hash = v.find(" #");
    if (hash != std::string_view::npos) v = base::TrimSpace(v.substr(0, hash));
    if (v.substr(0, 1) == "\"") {
      auto u = base::Unquote(v);
      if (u.ok()) return *u;
    }
    // Single-quoted and bare values come here, and double-quoted ones that Unquote refuses. Quotes
    // are stripped from both ends; a value of nothing but quotes counts as unset.
    size_t a = v.find_first_not_of("\"'");
    if (a == std::string_view::npos) return "";
    size_t b = v.find_last_not_of("\"'");
    return std::string(v.substr(a, b - a + 1));
  }
  return "";
}

// A socket set in the config file wins; otherwise a pipe prefix is built from the user name. Just
// ASCII letters and digits of the name are kept, so "dev-01" gives "herdr-core-dev01-".
Endpoints windowsEndpoints(const Getenv& env) {
  std::string cfg = env("XDG_CONFIG_HOME");
  if (cfg.empty()) cfg = env("APPDATA");
  if (cfg.empty() && !env("USERPROFILE").empty()) cfg = Join(Join(env("USERPROFILE"), "AppData"), "Roaming");
  Endpoints e;
  if (!cfg.empty()) {
    e.Socket = configSocket(Join(Join(cfg, "herdr-core"), "config.toml"));
    if (!e.Socket.empty()) return e;
  }
  std::string user;
  for (char c : env("USERNAME"))
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) user += c;
  e.PipePrefix = "herdr-core-" + user + "-";
  return e;
}

// The first source that answers wins: HC_SOCKET, the config file, the runtime directory, then the
// state directory. At most one field of the result is filled, and none when the environment gives
// nothing to go on. Apart from the /run/user probe and the config file, the result depends on env
// alone.
Endpoints endpointsFor(std::string_view platform, const Getenv& env) {
  Endpoints e;
  e.Socket = env("HC_SOCKET");
  if (!e.Socket.empty()) return e;
  if (platform == "windows") return windowsEndpoints(env);
  std::string home = env("HOME");
  std::string cfg = env("XDG_CONFIG_HOME");
  if (cfg.empty() && !home.empty()) cfg = Join(home, ".config");
  if (!cfg.empty()) {
    e.Socket = configSocket(Join(Join(cfg, "herdr-core"), "config.toml"));
    if (!e.Socket.empty()) return e;
  }
  std::string run = env("XDG_RUNTIME_DIR");
  if (run.empty()) {
    // Stands in for an unset XDG_RUNTIME_DIR, but just when the directory exists; otherwise the
    // state directory gets its turn.
    std::string p = "/run/user/" + std::to_string(::getuid());
    if (isDir(p)) run = p;
  }
  if (!run.empty()) {
    e.RuntimeDir = Join(run, "herdr-core");
    return e;
  }
  std::string state = env("XDG_STATE_HOME");
  if (state.empty() && !home.empty()) state = Join(Join(home, ".local"), "state");
  if (!state.empty()) e.StateDir = Join(state, "herdr-core");
  return e;
}

// A fixed Socket serves every session, so the name is ignored there. Otherwise an empty name means
// "default": the runtime directory gives default.sock right inside it, the state directory
// default/default.sock. An empty result means unresolved, and dial turns it into an error.
std::string socketFor(const Endpoints& e, const std::string& session) {
  if (!e.Socket.empty()) return e.Socket;
  std::string s = session.empty() ? "default" : session;
  if (!e.PipePrefix.empty()) return "\\\\.\\pipe\\" + e.PipePrefix + s + ".sock";
  if (!e.RuntimeDir.empty()) return Join(e.RuntimeDir, s + ".sock");
  if (!e.StateDir.empty()) return Join(Join(e.StateDir, s), s + ".sock");
  return "";
}

std::string SocketPath(const std::string& session) {
  // HC_SESSION counts just when the caller names no session, and it alone is trimmed.
  std::string s = session.empty() ? std::string(base::TrimSpace(Env("HC_SESSION"))) : session;
  return socketFor(endpointsFor("linux", Env), s);
}

// With the prefix "herdr-core-dev01-", the pipe "herdr-core-dev01-work.sock" gives "work"; pipes
// with another prefix are passed over.
std::vector<std::string> pipeSessions(const std::vector<std::string>& pipes, std::string_view prefix) {
  std::vector<std::string> out;
  for (const std::string& p : pipes) {
    if (p.substr(0, prefix.size()) != prefix) continue;
    std::string n = SockName(std::string_view(p).substr(prefix.size()));
    if (!n.empty()) out.push_back(n);
  }
  return out;
}

// Lists sessions by the socket files present, so a name here doesn't prove that a server answers.
// Directory errors go to ec and end the listing early without throwing.
std::vector<std::string> SessionNames() {
  Endpoints e = endpointsFor("linux", Env);
  std::vector<std::string> out;
  namespace fs = std::filesystem;
  std::error_code ec;
  // A fixed socket carries no session name, so there is nothing to list.
  if (!e.Socket.empty()) return out;
  if (!e.PipePrefix.empty()) return pipeSessions({}, e.PipePrefix);
  if (!e.RuntimeDir.empty()) {
    for (fs::directory_iterator it(e.RuntimeDir, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->symlink_status(ec).type() == fs::file_type::directory) continue;
      std::string n = SockName(it->path().filename().string());
      if (!n.empty()) out.push_back(n);
    }
  } else if (!e.StateDir.empty()) {
    for (fs::directory_iterator it(e.StateDir, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->symlink_status(ec).type() != fs::file_type::directory) continue;
      std::string n = it->path().filename().string();
      struct stat st;
      // In the state directory a session is a directory that holds a socket of the same name, the
      // layout socketFor builds. lstat doesn't follow links, so a dangling link counts too.
      if (::lstat(Join(Join(e.StateDir, n), n + ".sock").c_str(), &st) == 0) out.push_back(n);
    }
  }
  // Directory iteration has no set order; sorting makes the list stable.
  std::sort(out.begin(), out.end());
  return out;
}

std::string RPCError::Text() const {
  if (Kind.empty()) return "hc: " + Message;
  return "hc " + Kind + ": " + Message;
}

// An empty Error means the server reported none. The kinds "not_found" and "finished" become
// ErrPaneNotFound, so callers can test for it with base::Is. Others carry the RPCError as payload,
// and writeDoc reads its Kind from there to spot a conflict.
base::Error rpcResponse::err() const {
  if (!Error) return {};
  RPCError e{Error->code, Error->data.kind, Error->message};
  if (e.Kind == "not_found" || e.Kind == "finished")
    return base::Error::WithCause(ErrPaneNotFound.Message() + ": " + e.Text(), ErrPaneNotFound);
  // The text must be made before the next line moves e away.
  std::string text = e.Text();
  return base::Error::WithPayload(std::move(e), std::move(text));
}

base::Result<std::string> request(int64_t id, std::string_view method, const std::optional<base::json::Value>& params) {
  base::json::Value req = base::json::Value::MakeObject();
  req.Set("jsonrpc", base::json::Value::String("2.0"));
  req.Set("id", base::json::Value::Int(id));
  req.Set("method", base::json::Value::String(std::string(method)));
  req.Set("params", params ? *params : base::json::Value::MakeObject());
  return base::json::Marshal(req);
}

Conn::~Conn() {
  if (fd_ >= 0) ::close(fd_);
}

// False means the deadline has passed. True means the socket call is worth repeating, which
// includes a hang-up or a poll failure that the call itself will then report.
bool Conn::Wait(short events) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, events, 0};
    // The remaining time was rounded down to whole milliseconds, so one is added to keep poll from
    // waking just short of the deadline. The cap keeps the value within an int.
    int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count() + 1, 1 << 30)));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return true;  // the next call reports it
  }
}

base::Error Conn::Write(std::string_view data) {
  while (!data.empty()) {
    // MSG_DONTWAIT keeps send from blocking, so waiting happens in Wait, under the deadline.
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that could end the
    // process.
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      // send may take part of the data; the loop goes on with what is left.
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!Wait(POLLOUT)) return base::Error::New("write unix: i/o timeout");
      continue;
    }
    return Errno("write unix");
  }
  return {};
}

base::Result<size_t> Conn::Read(char* buf, size_t n) {
  for (;;) {
    ssize_t got = ::recv(fd_, buf, n, MSG_DONTWAIT);
    if (got > 0) return static_cast<size_t>(got);
    // Zero bytes mean the peer has closed its side, and ErrEOF lets readers tell that from a
    // failure.
    if (got == 0) return ErrEOF;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (!Wait(POLLIN)) return base::Error::New("read unix: i/o timeout");
      continue;
    }
    return Errno("read unix");
  }
}

// Call this when every buffered byte has been consumed, as ReadLine and ReadFull do. The positions
// then go back to 0 and the whole buffer is free; with a full buffer of unread bytes it would ask
// for 0 bytes and take the answer for an end of file.
base::Error BufReader::Fill() {
  if (r_ == w_) r_ = w_ = 0;
  auto n = src_(buf_ + w_, sizeof buf_ - w_);
  if (!n.ok()) return n.error();
  w_ += *n;
  return {};
}

// The newline stays in out and counts towards max. Bytes behind it remain buffered for the next
// read. On an error out keeps what had arrived, and Call uses that.
base::Error BufReader::ReadLine(std::string& out, size_t max) {
  out.clear();
  for (;;) {
    std::string_view avail(buf_ + r_, w_ - r_);
    size_t nl = avail.find('\n');
    size_t take = nl == std::string_view::npos ? avail.size() : nl + 1;
    if (out.size() + take > max) return base::Errorf("hc reply line over {} bytes", max);
    out.append(avail.substr(0, take));
    r_ += take;
    if (nl != std::string_view::npos) return {};
    if (base::Error e = Fill()) return e;
  }
}

base::Error BufReader::ReadFull(char* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    if (r_ == w_) {
      // An end before the first byte stays ErrEOF, a clean stop between messages; after some bytes
      // it becomes ErrUnexpectedEOF.
      if (base::Error e = Fill()) return done == 0 && e == ErrEOF ? e : (e == ErrEOF ? ErrUnexpectedEOF : e);
    }
    size_t take = std::min(n - done, w_ - r_);
    std::memcpy(out + done, buf_ + r_, take);
    r_ += take;
    done += take;
  }
  return {};
}

// Every failure here is wrapped in ErrMultiplexerUnavailable, so callers can tell "no server to
// talk to" from an error the server sent.
base::Result<std::unique_ptr<Conn>> dial(const base::Context& ctx, const std::string& socket) {
  if (socket.empty()) return base::Error::WithCause(ErrMultiplexerUnavailable.Message() + ": herdr-core socket unresolved", ErrMultiplexerUnavailable);
  auto fail = [&](const std::string& why) {
    return base::Error::WithCause(ErrMultiplexerUnavailable.Message() + ": dial herdr-core: " + why, ErrMultiplexerUnavailable);
  };
  if (base::Error e = ctx.Err()) return fail("dial unix " + socket + ": " + e.Message());
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path needs room for a closing zero byte, which the cleared addr supplies.
  if (socket.size() >= sizeof addr.sun_path) return fail("dial unix " + socket + ": invalid argument");
  std::memcpy(addr.sun_path, socket.data(), socket.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::string("socket: ") + std::strerror(errno));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // A deadline in the context replaces the ten seconds, even when it is later.
  if (auto d = ctx.Deadline()) deadline = *d;
  // Conn owns fd from here on, so each failing return below closes it.
  auto conn = std::make_unique<Conn>(fd, deadline);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return fail("dial unix " + socket + ": connect: " + std::strerror(errno));
  // A socket another user serves could read what is typed, or answer for
  // terminals that are not ours.
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
    return fail(std::string("peer credentials: ") + std::strerror(errno));
  // The uid must match exactly, so a socket served by root is refused for any other user.
  if (cred.uid != ::getuid())
    return fail(fmt::format("socket {} is served by uid {}, not {}", socket, cred.uid, ::getuid()));
  return conn;
}

// Returns the raw JSON text of the result, which callers parse themselves. The id can be a
// constant 1 because the connection carries a single request.
base::Result<std::string> Call(const base::Context& ctx, const std::string& socket, std::string_view method,
                               const std::optional<base::json::Value>& params) {
  auto req = request(1, method, params);
  if (!req.ok()) return req.error();
  auto conn = dial(ctx, socket);
  if (!conn.ok()) return conn.error();
  Conn& c = **conn;
  if (base::Error e = c.Write(*req + "\n")) return base::Wrap(e, "write hc request");
  BufReader r([&c](char* b, size_t n) { return c.Read(b, n); });
  std::string line;
  base::Error re = r.ReadLine(line);
  // A reply that ends with the connection instead of a newline is still parsed; an end with
  // nothing read is an error.
  if (re && (line.empty() || re != ErrEOF)) return base::Wrap(re, "read hc response");
  rpcResponse resp;
  if (base::Error e = base::json::Unmarshal(line, resp)) return base::Wrap(e, "parse hc response");
  if (base::Error e = resp.err()) return e;
  return resp.Result.bytes;
}

// The header has 9 bytes: channel in 4, type in 1, length in 4, numbers with the low byte first.
// Channel 1, type 0 and payload "hi" give 01 00 00 00, 00, 02 00 00 00, then the two letters.
// Header and payload go to the writer in one piece.
base::Error writeFrame(const Writer& w, uint32_t channel, uint8_t type, std::string_view payload) {
  if (payload.size() > kMaxFrame) return base::Errorf("hc frame of {} bytes", payload.size());
  std::string buf(9 + payload.size(), '\0');
  uint32_t len = static_cast<uint32_t>(payload.size());
  for (int i = 0; i < 4; i++) {
    buf[i] = static_cast<char>(channel >> (8 * i));
    buf[5 + i] = static_cast<char>(len >> (8 * i));
  }
  buf[4] = static_cast<char>(type);
  std::memcpy(buf.data() + 9, payload.data(), payload.size());
  return w(buf);
}

base::Result<Frame> readFrame(BufReader& r) {
  unsigned char h[9];
  if (base::Error e = r.ReadFull(reinterpret_cast<char*>(h), 9)) return e;
  Frame f;
  uint32_t len = 0;
  for (int i = 0; i < 4; i++) {
    f.channel |= static_cast<uint32_t>(h[i]) << (8 * i);
    len |= static_cast<uint32_t>(h[5 + i]) << (8 * i);
  }
  f.type = h[4];
  // The length is checked before resize, so a bad header can't ask for up to 4 GiB of memory.
  if (len > kMaxFrame) return base::Errorf("hc frame of {} bytes", len);
  f.payload.resize(len);
  if (len > 0) {
    // The header has already promised a payload, so even an end before its first byte is
    // unexpected.
    if (base::Error e = r.ReadFull(f.payload.data(), len)) return e == ErrEOF ? ErrUnexpectedEOF : e;
  }
  return f;
}

// Follows the private mode switches in terminal output, where h sets and l resets, and the last
// one seen wins. ESC[?1;2004h turns on both modes, and a later ESC[?1l turns appCursor off again.
// A sequence cut off at the end of the text is ignored.
Modes ParseModes(std::string_view out) {
  Modes m;
  size_t i = 0;
  for (;;) {
    size_t at = out.find("\x1b[?", i);
    if (at == std::string_view::npos) break;
    size_t p = at + 3, q = p;
    while (q < out.size() && ((out[q] >= '0' && out[q] <= '9') || out[q] == ';')) q++;
    if (q >= out.size()) break;
    char fin = out[q];
    if (fin != 'h' && fin != 'l') {
      // Some other kind of sequence; the search goes on right behind its opening.
      i = p;
      continue;
    }
    bool on = fin == 'h';
    std::string_view run = out.substr(p, q - p);
    size_t s = 0;
    for (;;) {
      size_t semi = run.find(';', s);
      std::string_view param = run.substr(s, semi == std::string_view::npos ? std::string_view::npos : semi - s);
      if (param == "1") m.appCursor = on;
      if (param == "2004") m.bracketedPaste = on;
      if (semi == std::string_view::npos) break;
      s = semi + 1;
    }
    i = q + 1;
  }
  return m;
}

// Sends the input as a type 0 frame, then a type 2 frame to detach, and reads on until type 2
// comes back for the channel. Output still on its way is dropped. The payload of that closing
// frame isn't looked at, so a terminal that closes by itself at this point also counts as success.
base::Error finishTyping(Conn& c, BufReader& r, uint32_t channel, std::string_view input) {
  auto w = [&c](std::string_view b) { return c.Write(b); };
  if (!input.empty()) {
    if (base::Error e = writeFrame(w, channel, 0, input)) return base::Wrap(e, "write hc input");
  }
  if (base::Error e = writeFrame(w, channel, 2, "")) return base::Wrap(e, "detach hc");
  for (;;) {
    auto f = readFrame(r);
    if (!f.ok()) return base::Wrap(f.error(), "read hc detach");
    if (f->type == 2 && f->channel == channel) return {};
  }
}

namespace {
struct attachResult {
  // Zero means the reply named no channel, as channel 0 carries the RPC messages themselves.
  uint32_t channel = 0;
  static constexpr auto JsonMembers() { return base::json::Fields("attachResult", base::json::Field("channel", &attachResult::channel)); }
};
}  // namespace

// The input is encoded last, because enc needs the modes that the terminal's first output shows.
// Nothing is typed if any step before that fails.
base::Error typeInto(const base::Context& ctx, const std::string& socket, const std::string& terminal, int64_t cols,
                     int64_t rows, const Encoder& enc) {
  auto conn = dial(ctx, socket);
  if (!conn.ok()) return conn.error();
  Conn& c = **conn;
  base::json::Value hello = base::json::Value::MakeObject();
  hello.Set("framed", base::json::Value::Bool(true));
  hello.Set("generation", base::json::Value::Int(1));
  auto hreq = request(1, "hello", hello);
  if (!hreq.ok()) return hreq.error();
  if (base::Error e = c.Write(*hreq + "\n")) return base::Wrap(e, "write hc hello");
  BufReader r([&c](char* b, size_t n) { return c.Read(b, n); });
  std::string line;
  // Any error ends it here, an early end of the connection included, since framing can't start
  // without a whole reply.
  if (base::Error e = r.ReadLine(line)) return base::Wrap(e, "read hc hello");
  rpcResponse hresp;
  if (base::Error e = base::json::Unmarshal(line, hresp)) return base::Wrap(e, "parse hc hello");
  if (base::Error e = hresp.err()) return e;

  base::json::Value ap = base::json::Value::MakeObject();
  ap.Set("terminal", base::json::Value::String(terminal));
  ap.Set("cols", base::json::Value::Int(cols));
  ap.Set("rows", base::json::Value::Int(rows));
  auto areq = request(2, "terminal.attach", ap);
  if (!areq.ok()) return areq.error();
  auto w = [&c](std::string_view b) { return c.Write(b); };
  if (base::Error e = writeFrame(w, 0, 0, *areq)) return base::Wrap(e, "write hc attach");

  std::optional<uint32_t> channel;
  // Output may come in before the reply that names its channel, so the first frame of each unknown
  // channel is held back, up to kMaxKept bytes in total.
  std::map<uint32_t, std::string> first;
  size_t kept = 0;
  std::string output;
  for (;;) {
    auto f = readFrame(r);
    if (!f.ok()) return base::Wrap(f.error(), "read hc attach");
    if (!channel) {
      if (f->type != 0) continue;
      if (f->channel != 0) {
        if (!first.contains(f->channel) && kept + f->payload.size() <= kMaxKept) {
          kept += f->payload.size();
          first.emplace(f->channel, std::move(f->payload));
        }
        continue;
      }
      rpcResponse resp;
      // Payloads that don't parse and messages with another id are passed over while waiting for
      // the answer to request 2. The id is compared as raw JSON text.
      if (base::json::Unmarshal(f->payload, resp) || resp.ID.bytes != "2") continue;
      if (base::Error e = resp.err()) return e;
      attachResult ar;
      if (base::json::Unmarshal(resp.Result.bytes, ar) || ar.channel == 0)
        return base::Error::New("hc attach: no channel in reply");
      channel = ar.channel;
      // If the output was here before the reply, it is used at once, with no wait for another
      // frame.
      if (auto it = first.find(*channel); it != first.end()) {
        output = std::move(it->second);
        break;
      }
      first.clear();
      continue;
    }
    if (f->channel != *channel) continue;
    // The terminal closed before showing anything. This is reported as ErrPaneNotFound, with the
    // payload as the reason.
    if (f->type == 2) {
      std::string why(base::TrimSpace(f->payload));
      return base::Error::WithCause(
          fmt::format("{}: hc terminal {} closed: {}", ErrPaneNotFound.Message(), terminal, why), ErrPaneNotFound);
    }
    if (f->type == 0) {
      output = std::move(f->payload);
      break;
    }
  }
  // The modes come from a single output frame; a switch sent in a later frame has no effect on the
  // encoding.
  return finishTyping(c, r, *channel, enc(ParseModes(output)));
}

}  // namespace hook::mux::hc
