// fakevez: a stand-in Vez server for tests, speaking "vez.control.v1" over a
// WebSocket on --socket (Boost.Beast, one thread per connection). It keeps
// sessions, windows, layers and blocks loaded from a JSON state, answers the
// control methods from it, sends nested events on every change, and appends
// every message it reads to --log ("<length>\n<bytes>\n").
//
// Commands on stdin (answered "ok" / "err ..."):
//   state <json>      replaces the state: {"sessions":[{"id","label",
//                     "active","windows":[{"id","label","focused","layers":
//                     [{"id","kind","bounds","layout","blocks":[{"id",
//                     "creator","label","owner","title","pwd","process",
//                     "columns","rows","text","vt","status"}]}]}]}],
//                     "clients":[{"id","kind","name","pid","state",
//                     "sessions","shown"}]}; "shown" is the answer to
//                     "nadro.shown_block" (absent: the client stays silent)
//   limit <n>         the welcome's max_message_bytes (0: none)
//   nowelcome <0|1>   new connections get no welcome
//   first <json>      new connections get this first message, not the welcome
//   drop              every connection loses its attachments
//   close             every connection is closed
//   event <json>      sends {"type":"event","payload":<json>} to watchers
//   grow <block> <n>  the block's columns grow by n after each "format"
//   connections       the number of open connections
//   typed <block>     the block's writes and key events, as JSON
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "base/json/json.h"

using base::json::Value;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using local = asio::local::stream_protocol;

namespace {

// Serve holds this from parsing a message until its reply is written, and Command holds it for a
// whole command, so a command falls between two requests rather than inside one. The lock order is
// mu first, then a connection's wmu. Code that holds wmu must not take mu, or the two can
// deadlock.
std::mutex mu;  // guards everything below and the log
Value state = Value::MakeObject();
// Zero or less leaves "limits" out of the welcome and puts the read cap at its 1 MiB default.
int64_t limit = 0;
bool noWelcome = false;
std::string firstMessage;
std::ofstream logFile;
// Block id to the columns added after a "format". A new "state" does not clear this map, so growth
// goes on for a block that keeps its id.
std::map<std::string, int> grow;
// Block id to a JSON array of writes and key events in arrival order. Indexing creates a null
// entry first, which is why the code tests is_array() before it pushes.
std::map<std::string, Value> typed;
std::map<int64_t, std::string> blobs;  // blob id -> text
// Starts at 1 because "format" answers id 0 when the whole text fitted and there is no blob to
// read.
int64_t nextBlob = 1;

// Shared by conns, the connection's Serve thread and the delayed "client.perform" threads, so it
// lives until the last of them lets go. attached and all belong to mu, not to wmu, which only
// keeps writes from different threads apart.
struct Conn {
  websocket::stream<local::socket> ws;
  std::mutex wmu;
  std::set<std::string> attached;
  bool all = false;
  bool open = true;
  explicit Conn(local::socket s) : ws(std::move(s)) {}
  // The value is marshalled before the lock is taken, so wmu covers only the write. A write error
  // is dropped here; the connection ends when the read in Serve fails.
  void Send(const Value& v) {
    std::string text = *base::json::Marshal(v);
    std::lock_guard lk(wmu);
    beast::error_code ec;
    ws.text(true);
    ws.write(asio::buffer(text), ec);
  }
};
std::set<std::shared_ptr<Conn>> conns;

Value Str(std::string s) { return Value::String(std::move(s)); }
// A missing, null or non-string value reads as "", so callers can pass the result of Find
// unchecked, but they cannot tell an absent field from an empty one.
std::string S(const Value* v) { return v && v->is_string() ? v->string() : ""; }
// The fallback is static so that the returned reference outlives the call. Otherwise the reference
// points into v and is good only while v is neither changed nor destroyed.
const Value::Array& Arr(const Value& v, std::string_view key) {
  static const Value::Array empty;
  const Value* x = v.Find(key);
  return x && x->is_array() ? x->array() : empty;
}

Value Error(const std::string& code, const std::string& msg, int status) {
  Value e = Value::MakeObject();
  e.Set("code", Str(code));
  e.Set("message", Str(msg));
  e.Set("status", Value::Int(status));
  return e;
}

// The pointers lead into the global state, so they hold only while mu is held and the state is not
// replaced. A failed search leaves them null together.
struct Found {
  Value* session = nullptr;
  Value* window = nullptr;
  Value* block = nullptr;
};

Value* Session(const std::string& id) {
  Value* ss = state.Find("sessions");
  if (!ss || !ss->is_array()) return nullptr;
  for (Value& s : ss->array())
    if (S(s.Find("id")) == id) return &s;
  return nullptr;
}

// Searches all sessions in document order and takes the first match, so a block id has to be
// unique in the whole state and not just within its session. The caller checks which session the
// block came from.
Found FindBlock(const std::string& id) {
  Value* ss = state.Find("sessions");
  if (!ss) return {};
  for (Value& s : ss->array())
    for (Value& w : s.Find("windows")->array())
      for (Value& l : w.Find("layers")->array())
        for (Value& b : l.Find("blocks")->array())
          if (S(b.Find("id")) == id) return {&s, &w, &b};
  return {};
}

// Needs mu, since it walks conns. An empty session reaches only connections that asked for
// "session.attach_all". A connection that matches both ways still gets one copy.
void Broadcast(const std::string& session, const Value& payload) {
  Value m = Value::MakeObject();
  m.Set("type", Str("event"));
  m.Set("payload", payload);
  for (auto& c : conns)
    if (c->all || (!session.empty() && c->attached.count(session))) c->Send(m);
}

// Builds the inner two levels; Broadcast adds the outer one. On the wire a change reads
// {"type":"event","payload":{"type":"session_event","payload":{"session_id":"s1","event":{"type":"session_view_changed","payload":{}}}}}.
Value SessionEvent(const std::string& session, const std::string& type, Value payload) {
  Value inner = Value::MakeObject();
  inner.Set("type", Str(type));
  inner.Set("payload", std::move(payload));
  Value p = Value::MakeObject();
  p.Set("session_id", Str(session));
  p.Set("event", inner);
  Value ev = Value::MakeObject();
  ev.Set("type", Str("session_event"));
  ev.Set("payload", p);
  return ev;
}

// Translates the short keys of the state into the protocol's names, such as "active" into
// "active_window_id". "bounds" and "layout" are copied as they stand and left out when the state
// has none, while missing strings become "".
Value View(const Value& s) {
  Value v = Value::MakeObject();
  v.Set("revision", Value::Int(1));
  v.Set("session_id", Str(S(s.Find("id"))));
  v.Set("label", Str(S(s.Find("label"))));
  v.Set("active_window_id", Str(S(s.Find("active"))));
  Value windows = Value::MakeArray();
  for (const Value& w : Arr(s, "windows")) {
    Value wv = Value::MakeObject();
    wv.Set("window_id", Str(S(w.Find("id"))));
    wv.Set("label", Str(S(w.Find("label"))));
    wv.Set("focused_block_id", Str(S(w.Find("focused"))));
    Value layers = Value::MakeArray();
    for (const Value& l : Arr(w, "layers")) {
      Value lv = Value::MakeObject();
      lv.Set("layer_id", Str(S(l.Find("id"))));
      lv.Set("kind", Str(S(l.Find("kind"))));
      if (const Value* b = l.Find("bounds")) lv.Set("bounds", *b);
      if (const Value* lay = l.Find("layout")) lv.Set("layout", *lay);
      Value blocks = Value::MakeArray();
      for (const Value& b : Arr(l, "blocks")) {
        Value bv = Value::MakeObject();
        bv.Set("block_id", Str(S(b.Find("id"))));
        bv.Set("label", Str(S(b.Find("label"))));
        bv.Set("creator_name", Str(S(b.Find("creator"))));
        // Derived rather than stored: a creator "term" gives the flavor "term.shell".
        bv.Set("flavor", Str(S(b.Find("creator")) + ".shell"));
        bv.Set("owner", Str(S(b.Find("owner"))));
        blocks.Push(bv);
      }
      lv.Set("blocks", blocks);
      layers.Push(lv);
    }
    wv.Set("layers", layers);
    windows.Push(wv);
  }
  v.Set("windows", windows);
  return v;
}

// Serve looks at error alone to choose between "payload" and "error", so a success must leave
// error null even when its payload is an empty object.
struct Reply {
  Value payload;
  Value error;  // null for success
};

Reply Ok(Value v) { return {std::move(v), Value()}; }
Reply Fail(const std::string& code, const std::string& msg, int status = 400) {
  return {Value(), Error(code, msg, status)};
}

// f.block must not be null; Handle checks that first. b refers to the block inside the state, so
// setting a field here changes what later requests see.
Reply BlockMethod(Found f, const std::string& method, const Value& args) {
  Value& b = *f.block;
  // An absent or non-numeric field gives the default, so "columns":"90" written as a string counts
  // as 80.
  auto num = [&](const char* k, int64_t def) {
    const Value* v = b.Find(k);
    return v && v->is_number() ? static_cast<int64_t>(v->number()) : def;
  };
  std::string id = S(b.Find("id"));
  if (method == "size") {
    Value r = Value::MakeObject();
    r.Set("columns", Value::Int(num("columns", 80)));
    r.Set("rows", Value::Int(num("rows", 24)));
    r.Set("owner", Str(S(b.Find("owner"))));
    if (grow.count(id)) b.Set("columns", Value::Int(num("columns", 80) + 0));
    return Ok(r);
  }
  if (method == "format") {
    std::string fmt = S(args.Find("format"));
    std::string text = S(b.Find(fmt == "vt" ? "vt" : "text"));
    int64_t max = args.Find("max_bytes") ? static_cast<int64_t>(args.Find("max_bytes")->number()) : 65536;
    Value r = Value::MakeObject();
    bool fits = static_cast<int64_t>(text.size()) <= max;
    // Cuts by bytes. With a 10-byte text and max_bytes 4, content is the first 4 bytes, id is a
    // new blob, total is 10 and eof is absent. The blob keeps the whole text, so the client goes
    // on with "blob_read" at offset 4, counted from the start of the text.
    r.Set("content", Str(text.substr(0, static_cast<size_t>(std::min<int64_t>(max, text.size())))));
    int64_t blob = 0;
    if (!fits) {
      blob = nextBlob++;
      blobs[blob] = text;
    }
    r.Set("id", Value::Int(blob));
    r.Set("total", Value::Int(static_cast<int64_t>(text.size())));
    if (fits) r.Set("eof", Value::Bool(true));
    // Grows the block only after the reply is built, as if it were resized between two calls. With
    // 80 columns and a growth of 5, "size" gives 85 after the first "format" and 90 after the
    // second.
    if (auto g = grow.find(id); g != grow.end()) b.Set("columns", Value::Int(num("columns", 80) + g->second));
    return Ok(r);
  }
  if (method == "blob_read") {
    int64_t blob = static_cast<int64_t>(args.Find("id")->number());
    auto it = blobs.find(blob);
    if (it == blobs.end()) return Fail("not_found", "no blob", 404);
    int64_t off = static_cast<int64_t>(args.Find("offset")->number());
    int64_t max = static_cast<int64_t>(args.Find("max_bytes")->number());
    const std::string& t = it->second;
    // An offset at or past the end gives empty data with eof set, not an error. For a 10-byte
    // text, offset 8 and max_bytes 4 give 2 bytes, and 8 + 2 reaches the total, so eof is true.
    std::string data = off < static_cast<int64_t>(t.size()) ? t.substr(off, max) : "";
    Value r = Value::MakeObject();
    r.Set("data", Str(data));
    r.Set("total", Value::Int(static_cast<int64_t>(t.size())));
    r.Set("eof", Value::Bool(off + static_cast<int64_t>(data.size()) >= static_cast<int64_t>(t.size())));
    return Ok(r);
  }
  if (method == "write") {
    Value w = Value::MakeObject();
    w.Set("write", Str(S(args.Find("data"))));
    if (!typed[id].is_array()) typed[id] = Value::MakeArray();
    typed[id].Push(w);
    return Ok(Value::MakeObject());
  }
  if (method == "title") {
    Value r = Value::MakeObject();
    r.Set("title", Str(S(b.Find("title"))));
    return Ok(r);
  }
  if (method == "process") {
    Value r = Value::MakeObject();
    if (const Value* p = b.Find("process")) r.Set("foreground", *p);
    return Ok(r);
  }
  if (method == "pwd") {
    Value r = Value::MakeObject();
    r.Set("pwd", Str(S(b.Find("pwd"))));
    return Ok(r);
  }
  if (method == "program_status") {
    Value r = Value::MakeObject();
    r.Set("records", b.Find("status") ? *b.Find("status") : Value::MakeArray());
    return Ok(r);
  }
  return Fail("unknown_method", "no block method " + method);
}

// Handles one request; mu is held.
Reply Handle(Conn& c, const std::string& method, const Value& p) {
  std::string sid = S(p.Find("session_id"));
  // Gives the failure to return, or nullopt to go on. Existence is tested first, so an unknown
  // session is a 404 and a known one that this connection has not attached is a 409.
  auto needAttached = [&]() -> std::optional<Reply> {
    if (!Session(sid)) return Fail("session_not_found", "no session " + sid, 404);
    if (!c.attached.count(sid)) return Fail("conflict", "session " + sid + " is not attached", 409);
    return std::nullopt;
  };
  if (method == "server.version") {
    Value r = Value::MakeObject();
    // Optional top-level "version" and "api_revision" keys in the state replace the answers 1.7.0
    // and 7.
    r.Set("vez_version", Str(S(state.Find("version")).empty() ? "1.7.0" : S(state.Find("version"))));
    r.Set("api_revision", state.Find("api_revision") ? *state.Find("api_revision") : Value::Int(7));
    return Ok(r);
  }
  if (method == "session.attach") {
    if (!Session(sid)) return Fail("session_not_found", "no session " + sid, 404);
    c.attached.insert(sid);
    return Ok(Value::MakeObject());
  }
  if (method == "session.attach_all") {
    // Only widens which events arrive. needAttached looks at attached alone, so "session.view" and
    // the block calls still need a "session.attach".
    c.all = true;
    return Ok(Value::MakeObject());
  }
  if (method == "session.list") {
    Value list = Value::MakeArray();
    for (const Value& s : Arr(state, "sessions")) {
      Value o = Value::MakeObject();
      o.Set("session_id", Str(S(s.Find("id"))));
      o.Set("label", Str(S(s.Find("label"))));
      list.Push(o);
    }
    Value r = Value::MakeObject();
    r.Set("sessions", list);
    return Ok(r);
  }
  if (method == "session.view") {
    if (auto e = needAttached()) return *e;
    return Ok(View(*Session(sid)));
  }
  if (method == "target.resolve") {
    Value results = Value::MakeArray();
    // Only the first kind counts. Anything but "block", an empty list included, searches windows.
    // Results come in the order of the queries, and one that is not found keeps an empty target.
    std::string kind = Arr(p, "kinds").empty() ? "" : Arr(p, "kinds")[0].string();
    for (const Value& q : Arr(p, "queries")) {
      Value res = Value::MakeObject();
      Value t = Value::MakeObject();
      bool found = false;
      if (kind == "block") {
        Found f = FindBlock(q.string());
        if (f.block) {
          found = true;
          t.Set("kind", Str("block"));
          t.Set("session_id", Str(S(f.session->Find("id"))));
          t.Set("block_id", Str(q.string()));
        }
      } else {
        for (const Value& s : Arr(state, "sessions"))
          for (const Value& w : Arr(s, "windows"))
            if (S(w.Find("id")) == q.string()) {
              found = true;
              t.Set("session_id", Str(S(s.Find("id"))));
              t.Set("window_id", q);
            }
      }
      res.Set("status", Str(found ? "resolved" : "not_found"));
      res.Set("target", t);
      results.Push(res);
    }
    Value r = Value::MakeObject();
    r.Set("results", results);
    return Ok(r);
  }
  if (method == "block.method" || method == "block.event") {
    if (auto e = needAttached()) return *e;
    Found f = FindBlock(S(p.Find("block_id")));
    // A block that exists in another session is answered as not found, so attaching one session
    // does not open the blocks of the rest.
    if (!f.block || S(f.session->Find("id")) != sid) return Fail("not_found", "no block " + S(p.Find("block_id")), 404);
    if (method == "block.event") {
      if (!typed[S(p.Find("block_id"))].is_array()) typed[S(p.Find("block_id"))] = Value::MakeArray();
      // A request without "event" is recorded as null, so the array still shows that it came.
      typed[S(p.Find("block_id"))].Push(p.Find("event") ? *p.Find("event") : Value());
      return Ok(Value::MakeObject());
    }
    const Value* args = p.Find("args");
    return BlockMethod(f, S(p.Find("method")), args ? *args : Value::MakeObject());
  }
  if (method == "client.list") {
    Value list = Value::MakeArray();
    for (const Value& cl : Arr(state, "clients")) {
      Value o = Value::MakeObject();
      o.Set("client_id", Str(S(cl.Find("id"))));
      Value info = Value::MakeObject();
      info.Set("kind", Str(S(cl.Find("kind"))));
      info.Set("name", Str(S(cl.Find("name"))));
      o.Set("info", info);
      Value pr = Value::MakeObject();
      pr.Set("pid", cl.Find("pid") ? *cl.Find("pid") : Value::Int(0));
      o.Set("principal", pr);
      o.Set("connection_state", Str(S(cl.Find("state")).empty() ? "connected" : S(cl.Find("state"))));
      o.Set("session_ids", cl.Find("sessions") ? *cl.Find("sessions") : Value::MakeArray());
      list.Push(o);
    }
    Value r = Value::MakeObject();
    r.Set("clients", list);
    return Ok(r);
  }
  // Past this point a request without a session is either "session.*" or unknown. "client.perform"
  // does not get here from Serve, which answers it before calling Handle.
  if (sid.empty() && method.rfind("session.", 0) != 0 && method != "client.perform")
    return Fail("unknown_method", "no method " + method, 404);
  // Workspace changes: accepted and announced.
  if (method.rfind("session.", 0) == 0 && !sid.empty()) {
    // These two may name a session that is not in the state yet, so they are not held to the
    // attachment check.
    if (method != "session.move" && method != "session.create") {
      if (auto e = needAttached()) return *e;
    }
    // Announces a change without making one: the state stays as it was loaded. An attached
    // requester also gets the event, and gets it before the reply, because Serve sends the reply
    // after Handle returns.
    Broadcast(sid, SessionEvent(sid, "session_view_changed", Value::MakeObject()));
    return Ok(Value::MakeObject());
  }
  if (method == "session.create") return Ok(Value::MakeObject());
  return Fail("unknown_method", "no method " + method, 404);
}

// Runs on the connection's own thread. The HTTP request is read here rather than by accept, so
// that a wrong path or subprotocol can be refused with a plain 400 before the WebSocket handshake.
void Serve(std::shared_ptr<Conn> c) {
  beast::error_code ec;
  beast::flat_buffer buf;
  http::request<http::string_body> req;
  http::read(c->ws.next_layer(), buf, req, ec);
  if (ec) return;
  auto proto = req[http::field::sec_websocket_protocol];
  if (!websocket::is_upgrade(req) || req.target() != "/api/control" ||
      proto.find("vez.control.v1") == beast::string_view::npos) {
    http::response<http::string_body> res{http::status::bad_request, req.version()};
    res.body() = "bad upgrade";
    res.prepare_payload();
    http::write(c->ws.next_layer(), res, ec);
    return;
  }
  // Has to be set before accept, which sends the handshake response that names the subprotocol.
  c->ws.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& r) { r.set(http::field::sec_websocket_protocol, "vez.control.v1"); }));
  c->ws.accept(req, ec);
  if (ec) return;
  int64_t lim;
  bool welcome;
  std::string first;
  {
    // Taken once, before the hello arrives, so a later "limit", "nowelcome" or "first" command
    // changes new connections and not this one.
    std::lock_guard lk(mu);
    lim = limit;
    welcome = !noWelcome;
    first = firstMessage;
  }
  // The read cap sits a little above the advertised limit; a limit near the
  // top of int64 saturates rather than wrapping.
  uint64_t cap = lim > 0 ? static_cast<uint64_t>(lim) : (1u << 20);
  // With a limit of 1000 the cap is 5096, so a message slightly over the advertised size is still
  // read and logged. Without a limit it is 1048576 + 4096 = 1052672. A message over the cap makes
  // read fail and ends the loop.
  c->ws.read_message_max(static_cast<size_t>(cap > UINT64_MAX - 4096 ? UINT64_MAX : cap + 4096));
  bool helloSeen = false;
  for (;;) {
    beast::flat_buffer in;
    c->ws.read(in, ec);
    if (ec) break;
    std::string text = beast::buffers_to_string(in.data());
    auto msg = base::json::Parse(text);
    std::lock_guard lk(mu);
    // Logged before any check, so malformed messages and those sent before the hello are in the
    // log too. The flush lets a test read the entry while the server runs.
    logFile << text.size() << "\n" << text << "\n";
    logFile.flush();
    // A message that does not parse has the type "": before the hello it closes the connection,
    // afterwards it is ignored.
    std::string type = msg.ok() ? S(msg->Find("type")) : "";
    if (!helloSeen) {
      if (type != "hello") {
        std::lock_guard w(c->wmu);
        c->ws.close(websocket::close_reason(websocket::close_code::protocol_error, "hello first"), ec);
        break;
      }
      helloSeen = true;
      // The hello still counts, so requests are answered even though no welcome was sent. This
      // test comes before the one for a first message, so "nowelcome" wins when both are set.
      if (!welcome) continue;
      if (!first.empty()) {
        std::lock_guard w(c->wmu);
        c->ws.write(asio::buffer(first), ec);
        continue;
      }
      Value wv = Value::MakeObject();
      wv.Set("type", Str("welcome"));
      if (lim > 0) {
        Value l = Value::MakeObject();
        l.Set("max_message_bytes", Value::Int(lim));
        wv.Set("limits", l);
      }
      c->Send(wv);
      continue;
    }
    if (type != "request") continue;
    std::string id = S(msg->Find("id"));
    std::string method = S(msg->Find("method"));
    const Value* pp = msg->Find("payload");
    Value params = pp ? *pp : Value::MakeObject();
    if (method == "client.perform") {
      // Asks another client; the answer comes later, or never.
      std::string cid = S(params.Find("client_id"));
      int64_t timeout = params.Find("timeout_ms") ? static_cast<int64_t>(params.Find("timeout_ms")->number()) : 1000;
      // Copied out of the state, because the thread below runs without mu and the state may be
      // replaced before it answers.
      std::optional<Value> shown;
      for (const Value& cl : Arr(state, "clients"))
        if (S(cl.Find("id")) == cid && cl.Find("shown")) shown = *cl.Find("shown");
      // Waiting on a thread of its own keeps mu free for the other connections. The captured c
      // keeps the connection object alive after Serve returns, and the id lets the client match an
      // answer that later replies may have overtaken.
      std::thread([c, id, shown, timeout] {
        Value r = Value::MakeObject();
        r.Set("type", Str("response"));
        r.Set("id", Str(id));
        if (shown) {
          Value res = Value::MakeObject();
          res.Set("result", *shown);
          r.Set("payload", res);
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
          r.Set("error", Error("timeout", "the client did not answer", 504));
        }
        c->Send(r);
      }).detach();
      continue;
    }
    Reply rep = Handle(*c, method, params);
    Value r = Value::MakeObject();
    r.Set("type", Str("response"));
    r.Set("id", Str(id));
    if (rep.error.is_null()) {
      r.Set("payload", rep.payload);
    } else {
      r.Set("error", rep.error);
    }
    c->Send(r);
  }
  std::lock_guard lk(mu);
  c->open = false;
  conns.erase(c);
}

std::string Command(const std::string& line) {
  std::istringstream in(line);
  std::string cmd, rest;
  in >> cmd;
  std::getline(in, rest);
  // Takes off one space, the separator; further spaces belong to the argument.
  if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
  std::lock_guard lk(mu);
  if (cmd == "state") {
    auto v = base::json::Parse(rest);
    if (!v.ok()) return "err " + v.error().Message();
    // Assigned only after a successful parse, so a bad document leaves the old state in force.
    // Blobs, typed input, growth and attachments carry over.
    state = *v;
    return "ok";
  }
  if (cmd == "limit") {
    limit = std::stoll(rest);
    return "ok";
  }
  if (cmd == "first") {
    firstMessage = rest;
    return "ok";
  }
  if (cmd == "nowelcome") {
    noWelcome = rest == "1";
    return "ok";
  }
  if (cmd == "drop") {
    // Clears attachments without telling the client; "session.attach_all" stays in force.
    for (auto& c : conns) c->attached.clear();
    return "ok";
  }
  if (cmd == "close") {
    for (auto& c : conns) {
      beast::error_code ec;
      // Shuts the socket down without a WebSocket close frame. The blocked read in Serve then
      // fails and that thread removes the connection, so conns is not changed while this loop
      // walks it.
      c->ws.next_layer().shutdown(local::socket::shutdown_both, ec);
    }
    return "ok";
  }
  if (cmd == "event") {
    auto v = base::json::Parse(rest);
    if (!v.ok()) return "err " + v.error().Message();
    // The session is read from the event's inner payload. Without one, only the
    // "session.attach_all" connections get the event.
    Broadcast(S(v->Find("payload") ? v->Find("payload")->Find("session_id") : nullptr), *v);
    return "ok";
  }
  if (cmd == "grow") {
    std::istringstream r(rest);
    std::string id;
    int n = 0;
    r >> id >> n;
    grow[id] = n;
    return "ok";
  }
  if (cmd == "connections") return std::to_string(conns.size());
  // Reading does not clear the record, and a block without input gives [].
  if (cmd == "typed") return *base::json::Marshal(typed[rest].is_array() ? typed[rest] : Value::MakeArray());
  return "err unknown command";
}

}  // namespace

int main(int argc, char** argv) {
  std::string socketPath, logPath = "/dev/null";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--socket") socketPath = argv[i + 1];
    if (a == "--log") logPath = argv[i + 1];
  }
  logFile.open(logPath, std::ios::binary | std::ios::app);
  asio::io_context ioc;
  ::unlink(socketPath.c_str());
  local::acceptor acc(ioc);
  beast::error_code ec;
  acc.open(local(), ec);
  acc.bind(local::endpoint(socketPath), ec);
  // Skipped after a failed bind so that ec keeps the bind's reason for the message below.
  if (!ec) acc.listen(64, ec);
  if (ec) {
    std::cout << "err " << ec.message() << std::endl;
    return 1;
  }
  // Printed only once listen has succeeded, so a test that waits for this line can connect at
  // once.
  std::cout << "listening" << std::endl;
  std::thread([&acc, &ioc] {
    for (;;) {
      local::socket s(ioc);
      beast::error_code aec;
      acc.accept(s, aec);
      if (aec) return;
      auto c = std::make_shared<Conn>(std::move(s));
      {
        std::lock_guard lk(mu);
        // Inserted before its thread starts, so the erase at the end of Serve cannot come first.
        conns.insert(c);
      }
      std::thread(Serve, c).detach();
    }
  }).detach();
  std::string line;
  while (std::getline(std::cin, line)) std::cout << Command(line) << std::endl;
  ::unlink(socketPath.c_str());
  // The end of stdin stops the server. _exit skips the destructors of the globals and of acc and
  // ioc, which the detached threads may still be using.
  _exit(0);
}
