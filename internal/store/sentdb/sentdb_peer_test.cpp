// The sqlite3 program as a second process on history.db: it holds the write
// lock, and it checks the index DB leaves behind.
#include <gtest/gtest.h>
#include <stdio.h>

#include <thread>

#include "base/clock.h"
#include "base/os/file.h"
#include "internal/store/sentdb/sentdb.h"
#include "internal/store/settings.h"
#include "ruvo/plugins/sqlite/testing.h"
#include "testing/eventually.h"
#include "testing/shell.h"

namespace nadro::store::sentdb {
namespace {

using namespace std::chrono_literals;
namespace sq = ruvo::plugins::sqlite;

// Runs DB against a real sqlite3 process that shares its file, so locking and index checks involve
// two separate programs. run() starts a short-lived process for one batch of SQL, while hold()
// leaves one inside an open write transaction until release() commits it. A test that calls hold()
// needs the database file and its sent table to exist already, so it opens a DB first.
class Peer : public sq::testutil::RealModule {
 protected:
  std::string path() { return dir + "/history.db"; }
  // The SQL sits inside double quotes on a shell command line, so it must hold none itself. Error
  // output is merged in, so a failing statement shows up in the compared text.
  std::string run(const std::string& sql) {
    std::string cmd = "sqlite3 '" + path() + "' \"" + sql + "\" 2>&1";
    return testkit::ShellOutput(cmd);
  }
  // Starts the program holding BEGIN IMMEDIATE on the file until release().
  void hold() {
    std::string marker = dir + "/locked";
    std::string cmd = "sqlite3 '" + path() + "' > '" + marker + "'";
    holder = popen(cmd.c_str(), "w");
    ASSERT_NE(holder, nullptr);
    fputs("BEGIN IMMEDIATE;\nINSERT INTO sent(session, text, sent_at) VALUES ('peer', 'held', 1);\n.print locked\n",
          holder);
    // Without the flush the statements could stay in this process's buffer while the wait below
    // runs out.
    fflush(holder);
    ASSERT_TRUE(testkit::Eventually([&] {
      auto text = base::os::ReadFile(marker);
      return text.ok() && text->find("locked") != std::string::npos;
    })) << "the program never took the lock";
  }
  void release() {
    fputs("COMMIT;\n", holder);
    pclose(holder);
    // Cleared so that TearDown does not close the same stream twice.
    holder = nullptr;
  }
  void TearDown() override {
    if (holder) pclose(holder);
    RealModule::TearDown();
  }
  FILE* holder = nullptr;
};

TEST_F(Peer, IndexPassesTheProgramsCheckAfterPruning) {
  auto db = DB::Open(path());
  ASSERT_TRUE(db.ok());
  std::map<std::string, std::vector<std::string>> lists;
  // 10300 imported rows plus one recorded make 10301, so the second Open prunes 301.
  for (int i = 0; i < kKeepRows + 300; i++) lists[std::to_string(i % 7)].push_back("prompt ∑ " + std::to_string(i));
  ASSERT_FALSE((*db)->Import(lists));
  (*db)->Record("x", "after import");
  ASSERT_FALSE((*db)->Close());
  db = DB::Open(path());
  ASSERT_TRUE(db.ok());
  // Rank 1 makes FTS5 compare the index with the table's content too; success prints nothing,
  // leaving just the count.
  EXPECT_EQ(run("INSERT INTO sent_fts(sent_fts, rank) VALUES ('integrity-check', 1); SELECT count(*) FROM sent;"),
            "10000\n");
  EXPECT_EQ(run("PRAGMA integrity_check"), "ok\n");
}

TEST_F(Peer, LockFreedWithinTheBusyTimeOutIsWaitedFor) {
  ASSERT_TRUE(DB::Open(path()).ok());  // the file exists, in WAL mode
  hold();
  std::thread later([&] {
    std::this_thread::sleep_for(1s);
    release();
  });
  auto db = DB::Open(path());  // the prune is the first write
  // Joined before any assertion can return, since destroying a joinable thread ends the program.
  later.join();
  ASSERT_TRUE(db.ok()) << db.error().Message();
  EXPECT_EQ((*db)->Recent("peer"), std::vector<std::string>{"held"});
}

TEST_F(Peer, LockHeldLongerFailsOpenAndStartUpUsesMemory) {
  ASSERT_TRUE(DB::Open(path()).ok());
  base::FakeClock clock;
  {
    auto s = OpenSettings(dir + "/settings.json", clock);
    ASSERT_TRUE(s.ok());
    (*s)->Set("nadro.sent.k", "[\"kept\"]");
    ASSERT_FALSE((*s)->Flush());
  }
  hold();
  auto db = DB::Open(path());
  ASSERT_FALSE(db.ok());
  ASSERT_NE(sq::AsError(db.error()), nullptr) << db.error().Message();
  EXPECT_EQ(sq::AsError(db.error())->Code, 5);  // SQLITE_BUSY

  auto s = OpenSettings(dir + "/settings.json", clock);
  ASSERT_TRUE(s.ok());
  testing::internal::CaptureStderr();
  // The lock is still held here, so this open fails as well.
  auto opened = OpenHistory(path(), **s);
  std::string log = testing::internal::GetCapturedStderr();
  release();
  EXPECT_EQ(opened.Database, nullptr);
  EXPECT_NE(log.find("sent history: sqlite: database is locked"), std::string::npos) << log;
  EXPECT_EQ(opened.History->Recent("k"), std::vector<std::string>{"kept"});
  EXPECT_EQ((*s)->Get("nadro.sent.k").first, "[\"kept\"]");
  // Only the peer's row is there: the fallback wrote "kept" to memory, not to the file.
  EXPECT_EQ(run("SELECT text FROM sent"), "held\n");
}

}  // namespace
}  // namespace nadro::store::sentdb
