// Sessions and their stores; saved page session bytes.
#include "ruvo/session.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "ruvo/application.h"
#include "ruvo/internal/update/sha256.h"
#include "ruvo/mainloop.h"

namespace ruvo {

// ---- sessions ----

namespace {

// Writes 16 bytes as an uppercase UUID, after forcing the bits that mark its kind. With version 4,
// a seventh byte of 0xAB becomes 0x4B; a ninth byte of 0xFF becomes 0xBF. Dashes go before bytes
// 4, 6, 8 and 10, which gives groups of 8, 4, 4, 4 and 12 digits.
std::string uuidText(std::array<unsigned char, 16> b, int version) {
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | (version << 4));
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 15];
  }
  return out;
}

std::string randomUUID() {
  std::array<unsigned char, 16> b{};
  size_t got = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop fills
  // the rest from where it stopped. Any other failure throws, so no ID is built from bytes left at
  // zero.
  while (got < b.size()) {
    ssize_t n = ::getrandom(b.data() + got, b.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("ruvo: the system's secure random source failed");
    }
    got += static_cast<size_t>(n);
  }
  return uuidText(b, 4);
}

// The default factory. An ephemeral session gets a new random ID for each store it makes, while a
// named one gets the ID derived from its name, so it finds the same store again.
base::Result<std::shared_ptr<platform::DataStore>> backendStore(Session& s) {
  platform::DataStoreOptions o;
  o.Ephemeral = s.IsEphemeral();
  o.ID = o.Ephemeral ? randomUUID() : sessionStoreID(s.Name());
  return currentApp().loop().backend().App().NewDataStore(o);
}

// Guards factory(), which setDataStoreFactory may replace while another thread reads it.
std::mutex& factoryMu() {
  static std::mutex mu;
  return mu;
}
DataStoreFactory& factory() {
  static DataStoreFactory f = backendStore;
  return f;
}

// Runs start on the main thread with a completion and waits for the value
// it delivers; on the main thread the event loop keeps turning meanwhile.
template <typename T>
T platformCall(const std::function<void(std::function<void(T)>)>& start) {
  MainLoop& loop = currentApp().loop();
  // The channel is shared with the callback, so it exists for as long as the back end holds that
  // callback, even after this call has returned.
  auto ch = std::make_shared<ResultChan<T>>();
  bool started = false;
  loop.onMain([&] {
    started = true;
    start([ch, &loop](T v) { deliver(loop, *ch, std::move(v)); });
  });
  // If onMain did not run the function, nothing will ever deliver a value and await would not
  // return, so an empty T comes back instead.
  if (!started) return T{};
  return await(loop, *ch);
}

// A null store inside an ok result stands for the engine's default store. It is given both for a
// module without a session and, through dataStore, for the default session.
base::Result<std::shared_ptr<platform::DataStore>> storeOf(const CookiesModule& m) {
  if (!m.session()) return std::shared_ptr<platform::DataStore>{};
  return m.session()->dataStore();
}

Cookie fromPlatform(const platform::Cookie& c) {
  return Cookie{c.Name, c.Value, c.Domain, c.Path, c.Expires, c.Secure, c.HTTPOnly, c.SameSite};
}
platform::Cookie toPlatform(const Cookie& c) {
  return platform::Cookie{c.Name, c.Value, c.Domain, c.Path, c.Expires, c.Secure, c.HTTPOnly, c.SameSite};
}

using doneErr = std::function<void(base::Error)>;

// Turns an operation that reports through a callback into one that returns its error, by waiting
// in platformCall.
base::Error runDone(const std::function<void(doneErr)>& start) {
  struct box {
    base::Error err;
  };
  box b = platformCall<box>([&](std::function<void(box)> put) {
    start([put](base::Error e) { put(box{std::move(e)}); });
  });
  return b.err;
}

// The cookie operations of a session, on its own store.
std::shared_ptr<const CookieCalls> sessionCookieCalls() {
  // Built on the first call and then shared by all sessions. The functions keep no state of their
  // own: each finds its store through the module or session passed to it.
  static auto calls = [] {
    auto c = std::make_shared<CookieCalls>();
    c->list = [](const CookiesModule& m, const CookieFilter& f) -> base::Result<std::vector<Cookie>> {
      auto store = storeOf(m);
      if (!store.ok()) return store.error();
      struct listed {
        std::vector<platform::Cookie> cookies;
        base::Error err;
      };
      // The local store result keeps the store alive during the wait, since the back end is given
      // only a raw pointer.
      listed got = platformCall<listed>([&](std::function<void(listed)> put) {
        currentApp().loop().backend().App().ListCookies(
            store->get(), f.URL,
            [put](std::vector<platform::Cookie> cs, base::Error e) { put(listed{std::move(cs), std::move(e)}); });
      });
      if (got.err) return got.err;
      std::vector<Cookie> out;
      for (const auto& pc : got.cookies) {
        // The URL was left to the back end; name, path and domain are matched here, and an empty
        // filter field matches everything.
        if (!f.Name.empty() && pc.Name != f.Name) continue;
        if (!f.Path.empty() && pc.Path != f.Path) continue;
        if (!f.Domain.empty()) {
          std::string_view d = pc.Domain;
          if (!d.empty() && d.front() == '.') d.remove_prefix(1);
          std::string_view want = f.Domain;
          if (!want.empty() && want.front() == '.') want.remove_prefix(1);
          // A subdomain must end in the wanted domain right after a dot. For "example.com",
          // "a.example.com" passes, but "badexample.com" does not: the character before the match,
          // at index 14 - 11 - 1 = 2, is 'd'. Leading dots were dropped on both sides first.
          bool sub = d.size() > want.size() && d.ends_with(want) && d[d.size() - want.size() - 1] == '.';
          if (d != want && !sub) continue;
        }
        out.push_back(fromPlatform(pc));
      }
      return out;
    };
    c->set = [](const CookiesModule& m, const Cookie& ck) -> base::Error {
      auto store = storeOf(m);
      if (!store.ok()) return store.error();
      return runDone([&](doneErr done) {
        currentApp().loop().backend().App().SetCookie(store->get(), toPlatform(ck), std::move(done));
      });
    };
    c->del = [](const CookiesModule& m, const Cookie& ck) -> base::Error {
      auto store = storeOf(m);
      if (!store.ok()) return store.error();
      return runDone([&](doneErr done) {
        // A cookie is picked out by name, domain and path; its value plays no part.
        currentApp().loop().backend().App().DeleteCookie(store->get(), {ck.Name, ck.Domain, ck.Path},
                                                         std::move(done));
      });
    };
    c->clear = [](const CookiesModule& m) -> base::Error {
      auto store = storeOf(m);
      if (!store.ok()) return store.error();
      return runDone(
          [&](doneErr done) { currentApp().loop().backend().App().ClearCookies(store->get(), std::move(done)); });
    };
    // Takes the session itself, not a cookies module. With no session the store stays null, as it
    // does for the default session.
    c->clearData = [](Session* s, SiteData what) -> base::Error {
      std::shared_ptr<platform::DataStore> store;
      if (s) {
        auto made = s->dataStore();
        if (!made.ok()) return made.error();
        store = *made;
      }
      return runDone([&](doneErr done) {
        currentApp().loop().backend().App().ClearBrowsingData(store.get(), platform::SiteData{what},
                                                              std::move(done));
      });
    };
    return std::shared_ptr<const CookieCalls>(c);
  }();
  return calls;
}

}  // namespace

// Hashes a fixed prefix and the name, then keeps the first 16 of the 32 digest bytes. Equal names
// always give equal IDs, so changing the prefix or the hash would cut named sessions off from the
// stores they already have.
std::string sessionStoreID(std::string_view name) {
  update::Sha256 h;
  static constexpr std::string_view kSpace = "ruvo-session-store:";
  h.Update(kSpace.data(), kSpace.size());
  h.Update(name.data(), name.size());
  auto d = h.Sum();
  std::array<unsigned char, 16> b{};
  std::copy_n(d.begin(), b.size(), b.begin());
  return uuidText(b, 5);
}

// Cookies is handed this object's address and reaches the store through it, so a Session must stay
// at one address; its copy operations are deleted.
Session::Session(std::string name, bool ephemeral)
    : Cookies(this, sessionCookieCalls()), name_(std::move(name)), ephemeral_(ephemeral) {}

SessionPtr NewSession(std::string name) { return std::make_shared<Session>(std::move(name), false); }
SessionPtr NewEphemeralSession() { return std::make_shared<Session>(std::string{}, true); }

DataStoreFactory setDataStoreFactory(DataStoreFactory f) {
  std::lock_guard lock(factoryMu());
  DataStoreFactory old = std::move(factory());
  // An empty function brings back the back end's factory, so factory() always holds something
  // callable. Sessions that already have a store keep it.
  factory() = f ? std::move(f) : DataStoreFactory(backendStore);
  return old;
}

base::Result<std::shared_ptr<platform::DataStore>> Session::dataStore() {
  if (isDefault()) return std::shared_ptr<platform::DataStore>{};
  MainLoop& loop = currentApp().loop();
  if (!loop.isMainThread()) {
    // The store and the native objects behind it belong to the main thread.
    std::optional<base::Result<std::shared_ptr<platform::DataStore>>> out;
    loop.onMain([&] { out.emplace(dataStore()); });
    // Still empty when onMain did not run the function.
    if (!out) return base::Error::New("ruvo: the application has quit");
    return std::move(*out);
  }
  // From here on the code runs on the main thread only, which is why store_ needs no lock.
  if (store_) return store_;
  DataStoreFactory make;
  {
    std::lock_guard lock(factoryMu());
    // Copied under the lock and called after it is released, so a factory may itself call
    // setDataStoreFactory without a deadlock.
    make = factory();
  }
  auto made = make(*this);
  // A failure is not remembered: store_ stays null and the next call tries again.
  if (!made.ok()) return made.error();
  store_ = *made;
  return store_;
}

base::Result<std::shared_ptr<platform::DataStore>> Session::attach() {
  auto store = dataStore();
  // The default session gives a null store and is not counted, which matches the early return in
  // detach.
  if (store.ok() && *store) ++pages_;
  return store;
}

void Session::detach() {
  if (isDefault() || pages_ == 0) return;
  if (--pages_ > 0) return;
  // A named session keeps its store open for later pages. For an ephemeral one, clearing store_
  // makes the next dataStore call build another with a new random ID.
  if (ephemeral_ && store_) {
    store_->Close();
    store_.reset();
  }
}

int Session::pages() const { return pages_; }

base::Error Session::ClearData(SiteData what) {
  // The default session's data is the engine's default store's.
  return sessionCookieCalls()->clearData(this, what);
}

// ---- saved page sessions ----

namespace {
constexpr std::string_view kMagic = "ruvo-session";
constexpr uint8_t kVersion = 1;
}  // namespace

// Neither platform nor url may contain a zero byte, as the decoder ends each at the first one it
// meets. The buffer is sized exactly beforehand: "darwin", a one-byte URL and 3 native bytes take
// 12 + 1 + 6 + 1 + 1 + 1 + 3 = 25.
std::vector<uint8_t> encodeSessionState(std::string_view platform, std::string_view url,
                                        const std::vector<uint8_t>& native) {
  std::vector<uint8_t> out(kMagic.size() + 1 + platform.size() + 1 + url.size() + 1 + native.size());
  uint8_t* p = out.data();
  auto put = [&p](const void* b, size_t n) {
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (n) std::memcpy(p, b, n);
    p += n;
  };
  put(kMagic.data(), kMagic.size());
  *p++ = kVersion;
  put(platform.data(), platform.size());
  *p++ = 0;
  put(url.data(), url.size());
  *p++ = 0;
  put(native.data(), native.size());
  return out;
}

decodedSession decodeSessionState(const std::vector<uint8_t>& b) {
  decodedSession d;
  // The length is tested first, so the comparison and the version read stay inside the buffer.
  if (b.size() < kMagic.size() + 1 || std::memcmp(b.data(), kMagic.data(), kMagic.size()) != 0 ||
      b[kMagic.size()] != kVersion)
    return d;
  auto at = b.begin() + static_cast<ptrdiff_t>(kMagic.size() + 1);
  auto z = std::find(at, b.end(), uint8_t{0});
  if (z == b.end()) return d;
  d.platform.assign(at, z);
  at = z + 1;
  z = std::find(at, b.end(), uint8_t{0});
  // platform is already filled in here although ok is false, so callers must check ok before using
  // any field.
  if (z == b.end()) return d;
  d.url.assign(at, z);
  // The native state is whatever remains, so it may be empty or contain zero bytes itself.
  d.native.assign(z + 1, b.end());
  d.ok = true;
  return d;
}

}  // namespace ruvo
