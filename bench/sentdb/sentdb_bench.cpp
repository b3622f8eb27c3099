// The sent-message history over realistic prompts (20 to 2,000 characters,
// 50 sessions): Search at 10,000 rows (the bound after an open) and at
// 100,000 (one long run without reopening) for one long term, two long
// terms, a two-letter term, one letter and no term; Record; and Open pruning
// surplus rows. Each search runs over two databases of the same rows: one
// filled by Import, and one grown as in use, a Record at a time (at 10,000
// rows: 20,000 recorded, then pruned by an open; at 100,000: recorded in one
// run), whose index is written in many small pieces. In the same run, the
// same statements through the sqlite3 C API (prepared once, their rows
// checked as Search checks them), SQLite's FTS5 answering the search in one
// grouped statement, and the in-memory history's lower-cased substring scan.
// Each Search benchmark reports its median as the counter p50_ms, the
// median of the calling thread's CPU time as cpu_p50_ms, and the index's
// segments.
//
// Instruction counts: under callgrind only the measured calls are
// instrumented (building the databases runs uninstrumented), and the number
// of calls is printed at exit, so one benchmark at a time gives instructions
// per call = the total / that number:
//   valgrind --tool=callgrind --instr-atstart=no bench_sentdb
//     --benchmark_filter='^BM_Search/10000/1/1$' --benchmark_min_time=0.01
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <ctime>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

#include "base/os/file.h"
#include "internal/logic/sent_history.h"
#include "internal/store/sentdb/sentdb.h"
#include "ruvo/ffi/library.h"
#include "ruvo/launch.h"

namespace {

using nadro::store::sentdb::DB;
namespace sq = ruvo::plugins::sqlite;
using Lists = std::map<std::string, std::vector<std::string>>;

const char* const kWords[] = {
    "the",     "a",        "to",       "and",     "of",      "in",        "is",      "it",       "that",    "for",
    "please",  "fix",      "the",      "test",    "deploy",  "staging",   "build",   "error",    "function", "file",
    "refactor", "component", "update", "readme",  "add",     "remove",    "why",     "does",     "this",    "fail",
    "check",   "logs",     "server",   "client",  "request", "response",  "timeout", "database", "query",   "index",
    "migration", "branch", "commit",   "merge",   "review",  "pull",      "rebase",  "config",   "env",     "docker",
    "kubernetes", "api",   "endpoint", "token",   "cache",   "memory",    "leak",    "thread",   "async",   "await",
    "TypeError", "undefined", "null",  "crash",   "stack",   "trace",     "line",    "column",   "Привет",  "重构",
};

struct Corpus {
  Lists lists;                                          // by session
  std::vector<std::pair<std::string, std::string>> rows;  // in import order
  std::vector<std::pair<std::string, std::string>> sent;  // in the order sent
};

// A vocabulary of 3,000 made-up words used with Zipf frequencies, beside the
// common words: most long fragments a user types occur in few prompts.
const std::vector<std::string>& vocabulary() {
  static const std::vector<std::string> v = [] {
    std::mt19937 rng(7);
    std::vector<std::string> out;
    for (int i = 0; i < 3000; i++) {
      std::string w;
      for (size_t n = 4 + rng() % 7; n > 0; n--) w += char('a' + rng() % 26);
      out.push_back(w);
    }
    return out;
  }();
  return v;
}

Corpus makeCorpus(size_t n) {
  std::mt19937 rng(2026);
  Corpus c;
  std::lognormal_distribution<double> len(5.0, 1.0);  // median ~150 characters
  std::vector<double> zipf;
  for (size_t r = 1; r <= vocabulary().size(); r++) zipf.push_back(1.0 / double(r));
  std::discrete_distribution<size_t> rare(zipf.begin(), zipf.end());
  for (size_t i = 0; i < n; i++) {
    size_t want = std::clamp<size_t>(size_t(len(rng)), 20, 2000);
    std::string text;
    while (text.size() < want) {
      if (!text.empty()) text += rng() % 12 ? " " : "\n";
      if (rng() % 5 < 2) text += vocabulary()[rare(rng)];
      else text += kWords[rng() % std::size(kWords)];
      if (rng() % 40 == 0) text += std::to_string(rng() % 1000);
    }
    std::string session = "draft-" + std::to_string(rng() % 50);
    c.rows.emplace_back(session, text);
  }
  // Import inserts session by session, so the row order is that order.
  for (auto& [s, t] : c.rows) c.lists[s].push_back(t);
  c.sent = std::move(c.rows);
  c.rows.clear();
  for (auto& [s, texts] : c.lists)
    for (auto& t : texts) c.rows.emplace_back(s, t);
  return c;
}

std::string scratch() {
  // Never destroyed, so the exit handler that removes the folder can read it.
  static const std::string* dir = [] {
    auto* d = new std::string(*base::os::MkdirTemp("", "sentdb-bench"));
    std::atexit([] { (void)base::os::RemoveAll(scratch()); });
    return d;
  }();
  return *dir;
}

void useModuleBesideExecutable() {
  static bool done = [] {
    ruvo::ffi::SetHost(ruvo::ffi::Host{
        .resources = []() -> base::Result<std::string> { return base::Error::New("none"); },
        .executable = [] { return ruvo::launchRecord().exePath; },
        .workingDir = [] { return std::string(); },
        .packaged = [] { return true; },
    });
    return true;
  }();
  (void)done;
}

// One database of n rows, built once per size and way of filling; kept open
// (a long run).
struct Fixture {
  std::shared_ptr<DB> db;
  sqlite3* capi = nullptr;
  std::vector<std::pair<std::string, std::string>> rows;
  std::string path;
  int64_t segments = 0;  // of the index, once built
};

std::shared_ptr<DB> openOrDie(const std::string& path) {
  auto db = DB::Open(path);
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().Message().c_str());
    std::abort();
  }
  return *db;
}

int64_t scalar(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  int64_t v = -1;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    v = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  return v;
}

// grown: rows recorded one at a time, as the composer does; at kKeepRows
// rows twice as many are recorded and an open then prunes half of them.
Fixture& fixture(size_t n, bool grown) {
  static std::map<std::pair<size_t, bool>, std::unique_ptr<Fixture>> made;
  auto& f = made[{n, grown}];
  if (f) return *f;
  useModuleBesideExecutable();
  f = std::make_unique<Fixture>();
  f->path = scratch() + "/history-" + std::to_string(n) + (grown ? "-grown" : "") + ".db";
  std::filesystem::remove(f->path);
  f->db = openOrDie(f->path);
  bool prune = grown && n == size_t(nadro::store::sentdb::kKeepRows);
  Corpus c = makeCorpus(prune ? 2 * n : n);
  if (grown) {
    for (auto& [s, t] : c.sent) f->db->Record(s, t);
    if (prune) {
      (void)f->db->Close();
      f->db = openOrDie(f->path);
    }
  } else if (base::Error e = f->db->Import(c.lists)) {
    std::fprintf(stderr, "%s\n", e.Message().c_str());
    std::abort();
  }
  sqlite3_open_v2(f->path.c_str(), &f->capi, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_busy_timeout(f->capi, 5000);
  sqlite3_exec(f->capi, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
  // The rows as stored (the newest n when pruned), for the scan.
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(f->capi, "SELECT session, text FROM sent ORDER BY id", -1, &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW)
    f->rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                         reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
  sqlite3_finalize(st);
  if (f->rows.size() != n) {
    std::fprintf(stderr, "%zu rows, not %zu\n", f->rows.size(), n);
    std::abort();
  }
  f->segments = scalar(f->capi, "SELECT count(DISTINCT segid) FROM sent_fts_idx");
  return *f;
}

// "long": a made-up word of rank 50 (in about 2% of the prompts); "common":
// a common word (in about a third).
std::string query(int64_t i) {
  switch (i) {
    case 0: return vocabulary()[49];
    case 1: return vocabulary()[49] + " " + vocabulary()[9];
    case 2: return "deploy";
    case 3: return "deploy staging";
    case 4: return "de";
    case 5: return "e";
    default: return "";
  }
}
const char* const kNames[] = {"long", "two_long", "long_common", "two_long_common", "two_letters", "one_letter", "empty"};

// This thread's CPU time in milliseconds: on a busy machine it leaves out
// the time the thread waited for a processor (work on other threads, as
// the plug-in may do, is not in it).
double threadMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

Fixture& searchFixture(benchmark::State& state) {
  Fixture& f = fixture(size_t(state.range(0)), state.range(2) != 0);
  state.SetLabel(std::string(kNames[state.range(1)]) + (state.range(2) ? " grown" : " imported"));
  state.counters["segments"] = double(f.segments);
  return f;
}

// Counts a call measured under callgrind; the count is printed at exit.
void countMeasuredCall() {
  static size_t calls = [] {
    std::atexit([] { std::fprintf(stderr, "measured calls: %zu\n", calls); });
    return size_t(0);
  }();
  calls++;
}

template <class F>
void timed(benchmark::State& state, F&& run) {
  std::vector<double> ms, cpu;
  size_t found = 0;
  bool counting = RUNNING_ON_VALGRIND;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    double c0 = threadMs();
    if (counting) {
      countMeasuredCall();
      CALLGRIND_START_INSTRUMENTATION;
    }
    found = run();
    if (counting) CALLGRIND_STOP_INSTRUMENTATION;
    cpu.push_back(threadMs() - c0);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  std::sort(cpu.begin(), cpu.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["cpu_p50_ms"] = cpu[cpu.size() / 2];
  state.counters["results"] = double(found);
}

void BM_Search(benchmark::State& state) {
  Fixture& f = searchFixture(state);
  std::string q = query(state.range(1));
  timed(state, [&] { return f.db->Search("draft-7", q).size(); });
}

void BM_SearchCAPI(benchmark::State& state) {
  Fixture& f = searchFixture(state);
  std::string q = query(state.range(1));
  auto st = nadro::store::sentdb::BuildSearch("draft-7", q);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(f.capi, st.SQL.c_str(), -1, &stmt, nullptr) != SQLITE_OK) std::abort();
  timed(state, [&] {
    sqlite3_reset(stmt);
    int i = 1;
    for (auto& a : st.Args) {
      if (auto* s = std::get_if<std::string>(&a)) sqlite3_bind_text(stmt, i, s->data(), int(s->size()), SQLITE_STATIC);
      else sqlite3_bind_int64(stmt, i, std::get<int64_t>(a));
      i++;
    }
    std::vector<std::string> out;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::string_view text(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                            size_t(sqlite3_column_bytes(stmt, 0)));
      if (st.Matches(text)) out.emplace_back(text);
    }
    return out.size();
  });
  sqlite3_finalize(stmt);
}

// The outside reference: SQLite's FTS5 trigram index answering the search
// in one statement over the same rows (matches through the index, grouped by
// text, ranked, the first 100), through the C API, prepared once.
void BM_SearchFTS5(benchmark::State& state) {
  Fixture& f = searchFixture(state);
  std::string q = query(state.range(1));
  std::string match, like;
  std::vector<std::string> likes;
  for (const std::string& t : nadro::logic::SearchTerms(q)) {
    if (t.size() >= 3) {
      match += (match.empty() ? "\"" : " \"") + t + "\"";
    } else {
      likes.push_back("%" + t + "%");
      like += " AND s.text LIKE ?";
    }
  }
  std::string sql = "SELECT s.text, MAX(CASE WHEN s.session = ? THEN s.id END) AS own, MAX(s.id) AS last FROM sent s "
                    "WHERE 1" + like + (match.empty() ? "" : " AND s.id IN (SELECT rowid FROM sent_fts WHERE sent_fts MATCH ?)") +
                    " GROUP BY s.text ORDER BY own IS NULL, own DESC, last DESC LIMIT 100";
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(f.capi, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) std::abort();
  timed(state, [&] {
    sqlite3_reset(stmt);
    int i = 1;
    sqlite3_bind_text(stmt, i++, "draft-7", -1, SQLITE_STATIC);
    for (auto& l : likes) sqlite3_bind_text(stmt, i++, l.data(), int(l.size()), SQLITE_STATIC);
    if (!match.empty()) sqlite3_bind_text(stmt, i++, match.data(), int(match.size()), SQLITE_STATIC);
    std::vector<std::string> out;
    while (sqlite3_step(stmt) == SQLITE_ROW)
      out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), size_t(sqlite3_column_bytes(stmt, 0)));
    return out.size();
  });
  sqlite3_finalize(stmt);
}

void BM_SearchScan(benchmark::State& state) {
  Fixture& f = searchFixture(state);
  std::string q = query(state.range(1));
  // Every row lower-cased and searched for every term, as a LIKE scan would.
  auto terms = nadro::logic::SearchTerms(q);
  timed(state, [&] {
    size_t found = 0;
    for (const auto& [s, t] : f.rows) found += nadro::logic::MatchesTerms(t, terms);
    return found;
  });
}

void searchArgs(benchmark::internal::Benchmark* b) {
  for (int64_t rows : {10000, 100000})
    for (int64_t grown : {0, 1})
      for (int64_t q = 0; q < 7; q++) b->Args({rows, q, grown});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Search)->Apply(searchArgs);
BENCHMARK(BM_SearchCAPI)->Apply(searchArgs);
BENCHMARK(BM_SearchFTS5)->Apply(searchArgs);
BENCHMARK(BM_SearchScan)->Apply(searchArgs);

void BM_Record(benchmark::State& state) {
  Fixture& f = fixture(10000, false);
  int i = 0;
  timed(state, [&] {
    f.db->Record("draft-9", "a new prompt to remember, number " + std::to_string(i++));
    return size_t(1);
  });
}
BENCHMARK(BM_Record)->Unit(benchmark::kMicrosecond);

void BM_RecordCAPI(benchmark::State& state) {
  Fixture& f = fixture(10000, false);
  sqlite3_stmt *last = nullptr, *ins = nullptr;
  sqlite3_prepare_v2(f.capi, "SELECT text FROM sent WHERE session = ? ORDER BY id DESC LIMIT 1", -1, &last, nullptr);
  sqlite3_prepare_v2(f.capi, "INSERT INTO sent(session, text, sent_at) VALUES (?, ?, ?)", -1, &ins, nullptr);
  int i = 0;
  timed(state, [&] {
    std::string text = "a C API prompt to remember, number " + std::to_string(i++);
    sqlite3_reset(last);
    sqlite3_bind_text(last, 1, "draft-9", -1, SQLITE_STATIC);
    bool same = sqlite3_step(last) == SQLITE_ROW &&
                text == reinterpret_cast<const char*>(sqlite3_column_text(last, 0));
    sqlite3_reset(last);
    if (!same) {
      sqlite3_reset(ins);
      sqlite3_bind_text(ins, 1, "draft-9", -1, SQLITE_STATIC);
      sqlite3_bind_text(ins, 2, text.data(), int(text.size()), SQLITE_STATIC);
      sqlite3_bind_int64(ins, 3, 1);
      if (sqlite3_step(ins) != SQLITE_DONE) std::abort();
    }
    return size_t(1);
  });
  sqlite3_finalize(last);
  sqlite3_finalize(ins);
}
BENCHMARK(BM_RecordCAPI)->Unit(benchmark::kMicrosecond);

// Open of a file with kKeepRows + surplus rows: the schema statements and the
// prune. The file is copied back from a template before each open.
std::string pruneTemplate(int64_t surplus) {
  std::string path = scratch() + "/prune-" + std::to_string(surplus) + ".db";
  if (std::filesystem::exists(path)) return path;
  useModuleBesideExecutable();
  auto db = DB::Open(path);
  if (!db) std::abort();
  Corpus c = makeCorpus(size_t(nadro::store::sentdb::kKeepRows + surplus));
  if ((*db)->Import(c.lists)) std::abort();
  (*db)->Close();
  return path;
}

void BM_OpenPrune(benchmark::State& state) {
  std::string tmpl = pruneTemplate(state.range(0));
  std::string path = scratch() + "/prune-run.db";
  std::vector<double> ms;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::copy_file(tmpl, path, std::filesystem::copy_options::overwrite_existing);
    state.ResumeTiming();
    auto t0 = std::chrono::steady_clock::now();
    auto db = DB::Open(path);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    state.PauseTiming();
    if (!db) std::abort();
    (*db)->Close();
    state.ResumeTiming();
  }
  std::sort(ms.begin(), ms.end());
  state.counters["p50_ms"] = ms[ms.size() / 2];
}
BENCHMARK(BM_OpenPrune)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenPrune)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenPrune)->Arg(90000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_OpenPruneCAPI(benchmark::State& state) {
  std::string tmpl = pruneTemplate(state.range(0));
  std::string path = scratch() + "/prune-capi.db";
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::copy_file(tmpl, path, std::filesystem::copy_options::overwrite_existing);
    state.ResumeTiming();
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "DELETE FROM sent WHERE id <= (SELECT id FROM sent ORDER BY id DESC LIMIT 1 OFFSET ?)", -1,
                       &st, nullptr);
    sqlite3_bind_int64(st, 1, nadro::store::sentdb::kKeepRows);
    if (sqlite3_step(st) != SQLITE_DONE) std::abort();
    sqlite3_finalize(st);
    state.PauseTiming();
    sqlite3_close(db);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_OpenPruneCAPI)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenPruneCAPI)->Arg(90000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
