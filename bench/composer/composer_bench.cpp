// One keystroke in the composer's history search (Ctrl+R) over 10,000 sent
// messages in a real history.db: the search and one build of the composer
// with its panel in a headless window. In the same run, the same FTS5 query
// through the sqlite3 C API (prepared once), as bench/sentdb does, and the
// search's plain statement the same way. Each
// benchmark reports its median as the counter p50_ms.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>

#include "base/os/file.h"
#include "base/update_runner.h"
#include "internal/screens/composer/composer.h"
#include "internal/store/sentdb/sentdb.h"
#include "ruvo/ffi/library.h"
#include "ruvo/launch.h"
#include "ruvo/ui/headless.h"

namespace {

namespace ui = ruvo::ui;
using nadro::store::sentdb::DB;

// The second word of each message on is drawn from the same list as the first, and "deploy" is
// among them, so the queries in kQueries find matches in the corpus.
const char* const kWords[] = {"please", "fix", "the", "test", "deploy", "staging", "build", "error", "function",
                              "file", "refactor", "component", "update", "readme", "add", "remove", "why",
                              "does", "this", "fail", "check", "logs", "server", "client", "request", "timeout"};

// Builds n messages spread over the keys "draft-0" to "draft-49", about 200 per key for n =
// 10,000. The fixed seed gives the same corpus on each run of one build.
std::map<std::string, std::vector<std::string>> corpus(size_t n) {
  std::mt19937 rng(2026);
  // The median length is e^5, about 148 characters, with a long tail of larger messages.
  std::lognormal_distribution<double> len(5.0, 1.0);
  std::map<std::string, std::vector<std::string>> lists;
  for (size_t i = 0; i < n; i++) {
    // This bounds the target, not the result: the loop below stops after the word that reaches it,
    // so a text can end somewhat over 2000.
    size_t want = std::clamp<size_t>(size_t(len(rng)), 20, 2000);
    std::string text;
    while (text.size() < want) {
      if (!text.empty()) text += rng() % 12 ? " " : "\n";
      text += kWords[rng() % std::size(kWords)];
      // The number is glued to the word, as in "deploy417".
      if (rng() % 20 == 0) text += std::to_string(rng() % 1000);
    }
    lists["draft-" + std::to_string(rng() % 50)].push_back(text);
  }
  return lists;
}

// Two connections to one database file: db serves the composer, capi the raw sqlite3 statements.
struct Fixture {
  std::string dir, path;
  std::shared_ptr<DB> db;
  sqlite3* capi = nullptr;
};

// Built by the first benchmark that asks, before its timed loop, then shared by the rest. The
// object is never deleted, so the exit handler can still read dir from it.
Fixture& fixture() {
  static Fixture* f = [] {
    ruvo::ffi::SetHost(ruvo::ffi::Host{
        .resources = []() -> base::Result<std::string> { return base::Error::New("none"); },
        .executable = [] { return ruvo::launchRecord().exePath; },
        .workingDir = [] { return std::string(); },
        .packaged = [] { return true; },
    });
    auto* x = new Fixture;
    x->dir = *base::os::MkdirTemp("", "composer-bench");
    x->path = x->dir + "/history.db";
    auto db = DB::Open(x->path);
    if (!db) {
      std::fprintf(stderr, "%s\n", db.error().Message().c_str());
      std::abort();
    }
    x->db = *db;
    if (base::Error e = x->db->Import(corpus(10000))) {
      std::fprintf(stderr, "%s\n", e.Message().c_str());
      std::abort();
    }
    // No SQLITE_OPEN_CREATE here, so the file must already exist: DB::Open and the import come
    // first.
    sqlite3_open_v2(x->path.c_str(), &x->capi, SQLITE_OPEN_READWRITE, nullptr);
    std::atexit([] { (void)base::os::RemoveAll(fixture().dir); });
    return x;
  }();
  return *f;
}

// The query typed so far, alternating so every keystroke searches anew.
const char* const kQueries[] = {"deploy", "deploy s"};

// Passes run a counter that starts at 0 on each call, which callers take modulo 2 to choose the
// query. Storing the sample falls outside the measured span.
template <class F>
void timed(benchmark::State& state, F&& run) {
  std::vector<double> ms;
  int64_t i = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    run(i++);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  // The upper middle for an even count: index 2 of both 4 and 5 samples.
  state.counters["p50_ms"] = ms[ms.size() / 2];
}

void BM_HistorySearchKeystroke(benchmark::State& state) {
  Fixture& f = fixture();
  auto runner = base::UpdateRunner([](std::function<void()>) {});
  nadro::screens::composer::Options o;
  o.Runner = runner.get();
  o.History = f.db;
  o.Send = [](const base::Context&, const nadro::screens::composer::Message&) { return base::Error(); };
  nadro::screens::composer::Composer c(o);
  // One of the corpus's keys, so this session has sent messages of its own; the two C API
  // benchmarks search for the same key.
  c.SetDraftKey("draft-7");
  c.openHistorySearch();
  // The tester's callback holds c by reference, so c is declared first and destroyed last.
  auto t = ui::NewTester([&](ui::Context& ctx) { c.View(ctx); }, 700, 600);
  // Lets the opening frames finish before timing starts.
  t->settle();
  timed(state, [&](int64_t i) {
    c.setSearchQuery(kQueries[i % 2]);
    t->Frame();
  });
  // Counts the matches of the last query run: "deploy" after an odd number of iterations, "deploy
  // s" after an even one.
  state.counters["matches"] = double(c.HistoryMatches().size());
}

void BM_SearchCAPI(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<sqlite3_stmt*> stmts;
  // Kept beside stmts, index for index, because the bindings below are SQLITE_STATIC: sqlite3
  // reads these strings in place, so they must outlive the runs.
  std::vector<nadro::store::sentdb::SearchStatement> built;
  for (const char* q : kQueries) {
    built.push_back(nadro::store::sentdb::BuildSearch("draft-7", q));
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(f.capi, built.back().SQL.c_str(), -1, &s, nullptr) != SQLITE_OK) std::abort();
    stmts.push_back(s);
  }
  timed(state, [&](int64_t i) {
    sqlite3_stmt* stmt = stmts[size_t(i % 2)];
    // A statement that has been stepped must be reset before its parameters can be bound again.
    sqlite3_reset(stmt);
    int k = 1;
    for (auto& a : built[size_t(i % 2)].Args) {
      if (auto* s = std::get_if<std::string>(&a))
        sqlite3_bind_text(stmt, k, s->data(), int(s->size()), SQLITE_STATIC);
      else
        sqlite3_bind_int64(stmt, k, std::get<int64_t>(a));
      k++;
    }
    std::vector<std::string> out;
    while (sqlite3_step(stmt) == SQLITE_ROW)
      out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                       size_t(sqlite3_column_bytes(stmt, 0)));
    benchmark::DoNotOptimize(out);
  });
  for (auto* s : stmts) sqlite3_finalize(s);
}

// The plain statement of the search (every match grouped by text and
// ranked), through the C API: what the composer's search would cost without
// the split into the session's rows and the other sessions' newest.
void BM_PlainStatementCAPI(benchmark::State& state) {
  Fixture& f = fixture();
  // In the order of kQueries. own is NULL for a text this session never sent, and "own IS NULL"
  // sorts 0 before 1: a text with own 40 and last 90 precedes one with no own and last 95.
  const char* sql[] = {
      "SELECT s.text, MAX(CASE WHEN s.session = ?1 THEN s.id END) AS own, MAX(s.id) AS last FROM sent s WHERE "
      "s.id IN (SELECT rowid FROM sent_fts WHERE sent_fts MATCH '\"deploy\"') GROUP BY s.text "
      "ORDER BY own IS NULL, own DESC, last DESC LIMIT 100",
      "SELECT s.text, MAX(CASE WHEN s.session = ?1 THEN s.id END) AS own, MAX(s.id) AS last FROM sent s WHERE "
      "s.text LIKE '%s%' ESCAPE '\\' AND s.id IN (SELECT rowid FROM sent_fts WHERE sent_fts MATCH '\"deploy\"') "
      "GROUP BY s.text ORDER BY own IS NULL, own DESC, last DESC LIMIT 100"};
  std::vector<sqlite3_stmt*> stmts;
  for (const char* q : sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(f.capi, q, -1, &s, nullptr) != SQLITE_OK) std::abort();
    stmts.push_back(s);
  }
  timed(state, [&](int64_t i) {
    sqlite3_stmt* stmt = stmts[size_t(i % 2)];
    sqlite3_reset(stmt);
    sqlite3_bind_text(stmt, 1, "draft-7", -1, SQLITE_STATIC);
    std::vector<std::string> out;
    while (sqlite3_step(stmt) == SQLITE_ROW)
      out.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                       size_t(sqlite3_column_bytes(stmt, 0)));
    benchmark::DoNotOptimize(out);
  });
  // The connection stays open in the fixture, so each call has to release the statements it
  // prepared.
  for (auto* s : stmts) sqlite3_finalize(s);
}

BENCHMARK(BM_HistorySearchKeystroke)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchCAPI)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainStatementCAPI)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
