// The "sqlite" page service: a page opens a database file by name in the
// application's data folder (or a private in-memory one), gets an
// identifier, and runs statements on it with values in a JSON form that
// keeps 64-bit integers and non-finite floats exact. Databases belong to the
// page that opened them and close when it goes away or the app quits.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json/json.h"
#include "ruvo/plugins/sqlite/db.h"

namespace ruvo {
class Application;
}

namespace ruvo::plugins::sqlite {

// Bytes that travel as base64 text in JSON.
struct Blob {
  Bytes data;
  bool operator==(const Blob&) const = default;
};

struct wireValue {
  std::string Type{};
  std::string Integer{};
  double Real = 0;
  std::string Special{};
  std::string Text{};
  std::optional<sqlite::Blob> Blob{};

  static constexpr auto JsonMembers() {
    namespace j = base::json;
    return j::Fields("wireValue", j::Field("type", &wireValue::Type),
                     j::Field("integer", &wireValue::Integer, j::omitempty),
                     j::Field("real", &wireValue::Real, j::omitempty),
                     j::Field("special", &wireValue::Special, j::omitempty),
                     j::Field("text", &wireValue::Text, j::omitempty),
                     j::Field("blob", &wireValue::Blob, j::omitabsent));
  }
};

struct wireStatement {
  std::string SQL;
  std::vector<wireValue> Args;
  static constexpr auto JsonMembers() {
    namespace j = base::json;
    return j::Fields("wireStatement", j::Field("sql", &wireStatement::SQL), j::Field("args", &wireStatement::Args));
  }
};

struct wireResult {
  int64_t Changes = 0;
  std::string LastInsertID;
  static constexpr auto JsonMembers() {
    namespace j = base::json;
    return j::Fields("wireResult", j::Field("changes", &wireResult::Changes),
                     j::Field("lastInsertId", &wireResult::LastInsertID));
  }
};

struct wireRows {
  std::vector<std::string> Columns;
  std::vector<std::vector<wireValue>> Rows;
  static constexpr auto JsonMembers() {
    namespace j = base::json;
    return j::Fields("wireRows", j::Field("columns", &wireRows::Columns), j::Field("rows", &wireRows::Rows));
  }
};

struct OpenOptions {
  bool ReadOnly = false;
  static constexpr auto JsonMembers() {
    namespace j = base::json;
    return j::Fields("OpenOptions", j::Field("readOnly", &OpenOptions::ReadOnly));
  }
};

// One page call: the page's lifetime context and the calling page (null for
// calls from outside a page).
struct Call {
  base::Context ctx;
  const void* page = nullptr;
};

class Service {
 public:
  explicit Service(Options opts) : opts_(std::move(opts)) {}
  ~Service();

  base::Result<std::string> Open(const Call& c, const std::string& name, OpenOptions o);
  base::Result<wireResult> Execute(const Call& c, const std::string& id, const std::string& sql,
                                   const std::vector<wireValue>& args);
  base::Result<wireRows> Query(const Call& c, const std::string& id, const std::string& sql,
                               const std::vector<wireValue>& args);
  base::Result<std::vector<wireResult>> Transaction(const Call& c, const std::string& id,
                                                    const std::vector<wireStatement>& stmts);
  base::Error Close(const Call& c, const std::string& id);
  // Closes every database; later opens fail.
  void shutdown();

 private:
  struct Conn {
    std::shared_ptr<DB> db;
    base::Context ctx;
    std::function<bool()> disarm;
  };
  using Key = std::pair<const void*, std::string>;
  base::Result<std::shared_ptr<DB>> find(const Call& c, const std::string& id);
  void closeKey(const Key& k);

  Options opts_;
  std::mutex mu_;
  std::map<Key, Conn> dbs_;
  bool closed_ = false;
};

// The plug-in record: its name, service and the set-up step that closes
// every database when the application quits.
struct Plugin {
  std::string Name;
  std::shared_ptr<Service> service;
  std::function<void(Application&)> setup;
};
Plugin New(Options opts);
// The plug-in made with default options.
const Plugin& Default();

// Name checks of database files (":memory:" is not checked).
base::Error CheckName(const std::string& name);
// Page values to host values, position counted from 1.
base::Result<std::vector<Arg>> FromWire(const std::vector<wireValue>& vals);
wireValue ToWire(const Val& v);
// Where the user-data folder comes from (the application by default).
void SetUserDataPath(std::function<base::Result<std::string>()> f);

}  // namespace ruvo::plugins::sqlite

template <>
struct base::json::Codec<ruvo::plugins::sqlite::Blob> {
  static constexpr std::string_view kTypeName = "[]uint8";
  static bool Decode(Decoder& d, ruvo::plugins::sqlite::Blob& b);
  static void Encode(Encoder& e, const ruvo::plugins::sqlite::Blob& b);
};
