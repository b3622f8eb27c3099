#include "internal/store/sentdb/sentdb.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "base/context.h"
#include "base/os/file.h"
#include "base/utf/utf.h"
#include "internal/store/settings.h"

namespace nadro::store::sentdb {

namespace sq = ruvo::plugins::sqlite;

namespace {

constexpr int64_t kListRows = 100;
// A session with fewer rows than this is read in full by a search.
constexpr int64_t kScanRows = 5000;

const char* const kSchema[] = {
    "PRAGMA journal_mode = WAL",
    "PRAGMA synchronous = NORMAL",
    "CREATE TABLE IF NOT EXISTS sent (id INTEGER PRIMARY KEY, session TEXT NOT NULL, text TEXT NOT NULL, "
    "sent_at INTEGER NOT NULL)",
    "CREATE INDEX IF NOT EXISTS sent_session ON sent(session, id)",
    "CREATE VIRTUAL TABLE IF NOT EXISTS sent_fts USING fts5(text, content='sent', content_rowid='id', "
    "tokenize='trigram')",
    "CREATE TRIGGER IF NOT EXISTS sent_ai AFTER INSERT ON sent BEGIN "
    "INSERT INTO sent_fts(rowid, text) VALUES (new.id, new.text); END",
    "CREATE TRIGGER IF NOT EXISTS sent_ad AFTER DELETE ON sent BEGIN "
    "INSERT INTO sent_fts(sent_fts, rowid, text) VALUES ('delete', old.id, old.text); END",
};

// The connection's page cache: 16 MiB, about the whole file at kKeepRows
// rows (SQLite's default is 2 MiB), so a search reads the trigram index and
// the rows from memory instead of asking the file for them again.
constexpr const char* kCache = "PRAGMA cache_size = -16384";

constexpr const char* kPrune = "DELETE FROM sent WHERE id <= (SELECT id FROM sent ORDER BY id DESC LIMIT 1 OFFSET ?)";
constexpr const char* kRecent = "SELECT text FROM sent WHERE session = ? ORDER BY id DESC LIMIT ?";
constexpr const char* kLast = "SELECT text FROM sent WHERE session = ? ORDER BY id DESC LIMIT 1";
constexpr const char* kInsert = "INSERT INTO sent(session, text, sent_at) VALUES (?, ?, ?)";
constexpr const char* kImport = "INSERT INTO sent(session, text, sent_at) VALUES (?, ?, 0)";
// Merges the index into one segment. Each write adds a segment that every
// term of a search then looks up on its own, and a bulk import leaves
// dozens (25 after 100,000 rows): a search of two long terms reads half
// again as much as from one merged segment.
constexpr const char* kOptimize = "INSERT INTO sent_fts(sent_fts) VALUES ('optimize')";
// A prune of at least this many rows is followed by an optimize. A prune
// writes a delete marker for every token of every pruned row, and the pruned
// rows' entries and their markers stay in the index, read by every search,
// until a merge reaches the oldest segment: after 20,000 recorded rows
// pruned to 10,000, a search of two long terms reads about four times as
// much as from the merged index. The optimize costs about a quarter of a
// second at 10,000 rows whatever was pruned, so smaller prunes (a run that
// added fewer rows) are left to FTS5's automerge and keep the open quick.
constexpr int64_t kPruneOptimize = kKeepRows / 4;
// Every kMergeEvery-th recorded row is followed by one bounded merge step of
// the index: at most about 128 pages written, and only where FTS5 finds two
// or more segments on one level. A long run of single-row commits otherwise
// leaves up to three segments on every level of FTS5's automerge (18 after
// 100,000 rows in bench/sentdb, 5 with these steps), and every term of a
// search looks each segment up on its own. A step costs tens of milliseconds
// at most, a fraction of a millisecond per row on average. The page count is
// positive: a negative one (merge whatever the levels hold) between
// single-row commits corrupts the index within a few thousand rows on
// SQLite 3.40.1.
constexpr uint64_t kMergeEvery = 16;
constexpr const char* kMergeStep = "INSERT INTO sent_fts(sent_fts, rank) VALUES ('merge', 128)";
// The steps merge a level from two segments on (FTS5's 'usermerge', kept in
// the index's configuration table; FTS5's default is four, and with four a
// step finds nothing the automerge has not already merged).
constexpr const char* kUserMerge = "SELECT v FROM sent_fts_config WHERE k = 'usermerge'";
constexpr const char* kSetUserMerge = "INSERT INTO sent_fts(sent_fts, rank) VALUES ('usermerge', 2)";

void logError(const base::Error& e) { std::fprintf(stderr, "sent history: %s\n", e.Message().c_str()); }

// Creates a missing database file empty and private to the user. SQLite
// would create it with 0644, and its -wal and -shm files take the mode of the
// database file. An existing file (or anything else at the path, a link
// included) is left alone for SQLite to open or refuse.
base::Error createPrivate(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return {};
    return base::os::NewPathError("open", path, errno);
  }
  ::close(fd);
  return {};
}

std::string escapeLike(std::string_view term) {
  std::string out = "%";
  for (char c : term) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  out += '%';
  return out;
}

// A long term of ASCII characters other than NUL is looked up by a few of its
// trigrams, which cost the index far less than the phrase of all of them
// (the positions of every trigram of the phrase compared in every row that
// has them all), and the rows found are checked here. The trigrams taken
// start at every third character, and the last one ends the term.
bool checkedHere(std::string_view term) {
  for (char c : term)
    if (c == 0 || static_cast<unsigned char>(c) >= 0x80) return false;
  return term.size() >= 3;
}

std::vector<std::string_view> coverTrigrams(std::string_view term) {
  std::vector<std::string_view> out;
  for (size_t i = 0; i + 3 <= term.size(); i += 3) out.push_back(term.substr(i, 3));
  if (term.size() % 3) out.push_back(term.substr(term.size() - 3));
  return out;
}

// Writes to out the characters of text as the index's trigram tokenizer reads and folds
// them, one byte for each: ASCII as itself with A-Z lower-cased; U+212A
// (Kelvin sign) and U+017F (long s) as the ASCII letters they fold to, the
// only other characters that fold to ASCII; every other character as 0x80,
// which no ASCII term contains. The text is read as the tokenizer reads it:
// a byte from 0xC0 up takes every continuation byte after it (overlong forms
// included), a stray continuation byte is a character of its own, and a NUL
// ends the text.
void foldForASCII(std::string_view text, std::string& out) {
  out.resize(text.size());
  char* o = out.data();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    // Eight ASCII bytes without a NUL at a time, A-Z lower-cased.
    while (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      constexpr uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
      if ((w & highs) || ((w - ones) & ~w & highs)) break;
      uint64_t upper = (w + ones * (0x80 - 'A')) & ~(w + ones * (0x7F - 'Z')) & highs;
      w |= upper >> 2;
      std::memcpy(o, &w, 8);
      p += 8;
      o += 8;
    }
    if (p == end) break;
    uint32_t b = *p++;
    if (b < 0x80) {
      if (b == 0) break;
      *o++ = char(b - 'A' < 26 ? b + ('a' - 'A') : b);
      continue;
    }
    if (b < 0xC0) {
      *o++ = char(0x80);
      continue;
    }
    // The lead byte's payload: 5 bits up to 0xDF, 4 up to 0xEF, 3 up to
    // 0xF7, 2 up to 0xFB, 1 up to 0xFD, none for 0xFE and 0xFF.
    uint32_t c = b < 0xE0 ? b - 0xC0 : b < 0xF0 ? b - 0xE0 : b < 0xF8 ? b - 0xF0 : b < 0xFC ? b - 0xF8
                 : b < 0xFE ? b - 0xFC : 0;
    while (p < end && (*p & 0xC0) == 0x80) c = (c << 6) + (*p++ & 0x3F);
    *o++ = c == 0x212A ? 'k' : c == 0x17F ? 's' : char(0x80);
  }
  out.resize(size_t(o - out.data()));
}

std::string ftsString(std::string_view term) {
  std::string out = "\"";
  for (char c : term) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

base::Result<std::shared_ptr<DB>> DB::Open(const std::string& path) {
  if (base::Error e = createPrivate(path)) return e;
  auto bg = base::Context::Background();
  auto h = sq::DB::Open(bg, path, false, std::chrono::nanoseconds(0));
  if (!h) return h.error();
  for (const char* stmt : kSchema) {
    auto r = (*h)->Query(bg, stmt);
    if (!r) {
      (*h)->Close();
      return r.error();
    }
  }
  if (auto r = (*h)->Query(bg, kCache); !r) {
    (*h)->Close();
    return r.error();
  }
  auto pruned = (*h)->Execute(bg, kPrune, {int64_t(kKeepRows)});
  if (!pruned) {
    (*h)->Close();
    return pruned.error();
  }
  // An index left slow to search is no reason to refuse the history.
  if (pruned->Changes >= kPruneOptimize)
    if (auto r = (*h)->Execute(bg, kOptimize); !r) logError(r.error());
  if (auto um = (*h)->Query(bg, kUserMerge); !um) {
    logError(um.error());
  } else if (um->Values.empty() || um->Values[0].empty() || um->Values[0][0] != sq::Val(int64_t(2))) {
    if (auto r = (*h)->Execute(bg, kSetUserMerge); !r) logError(r.error());
  }
  return std::shared_ptr<DB>(new DB(*h));
}

base::Error DB::Close() { return db->Close(); }

std::vector<std::string> DB::query(const std::string& sql, std::vector<sq::Arg> args) {
  std::vector<std::string> out;
  auto rows = db->Query(base::Context::Background(), sql, std::move(args));
  if (!rows) {
    logError(rows.error());
    return out;
  }
  for (auto& row : rows->Values)
    if (!row.empty())
      if (auto* s = std::get_if<std::string>(&row[0])) out.push_back(std::move(*s));
  return out;
}

std::vector<std::string> DB::Recent(std::string_view session) {
  auto out = query(kRecent, {std::string(session), kListRows});
  std::reverse(out.begin(), out.end());
  return out;
}

void DB::Record(std::string_view session, std::string_view text) {
  if (text.empty()) return;
  auto last = query(kLast, {std::string(session)});
  if (!last.empty() && last[0] == text) return;
  int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  auto r = db->Execute(base::Context::Background(), kInsert, {std::string(session), std::string(text), now});
  if (!r) {
    logError(r.error());
    return;
  }
  if (++recorded % kMergeEvery == 0)
    if (auto m = db->Execute(base::Context::Background(), kMergeStep); !m) logError(m.error());
}

SearchStatement BuildSearch(std::string_view session, std::string_view query, int64_t others) {
  SearchStatement st;
  st.Args.push_back(std::string(session));
  st.Args.push_back(others);
  auto like = [&st](std::string_view term) {
    st.Args.push_back(escapeLike(term));
    return "s.text LIKE ?" + std::to_string(st.Args.size()) + " ESCAPE '\\'";
  };
  // conds: the short terms' LIKE conditions, which every half applies.
  // scan: the conditions a read of the session's own rows applies instead
  // of the index, a superset of what the index finds; empty when a long
  // term is not ASCII, where LIKE does not fold as the index does.
  std::vector<std::string> conds, scan;
  bool scannable = true;
  std::string match;
  for (const std::string& term : logic::SearchTerms(query)) {
    if (checkedHere(term)) {
      for (std::string_view t : coverTrigrams(term)) {
        if (!match.empty()) match += ' ';
        match += ftsString(t);
      }
      st.Check.push_back(term);
      // A text the index folds to hold the term holds it as LIKE folds
      // it, or holds a character that is not ASCII (the Kelvin sign and
      // the long s fold to ASCII letters).
      scan.push_back("(" + like(term) + " OR length(CAST(s.text AS BLOB)) != length(s.text))");
    } else if (base::utf::RuneCount(term) >= 3) {
      if (!match.empty()) match += ' ';
      match += ftsString(term);
      scannable = false;
    } else {
      conds.push_back(like(term));
    }
  }
  auto joined = [](const std::vector<std::string>& cs) {
    std::string w;
    for (const std::string& c : cs) w += " AND " + c;
    return w;
  };
  const std::string where = joined(conds);
  std::string own, other;
  std::string with = "WITH ";
  if (match.empty()) {
    own = "SELECT s.text, s.id FROM sent s WHERE s.session = ?1" + where;
    other = "SELECT s.text, s.id, 1 FROM sent s WHERE s.session != ?1" + where +
            " AND s.text NOT IN (SELECT text FROM o) ORDER BY s.id DESC LIMIT ?2";
  } else {
    st.Args.push_back(match);
    const std::string m = "?" + std::to_string(st.Args.size());
    // The index's matches joined to their rows, read newest first: the
    // other sessions' half stops at the rows it asks for, never reading
    // the rest of the matches. CROSS JOIN keeps the index the outer loop:
    // led by the session's rows, SQLite asks the index once per row.
    const std::string fts = " FROM sent_fts f CROSS JOIN sent s ON s.id = f.rowid WHERE sent_fts MATCH " + m;
    std::string indexed = "SELECT s.text, s.id" + fts + " AND s.session = ?1" + where;
    other = "SELECT s.text, s.id, 1" + fts + " AND s.session != ?1" + where +
            " AND s.text NOT IN (SELECT text FROM o) ORDER BY f.rowid DESC LIMIT ?2";
    if (!scannable) {
      own = indexed;
    } else {
      // The session's own rows, read in full when it has fewer than
      // kScanRows of them (Matches then turns down what the LIKE superset
      // let through); otherwise through the index, whose cost follows the
      // matches, not the session. At 10,000 rows in bench/composer a term in
      // half the rows costs the index about 0.8 ms and a session of 244 rows
      // a twentieth of that read in full.
      with += "c(small) AS MATERIALIZED (SELECT (SELECT count(*) FROM (SELECT 1 FROM sent WHERE session = ?1 LIMIT " +
              std::to_string(kScanRows) + ")) < " + std::to_string(kScanRows) + "), ";
      std::string read = "SELECT s.text, s.id FROM sent s WHERE s.session = ?1" + where + joined(scan);
      own = "SELECT * FROM (" + read + " LIMIT (SELECT CASE WHEN small THEN -1 ELSE 0 END FROM c)) UNION ALL " +
            "SELECT * FROM (" + indexed + " LIMIT (SELECT CASE WHEN small THEN 0 ELSE -1 END FROM c))";
    }
  }
  // The session's own matching rows, then the other sessions' matching rows
  // newest first, only as many as asked for, leaving out the texts the
  // session sent itself (those rank by its own send).
  st.SQL = with + "o(text, id) AS MATERIALIZED (" + own +
           ") SELECT text, MAX(id) AS k, 0 AS g FROM o GROUP BY text UNION ALL SELECT * FROM (" + other +
           ") ORDER BY 3, 2 DESC";
  return st;
}

bool SearchStatement::Matches(std::string_view text) const {
  if (Check.empty()) return true;
  std::string folded;
  foldForASCII(text, folded);
  for (const std::string& term : Check)
    if (folded.find(term) == std::string::npos) return false;
  return true;
}

std::vector<std::string> DB::Search(std::string_view session, std::string_view q) {
  // Distinct texts in rank order: the session's own by their newest own
  // send, then the rest by their newest send. The other sessions' rows come
  // newest first, so a text's first row is its newest; when the rows asked
  // for held too few distinct texts, more are asked for.
  for (int64_t others = 2 * kListRows + 32;; others *= 4) {
    auto st = BuildSearch(session, q, others);
    auto rows = db->Query(base::Context::Background(), st.SQL, st.Args);
    if (!rows) {
      logError(rows.error());
      return {};
    }
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    int64_t otherRows = 0;
    for (auto& row : rows->Values) {
      if (row.size() < 3) continue;
      auto* text = std::get_if<std::string>(&row[0]);
      auto* group = std::get_if<int64_t>(&row[2]);
      if (!text || !group) continue;
      if (*group == 1) otherRows++;
      if (int64_t(out.size()) >= kListRows || seen.count(*text) || !st.Matches(*text)) continue;
      seen.insert(*text);
      out.push_back(std::move(*text));
    }
    if (int64_t(out.size()) >= kListRows || otherRows < others) return out;
  }
}

base::Error DB::Import(const std::map<std::string, std::vector<std::string>>& lists) {
  std::vector<sq::Statement> stmts;
  for (const auto& [session, texts] : lists)  // std::map: ascending byte order
    for (const auto& t : texts) stmts.push_back({kImport, {session, t}});
  if (stmts.empty()) return {};
  stmts.emplace_back(kOptimize);
  auto r = db->Transaction(base::Context::Background(), stmts);
  return r ? base::Error() : r.error();
}

Opened OpenHistory(const std::string& path, Settings& settings) {
  auto lists = logic::StoredSentLists(settings);
  auto db = DB::Open(path);
  if (!db) {
    logError(db.error());
    auto mem = std::make_shared<logic::MemSentHistory>();
    (void)mem->Import(lists);
    return {mem, nullptr};
  }
  if (base::Error e = (*db)->Import(lists)) {
    logError(e);
  } else if (!lists.empty()) {
    for (const auto& key : settings.Keys("nadro.sent.")) settings.Delete(key);
    if (base::Error fe = settings.Flush()) std::fprintf(stderr, "settings: %s\n", fe.Message().c_str());
  }
  return {*db, *db};
}

}  // namespace nadro::store::sentdb
