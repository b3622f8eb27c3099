// A point SELECT and a one-row INSERT through the plug-in (DB::Query and
// DB::Execute, over the native module) against the sqlite3 C API with a
// prepared statement reused, on the same kind of file in the same run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "base/os/file.h"
#include "ruvo/ffi/library.h"
#include "ruvo/launch.h"
#include "ruvo/plugins/sqlite/db.h"

namespace {

using namespace ruvo::plugins::sqlite;

// Times four benchmarks, each on its own database file in one shared temporary directory. Both
// sides start from openCAPI, which creates the tables and fills t, so the plug-in and the C API
// work on the same schema and rows. The selects read t, while the inserts append to w. The
// benchmark library may call a function several times to settle its iteration count, so the set-up
// has to work on a file that already exists.
constexpr int kRows = 1000;
const char* kSetup =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;"
    "CREATE TABLE IF NOT EXISTS t(id INTEGER PRIMARY KEY, v TEXT);"
    "CREATE TABLE IF NOT EXISTS w(id INTEGER PRIMARY KEY, v TEXT)";

std::string scratch() {
  static std::string dir = *base::os::MkdirTemp("", "sqlite-bench");
  return dir;
}

// One transaction covers all the inserts, which would otherwise commit one by one. OR REPLACE
// keeps ids 1 to 1000 without key conflicts when the file was filled before.
void fill(sqlite3* db) {
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  for (int i = 1; i <= kRows; i++) {
    std::string sql = "INSERT OR REPLACE INTO t VALUES(" + std::to_string(i) + ", 'value " + std::to_string(i) + "')";
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

sqlite3* openCAPI(const std::string& name) {
  sqlite3* db = nullptr;
  sqlite3_open((scratch() + "/" + name).c_str(), &db);
  sqlite3_exec(db, kSetup, nullptr, nullptr, nullptr);
  fill(db);
  return db;
}

std::shared_ptr<DB> openPlugin(const std::string& name) {
  ruvo::ffi::SetHost(ruvo::ffi::Host{
      .resources = []() -> base::Result<std::string> { return base::Error::New("none"); },
      .executable = [] { return ruvo::launchRecord().exePath; },
      .workingDir = [] { return std::string(); },
      .packaged = [] { return true; },
  });
  sqlite3_close(openCAPI(name));
  auto db = DB::Open(base::Context::Background(), scratch() + "/" + name, false, std::chrono::nanoseconds(0));
  if (!db) {
    fprintf(stderr, "%s\n", db.error().Message().c_str());
    std::abort();
  }
  // WAL mode is stored in the file, but synchronous belongs to a connection, so the value openCAPI
  // set ended with its close.
  if (auto r = (*db)->Execute(base::Context::Background(), "PRAGMA synchronous=OFF"); !r) {
    fprintf(stderr, "%s\n", r.error().Message().c_str());
    std::abort();
  }
  return *db;
}

void BM_PointSelect_Plugin(benchmark::State& state) {
  auto db = openPlugin("select-plugin.db");
  auto bg = base::Context::Background();
  int64_t id = 1;
  for (auto _ : state) {
    auto rows = db->Query(bg, "SELECT v FROM t WHERE id = ?", {id});
    benchmark::DoNotOptimize(rows);
    // Ids wrap within 1 to kRows: 999 gives 1000, then 1000 gives 1, so each lookup has a row to
    // find.
    id = id % kRows + 1;
  }
}
BENCHMARK(BM_PointSelect_Plugin);

void BM_PointSelect_CAPI(benchmark::State& state) {
  sqlite3* db = openCAPI("select-capi.db");
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT v FROM t WHERE id = ?", -1, &st, nullptr);
  int64_t id = 1;
  for (auto _ : state) {
    sqlite3_bind_int64(st, 1, id);
    while (sqlite3_step(st) == SQLITE_ROW) {
      // The column's memory is valid only until the next step or reset, hence the copy.
      std::string v(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), size_t(sqlite3_column_bytes(st, 0)));
      benchmark::DoNotOptimize(v);
    }
    // A stepped statement must be reset before it takes a new binding.
    sqlite3_reset(st);
    id = id % kRows + 1;
  }
  // sqlite3_close refuses with SQLITE_BUSY while a statement is still open, so finalize comes
  // first.
  sqlite3_finalize(st);
  sqlite3_close(db);
}
BENCHMARK(BM_PointSelect_CAPI);

void BM_Insert_Plugin(benchmark::State& state) {
  auto db = openPlugin("insert-plugin.db");
  auto bg = base::Context::Background();
  for (auto _ : state) {
    auto r = db->Execute(bg, "INSERT INTO w(v) VALUES(?)", {std::string("a sent message")});
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Insert_Plugin);

void BM_Insert_CAPI(benchmark::State& state) {
  sqlite3* db = openCAPI("insert-capi.db");
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO w(v) VALUES(?)", -1, &st, nullptr);
  for (auto _ : state) {
    sqlite3_bind_text(st, 1, "a sent message", -1, SQLITE_TRANSIENT);
    benchmark::DoNotOptimize(sqlite3_step(st));
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
}
BENCHMARK(BM_Insert_CAPI);

}  // namespace
