#include "hook/mux/vez/vez.h"

#include <algorithm>

#include "base/strconv.h"
#include "base/unicode.h"
#include "hook/mux/vez/client.h"

namespace hook::mux::vez {

namespace json = base::json;

namespace {

// prefix, then 8-4-4-4-12 lower-case hexadecimal digits.
bool PrefixedUUID(std::string_view s, std::string_view prefix) {
  if (s.size() != prefix.size() + 36 || s.substr(0, prefix.size()) != prefix) return false;
  s.remove_prefix(prefix.size());
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

base::Error Unavailable(const std::string& what) {
  return base::Error::WithCause(ErrMultiplexerUnavailable.Message() + ": " + what, ErrMultiplexerUnavailable);
}

json::Value Str(std::string s) { return json::Value::String(std::move(s)); }

struct formatReply {
  std::string Content;
  int64_t ID = 0, Total = 0;
  std::optional<bool> EOF_;
  static constexpr auto JsonMembers() {
    return json::Fields("formatReply", json::Field("content", &formatReply::Content),
                        json::Field("id", &formatReply::ID), json::Field("total", &formatReply::Total),
                        json::Field("eof", &formatReply::EOF_));
  }
};
struct blobReply {
  std::string Data;
  int64_t Total = 0;
  bool EOF_ = false;
  static constexpr auto JsonMembers() {
    return json::Fields("blobReply", json::Field("data", &blobReply::Data), json::Field("total", &blobReply::Total),
                        json::Field("eof", &blobReply::EOF_));
  }
};
struct resolveTarget {
  std::string kind, session_id, block_id, window_id;
  static constexpr auto JsonMembers() {
    return json::Fields("resolveTarget", json::Field("kind", &resolveTarget::kind),
                        json::Field("session_id", &resolveTarget::session_id),
                        json::Field("block_id", &resolveTarget::block_id),
                        json::Field("window_id", &resolveTarget::window_id));
  }
};
struct resolveResult {
  std::string status;
  resolveTarget target;
  static constexpr auto JsonMembers() {
    return json::Fields("resolveResult", json::Field("status", &resolveResult::status),
                        json::Field("target", &resolveResult::target));
  }
};
struct resolveReply {
  std::vector<resolveResult> results;
  static constexpr auto JsonMembers() {
    return json::Fields("resolveReply", json::Field("results", &resolveReply::results));
  }
};
struct versionReply {
  std::string vez_version;
  int64_t api_revision = 0;
  static constexpr auto JsonMembers() {
    return json::Fields("versionReply", json::Field("vez_version", &versionReply::vez_version),
                        json::Field("api_revision", &versionReply::api_revision));
  }
};

struct keySpec {
  std::string key, mods, text;
  int64_t unshifted = 0;
};
const std::map<std::string, keySpec, std::less<>> kKeyEvents = {
    {"Enter", {"enter", "", ""}},          {"Escape", {"escape", "", ""}},
    {"Tab", {"tab", "", ""}},              {"BTab", {"tab", "shift", ""}},
    {"Up", {"arrow_up", "", ""}},          {"Down", {"arrow_down", "", ""}},
    {"Left", {"arrow_left", "", ""}},      {"Right", {"arrow_right", "", ""}},
    {"Space", {"space", "", " ", 32}},     {"Home", {"home", "", ""}},
    {"End", {"end", "", ""}},              {"PageUp", {"page_up", "", ""}},
    {"PageDn", {"page_down", "", ""}},     {"BSpace", {"backspace", "", ""}},
};

json::Value KeyPayload(const keySpec& k, const std::string& action, bool withText) {
  json::Value p = json::Value::MakeObject();
  p.Set("key", Str(k.key));
  p.Set("mods", Str(k.mods));
  p.Set("consumed_mods", Str(""));
  p.Set("text", Str(withText ? k.text : ""));
  p.Set("unshifted_codepoint", json::Value::Int(k.unshifted));
  p.Set("composing", json::Value::Bool(false));
  p.Set("action", Str(action));
  return p;
}

constexpr int64_t kMaxScreenBudget = 64 << 20;
constexpr size_t kTextPiece = 262144;

}  // namespace

bool ValidBlockID(std::string_view id) { return PrefixedUUID(id, "block:"); }
bool ValidSessionID(std::string_view id) { return PrefixedUUID(id, "session:"); }
bool ValidWindowID(std::string_view id) { return PrefixedUUID(id, "window:"); }

base::Result<std::string> Driver::call(const base::Context& ctx, const Location& loc, const std::string& session,
                                       const std::string& method, const std::optional<json::Value>& params) {
  std::string socket = Socket(loc);
  if (socket.empty()) return Unavailable("no Vez server socket");
  if (Call) return Call(ctx, socket, session, method, params);
  return sharedClient().Call(ctx, socket, session, method, params);
}

std::vector<base::Result<std::string>> Driver::callMany(const base::Context& ctx, const Location& loc,
                                                        const std::string& session, const std::vector<Request>& reqs) {
  std::vector<base::Result<std::string>> out;
  std::string socket = Socket(loc);
  if (socket.empty() || Call) {
    for (const Request& r : reqs) out.push_back(call(ctx, loc, session, r.method, r.params));
    return out;
  }
  return sharedClient().CallMany(ctx, socket, session, reqs);
}

base::Result<std::string> Driver::CallIn(const base::Context& ctx, const Location& loc, const std::string& method,
                                         const std::optional<json::Value>& params) {
  if (!loc.Session.empty() && !ValidSessionID(loc.Session))
    return base::Errorf("vez: invalid session id {}", base::Quote(loc.Session));
  return call(ctx, loc, loc.Session, method, params);
}

base::Result<std::string> Driver::session(const base::Context& ctx, const Location& loc) {
  if (!ValidBlockID(loc.Pane)) return base::Errorf("vez: invalid block id {}", base::Quote(loc.Pane));
  if (!loc.Session.empty()) {
    if (ValidSessionID(loc.Session)) return loc.Session;
    return base::Errorf("vez: invalid session id {}", base::Quote(loc.Session));
  }
  json::Value p = json::Value::MakeObject();
  p.Set("kinds", json::Value::MakeArray({Str("block")}));
  p.Set("queries", json::Value::MakeArray({Str(loc.Pane)}));
  auto r = call(ctx, loc, "", "target.resolve", p);
  if (!r.ok()) return r.error();
  resolveReply rr;
  if (base::Error e = json::Unmarshal(*r, rr)) return base::Error::WithCause("vez target.resolve: " + e.Message(), e);
  for (const resolveResult& res : rr.results)
    if (res.status == "resolved" && res.target.block_id == loc.Pane && ValidSessionID(res.target.session_id))
      return res.target.session_id;
  return base::Error::WithCause(ErrPaneNotFound.Message() + ": vez block " + loc.Pane, ErrPaneNotFound);
}

namespace {
json::Value BlockParams(const std::string& session, const std::string& block, const std::string& method,
                        const std::optional<json::Value>& args) {
  json::Value p = json::Value::MakeObject();
  p.Set("session_id", Str(session));
  p.Set("block_id", Str(block));
  p.Set("method", Str(method));
  if (args) p.Set("args", *args);
  return p;
}
}  // namespace

base::Result<std::string> Driver::BlockCall(const base::Context& ctx, const Location& loc, const std::string& method,
                                            const std::optional<json::Value>& args) {
  auto s = session(ctx, loc);
  if (!s.ok()) return s.error();
  return call(ctx, loc, *s, "block.method", BlockParams(*s, loc.Pane, method, args));
}

std::pair<Location, bool> Driver::Detect(const EnvLookup& env) {
  auto get = [&](std::string_view k) { return std::string(base::TrimSpace(env(k).value_or(""))); };
  std::string block = get("VEZ_BLOCK");
  if (!ValidBlockID(block)) return {{}, false};
  std::string session = get("VEZ_SESSION");
  if (!ValidSessionID(session)) session.clear();
  return {Location{"vez", session, "", block, get("VEZ_SERVER")}, true};
}

bool Driver::Exists(const base::Context& ctx, const Location& loc) { return BlockCall(ctx, loc, "size", {}).ok(); }

base::Result<Size> Driver::TermSize(const base::Context& ctx, const Location& loc) {
  auto r = BlockCall(ctx, loc, "size", {});
  if (!r.ok()) return r.error();
  Size s;
  if (base::Error e = json::Unmarshal(*r, s)) return e;
  return s;
}

base::Result<std::pair<int64_t, int64_t>> Driver::PaneSize(const base::Context& ctx, const Location& loc) {
  auto s = TermSize(ctx, loc);
  if (!s.ok()) return s.error();
  return std::make_pair(s->Columns, s->Rows);
}

base::Result<Driver::Tail> Driver::tail(const base::Context& ctx, const Location& loc, const std::string& format,
                                        int64_t budget) {
  json::Value args = json::Value::MakeObject();
  args.Set("format", Str(format));
  args.Set("max_bytes", json::Value::Int(65536));
  if (format == "text") args.Set("trim", json::Value::Bool(true));
  auto r = BlockCall(ctx, loc, "format", args);
  if (!r.ok()) return r.error();
  formatReply f;
  if (base::Error e = json::Unmarshal(*r, f)) return base::Error::WithCause("vez format: " + e.Message(), e);
  if (f.ID == 0 || (f.EOF_ && *f.EOF_)) return Tail{std::move(f.Content), true};
  int64_t contentLen = static_cast<int64_t>(f.Content.size());
  int64_t start = std::max(contentLen, f.Total > budget ? f.Total - budget : 0);
  bool withContent = start == contentLen;
  std::string out = withContent ? std::move(f.Content) : std::string();
  // Whatever the server says its total is, no more than the budget and one
  // blob beyond it is kept.
  const size_t cap = static_cast<size_t>(budget) + 65536 + 983040;
  for (int64_t off = start; off < f.Total;) {
    json::Value ba = json::Value::MakeObject();
    ba.Set("id", json::Value::Int(f.ID));
    ba.Set("offset", json::Value::Int(off));
    ba.Set("max_bytes", json::Value::Int(983040));
    auto br = BlockCall(ctx, loc, "blob_read", ba);
    if (!br.ok()) return br.error();
    blobReply b;
    if (base::Error e = json::Unmarshal(*br, b)) return base::Error::WithCause("vez blob_read: " + e.Message(), e);
    out += b.Data;
    if (b.EOF_ || b.Data.empty() || out.size() > cap) break;
    off += static_cast<int64_t>(b.Data.size());
  }
  if (withContent) return Tail{std::move(out), true};
  if (size_t nl = out.find('\n'); nl != std::string::npos) out.erase(0, nl + 1);
  return Tail{std::move(out), false};
}

std::string stripEscapes(std::string_view s) {
  if (s.find('\x1b') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] != '\x1b') {
      out += s[i++];
      continue;
    }
    if (i + 1 >= s.size()) break;
    char k = s[i + 1];
    if (k == '[') {
      size_t j = i + 2;
      while (j < s.size() && !(static_cast<unsigned char>(s[j]) >= 64 && static_cast<unsigned char>(s[j]) <= 126)) j++;
      i = j + 1;
    } else if (k == 'P' || k == 'X' || k == ']' || k == '^' || k == '_') {
      size_t j = i + 2;
      for (;;) {
        if (j >= s.size()) break;
        if (s[j] == '\x07') {
          j++;
          break;
        }
        if (s[j] == '\x1b' && j + 1 < s.size() && s[j + 1] == '\\') {
          j += 2;
          break;
        }
        j++;
      }
      i = j;
    } else if (k == '#' || k == '(' || k == ')' || k == '*' || k == '+') {
      i += 3;
    } else {
      i += 2;
    }
  }
  return out;
}

base::Result<std::string> Driver::visibleScreen(const base::Context& ctx, const Location& loc, int64_t cols,
                                                int64_t rows) {
  if (rows <= 0) rows = 50;
  cols = std::clamp<int64_t>(cols, 0, kMaxScreenBudget);
  rows = std::min<int64_t>(rows, kMaxScreenBudget);
  // (cols * 8 + 16) * rows + 4096, saturating at the largest budget.
  int64_t line = cols * 8 + 16;
  int64_t budget = line > (kMaxScreenBudget - 4096) / rows ? kMaxScreenBudget : line * rows + 4096;
  std::vector<std::string> lines;
  for (;;) {
    auto t = tail(ctx, loc, "vt", budget);
    if (!t.ok()) return t.error();
    lines.clear();
    std::string_view text = t->text;
    for (;;) {
      size_t at = text.find("\r\n");
      lines.emplace_back(text.substr(0, at));
      if (at == std::string_view::npos) break;
      text.remove_prefix(at + 2);
    }
    if (static_cast<int64_t>(lines.size()) > rows) {
      lines.erase(lines.begin(), lines.end() - rows);
      break;
    }
    if (t->fromStart || budget >= kMaxScreenBudget) break;
    budget = std::min(budget * 4, kMaxScreenBudget);
  }
  std::string out;
  for (size_t i = 0; i < lines.size(); i++) {
    std::string l = stripEscapes(lines[i]);
    while (!l.empty() && l.back() == ' ') l.pop_back();
    if (i) out += '\n';
    out += l;
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

base::Result<std::string> Driver::Capture(const base::Context& ctx, const Location& loc, CaptureMode mode) {
  if (mode == 2) {
    auto t = tail(ctx, loc, "text", 2097152);
    if (!t.ok()) return t.error();
    return std::move(t->text);
  }
  for (int attempt = 0; attempt < 3; attempt++) {
    auto before = TermSize(ctx, loc);
    if (!before.ok()) return before.error();
    auto screen = visibleScreen(ctx, loc, before->Columns, before->Rows);
    if (!screen.ok()) return screen.error();
    auto after = TermSize(ctx, loc);
    if (!after.ok()) return after.error();
    if (after->Columns == before->Columns && after->Rows == before->Rows) return screen;
  }
  return base::Errorf("vez: terminal {} kept resizing during capture", loc.Pane);
}

base::Error Driver::keyEvent(const base::Context& ctx, const Location& loc, const std::string& session,
                             json::Value payload) {
  for (const char* action : {"press", "release"}) {
    json::Value p = payload;
    p.Set("action", Str(action));
    if (std::string_view(action) == "release") p.Set("text", Str(""));
    json::Value ev = json::Value::MakeObject();
    ev.Set("type", Str("key"));
    ev.Set("payload", p);
    json::Value params = json::Value::MakeObject();
    params.Set("session_id", Str(session));
    params.Set("block_id", Str(loc.Pane));
    params.Set("event", ev);
    auto r = call(ctx, loc, session, "block.event", params);
    if (!r.ok()) return r.error();
  }
  return {};
}

base::Error Driver::SendKeys(const base::Context& ctx, const Location& loc, const std::vector<std::string>& keys) {
  auto s = session(ctx, loc);
  if (!s.ok()) return s.error();
  Location at{"vez", *s, "", loc.Pane, loc.Socket};
  for (const KeyStep& st : SplitKeys(keys)) {
    if (st.IsText || !st.K.Char.empty()) {
      if (base::Error e = SendText(ctx, at, st.IsText ? st.Text : st.K.Char)) return e;
      continue;
    }
    json::Value payload;
    if (!st.K.Name.empty()) {
      auto it = kKeyEvents.find(st.K.Name);
      if (it == kKeyEvents.end()) continue;
      payload = KeyPayload(it->second, "press", true);
    } else {
      keySpec k{std::string("key_") + static_cast<char>(st.K.Ctrl), "ctrl", "", st.K.Ctrl};
      payload = KeyPayload(k, "press", true);
    }
    if (base::Error e = keyEvent(ctx, at, *s, std::move(payload))) return e;
  }
  return {};
}

base::Error Driver::SendText(const base::Context& ctx, const Location& loc, const std::string& text) {
  std::string_view rest = text;
  do {
    size_t cut = rest.size();
    if (cut > kTextPiece) {
      cut = kTextPiece;
      while (cut > 0 && (static_cast<unsigned char>(rest[cut]) & 0xC0) == 0x80) cut--;
      // No character starts in the first chunk: cut there all the same
      // rather than send nothing.
      if (cut == 0) cut = kTextPiece;
    }
    json::Value a = json::Value::MakeObject();
    a.Set("data", Str(std::string(rest.substr(0, cut))));
    auto r = BlockCall(ctx, loc, "write", a);
    if (!r.ok()) return r.error();
    rest.remove_prefix(cut);
  } while (!rest.empty());
  return {};
}

base::Error Driver::Paste(const base::Context& ctx, const Location& loc, const std::string& text) {
  auto s = session(ctx, loc);
  if (!s.ok()) return s.error();
  json::Value ev = json::Value::MakeObject();
  ev.Set("type", Str("paste"));
  json::Value p = json::Value::MakeObject();
  p.Set("text", Str(text));
  ev.Set("payload", p);
  json::Value params = json::Value::MakeObject();
  params.Set("session_id", Str(*s));
  params.Set("block_id", Str(loc.Pane));
  params.Set("event", ev);
  auto r = call(ctx, loc, *s, "block.event", params);
  return r.ok() ? base::Error() : r.error();
}

mux::Health Driver::Health(const base::Context& ctx) {
  mux::Health h;
  h.Binary = CLIPath();
  h.Socket = DefaultSocket();
  h.Installed = !h.Binary.empty() || !h.Socket.empty();
  if (h.Socket.empty()) {
    h.Detail = "no Vez server socket";
    return h;
  }
  auto r = call(ctx, Location{}, "", "server.version", std::nullopt);
  if (!r.ok()) {
    h.Detail = r.error().Message();
    return h;
  }
  h.Running = true;
  versionReply v;
  if (!json::Unmarshal(*r, v)) {
    h.Version = v.vez_version;
    if (v.api_revision < 7)
      h.Detail = fmt::format("Vez server speaks API revision {}; nadro-hook reads {}", v.api_revision, 7);
  }
  return h;
}

bool Driver::SamePane(const Location& a, const Location& b) {
  if (a.Pane.empty() || a.Pane != b.Pane) return false;
  std::string sa = SocketPath(a.Socket), sb = SocketPath(b.Socket);
  return sa == sb || sa.empty() || sb.empty();
}

}  // namespace hook::mux::vez
