// fakemux-server: a stand-in herdr-core server for tests. It serves each
// session named on its command line on <XDG_RUNTIME_DIR>/herdr-core/<s>.sock:
// JSON-RPC lines, and after "hello" length-prefixed frames with terminals on
// real ptys. It keeps its own state and shares no code with the client.
//
// Commands on stdin (each answered with "ok" or "err ..." on stdout):
//   spawn <id> <cwd> <argv...>   a terminal running argv (words split at
//                                0x1F when the line has one, else at blanks)
//   silence <n> / close <n>      the next n requests get no reply / a hang-up
//   early <n>                    the next n attaches send output before the reply
//   status <id> <state> <kind> <app> <msg...>   agent state of a terminal
//   record <id> <key> <state> <kind> <msg...>   a further agent record
//   ("-" stands for an empty word)
//   conflicts <n>                the next n doc.set lose to a write of the fake's own
//   docversion <v>               the version new documents start at
//   shell <program>              what terminal.run starts
//   event <n> / missed <n>       n notifications to every events.subscribe connection
//   parent <id> <parent>         the terminal's parent terminal
//   window <json>                the window's "ls" answer (with --window <path>)
//   focus <pane>                 the window's focused pane
//   refuse <action> <text...>    the window refuses "do" of that action
// Every request (line or control frame) is appended to --log as
// "<length>\n<bytes>\n".
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/json/json.h"

using base::json::Value;

namespace {

// Upper bound of 16 MiB (16 * 1048576 bytes) on what a client may make the server hold:
// HandleFrames applies it to the length in a frame header, HandleLines to a line that has no
// newline yet.
constexpr uint32_t kMaxFrame = 16u << 20;

// One program on a pty with the emulated screen it draws on. It lives from Spawn to the end of the
// process: Finish only clears live, so a finished terminal can still be listed. Its address must
// not change, as libvterm holds it as the user pointer for PushLine.
struct Terminal {
  std::string id, cwd;
  std::vector<std::string> argv;
  int master = -1;
  pid_t pid = 0;
  bool live = true;
  int cols = 80, rows = 24;
  bool appCursor = false, paste = false;
  std::string pending;  // an unfinished mode sequence from the last read
  VTerm* vt = nullptr;
  Value status;                       // null, or {state, kind, app, msg}
  Value labels = Value::MakeObject();
  bool keep = false;
  std::string parent;
  std::map<std::string, Value> records;
  std::vector<std::string> scrollback;
};

// One accepted connection. Bytes gather in the in buffer until a whole line or frame is there.
// Code that wants the connection gone sets dead and leaves the descriptor open; main's sweep at
// the end of a round closes and erases it, so references and indexes stay good until then.
struct Client {
  int fd = -1;
  bool framed = false;
  std::string in;
  std::map<uint32_t, std::string> channels;  // channel -> terminal
  bool dead = false;
  bool window = false;  // a connection to the window socket
  bool subscribed = false;
};

// terms owns the terminals and order keeps their ids in spawn order for terminal.list and the poll
// set. Spawn adds to both and nothing removes an id, so terms[tid] with a tid from order finds an
// existing entry.
std::map<std::string, std::unique_ptr<Terminal>> terms;
std::vector<std::string> order;
std::vector<std::unique_ptr<Client>> clients;
std::vector<int> listeners;
std::ofstream logFile;
int silence = 0, hangup = 0, early = 0, conflicts = 0;
struct Doc {
  Value value;
  uint64_t version = 1;
};
std::map<std::string, Doc> docs;
uint64_t firstVersion = 1;
std::string newShell = "sh";
int windowListener = -1;
std::string windowLs = R"({"spaces":[]})";
std::string windowFocus;
std::map<std::string, std::string> windowRefusals;
int runs = 0;
// One counter for all connections, starting at 1 because channel 0 carries the control frames.
uint32_t nextChannel = 1;

// Records are flushed one by one, and Handle logs a request before answering it, so a test that
// has its reply can already read the request from the file. The length in front lets a record hold
// newlines of its own.
void Log(std::string_view bytes) {
  if (!logFile) return;
  logFile << bytes.size() << "\n";
  logFile.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  logFile << "\n";
  logFile.flush();
}

// Loops because send may take only part of the data. An error marks the client dead and drops the
// rest; MSG_NOSIGNAL turns a closed peer into such an error instead of a SIGPIPE.
void SendAll(Client& c, std::string_view data) {
  while (!data.empty() && !c.dead) {
    ssize_t n = ::send(c.fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      c.dead = true;
      return;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// A frame is a 9-byte header and the payload: channel in bytes 0 to 3 and payload length in bytes
// 5 to 8, both little-endian, with the type in byte 4. For channel 1, type 0 and 300 bytes of
// payload the header is 01 00 00 00, 00, 2C 01 00 00.
void SendFrame(Client& c, uint32_t ch, uint8_t type, std::string_view payload) {
  std::string b(9, '\0');
  for (int i = 0; i < 4; i++) {
    b[i] = static_cast<char>(ch >> (8 * i));
    b[5 + i] = static_cast<char>(static_cast<uint32_t>(payload.size()) >> (8 * i));
  }
  b[4] = static_cast<char>(type);
  b.append(payload);
  SendAll(c, b);
}

std::string Marshal(const Value& v) { return base::json::Marshal(v).value_or("null"); }

Value Obj(std::initializer_list<std::pair<const char*, Value>> ms) {
  Value o = Value::MakeObject();
  for (auto& [k, v] : ms) o.Set(k, v);
  return o;
}

Value Strings(const std::vector<std::string>& v) {
  Value a = Value::MakeArray();
  for (const auto& s : v) a.Push(Value::String(s));
  return a;
}

std::string ReadFileText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The foreground process group of the pty, read the Linux way.
Value Foreground(const Terminal& t) {
  if (!t.live) return Value();
  pid_t pg = ::tcgetpgrp(t.master);
  if (pg <= 0) return Value();
  std::string p = "/proc/" + std::to_string(pg);
  std::string cmdline = ReadFileText(p + "/cmdline");
  std::vector<std::string> argv;
  size_t s = 0;
  // The arguments in cmdline each end in a NUL byte: "sh\0-c\0" gives z = 2, then s = 3 and z = 5,
  // then s = 6, the size, so the last NUL adds no empty argument.
  while (s < cmdline.size()) {
    size_t z = cmdline.find('\0', s);
    if (z == std::string::npos) z = cmdline.size();
    argv.push_back(cmdline.substr(s, z - s));
    s = z + 1;
  }
  std::string comm = ReadFileText(p + "/comm");
  while (!comm.empty() && comm.back() == '\n') comm.pop_back();
  char cwd[4096];
  ssize_t n = ::readlink((p + "/cwd").c_str(), cwd, sizeof cwd - 1);
  std::string cw = n > 0 ? std::string(cwd, static_cast<size_t>(n)) : "";
  return Obj({{"pid", Value::Int(pg)}, {"name", Value::String(comm)}, {"argv", Strings(argv)}, {"cwd", Value::String(cw)}});
}

Value Record(const Terminal& t) {
  Value r = Obj({{"address", Value::String(t.id)},
                 {"name", Value::String(t.argv.empty() ? "" : t.argv[0])},
                 {"argv", Strings(t.argv)},
                 {"cwd", Value::String(t.cwd)},
                 {"title", Value::String("")},
                 {"state", Value::String(t.live ? "live" : "finished")},
                 {"cols", Value::Int(t.cols)},
                 {"rows", Value::Int(t.rows)}});
  Value fg = Foreground(t);
  if (!fg.is_null()) r.Set("foreground", fg);
  if (!t.status.is_null()) r.Set("status", t.status);
  r.Set("labels", t.labels);
  if (!t.parent.empty()) r.Set("parent", Value::String(t.parent));
  r.Set("keep", Value::Bool(t.keep));
  if (!t.records.empty()) {
    Value rs = Value::MakeObject();
    for (auto& [k, v] : t.records) rs.Set(k, v);
    r.Set("records", rs);
  }
  return r;
}

std::string RowText(VTerm* vt, int row, int cols) {
  std::string buf(static_cast<size_t>(cols) * 4 + 4, '\0');
  VTermRect rect{row, row + 1, 0, cols};
  size_t n = vterm_screen_get_text(vterm_obtain_screen(vt), buf.data(), buf.size(), rect);
  buf.resize(n);
  while (!buf.empty() && buf.back() == ' ') buf.pop_back();
  return buf;
}

std::string Screen(const Terminal& t, int64_t history) {
  std::vector<std::string> lines;
  if (history > 0) {
    size_t from = t.scrollback.size() > static_cast<size_t>(history) ? t.scrollback.size() - static_cast<size_t>(history) : 0;
    lines.assign(t.scrollback.begin() + static_cast<ptrdiff_t>(from), t.scrollback.end());
  }
  for (int r = 0; r < t.rows; r++) lines.push_back(RowText(t.vt, r, t.cols));
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::string out;
  for (auto& l : lines) out += l + "\n";
  return out;
}

// libvterm calls this for a line that scrolls off the top of the screen, with the terminal that
// Spawn registered as user. Text is kept as ASCII: any other code point becomes a question mark,
// and an empty cell becomes a blank so that the text after it keeps its distance.
int PushLine(int cols, const VTermScreenCell* cells, void* user) {
  auto* t = static_cast<Terminal*>(user);
  std::string line;
  for (int i = 0; i < cols; i++) {
    for (int j = 0; j < VTERM_MAX_CHARS_PER_CELL && cells[i].chars[j]; j++) {
      uint32_t c = cells[i].chars[j];
      if (c < 0x80) line += static_cast<char>(c);
      else line += '?';
    }
    if (!cells[i].chars[0]) line += ' ';
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  t->scrollback.push_back(line);
  return 1;
}

// Follows DEC private modes 1 and 2004 in the program's output.
void TrackModes(Terminal& t, std::string_view chunk) {
  // A read can end in the middle of a sequence, so the unfinished tail is kept and put before the
  // next chunk: "\x1b[?20" and then "04h" are seen as "\x1b[?2004h", which sets paste.
  std::string data = t.pending + std::string(chunk);
  t.pending.clear();
  size_t i = 0;
  while ((i = data.find('\x1b', i)) != std::string::npos) {
    if (data.size() - i < 3) {
      t.pending = data.substr(i);
      break;
    }
    if (data[i + 1] != '[' || data[i + 2] != '?') {
      i++;
      continue;
    }
    size_t j = i + 3;
    while (j < data.size() && (isdigit(static_cast<unsigned char>(data[j])) || data[j] == ';')) j++;
    if (j == data.size()) {
      t.pending = data.substr(i);
      break;
    }
    if (data[j] == 'h' || data[j] == 'l') {
      // One sequence may name several modes: "1;2004" followed by h sets both.
      std::stringstream ps(data.substr(i + 3, j - i - 3));
      std::string p;
      while (std::getline(ps, p, ';')) {
        if (p == "1") t.appCursor = data[j] == 'h';
        if (p == "2004") t.paste = data[j] == 'h';
      }
    }
    i = j;
  }
}

std::string Spawn(const std::string& id, const std::string& cwd, const std::vector<std::string>& argv) {
  if (terms.count(id)) return "err exists";
  auto t = std::make_unique<Terminal>();
  t->id = id;
  t->cwd = cwd;
  t->argv = argv;
  winsize ws{static_cast<unsigned short>(t->rows), static_cast<unsigned short>(t->cols), 0, 0};
  // The spawn answers once the program runs (the pipe's end closes at its
  // exec) in its folder: until then the child's folder is this server's,
  // and a terminal listed meanwhile would show that one.
  int started[2];
  // Nothing is written to this pipe. Close-on-exec shuts the child's end when exec succeeds, and
  // _exit shuts it when chdir or exec fails, so the read below returns in both cases and Spawn
  // answers ok; a program that failed to start shows up as a terminal that soon finishes.
  if (::pipe2(started, O_CLOEXEC) != 0) return "err pipe";
  pid_t pid = ::forkpty(&t->master, nullptr, nullptr, &ws);
  if (pid < 0) {
    ::close(started[0]);
    ::close(started[1]);
    return "err forkpty";
  }
  if (pid == 0) {
    ::close(started[0]);
    if (::chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> av;
    for (auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    ::setenv("TERM", "xterm-256color", 1);
    ::setenv("HC_TERMINAL_ID", id.c_str(), 1);
    ::execvp(av[0], av.data());
    _exit(127);
  }
  ::close(started[1]);
  char c;
  while (::read(started[0], &c, 1) < 0 && errno == EINTR) {
  }
  ::close(started[0]);
  t->pid = pid;
  ::fcntl(t->master, F_SETFL, O_NONBLOCK);
  t->vt = vterm_new(t->rows, t->cols);
  vterm_set_utf8(t->vt, 1);
  VTermScreen* scr = vterm_obtain_screen(t->vt);
  // libvterm keeps the pointer to the callbacks, hence the static. It keeps t.get() as well, which
  // survives the move into terms because only the owning pointer moves.
  static VTermScreenCallbacks cb{};
  cb.sb_pushline = PushLine;
  vterm_screen_set_callbacks(scr, &cb, t.get());
  vterm_screen_reset(scr, 1);
  order.push_back(id);
  terms[id] = std::move(t);
  return "ok";
}

// A call with a result makes a success reply, one with std::nullopt an error from code, kind and
// msg. framedReply picks the envelope: control channel 0, type 0, or a line ending in a newline.
void Reply(Client& c, bool framedReply, const Value& id, std::optional<Value> result, int code = 0,
           std::string_view kind = "", std::string_view msg = "") {
  Value r = Obj({{"jsonrpc", Value::String("2.0")}, {"id", id}});
  if (result) {
    r.Set("result", *result);
  } else {
    Value e = Obj({{"code", Value::Int(code)}, {"message", Value::String(std::string(msg))}});
    if (!kind.empty()) e.Set("data", Obj({{"kind", Value::String(std::string(kind))}}));
    r.Set("error", e);
  }
  std::string text = Marshal(r);
  if (framedReply) SendFrame(c, 0, 0, text);
  else SendAll(c, text + "\n");
}

// Looks up the terminal named in params. On failure it has already sent the error reply, so a
// caller that gets null must just return and not answer again.
Terminal* Find(const Value& params, Client& c, bool framed, const Value& id, bool needLive) {
  const Value* t = params.Find("terminal");
  if (!t || !t->is_string()) {
    Reply(c, framed, id, std::nullopt, -32602, "invalid_params", "terminal must be a string");
    return nullptr;
  }
  auto it = terms.find(t->string());
  if (it == terms.end()) {
    Reply(c, framed, id, std::nullopt, -32004, "not_found", "no terminal " + t->string());
    return nullptr;
  }
  if (needLive && !it->second->live) {
    Reply(c, framed, id, std::nullopt, -32005, "finished", "terminal " + t->string() + " finished");
    return nullptr;
  }
  return it->second.get();
}

// Handles one request from either mode. It is logged first, even when malformed, and the shape
// checks come before the hangup and silence counters, so only a well-formed request uses one up.
void Handle(Client& c, std::string_view text, bool framed) {
  Log(text);
  auto parsed = base::json::Parse(text);
  if (!parsed.ok() || !parsed->is_object()) {
    Reply(c, framed, Value(), std::nullopt, -32700, "parse_error", "malformed request");
    // A line client is dropped after bad JSON; a framed one can go on, since the frame length
    // still marks where the next request starts.
    if (!framed) c.dead = true;
    return;
  }
  const Value& req = *parsed;
  Value id = req.Find("id") ? *req.Find("id") : Value();
  const Value* m = req.Find("method");
  const Value* v = req.Find("jsonrpc");
  if (!m || !m->is_string() || !v || v->string() != "2.0") {
    Reply(c, framed, id, std::nullopt, -32600, "invalid_request", "not a JSON-RPC 2.0 request");
    return;
  }
  Value params = req.Find("params") ? *req.Find("params") : Value::MakeObject();
  if (!params.is_object()) {
    Reply(c, framed, id, std::nullopt, -32602, "invalid_params", "params must be an object");
    return;
  }
  // A pending close wins over a pending silence, and any method counts, hello too. A request
  // caught by either is logged but not carried out.
  if (hangup > 0) {
    hangup--;
    c.dead = true;
    return;
  }
  if (silence > 0) {
    silence--;
    return;
  }
  const std::string& method = m->string();
  if (method == "hello") {
    const Value* f = params.Find("framed");
    if (framed || !f || !f->bool_value()) {
      Reply(c, framed, id, std::nullopt, -32602, "invalid_params", "hello wants framed: true once");
      return;
    }
    // The answer to hello still goes out as a line; the switch comes after it, and HandleLines
    // then reads the rest of the buffer as frames.
    Reply(c, false, id, Obj({{"server", Value::String("fakemux")}}));
    c.framed = true;
    return;
  }
  if (method == "events.subscribe") {
    Reply(c, framed, id, Obj({{"subscribed", Value::Bool(true)}}));
    c.subscribed = true;
    return;
  }
  if (method == "server.status") {
    Reply(c, framed, id, Obj({{"version", Value::String("0.9.1-fake")}}));
  } else if (method == "terminal.list") {
    Value a = Value::MakeArray();
    for (auto& tid : order) a.Push(Record(*terms[tid]));
    Reply(c, framed, id, Obj({{"terminals", a}}));
  } else if (method == "terminal.get") {
    if (Terminal* t = Find(params, c, framed, id, false)) Reply(c, framed, id, Record(*t));
  } else if (method == "terminal.read") {
    Terminal* t = Find(params, c, framed, id, true);
    if (!t) return;
    const Value* l = params.Find("lines");
    if (l && !l->is_number()) {
      Reply(c, framed, id, std::nullopt, -32602, "invalid_params", "lines must be a number");
      return;
    }
    Reply(c, framed, id, Obj({{"text", Value::String(Screen(*t, l ? static_cast<int64_t>(l->number()) : 0))}}));
  } else if (method == "terminal.attach") {
    if (!framed) {
      Reply(c, framed, id, std::nullopt, -32600, "invalid_request", "attach needs framed mode");
      return;
    }
    Terminal* t = Find(params, c, framed, id, true);
    if (!t) return;
    const Value* cols = params.Find("cols");
    const Value* rows = params.Find("rows");
    if (!cols || !rows || !cols->is_number() || !rows->is_number() || cols->number() < 1 || rows->number() < 1) {
      Reply(c, framed, id, std::nullopt, -32602, "invalid_params", "cols and rows must be positive");
      return;
    }
    uint32_t ch = nextChannel++;
    c.channels[ch] = t->id;
    // The replay is only the two tracked modes, not the screen contents: with paste alone on, a
    // new client gets \x1b[?1l and \x1b[?2004h.
    std::string replay = std::string(t->appCursor ? "\x1b[?1h" : "\x1b[?1l") + (t->paste ? "\x1b[?2004h" : "\x1b[?2004l");
    // Normally the reply names the channel before any frame uses it. An early attach reverses
    // this, so the client meets output on a channel it has not been told about.
    if (early > 0) {
      early--;
      SendFrame(c, ch, 0, replay);
      Reply(c, true, id, Obj({{"channel", Value::Uint(ch)}}));
    } else {
      Reply(c, true, id, Obj({{"channel", Value::Uint(ch)}}));
      SendFrame(c, ch, 0, replay);
    }
  } else if (method == "doc.get" || method == "doc.set") {
    const Value* n = params.Find("name");
    if (!n || !n->is_string() || n->string().empty()) {
      Reply(c, framed, id, std::nullopt, -32602, "invalid_params", "name must be a non-empty string");
      return;
    }
    // Even a doc.get creates the document, with a null value at firstVersion; a first doc.set must
    // therefore send that version.
    Doc& d = docs.try_emplace(n->string(), Doc{Value(), firstVersion}).first->second;
    if (method == "doc.get") {
      Reply(c, framed, id, Obj({{"value", d.value}, {"version", Value::Uint(d.version)}}));
      return;
    }
    const Value* v = params.Find("value");
    const Value* ver = params.Find("version");
    if (!v || !ver || !ver->is_number()) {
      Reply(c, framed, id, std::nullopt, -32602, "invalid_params", "doc.set needs value and version");
      return;
    }
    if (conflicts > 0) {
      // Another writer gets in first.
      conflicts--;
      // The simulated write raises the version, so a client's current version turns stale: at
      // version 1 the fake's write makes it 2, a request with version 1 gets the conflict, and a
      // retry with 2 is stored as version 3. otherWriter counts these writes, so a client that
      // overwrites rather than merges can be noticed.
      if (!d.value.is_object()) d.value = Value::MakeObject();
      const Value* w = d.value.Find("otherWriter");
      d.value.Set("otherWriter", Value::Int(w ? static_cast<int64_t>(w->number()) + 1 : 1));
      d.version++;
    }
    if (ver->number_text() != std::to_string(d.version)) {
      Reply(c, framed, id, std::nullopt, -32009, "conflict", "stale version " + ver->number_text());
      return;
    }
    d.value = *v;
    d.version++;
    Reply(c, framed, id, Obj({{"version", Value::Uint(d.version)}}));
  } else if (method == "terminal.run") {
    const Value* cwd = params.Find("cwd");
    const Value* labels = params.Find("labels");
    if ((cwd && !cwd->is_string()) || (labels && !labels->is_object())) {
      Reply(c, framed, id, std::nullopt, -32602, "invalid_params", "cwd must be a string, labels an object");
      return;
    }
    std::string tid = "run" + std::to_string(++runs);
    std::string err = Spawn(tid, cwd ? cwd->string() : "/", {newShell});
    if (err != "ok") {
      Reply(c, framed, id, std::nullopt, -32000, "", err);
      return;
    }
    if (labels) terms[tid]->labels = *labels;
    const Value* keep = params.Find("keep");
    terms[tid]->keep = keep && keep->bool_value();
    Reply(c, framed, id, Obj({{"address", Value::String(tid)}}));
  } else if (method == "terminal.kill" || method == "terminal.label" || method == "terminal.keep") {
    Terminal* t = Find(params, c, framed, id, false);
    if (!t) return;
    if (method == "terminal.kill") {
      // This only sends the signal. The terminal stays live until main sees its pty close and
      // calls Finish, so the reply goes out before the finished frames.
      if (t->live) ::kill(t->pid, SIGKILL);
    } else if (method == "terminal.label") {
      const Value* l = params.Find("labels");
      if (!l || !l->is_object()) {
        Reply(c, framed, id, std::nullopt, -32602, "invalid_params", "labels must be an object");
        return;
      }
      for (auto& [k, v] : l->object()) t->labels.Set(k, v);
    } else {
      const Value* k = params.Find("keep");
      t->keep = k && k->bool_value();
    }
    Reply(c, framed, id, Obj({}));
  } else {
    Reply(c, framed, id, std::nullopt, -32601, "unknown_method", "no method " + method);
  }
}

// Takes complete frames off the front of the buffer and leaves a partial one for the next read.
// Channel 0 carries requests, other channels the input of an attached terminal; type 0 is data and
// type 2 closes a channel.
void HandleFrames(Client& c) {
  while (c.in.size() >= 9 && !c.dead) {
    auto u = [&](size_t at) {
      uint32_t v = 0;
      // The cast to unsigned char keeps a byte of 0x80 or more from sign-extending over the higher
      // ones.
      for (int i = 0; i < 4; i++) v |= static_cast<uint32_t>(static_cast<unsigned char>(c.in[at + i])) << (8 * i);
      return v;
    };
    uint32_t ch = u(0), len = u(5);
    uint8_t type = static_cast<uint8_t>(c.in[4]);
    // Checked before waiting for the payload, so the buffer does not grow towards a huge length.
    if (len > kMaxFrame) {
      Log("oversized frame");
      c.dead = true;
      return;
    }
    if (c.in.size() < 9 + static_cast<size_t>(len)) return;
    std::string payload = c.in.substr(9, len);
    c.in.erase(0, 9 + len);
    if (ch == 0) {
      if (type == 0) Handle(c, payload, true);
      continue;
    }
    auto it = c.channels.find(ch);
    if (it == c.channels.end()) {
      SendFrame(c, ch, 2, "channel not attached");
      continue;
    }
    if (type == 2) {
      c.channels.erase(it);
      SendFrame(c, ch, 2, "");
      continue;
    }
    auto t = terms.find(it->second);
    if (type == 0 && t != terms.end() && t->second->live) {
      Log(payload);
      std::string_view d = payload;
      while (!d.empty()) {
        ssize_t n = ::write(t->second->master, d.data(), d.size());
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
          // The pty master is non-blocking, so a full input queue shows up as EAGAIN; the poll
          // waits for room instead of spinning.
          pollfd p{t->second->master, POLLOUT, 0};
          ::poll(&p, 1, 100);
          continue;
        }
        if (n <= 0) break;
        d.remove_prefix(static_cast<size_t>(n));
      }
    }
  }
}

// The window protocol: one JSON line in, one JSON line out.
void HandleWindow(Client& c, const std::string& line) {
  Log("window " + line);
  auto req = base::json::Parse(line);
  std::string reply;
  if (!req.ok() || !req->is_object()) {
    reply = R"({"error":"malformed request"})";
  } else if (req->Find("ls")) {
    reply = windowLs;
  } else if (req->Find("status")) {
    reply = Marshal(Obj({{"focused_pane", Value::String(windowFocus)}}));
  } else if (const Value* d = req->Find("do"); d && d->is_string()) {
    auto it = windowRefusals.find(d->string());
    reply = it == windowRefusals.end() ? "{}" : Marshal(Obj({{"error", Value::String(it->second)}}));
  } else {
    reply = R"({"error":"unknown request"})";
  }
  SendAll(c, reply + "\n");
  c.dead = true;
}

void HandleLines(Client& c) {
  for (;;) {
    if (c.window) {
      size_t nl = c.in.find('\n');
      if (nl == std::string::npos) return;
      HandleWindow(c, c.in.substr(0, nl));
      return;
    }
    // Tested in each round because handling a hello line can switch the mode while later bytes,
    // already frames, wait in the same buffer.
    if (c.framed) return HandleFrames(c);
    size_t nl = c.in.find('\n');
    if (nl == std::string::npos) {
      if (c.in.size() > kMaxFrame) c.dead = true;
      return;
    }
    std::string line = c.in.substr(0, nl);
    c.in.erase(0, nl + 1);
    Handle(c, line, false);
    if (c.dead) return;
  }
}

void Output(Terminal& t, std::string_view data) {
  TrackModes(t, data);
  vterm_input_write(t.vt, data.data(), data.size());
  for (auto& c : clients)
    for (auto& [ch, tid] : c->channels)
      if (tid == t.id) SendFrame(*c, ch, 0, data);
}

// Called once the pty has closed and the child is reaped. Clearing live takes the terminal out of
// the poll set and keeps kill away from a pid the system may reuse; attached clients get a type 2
// frame and lose the channel.
void Finish(Terminal& t) {
  t.live = false;
  for (auto& c : clients) {
    for (auto it = c->channels.begin(); it != c->channels.end();) {
      if (it->second == t.id) {
        SendFrame(*c, it->first, 2, "finished\n");
        it = c->channels.erase(it);
      } else {
        ++it;
      }
    }
  }
}

std::string Command(const std::string& line) {
  std::istringstream is(line);
  std::string cmd;
  is >> cmd;
  if (cmd == "spawn") {
    std::string id, cwd, rest, w;
    is >> id >> cwd;
    std::getline(is >> std::ws, rest);
    std::vector<std::string> argv;
    std::istringstream words(rest);
    // With the 0x1F separator an argument may hold blanks: sh, -c and "echo hi" arrive as three
    // words, where blanks would give four. Empty words are dropped either way.
    char sep = rest.find('\x1f') != std::string::npos ? '\x1f' : ' ';
    while (std::getline(words, w, sep))
      if (!w.empty()) argv.push_back(w);
    if (argv.empty()) return "err argv";
    return Spawn(id, cwd, argv);
  }
  if (cmd == "status" || cmd == "record") {
    std::string id, key, state, kind, app, msg;
    is >> id;
    if (cmd == "record") is >> key;
    is >> state >> kind;
    if (cmd == "status") is >> app;
    std::getline(is >> std::ws, msg);
    auto it = terms.find(id);
    if (it == terms.end()) return "err no terminal";
    auto dash = [](const std::string& v) { return Value::String(v == "-" ? "" : v); };
    Value st = Obj({{"state", dash(state)}, {"kind", dash(kind)}, {"app", dash(app)}, {"msg", dash(msg)}});
    if (cmd == "status") it->second->status = st;
    else it->second->records[key] = st;
    return "ok";
  }
  if (cmd == "event" || cmd == "missed") {
    // A bare "event" sends one: extraction at the end of the line leaves n alone.
    int n = 1;
    is >> n;
    std::string lines;
    for (int i = 0; i < n; i++) lines += R"({"jsonrpc":"2.0","method":")" + cmd + R"(","params":{"seq":)" + std::to_string(i) + "}}\n";
    for (auto& c : clients)
      if (c->subscribed) SendAll(*c, lines);
    return "ok";
  }
  if (cmd == "window") {
    std::getline(is >> std::ws, windowLs);
    return "ok";
  }
  if (cmd == "focus") {
    windowFocus.clear();
    is >> windowFocus;
    return "ok";
  }
  if (cmd == "refuse") {
    std::string action, text;
    is >> action;
    std::getline(is >> std::ws, text);
    windowRefusals[action] = text;
    return "ok";
  }
  if (cmd == "parent") {
    std::string id, parent;
    is >> id >> parent;
    auto it = terms.find(id);
    if (it == terms.end()) return "err no terminal";
    it->second->parent = parent;
    return "ok";
  }
  if (cmd == "shell") {
    is >> newShell;
    return "ok";
  }
  if (cmd == "docversion") {
    is >> firstVersion;
    return "ok";
  }
  // The rest share one form. The count replaces what was left of the old one, so 0 calls a pending
  // fault off.
  int n = 0;
  is >> n;
  if (cmd == "silence") silence = n;
  else if (cmd == "close") hangup = n;
  else if (cmd == "early") early = n;
  else if (cmd == "conflicts") conflicts = n;
  else return "err unknown command";
  return "ok";
}

}  // namespace

// Opens the sockets, reports readiness, then runs everything from one poll loop in a single
// thread, so the globals need no locks. The loop ends when stdin closes.
int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> sessions;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--log" && i + 1 < argc) logFile.open(argv[++i], std::ios::binary | std::ios::app);
    else if (a == "--window" && i + 1 < argc) {
      std::string path = argv[++i];
      ::unlink(path.c_str());
      windowListener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un wa{};
      wa.sun_family = AF_UNIX;
      std::snprintf(wa.sun_path, sizeof wa.sun_path, "%s", path.c_str());
      if (::bind(windowListener, reinterpret_cast<sockaddr*>(&wa), sizeof wa) != 0 || ::listen(windowListener, 16) != 0) {
        std::perror("window");
        return 2;
      }
    }
    else sessions.push_back(a);
  }
  if (sessions.empty()) sessions.push_back("default");
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  if (!run) return 2;
  std::string dir = std::string(run) + "/herdr-core";
  ::mkdir(dir.c_str(), 0700);
  for (auto& s : sessions) {
    std::string path = dir + "/" + s + ".sock";
    ::unlink(path.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0) {
      std::perror("listen");
      return 2;
    }
    listeners.push_back(fd);
  }
  // Printed once each socket listens, as the parent may connect as soon as it reads this.
  std::cout << "listening" << std::endl;
  std::string stdinBuf;
  for (;;) {
    // The poll set is rebuilt each round in a fixed order: stdin, session listeners, the window
    // listener if any, live terminals, clients. windowAt, termBase and clientBase record where a
    // part starts, so revents can be found by index.
    std::vector<pollfd> fds;
    fds.push_back({0, POLLIN, 0});
    for (int l : listeners) fds.push_back({l, POLLIN, 0});
    size_t windowAt = fds.size();
    if (windowListener >= 0) fds.push_back({windowListener, POLLIN, 0});
    size_t termBase = fds.size();
    // tl fixes which terminal belongs to which poll entry; a command or request in this round may
    // spawn more, which are polled from the next round on.
    std::vector<Terminal*> tl;
    for (auto& tid : order) {
      Terminal* t = terms[tid].get();
      if (!t->live) continue;
      fds.push_back({t->master, POLLIN, 0});
      tl.push_back(t);
    }
    size_t clientBase = fds.size();
    for (auto& c : clients) fds.push_back({c->fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), 200) < 0 && errno != EINTR) return 3;
    if (fds[0].revents) {
      char buf[4096];
      ssize_t n = ::read(0, buf, sizeof buf);
      // End of stdin is the signal to stop: the parent closes its end of the pipe and need not
      // send a command.
      if (n <= 0) break;
      stdinBuf.append(buf, static_cast<size_t>(n));
      size_t nl;
      while ((nl = stdinBuf.find('\n')) != std::string::npos) {
        std::cout << Command(stdinBuf.substr(0, nl)) << std::endl;
        stdinBuf.erase(0, nl + 1);
      }
    }
    for (size_t i = 0; i < listeners.size(); i++) {
      if (!fds[1 + i].revents) continue;
      int cfd = ::accept4(listeners[i], nullptr, nullptr, SOCK_CLOEXEC);
      if (cfd < 0) continue;
      auto c = std::make_unique<Client>();
      c->fd = cfd;
      clients.push_back(std::move(c));
    }
    if (windowListener >= 0 && fds[windowAt].revents) {
      int cfd = ::accept4(windowListener, nullptr, nullptr, SOCK_CLOEXEC);
      if (cfd >= 0) {
        auto c = std::make_unique<Client>();
        c->fd = cfd;
        c->window = true;
        clients.push_back(std::move(c));
      }
    }
    for (size_t i = 0; i < tl.size(); i++) {
      if (!fds[termBase + i].revents) continue;
      char buf[65536];
      ssize_t n = ::read(tl[i]->master, buf, sizeof buf);
      if (n > 0) {
        Output(*tl[i], std::string_view(buf, static_cast<size_t>(n)));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        // Linux reports EIO on the master once the slave side is closed everywhere, so an error
        // ends the terminal as end of file does; waitpid then collects the child.
        int st;
        ::waitpid(tl[i]->pid, &st, 0);
        Finish(*tl[i]);
      }
    }
    // Clients accepted in this round stand behind the polled ones and have no entry yet, so the
    // count comes from fds. None is erased before the sweep, which keeps clients[i] matched to its
    // entry.
    size_t nclients = fds.size() - clientBase;
    for (size_t i = 0; i < nclients; i++) {
      Client& c = *clients[i];
      if (!fds[clientBase + i].revents) continue;
      char buf[65536];
      ssize_t n = ::read(c.fd, buf, sizeof buf);
      if (n <= 0) {
        c.dead = true;
        continue;
      }
      c.in.append(buf, static_cast<size_t>(n));
      if (!c.framed) HandleLines(c);
      else HandleFrames(c);
    }
    for (auto it = clients.begin(); it != clients.end();) {
      if ((*it)->dead) {
        ::close((*it)->fd);
        it = clients.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& [id, t] : terms)
    if (t->live) ::kill(t->pid, SIGKILL);
  return 0;
}
