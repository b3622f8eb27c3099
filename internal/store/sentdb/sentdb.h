// The sent-message history kept in history.db: a table of every sent prompt
// and a trigram full-text index over it, through the framework's SQLite
// plug-in.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "internal/logic/sent_history.h"
#include "ruvo/plugins/sqlite/db.h"

namespace nadro::store {
class Settings;
}

namespace nadro::store::sentdb {

// Rows kept when the database is opened; older ones are deleted then.
inline constexpr int kKeepRows = 10000;

class DB final : public logic::SentHistory {
 public:
  // Opens or creates the database, creates its schema and prunes it to the
  // newest kKeepRows rows. A missing file is first created empty with mode
  // 0600, since it holds every prompt the user sends.
  static base::Result<std::shared_ptr<DB>> Open(const std::string& path);

  base::Error Close();
  std::vector<std::string> Recent(std::string_view session) override;
  // May wait for another writer up to the busy time-out (5 s): keep it off
  // the UI thread.
  void Record(std::string_view session, std::string_view text) override;
  std::vector<std::string> Search(std::string_view session, std::string_view query) override;
  // Adds every list's texts in one transaction, sessions in ascending byte
  // order: all or none.
  base::Error Import(const std::map<std::string, std::vector<std::string>>& lists);

 private:
  explicit DB(std::shared_ptr<ruvo::plugins::sqlite::DB> db) : db(std::move(db)) {}
  std::vector<std::string> query(const std::string& sql, std::vector<ruvo::plugins::sqlite::Arg> args);

  std::shared_ptr<ruvo::plugins::sqlite::DB> db;
  std::atomic<uint64_t> recorded{0};  // rows this handle recorded, for the index's merge steps
};

// The statement and arguments Search runs for a query: rows of text, id and
// group; group 0 holds each distinct text of the session's own candidate
// rows with its newest own id, newest first; group 1 at most `others` of the
// other sessions' candidate rows, newest first, whose texts the session never
// sent. The candidates are the rows that match, and those whose texts
// Matches then turns down.
// A row's text is a match only when Matches says so too: the index is asked
// for a few trigrams of each term in Check, not for the term itself.
struct SearchStatement {
  std::string SQL;
  std::vector<ruvo::plugins::sqlite::Arg> Args;
  std::vector<std::string> Check;  // lower-cased ASCII terms of three or more characters

  // Whether text holds every term of Check, its characters folded as the
  // index's trigram tokenizer folds them.
  bool Matches(std::string_view text) const;
};
SearchStatement BuildSearch(std::string_view session, std::string_view query, int64_t others = 232);

// The start-up step: open the database at path and take over the older
// per-session lists of the settings ("nadro.sent." keys), deleting those keys
// only when the import succeeded. When the database cannot be opened the
// error is logged and an in-memory history holds the old lists instead; the
// file is left as it is and so are the keys.
struct Opened {
  std::shared_ptr<logic::SentHistory> History;
  std::shared_ptr<DB> Database;  // empty when the in-memory history is used
};
Opened OpenHistory(const std::string& path, Settings& settings);

}  // namespace nadro::store::sentdb
