// faketuios: a stand-in tuios daemon for tests. One JSON request line and
// one reply line per connection on --socket; every request line is appended
// to --log as "<length>\n<bytes>\n".
//
// Commands on stdin (answered "ok" or "err ..."; "-" stands for an empty word):
//   window <session> <id> <index> <focused 0|1> <title> <display> <cwd> <cmd>
//   content <id> <visible|recent> <text...>   what capture-pane returns
//   silent <n>        the next n connections are closed unanswered
//   raw <line...>     the next request is answered with this line as it is
//   typed <id>        prints what the window was sent (JSON string)
//   big <n>           the next reply is one line of n bytes and more
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/json/json.h"

#include "testing/fakemux/server/scripted.h"

using base::json::Value;

namespace {

// Nothing enforces unique ids: a second "window" command with the same id adds another entry, and
// lookups return the first match in the order the windows were added.
struct Window {
  std::string session, id;
  int64_t index = 0;
  bool focused = false;
  std::string title, display, cwd, cmd;
  // Keyed by the source word as given in "content"; asking for a source that was never set yields
  // an empty string, not an error.
  std::map<std::string, std::string> content;
  std::string typed;
};

std::vector<Window> windows;
std::ofstream logFile;
// Counts down once per complete request, and takes precedence over raws: while it is above zero,
// queued raw replies stay queued.
int silent = 0;
// Replies queued by both "raw" and "big", used up first in, first out, one per answered
// connection.
std::vector<std::string> raws;

std::string Word(std::string w) { return w == "-" ? "" : w; }

Value Err(const std::string& code, const std::string& msg) {
  Value e = Value::MakeObject();
  e.Set("code", Value::String(code));
  e.Set("message", Value::String(msg));
  Value r = Value::MakeObject();
  r.Set("error", e);
  return r;
}

Value Ok(Value result) {
  Value r = Value::MakeObject();
  r.Set("result", std::move(result));
  return r;
}

// Accepts a listed name, "C-" plus one lowercase letter, or a single printable ASCII character.
// "C-c" passes and "C-C" does not; a comma has to be spelled "Comma", and a blank "Space", because
// send-keys splits its keys at whitespace.
bool KnownKey(const std::string& k) {
  static const std::set<std::string> named = {"Enter", "Escape", "Tab",   "BTab", "Up",     "Down",   "Left",
                                              "Right", "Space",  "Home",  "End",  "PageUp", "PageDn", "BSpace",
                                              "Comma"};
  if (named.count(k)) return true;
  if (k.size() == 3 && k[0] == 'C' && k[1] == '-' && k[2] >= 'a' && k[2] <= 'z') return true;
  return k.size() == 1 && k[0] > ' ' && k[0] < 127 && k[0] != ',';
}

// An empty or absent session matches windows of every session. err is set only when null is
// returned, and tells an unknown session from a known one lacking that id. The pointer refers into
// windows, so it must not be kept past a later push_back.
Window* Find(const Value& params, Value& err) {
  const Value* s = params.Find("session");
  const Value* w = params.Find("window");
  std::string session = s ? s->string() : "";
  std::string id = w ? w->string() : "";
  bool sessionSeen = session.empty();
  for (Window& win : windows) {
    if (!session.empty() && win.session != session) continue;
    sessionSeen = true;
    if (win.id == id) return &win;
  }
  err = sessionSeen ? Err("window_not_found", "no window " + id) : Err("session_not_found", "no session " + session);
  return nullptr;
}

Value Handle(const std::string& verb, const Value& params) {
  Value err;
  if (verb == "hello") {
    Value r = Value::MakeObject();
    r.Set("daemon_version", Value::String("0.6.0-fake"));
    return Ok(r);
  }
  if (verb == "list-windows") {
    const Value* s = params.Find("session");
    std::string session = s ? s->string() : "";
    Value list = Value::MakeArray();
    // Sessions exist only through their windows, so a named session without any is an error, while
    // a listing without a session succeeds even when it is empty.
    bool seen = session.empty();
    for (const Window& w : windows) {
      if (!session.empty() && w.session != session) continue;
      seen = true;
      Value o = Value::MakeObject();
      o.Set("window_id", Value::String(w.id));
      o.Set("index", Value::Int(w.index));
      o.Set("title", Value::String(w.title));
      o.Set("display_name", Value::String(w.display));
      o.Set("cwd", Value::String(w.cwd));
      o.Set("focused", Value::Bool(w.focused));
      o.Set("foreground_cmd", Value::String(w.cmd));
      o.Set("session", Value::String(w.session));
      list.Push(o);
    }
    if (!seen) return Err("session_not_found", "no session " + session);
    Value r = Value::MakeObject();
    r.Set("windows", list);
    return Ok(r);
  }
  if (verb == "get-window" || verb == "capture-pane" || verb == "send-keys" || verb == "send-text") {
    Window* w = Find(params, err);
    if (!w) return err;
    if (verb == "get-window") {
      Value r = Value::MakeObject();
      r.Set("window_id", Value::String(w->id));
      return Ok(r);
    }
    if (verb == "capture-pane") {
      const Value* src = params.Find("source");
      Value r = Value::MakeObject();
      r.Set("content", Value::String(w->content[src ? src->string() : "visible"]));
      return Ok(r);
    }
    if (verb == "send-keys") {
      const Value* k = params.Find("keys");
      std::istringstream in(k ? k->string() : "");
      std::string key;
      // All keys are checked before any is recorded, so "Enter Bogus" is refused and leaves typed
      // unchanged.
      std::vector<std::string> keys;
      while (in >> key) {
        if (!KnownKey(key)) return Err("invalid_key", "unknown key " + key);
        keys.push_back(key);
      }
      if (keys.empty()) return Err("invalid_key", "no keys");
      // "C-c Enter" is recorded as "<C-c><Enter>", which keeps named keys apart from plain text.
      for (const std::string& kk : keys) w->typed += "<" + kk + ">";
      return Ok(Value());
    }
    const Value* t = params.Find("text");
    const Value* paste = params.Find("paste");
    std::string text = t ? t->string() : "";
    // Pasted "ls" is recorded as "[paste:ls]", sent text as it is.
    w->typed += paste && paste->bool_value() ? "[paste:" + text + "]" : text;
    return Ok(Value());
  }
  return Err("unknown_verb", "unknown verb " + verb);
}

// ServeScripted closes fd after this returns, so each early return simply hangs up without a
// reply. Commands on stdin wait meanwhile; the five-second limit starts again with each chunk
// received.
void Serve(int fd) {
  std::string line;
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    line.append(buf, static_cast<size_t>(n));
    if (line.find('\n') != std::string::npos) break;
  }
  // Anything after the first newline is dropped.
  line.resize(line.find('\n'));
  // Logged before the silent and raw cases, so unanswered requests appear too, and flushed so the
  // entry is written out before the reply is sent. The length leaves out the newline: "{}" gives
  // "2", then "{}".
  logFile << line.size() << "\n" << line << "\n";
  logFile.flush();
  if (silent > 0) {
    silent--;
    return;
  }
  std::string out;
  // A queued line replaces the whole answer: the request is neither parsed nor handled, so a
  // send-text met by it adds nothing to typed.
  if (!raws.empty()) {
    out = raws.front() + "\n";
    raws.erase(raws.begin());
  } else {
    auto req = base::json::Parse(line);
    Value r;
    if (!req.ok() || !req->is_object()) {
      r = Err("bad_request", "not JSON");
    } else {
      const Value* verb = req->Find("verb");
      const Value* params = req->Find("params");
      r = Handle(verb ? verb->string() : "", params ? *params : Value::MakeObject());
    }
    out = *base::json::Marshal(r) + "\n";
  }
  ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
}

// Runs between connections, so a change is in place before "ok" is printed and applies from the
// next connection served.
std::string Command(const std::string& line) {
  std::istringstream in(line);
  std::string cmd;
  in >> cmd;
  if (cmd == "window") {
    Window w;
    std::string s, id, index, focused, title, display, cwd, c;
    if (!(in >> s >> id >> index >> focused >> title >> display >> cwd >> c)) return "err usage";
    w.session = Word(s);
    // Unlike the other words, an id of "-" is kept literally.
    w.id = id;
    w.index = std::stoll(index);
    w.focused = focused == "1";
    w.title = Word(title);
    w.display = Word(display);
    w.cwd = Word(cwd);
    w.cmd = Word(c);
    windows.push_back(w);
    return "ok";
  }
  if (cmd == "content") {
    std::string id, src, rest;
    in >> id >> src;
    std::getline(in, rest);
    // Removes only the separating space, so further leading spaces belong to the content.
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    for (Window& w : windows)
      if (w.id == id) {
        w.content[src] = rest;
        return "ok";
      }
    return "err no window";
  }
  // Sets the count anew instead of adding to it; "silent 0" cancels what is left.
  if (cmd == "silent") {
    in >> silent;
    return "ok";
  }
  if (cmd == "raw") {
    std::string rest;
    std::getline(in, rest);
    // A bare "raw" queues an empty reply line.
    raws.push_back(rest.empty() ? rest : rest.substr(1));
    return "ok";
  }
  if (cmd == "big") {
    size_t n = 0;
    in >> n;
    // The wrapper adds 13 bytes: "big 10" makes a line of 23 bytes plus its newline. It waits
    // behind replies queued earlier.
    raws.push_back("{\"result\":\"" + std::string(n, 'x') + "\"}");
    return "ok";
  }
  if (cmd == "typed") {
    std::string id;
    in >> id;
    for (Window& w : windows)
      if (w.id == id) return *base::json::Marshal(Value::String(w.typed));
    return "err no window";
  }
  return "err unknown command";
}

}  // namespace

int main(int argc, char** argv) {
  std::string socketPath, logPath;
  // Options are read in pairs; a last option without a value is ignored, as are unknown pairs.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--socket") socketPath = argv[i + 1];
    if (a == "--log") logPath = argv[i + 1];
  }
  // Append mode keeps earlier entries. Without --log the stream stays closed and what Serve writes
  // to it is discarded.
  if (!logPath.empty()) logFile.open(logPath, std::ios::binary | std::ios::app);
  return fakemux::ServeScripted(socketPath, Command, Serve);
}
