/*
 * Keeps the table of open databases behind the page service and converts values between their JSON
 * form and host form. Open checks the name, builds the path and stores the database under the
 * calling page and a random identifier; the statement methods look it up by that pair, convert the
 * arguments, run, and convert the results back. An entry leaves the table through Close, the end
 * of its context, or shutdown, and whichever removes it also closes the database. The table and
 * the closed flag are guarded by mu_, which is released before a database is closed.
 */
#include "ruvo/plugins/sqlite/service.h"

#include <openssl/rand.h>

#include <cmath>
#include <limits>

#include "base/ascii.h"
#include "base/os/file.h"
#include "base/path/path.h"
#include "base/utf/utf.h"
#include "ruvo/application.h"

namespace ruvo::plugins::sqlite {
namespace {

// Guards the function held by userData(), which SetUserDataPath may replace while an Open is
// reading it.
std::mutex userDataMu;
std::function<base::Result<std::string>()>& userData() {
  static std::function<base::Result<std::string>()> f = [] { return currentApp().Path("userData"); };
  return f;
}

const base::Error& errNames() {
  static const base::Error e = base::Error::New("sqlite: use a database file name without directories, or :memory:");
  return e;
}

const base::Error& errOtherPage() {
  static const base::Error e = base::Error::New("sqlite: database is closed or belongs to another page");
  return e;
}

// 26 characters of the RFC 4648 base32 alphabet from the secure source.
std::string newID() {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  unsigned char raw[26];
  RAND_bytes(raw, sizeof raw);
  std::string out;
  // 256 is a multiple of 32, so masking to five bits favours no letter; 26 letters carry 130
  // random bits.
  for (unsigned char b : raw) out += alphabet[b & 31];
  return out;
}

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string toBase64(const Bytes& in) {
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += kB64[(v >> s) & 63];
  }
  // One or two bytes left over are padded to four characters. For the single byte 1, v is 0x010000
  // and its top two groups are 0 and 16, giving "AQ=="; for the bytes 1, 2 the result is "AQI=".
  if (size_t rest = in.size() - i) {
    uint32_t v = in[i] << 16 | (rest == 2 ? in[i + 1] << 8 : 0);
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += rest == 2 ? kB64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<Bytes> fromBase64(std::string_view s) {
  // Go's decoder drops line breaks and wants standard padding.
  std::string t;
  for (char c : s)
    if (c != '\r' && c != '\n') t += c;
  if (t.size() % 4) return std::nullopt;
  Bytes out;
  for (size_t i = 0; i < t.size(); i += 4) {
    uint32_t v = 0;
    int pad = 0;
    for (int k = 0; k < 4; k++) {
      char c = t[i + k];
      const char* p = c ? std::strchr(kB64, c) : nullptr;
      // Padding counts only in the last two places of the final group. Elsewhere '=' is not in the
      // alphabet and is refused below, as is a letter that follows padding. "AQ==" gives v = 65536
      // with pad 2, so only the top byte, 1, is kept.
      if (c == '=' && i + 4 == t.size() && k >= 2) {
        pad++;
        v <<= 6;
        continue;
      }
      if (!p || pad) return std::nullopt;
      v = (v << 6) | uint32_t(p - kB64);
    }
    out.push_back(uint8_t(v >> 16));
    if (pad < 2) out.push_back(uint8_t(v >> 8));
    if (pad < 1) out.push_back(uint8_t(v));
  }
  return out;
}

}  // namespace

void SetUserDataPath(std::function<base::Result<std::string>()> f) {
  std::lock_guard lock(userDataMu);
  // An empty function restores the application's own user-data path.
  userData() = f ? std::move(f) : [] { return currentApp().Path("userData"); };
}

base::Error CheckName(const std::string& name) {
  // The character set contains a NUL, so its length is given explicitly; otherwise the set would
  // end there. The name is tested for emptiness first because front() and back() need at least one
  // character.
  if (name.empty() || name == "." || name == ".." || !base::utf::Valid(name) ||
      name.find_first_of(std::string_view("/\\\0:<>\"|?*", 11)) != std::string::npos ||
      base::IsAsciiSpace(name.front()) || base::IsAsciiSpace(name.back()) || name.back() == '.')
    return errNames();
  // Windows reserves device names whatever the extension or case, so only the part before the
  // first dot is compared, in upper case: "nul.db" and "Com1.tar.db" are refused, while "com10.db"
  // and "com0.db" pass.
  std::string stem = name.substr(0, name.find('.'));
  for (char& c : stem)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  bool reserved = stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" ||
                  (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' &&
                   stem[3] <= '9');
  if (reserved) return base::Error::New("sqlite: database file name is reserved on Windows");
  return {};
}

base::Result<std::vector<Arg>> FromWire(const std::vector<wireValue>& vals) {
  std::vector<Arg> out;
  out.reserve(vals.size());
  for (size_t i = 0; i < vals.size(); i++) {
    const wireValue& v = vals[i];
    size_t pos = i + 1;
    if (v.Type == "integer") {
      base::json::Number n{v.Integer};
      auto x = n.Int64();
      // Only a plain run of digits and minus signs goes through, so forms such as "1e3" or "1.0"
      // are refused whatever the number parser makes of them.
      bool digits = !v.Integer.empty() && v.Integer.find_first_not_of("-0123456789") == std::string::npos;
      if (!x || !digits) return base::Errorf("sqlite: parameter {}: invalid signed 64-bit integer", pos);
      out.emplace_back(*x);
    } else if (v.Type == "real") {
      // Special is filled by ToWire for results only. A NaN or infinity that came from a query is
      // therefore refused when sent back as a parameter.
      if (!v.Special.empty() || !std::isfinite(v.Real))
        return base::Errorf("sqlite: parameter {}: number must be finite", pos);
      out.emplace_back(v.Real);
    } else if (v.Type == "text") {
      out.emplace_back(v.Text);
    } else if (v.Type == "blob") {
      out.emplace_back(v.Blob ? v.Blob->data : Bytes{});
    } else if (v.Type == "null") {
      out.emplace_back(std::monostate{});
    } else {
      return base::Errorf("sqlite: parameter {}: unknown value type {}", pos, base::json::QuoteGo(v.Type));
    }
  }
  return out;
}

wireValue ToWire(const Val& v) {
  wireValue w;
  if (auto* i = std::get_if<int64_t>(&v)) {
    w.Type = "integer";
    // Sent as decimal text because a JavaScript number is exact only up to 2^53; 9007199254740993
    // would otherwise arrive as 9007199254740992.
    w.Integer = std::to_string(*i);
  } else if (auto* f = std::get_if<double>(&v)) {
    w.Type = "real";
    // JSON has no numeral for NaN or the infinities, so they travel by name and Real stays 0.
    if (std::isnan(*f)) w.Special = "NaN";
    else if (std::isinf(*f)) w.Special = *f > 0 ? "Infinity" : "-Infinity";
    else w.Real = *f;
  } else if (auto* b = std::get_if<Bytes>(&v)) {
    w.Type = "blob";
    w.Blob = Blob{*b};
  } else if (auto* s = std::get_if<std::string>(&v)) {
    w.Type = "text";
    w.Text = *s;
  } else {
    w.Type = "null";
  }
  return w;
}

Service::~Service() { shutdown(); }

base::Result<std::string> Service::Open(const Call& c, const std::string& name, OpenOptions o) {
  if (c.ctx.Done()) return c.ctx.Cause();
  std::string path = name;
  if (name != ":memory:") {
    if (base::Error e = CheckName(name)) return e;
    std::string dir = opts_.Directory;
    if (dir.empty()) {
      std::function<base::Result<std::string>()> f;
      {
        std::lock_guard lock(userDataMu);
        // Copied under the lock and called after it, so a slow path function does not hold up
        // others and may itself call SetUserDataPath.
        f = userData();
      }
      auto d = f();
      if (!d) return d.error();
      dir = *d;
    }
    // A read-only open creates no folder. Otherwise missing folders are made with access for the
    // owner alone.
    if (!o.ReadOnly)
      if (base::Error e = base::os::MkdirAll(dir, 0700)) return e;
    path = base::path::Join(dir, name);
    // Lstat looks at the link itself, not its target. A file that does not exist yet fails Lstat
    // and goes on to DB::Open.
    if (auto st = base::os::Lstat(path); st.ok() && st->IsSymlink())
      return base::Error::New("sqlite: database file may not be a symbolic link");
  }
  auto db = DB::Open(c.ctx, path, o.ReadOnly, opts_.BusyTimeout);
  if (!db) return db.error();
  std::string id = newID();
  std::unique_lock lock(mu_);
  // The service may have shut down or the page ended while the file was being opened. Testing
  // closed_ under the same lock that shutdown takes means a new entry is either refused here or
  // seen by shutdown.
  if (closed_ || c.ctx.Done()) {
    lock.unlock();
    (*db)->Close();
    return c.ctx.Done() ? c.ctx.Cause() : ErrClosed();
  }
  Key key{c.page, id};
  Conn& conn = dbs_[key];
  conn.db = *db;
  conn.ctx = c.ctx;
  lock.unlock();
  // Armed outside the lock: an ended context runs the close at once.
  auto disarm = c.ctx.AfterDone([this, key] { closeKey(key); });
  std::lock_guard again(mu_);
  // The entry may already be gone, closed by the context or by shutdown since the lock was
  // released, so it is looked up again and not recreated.
  if (auto it = dbs_.find(key); it != dbs_.end()) it->second.disarm = std::move(disarm);
  return id;
}

// Runs when the context ends. If Close or shutdown took the entry first, there is nothing left to
// do.
void Service::closeKey(const Key& k) {
  std::shared_ptr<DB> db;
  {
    std::lock_guard lock(mu_);
    auto it = dbs_.find(k);
    if (it == dbs_.end()) return;
    db = it->second.db;
    dbs_.erase(it);
  }
  db->Close();
}

base::Result<std::shared_ptr<DB>> Service::find(const Call& c, const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = dbs_.find({c.page, id});
  // An unknown identifier, one opened by another page and one whose context has ended all give the
  // same error. The returned shared pointer keeps the DB object alive even if its entry is removed
  // during the call.
  if (it == dbs_.end() || it->second.ctx.Done()) return errOtherPage();
  return it->second.db;
}

base::Result<wireResult> Service::Execute(const Call& c, const std::string& id, const std::string& sql,
                                          const std::vector<wireValue>& args) {
  auto db = find(c, id);
  if (!db) return db.error();
  auto vals = FromWire(args);
  if (!vals) return vals.error();
  auto r = (*db)->Execute(c.ctx, sql, std::move(*vals));
  if (!r) return r.error();
  // The row id goes out as text for the same reason as integers in ToWire.
  return wireResult{r->Changes, std::to_string(r->LastInsertID)};
}

base::Result<wireRows> Service::Query(const Call& c, const std::string& id, const std::string& sql,
                                      const std::vector<wireValue>& args) {
  auto db = find(c, id);
  if (!db) return db.error();
  auto vals = FromWire(args);
  if (!vals) return vals.error();
  auto r = (*db)->Query(c.ctx, sql, std::move(*vals));
  if (!r) return r.error();
  wireRows out;
  out.Columns = std::move(r->Columns);
  out.Rows.reserve(r->Values.size());
  for (const auto& row : r->Values) {
    std::vector<wireValue> w;
    w.reserve(row.size());
    for (const Val& v : row) w.push_back(ToWire(v));
    out.Rows.push_back(std::move(w));
  }
  return out;
}

base::Result<std::vector<wireResult>> Service::Transaction(const Call& c, const std::string& id,
                                                           const std::vector<wireStatement>& stmts) {
  auto db = find(c, id);
  if (!db) return db.error();
  std::vector<Statement> host;
  host.reserve(stmts.size());
  // All arguments are converted before the database is touched, so a bad value in the last
  // statement means none of them runs. The position in that error counts within its own statement.
  for (const wireStatement& s : stmts) {
    auto vals = FromWire(s.Args);
    if (!vals) return vals.error();
    host.push_back({s.SQL, std::move(*vals)});
  }
  auto r = (*db)->Transaction(c.ctx, host);
  if (!r) return r.error();
  std::vector<wireResult> out;
  for (const Result& x : *r) out.push_back({x.Changes, std::to_string(x.LastInsertID)});
  return out;
}

base::Error Service::Close(const Call& c, const std::string& id) {
  Conn conn;
  {
    std::lock_guard lock(mu_);
    auto it = dbs_.find({c.page, id});
    // Closing an unknown or already closed identifier succeeds, so a repeated Close does no harm.
    if (it == dbs_.end()) return {};
    conn = std::move(it->second);
    dbs_.erase(it);
  }
  // Called after mu_ is released, since the callback being disarmed takes that lock in closeKey.
  if (conn.disarm) conn.disarm();
  return conn.db->Close();
}

void Service::shutdown() {
  std::map<Key, Conn> all;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    // Taking the whole table at once leaves it empty, so a second call, such as the one from the
    // destructor after a quit, closes nothing twice.
    all.swap(dbs_);
  }
  for (auto& [k, conn] : all) {
    if (conn.disarm) conn.disarm();
    conn.db->Close();
  }
}

Plugin New(Options opts) {
  auto svc = std::make_shared<Service>(std::move(opts));
  // The quit hook holds only a weak pointer, so it does not prolong the service's life. If the
  // service is already gone, its destructor has done the shutdown.
  std::weak_ptr<Service> weak = svc;
  return Plugin{
      .Name = "sqlite",
      .service = svc,
      .setup =
          [weak](Application& app) {
            app.OnQuit([weak] {
              if (auto s = weak.lock()) s->shutdown();
            });
          },
  };
}

const Plugin& Default() {
  static const Plugin p = New(Options{});
  return p;
}

}  // namespace ruvo::plugins::sqlite

using ruvo::plugins::sqlite::Blob;

bool base::json::Codec<Blob>::Decode(Decoder& d, Blob& b) {
  // A JSON null is accepted and leaves the bytes as they were.
  if (d.Peek() == 'n' && d.ConsumeNull()) return true;
  if (d.Peek() != '"') return d.Mismatch(kTypeName);
  std::string s;
  if (!d.ReadString(s)) return false;
  auto bytes = ruvo::plugins::sqlite::fromBase64(s);
  if (!bytes) {
    d.Fail(base::Error::New("illegal base64 data"));
    return true;
  }
  b.data = std::move(*bytes);
  return true;
}

void base::json::Codec<Blob>::Encode(Encoder& e, const Blob& b) {
  AppendString(e.out, ruvo::plugins::sqlite::toBase64(b.data));
}
