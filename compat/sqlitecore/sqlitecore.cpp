// The SQLite engine as a native module (symbol "sqlitecore"): an engine
// object opens connections; a connection runs SQL with arguments, control
// statements, and answers autocommit and interrupt directly. Failures are
// error records of the domain "SQLite" numbered with the extended result
// code.
//
// Every connection refuses ATTACH of a file (and so VACUUM INTO, which
// attaches its target) and extension loading: SQL that reaches a connection
// may come from a web page, and neither may escape the folder the host
// chose for the database.
#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#define EXPORT extern "C" __attribute__((visibility("default")))

using Word = uintptr_t;

namespace {

// Allocates the blocks that carry answers to the host; ruvo_sqlitecore_init can replace it.
void* (*hostMalloc)(size_t) = malloc;

// Tags that tell the two kinds of handle apart. kind must stay the first field of both structs,
// since conn() reads it through a Conn pointer before it knows what the handle is.
enum : uint32_t { kEngine = 0x454e4731, kConn = 0x434f4e31 };

// One shared object without state. Its tag makes conn() answer null, so close and release do
// nothing to it.
struct Engine {
  uint32_t kind = kEngine;
} theEngine;

// A connection. imu orders an interrupt against close: one that comes
// during or after close does nothing.
struct Conn {
  uint32_t kind = kConn;
  std::mutex imu;
  sqlite3* db = nullptr;
  std::map<std::string, sqlite3_stmt*, std::less<>> cache;  // single statements, reused

  // Taking db out under imu means an interrupt either finishes on a live connection or finds null.
  // A second call finds null too and returns.
  void closeDB() {
    sqlite3* d;
    {
      std::lock_guard lock(imu);
      d = db;
      db = nullptr;
    }
    if (!d) return;
    // The cached statements go before the connection: sqlite3_close_v2 keeps a connection alive in
    // the background while any of its statements is left.
    for (auto& [sql, st] : cache) sqlite3_finalize(st);
    cache.clear();
    sqlite3_close_v2(d);
  }
};

// ---- records ----

struct Reader {
  const uint8_t* p;
  size_t n;
  bool bad = false;
  // A short read sets bad and empties the reader, so later field reads fail as well and give
  // zeros. Callers can therefore read a whole record and test bad once. The copy by memcpy also
  // allows unaligned fields.
  bool take(void* out, size_t k) {
    if (n < k) {
      bad = true;
      n = 0;
      return false;
    }
    memcpy(out, p, k);
    p += k, n -= k;
    return true;
  }
  int64_t Int() {
    int64_t v = 0;
    take(&v, 8);
    return v;
  }
  double Float() {
    double v = 0;
    take(&v, 8);
    return v;
  }
  bool Bool() {
    uint8_t b = 0;
    take(&b, 1);
    return b != 0;
  }
  // The result points into the record and is valid only as long as the record is.
  std::string_view Str() {
    int64_t k = Int();
    // The sign is tested before the cast, as a negative length would turn into a huge unsigned
    // one.
    if (k < 0 || uint64_t(k) > n) {
      bad = true;
      n = 0;
      return {};
    }
    std::string_view s(reinterpret_cast<const char*>(p), size_t(k));
    p += k, n -= size_t(k);
    return s;
  }
};

struct Writer {
  std::string b;
  void put(const void* p, size_t k) { b.append(static_cast<const char*>(p), k); }
  void Int(int64_t v) { put(&v, 8); }
  void Float(double v) { put(&v, 8); }
  void Str(std::string_view s) {
    Int(int64_t(s.size()));
    b.append(s);
  }
};

// Lays out 8 bytes of status, 8 of payload length, then the payload, so 5 bytes of payload take a
// block of 21. Answers 0 when the allocation fails.
Word block(int64_t status, const std::string& payload) {
  auto* p = static_cast<uint8_t*>(hostMalloc(16 + payload.size()));
  if (!p) return 0;
  int64_t n = int64_t(payload.size());
  memcpy(p, &status, 8);
  memcpy(p + 8, &n, 8);
  if (n) memcpy(p + 16, payload.data(), payload.size());
  return reinterpret_cast<Word>(p);
}

// Status 1 marks an error, where answers carry 0. The order of the fields written here is the
// record format.
Word fail(int code, std::string_view message) {
  Writer w;
  w.b.push_back(0);  // a domain error
  w.Str("");
  w.Str("SQLite");
  w.Int(code);
  w.Str(message);
  return block(1, w.b);
}

// Prefers the connection's extended code and uses rc when it has none. Call it before anything
// else touches db, since later calls can replace the code and message.
Word failDB(sqlite3* db, int rc) { return fail(sqlite3_extended_errcode(db) ? sqlite3_extended_errcode(db) : rc, sqlite3_errmsg(db)); }

Word badRecord() { return fail(SQLITE_MISUSE, "malformed argument record"); }

struct Value {
  int64_t type = SQLITE_NULL, i = 0;
  double f = 0;
  std::string_view s;
};

// All five fields are present whatever the type, so the reader stays in step: the integer 7 is
// type 1, then 7, 0.0 and two empty strings, 40 bytes. Text and blob share s, chosen by the type.
Value readValue(Reader& r) {
  Value v;
  v.type = r.Int();
  v.i = r.Int();
  v.f = r.Float();
  v.s = r.Str();
  std::string_view blob = r.Str();
  if (v.type == SQLITE_BLOB) v.s = blob;
  return v;
}

int bindValue(sqlite3_stmt* st, int i, const Value& v) {
  switch (v.type) {
    case SQLITE_INTEGER: return sqlite3_bind_int64(st, i, v.i);
    case SQLITE_FLOAT: return sqlite3_bind_double(st, i, v.f);
    // SQLITE_TRANSIENT has SQLite copy the bytes, so a statement never refers to the caller's
    // record after the call.
    case SQLITE_TEXT: return sqlite3_bind_text64(st, i, v.s.data(), v.s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    case SQLITE_BLOB: return sqlite3_bind_blob64(st, i, v.s.data(), v.s.size(), SQLITE_TRANSIENT);
    default: return sqlite3_bind_null(st, i);
  }
}

void writeColumn(Writer& w, sqlite3_stmt* st, int c) {
  int t = sqlite3_column_type(st, c);
  int64_t i = 0;
  double f = 0;
  std::string_view s, b;
  switch (t) {
    case SQLITE_INTEGER: i = sqlite3_column_int64(st, c); break;
    case SQLITE_FLOAT: f = sqlite3_column_double(st, c); break;
    case SQLITE_TEXT:
      s = std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(st, c)), size_t(sqlite3_column_bytes(st, c)));
      break;
    case SQLITE_BLOB: {
      const void* p = sqlite3_column_blob(st, c);
      // SQLite gives a null pointer for an empty blob; the view gets a valid one instead.
      b = std::string_view(static_cast<const char*>(p ? p : ""), size_t(sqlite3_column_bytes(st, c)));
      break;
    }
    default: t = SQLITE_NULL;
  }
  // The same five fields in the same order as readValue takes them.
  w.Int(t);
  w.Int(i);
  w.Float(f);
  w.Str(s);
  w.Str(b);
}

// Refuses attaching a file (VACUUM INTO attaches its target too) and the
// extension loader, whatever the SQL.
int authorize(void*, int action, const char* a1, const char* a2, const char*, const char*) {
  // Only a private temporary database (an empty literal name) may attach;
  // a name given by a parameter or expression is not known here.
  if (action == SQLITE_ATTACH && !(a1 && *a1 == 0)) return SQLITE_DENY;
  // For a function call SQLite passes the name as the second argument; names are matched without
  // regard to case, as SQL does.
  if (action == SQLITE_FUNCTION && a2 && sqlite3_stricmp(a2, "load_extension") == 0) return SQLITE_DENY;
  return SQLITE_OK;
}

// Null for a zero handle or the engine's. The handle must not have been released, because its tag
// is read from memory.
Conn* conn(Word h) {
  auto* c = reinterpret_cast<Conn*>(h);
  return c && c->kind == kConn ? c : nullptr;
}

// Runs every statement of sql in order, each binding the next arguments.
// The answer's rows are those of the last statement that has columns.
Word run(Conn& c, std::string_view sql, const std::vector<Value>& args, bool wantRows) {
  sqlite3* db = c.db;
  if (!db) return fail(SQLITE_MISUSE, "connection is closed");
  // Reused across calls on this thread, so a call allocates little.
  static thread_local Writer rows;
  static thread_local std::vector<std::string> columns;
  // Both buffers outlive the call, so what the previous one left has to go first.
  rows.b.clear();
  columns.clear();
  int64_t nvalues = 0;
  // Runs on across statements: with an INSERT of two parameters followed by a SELECT of one, the
  // INSERT takes arguments 0 and 1 and the SELECT takes 2.
  size_t next = 0;
  const char* p = sql.data();
  const char* end = sql.data() + sql.size();
  bool single = true;
  while (p < end) {
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    bool cached = false;
    if (single) {
      // The key is the complete text, so only the first pass may look it up; a hit means the text
      // is one statement and tail is its end.
      if (auto it = c.cache.find(sql); it != c.cache.end()) {
        st = it->second;
        tail = end;
        cached = true;
      }
    }
    if (!st) {
      int rc = sqlite3_prepare_v3(db, p, int(end - p), SQLITE_PREPARE_PERSISTENT, &st, &tail);
      if (rc != SQLITE_OK) return failDB(db, rc);
      if (!st) break;  // only white space or comments were left
      // Cached only if the statement used up the whole text: "SELECT 1;" qualifies, "SELECT 1;
      // SELECT 2" does not. After 64 entries nothing more is added and nothing is evicted.
      if (single && tail == end && c.cache.size() < 64) {
        c.cache.emplace(std::string(sql), st);
        cached = true;
      }
    }
    single = false;
    struct Done {
      sqlite3_stmt* st;
      bool cached;
      ~Done() {
        // Runs on every way out of the pass. Resetting ends a cached statement's hold on the
        // database and clears its arguments for the next use. A failDB in a return statement is
        // evaluated before this, so it still sees the error.
        if (cached) {
          sqlite3_reset(st);
          sqlite3_clear_bindings(st);
        } else {
          sqlite3_finalize(st);
        }
      }
    } done{st, cached};
    // Counts the highest parameter index, so a name used twice takes one argument. Indexes start
    // at 1.
    int params = sqlite3_bind_parameter_count(st);
    for (int i = 1; i <= params; i++) {
      if (next >= args.size()) break;  // missing arguments stay null
      int rc = bindValue(st, i, args[next++]);
      if (rc != SQLITE_OK) return failDB(db, rc);
    }
    int ncol = sqlite3_column_count(st);
    // Each statement with columns replaces the rows of the one before; in INSERT, SELECT, UPDATE
    // the SELECT's rows survive.
    if (wantRows && ncol > 0) {
      columns.clear();
      rows.b.clear();
      nvalues = 0;
      for (int i = 0; i < ncol; i++) columns.emplace_back(sqlite3_column_name(st, i));
    }
    // Steps to the end even when no rows are wanted, so that the statement takes full effect.
    for (;;) {
      int rc = sqlite3_step(st);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return failDB(db, rc);
      if (wantRows && ncol > 0) {
        for (int i = 0; i < ncol; i++) writeColumn(rows, st, i);
        // Counts values, not rows: 3 rows of 2 columns give 6.
        nvalues += ncol;
      }
    }
    p = tail;
  }
  // Known only after every statement has taken its share, so the statements have already run when
  // this error is returned.
  if (next < args.size())
    return fail(SQLITE_RANGE, std::to_string(args.size()) + " arguments for " + std::to_string(next) + " parameters");
  static thread_local Writer w;
  w.b.clear();
  w.Int(sqlite3_changes64(db));
  w.Int(sqlite3_last_insert_rowid(db));
  w.Int(int64_t(columns.size()));
  for (const std::string& col : columns) w.Str(col);
  w.Int(nvalues);
  w.b += rows.b;
  return block(0, w.b);
}

}  // namespace

EXPORT Word ruvo_sqlitecore_init(Word, Word, Word m, Word) {
  if (m) hostMalloc = reinterpret_cast<void* (*)(size_t)>(m);
  return 0;
}

EXPORT Word ruvo_sqlitecore_new_Engine(Word, Word, Word, Word) {
  Writer w;
  w.Int(int64_t(reinterpret_cast<Word>(&theEngine)));
  return block(0, w.b);
}

EXPORT Word ruvo_sqlitecore_Engine_Version(Word, Word, Word, Word) {
  Writer w;
  w.Str(sqlite3_libversion());
  return block(0, w.b);
}

EXPORT Word ruvo_sqlitecore_Engine_Open(Word, Word rec, Word len, Word) {
  Reader r{reinterpret_cast<const uint8_t*>(rec), len};
  std::string path(r.Str());
  bool readOnly = r.Bool();
  int64_t timeout = r.Int();
  if (r.bad) return badRecord();
  // SQLITE_OPEN_NOMUTEX leaves out SQLite's own locking, so the host must not use one connection
  // from two threads at once; interrupt is the exception.
  int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) | SQLITE_OPEN_NOMUTEX |
              SQLITE_OPEN_EXRESCODE;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle holding the message, so it is read before the
    // close. Closing null does nothing.
    Word out = db ? failDB(db, rc) : fail(rc, sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    return out;
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  // Set before the handle is handed out, so every statement from the host is prepared under it.
  sqlite3_set_authorizer(db, authorize, nullptr);
  // Clamped to what an int holds: -5 becomes 0 and 3000000000 becomes 2147483647.
  sqlite3_busy_timeout(db, int(timeout < 0 ? 0 : timeout > INT32_MAX ? INT32_MAX : timeout));
  auto* c = new Conn;
  c->db = db;
  Writer w;
  w.Int(int64_t(reinterpret_cast<Word>(c)));
  return block(0, w.b);
}

EXPORT Word ruvo_sqlitecore_Conn_Run(Word h, Word rec, Word len, Word) {
  Conn* c = conn(h);
  if (!c) return fail(SQLITE_MISUSE, "not a connection");
  Reader r{reinterpret_cast<const uint8_t*>(rec), len};
  std::string_view sql = r.Str();
  int64_t n = r.Int();
  // Every value takes more than one byte, so a count above the bytes left cannot be true; refusing
  // it bounds the loop below.
  if (r.bad || n < 0 || uint64_t(n) > r.n) return badRecord();
  // Keeps its capacity between calls. The views inside point into this call's record, hence the
  // clear before each use.
  static thread_local std::vector<Value> args;
  args.clear();
  for (int64_t i = 0; i < n; i++) args.push_back(readValue(r));
  bool wantRows = r.Bool();
  if (r.bad) return badRecord();
  return run(*c, sql, args, wantRows);
}

EXPORT Word ruvo_sqlitecore_Conn_Control(Word h, Word rec, Word len, Word) {
  Conn* c = conn(h);
  if (!c) return fail(SQLITE_MISUSE, "not a connection");
  Reader r{reinterpret_cast<const uint8_t*>(rec), len};
  // Copied because sqlite3_exec needs a terminated string. Rows are dropped, as there is no
  // callback, and success answers 0 without a block.
  std::string sql(r.Str());
  if (r.bad) return badRecord();
  if (!c->db) return fail(SQLITE_MISUSE, "connection is closed");
  int rc = sqlite3_exec(c->db, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return failDB(c->db, rc);
  return 0;
}

EXPORT Word ruvo_sqlitecore_Conn_Autocommit_direct(Word h, Word, Word, Word) {
  Conn* c = conn(h);
  // A closed or foreign handle answers 1, as if no transaction were open.
  return c && c->db ? sqlite3_get_autocommit(c->db) : 1;
}

EXPORT Word ruvo_sqlitecore_Conn_Interrupt_direct(Word h, Word, Word, Word) {
  Conn* c = conn(h);
  if (!c) return 0;
  // Held across sqlite3_interrupt, so closeDB on another thread cannot close db in the middle of
  // it.
  std::lock_guard lock(c->imu);
  if (c->db) sqlite3_interrupt(c->db);
  return 0;
}

EXPORT Word ruvo_sqlitecore_close(Word h, Word, Word, Word) {
  // The Conn itself stays allocated, so later calls on the handle still answer that it is closed;
  // only release frees it.
  if (Conn* c = conn(h)) c->closeDB();
  return 0;
}

EXPORT void ruvo_sqlitecore_release(Word h) {
  if (Conn* c = conn(h)) {
    c->closeDB();
    delete c;
  }
}

EXPORT void ruvo_sqlitecore_cancel(Word) {}

EXPORT void ruvo_sqlitecore_resume(Word, Word blk) { free(reinterpret_cast<void*>(blk)); }
