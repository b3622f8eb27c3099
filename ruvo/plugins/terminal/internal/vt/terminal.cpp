/*
 * Wraps one library terminal: bytes go in through Write, settings and queries use numbered codes,
 * and effects come back through C callbacks. A callback receives a number, not a pointer, and
 * looks its Terminal up in a registry under a mutex. Settings that must outlive the handle are
 * stored as named actions, which Restore replays on the handle decoded from a snapshot. A
 * clipboard read can be answered at once, later or not at all, and writePty sorts the library's
 * replies accordingly.
 */
#include "ruvo/plugins/terminal/internal/vt/terminal.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "ruvo/plugins/terminal/internal/vt/binding.h"
#include "ruvo/plugins/terminal/internal/vt/records.h"

namespace ruvo::plugins::terminal::vt {
namespace {

// Terminal options and data codes of the library.
enum : int32_t {
  kOptUserdata = 0,
  kOptWritePty = 1,
  kOptBell = 2,
  kOptTitle = 5,
  kOptSizeReport = 6,
  kOptColorScheme = 7,
  kOptDeviceAttributes = 8,
  kOptForeground = 11,
  kOptBackground = 12,
  kOptCursorColor = 13,
  kOptPalette = 14,
  kOptImageLimit = 15,
  kOptCursorStyle = 22,
  kOptCursorBlink = 23,
  kOptPwd = 25,
  kOptClipboardWrite = 26,
  kOptClipboardRead = 38,
  kOptScrollback = 27,
  kOptNotification = 29,
  kOptProgress = 30,
  kOptModeDefault = 33,
  kOptMode = 34,
  kOptTerminfo = 37,
  kOptResizePullBack = 40,
  kOptRenderHold = 41,
};

// Guards registry and lastID.
std::mutex registryMu;
// Created by the first New and never deleted, so no destructor tears it down at exit while
// terminals still exist.
std::unordered_map<uintptr_t, Terminal*>* registry = nullptr;
// Numbers start at 1 and count up, so a number left over from a freed terminal does not find a
// newer one.
uintptr_t lastID = 0;

// Grid sizes travel as 16 bits: 0 becomes 1 and 70000 becomes 65535, where a plain cast would give
// 4464.
uint16_t clampDim(int v) { return uint16_t(std::clamp(v, 1, 65535)); }
uint32_t atLeast1(int v) { return v <= 0 ? 1u : uint32_t(v); }

}  // namespace

// The C entry points the library calls; each finds its terminal by the user
// data and does nothing for a number that is no longer registered.
struct Callbacks {
  static Terminal* find(void* ud) {
    // Held for the lookup only. Effects run without the lock, so an effect may create or free
    // another terminal without a deadlock.
    std::lock_guard lock(registryMu);
    if (!registry) return nullptr;
    auto it = registry->find(reinterpret_cast<uintptr_t>(ud));
    return it == registry->end() ? nullptr : it->second;
  }
  // Sorts outgoing bytes in a fixed order: a pending deferred read comes first, then a refusal to
  // swallow, then capture into reply_, and last the WritePTY effect. It returns false on every
  // path, also when the bytes were delivered.
  static bool writePty(void*, void* ud, const uint8_t* data, size_t len) {
    Terminal* t = find(ud);
    if (!t || !t->effects_.WritePTY || len == 0) return false;
    std::string_view bytes(reinterpret_cast<const char*>(data), len);
    // Taking the pointer out means that just one reply is tested against the pending read. A
    // recognised refusal is stored and held back for AnswerClipboard; other bytes carry on below.
    if (auto d = std::move(t->deferred_)) {
      t->deferred_ = nullptr;
      if (d->setRefusal(bytes)) return false;
    }
    constexpr std::string_view kRefusal = "\x1b]5522;type=read:status=EPERM";
    // Drops one refusal after a read that is to stay unanswered. Replies in another form still go
    // out.
    if (t->silent_ && bytes.size() > 28 && bytes.starts_with(kRefusal)) {
      t->silent_ = false;
      return false;
    }
    // Set only while clipboardRead runs the reply function, so that the pieces of one answer are
    // collected and sent in a single write.
    if (t->reply_) {
      t->reply_->append(bytes);
      return false;
    }
    t->effects_.WritePTY(bytes);
    return false;
  }
  static bool bell(void*, void* ud) {
    if (Terminal* t = find(ud); t && t->effects_.Bell) t->effects_.Bell();
    return false;
  }
  static bool title(void*, void* ud) {
    if (Terminal* t = find(ud); t && t->effects_.TitleChanged) t->effects_.TitleChanged();
    return false;
  }
  static bool pwd(void*, void* ud) {
    if (Terminal* t = find(ud); t && t->effects_.PwdChanged) t->effects_.PwdChanged();
    return false;
  }
  static bool renderHold(void*, void* ud, uintptr_t flag) {
    // Only the low byte carries the flag: 0x100 counts as off, 0x101 as on.
    if (Terminal* t = find(ud); t && t->effects_.RenderHold) t->effects_.RenderHold((flag & 0xff) != 0);
    return false;
  }
  static bool sizeReport(void*, void* ud, c::SizeReportSize* out) {
    Terminal* t = find(ud);
    // Without a Size effect the result is false and out stays untouched.
    if (!t || !t->effects_.Size) return false;
    GridSize s = t->effects_.Size();
    out->rows = clampDim(s.Rows);
    out->columns = clampDim(s.Cols);
    out->cell_width = atLeast1(s.CellW);
    out->cell_height = atLeast1(s.CellH);
    return true;
  }
  static bool colorScheme(void*, void* ud, int32_t* out) {
    Terminal* t = find(ud);
    if (!t || !t->effects_.Dark) return false;
    *out = t->effects_.Dark() ? 1 : 0;
    return true;
  }
  // A fixed answer, given without looking the terminal up.
  static bool deviceAttributes(void*, void*, uint8_t* out) {
    // The answer is filled in by byte offset, so out must have room for 160 bytes, and fields not
    // set below stay zero.
    std::memset(out, 0, 160);
    // memcpy avoids any demand on the alignment of out; the value lands in host byte order.
    auto put16 = [&](size_t off, uint16_t v) { std::memcpy(out + off, &v, 2); };
    put16(0, 62);
    put16(2, 22);
    uint64_t one = 1;
    std::memcpy(out + 136, &one, 8);
    put16(144, 1);
    put16(146, 10);
    return true;
  }
  static bool clipboardWrite(void*, void* ud, const c::ClipboardWrite* req);
  static bool clipboardRead(void*, void* ud, const c::ClipboardRead* req);
  // Copies a string that comes with a length and no promise of a terminating zero. Null or empty
  // gives an empty string.
  static std::string text(const c::String& s) {
    if (!s.ptr || s.len == 0) return {};
    return std::string(reinterpret_cast<const char*>(s.ptr), s.len);
  }
  static bool notify(void*, void* ud, const c::TerminalDesktopNotification* n) {
    Terminal* t = find(ud);
    if (t && t->effects_.Notify) t->effects_.Notify(text(n->title), text(n->body));
    return false;
  }
  static bool progress(void*, void* ud, const c::TerminalProgressReport* p) {
    Terminal* t = find(ud);
    if (t && t->effects_.Progress) t->effects_.Progress(p->state, p->progress);
    return false;
  }
};

namespace {

// Standard base64 with padding, so "." gives "Lg==". The casts to uint8_t matter because char may
// be signed, and a byte above 127 would otherwise spread its sign over the other bits.
std::string base64(std::string_view in) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    out += a[(v >> 6) & 63];
    out += a[v & 63];
  }
  // One byte left over gives two characters and "==", two bytes give three characters and "=".
  if (i + 1 == in.size()) {
    uint32_t v = uint8_t(in[i]) << 16;
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
    out += a[v >> 18];
    out += a[(v >> 12) & 63];
    out += a[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Borrows the bytes of s, which must stay alive and unchanged for as long as the result is used.
c::String cstr(const std::string& s) {
  return c::String{s.empty() ? nullptr : reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace

// The result starts as 1, which stands when there is no Clipboard effect or the effect declines.
// It becomes 0 when the text was accepted and 2 when no text type was offered.
bool Callbacks::clipboardWrite(void*, void* ud, const c::ClipboardWrite* req) {
  c::ClipboardWriteReply reply{sizeof(c::ClipboardWriteReply), 1, false};
  Terminal* t = find(ud);
  if (t && t->effects_.Clipboard) {
    std::optional<std::string> taken;
    for (size_t i = 0; i < req->contents_len; i++) {
      std::string mime = text(req->contents[i].mime);
      // text/plain wins wherever it stands: after text/html it replaces the html, and a text/html
      // that follows it is ignored. Without it, the first other text type is taken.
      if (mime.starts_with("text/plain")) taken = text(req->contents[i].data);
      else if (mime.starts_with("text/") && !taken) taken = text(req->contents[i].data);
    }
    // A request with no contents passes on an empty string. One that holds only other types, such
    // as an image, leaves taken unset.
    if (req->contents_len == 0) taken = std::string();
    if (taken) {
      if (t->effects_.Clipboard(*taken, req->location != 0)) reply.result = 0;
    } else {
      reply.result = 2;
    }
  }
  // Runs on every path, so the request gets its reply even when no terminal was found.
  if (req->reply) req->reply(req, &reply);
  return false;
}

// The effect picks one of three ways. Now calls the reply function before returning; Later stores
// the pending read in deferred_; anything else sets silent_. In the last two the reply function is
// not called, and writePty deals with the refusal.
bool Callbacks::clipboardRead(void*, void* ud, const c::ClipboardRead* req) {
  Terminal* t = find(ud);
  if (!t || !t->effects_.ClipboardRead) return false;
  vt::ClipboardRead r;
  for (size_t i = 0; i < req->mimes_len; i++) r.Mimes.push_back(text(req->mimes[i]));
  r.List = req->list;
  r.Primary = req->location != 0;
  r.Granted = req->granted;
  r.CanRemember = req->can_remember;
  auto [reply, answer] = t->effects_.ClipboardRead(r);
  if (answer == ClipboardAnswerNow) {
    c::ClipboardReadReply rr{sizeof(c::ClipboardReadReply), 1, nullptr, 0, nullptr, 0, false};
    // These entries point into reply, which lives until the end of the function. They follow the
    // order in which the types were asked for and leave out missing or empty ones.
    std::vector<c::ClipboardContent> contents;
    for (const std::string& m : r.Mimes)
      if (auto it = reply.Contents.find(m); it != reply.Contents.end() && !it->second.empty())
        contents.push_back({cstr(it->first), cstr(it->second)});
    std::vector<c::String> available;
    for (const std::string& name : reply.Available) available.push_back(cstr(name));
    // With nothing to give, the result stays 1, unless a list was asked for and there are names to
    // show.
    if (!contents.empty() || (req->list && !available.empty())) {
      rr.result = 0;
      if (!contents.empty()) {
        rr.contents = contents.data();
        rr.contents_len = contents.size();
      }
      if (!available.empty()) {
        rr.available = available.data();
        rr.available_len = available.size();
      }
    }
    std::string captured;
    // Points at a local string, so it must be cleared again before this function returns.
    t->reply_ = &captured;
    if (req->reply) req->reply(req, &rr);
    t->reply_ = nullptr;
    if (!captured.empty() && t->effects_.WritePTY) t->effects_.WritePTY(captured);
    return false;
  }
  // Later without a Deferred object falls through and is treated like no answer.
  if (answer == ClipboardAnswerLater && reply.Deferred) {
    // Keeps what the later answer needs, since kittyAnswer has no access to the request.
    reply.Deferred->mimes = r.Mimes;
    reply.Deferred->list = r.List;
    reply.Deferred->primary = r.Primary;
    t->deferred_ = reply.Deferred;
    return false;
  }
  t->silent_ = true;
  return false;
}

// Learns the form of the later answer from the refusal that the library wrote. Returns false for
// bytes in neither known form, which writePty then passes on.
bool DeferredClipboardRead::setRefusal(std::string_view b) {
  if (b.size() > 4 && b.starts_with("\x1b]52;")) {
    size_t first = b.find(';');
    size_t second = first == std::string_view::npos ? first : b.find(';', first + 1);
    if (second == std::string_view::npos) return false;
    kitty = false;
    // For ESC ]52;c; followed by the terminator, the prefix runs through the second semicolon and
    // all that follows counts as the terminator. The encoded text later goes between the two.
    prefix = std::string(b.substr(0, second + 1));
    terminator = std::string(b.substr(second + 1));
    refusal = std::string(b);
    return true;
  }
  constexpr std::string_view kKitty = "\x1b]5522;type=read:status=";
  if (b.size() > 23 && b.starts_with(kKitty)) {
    kitty = true;
    refusal = std::string(b);
    // The answer ends the way the refusal did, with ESC backslash or BEL; ESC backslash is the
    // fallback.
    terminator = b.ends_with("\x1b\\") ? "\x1b\\" : b.ends_with("\x07") ? "\x07" : "\x1b\\";
    id.clear();
    if (size_t at = b.find(":id="); at != std::string_view::npos) {
      // The id ends at the next colon, ESC or BEL, so ":id=a7:loc=primary" gives a7. If none of
      // them follows, it runs to the end.
      size_t from = at + 4, to = b.find_first_of(std::string_view(":\x1b\x07", 3), from);
      id = std::string(b.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from));
    }
    primary = b.find(":loc=primary") != std::string_view::npos;
    return true;
  }
  return false;
}

// Builds the whole answer in one string: an OK packet, the list if it was asked for, data packets
// for each type, and DONE. For 5000 bytes of one type it sends OK, 4096 bytes, 904 bytes and DONE.
std::string DeferredClipboardRead::kittyAnswer(const std::map<std::string, std::string>& contents,
                                               const std::vector<std::string>& available) const {
  const std::string head = "\x1b]5522;type=read:status=";
  const std::string idPart = id.empty() ? "" : ":id=" + id;
  std::string out = head + "OK" + (primary ? ":loc=primary" : "") + idPart + terminator;
  if (list) {
    // The list of types travels under the name ".", with the names separated by spaces and closed
    // by a line break.
    out += head + "DATA" + idPart + ":mime=" + base64(".");
    if (!available.empty()) {
      std::string names;
      for (const std::string& n : available) {
        size_t sep = names.empty() ? 0 : 1;
        // Counts the separator and the closing line break, so the list stays within 4096 bytes
        // before encoding. The first name that doesn't fit ends it.
        if (names.size() + sep + n.size() + 1 > 4096) break;
        if (sep) names += ' ';
        names += n;
      }
      out += ";" + base64(names + "\n");
    }
    out += terminator;
  }
  for (const std::string& m : mimes) {
    auto it = contents.find(m);
    // A type that was asked for but has no content gets no packet of its own.
    if (it == contents.end() || it->second.empty()) continue;
    // Each piece is encoded by itself and has its own padding: 4096 bytes become 5464 characters
    // ending in "==".
    for (size_t at = 0; at < it->second.size(); at += 4096)
      out += head + "DATA" + idPart + ":mime=" + base64(m) + ";" + base64(std::string_view(it->second).substr(at, 4096)) +
             terminator;
  }
  out += head + "DONE" + idPart + terminator;
  return out;
}

void Terminal::AnswerClipboard(const std::shared_ptr<DeferredClipboardRead>& d, bool granted,
                               const std::map<std::string, std::string>& contents,
                               const std::vector<std::string>& available) {
  if (!d || !effects_.WritePTY) return;
  // A denied read sends the refusal that writePty held back, byte for byte as the library wrote
  // it.
  if (!granted) {
    effects_.WritePTY(d->refusal);
    return;
  }
  if (d->kitty) {
    effects_.WritePTY(d->kittyAnswer(contents, available));
    return;
  }
  // The other form carries plain text only: "hi" goes out as aGk= between prefix and terminator,
  // and missing text as an empty payload.
  auto it = contents.find("text/plain");
  effects_.WritePTY(d->prefix + base64(it == contents.end() ? "" : it->second) + d->terminator);
}

namespace detail {
// Calls a callback the way the library would, chosen by option code. arg2 is the length for
// writePty and the flag for renderHold. An unknown option returns false.
bool CallbackForTest(int option, uintptr_t id, void* arg1, size_t arg2) {
  void* ud = reinterpret_cast<void*>(id);
  switch (option) {
    case kOptWritePty: return Callbacks::writePty(nullptr, ud, static_cast<const uint8_t*>(arg1), arg2);
    case kOptBell: return Callbacks::bell(nullptr, ud);
    case kOptTitle: return Callbacks::title(nullptr, ud);
    case kOptPwd: return Callbacks::pwd(nullptr, ud);
    case kOptRenderHold: return Callbacks::renderHold(nullptr, ud, arg2);
    case kOptSizeReport: return Callbacks::sizeReport(nullptr, ud, static_cast<c::SizeReportSize*>(arg1));
    case kOptColorScheme: return Callbacks::colorScheme(nullptr, ud, static_cast<int32_t*>(arg1));
    case kOptDeviceAttributes: return Callbacks::deviceAttributes(nullptr, ud, static_cast<uint8_t*>(arg1));
    case kOptNotification:
      return Callbacks::notify(nullptr, ud, static_cast<const c::TerminalDesktopNotification*>(arg1));
    case kOptProgress: return Callbacks::progress(nullptr, ud, static_cast<const c::TerminalProgressReport*>(arg1));
    case kOptClipboardWrite: return Callbacks::clipboardWrite(nullptr, ud, static_cast<const c::ClipboardWrite*>(arg1));
    case kOptClipboardRead: return Callbacks::clipboardRead(nullptr, ud, static_cast<const c::ClipboardRead*>(arg1));
  }
  return false;
}
}  // namespace detail

base::Result<std::unique_ptr<Terminal>> Terminal::New(int cols, int rows, Effects effects) {
  if (!Loaded()) return base::Errorf("libghostty-vt is not loaded");
  std::unique_ptr<Terminal> t(new Terminal(std::move(effects)));
  void* h = nullptr;
  if (auto r = call<int32_t>(Fn::terminal_new, (const void*)nullptr, &h, clampDim(cols), clampDim(rows)))
    return ResultError(r);
  // Until this point h_ is null, so on an earlier return the destructor finds nothing to free.
  t->h_ = h;
  {
    std::lock_guard lock(registryMu);
    if (!registry) registry = new std::unordered_map<uintptr_t, Terminal*>();
    // The number must exist before the callbacks are set below, as applyCallbacks hands it over as
    // the user data.
    t->id_ = ++lastID;
    (*registry)[t->id_] = t.get();
  }
  Terminal* self = t.get();
  // The action holds a plain pointer to the terminal that stores it, and the object stays at one
  // heap address, so the pointer lasts as long as the action. Being kept first, it is also
  // replayed first in Restore.
  t->keep("callbacks", [self](void* h) { self->applyCallbacks(h); });
  t->SetImageLimit(0);
  return t;
}

Terminal::~Terminal() { Free(); }

// Takes the handle as a parameter so that Restore can apply it to a new one. Unlike other options,
// the user data and the functions are passed as the value itself, not as the address of a
// variable.
void Terminal::applyCallbacks(void* h) {
  auto setv = [&](int32_t code, const void* v) { call<int32_t>(Fn::terminal_set, h, code, v); };
  setv(kOptUserdata, reinterpret_cast<const void*>(id_));
  setv(kOptWritePty, reinterpret_cast<const void*>(&Callbacks::writePty));
  setv(kOptBell, reinterpret_cast<const void*>(&Callbacks::bell));
  setv(kOptTitle, reinterpret_cast<const void*>(&Callbacks::title));
  setv(kOptPwd, reinterpret_cast<const void*>(&Callbacks::pwd));
  setv(kOptRenderHold, reinterpret_cast<const void*>(&Callbacks::renderHold));
  setv(kOptClipboardWrite, reinterpret_cast<const void*>(&Callbacks::clipboardWrite));
  setv(kOptClipboardRead, reinterpret_cast<const void*>(&Callbacks::clipboardRead));
  setv(kOptSizeReport, reinterpret_cast<const void*>(&Callbacks::sizeReport));
  setv(kOptColorScheme, reinterpret_cast<const void*>(&Callbacks::colorScheme));
  setv(kOptDeviceAttributes, reinterpret_cast<const void*>(&Callbacks::deviceAttributes));
  setv(kOptNotification, reinterpret_cast<const void*>(&Callbacks::notify));
  setv(kOptProgress, reinterpret_cast<const void*>(&Callbacks::progress));
}

void Terminal::Free() {
  // Makes a second call do nothing, such as the destructor after an explicit Free.
  if (!h_) return;
  call<void>(Fn::terminal_free, h_);
  h_ = nullptr;
  // The number is removed after the handle is freed, so a callback made during terminal_free would
  // still find this object.
  std::lock_guard lock(registryMu);
  if (registry) registry->erase(id_);
}

// Runs the action now and stores it for Restore. A repeated name replaces the action but keeps its
// place: after limits 1000 and 50 only 50 is replayed. Actions run again later, so they must own
// the values they use.
void Terminal::keep(const std::string& name, std::function<void(void*)> action) {
  if (!kept_.count(name)) keptOrder_.push_back(name);
  kept_[name] = action;
  if (h_) action(h_);
}

base::Error Terminal::set(int32_t code, const void* value) const {
  return Check(call<int32_t>(Fn::terminal_set, h_, code, value));
}
base::Error Terminal::get(int32_t code, void* out) const {
  // Without a handle this is an error, which the getters turn into their fallback values.
  if (!h_) return ResultError(-2);
  return Check(call<int32_t>(Fn::terminal_get, h_, code, out));
}
std::string Terminal::str(int32_t code) const {
  c::String s{};
  if (get(code, &s) || !s.ptr || s.len == 0) return {};
  // Copies the text, so the result does not depend on the library's memory.
  return std::string(reinterpret_cast<const char*>(s.ptr), s.len);
}

void Terminal::Write(std::string_view bytes) {
  if (bytes.empty()) return;
  // A pending read belongs to the replies made inside one write. Clearing it before and after,
  // together with silent_, keeps a refusal that never came from affecting a later write.
  deferred_ = nullptr;
  call<void>(Fn::terminal_vt_write, h_, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  deferred_ = nullptr;
  silent_ = false;
  changes_++;
}

base::Error Terminal::Resize(int cols, int rows, int cellW, int cellH) {
  // Counted before the call, so a resize that fails still counts as a change.
  changes_++;
  return Check(
      call<int32_t>(Fn::terminal_resize, h_, clampDim(cols), clampDim(rows), atLeast1(cellW), atLeast1(cellH)));
}

void Terminal::Reset() {
  changes_++;
  call<void>(Fn::terminal_reset, h_);
}

void Terminal::SetColors(RGB fg, RGB bg, const RGB* cursor, const std::array<RGB, 256>* palette) {
  // The caller's pointers may be gone when Restore replays the action, so it captures copies. A
  // null cursor or palette is remembered as such and passed on as null.
  std::optional<RGB> cur = cursor ? std::optional<RGB>(*cursor) : std::nullopt;
  std::optional<std::array<RGB, 256>> pal = palette ? std::optional(*palette) : std::nullopt;
  keep("colors", [fg, bg, cur, pal](void* h) {
    call<int32_t>(Fn::terminal_set, h, int32_t(kOptForeground), (const void*)&fg);
    call<int32_t>(Fn::terminal_set, h, int32_t(kOptBackground), (const void*)&bg);
    call<int32_t>(Fn::terminal_set, h, int32_t(kOptCursorColor), (const void*)(cur ? &*cur : nullptr));
    call<int32_t>(Fn::terminal_set, h, int32_t(kOptPalette), (const void*)(pal ? pal->data() : nullptr));
  });
}

void Terminal::SetImageLimit(uint64_t bytes) {
  keep("image limit",
       [bytes](void* h) { call<int32_t>(Fn::terminal_set, h, int32_t(kOptImageLimit), (const void*)&bytes); });
}

void Terminal::SetScrollback(int64_t limit) {
  // A negative limit means no scrollback; cast directly, it would become a huge number.
  size_t v = limit < 0 ? 0 : size_t(limit);
  keep("scrollback", [v](void* h) { call<int32_t>(Fn::terminal_set, h, int32_t(kOptScrollback), (const void*)&v); });
}

void Terminal::SetTerminfoName(std::string name) {
  keep("terminfo", [name](void* h) {
    c::String s{reinterpret_cast<const uint8_t*>(name.data()), name.size()};
    call<int32_t>(Fn::terminal_set, h, int32_t(kOptTerminfo), (const void*)&s);
  });
}

void Terminal::SetDefaultCursor(CursorStyle style, bool blink) {
  keep("cursor", [style, blink](void* h) {
    call<int32_t>(Fn::terminal_set, h, int32_t(kOptCursorStyle), (const void*)&style);
    call<int32_t>(Fn::terminal_set, h, int32_t(kOptCursorBlink), (const void*)&blink);
  });
}

void Terminal::SetModeDefault(vt::Mode m, bool on) {
  // The mode number is part of the name, so defaults for different modes don't replace each other.
  keep(fmt::format("mode default {}", m), [m, on](void* h) {
    c::TerminalModeConfig mc{m, on};
    call<int32_t>(Fn::terminal_set, h, int32_t(kOptModeDefault), (const void*)&mc);
  });
}

void Terminal::SetResizePullBack(bool on) {
  keep("resize pull back",
       [on](void* h) { call<int32_t>(Fn::terminal_set, h, int32_t(kOptResizePullBack), (const void*)&on); });
}

// Not stored with keep: it changes the current handle only, and Restore does not apply it again.
void Terminal::SetMode(vt::Mode m, bool on) {
  c::TerminalModeConfig mc{m, on};
  set(kOptMode, &mc);
}

std::pair<int, int> Terminal::Size() const {
  uint16_t c = 0, r = 0;
  if (get(1, &c)) c = 0;
  if (get(2, &r)) r = 0;
  return {c, r};
}
std::pair<int, int> Terminal::Cursor() const {
  uint16_t x = 0, y = 0;
  if (get(3, &x)) x = 0;
  if (get(4, &y)) y = 0;
  return {x, y};
}
std::string Terminal::Title() const { return str(12); }
std::string Terminal::Pwd() const { return str(13); }
bool Terminal::Mode(vt::Mode m) const {
  // The mode goes in and its value comes back in the same struct.
  c::TerminalModeConfig mc{m, false};
  return !get(37, &mc) && mc.value;
}
bool Terminal::MouseTracking() const {
  bool on = false;
  return !get(11, &on) && on;
}
int Terminal::MouseShape() const {
  int32_t s = 0;
  return get(41, &s) ? 0 : s;
}
TermColors Terminal::Colors(bool defaults) const {
  TermColors tc;
  // Four codes in a row hold foreground, background, cursor and palette: 22 to 25 for the
  // defaults, 18 to 21 otherwise.
  int base = defaults ? 22 : 18;
  tc.HasForeground = !get(base, &tc.Foreground);
  if (!tc.HasForeground) tc.Foreground = {};
  tc.HasBackground = !get(base + 1, &tc.Background);
  if (!tc.HasBackground) tc.Background = {};
  tc.HasCursor = !get(base + 2, &tc.Cursor);
  if (!tc.HasCursor) tc.Cursor = {};
  // A failed read clears the palette, so no partly written colors remain.
  if (get(base + 3, tc.Palette.data())) tc.Palette = {};
  return tc;
}
bool Terminal::AltScreen() const {
  int32_t s = 0;
  return !get(6, &s) && s == 1;
}
vt::Scrollbar Terminal::Scrollbar() const {
  c::TerminalScrollbar s{};
  if (get(9, &s)) return {};
  return {s.total, s.offset, s.len};
}
bool Terminal::AtBottom() const {
  bool b = false;
  // If the read fails, the viewport counts as being at the bottom.
  return get(32, &b) ? true : b;
}
uint64_t Terminal::ScrollbackRows() const {
  size_t n = 0;
  return get(15, &n) ? 0 : n;
}
bool Terminal::Compress() {
  int32_t status = 0;
  // True only if the call succeeded and also reported status 1; a successful call with another
  // status gives false.
  return call<int32_t>(Fn::terminal_compress, h_, (const void*)nullptr, &status) == 0 && status == 1;
}
uint64_t Terminal::Activity() const {
  uint64_t n = 0;
  call<int32_t>(Fn::terminal_compression_activity, h_, &n);
  return n;
}

void Terminal::ScrollToTop() { call<void>(Fn::terminal_scroll_viewport, h_, c::TerminalScrollViewport{0, {0, 0}}); }
void Terminal::ScrollToBottom() {
  call<void>(Fn::terminal_scroll_viewport, h_, c::TerminalScrollViewport{1, {0, 0}});
}
void Terminal::ScrollBy(int64_t rows) {
  // A negative count keeps its bits in the cast: -3 becomes 2^64 - 3, which reads as -3 again when
  // taken as signed.
  call<void>(Fn::terminal_scroll_viewport, h_, c::TerminalScrollViewport{2, {uint64_t(rows), 0}});
}
void Terminal::ScrollToRow(int64_t row) {
  call<void>(Fn::terminal_scroll_viewport, h_, c::TerminalScrollViewport{3, {uint64_t(std::max<int64_t>(row, 0)), 0}});
}

// Swaps in a handle decoded from the snapshot. The current one is replaced only after decoding has
// succeeded, so an empty or unreadable snapshot leaves the terminal as it was.
base::Error Terminal::Restore(std::string_view snapshot) {
  if (!has(Fn::snapshot_decoder_new_buf) || !has(Fn::snapshot_decoder_decode) || !has(Fn::snapshot_decoder_free))
    return base::Errorf("libghostty-vt has no snapshots");
  if (snapshot.empty()) return base::Errorf("empty snapshot");
  void* d = nullptr;
  if (auto r = call<int32_t>(Fn::snapshot_decoder_new_buf, (const void*)nullptr, &d,
                             reinterpret_cast<const uint8_t*>(snapshot.data()), snapshot.size()))
    return ResultError(r);
  void* nh = nullptr;
  int32_t r = call<int32_t>(Fn::snapshot_decoder_decode, d, &nh);
  // Freed before the result is checked, so that both outcomes release the decoder.
  call<void>(Fn::snapshot_decoder_free, d);
  if (r != 0) return ResultError(r);
  void* old = h_;
  h_ = nh;
  // The new handle knows nothing of this object's callbacks, colors or limits. Replaying in the
  // order of first use sets the callbacks before the rest.
  for (const std::string& name : keptOrder_) kept_[name](h_);
  if (old) call<void>(Fn::terminal_free, old);
  // A pending read came from the old handle, so it must not catch a reply from the new one.
  deferred_ = nullptr;
  silent_ = false;
  return {};
}

}  // namespace ruvo::plugins::terminal::vt
