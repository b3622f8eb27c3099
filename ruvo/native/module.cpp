#include "ruvo/native/module.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <shared_mutex>
#include <utility>

#include "base/os/file.h"
#include "base/path/path.h"
#include "base/scope_exit.h"
#include "base/serial_queue.h"
#include "base/thread_pool.h"
#include "ruvo/application.h"
#include "ruvo/ffi/library.h"
#include "ruvo/internal/platform/surface.h"
#include "ruvo/internal/texture/texture.h"
#include "ruvo/ui/platform_view.h"
#include "ruvo/native/loader.h"

namespace ruvo::native {

using Entry = Word (*)(Word, Word, Word, Word);

struct Loaded {
  Module* m = nullptr;
  uint16_t id = 0;
  std::shared_ptr<ffi::Library> lib;
  std::shared_mutex mu;
  std::map<std::string, void*, std::less<>> entries;

  // The entry's address, looked up once per name.
  base::Result<void*> entry(std::string_view name) {
    {
      std::shared_lock lock(mu);
      if (auto it = entries.find(name); it != entries.end()) return it->second;
    }
    std::string full = "ruvo_" + m->Symbol + "_" + std::string(name);
    auto p = lib->Symbol(full);
    if (!p) {
      std::string_view n = m->Name;
      if (n.starts_with("lib")) n.remove_prefix(3);
      return base::Errorf("native: lib{}.so has no {}: rebuild it: run ruvo dev, or ruvo native build -target host {}",
                          n, full, m->Dir);
    }
    std::unique_lock lock(mu);
    entries.emplace(std::string(name), *p);
    return *p;
  }
};

namespace {

// ---- process-wide tables ----

std::mutex registryMu;
std::map<std::string, Module*>& registry() {
  static auto* r = new std::map<std::string, Module*>;
  return *r;
}

std::shared_mutex loadedMu;
std::map<uint16_t, std::shared_ptr<Loaded>>& loadedById() {
  static auto* r = new std::map<uint16_t, std::shared_ptr<Loaded>>;
  return *r;
}
std::atomic<uint16_t> nextModuleID{1};
std::atomic<uint64_t> nextToken{1};

struct Waiter {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::pair<int64_t, std::string>> answer;
  bool ended = false;
};
std::mutex waitersMu;
std::map<uint64_t, std::shared_ptr<Waiter>>& waiters() {
  static auto* r = new std::map<uint64_t, std::shared_ptr<Waiter>>;
  return *r;
}

std::mutex leaveMu;
std::map<uint64_t, std::vector<std::function<void()>>>& leaveActions() {
  static auto* r = new std::map<uint64_t, std::vector<std::function<void()>>>;
  return *r;
}

// Host values exposed to modules, by id.
std::mutex valuesMu;
std::map<uint64_t, std::shared_ptr<HostFunc>>& hostValues() {
  static auto* r = new std::map<uint64_t, std::shared_ptr<HostFunc>>;
  return *r;
}
std::atomic<uint64_t> nextValueID{1};

std::shared_ptr<HostFunc> hostValue(uint64_t id) {
  std::lock_guard lock(valuesMu);
  auto it = hostValues().find(id);
  return it == hostValues().end() ? nullptr : it->second;
}

std::mutex hostMu;
Host& hostSlot() {
  static Host h = DefaultHost();
  return h;
}
Host host() {
  std::lock_guard lock(hostMu);
  return hostSlot();
}

const base::Error& errQuit() {
  static const base::Error e = base::Error::New("native: the app has quit");
  return e;
}
const base::Error& errMainThread() {
  static const base::Error e = base::Error::New(
      "native: the method runs on the main thread, which is not running the app's event loop: call it once the "
      "app runs (App.Run), or from the program's initial thread before then");
  return e;
}

// Notifications run one at a time, in arrival order, on a queue of their
// own (joined when the process exits); no lock is held while one runs.
struct Notification {
  uint64_t id;
  std::string record;
};
base::SerialQueue& notifyQueue() {
  static base::SerialQueue q;
  return q;
}

void runNotification(Notification& n) {
  // Looked up when it runs: a value forgotten meanwhile gets nothing.
  std::shared_ptr<HostFunc> f = hostValue(n.id);
  if (!f) return;
  Decoder d(std::move(n.record));
  (*f)(d);
}

void queueNotification(uint64_t id, std::string record) {
  notifyQueue().Submit([n = Notification{id, std::move(record)}]() mutable {
    Host h = host();
    if (h.ready && h.ready()) {
      (void)h.onMain([&] { runNotification(n); });  // false when quitting: dropped
    } else {
      runNotification(n);
    }
  });
}

void runLeaveActions(uint64_t handle) {
  std::vector<std::function<void()>> actions;
  {
    std::lock_guard lock(leaveMu);
    auto it = leaveActions().find(handle);
    if (it == leaveActions().end()) return;
    actions = std::move(it->second);
    leaveActions().erase(it);
  }
  for (auto& f : actions) f();
}

// Runs f under the main-thread rule.
base::Error onMainRule(const std::function<void()>& f) {
  Host h = host();
  if (h.ready && h.ready()) {
    if (!h.onMain(f)) return errQuit();
    return {};
  }
  const loader::System& sys = loader::system(nullptr);
  if (sys.pthreadMainNP && sys.pthreadMainNP() != 0) {
    f();
    return {};
  }
  return errMainThread();
}

struct Reply {
  int64_t status = 0;
  const uint8_t* payload = nullptr;
  size_t len = 0;
  void* block = nullptr;
};

Reply readBlock(Word w) {
  Reply r;
  if (w == 0) return r;
  auto* p = reinterpret_cast<uint8_t*>(w);
  int64_t len = 0;
  std::memcpy(&r.status, p, 8);
  std::memcpy(&len, p + 8, 8);
  r.payload = p + 16;
  r.len = len > 0 ? size_t(len) : 0;
  r.block = p;
  return r;
}

base::Result<Decoder> toResult(Loaded& l, std::string_view method, Reply r, const base::Context* ctx) {
  void (*freeFn)(void*) = loader::system(nullptr).free;
  if (r.status == 0) return Decoder(r.payload, r.len, r.block, freeFn);
  base::Error e;
  if (r.status == 1) e = DecodeError(l.m->Name, l.m->Errors, ctx, {r.payload, r.len});
  else e = base::Errorf("native: {} answered with status {}", method, r.status);
  if (r.block) freeFn(r.block);
  return e;
}

// Calls a method entry with a record; a missing entry answers its error.
base::Result<Reply> invoke(Loaded& l, std::string_view name, uint64_t handle, const Encoder* enc, uint64_t token) {
  auto p = l.entry(name);
  if (!p) return NewError(Error{.Message = p.error().Message()});
  Word rec = enc && !enc->b.empty() ? reinterpret_cast<Word>(enc->b.data()) : 0;
  Word len = enc ? enc->b.size() : 0;
  return readBlock(reinterpret_cast<Entry>(*p)(handle, rec, len, token));
}

base::Result<Decoder> callReply(Loaded& l, std::string_view name, uint64_t handle, const Encoder* enc) {
  auto r = invoke(l, name, handle, enc, 0);
  if (!r) return r.error();
  return toResult(l, name, *r, nullptr);
}

// Calls a direct entry with the handle and the first n words, with the C
// calling convention for that many word arguments.
template <size_t... I>
Word callWords(void* f, Word h, const std::array<Word, kMaxDirectWords>& a, std::index_sequence<I...>) {
  using Fn = Word (*)(Word, decltype(I, Word())...);
  return reinterpret_cast<Fn>(f)(h, a[I]...);
}
template <size_t... N>
Word callDirect(void* f, Word h, const std::array<Word, kMaxDirectWords>& a, size_t n, std::index_sequence<N...>) {
  Word r = 0;
  ((n == N ? (r = callWords(f, h, a, std::make_index_sequence<N>{}), true) : false) || ...);
  return r;
}

bool devRun() {
  const ffi::Host& h = ffi::CurrentHost();
  return !(h.packaged && h.packaged());
}

// Whether a source file under the module's language folders is newer than
// the library file.
bool sourcesNewer(const Module& m, const std::string& libPath) {
  namespace fs = std::filesystem;
  std::error_code ec;
  auto libTime = fs::last_write_time(libPath, ec);
  if (ec) return false;
  for (const std::string& lang : m.Langs) {
    fs::recursive_directory_iterator it(fs::path(m.Dir) / lang, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (it->is_directory(ec)) {
        if (name == "target" || name == "zig-out" || name.starts_with(".")) it.disable_recursion_pending();
        continue;
      }
      std::string ext = it->path().extension().string();
      if (ext != ".swift" && ext != ".rs" && ext != ".zig" && ext != ".toml" && ext != ".zon") continue;
      auto t = it->last_write_time(ec);
      if (!ec && t > libTime) return true;
      ec.clear();
    }
  }
  return false;
}

void doLoad(Module& m) {
  bool lang = false;
  for (const std::string& l : m.Langs) lang = lang || l == "zig" || l == "rust" || l == "swift";
  if (!lang) {
    m.loadErr = platform::ErrUnsupported();
    return;
  }
  // This system has no product version to compare MinMacOS with, so the
  // running system counts as new enough.
  std::string sysErr;
  loader::system(&sysErr);
  if (!sysErr.empty()) {
    m.loadErr = base::Error::New(sysErr);
    return;
  }
  for (const std::string& dep : m.Deps) {
    Module* d = nullptr;
    {
      std::lock_guard lock(registryMu);
      auto it = registry().find(dep);
      if (it != registry().end()) d = it->second;
    }
    if (!d) {
      m.loadErr = base::Errorf("native: {} uses the native module {}, which the program does not link", m.Name, dep);
      return;
    }
    if (base::Error e = Load(*d)) {
      m.loadErr = e;
      return;
    }
  }
  bool dev = devRun();
  std::optional<std::string> manifest;
  if (dev && !m.Dir.empty()) {
    bool versioned = false;
    for (size_t i = m.Dir.find("@v"); i != std::string::npos; i = m.Dir.find("@v", i + 1))
      if (i + 2 < m.Dir.size() && m.Dir[i + 2] >= '0' && m.Dir[i + 2] <= '9') versioned = true;
    if (versioned)
      if (auto text = base::os::ReadFile(base::path::Join(m.Dir, "ruvo-plugin.json")); text.ok())
        if (auto parsed = nativelib::Parse(*text); parsed.ok() && parsed->Lookup(m.Name)) manifest = *text;
  }
  auto lib = ffi::Library::New(m.Name, manifest);
  if (!m.Dir.empty()) lib->From(m.Dir);
  if (dev && !m.Dir.empty()) {
    auto p = lib->Path();
    if (!p) {
      m.loadErr = base::Error::WithCause(
          fmt::format("native: the implementation of {} is not built: run ruvo dev, or ruvo native build -target "
                      "host {} ({})",
                      m.Name, m.Dir, p.error().Message()),
          p.error());
      return;
    }
    if (p->find("/.ruvo/native/") != std::string::npos && sourcesNewer(m, *p)) {
      m.loadErr = base::Errorf(
          "native: the implementation of {} is older than its sources: run ruvo dev, or ruvo native build -target "
          "host {}",
          m.Name, m.Dir);
      return;
    }
  }
  if (base::Error e = lib->Load()) {
    m.loadErr = base::Error::WithCause("native: " + e.Message(), e);
    return;
  }
  auto l = std::make_shared<Loaded>();
  l->m = &m;
  l->lib = lib;
  auto init = l->entry("init");
  if (!init) {
    m.loadErr = init.error();
    return;
  }
  l->id = nextModuleID.fetch_add(1);
  {
    std::unique_lock lock(loadedMu);
    loadedById()[l->id] = l;
  }
  const loader::System& sys = loader::system(nullptr);
  reinterpret_cast<Entry>(*init)(reinterpret_cast<Word>(&ruvoNativeCallback), Word(l->id) << 48,
                                 reinterpret_cast<Word>(sys.malloc), reinterpret_cast<Word>(sys.free));
  m.loaded = l;
}

Loaded* loadedOf(Module& m) {
  if (Load(m)) return nullptr;
  return m.loaded.get();
}

// An answer block from malloc: status, length, record. 0 when malloc fails.
Word answerBlock(int64_t status, const Encoder& rec) {
  const loader::System& sys = loader::system(nullptr);
  auto* p = static_cast<uint8_t*>(sys.malloc(16 + rec.b.size()));
  if (!p) return 0;
  int64_t len = int64_t(rec.b.size());
  std::memcpy(p, &status, 8);
  std::memcpy(p + 8, &len, 8);
  if (len) std::memcpy(p + 16, rec.b.data(), rec.b.size());
  return reinterpret_cast<Word>(p);
}

}  // namespace

struct Object::State {
  Module* m = nullptr;
  uint64_t h = 0;
  std::atomic<bool> closed{false};
  std::vector<uint64_t> funcs;
  Flags flags = 0;

  ~State() {
    Loaded* l = m->loaded.get();
    if (!l) return;  // the module never loaded: nothing to release
    auto rel = l->entry("release");
    if (!rel) return;
    auto fn = reinterpret_cast<Entry>(*rel);
    uint64_t handle = h;
    if (flags & MainThread) {
      Host hs = host();
      auto work = [fn, handle] {
        runLeaveActions(handle);
        fn(handle, 0, 0, 0);
      };
      if (hs.whenReady) hs.whenReady(work);
      return;
    }
    fn(handle, 0, 0, 0);
  }
};

void Register(Module& m) {
  std::lock_guard lock(registryMu);
  registry()[m.Name] = &m;
}

base::Error Load(Module& m) {
  std::call_once(m.loadOnce, [&] { doLoad(m); });
  return m.loadErr;
}

Object ObjectFor(Module& m, uint64_t handle, Flags flags) {
  if (handle == 0) return Object();
  auto s = std::make_shared<Object::State>();
  s->m = &m;
  s->h = handle;
  s->flags = flags;
  return Object(std::move(s));
}

base::Result<Object> New(Module& m, std::string_view kind, Flags flags) {
  Loaded* l = loadedOf(m);
  if (!l) return base::Error::WithCause(fmt::format("native: {}'s make{}: {}", m.Name, kind, m.loadErr.Message()),
                                        m.loadErr);
  std::string entry = "new_" + std::string(kind);
  std::optional<base::Result<Decoder>> reply;
  auto run = [&] { reply.emplace(callReply(*l, entry, 0, nullptr)); };
  base::Error err;
  if (flags & MainThread) err = onMainRule(run);
  else run();
  uint64_t handle = 0;
  if (!err) {
    if (!reply->ok()) {
      err = reply->error();
    } else {
      handle = (*reply)->Uint();
      err = (*reply)->Close();
    }
  }
  if (err) return base::Error::WithCause(fmt::format("native: {}'s make{}: {}", m.Name, kind, err.Message()), err);
  if (handle == 0) return base::Errorf("native: {}'s make{} returned nothing", m.Name, kind);
  return ObjectFor(m, handle, flags);
}

base::Result<Decoder> Object::Call(std::string_view method, Flags flags, EncoderPtr enc) const {
  if (!s_ || s_->closed.load()) return ErrObjectClosed();
  Loaded* l = loadedOf(*s_->m);
  if (!l) return s_->m->loadErr;
  std::optional<base::Result<Decoder>> reply;
  auto run = [&] { reply.emplace(callReply(*l, method, s_->h, enc.get())); };
  if ((flags | s_->flags) & MainThread) {
    if (base::Error e = onMainRule(run)) return e;
  } else {
    run();
  }
  return std::move(*reply);
}

base::Result<Decoder> Object::CallContext(const base::Context& ctx, std::string_view method, Flags,
                                          EncoderPtr enc) const {
  if (!s_ || s_->closed.load()) return ErrObjectClosed();
  if (ctx.Done()) return ctx.Cause();
  Loaded* l = loadedOf(*s_->m);
  if (!l) return s_->m->loadErr;
  uint64_t token = nextToken.fetch_add(1);
  auto w = std::make_shared<Waiter>();
  {
    std::lock_guard lock(waitersMu);
    waiters()[token] = w;
  }
  base::ScopeExit unregister([token] {
    std::lock_guard lock(waitersMu);
    waiters().erase(token);
  });
  auto r = invoke(*l, method, s_->h, enc.get(), token);
  enc.reset();
  if (!r) return r.error();
  if (r->status != 2) return toResult(*l, method, *r, &ctx);
  if (r->block) loader::system(nullptr).free(r->block);
  auto stop = ctx.AfterDone([w] {
    std::lock_guard lock(w->mu);
    w->ended = true;
    w->cv.notify_all();
  });
  std::unique_lock lock(w->mu);
  w->cv.wait(lock, [&] { return w->answer.has_value() || w->ended; });
  if (w->answer) {
    auto [status, payload] = std::move(*w->answer);
    lock.unlock();
    stop();
    if (status == 0) return Decoder(std::move(payload));
    if (status == 1)
      return DecodeError(s_->m->Name, s_->m->Errors, &ctx,
                         {reinterpret_cast<const uint8_t*>(payload.data()), payload.size()});
    return base::Errorf("native: {} answered with status {}", method, status);
  }
  lock.unlock();
  if (auto cancel = l->entry("cancel"); cancel.ok()) reinterpret_cast<Entry>(*cancel)(token, 0, 0, 0);
  return ctx.Cause();
}

Word Object::Direct(std::string_view name, std::initializer_list<Word> words) const {
  if (!s_ || s_->closed.load()) return 0;
  Loaded* l = loadedOf(*s_->m);
  if (!l) return 0;
  auto p = l->entry(name);
  if (!p) return 0;
  if (words.size() > kMaxDirectWords) return 0;
  // At least three words, zero-filled, as every entry takes the handle and
  // three words.
  std::array<Word, kMaxDirectWords> a{};
  std::copy(words.begin(), words.end(), a.begin());
  return callDirect(*p, s_->h, a, std::max<size_t>(words.size(), 3), std::make_index_sequence<kMaxDirectWords + 1>{});
}

Object Object::Subscribe(std::string_view method, Flags flags, EncoderPtr enc, base::Error* err,
                         std::vector<uint64_t> hostValues) const {
  if (err) *err = {};
  auto reply = Call(method, flags, std::move(enc));
  uint64_t handle = 0;
  base::Error e;
  if (!reply) {
    e = reply.error();
  } else {
    handle = reply->Uint();
    e = reply->Close();
  }
  if (e || handle == 0) {
    for (uint64_t id : hostValues) Forget({id});
    if (err) *err = e;
    return Object();
  }
  Object o = ObjectFor(*s_->m, handle, s_->flags);
  o.s_->funcs = std::move(hostValues);
  return o;
}

base::Error Object::Close() const {
  if (!s_ || s_->closed.exchange(true)) return ErrObjectClosed();
  Loaded* l = loadedOf(*s_->m);
  if (!l) return s_->m->loadErr;
  std::optional<base::Result<Decoder>> reply;
  uint64_t h = s_->h;
  if (s_->flags & MainThread) {
    base::Error e = onMainRule([&] {
      runLeaveActions(h);
      reply.emplace(callReply(*l, "close", h, nullptr));
    });
    if (e) return e;
  } else {
    reply.emplace(callReply(*l, "close", h, nullptr));
  }
  Forget(s_->funcs);  // the subscription's host values are dead now
  if (!reply->ok()) return reply->error();
  return (*reply)->Close();
}

uint64_t Object::View() const { return s_ && !s_->closed.load() ? s_->h : 0; }
uint64_t Object::Handle() const { return s_ ? s_->h : 0; }
Module* Object::module() const { return s_ ? s_->m : nullptr; }

uint64_t Expose(HostFunc f) {
  uint64_t id = nextValueID.fetch_add(1);
  std::lock_guard lock(valuesMu);
  hostValues()[id] = std::make_shared<HostFunc>(std::move(f));
  return id;
}

void Forget(const std::vector<uint64_t>& ids) {
  std::lock_guard lock(valuesMu);
  for (uint64_t id : ids) hostValues().erase(id);
}

void Forget(std::initializer_list<uint64_t> ids) { Forget(std::vector<uint64_t>(ids)); }

Host DefaultHost() {
  return Host{
      .ready = [] { return currentApp().IsReady(); },
      .onMain =
          [](std::function<void()> f) {
            bool ran = false;
            currentApp().loop().onMain([&] {
              f();
              ran = true;
            });
            return ran;
          },
      .whenReady = [](std::function<void()> f) { currentApp().WhenReady(std::move(f)); },
  };
}

void SetHost(Host h) {
  std::lock_guard lock(hostMu);
  hostSlot() = std::move(h);
}

std::shared_ptr<platform::WebView> EmbedNativeView(platform::Surface* surface, platform::NativeHandle view,
                                                   std::function<void()> leave) {
  auto* vs = dynamic_cast<platform::ViewSurface*>(surface);
  if (!vs) return nullptr;
  auto wv = vs->EmbedView(view);
  if (!wv) return nullptr;
  std::lock_guard lock(leaveMu);
  leaveActions()[uint64_t(view)].push_back(std::move(leave));
  return *wv;
}

// The toolkit places module objects' native views through this package.
const bool kEmbedHookInstalled = [] {
  ui::SetEmbedHook(EmbedNativeView);
  return true;
}();

extern "C" Word ruvoNativeCallback(Word kind, Word a, Word b, Word data, Word len) {
  std::string copy;
  if (data && len) copy.assign(reinterpret_cast<const char*>(data), len);
  switch (kind) {
    case 1:
    case 2: {
      std::shared_ptr<Waiter> w;
      {
        std::lock_guard lock(waitersMu);
        auto it = waiters().find(a);
        if (it != waiters().end()) w = it->second;
      }
      if (!w) return 0;
      std::lock_guard lock(w->mu);
      if (w->answer || w->ended) return 0;  // full, or nobody waits any more
      w->answer.emplace(int64_t(b), std::move(copy));
      w->cv.notify_all();
      return 0;
    }
    case 4:
    case 6: {
      EncoderPtr e = NewEncoder();
      EncodeError(*e, ErrObjectClosed());
      return answerBlock(1, *e);
    }
    case 7: {
      uint64_t token = b;
      std::shared_ptr<Loaded> l;
      {
        std::shared_lock lock(loadedMu);
        auto it = loadedById().find(uint16_t(token >> 48));
        if (it != loadedById().end()) l = it->second;
      }
      if (!l) return 0;
      base::BackgroundPool().Submit([l, token] {
        auto resume = l->entry("resume");
        if (!resume) return;
        EncoderPtr e = NewEncoder();
        EncodeError(*e, ErrObjectClosed());
        reinterpret_cast<Entry>(*resume)(token, answerBlock(1, *e), 0, 0);
      });
      return 0;
    }
    case 9: {
      void* surface = reinterpret_cast<void*>(b);
      if (auto t = texture::Lookup(a)) {
        t->Present(surface);
        return 0;
      }
      if (auto release = loader::cfRelease(); release && surface) release(surface);
      return 0;
    }
    case 3:
      if (hostValue(a)) queueNotification(a, std::move(copy));
      return 0;
    case 5:
      Forget({a});
      return 0;
    default:  // 8: no host task is ever started, so there is nothing to cancel
      return 0;
  }
}

}  // namespace ruvo::native
