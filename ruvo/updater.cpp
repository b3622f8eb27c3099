/*
 * Finds, installs and starts newer versions of the running app bundle. Check reads a manifest from
 * the feed and returns an Update holding the values it was judged by. Install fetches a delta or a
 * whole archive into a work directory beside the bundle, verifies it and leaves a shell helper
 * waiting for this process to end, which then swaps the bundles. The staged update is shared under
 * staged_mu, so relaunchNow finds it only after Install has succeeded and then leaves the restart
 * to the helper. Downloads from the feed go through httpGet, which limits URLs and retries.
 */
#include "ruvo/updater.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/json/json.h"
#include "base/os/file.h"
#include "base/path/path.h"
#include "base/scope_exit.h"
#include "base/strconv.h"
#include "base/timers.h"
#include "base/url/url.h"
#include "ruvo/application.h"
#include "ruvo/internal/update/confine.h"
#include "ruvo/internal/update/sha256.h"
#include "ruvo/launch.h"
#include "ruvo/netproxy/http.h"
#include "ruvo/netproxy/netproxy.h"

extern char** environ;

namespace ruvo {
namespace {

// Caps of 1 MiB for the manifest text and 1 GiB for a delta or archive. A longer manifest is cut
// at the cap; a larger download size is refused before that file is requested.
constexpr int64_t kMaxManifest = 1 << 20;
constexpr int64_t kMaxDownload = int64_t(1) << 30;

std::mutex env_mu;
// Read and written only with env_mu held. While it is empty, Env builds the real values.
std::optional<UpdaterEnv>& TestEnv() {
  static std::optional<UpdaterEnv> e;
  return e;
}

// Returns a copy, so a caller keeps one consistent set of values even if a test replaces the
// override meanwhile.
UpdaterEnv Env() {
  {
    std::lock_guard lk(env_mu);
    if (TestEnv()) return *TestEnv();
  }
  const BuildSettings& b = buildSettings();
  const LaunchRecord& lr = launchRecord();
  UpdaterEnv e;
  e.feed = b.UpdateFeed;
  e.publicKey = b.UpdateKey;
  e.marker = b.Marker;
  e.exePath = lr.exePath;
  e.workingDir = lr.workingDir;
  // The program name is dropped, so relaunchNow can compare this list with the arguments it is
  // given.
  if (lr.args.size() > 1) e.args.assign(lr.args.begin() + 1, lr.args.end());
  e.pid = lr.pid;
  e.devMode = lr.devMode;
  e.devRelaunch = lr.devRelaunch;
  e.version = [] { return currentApp().Version(); };
  e.exit = [](int code) { std::exit(code); };
  return e;
}

base::Clock& ClockOf(const UpdaterEnv& e) { return e.clock ? *e.clock : base::RealClock(); }

// The installed bundle: the executable's path with links resolved, cut by
// three elements; nullopt unless it ends in ".app".
std::optional<std::string> InstallTarget(const UpdaterEnv& e) {
  // For /opt/Foo.app/Contents/MacOS/Foo the three cuts leave /opt/Foo.app. If realpath fails, the
  // path is used as it was recorded.
  std::string p = e.exePath;
  if (char* real = ::realpath(p.c_str(), nullptr)) {
    p = real;
    std::free(real);
  }
  std::string b = base::path::Dir(base::path::Dir(base::path::Dir(p)));
  if (b.size() < 4 || b.compare(b.size() - 4, 4, ".app") != 0) return std::nullopt;
  return b;
}

// Needs a feed, a key, a production marker or environment, and an installed bundle. The check that
// touches the disk comes last, so builds without updates never reach it.
bool Enabled(const UpdaterEnv& e) {
  if (e.feed.empty() || e.publicKey.empty()) return false;
  const char* env = std::getenv("RUVO_ENV");
  if (e.marker != "1" && !(env && std::string(env) == "production")) return false;
  auto target = InstallTarget(e);
  if (!target) return false;
  // Install creates its work directory beside the bundle and the helper moves bundles in and out
  // of that parent, so it must be writable. Making and removing a directory tests exactly this.
  std::string probe = base::path::Join(base::path::Dir(*target), ".ruvo-update-XXXXXX");
  if (!::mkdtemp(probe.data())) return false;
  ::rmdir(probe.c_str());
  return true;
}

// A reply body as a stream.
class BodyReader : public update::Reader {
 public:
  explicit BodyReader(netproxy::Response r) : r_(std::move(r)) {}
  base::Result<size_t> Read(char* p, size_t n) override { return r_.body->Read(p, n); }

 private:
  // Owned here because httpGet hands out only the reader, and the body is read after that function
  // has returned.
  netproxy::Response r_;
};

// "localhost" exactly or a loopback IP literal.
bool LoopbackLiteral(const std::string& host) {
  if (host == "localhost") return true;
  std::string lower = host;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // IsLoopback also takes names (any case of "localhost", "*.localhost").
  return netproxy::IsLoopback(host) && lower.find("localhost") == std::string::npos;
}

// HTTPS is accepted for any host, plain HTTP only for this machine. httpGet applies the rule to
// the first URL and again to redirects.
bool AllowedURL(const base::url::URL& u) {
  return u.Scheme == "https" || (u.Scheme == "http" && LoopbackLiteral(u.Hostname()));
}

// Retry-After as whole seconds (1 to 30), or 0 for none.
int RetryAfter(std::string v) {
  // A value of blanks becomes empty: npos erases everything here, and npos + 1 wraps to 0 in the
  // next step. Text that is no integer, such as an HTTP date, gives 0, while 120 is cut to 30.
  v.erase(0, v.find_first_not_of(" \t"));
  v.erase(v.find_last_not_of(" \t") + 1);
  auto n = base::ParseInt(v, 10, 64);
  if (!n || *n < 1) return 0;
  return static_cast<int>(std::min<int64_t>(*n, 30));
}

// Used by Check when the environment supplies no source of its own.
class FeedSource : public UpdateSource {
 public:
  explicit FeedSource(std::string feed) : feed_(std::move(feed)) {}
  base::Result<std::unique_ptr<update::Reader>> Manifest(const base::Context& ctx, bool prerelease) override {
    // Resolving the feed can need requests too, so the resolver is given httpGet and those
    // requests follow the same URL and retry rules.
    update::Fetcher f = [](const base::Context& c, const std::string& u) { return httpGet(c, u); };
    auto url = prerelease ? update::ResolvePrereleaseFeed(ctx, feed_, f) : update::ResolveFeed(ctx, feed_, f);
    if (!url) return url.error();
    return httpGet(ctx, *url);
  }
  base::Result<std::unique_ptr<update::Reader>> Open(const base::Context& ctx, const std::string& url) override {
    return httpGet(ctx, url);
  }

 private:
  std::string feed_;
};

// Reads until the stream ends or limit bytes are held. Reaching the limit is no error: the text
// comes back cut, and the caller cannot tell it from a stream of exactly that length.
base::Result<std::string> ReadAtMost(update::Reader& r, int64_t limit) {
  std::string out;
  std::vector<char> buf(1 << 16);
  while (static_cast<int64_t>(out.size()) < limit) {
    auto n = r.Read(buf.data(), static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf.size()),
                                                                        limit - static_cast<int64_t>(out.size()))));
    if (!n) return n.error();
    if (*n == 0) break;
    out.append(buf.data(), *n);
  }
  return out;
}

// The CFBundleShortVersionString of a bundle's Contents/Info.plist (XML).
std::string BundleVersion(const std::string& bundle) {
  auto text = base::os::ReadFile(base::path::Join(bundle, "Contents/Info.plist"));
  if (!text) return "";
  size_t k = text->find("<key>CFBundleShortVersionString</key>");
  if (k == std::string::npos) return "";
  // 37 is the length of the key element found above, so the search starts right behind it. Only
  // white space may stand between key and value; anything but a string element yields an empty
  // version, which StageBundle compares like any other.
  size_t s = text->find_first_not_of(" \t\r\n", k + 37);
  if (s == std::string::npos || text->compare(s, 8, "<string>") != 0) return "";
  size_t e = text->find("</string>", s + 8);
  if (e == std::string::npos) return "";
  std::string raw = text->substr(s + 8, e - s - 8), out;
  // A single pass, so decoded text is not decoded again: an escaped ampersand followed by "lt;"
  // stays as those characters. An ampersand that starts none of the five entities is kept.
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '&') {
      out += raw[i];
      continue;
    }
    static const std::pair<const char*, char> ents[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    bool done = false;
    for (auto [n, c] : ents)
      if (raw.compare(i, strlen(n), n) == 0) {
        out += c;
        // One less than the entity's length, because the loop's own increment steps over its last
        // character.
        i += strlen(n) - 1;
        done = true;
        break;
      }
    if (!done) out += '&';
  }
  return out;
}

// The swap script: waits for the process to end, exchanges the bundles and
// relaunches when the relaunch file asks for it. On this system the new
// bundle's executable (named by the fifth argument) is started in a new
// session where the original opens the bundle.
constexpr const char kScript[] = R"SH(trap '' HUP
pid=$1 target=$2 new=$3 work=$4 exe=$5
while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
if mv "$target" "$work/old"; then
  mv "$new" "$target" || mv "$work/old" "$target"
fi
relaunch=
set --
if [ -f "$work/relaunch" ]; then
  relaunch=1
  . "$work/relaunch"
fi
rm -rf "$work"
if [ -n "$relaunch" ]; then
  bundle=$1
  shift
  if [ "$1" = "--args" ]; then shift; fi
  exec setsid "$bundle/Contents/MacOS/$exe" "$@"
fi
)SH";

// An update waiting to be swapped in: bundle is the new app inside the temporary directory work,
// target the installed app, and helper the process running the swap script.
struct Staged {
  std::string work, bundle, target;
  pid_t helper = 0;
};

std::mutex staged_mu;
std::shared_ptr<Staged>& Slot() {
  // Allocated and never freed, so the slot stays usable while static objects are destroyed at
  // exit.
  static auto* s = new std::shared_ptr<Staged>();
  return *s;
}

// Starts a program with its standard streams on the null device (or shared).
base::Result<pid_t> Spawn(const std::vector<std::string>& argv, bool quiet, const std::string& dir = "") {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (quiet)
    for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  else
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  std::vector<char*> args;
  // The pointers lead into argv's strings, which outlive the call. posix_spawn takes them as
  // non-const and needs a null at the end.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so argv[0] has to be a path. It returns the error number
  // itself, which is why rc and not errno goes into the error.
  int rc = posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return base::os::NewPathError("fork/exec", argv[0], rc);
  return pid;
}

// Checks the unpacked update, then starts its helper. Every error return comes before the slot
// changes, so a failed attempt leaves an earlier staged update in force.
base::Error StageBundle(const UpdaterEnv& env, const std::string& work, const std::string& staging,
                        const std::string& target, const std::string& version) {
  auto entries = base::os::ReadDir(staging);
  if (!entries) return entries.error();
  if (entries->size() != 1 || entries->at(0).name.size() < 4 ||
      entries->at(0).name.compare(entries->at(0).name.size() - 4, 4, ".app") != 0)
    return base::Error::New("the update holds no app bundle");
  const std::string bundle = base::path::Join(staging, entries->at(0).name);
  // The manifest is not signed: the signed bundle's own version must be the
  // one the manifest offered, so an old signed archive cannot be passed off
  // as a newer one.
  if (std::string held = BundleVersion(bundle); held != version)
    return base::Errorf("the update holds version {}, not {}", held, version);
  // The argument after the script becomes $0, so the process id is $1 and the executable's name
  // $5. Passing paths as arguments keeps spaces and quotes in them from being read as shell code.
  auto pid = Spawn({env.shell, "-c", kScript, "ruvo-update", std::to_string(env.pid), target, bundle, work,
                    base::path::Base(env.exePath)},
                   true);
  if (!pid) return pid.error();
  auto next = std::make_shared<Staged>(Staged{work, bundle, target, *pid});
  std::shared_ptr<Staged> earlier;
  {
    // The lock covers only the exchange; the slower work of stopping the earlier helper happens
    // outside it.
    std::lock_guard lk(staged_mu);
    earlier = std::exchange(Slot(), next);
  }
  // Two helpers would both swap the same target once this process ends, so the earlier one is
  // killed. It is also waited for before its work directory goes, so it can no longer be using
  // those files.
  if (earlier) {
    ::kill(earlier->helper, SIGKILL);
    int st;
    while (::waitpid(earlier->helper, &st, 0) < 0 && errno == EINTR) {
    }
    base::os::RemoveAll(earlier->work);
  }
  return {};
}

// Reports progress at most every 100 ms, and at the end.
class ProgressReader : public update::Reader {
 public:
  ProgressReader(update::Reader& r, int64_t total, const UpdateProgress& cb, base::Clock& clock)
      : r_(r), total_(total), cb_(cb), clock_(clock) {}
  base::Result<size_t> Read(char* p, size_t n) override {
    auto got = r_.Read(p, n);
    if (got.ok()) read_ += static_cast<int64_t>(*got);
    if (cb_) {
      auto now = clock_.Now();
      // Besides the timed reports, the first read, an error and the end of the stream report at
      // once. The final count can be reported twice, since Download reads again after the last
      // expected byte to see whether more follows.
      if (!got.ok() || *got == 0 || read_ >= total_ || !reported_ ||
          now - last_ > std::chrono::milliseconds(100)) {
        reported_ = true;
        last_ = now;
        cb_(read_, total_);
      }
    }
    return got;
  }

 private:
  // The reader, the callback and the clock are held by reference and must outlive this object, as
  // they do within Download.
  update::Reader& r_;
  int64_t read_ = 0, total_;
  const UpdateProgress& cb_;
  base::Clock& clock_;
  bool reported_ = false;
  base::Clock::time_point last_{};
};

using OpenFunc = std::function<base::Result<std::unique_ptr<update::Reader>>(const base::Context&, const std::string&)>;

// Hashes the data while writing it, then checks the signature over the SHA-256 digest, not over
// the file's bytes. Until this succeeds, dest may hold partial or unverified data and must not be
// unpacked. A failed download leaves the file for the caller to remove.
base::Error Download(const base::Context& ctx, const OpenFunc& open, const std::string& url, int64_t size,
                     const std::string& sig, const update::PublicKey& key, const std::string& dest,
                     const UpdateProgress& progress, base::Clock& clock) {
  auto body = open(ctx, url);
  if (!body) return body.error();
  int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return base::os::NewPathError("open", dest, errno);
  ProgressReader pr(**body, size, progress, clock);
  update::Sha256 sha;
  update::FdStream out(fd);
  std::vector<char> buf(1 << 16);
  int64_t count = 0;
  base::Error err;
  // One byte beyond size is allowed for, so an overlong body shows: with size 100 and a body of
  // 150, at most 101 bytes are read and the count check fails. A short body ends the loop at a
  // read of 0.
  while (count < size + 1) {
    auto n = pr.Read(buf.data(), static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf.size()), size + 1 - count)));
    if (!n) {
      err = n.error();
      break;
    }
    if (*n == 0) break;
    count += static_cast<int64_t>(*n);
    sha.Update(buf.data(), *n);
    if ((err = out.Write(buf.data(), *n))) break;
  }
  // A delayed write error may appear only at close. It is reported unless an earlier error already
  // explains the failure.
  if (::close(fd) < 0 && !err) err = base::os::NewPathError("close", dest, errno);
  if (err) return base::Error::WithCause("downloading: " + err.Message(), err);
  if (count != size) return base::Errorf("downloaded {} bytes, want {}", count, size);
  auto digest = sha.Sum();
  return update::Verify(key, std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()), sig);
}

base::Error ApplyDeltaFile(const std::string& path, int64_t size, const std::string& from, const std::string& to,
                           const std::string& old_dir, const std::string& new_dir) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::os::NewPathError("open", path, errno);
  update::FdStream s(fd);
  // The result is held back so the descriptor is closed on success and failure alike.
  base::Error e = update::ApplyDelta(s, size, from, to, old_dir, new_dir);
  ::close(fd);
  return e;
}

// Tries the delta made for the running version, if there is one, and falls back to the whole
// archive. Both ways must leave exactly one app bundle in staging, which StageBundle then checks.
base::Error InstallUpdate(const base::Context& ctx, const UpdaterEnv& env, const std::string& key_text,
                          const std::string& running, const std::string& bundle, const UpdateProgress& progress,
                          const update::Manifest& m, const OpenFunc& open) {
  auto key = update::ParsePublicKey(key_text);
  if (!key) return key.error();
  std::string name = base::path::Base(bundle);
  if (name == "." || name.find('/') != std::string::npos) name = "app";
  // Being in the bundle's own parent lets the helper's mv normally be a rename instead of a copy
  // between file systems. For /opt/Foo.app the name is /opt/.Foo.app.update- plus six characters
  // that mkdtemp fills in.
  std::string work = base::path::Join(base::path::Dir(bundle), "." + name + ".update-XXXXXX");
  if (!::mkdtemp(work.data()))
    return base::Error::WithCause("cannot write next to the app: " + base::os::NewPathError("mkdir", work, errno).Message(),
                                  base::os::NewPathError("mkdir", work, errno));
  // Set only once a helper has taken over the work directory; until then each return removes it.
  // Removing it after staging would take the new bundle away from the helper, whose script deletes
  // the directory itself.
  bool staged = false;
  base::ScopeExit cleanup([&work, &staged] {
    if (!staged) base::os::RemoveAll(work);
  });
  const std::string staging = base::path::Join(work, "app");
  base::Clock& clock = ClockOf(env);

  if (const update::Delta* d = m.Delta(running)) {
    // An invalid delta size ends the install here, without trying the whole archive.
    if (d->Size < 1 || d->Size > kMaxDownload) return base::Errorf("invalid size {}", d->Size);
    const std::string file = base::path::Join(work, "update.delta");
    base::Error err = Download(ctx, open, d->URL, d->Size, d->Signature, *key, file, progress, clock);
    if (!err) {
      if (::mkdir(staging.c_str(), 0755) < 0) {
        err = base::os::NewPathError("mkdir", staging, errno);
      } else {
        // The new bundle is built from the installed one and keeps its file name, so the swap does
        // not rename the app.
        err = ApplyDeltaFile(file, d->Size, running, m.Version, bundle,
                             base::path::Join(staging, base::path::Base(bundle)));
      }
    }
    // A rebuilt bundle that cannot be staged also ends the install. The fallback covers failures
    // to download, verify or apply the delta.
    if (!err) {
      base::Error e = StageBundle(env, work, staging, bundle, m.Version);
      staged = !e;
      return e;
    }
    // Once the context is done there is no point in a second download, so the delta's error is
    // returned.
    if (ctx.Done()) return err;
    fmt::print(stderr, "ruvo: downloading the whole update, as its delta update failed: {}\n", err.Message());
    // A failed delta can leave a partial bundle behind, and StageBundle accepts only a single
    // entry in staging.
    if (base::Error e = base::os::RemoveAll(staging)) return e;
  }
  if (m.Size < 1 || m.Size > kMaxDownload) return base::Errorf("invalid size {}", m.Size);
  const std::string file = base::path::Join(work, "update.tar.gz");
  if (base::Error e = Download(ctx, open, m.URL, m.Size, m.Signature, *key, file, progress, clock)) return e;
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::os::NewPathError("open", file, errno);
  update::FdStream s(fd);
  // Must stay after Download, which has by now verified the signature, so unverified data is not
  // unpacked.
  base::Error err = update::ExtractArchive(s, staging);
  ::close(fd);
  if (err) return err;
  err = StageBundle(env, work, staging, bundle, m.Version);
  staged = !err;
  return err;
}

// The mode matters only when the file is created, and the umask still applies; an existing file is
// emptied but keeps its permissions. The outcome replaces whatever *err held before.
void WriteFileMode(const std::string& path, const std::string& data, mode_t mode, base::Error* err) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) {
    *err = base::os::NewPathError("open", path, errno);
    return;
  }
  update::FdStream out(fd);
  *err = out.Write(data.data(), data.size());
  if (::close(fd) < 0 && !*err) *err = base::os::NewPathError("close", path, errno);
}

}  // namespace

// Passing nullopt brings back the real environment.
void setUpdaterEnvForTest(std::optional<UpdaterEnv> env) {
  std::lock_guard lk(env_mu);
  TestEnv() = std::move(env);
}

// Drops only the record: the helper keeps running and its work directory stays.
void forgetStagedUpdateForTest() {
  std::lock_guard lk(staged_mu);
  Slot().reset();
}

int stagedUpdateHelperForTest() {
  std::lock_guard lk(staged_mu);
  return Slot() ? Slot()->helper : 0;
}

bool UpdaterModule::Enabled() const { return ruvo::Enabled(Env()); }

// An empty optional means the feed offers nothing newer; being unable to find out is an error.
base::Result<std::optional<Update>> UpdaterModule::Check(const base::Context& ctx) const {
  UpdaterEnv env = Env();
  if (!ruvo::Enabled(env)) return base::Error::New("ruvo: updates are not enabled for this build");
  std::shared_ptr<UpdateSource> source = env.source ? env.source : std::make_shared<FeedSource>(env.feed);
  std::string running = env.version ? env.version() : "";
  const auto wrap = [](const base::Error& e) {
    return base::Error::WithCause("ruvo: checking for updates: " + e.Message(), e);
  };
  auto stream = source->Manifest(ctx, env.prerelease);
  if (!stream) return wrap(stream.error());
  auto text = ReadAtMost(**stream, kMaxManifest);
  // The text has been copied out, so the reader and the response it may hold are released before
  // parsing.
  stream->reset();
  if (!text) return wrap(text.error());
  update::Manifest m;
  if (base::Error e = base::json::Unmarshal(*text, m)) return wrap(e);
  // Install depends on these fields. Sizes are left to InstallUpdate, which checks the one it is
  // about to use.
  if (m.Version.empty() || m.URL.empty() || m.Signature.empty())
    return base::Error::New("ruvo: checking for updates: incomplete manifest");
  if (update::Compare(m.Version, running) <= 0) return std::optional<Update>();
  Update u;
  u.Version = m.Version;
  u.Notes = m.Notes;
  // A date that cannot be parsed leaves Date at its default and does not fail the check.
  if (auto t = base::Time::ParseRFC3339(m.Date); t.ok()) u.Date = *t;
  // Install works from these copies, so it uses the manifest, key, source and running version of
  // this check even if the environment has changed since.
  u.manifest = m;
  u.publicKey = env.publicKey;
  u.source = source;
  u.running = running;
  return std::optional<Update>(std::move(u));
}

// Success means staged, not swapped: the installed bundle stays the old one until this process
// ends.
base::Error Update::Install(const base::Context& ctx, const UpdateProgress& progress) const {
  UpdaterEnv env = Env();
  auto target = InstallTarget(env);
  if (!target) return base::Error::New("ruvo: only app bundles can update themselves");
  // The lambda holds its own shared pointer, which keeps the source alive while downloads use it.
  OpenFunc open = source ? OpenFunc([s = source](const base::Context& c, const std::string& u) { return s->Open(c, u); })
                         : OpenFunc([](const base::Context& c, const std::string& u) { return httpGet(c, u); });
  base::Error e = InstallUpdate(ctx, env, publicKey, running, *target, progress, manifest, open);
  if (e) return base::Error::WithCause("ruvo: installing the update: " + e.Message(), e);
  return {};
}

// Retries cover getting a response, not reading its body: an error in the middle of a download
// reaches the caller through the reader.
base::Result<std::unique_ptr<update::Reader>> httpGet(const base::Context& ctx, const std::string& raw) {
  auto u = base::url::URL::Parse(raw);
  if (!u) return u.error();
  // A refusal (also of a redirect) is final: another attempt would meet it again.
  static const base::Error kRefused = base::Error::New("refused");
  const auto refuse = [](const std::string& url) {
    return base::Error::WithCause(fmt::format("refusing to download {}: updates need HTTPS", url), kRefused);
  };
  if (!AllowedURL(*u)) return refuse(raw);
  UpdaterEnv env = Env();
  base::Clock& clock = ClockOf(env);
  auto client = netproxy::Transport();
  // Runs for redirects, so an HTTPS address cannot lead on to plain HTTP on another machine. The
  // error carries kRefused as its cause, which the loop below recognizes and does not retry.
  netproxy::RedirectCheck check = [&](const base::url::URL& next, int) -> base::Error {
    if (!AllowedURL(next)) return refuse(next.String());
    return {};
  };
  for (int attempt = 1;; ++attempt) {
    int retry_after = 0;
    auto r = client->Get(ctx, raw, {{"User-Agent", "ruvo-updater"}}, check);
    if (r.ok()) {
      if (r->code == 200) return std::unique_ptr<update::Reader>(new BodyReader(std::move(*r)));
      int code = r->code;
      // Only these codes are worth another try. Others, such as 404, fail at the first attempt,
      // and the third attempt is the last for all.
      bool busy = code == 429 || code == 500 || code == 502 || code == 503 || code == 504;
      if (!busy || attempt == 3) return base::Errorf("GET {}: {}", raw, r->status);
      retry_after = RetryAfter(r->Header("Retry-After"));
    } else if (ctx.Done() || attempt == 3 || base::Is(r.error(), kRefused)) {
      return r.error();
    }
    // The wait is 1 second after the first attempt and 3 after the second, unless Retry-After asks
    // for more. A first reply of 503 with Retry-After 10 waits 10 seconds; a second one with 2
    // still waits 3.
    auto wait = std::chrono::seconds(attempt == 1 ? 1 : 3);
    if (retry_after > wait.count()) wait = std::chrono::seconds(retry_after);
    if (base::Error e = base::SleepFor(ctx, wait, clock)) return e;
  }
}

// Builds the line the swap script sources to set its positional parameters. Within single quotes
// the shell treats only the quote itself specially, so each one closes the string, adds an escaped
// quote and reopens it: it's becomes 'it'\''s'.
std::string setArgs(const std::vector<std::string>& items) {
  std::string out = "set --";
  for (const std::string& item : items) {
    out += " '";
    for (char c : item) {
      if (c == '\'') out += "'\\''";
      else out += c;
    }
    out += "'";
  }
  return out + "\n";
}

// Takes one of three routes: dev mode ends the process, a staged update leaves the start to its
// helper, and otherwise a new process is started directly. Outside dev mode this function does not
// end the running process.
void relaunchNow(const std::vector<std::string>& args) {
  UpdaterEnv env = Env();
  if (env.devMode) {
    // The application hands over its own arguments when none were given.
    bool explicit_args = !args.empty() && args != env.args;
    if (explicit_args && !env.devRelaunch.empty()) {
      std::string data;
      // Each argument ends with a NUL byte, which no argument can contain, so spaces and line
      // breaks survive.
      for (const auto& a : args) data += a + '\0';
      base::Error err;
      WriteFileMode(env.devRelaunch, data, 0600, &err);
      if (err) fmt::print(stderr, "ruvo: cannot pass Relaunch's arguments to ruvo dev: {}\n", err.Message());
    } else if (explicit_args) {
      fmt::print(stderr, "ruvo: this ruvo dev cannot pass Relaunch's arguments to the build; update it\n");
    }
    // A replaced exit function may return; the return below then keeps control from reaching the
    // other routes.
    if (env.exit) env.exit(75);
    return;
  }
  std::shared_ptr<Staged> staged;
  {
    std::lock_guard lk(staged_mu);
    staged = Slot();
  }
  if (staged) {
    // The script takes the bundle from the first item, drops an "--args" after it and passes the
    // rest on. With target /opt/Foo.app and argument x the items are /opt/Foo.app, --args, x.
    std::vector<std::string> items{staged->target};
    if (!args.empty()) {
      items.push_back("--args");
      items.insert(items.end(), args.begin(), args.end());
    }
    base::Error err;
    // The helper looks for this file once this process has ended, so it has to be written before
    // then. Without it the bundles are swapped but nothing is started.
    WriteFileMode(base::path::Join(staged->work, "relaunch"), setArgs(items), 0644, &err);
    return;
  }
  if (auto bundle = InstallTarget(env)) {
    // Opening the bundle: its executable in a new session.
    std::vector<std::string> argv{"/usr/bin/setsid", "-f",
                                  base::path::Join(*bundle, "Contents/MacOS/" + base::path::Base(env.exePath))};
    argv.insert(argv.end(), args.begin(), args.end());
    // With -f, setsid forks and returns, so the wait is short and does not last for the life of
    // the new app. Any result but exit status 0 falls through to the direct start below.
    if (auto pid = Spawn(argv, false); pid.ok()) {
      int st = 0;
      while (::waitpid(*pid, &st, 0) < 0 && errno == EINTR) {
      }
      if (WIFEXITED(st) && WEXITSTATUS(st) == 0) return;
    }
  }
  // The last resort, also used when the executable is not in an app bundle: the recorded path is
  // started in the working directory this process was launched from.
  std::vector<std::string> argv{env.exePath};
  argv.insert(argv.end(), args.begin(), args.end());
  (void)Spawn(argv, false, env.workingDir);
}

void cleanUpdateLeftovers() {}

}  // namespace ruvo
