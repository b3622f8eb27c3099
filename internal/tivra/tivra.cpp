/*
 * Binds a roaming terminal library that is opened at run time and called through a table of C
 * functions. The first call that needs it loads it once, and every later call reuses that result,
 * good or bad. Opening a link or a session registers its event handlers under a number, which the
 * library hands back with each callback so that the handlers can be found again. A link owns its
 * open sessions and closes them before itself. In both, a handle of zero means closed, and a mutex
 * keeps the handle from ending while a call uses it.
 */
#include "internal/tivra/tivra.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <map>
#include <shared_mutex>

#include "base/os/env.h"
#include "base/path/path.h"
#include "internal/tivra/records.h"

namespace nadro::tivra {

namespace {

// The twenty functions, in lookup order.
struct Fns {
  uintptr_t (*open)(const openOptions*, callbacks, char**);
  uintptr_t (*open_on)(uintptr_t, const openOptions*, callbacks, char**);
  int32_t (*send)(uintptr_t, const uint8_t*, size_t);
  int32_t (*paste)(uintptr_t, const char*);
  void (*resize)(uintptr_t, uint16_t, uint16_t, uint32_t, uint32_t);
  void (*redraw)(uintptr_t);
  void (*network_changed)(uintptr_t);
  void (*close)(uintptr_t);
  void (*kill)(uintptr_t);
  uintptr_t (*link_open)(const linkOptions*, callbacks, char**);
  uint16_t (*link_forward)(uintptr_t, uint16_t, const char*, uint16_t, char**);
  void (*link_unforward)(uintptr_t, uint16_t);
  void (*link_network_changed)(uintptr_t);
  void (*link_pause)(uintptr_t);
  void (*link_wake)(uintptr_t);
  void (*link_close)(uintptr_t);
  int32_t (*generate_key)(uint8_t*, size_t, size_t*);
  char* (*public_key)(const uint8_t*, size_t);
  const char* (*build_info)();
  void (*string_free)(char*);
};

// Written only inside the one-time load and read after it, so no lock is needed. It is either
// complete or empty.
Fns fns;
std::once_flag loadOnce;
// Set at most once: a failed load is not tried again while the program runs.
base::Error loadErr;
// The four callbacks with no owner yet; callbacksFor fills in the owner's number on a copy.
callbacks templ{};

std::mutex resMu;
std::string resDir;

// The registry: owners of callbacks by id. Entries are shared, so a
// callback that found its owner keeps it alive until it returns even when
// the owner ends meanwhile.
std::shared_mutex regMu;
// Changed under the exclusive lock and searched under the shared one, so callbacks on several
// threads do not hold each other up.
std::map<uint64_t, std::shared_ptr<const Events>> registry;
// Numbers start at 1 and are not handed out again, so a late callback for an ended owner finds
// nothing instead of a newer owner's handlers.
uint64_t counter = 0;

uint64_t registerEvents(Events ev) {
  std::unique_lock<std::shared_mutex> l(regMu);
  registry[++counter] = std::make_shared<const Events>(std::move(ev));
  return counter;
}
void unregisterEvents(uint64_t id) {
  std::unique_lock<std::shared_mutex> l(regMu);
  registry.erase(id);
}
// The lock is released on return, before a handler runs. A handler may therefore open or close
// something, which needs the exclusive lock, without blocking on itself.
std::shared_ptr<const Events> lookup(uintptr_t id) {
  std::shared_lock<std::shared_mutex> l(regMu);
  auto it = registry.find(id);
  return it == registry.end() ? nullptr : it->second;
}
callbacks callbacksFor(uint64_t id) {
  callbacks c = templ;
  c.ctx = static_cast<uintptr_t>(id);
  return c;
}

// The span points straight at the library's bytes, so a handler that wants them later has to copy
// them. Empty output is not passed on.
extern "C" void onOutput(uintptr_t ctx, const uint8_t* data, size_t n) {
  auto ev = lookup(ctx);
  if (!ev || !ev->OnOutput || n == 0) return;
  ev->OnOutput(std::span<const uint8_t>(data, n));
}
// A NULL detail reaches the handler as an empty text; the state number is passed on without a
// range check.
extern "C" void onState(uintptr_t ctx, int32_t state, const char* detail) {
  auto ev = lookup(ctx);
  if (!ev || !ev->OnState) return;
  ev->OnState(static_cast<State>(state), detail ? std::string(detail) : std::string());
}
extern "C" void onStats(uintptr_t ctx, uint32_t value, const char* text) {
  auto ev = lookup(ctx);
  if (!ev || !ev->OnStats) return;
  ev->OnStats(value, text ? std::string(text) : std::string());
}
extern "C" void onEvent(uintptr_t ctx, const char* json) {
  auto ev = lookup(ctx);
  if (!ev || !ev->OnEvent) return;
  ev->OnEvent(json ? std::string(json) : std::string());
}

// The folder of the running program, or an empty text when the link cannot be read.
std::string exeDir() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n <= 0) return "";
  // readlink writes no terminator, so the text is built from the returned length.
  std::string p(buf, static_cast<size_t>(n));
  if (p.rfind("./", 0) == 0) p = p.substr(2);
  // A relative path is completed with the current directory: "bin/app" run in "/opt" gives
  // "/opt/bin".
  if (!p.empty() && p[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) p = base::path::Join(cwd, p);
  }
  return base::path::Dir(p);
}

// The environment variable wins without a check that the file exists, so a wrong value shows as a
// load error. The resources copy is taken only if it is there.
std::string libPath() {
  std::string env = base::os::Getenv("NADRO_TIVRA_FFI");
  if (!env.empty()) return env;
  // The resources folder's copy, else the one beside the program (where its
  // build and its installation put it).
  std::string res = ResourcesDir();
  std::string inRes = res.empty() ? "" : base::path::Join(res, "lib", kLibraryName);
  if (!inRes.empty() && ::access(inRes.c_str(), F_OK) == 0) return inRes;
  return base::path::Join(exeDir(), kLibraryName);
}

void load() {
  std::string path = libPath();
  // RTLD_NOW makes an unresolved symbol fail here and not in a later call; RTLD_LOCAL keeps the
  // library's symbols from serving other libraries.
  void* h = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    // dlerror clears its message when read, so it is read once and kept.
    const char* e = ::dlerror();
    loadErr = base::Join({ErrNotBuilt(), base::Error::New(e ? e : "dlopen failed")});
    return;
  }
  // Pairs each exported name with the slot it fills; a new function needs a field in Fns and a row
  // here.
  struct Entry {
    const char* name;
    void** slot;
  };
  const Entry table[] = {
      {"tivra_open", reinterpret_cast<void**>(&fns.open)},
      {"tivra_open_on", reinterpret_cast<void**>(&fns.open_on)},
      {"tivra_send", reinterpret_cast<void**>(&fns.send)},
      {"tivra_paste", reinterpret_cast<void**>(&fns.paste)},
      {"tivra_resize", reinterpret_cast<void**>(&fns.resize)},
      {"tivra_redraw", reinterpret_cast<void**>(&fns.redraw)},
      {"tivra_network_changed", reinterpret_cast<void**>(&fns.network_changed)},
      {"tivra_close", reinterpret_cast<void**>(&fns.close)},
      {"tivra_kill", reinterpret_cast<void**>(&fns.kill)},
      {"tivra_link_open", reinterpret_cast<void**>(&fns.link_open)},
      {"tivra_link_forward", reinterpret_cast<void**>(&fns.link_forward)},
      {"tivra_link_unforward", reinterpret_cast<void**>(&fns.link_unforward)},
      {"tivra_link_network_changed", reinterpret_cast<void**>(&fns.link_network_changed)},
      {"tivra_link_pause", reinterpret_cast<void**>(&fns.link_pause)},
      {"tivra_link_wake", reinterpret_cast<void**>(&fns.link_wake)},
      {"tivra_link_close", reinterpret_cast<void**>(&fns.link_close)},
      {"tivra_generate_key", reinterpret_cast<void**>(&fns.generate_key)},
      {"tivra_public_key", reinterpret_cast<void**>(&fns.public_key)},
      {"tivra_build_info", reinterpret_cast<void**>(&fns.build_info)},
      {"tivra_string_free", reinterpret_cast<void**>(&fns.string_free)},
  };
  for (const Entry& e : table) {
    void* p = ::dlsym(h, e.name);
    if (!p) {
      // One missing name empties the whole table, so no caller can find a library that is only
      // partly usable.
      fns = Fns{};
      loadErr = base::Join({ErrNotBuilt(), base::Errorf("tivra: {} missing (an older library)", e.name)});
      return;
    }
    *e.slot = p;
  }
  // Set last, after every function was found; the order must follow the fields of callbacks.
  templ = callbacks{0, onOutput, onState, onStats, onEvent};
}

// NUL-terminated copies of a call's texts, alive until the call returns;
// an empty text is passed as NULL.
class CStrings {
 public:
  // Call it only for texts whose empty form means "not given", because the library then sees NULL.
  const char* operator()(const std::string& s) {
    if (s.empty()) return nullptr;
    keep_.push_back(s);
    return keep_.back().c_str();
  }

 private:
  // A deque leaves its elements in place when it grows. In a vector, growth would move the
  // strings, and the pointers already handed out could dangle.
  std::deque<std::string> keep_;
};

// Takes over the error text of a failed call: it is copied first and then released by the
// library's own function, since the library allocated it.
base::Error takeErr(char* err, const char* fallback) {
  if (!err) return base::Error::New(fallback);
  base::Error e = base::Error::New(err);
  fns.string_free(err);
  return e;
}

// Clamps instead of wrapping: 70000 columns become 65535, where a plain cast would give 4464, and
// -5 becomes 0.
uint16_t clamp16(int64_t v) { return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 65535)); }
uint32_t clamp32(int64_t v) { return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, UINT32_MAX)); }

// Only -2 is told apart, so that a caller can retry a full queue; every other non-zero status
// counts as a closed session.
base::Error refused(int32_t status) {
  if (status == 0) return base::Error();
  if (status == -2) return ErrInputQueueFull();
  return ErrSessionClosed();
}

}  // namespace

std::string_view String(State s) {
  switch (s) {
    case Connected:
      return "connected";
    case Reconnecting:
      return "reconnecting";
    case Closed:
      return "closed";
    // Covers the connecting state and any number the library sends that is not known here.
    default:
      return "connecting";
  }
}

// Unset parts are left out, so the far side can tell "not given" from a value. Dark set to true
// with only BG "#000" gives {"color_scheme":"dark","bg":"#000"}, and nothing set gives {}.
std::string Appearance::JSON() const {
  base::json::Writer w;
  w.BeginObject();
  if (Dark) {
    w.Key("color_scheme");
    w.String(*Dark ? "dark" : "light");
  }
  auto text = [&](const char* k, const std::string& v) {
    if (v.empty()) return;
    w.Key(k);
    w.String(v);
  };
  text("fg", FG);
  text("bg", BG);
  text("cursor", Cursor);
  if (!Palette.empty()) {
    w.Key("palette");
    w.BeginArray();
    for (const auto& c : Palette) w.String(c);
    w.EndArray();
  }
  w.EndObject();
  return std::move(w).Finish().value_or("{}");
}

// Built on first use, so other code may ask for it during its own static initialisation.
const base::Error& ErrNotBuilt() {
  static const base::Error e = base::Error::New("tivra is not built into this app");
  return e;
}
const base::Error& ErrInputQueueFull() {
  static const base::Error e = base::Error::New("tivra: input queue full");
  return e;
}
const base::Error& ErrSessionClosed() {
  static const base::Error e = base::Error::New("tivra: session closed");
  return e;
}

// Has to be called before the first Load to have an effect, since the path is worked out only
// once.
void SetResourcesDir(const std::string& dir) {
  std::lock_guard<std::mutex> l(resMu);
  resDir = dir;
}
std::string ResourcesDir() {
  std::lock_guard<std::mutex> l(resMu);
  return resDir;
}

base::Error Load() {
  // Threads arriving during the load wait here until it is done, which makes it sound to read
  // loadErr without a lock.
  std::call_once(loadOnce, load);
  return loadErr;
}

// An error tests as true when it is set, hence the negation.
bool Available() { return !Load(); }

std::optional<Build> BuildInfo() {
  if (Load()) return std::nullopt;
  // This text belongs to the library and is copied, not freed, unlike the text PublicKey gets.
  const char* p = fns.build_info();
  std::string text = p ? p : "";
  Build b;
  if (base::json::Unmarshal(text, b)) return std::nullopt;
  return b;
}

// Asks twice: first with no buffer for the size, then with a buffer of that size. The second
// answer may be shorter, and the key is cut to it.
base::Result<std::string> GenerateKey() {
  if (base::Error e = Load()) return e;
  size_t n = 0;
  if (fns.generate_key(nullptr, 0, &n) != 0 || n == 0) return base::Error::New("tivra: generate key failed");
  std::string key(n, '\0');
  size_t got = 0;
  // A second answer longer than the buffer would name bytes we do not have.
  if (fns.generate_key(reinterpret_cast<uint8_t*>(key.data()), key.size(), &got) != 0 || got == 0 || got > n)
    return base::Error::New("tivra: generate key failed");
  key.resize(got);
  return key;
}

base::Result<std::string> PublicKey(const std::string& key) {
  if (base::Error e = Load()) return e;
  if (key.empty()) return base::Error::New("tivra: no device key");
  char* p = fns.public_key(reinterpret_cast<const uint8_t*>(key.data()), key.size());
  if (!p) return base::Error::New("tivra: bad device key");
  std::string s(p);
  // The text was copied above, so the library's own copy can go back now.
  fns.string_free(p);
  return s;
}

base::Result<std::shared_ptr<Link>> OpenLink(const std::string& addr, const std::string& serverKey, uint16_t quicPort,
                                             const std::string& deviceKey, const std::string& clientID,
                                             const std::string& name, Events ev) {
  if (base::Error e = Load()) return e;
  if (deviceKey.empty()) return base::Error::New("tivra: no device key");
  // Holds the texts that o points to, so it has to live until link_open has returned.
  CStrings c;
  linkOptions o{c(addr),
                c(serverKey),
                quicPort,
                reinterpret_cast<const uint8_t*>(deviceKey.data()),
                deviceKey.size(),
                c(clientID),
                c(name)};
  // Registered before the open because the library may call back before it returns. This is also
  // why the callbacks carry this number and not the handle, which is not known yet.
  uint64_t id = registerEvents(std::move(ev));
  char* err = nullptr;
  uintptr_t h = fns.link_open(&o, callbacksFor(id), &err);
  if (h == 0) {
    // Without this, the handlers and whatever they hold would stay registered for a link that does
    // not exist.
    unregisterEvents(id);
    return takeErr(err, "tivra: link open failed");
  }
  return std::make_shared<Link>(Link::Token{}, h, id);
}

base::Result<std::shared_ptr<Session>> Link::Open(const SessionOptions& so, Events ev) {
  // Held across the whole open, so a Close on another thread either comes first and this call is
  // refused, or comes after and finds the new session in the set.
  std::lock_guard<std::mutex> l(mu_);
  if (handle_ == 0) return ErrSessionClosed();
  CStrings c;
  std::string argv;
  // No argument list is passed as NULL, while an empty list is passed as the text "[]", so the two
  // stay distinct.
  if (so.Argv) {
    argv = base::json::Marshal(*so.Argv).value_or("[]");
  }
  std::string appearance = so.Appearance ? so.Appearance->JSON() : std::string();
  // Starts out all zero. The link part and the tag stay that way, since the connection is named by
  // the handle given to open_on.
  openOptions o{};
  o.sessionID = c(so.SessionID);
  o.argv = so.Argv ? c(argv) : nullptr;
  o.cwd = c(so.Cwd);
  o.cols = clamp16(so.Cols);
  o.rows = clamp16(so.Rows);
  o.widthPx = so.WidthPx < 1 ? 0 : clamp32(so.WidthPx);
  o.heighPx = so.HeighPx < 1 ? 0 : clamp32(so.HeighPx);
  o.predict = so.Predict ? 1 : 0;
  o.appearance = so.Appearance ? c(appearance) : nullptr;
  // Registered ahead of the open for the same reason as in OpenLink.
  uint64_t id = registerEvents(std::move(ev));
  char* err = nullptr;
  uintptr_t h = fns.open_on(handle_, &o, callbacksFor(id), &err);
  if (h == 0) {
    unregisterEvents(id);
    return takeErr(err, "tivra: open failed");
  }
  // The session refers back weakly while the link holds it strongly; two strong references would
  // keep both alive for good.
  auto s = std::make_shared<Session>(Session::Token{}, h, id, weak_from_this());
  sessions_.insert(s);
  return s;
}

base::Result<uint16_t> Link::Forward(uint16_t local, const std::string& remoteHost, uint16_t remotePort) {
  std::lock_guard<std::mutex> l(mu_);
  if (handle_ == 0) return ErrSessionClosed();
  CStrings c;
  char* err = nullptr;
  uint16_t got = fns.link_forward(handle_, local, c(remoteHost), remotePort, &err);
  // Port 0 is the library's sign of failure, so it cannot be a result.
  if (got == 0) return takeErr(err, "tivra: forward failed");
  return got;
}

// Like the other calls without a result, this does nothing on a closed link.
void Link::Unforward(uint16_t local) {
  std::lock_guard<std::mutex> l(mu_);
  if (handle_) fns.link_unforward(handle_, local);
}
void Link::NetworkChanged() {
  std::lock_guard<std::mutex> l(mu_);
  if (handle_) fns.link_network_changed(handle_);
}
void Link::Pause() {
  std::lock_guard<std::mutex> l(mu_);
  if (handle_) fns.link_pause(handle_);
}
void Link::Wake() {
  std::lock_guard<std::mutex> l(mu_);
  if (handle_) fns.link_wake(handle_);
}

void Link::Close() {
  uintptr_t h;
  std::set<std::shared_ptr<Session>> sessions;
  {
    // Takes the handle and the sessions away in one step, so of several closers only one gets a
    // handle to close and no new session can slip in.
    std::lock_guard<std::mutex> l(mu_);
    h = handle_;
    handle_ = 0;
    sessions.swap(sessions_);
  }
  if (h == 0) return;
  // Runs without the link's lock because each session takes that lock itself when it ends. The
  // local set keeps the sessions alive meanwhile.
  for (const auto& s : sessions) s->Close();
  fns.link_close(h);
  // Comes after link_close, so callbacks fired while the link closes still find their handlers.
  unregisterEvents(id_);
}

base::Error Session::Send(std::span<const uint8_t> data) {
  // Nothing to send is a success even on a closed session; Paste looks at the handle first and
  // reports the closed session instead.
  if (data.empty()) return base::Error();
  std::lock_guard<std::mutex> l(mu_);
  if (handle_ == 0) return ErrSessionClosed();
  // The lock is held through the call, so the handle cannot be closed under it.
  return refused(fns.send(handle_, data.data(), data.size()));
}

base::Error Session::Paste(const std::string& text) {
  std::lock_guard<std::mutex> l(mu_);
  if (handle_ == 0) return ErrSessionClosed();
  if (text.empty()) return base::Error();
  CStrings c;
  return refused(fns.paste(handle_, c(text)));
}

// Takes wide signed numbers so that a caller's odd sizes are clamped here and do not wrap.
void Session::Resize(int64_t cols, int64_t rows, int64_t widthPx, int64_t heightPx) {
  std::lock_guard<std::mutex> l(mu_);
  if (handle_) fns.resize(handle_, clamp16(cols), clamp16(rows), clamp32(widthPx), clamp32(heightPx));
}

void Session::Redraw() {
  std::lock_guard<std::mutex> l(mu_);
  if (handle_) fns.redraw(handle_);
}

void Session::Close() { end(false); }
void Session::Kill() { end(true); }

// Shared by Close and Kill, which differ only in the library function called. The first of them
// wins, and a later call of either does nothing.
void Session::end(bool forced) {
  uintptr_t h;
  {
    std::lock_guard<std::mutex> l(mu_);
    h = handle_;
    handle_ = 0;
  }
  // The handle was cleared under the lock and is used outside it, so a handler that calls back
  // into this session during the close does not deadlock.
  if (h == 0) return;
  if (forced)
    fns.kill(h);
  else
    fns.close(h);
  unregisterEvents(id_);
  // The link may be gone already. If the link itself is closing, its set was emptied beforehand
  // and the search finds nothing.
  if (auto link = link_.lock()) {
    std::lock_guard<std::mutex> l(link->mu_);
    for (auto it = link->sessions_.begin(); it != link->sessions_.end(); ++it) {
      // Compares raw addresses, as only this is at hand here; erasing the entry drops the link's
      // strong reference.
      if (it->get() == this) {
        link->sessions_.erase(it);
        break;
      }
    }
  }
}

}  // namespace nadro::tivra
