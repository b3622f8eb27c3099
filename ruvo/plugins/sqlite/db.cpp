/*
 * Serialises work on one SQLite connection and makes that work interruptible. Execute, Query and
 * Transaction go through operation, which takes a single token guarded by mu_, publishes an
 * Interrupts object in current_, runs the work and hands the token back. Either the caller's
 * context or life_, which Close cancels, can end a wait for the token or interrupt a running
 * statement. Host arguments are checked and converted before they reach the engine, and engine
 * failures are turned into Error on the way out. The engine itself is made once and shared by the
 * handles.
 */
#include "ruvo/plugins/sqlite/db.h"

#include <cmath>
#include <limits>

#include "base/utf/utf.h"

namespace ruvo::plugins::sqlite {

namespace core = sqlitecore;

namespace {

// Guards engineFactory and engine, the two variables below.
std::mutex engineMu;
std::function<base::Result<std::shared_ptr<core::Engine>>()> engineFactory = core::NewEngine;
// Empty until the first use. It then holds the factory's outcome, failure included, so a failed
// start is not retried until SetEngineFactory clears it.
std::optional<base::Result<std::shared_ptr<core::Engine>>> engine;

base::Result<std::shared_ptr<core::Engine>> sharedEngine() {
  std::lock_guard lock(engineMu);
  if (!engine) engine.emplace(engineFactory());
  return *engine;
}

// Module failures of the domain "SQLite" become Error; a module error with
// only a message becomes a plain error; others pass unchanged.
base::Error convert(const base::Error& err) {
  if (!err) return err;
  if (const native::Error* e = native::AsError(err)) {
    if (e->Domain == "SQLite") {
      // The low byte of an extended code is the primary code: 2067 is 8 * 256 + 19, so Code is 19
      // and ExtendedCode is 2067.
      Error out{.Code = int(e->Number & 0xff), .ExtendedCode = int(e->Number), .Message = e->Message};
      std::string text = fmt::format("sqlite: {} (code {})", out.Message, out.ExtendedCode);
      return base::Error::WithPayload(std::move(out), std::move(text));
    }
    if (e->Domain.empty() && e->Code.empty()) return base::Error::New(e->Message);
  }
  return err;
}

// Keeps the cause attached, so AsError still finds the SQLite codes behind a prefixed message.
base::Error wrapf(const base::Error& cause, const std::string& prefix) {
  return base::Error::WithCause(prefix + cause.Message(), cause);
}

const base::Error& errRange() {
  static const base::Error e = base::Error::New("integer exceeds SQLite's signed 64-bit range");
  return e;
}

base::Error checkSQL(const std::string& sql) {
  // The limit is one below the largest C int, so the length plus one more byte still fits.
  if (sql.size() > 2147483646u || sql.find('\0') != std::string::npos || !base::utf::Valid(sql))
    return base::Error::New("sqlite: SQL must be UTF-8 without NUL and fit in a C int");
  return {};
}

// Stops at the first argument that can't be converted. The message counts parameters from 1, so
// args[1] is reported as "parameter 2".
base::Result<std::vector<core::Value>> toValues(const std::vector<Arg>& args) {
  std::vector<core::Value> out;
  out.reserve(args.size());
  for (size_t i = 0; i < args.size(); i++) {
    auto v = ToValue(args[i]);
    if (!v) return wrapf(v.error(), fmt::format("sqlite: parameter {}: ", i + 1));
    out.push_back(std::move(*v));
  }
  return out;
}

// Text and blobs are moved out, so v must not be read again. Null falls to the default case.
Val fromValue(core::Value&& v) {
  switch (v.Type) {
    case core::Type::Integer: return v.Int;
    case core::Type::Float: return v.Real;
    case core::Type::Text: return std::move(v.Text);
    case core::Type::Blob: return std::move(v.Blob);
    default: return std::monostate{};
  }
}

}  // namespace

const Error* AsError(const base::Error& err) { return base::As<Error>(err); }

const base::Error& ErrClosed() {
  static const base::Error e = base::Error::New("sqlite: database is closed");
  return e;
}

// An empty function restores core::NewEngine. Handles that are already open keep their connection;
// the next Open makes a new engine.
void SetEngineFactory(std::function<base::Result<std::shared_ptr<core::Engine>>()> make) {
  std::lock_guard lock(engineMu);
  engineFactory = make ? std::move(make) : core::NewEngine;
  engine.reset();
}

// Zero selects the default of 5000 ms and a negative duration means no waiting. Positive durations
// are cut to whole milliseconds but never to 0, which would turn a short wait into none; the top
// is the largest C int.
int64_t BusyTimeoutMillis(std::chrono::nanoseconds d) {
  if (d.count() == 0) return 5000;
  if (d.count() < 0) return 0;
  int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (ms < 1) return 1;
  return std::min<int64_t>(ms, 2147483647);
}

// Fails rather than lose a value: integers outside the signed 64-bit range, NaN, infinities and
// malformed UTF-8 each give an error.
base::Result<core::Value> ToValue(const Arg& a) {
  using T = core::Type;
  auto integer = [](int64_t i) { return core::Value{.Type = T::Integer, .Int = i}; };
  auto real = [](double f) -> base::Result<core::Value> {
    if (!std::isfinite(f)) return base::Error::New("number must be finite");
    return core::Value{.Type = T::Float, .Real = f};
  };
  return std::visit(
      [&](const auto& v) -> base::Result<core::Value> {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          return core::Value{};
        } else if constexpr (std::is_same_v<V, Bytes>) {
          if (v.size() > 2147483647u) return base::Error::New("BLOB is too large");
          // The type is set even for zero bytes, so an empty blob doesn't turn into null.
          return core::Value{.Type = T::Blob, .Blob = v};
        } else if constexpr (std::is_same_v<V, base::json::Number>) {
          // An integer reading is tried first, which keeps large whole numbers exact. A number
          // that fails it and has no point or exponent is reported as out of range instead of
          // being rounded to a double; "1.5e3" goes on to become the float 1500.
          if (auto i = v.Int64(); i.ok()) return integer(*i);
          if (v.text.find_first_of(".eE") == std::string::npos) return errRange();
          auto f = v.Float64();
          if (!f) return f.error();
          return real(*f);
        } else if constexpr (std::is_same_v<V, bool>) {
          return integer(v ? 1 : 0);
        } else if constexpr (std::is_same_v<V, float> || std::is_same_v<V, double>) {
          return real(double(v));
        } else if constexpr (std::is_same_v<V, std::string>) {
          if (v.size() > 2147483647u || !base::utf::Valid(v))
            return base::Error::New("text must be UTF-8 and fit in a C int");
          return core::Value{.Type = T::Text, .Text = v};
        } else if constexpr (std::is_unsigned_v<V>) {
          // The comparison is made in uint64_t, before the cast, because a value such as 2^63
          // would come out negative after it.
          if (uint64_t(v) > uint64_t(std::numeric_limits<int64_t>::max())) return errRange();
          return integer(int64_t(v));
        } else {
          return integer(int64_t(v));
        }
      },
      a);
}

// The interrupts of one operation: the context's end and the database's
// close interrupt the connection from the signalling thread until detached.
struct DB::Interrupts {
  std::mutex mu;
  bool detached = false;
  std::shared_ptr<core::Conn> conn;
  std::vector<std::function<bool()>> stops;

  // mu is held across the call to Interrupt, so once detach has set the flag no interrupt is in
  // progress and none can follow.
  void fire() {
    std::lock_guard lock(mu);
    if (!detached) conn->Interrupt();
  }
  // Cancels interrupts not started and waits for one that has.
  void detach() {
    {
      std::lock_guard lock(mu);
      detached = true;
    }
    // Runs without mu: a stop function may wait for a callback that is itself waiting for mu in
    // fire, and holding it here would deadlock. Clearing the list makes a second detach harmless,
    // which Transaction relies on.
    for (auto& s : stops) s();
    stops.clear();
  }
};

base::Result<std::shared_ptr<DB>> DB::Open(const base::Context& ctx, const std::string& path, bool readOnly,
                                           std::chrono::nanoseconds busyTimeout) {
  if (ctx.Done()) return ctx.Cause();
  if (path.empty() || path.find('\0') != std::string::npos || !base::utf::Valid(path))
    return base::Error::New("sqlite: database path must be nonempty UTF-8 without NUL");
  auto eng = sharedEngine();
  if (!eng) return eng.error();
  // Making the engine can take time, so the context is checked again before a connection is
  // opened.
  if (ctx.Done()) return ctx.Cause();
  auto conn = (*eng)->Open(path, readOnly, BusyTimeoutMillis(busyTimeout));
  if (!conn) return convert(conn.error());
  std::shared_ptr<DB> db(new DB);
  db->conn_ = *conn;
  // Derived from Background and not from ctx, so the end of the opening call's context doesn't
  // close the handle.
  auto [life, cancel] = base::WithCancel(base::Context::Background());
  db->life_ = life;
  db->cancel_ = cancel;
  // A raw pointer, since a shared one held by the callback would keep the DB alive. The destructor
  // therefore has to unregister the callback.
  DB* raw = db.get();
  db->stopLifeWake_ = life.AfterDone([raw] {
    {
      std::lock_guard lock(raw->mu_);
      raw->cv_.notify_all();
    }
    std::shared_ptr<Interrupts> in;
    {
      std::lock_guard lock(raw->curMu_);
      in = raw->current_;
    }
    // Fired from a copy after curMu_ is released, so an operation that is setting or clearing
    // current_ doesn't wait for the interrupt.
    if (in) in->fire();
  });
  if (ctx.Done()) {
    db->Close();
    return ctx.Cause();
  }
  return db;
}

DB::~DB() {
  Close();
  if (stopLifeWake_) stopLifeWake_();
}

// Waits for the token; true means the caller now owns it and must call giveToken. With a context
// the wait also ends when that context or life_ ends. Without one, as in Close, only the token
// ends it.
bool DB::takeToken(const base::Context* ctx) {
  std::function<bool()> stop;
  if (ctx)
    stop = ctx->AfterDone([this] {
      // Taking mu_ before notifying closes the gap between a waiter's check of its condition and
      // its sleep, where the wake-up would be lost.
      std::lock_guard lock(mu_);
      cv_.notify_all();
    });
  bool got;
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return token_ || (ctx && ctx->Done()) || (ctx && life_.Done()); });
    // A free token wins even if the context has ended, so operation checks the context again.
    got = token_;
    if (got) token_ = false;
  }
  if (stop) stop();
  return got;
}

void DB::giveToken() {
  {
    std::lock_guard lock(mu_);
    token_ = true;
  }
  cv_.notify_all();
}

base::Error DB::Close() {
  // Cancelling comes first: it interrupts the running operation and turns waiters away, so the
  // token below comes free soon.
  if (cancel_) cancel_();
  takeToken(nullptr);
  if (conn_) {
    if (base::Error e = conn_->Close()) {
      // conn_ is kept, so Close can be tried again, but life_ stays ended and operations keep
      // returning ErrClosed.
      giveToken();
      return convert(e);
    }
    conn_.reset();
  }
  giveToken();
  return {};
}

template <class F>
base::Error DB::operation(const base::Context& ctx, F&& work) {
  if (!takeToken(&ctx)) return ctx.Done() ? ctx.Cause() : ErrClosed();
  if (ctx.Done()) {
    giveToken();
    return ctx.Cause();
  }
  // conn_ is null after a close, and also when the engine answered Open with a null connection.
  if (!conn_ || life_.Done()) {
    giveToken();
    return ErrClosed();
  }
  // Shared with the callbacks, which may still be entering fire() when the
  // operation has detached them. The end of life_ reaches it through
  // current_; a close that came before current_ was set is seen by the
  // check after it.
  auto in = std::make_shared<Interrupts>();
  in->conn = conn_;
  in->stops.push_back(ctx.AfterDone([in] { in->fire(); }));
  {
    std::lock_guard lock(curMu_);
    current_ = in;
  }
  if (life_.Done()) in->fire();
  base::Error err = work(*conn_, *in);
  // Only a failure is replaced by the reason for the interrupt. Work that finished despite a late
  // cancellation still reports success.
  if (err) {
    if (ctx.Done()) err = ctx.Cause();
    else if (life_.Done()) err = ErrClosed();
  }
  // Must precede giveToken, or a late interrupt could hit the next operation's statement.
  in->detach();
  {
    std::lock_guard lock(curMu_);
    current_.reset();
  }
  giveToken();
  return err;
}

namespace {

// Neither bad SQL nor a bad argument reaches the connection; both are reported before Run.
base::Result<core::Outcome> runSQL(core::Conn& c, const std::string& sql, const std::vector<Arg>& args,
                                   bool wantRows) {
  if (base::Error e = checkSQL(sql)) return e;
  auto vals = toValues(args);
  if (!vals) return vals.error();
  auto out = c.Run(sql, *vals, wantRows);
  if (!out) return convert(out.error());
  return std::move(*out);
}

}  // namespace

base::Result<Result> DB::Execute(const base::Context& ctx, const std::string& sql, std::vector<Arg> args) {
  sqlite::Result res;
  base::Error err = operation(ctx, [&](core::Conn& c, Interrupts&) -> base::Error {
    auto o = runSQL(c, sql, args, false);
    if (!o) return o.error();
    res = {o->Changes, o->LastInsertID};
    return {};
  });
  if (err) return err;
  return res;
}

base::Result<Rows> DB::Query(const base::Context& ctx, const std::string& sql, std::vector<Arg> args) {
  sqlite::Rows rows;
  base::Error err = operation(ctx, [&](core::Conn& c, Interrupts&) -> base::Error {
    auto o = runSQL(c, sql, args, true);
    if (!o) return o.error();
    rows.Columns = std::move(o->Columns);
    size_t n = rows.Columns.size();
    // A statement without columns has no rows, and n is the divisor below.
    if (n == 0) return {};
    // Values arrive as one flat list, row after row. Five values over two columns make 2 whole
    // rows, and the fifth is dropped.
    size_t whole = o->Values.size() / n;
    rows.Values.reserve(whole);
    for (size_t r = 0; r < whole; r++) {
      std::vector<Val> row;
      row.reserve(n);
      for (size_t i = 0; i < n; i++) row.push_back(fromValue(std::move(o->Values[r * n + i])));
      rows.Values.push_back(std::move(row));
    }
    return {};
  });
  if (err) return err;
  return rows;
}

base::Result<std::vector<Result>> DB::Transaction(const base::Context& ctx, const std::vector<Statement>& stmts) {
  std::vector<sqlite::Result> results;
  // Succeeds without taking the token or touching the connection.
  if (stmts.empty()) return results;
  base::Error err = operation(ctx, [&](core::Conn& c, Interrupts& in) -> base::Error {
    // IMMEDIATE takes the write lock at the start, so a busy database shows up here and not
    // halfway through the statements.
    if (base::Error e = c.Control("BEGIN IMMEDIATE")) return convert(e);
    base::Error stop;
    for (size_t i = 0; i < stmts.size() && !stop; i++) {
      // An interrupt that lands between two statements has nothing to stop, so the context is also
      // checked here and before COMMIT.
      if (ctx.Done()) {
        stop = ctx.Cause();
        break;
      }
      auto o = runSQL(c, stmts[i].SQL, stmts[i].Args, false);
      if (!o) stop = wrapf(o.error(), fmt::format("sqlite: statement {}: ", i + 1));
      else results.push_back({o->Changes, o->LastInsertID});
    }
    if (!stop) {
      if (ctx.Done()) stop = ctx.Cause();
      else if (life_.Done()) stop = ErrClosed();
      else if (base::Error e = c.Control("COMMIT")) stop = convert(e);
    }
    if (!stop) return {};
    results.clear();
    // The interrupts that ended the transaction must not also stop its ROLLBACK.
    in.detach();
    // SQLite rolls back by itself on some errors, and ROLLBACK then fails with autocommit already
    // on. That failure is ignored; one that leaves the transaction open is joined to the first
    // error.
    if (base::Error rb = c.Control("ROLLBACK"); rb && !c.Autocommit()) stop = base::Join({stop, convert(rb)});
    return stop;
  });
  if (err) return err;
  return results;
}

}  // namespace ruvo::plugins::sqlite
