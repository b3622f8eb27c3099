/*
 * Checks the handle at two levels. Conversions, path checks, the cached engine outcome and the
 * splitting of rows run without SQLite, with fakes installed through SetEngineFactory. Tests on
 * the RealModule fixture use real database files for values, result codes, rollback, cancellation
 * and closing. The engine factory is shared by the whole process, so a test that replaces it puts
 * the default back before it returns.
 */
#include "ruvo/plugins/sqlite/db.h"

#include <gtest/gtest.h>

#include <thread>

#include "ruvo/plugins/sqlite/testing.h"

namespace ruvo::plugins::sqlite {
namespace {

using namespace std::chrono_literals;
using testutil::RealModule;

// Covers each branch: the default, rounding up to 1, no waiting, truncation, a plain value and the
// cap. Thirty days are 2592000000 ms, above the largest C int, so they come back as 2147483647.
TEST(BusyTimeout, Millis) {
  struct Case {
    std::chrono::nanoseconds in;
    int64_t want;
  } cases[] = {{0ns, 5000}, {500us, 1}, {-1s, 0}, {1500us, 1}, {3s, 3000}, {std::chrono::hours(24 * 30), 2147483647}};
  for (const Case& c : cases) EXPECT_EQ(BusyTimeoutMillis(c.in), c.want) << c.in.count();
}

// The range cases sit in pairs on both sides of the limit: -2^63 passes and 2^63 fails as JSON
// numbers, INT64_MAX passes and 2^63 fails as uint64_t.
TEST(ToValue, HostValues) {
  using T = sqlitecore::Type;
  struct Case {
    Arg in;
    // Empty means the conversion must succeed. "?" means it must fail with a message that isn't
    // compared, because the text comes from the number parser or the finite check and not from a
    // fixed rule here.
    std::string err;
    // Compared only on success; failing rows carry Null as filler.
    T type;
  } cases[] = {
      {std::monostate{}, "", T::Null},
      {Bytes{}, "", T::Blob},
      {base::json::Number{"-9223372036854775808"}, "", T::Integer},
      {base::json::Number{"9223372036854775808"}, "integer exceeds SQLite's signed 64-bit range", T::Null},
      {base::json::Number{"1.5e3"}, "", T::Float},
      {base::json::Number{"1e400"}, "?", T::Null},
      {true, "", T::Integer},
      {int8_t(-3), "", T::Integer},
      {uint64_t(1) << 63, "integer exceeds SQLite's signed 64-bit range", T::Null},
      {uint64_t(INT64_MAX), "", T::Integer},
      {float(1.25f), "", T::Float},
      {std::nan(""), "number must be finite", T::Null},
      {-HUGE_VAL, "number must be finite", T::Null},
      {std::string("ok"), "", T::Text},
      {std::string("\xff"), "text must be UTF-8 and fit in a C int", T::Null},
  };
  for (const Case& c : cases) {
    auto v = ToValue(c.in);
    if (c.err.empty()) {
      // The printed index is the variant alternative and not the row, so the four JSON numbers all
      // show 2.
      ASSERT_TRUE(v.ok()) << c.in.index() << ": " << v.error().Message();
      EXPECT_EQ(v->Type, c.type) << c.in.index();
    } else {
      ASSERT_FALSE(v.ok()) << c.in.index();
      if (c.err != "?") { EXPECT_EQ(v.error().Message(), c.err); }
    }
  }
  EXPECT_EQ(ToValue(true)->Int, 1);
  // 1.25 is exact in binary, so widening from float to double leaves it equal.
  EXPECT_EQ(ToValue(float(1.25f))->Real, 1.25);
}

// A connection double that records control statements and answers a set
// outcome.
struct FakeConn : sqlitecore::Conn {
  // Transaction sends BEGIN, COMMIT and ROLLBACK through Control, so an empty list shows that none
  // was started.
  std::vector<std::string> controls;
  sqlitecore::Outcome outcome;
  // Ignores the SQL and the arguments and returns a copy, so the same outcome can be read by
  // several queries.
  base::Result<sqlitecore::Outcome> Run(const std::string&, const std::vector<sqlitecore::Value>&, bool) override {
    return outcome;
  }
  base::Error Control(const std::string& sql) override {
    controls.push_back(sql);
    return {};
  }
  bool Autocommit() override { return true; }
  void Interrupt() override {}
  base::Error Close() override { return {}; }
  native::Object NativeObject() const override { return {}; }
};

// Hands out whatever conn holds at the time of the call. A null pointer counts as a successful
// open with no connection, not as an error.
struct FakeEngine : sqlitecore::Engine {
  std::shared_ptr<sqlitecore::Conn> conn;
  // Path, read-only flag and time-out in milliseconds, as they arrive after DB::Open has converted
  // them.
  std::vector<std::tuple<std::string, bool, int64_t>> opens;
  base::Result<std::shared_ptr<sqlitecore::Conn>> Open(const std::string& p, bool ro, int64_t t) override {
    opens.emplace_back(p, ro, t);
    return conn;
  }
  std::string Version() override { return "fake"; }
  native::Object NativeObject() const override { return {}; }
};

// The counter made shows when the factory runs: not at all for a bad path, and once for two opens,
// since the failure is remembered.
TEST(Open, ChecksThePathFirstAndKeepsTheEngineOutcome) {
  int made = 0;
  base::Error broken = base::Error::New("no engine");
  SetEngineFactory([&]() -> base::Result<std::shared_ptr<sqlitecore::Engine>> {
    made++;
    return broken;
  });
  auto bg = base::Context::Background();
  // The explicit length 3 keeps the NUL inside the string; without it the literal would end after
  // "a". The byte 0xff never occurs in UTF-8.
  for (std::string p : {std::string(), std::string("a\0b", 3), std::string("\xff")}) {
    auto db = DB::Open(bg, p, false, 0ns);
    ASSERT_FALSE(db.ok());
    EXPECT_EQ(db.error().Message(), "sqlite: database path must be nonempty UTF-8 without NUL");
  }
  EXPECT_EQ(made, 0);
  EXPECT_EQ(DB::Open(bg, "x.db", false, 0ns).error(), broken);
  EXPECT_EQ(DB::Open(bg, "x.db", false, 0ns).error(), broken);
  EXPECT_EQ(made, 1);

  // The remembered engine failure is still in place here, so getting Canceled proves that the
  // context is looked at before the engine.
  auto [ctx, cancel] = base::WithCancel(bg);
  cancel();
  EXPECT_EQ(DB::Open(ctx, "x.db", false, 0ns).error(), base::Canceled);
  // The factory refers to locals of this test, so it has to go before they do. This also drops the
  // remembered failure, which later tests would otherwise get.
  SetEngineFactory(nullptr);
}

// Needs no SQLite: the fakes supply outcomes that a real statement wouldn't give, such as a value
// count that doesn't fill the last row.
TEST(DBWithFakes, RowsTransactionsAndHandleZero) {
  auto eng = std::make_shared<FakeEngine>();
  auto conn = std::make_shared<FakeConn>();
  using sqlitecore::Type;
  conn->outcome.Columns = {"a", "b"};
  // Values 0 to 4 over two columns, with value 1 then swapped for an empty blob: the rows are (0,
  // blob) and (2, 3), and 4 is left over.
  for (int i = 0; i < 5; i++) conn->outcome.Values.push_back({.Type = Type::Integer, .Int = i});
  conn->outcome.Values[1] = {.Type = Type::Blob};
  eng->conn = conn;
  SetEngineFactory([&]() -> base::Result<std::shared_ptr<sqlitecore::Engine>> { return {eng}; });
  auto bg = base::Context::Background();
  auto db = DB::Open(bg, "f.db", true, 500us);
  ASSERT_TRUE(db.ok());
  // 500 microseconds reach the engine as 1 ms, not as 0.
  EXPECT_EQ(eng->opens[0], std::make_tuple(std::string("f.db"), true, int64_t(1)));
  auto rows = (*db)->Query(bg, "SELECT");
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->Values.size(), 2u);  // the fifth value is dropped
  EXPECT_EQ(std::get<int64_t>(rows->Values[1][1]), 3);
  EXPECT_EQ(std::get<Bytes>(rows->Values[0][1]), Bytes{});  // empty blob, not null

  auto none = (*db)->Transaction(bg, {});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  EXPECT_TRUE(conn->controls.empty());

  // The first argument is fine, so the number in the message shows that parameters are counted
  // from 1.
  auto bad = (*db)->Execute(bg, "INSERT", {std::string("ok"), uint64_t(1) << 63});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(), "sqlite: parameter 2: integer exceeds SQLite's signed 64-bit range");
  // The length 2 makes the NUL part of the SQL text.
  EXPECT_EQ((*db)->Execute(bg, std::string("a\0", 2)).error().Message(),
            "sqlite: SQL must be UTF-8 without NUL and fit in a C int");

  // Affects only the next Open; db holds its own reference to the fake connection.
  eng->conn = nullptr;  // the module answered handle 0
  auto zero = DB::Open(bg, "z.db", false, 0ns);
  ASSERT_TRUE(zero.ok());
  // Open succeeded, but operation finds no connection and answers as for a closed database.
  EXPECT_EQ((*zero)->Execute(bg, "SELECT 1").error(), ErrClosed());
  SetEngineFactory(nullptr);
}

TEST_F(RealModule, RoundTripOfValuesAndStatementsInOrder) {
  auto db = open("v.db");
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->Execute(bg, "CREATE TABLE t(i INTEGER, r REAL, s TEXT, b BLOB, n)").ok());
  // 2^53 + 1 is the first positive integer a double can't hold, so a detour through floating point
  // would change it.
  int64_t big = (int64_t(1) << 53) + 1;
  auto ins = db->Execute(bg, "INSERT INTO t VALUES(?, ?, ?, ?, ?)",
                         {big, 0.1, std::string("héllo"), Bytes{0, 255}, std::monostate{}});
  ASSERT_TRUE(ins.ok()) << ins.error().Message();
  EXPECT_EQ(ins->Changes, 1);
  EXPECT_EQ(ins->LastInsertID, 1);
  auto rows = db->Query(bg, "SELECT * FROM t");
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(rows->Columns, (std::vector<std::string>{"i", "r", "s", "b", "n"}));
  ASSERT_EQ(rows->Values.size(), 1u);
  const auto& r = rows->Values[0];
  EXPECT_EQ(std::get<int64_t>(r[0]), big);
  EXPECT_EQ(std::get<double>(r[1]), 0.1);
  EXPECT_EQ(std::get<std::string>(r[2]), "héllo");
  EXPECT_EQ(std::get<Bytes>(r[3]), (Bytes{0, 255}));
  // The null must come back as the empty alternative and not as an empty string or blob.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(r[4]));

  // Several statements run in order, each taking the next arguments.
  auto multi = db->Execute(bg, "INSERT INTO t(i) VALUES(?); INSERT INTO t(i, s) VALUES(?, ?); DELETE FROM t WHERE i = ?",
                           {int64_t(10), int64_t(20), std::string("x"), big});
  ASSERT_TRUE(multi.ok()) << multi.error().Message();
  auto after = db->Query(bg, "SELECT i, s FROM t ORDER BY i");
  ASSERT_TRUE(after.ok());
  // The arguments are used up in order: 10 for the first insert, 20 and "x" for the second, big
  // for the delete. That removes the original row and leaves 10 and 20.
  ASSERT_EQ(after->Values.size(), 2u);
  EXPECT_EQ(std::get<int64_t>(after->Values[1][0]), 20);
  EXPECT_EQ(std::get<std::string>(after->Values[1][1]), "x");
  auto extra = db->Execute(bg, "SELECT ?", {int64_t(1), int64_t(2)});
  ASSERT_FALSE(extra.ok());
  // 25 is SQLITE_RANGE: an argument left over after the last statement is an error, not ignored.
  EXPECT_EQ(AsError(extra.error())->Code, 25);

  // A statement that returns no columns gives an empty result from Query, not a failure.
  auto empty = db->Query(bg, "DELETE FROM t WHERE 0");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->Columns.empty());
  EXPECT_TRUE(empty->Values.empty());
}

TEST_F(RealModule, ErrorsAndTransactions) {
  auto db = open("e.db");
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->Execute(bg, "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT UNIQUE)").ok());
  ASSERT_TRUE(db->Execute(bg, "INSERT INTO t(v) VALUES('a')").ok());
  auto dup = db->Execute(bg, "INSERT INTO t(v) VALUES('a')");
  ASSERT_FALSE(dup.ok());
  const Error* e = AsError(dup.error());
  ASSERT_NE(e, nullptr);
  // 19 is SQLITE_CONSTRAINT and 2067 its extended form for UNIQUE, from which convert takes the
  // low byte.
  EXPECT_EQ(e->Code, 19);
  EXPECT_EQ(e->ExtendedCode, 2067);
  EXPECT_EQ(dup.error().Message(), "sqlite: UNIQUE constraint failed: t.v (code 2067)");

  // The second statement repeats the 'a' already stored, so the first has to be undone and the
  // third must not run.
  auto tx = db->Transaction(bg, {{"INSERT INTO t(v) VALUES(?)", {std::string("b")}},
                                 {"INSERT INTO t(v) VALUES(?)", {std::string("a")}},
                                 {"INSERT INTO t(v) VALUES('c')", {}}});
  ASSERT_FALSE(tx.ok());
  EXPECT_EQ(tx.error().Message(), "sqlite: statement 2: sqlite: UNIQUE constraint failed: t.v (code 2067)");
  // The codes are still found although the message has gained the statement's number.
  EXPECT_EQ(AsError(tx.error())->ExtendedCode, 2067);
  auto count = db->Query(bg, "SELECT count(*) FROM t");
  EXPECT_EQ(std::get<int64_t>(count->Values[0][0]), 1);  // "b" was rolled back
  auto ok = db->Transaction(bg, {{"INSERT INTO t(v) VALUES('b')", {}}, {"INSERT INTO t(v) VALUES('c')", {}}});
  ASSERT_TRUE(ok.ok()) << ok.error().Message();
  ASSERT_EQ(ok->size(), 2u);
  // The table is back to its one row with id 1, so the new rows get 2 and 3; the rolled-back
  // insert used up no id.
  EXPECT_EQ((*ok)[1].LastInsertID, 3);

  auto syntax = db->Execute(bg, "SELEC 1");
  EXPECT_EQ(AsError(syntax.error())->Code, 1);

  EXPECT_FALSE(db->Close());
  EXPECT_EQ(db->Execute(bg, "SELECT 1").error(), ErrClosed());
  // A second Close finds no connection left and succeeds.
  EXPECT_FALSE(db->Close());
}

// The recursive queries have no end of their own, so each can finish only by being interrupted.
// The outcome is the same if the sleeping thread acts before the query starts, because operation
// then returns the same error without running it.
TEST_F(RealModule, CancellingALongQueryFailsWithTheContextsReason) {
  auto db = open("c.db");
  ASSERT_TRUE(db);
  auto [ctx, cancel] = base::WithCancelCause(bg);
  base::Error why = base::Error::New("user stopped it");
  // cancel is a structured binding, which C++17 lambdas can't capture directly, so the init
  // capture makes a copy.
  std::thread stopper([&, cancel = cancel] {
    std::this_thread::sleep_for(50ms);
    cancel(why);
  });
  auto q = db->Query(ctx,
                     "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c");
  stopper.join();
  ASSERT_FALSE(q.ok());
  // The caller gets the reason it gave, in place of SQLite's own interrupt error.
  EXPECT_EQ(q.error(), why);
  // The connection is usable afterwards: the interrupt reached only that query.
  EXPECT_TRUE(db->Query(bg, "SELECT 1").ok());

  // Closing interrupts a running query too.
  std::thread closer([&] {
    std::this_thread::sleep_for(50ms);
    // Close returns only after the query has ended and given its token back.
    EXPECT_FALSE(db->Close());
  });
  auto q2 = db->Query(bg, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c");
  closer.join();
  EXPECT_EQ(q2.error(), ErrClosed());
}

// Works on the connection below DB, where no Interrupts object keeps the two calls apart.
// Repeating the race 50 times varies the point at which Interrupt meets Close.
TEST_F(RealModule, InterruptDuringOrAfterCloseDoesNothing) {
  auto eng = sqlitecore::NewEngine();
  ASSERT_TRUE(eng.ok()) << eng.error().Message();
  EXPECT_EQ((*eng)->Version().substr(0, 4), "3.40");
  for (int i = 0; i < 50; i++) {
    auto c = (*eng)->Open(dir + "/i.db", false, 10);
    ASSERT_TRUE(c.ok() && *c);
    std::atomic<bool> stop{false};
    // The thread holds its own reference to the connection, so the object lives for as long as the
    // loop uses it.
    std::thread in([&, conn = *c] {
      while (!stop) conn->Interrupt();
    });
    EXPECT_FALSE((*c)->Close());
    // Set only after Close has returned, so interrupts arrive before, during and after it.
    stop = true;
    in.join();
    (*c)->Interrupt();
  }
  auto c = (*eng)->Open(dir + "/i.db", false, 10);
  (*c)->Interrupt();  // nothing running: the next statement is not hit
  EXPECT_TRUE((*c)->Run("SELECT 1", {}, true).ok());
}

// Each way of naming a second file is tried as a bound argument and as a literal, since a check of
// the SQL text alone would not see the bound one.
TEST_F(RealModule, AttachVacuumIntoAndExtensionsAreRefused) {
  auto db = open("s.db");
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->Execute(bg, "CREATE TABLE t(x); INSERT INTO t VALUES(1)").ok());
  std::string other = dir + "/other.db";
  struct Case {
    std::string sql;
    std::vector<Arg> args;
  } cases[] = {
      {"ATTACH DATABASE ? AS o", {other}},
      {"ATTACH '" + other + "' AS o", {}},
      {"VACUUM INTO ?", {other}},
      {"VACUUM INTO '" + other + "'", {}},
      {"SELECT load_extension('/usr/lib/x86_64-linux-gnu/libsqlite3.so.0')", {}},
  };
  for (const Case& c : cases) {
    auto r = db->Execute(bg, c.sql, c.args);
    ASSERT_FALSE(r.ok()) << c.sql;
    // The failure has to carry SQLite's codes, which shows that it came from the engine and not
    // from the argument checks.
    EXPECT_NE(AsError(r.error()), nullptr) << r.error().Message();
    EXPECT_FALSE(exists("other.db")) << c.sql;
  }
  // Shows that only the INTO form is turned down, not VACUUM as a whole.
  EXPECT_TRUE(db->Execute(bg, "VACUUM").ok());  // in place, no other file
}

}  // namespace
}  // namespace ruvo::plugins::sqlite
