// The framework's SQLite plug-in: a handle on one database, opened through
// the Sqlitecore module, that runs one operation at a time, lets the
// caller's cancellation and closing interrupt a running statement, and turns
// SQLite failures into Error with SQLite's result codes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json/json.h"
#include "ruvo/plugins/sqlite/internal/sqlitecore/sqlitecore.h"

namespace ruvo::plugins::sqlite {

using Bytes = std::vector<uint8_t>;

// A host value as an argument. The types a C++ caller can name are the only
// ones accepted, so no value is of an unsupported type at run time.
using Arg = std::variant<std::monostate, Bytes, base::json::Number, bool, int8_t, int16_t, int32_t, int64_t,
                         uint8_t, uint16_t, uint32_t, uint64_t, float, double, std::string>;
// A value read back: null, 64-bit integer, 64-bit float, text or bytes.
using Val = std::variant<std::monostate, int64_t, double, std::string, Bytes>;

struct Statement {
  std::string SQL;
  std::vector<Arg> Args;
};

struct Result {
  int64_t Changes = 0;
  int64_t LastInsertID = 0;
};

struct Rows {
  std::vector<std::string> Columns;
  std::vector<std::vector<Val>> Values;
};

// A SQLite failure: its text is "sqlite: <message> (code <extended>)".
struct Error {
  int Code = 0;
  int ExtendedCode = 0;
  std::string Message;
};
const Error* AsError(const base::Error& err);

struct Options {
  std::string Directory;
  std::chrono::nanoseconds BusyTimeout{0};
};

// "sqlite: database is closed".
const base::Error& ErrClosed();

class DB {
 public:
  static base::Result<std::shared_ptr<DB>> Open(const base::Context& ctx, const std::string& path, bool readOnly,
                                                std::chrono::nanoseconds busyTimeout);
  ~DB();

  base::Error Close();
  base::Result<sqlite::Result> Execute(const base::Context& ctx, const std::string& sql, std::vector<Arg> args = {});
  base::Result<sqlite::Rows> Query(const base::Context& ctx, const std::string& sql, std::vector<Arg> args = {});
  base::Result<std::vector<sqlite::Result>> Transaction(const base::Context& ctx,
                                                        const std::vector<Statement>& stmts);

  struct Interrupts;

 private:
  DB() = default;
  // Runs work(conn, interrupts) as one operation.
  template <class F>
  base::Error operation(const base::Context& ctx, F&& work);
  bool takeToken(const base::Context* ctx);
  void giveToken();

  std::mutex mu_;
  std::condition_variable cv_;
  bool token_ = true;
  base::Context life_;
  base::CancelFunc cancel_;
  std::function<bool()> stopLifeWake_;
  // The interrupts of the running operation, which the end of life_ fires.
  std::mutex curMu_;
  std::shared_ptr<Interrupts> current_;
  std::shared_ptr<sqlitecore::Conn> conn_;
};

// The busy time-out in whole milliseconds as sent to the engine.
int64_t BusyTimeoutMillis(std::chrono::nanoseconds d);

// Replaces how the shared engine is made, and forgets the one made (tests).
void SetEngineFactory(std::function<base::Result<std::shared_ptr<sqlitecore::Engine>>()> make);

// A host value as a SQLite value.
base::Result<sqlitecore::Value> ToValue(const Arg& a);

}  // namespace ruvo::plugins::sqlite
