#include <gtest/gtest.h>
#include <stdio.h>

#include <thread>

#include "ruvo/plugins/sqlite/db.h"
#include "ruvo/plugins/sqlite/testing.h"
#include "testing/eventually.h"
#include "testing/shell.h"

namespace ruvo::plugins::sqlite {
namespace {

using namespace std::chrono_literals;

// The sqlite3 program as a second process on the same file.
class Peer : public testutil::RealModule {
 protected:
  std::string run(const std::string& sql) {
    std::string cmd = "sqlite3 '" + dir + "/p.db' \"" + sql + "\"";
    return testkit::ShellOutput(cmd);
  }
};

TEST_F(Peer, TheProgramReadsWhatThePluginWrote) {
  auto db = open("p.db");
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->Execute(bg, "CREATE TABLE t(i, s)").ok());
  ASSERT_TRUE(db->Execute(bg, "INSERT INTO t VALUES(?, ?)", {(int64_t(1) << 53) + 1, std::string("é")}).ok());
  EXPECT_EQ(run("SELECT i, s FROM t"), "9007199254740993|é\n");
}

TEST_F(Peer, BusyTimeOutAgainstAHeldLock) {
  auto db = open("p.db", false, 50ms);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->Execute(bg, "CREATE TABLE t(i)").ok());
  // The program takes an exclusive lock and says so; it holds it until its
  // input ends.
  std::string marker = dir + "/locked";
  std::string cmd = "sqlite3 '" + dir + "/p.db' > '" + marker + "'";
  FILE* holder = popen(cmd.c_str(), "w");
  ASSERT_NE(holder, nullptr);
  fputs("BEGIN EXCLUSIVE;\nINSERT INTO t VALUES(7);\n.print locked\n", holder);
  fflush(holder);
  ASSERT_TRUE(testkit::Eventually([&] {
    auto text = base::os::ReadFile(marker);
    return text.ok() && text->find("locked") != std::string::npos;
  })) << "the program never took the lock";
  auto busy = db->Execute(bg, "INSERT INTO t VALUES(1)");
  ASSERT_FALSE(busy.ok());
  ASSERT_NE(AsError(busy.error()), nullptr) << busy.error().Message();
  EXPECT_EQ(AsError(busy.error())->Code, 5);  // SQLITE_BUSY

  // A longer time-out outlasts the lock, which ends with the program's input.
  auto patient = open("p.db", false, 10s);
  std::thread release([&] {
    std::this_thread::sleep_for(100ms);
    fputs("COMMIT;\n", holder);
    pclose(holder);
  });
  auto ok = patient->Execute(bg, "INSERT INTO t VALUES(2)");
  release.join();
  ASSERT_TRUE(ok.ok()) << ok.error().Message();
  EXPECT_EQ(run("SELECT group_concat(i) FROM (SELECT i FROM t ORDER BY i)"), "2,7\n");
}

}  // namespace
}  // namespace ruvo::plugins::sqlite
