/*
 * Exercises the plug-in from the inside out: first the file-name check and the conversion between
 * wire values and database values, which need no database, then a Service driven against the real
 * module. The service tests share a fixture that makes two pages, each a cancellable context
 * paired with an object address, so ownership of database identifiers can be checked from both
 * sides. Each test walks one service through a sequence whose later steps rely on earlier ones,
 * such as rows inserted before a failing transaction and identifiers reused after a page ends.
 */
#include "ruvo/plugins/sqlite/service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>

#include "ruvo/plugins/sqlite/testing.h"

namespace ruvo::plugins::sqlite {
namespace {

// Rows with an empty want must pass. Device names match in any letter case and with an extension
// after them, so "Lpt3" and "con.db" fail, but only as the whole stem: "console.db" and "com0.db"
// are accepted. The explicit length 3 keeps the NUL inside "a\0b"; without it the string would end
// at "a".
TEST(CheckName, Table) {
  const std::string dirs = "sqlite: use a database file name without directories, or :memory:";
  const std::string reserved = "sqlite: database file name is reserved on Windows";
  struct Case {
    std::string name, want;
  } cases[] = {
      {"../x.db", dirs}, {"a/b.db", dirs},     {"x:db", dirs},          {" a.db", dirs},     {"a.db.", dirs},
      {"a.db ", dirs},   {"", dirs},           {"..", dirs},            {"a\\b", dirs},      {"a?b", dirs},
      {"\xff.db", dirs}, {std::string("a\0b", 3), dirs},                {"con.db", reserved}, {"Lpt3", reserved},
      {"nul", reserved}, {"com0.db", ""},      {"console.db", ""},      {"history.db", ""},  {"COM9.x", reserved},
  };
  for (const Case& c : cases) {
    base::Error e = CheckName(c.name);
    EXPECT_EQ(e ? e.Message() : "", c.want) << c.name;
  }
}

TEST(Wire, ValuesBothWays) {
  // Integers travel as decimal strings, so the lowest 64-bit value must parse although its
  // magnitude does not fit a positive int64_t.
  auto ok = FromWire({{.Type = "integer", .Integer = "-9223372036854775808"},
                      {.Type = "real", .Real = 2.5},
                      {.Type = "text", .Text = "t"},
                      {.Type = "blob"},
                      {.Type = "null"}});
  ASSERT_TRUE(ok.ok()) << ok.error().Message();
  EXPECT_EQ(std::get<int64_t>((*ok)[0]), INT64_MIN);
  // A blob value without its Blob field reads as zero bytes rather than as an error.
  EXPECT_EQ(std::get<Bytes>((*ok)[3]), Bytes{});
  struct Case {
    wireValue v;
    std::string want;
  } bad[] = {
      {{.Type = "integer", .Integer = "9223372036854775808"}, "sqlite: parameter 2: invalid signed 64-bit integer"},
      {{.Type = "integer", .Integer = "1.0"}, "sqlite: parameter 2: invalid signed 64-bit integer"},
      {{.Type = "real", .Special = "NaN"}, "sqlite: parameter 2: number must be finite"},
      {{.Type = "date"}, "sqlite: parameter 2: unknown value type \"date\""},
  };
  // The leading null is valid, so the message must name parameter 2: positions count from one and
  // point at the first bad value.
  for (const Case& c : bad) {
    auto r = FromWire({{.Type = "null"}, c.v});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Message(), c.want);
  }

  // Expected JSON for each kind of value. 9007199254740993 is 2^53 + 1, the first whole number a
  // double cannot hold, so it shows that integers never pass through one. Non-finite reals have no
  // JSON number and use "special" instead.
  struct Out {
    Val v;
    std::string json;
  } outs[] = {
      {int64_t((1LL << 53) + 1), R"({"type":"integer","integer":"9007199254740993"})"},
      {HUGE_VAL, R"({"type":"real","special":"Infinity"})"},
      {-HUGE_VAL, R"({"type":"real","special":"-Infinity"})"},
      {std::nan(""), R"({"type":"real","special":"NaN"})"},
      {0.5, R"({"type":"real","real":0.5})"},
      {Bytes{0, 1, 255}, R"({"type":"blob","blob":"AAH/"})"},
      {Bytes{}, R"({"type":"blob","blob":""})"},
      {std::string("<&>"), R"({"type":"text","text":"\u003c\u0026\u003e"})"},
      {std::monostate{}, R"({"type":"null"})"},
  };
  for (const Out& o : outs) {
    auto j = base::json::Marshal(ToWire(o.v));
    ASSERT_TRUE(j.ok());
    EXPECT_EQ(*j, o.json);
  }
  wireValue back;
  // Unmarshal returns an error that is false on success, so ASSERT_FALSE here means the text was
  // accepted. The bytes 0, 1, 255 regroup into the sextets 0, 0, 7, 63, which spell "AAH/".
  ASSERT_FALSE(base::json::Unmarshal(R"({"type":"blob","blob":"AAH/"})", back));
  EXPECT_EQ(back.Blob->data, (Bytes{0, 1, 255}));
  // Three characters are not a whole base64 group, so the blob must be refused rather than cut
  // short.
  EXPECT_TRUE(base::json::Unmarshal(R"({"type":"blob","blob":"AA="})", back));
}

// Adds a service and two pages to the real module. The base SetUp must run first because it
// creates the folder that Options names.
class ServiceTest : public testutil::RealModule {
 protected:
  void SetUp() override {
    RealModule::SetUp();
    svc = std::make_unique<Service>(Options{.Directory = dir + "/data"});
    auto [a, ca] = base::WithCancel(bg);
    auto [b, cb] = base::WithCancel(bg);
    // A page is told apart by its context and the address of its int; the ints' values are never
    // read.
    pageA = {a, &pageAObj};
    pageB = {b, &pageBObj};
    endA = ca;
    endB = cb;
  }
  // The service goes first, while the contexts, the module host and the scratch folder still
  // exist. A test may already have called endA or endB, so the cancel functions must tolerate a
  // second call.
  void TearDown() override {
    svc.reset();
    endA();
    endB();
    RealModule::TearDown();
  }
  std::unique_ptr<Service> svc;
  int pageAObj = 0, pageBObj = 0;
  Call pageA, pageB;
  base::CancelFunc endA, endB;
};

TEST_F(ServiceTest, PagesAreIsolatedAndValuesExact) {
  auto a = svc->Open(pageA, "a.db", {});
  auto b = svc->Open(pageB, "a.db", {});
  ASSERT_TRUE(a.ok() && b.ok()) << a.error().Message();
  // Both pages open the same file, yet each gets its own identifier. It has 26 characters from a
  // 32-letter alphabet, at 5 bits each up to 130 bits.
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->size(), 26u);
  EXPECT_EQ(a->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos);
  // The data folder did not exist before the first Open, so its owner-only mode comes from the
  // service.
  auto st = base::os::Stat(dir + "/data");
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->Perm(), 0700u);

  ASSERT_TRUE(svc->Execute(pageA, *a, "CREATE TABLE t(id INTEGER PRIMARY KEY, r REAL, b BLOB)", {}).ok());
  // The literal 1e999 exceeds the range of a double and is stored as Infinity, which the query
  // below reads back.
  auto ins = svc->Execute(pageA, *a, "INSERT INTO t VALUES(?, 1e999, ?)",
                          {{.Type = "integer", .Integer = "9007199254740993"},
                           {.Type = "blob", .Blob = Blob{{9, 8}}}});
  ASSERT_TRUE(ins.ok()) << ins.error().Message();
  EXPECT_EQ(ins->LastInsertID, "9007199254740993");
  // Infinity minus Infinity is NaN, which SQLite turns into NULL, so the last column arrives as
  // null and not as a special real.
  auto rows = svc->Query(pageA, *a, "SELECT id, r, b, -r, r - r FROM t", {});
  ASSERT_TRUE(rows.ok());
  auto j = base::json::Marshal(*rows);
  EXPECT_EQ(*j, R"({"columns":["id","r","b","-r","r - r"],"rows":[[{"type":"integer","integer":"9007199254740993"},)"
                R"({"type":"real","special":"Infinity"},{"type":"blob","blob":"CQg="},)"
                R"({"type":"real","special":"-Infinity"},{"type":"null"}]]})");

  // B cannot use or close A's identifier; B's own database sees A's table.
  EXPECT_EQ(svc->Query(pageB, *a, "SELECT 1", {}).error().Message(),
            "sqlite: database is closed or belongs to another page");
  // Closing someone else's identifier reports no error but must change nothing; the next query
  // proves that A's database is still open.
  EXPECT_FALSE(svc->Close(pageB, *a));
  EXPECT_TRUE(svc->Query(pageA, *a, "SELECT 1", {}).ok());
  EXPECT_TRUE(svc->Query(pageB, *b, "SELECT count(*) FROM t", {}).ok());

  // The first statement is valid and the second has a bad value. The count must stay at 1, the row
  // inserted earlier; 2 would mean the first statement had been kept. The parameter number
  // restarts with each statement.
  auto tx = svc->Transaction(pageA, *a,
                             {{"INSERT INTO t(r) VALUES(?)", {{.Type = "real", .Real = 1.5}}},
                              {"INSERT INTO t(r) VALUES(?)", {{.Type = "bogus"}}}});
  EXPECT_EQ(tx.error().Message(), "sqlite: parameter 1: unknown value type \"bogus\"");
  EXPECT_EQ(svc->Query(pageA, *a, "SELECT count(*) FROM t", {})->Rows[0][0].Integer, "1");  // nothing ran

  // The page goes away: its databases close; B's stays.
  endA();
  // Nothing waits after endA(), so the refusal must hold as soon as the cancel call returns.
  EXPECT_EQ(svc->Query(pageA, *a, "SELECT 1", {}).error().Message(),
            "sqlite: database is closed or belongs to another page");
  EXPECT_TRUE(svc->Query(pageB, *b, "SELECT 1", {}).ok());

  EXPECT_FALSE(svc->Close(pageB, *b));
  EXPECT_FALSE(svc->Close(pageB, *b));  // unknown: no error
}

TEST_F(ServiceTest, OpenRules) {
  svc = std::make_unique<Service>(Options{.Directory = dir + "/ro/deeper"});
  auto ro = svc->Open(pageA, "x.db", {.ReadOnly = true});
  ASSERT_FALSE(ro.ok());
  EXPECT_FALSE(exists("ro"));  // a read-only open creates no folder

  // The folder is now the scratch folder itself, so the test can plant a link there and exists()
  // sees what the service creates.
  svc = std::make_unique<Service>(Options{.Directory = dir});
  ASSERT_TRUE(svc->Open(pageA, "real.db", {}).ok());
  // The link points to a valid database in the same folder, so only its being a link can explain
  // the refusal.
  ASSERT_EQ(symlink((dir + "/real.db").c_str(), (dir + "/link.db").c_str()), 0);
  EXPECT_EQ(svc->Open(pageA, "link.db", {}).error().Message(), "sqlite: database file may not be a symbolic link");
  EXPECT_EQ(svc->Open(pageA, "../x.db", {}).error().Message(),
            "sqlite: use a database file name without directories, or :memory:");
  auto mem = svc->Open(pageA, ":memory:", {});
  ASSERT_TRUE(mem.ok());
  EXPECT_FALSE(exists(":memory:"));

  // SQL from the page cannot reach another file.
  auto id = svc->Open(pageA, "p.db", {});
  // Both statements would create q.db if they ran, hence the check for that file as well as for
  // the error.
  for (std::string sql : {"ATTACH 'q.db' AS q", "VACUUM INTO 'q.db'"})
    EXPECT_FALSE(svc->Execute(pageA, *id, sql, {}).ok()) << sql;
  EXPECT_FALSE(exists("q.db"));

  // With no Directory in the options the service asks this hook for a folder, and the hook's error
  // must reach the caller unchanged. The hook is global, so it is put back before the test goes
  // on.
  SetUserDataPath([]() -> base::Result<std::string> { return base::Error::New("no user data"); });
  Service noDir(Options{});
  EXPECT_EQ(noDir.Open(pageA, "a.db", {}).error().Message(), "no user data");
  SetUserDataPath(nullptr);

  // Shutdown closes everything; later opens fail.
  svc->shutdown();
  EXPECT_EQ(svc->Query(pageA, *id, "SELECT 1", {}).error().Message(),
            "sqlite: database is closed or belongs to another page");
  // Compare with the last check: page A is still live, so it learns that the service is closed,
  // whereas the cancelled page B gets Canceled from the same service. The context's state wins.
  EXPECT_EQ(svc->Open(pageA, "late.db", {}).error(), ErrClosed());
  endB();
  EXPECT_EQ(svc->Open(pageB, "late.db", {}).error(), base::Canceled);
}

}  // namespace
}  // namespace ruvo::plugins::sqlite
