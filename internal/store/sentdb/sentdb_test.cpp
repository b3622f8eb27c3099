#include "internal/store/sentdb/sentdb.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <set>

#include "base/clock.h"
#include "base/os/file.h"
#include "base/unicode.h"
#include "base/utf/utf.h"
#include "internal/store/settings.h"
#include "ruvo/plugins/sqlite/testing.h"

namespace nadro::store::sentdb {
namespace {

namespace sq = ruvo::plugins::sqlite;

class SentDB : public sq::testutil::RealModule {
 protected:
  std::string path(const std::string& name = "history.db") { return dir + "/" + name; }
  std::shared_ptr<DB> Open(const std::string& name = "history.db") {
    auto db = DB::Open(path(name));
    EXPECT_TRUE(db.ok()) << db.error().Message();
    return db.ok() ? *db : nullptr;
  }
  // A second, plain handle on the file, for looking at what DB wrote.
  std::shared_ptr<sq::DB> raw(const std::string& name = "history.db") { return open(name); }
  std::vector<std::vector<sq::Val>> rows(sq::DB& h, const std::string& sql) {
    auto r = h.Query(bg, sql);
    EXPECT_TRUE(r.ok()) << sql << ": " << r.error().Message();
    return r.ok() ? r->Values : std::vector<std::vector<sq::Val>>{};
  }
  int64_t count(sq::DB& h, const std::string& sql) {
    auto r = rows(h, sql);
    return r.empty() ? -1 : std::get<int64_t>(r[0][0]);
  }
  std::string bytes(const std::string& name = "history.db") { return base::os::ReadFile(path(name)).value_or("<none>"); }
};

using Texts = std::vector<std::string>;

TEST_F(SentDB, NewFileIsPrivateWithItsLogAndSchema) {
  auto db = Open();
  ASSERT_TRUE(db);
  db->Record("s", "secret prompt");
  for (std::string name : {"history.db", "history.db-wal", "history.db-shm"}) {
    struct stat st;
    ASSERT_EQ(::stat(path(name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  auto h = raw();
  EXPECT_EQ(rows(*h, "PRAGMA journal_mode"), (std::vector<std::vector<sq::Val>>{{std::string("wal")}}));
  auto names = rows(*h, "SELECT type, name FROM sqlite_master WHERE name NOT LIKE 'sent_fts_%' ORDER BY name");
  std::vector<std::string> got;
  for (auto& r : names) got.push_back(std::get<std::string>(r[0]) + " " + std::get<std::string>(r[1]));
  EXPECT_EQ(got, (Texts{"table sent", "trigger sent_ad", "trigger sent_ai", "table sent_fts", "index sent_session"}));
  ASSERT_FALSE(db->Close());
  // Opening again changes nothing of the file's mode or rows.
  ASSERT_EQ(::chmod(path().c_str(), 0640), 0);
  db = Open();
  ASSERT_TRUE(db);
  EXPECT_EQ(db->Recent("s"), Texts{"secret prompt"});
  struct stat st;
  ASSERT_EQ(::stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(SentDB, OpenRefusesWhatItCannotCreate) {
  // No folder: the error of creating the file, nothing made.
  auto db = DB::Open(dir + "/missing/history.db");
  ASSERT_FALSE(db.ok());
  EXPECT_FALSE(exists("missing"));
  // A link at the path is not followed by the private create; SQLite then
  // opens what it points at, which already exists.
  ASSERT_TRUE(Open("real.db"));
  ASSERT_EQ(::symlink(path("real.db").c_str(), path("link.db").c_str()), 0);
  EXPECT_TRUE(Open("link.db"));
}

TEST_F(SentDB, RecordAndRecent) {
  auto db = Open();
  ASSERT_TRUE(db);
  struct Step {
    std::string session, text;
  };
  const Step steps[] = {
      {"a", "one"}, {"a", "one"},  // twice in a row: one row
      {"a", ""},                   // empty: nothing
      {"a", "two"}, {"a", "one"},  // again after another prompt: a second row
      {"b", "one"},                // in another session: a row there
      {"a", "one "},               // differs by a byte
  };
  for (auto& s : steps) db->Record(s.session, s.text);
  EXPECT_EQ(db->Recent("a"), (Texts{"one", "two", "one", "one "}));
  EXPECT_EQ(db->Recent("b"), (Texts{"one"}));
  EXPECT_EQ(db->Recent("c"), Texts{});
  auto h = raw();
  EXPECT_EQ(count(*h, "SELECT count(*) FROM sent WHERE sent_at < 1700000000000"), 0);

  for (int i = 0; i < 150; i++) db->Record("many", "p" + std::to_string(i));
  Texts want;
  for (int i = 50; i < 150; i++) want.push_back("p" + std::to_string(i));
  EXPECT_EQ(db->Recent("many"), want);
}

TEST_F(SentDB, SearchCases) {
  auto db = Open();
  ASSERT_TRUE(db);
  for (const char* t : {"deploy to staging now", "DEPLOY prod", "Staging only", "ab%cd", "a%", "axcd", "x_y_z",
                        "xay_z", "say \"hello\" there", "say hello there", "ÄBC", "äbc", "ЖУК big", "old own"})
    db->Record("other", t);
  db->Record("me", "Staging only");
  db->Record("other", "xay_z again");
  db->Record("other", "old own");  // once more elsewhere, newer than "me"'s send? no: recorded after
  db->Record("me", "staging first");
  // The session's own texts are read in full (it has few): one whose Kelvin
  // sign and long s the index folds to ASCII letters is found as the index
  // finds it.
  db->Record("me", "run \u212Aube\u017Fet");
  struct Case {
    std::string query;
    Texts want;
  };
  const Case cases[] = {
      // this session's texts first, newest first; then the rest newest first
      {"staging", {"staging first", "Staging only", "deploy to staging now"}},
      {"Deploy STAGING", {"deploy to staging now"}},
      {"staging deploy", {"deploy to staging now"}},
      {"de", {"DEPLOY prod", "deploy to staging now"}},  // two letters: LIKE, ASCII case folded
      {"a%", {"a%"}},                                     // percent sign matched literally
      {"%", {"a%", "ab%cd"}},
      {"_", {"xay_z again", "xay_z", "x_y_z"}},
      {"x_y_", {"x_y_z"}},  // four characters: the index, underscore is a plain character
      {"\"hello\"", {"say \"hello\" there"}},
      {"hello", {"say hello there", "say \"hello\" there"}},
      {"äb", {"äbc"}},                // short: LIKE folds ASCII only
      {"äbc", {"äbc", "ÄBC"}},        // long: the index folds Unicode case
      {"жук", {"ЖУК big"}},
      {"жу", {}},
      {"nothing here", {}},
      {"kubeset", {"run \u212Aube\u017Fet"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(db->Search("me", c.query), c.want);
  }
  // No terms: every distinct text, this session's first.
  for (std::string q : {"", "   \t "}) {
    auto all = db->Search("me", q);
    ASSERT_EQ(all.size(), 17u);
    EXPECT_EQ(all[0], "run \u212Aube\u017Fet");
    EXPECT_EQ(all[1], "staging first");
    EXPECT_EQ(all[2], "Staging only");
    EXPECT_EQ(all[3], "old own");
  }
}

TEST_F(SentDB, OwnSendRanksByThisSession) {
  auto db = Open();
  ASSERT_TRUE(db);
  db->Record("me", "long ago here");
  db->Record("me", "later here");
  db->Record("other", "newest elsewhere");
  db->Record("other", "long ago here");  // sent elsewhere just now
  EXPECT_EQ(db->Search("me", "here"), (Texts{"later here", "long ago here", "newest elsewhere"}));
  EXPECT_EQ(db->Search("other", "here"), (Texts{"long ago here", "newest elsewhere", "later here"}));
}

TEST_F(SentDB, AtMostOneHundredResults) {
  auto db = Open();
  ASSERT_TRUE(db);
  for (int i = 0; i < 130; i++) db->Record("s", "row " + std::to_string(i));
  auto got = db->Search("t", "row");
  ASSERT_EQ(got.size(), 100u);
  EXPECT_EQ(got.front(), "row 129");
  EXPECT_EQ(got.back(), "row 30");
}

// Many recent sends of few texts in front of older distinct ones: the
// hundred distinct texts reach far back, past the recent repeats.
TEST_F(SentDB, RepeatsDoNotHideOlderTexts) {
  auto db = Open();
  ASSERT_TRUE(db);
  for (int i = 0; i < 150; i++) db->Record("x", "hot " + std::to_string(i));
  for (int i = 0; i < 600; i++) db->Record(i % 3 ? "x" : "y", i % 2 ? "hot odd" : "hot even");
  db->Record("me", "hot 3");
  Texts want = {"hot 3", "hot odd", "hot even"};
  for (int i = 149; want.size() < 100; i--)
    if (i != 3) want.push_back("hot " + std::to_string(i));
  for (std::string q : {"hot", "ho", ""}) {
    SCOPED_TRACE(q);
    EXPECT_EQ(db->Search("me", q), want);
  }
}

// What Search should find, by the same rules worked out by hand: terms of
// fewer than three code points match through LIKE, which folds ASCII letters
// only; longer ones through the index, which folds Unicode case.
Texts reference(const std::vector<std::pair<std::string, std::string>>& rows, const std::string& session,
                const std::string& query) {
  auto terms = logic::SearchTerms(query);
  auto asciiLower = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
  };
  struct Rank {
    int64_t own = 0, last = 0;
  };
  std::map<std::string, Rank> found;
  for (size_t i = 0; i < rows.size(); i++) {
    const auto& [s, text] = rows[i];
    bool ok = true;
    for (const auto& t : terms) {
      std::string folded = base::utf::RuneCount(t) < 3 ? asciiLower(text) : base::ToLower(text);
      if (folded.find(t) == std::string::npos) ok = false;
    }
    if (!ok) continue;
    auto& r = found[text];
    r.last = int64_t(i + 1);
    if (s == session) r.own = int64_t(i + 1);
  }
  std::vector<std::pair<std::string, Rank>> list(found.begin(), found.end());
  std::sort(list.begin(), list.end(), [](auto& a, auto& b) {
    if ((a.second.own == 0) != (b.second.own == 0)) return a.second.own != 0;
    if (a.second.own != b.second.own) return a.second.own > b.second.own;
    return a.second.last > b.second.last;
  });
  Texts out;
  for (auto& [text, r] : list)
    if (out.size() < 100) out.push_back(text);
  return out;
}

// Over sessions small enough to be read in full, and with one session of
// most rows, which the index serves.
class SearchReference : public SentDB, public ::testing::WithParamInterface<int> {};

TEST_P(SearchReference, SearchEqualsReferenceOverRandomTexts) {
  auto db = Open();
  ASSERT_TRUE(db);
  // The Kelvin sign folds to "k" in the index and for the reference.
  const std::vector<std::string> alphabet = {"a", "b", "c", "A", "B", "\"", "'", "%", "_", "\\", " ", " ",
                                             "д", "Д", "ж", "Ж", "中", "文", "é", "É", "x", "-", "k", "\u212A"};
  std::mt19937 rng(54);
  // One in `heavy` rows goes to s2 or s3, the rest to s1; 3: an even mix.
  const size_t heavy = size_t(GetParam());
  auto pick = [&](size_t n) { return size_t(rng() % n); };
  auto randomText = [&](size_t maxLen) {
    std::string s;
    size_t n = 1 + pick(maxLen);
    for (size_t i = 0; i < n; i++) s += alphabet[pick(alphabet.size())];
    return s;
  };
  std::vector<std::pair<std::string, std::string>> rows;
  const char* sessions[] = {"s1", "s2", "s3"};
  std::vector<std::string> texts;
  for (int i = 0; i < 600; i++) {
    std::string session = sessions[heavy == 3 ? pick(3) : pick(heavy) == 0 ? 1 + pick(2) : 0];
    std::string text = !texts.empty() && pick(4) == 0 ? texts[pick(texts.size())] : randomText(24);
    // Record's rules: no empty text, no repeat of the session's last text.
    std::string last;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
      if (it->first == session) {
        last = it->second;
        break;
      }
    db->Record(session, text);
    texts.push_back(text);
    if (text != last) rows.emplace_back(session, text);
  }
  auto h = raw();
  ASSERT_EQ(count(*h, "SELECT count(*) FROM sent"), int64_t(rows.size()));
  int nonEmpty = 0;
  for (int i = 0; i < 400; i++) {
    std::string q;
    size_t terms = pick(3) + 1;
    for (size_t k = 0; k < terms; k++) {
      // A piece of a recorded text (so most queries find something) or a
      // random one, in a random letter case.
      const std::string& from = texts[pick(texts.size())];
      std::string piece = pick(3) ? from.substr(pick(from.size()), 1 + pick(5)) : randomText(4);
      if (!base::utf::Valid(piece)) continue;  // a cut through a multi-byte character
      if (pick(2)) {
        std::string upper;
        for (size_t j = 0; j < piece.size();) {
          auto r = base::utf::DecodeRune(piece, j);
          base::utf::AppendRune(upper, base::ToUpper(r.r));
          j += size_t(r.size);
        }
        piece = upper;
      }
      q += piece + " ";
    }
    std::string session = sessions[pick(3)];
    auto want = reference(rows, session, q);
    nonEmpty += !want.empty();
    ASSERT_EQ(db->Search(session, q), want) << "query [" << q << "] session " << session;
  }
  EXPECT_GT(nonEmpty, 100);
}
INSTANTIATE_TEST_SUITE_P(Sessions, SearchReference, ::testing::Values(3, 12));

// ASCII terms reach the index as a few of their trigrams, and Search checks
// the rows it finds itself. That check must give what the index's phrase of
// the whole term gives, row by row, also for the texts a file may hold that
// Record never writes: characters that fold to ASCII letters (the Kelvin
// sign, the long s, and their overlong forms), other letters whose lower case
// is ASCII elsewhere, stray and surplus continuation bytes, lead bytes
// without them, and a NUL, where the tokenizer stops.
TEST_F(SentDB, CheckedTermsMatchAsTheIndexPhrase) {
  auto db = Open();
  ASSERT_TRUE(db);
  auto h = raw();
  const std::vector<std::string> pieces = {
      "k", "s", "e", "l", "K", "S", "E", " ", "\"", "_", "@", "[", "`", "{", "Z", "z",
      "\xE2\x84\xAA",              // U+212A Kelvin sign: folds to k
      "\xC5\xBF",                  // U+017F long s: folds to s
      "\xF0\x82\x84\xAA",          // U+212A, overlong
      "\xC0\x85\xBF",              // U+017F, overlong
      "\xE2\x84\xAA\x80",          // a continuation byte too many: another character
      "\xC4\xB0",                  // U+0130, lower case i elsewhere
      "\xC3\x9F", "\xC3\x85",       // sharp s, A with ring
      "\xC1\xAB",                  // k, overlong: U+FFFD to the tokenizer
      "\x80", "\xBF", "\xE2", "\xFE", "\xFF", "\xF8\x88\x80\x80\x80",
      "\xC1\x80\x80\x80\x80\x80\x80\x80",  // more continuation bytes than a code point holds
      std::string(1, '\0'),
  };
  std::mt19937 rng(106);
  auto hex = [](const std::string& b) {
    static const char* d = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : b) out += {d[c >> 4], d[c & 15]};
    return out;
  };
  // Every ASCII character in a run of sixteen, which the check reads eight
  // bytes at a time; then random texts.
  std::vector<std::string> texts;
  for (int c = 1; c < 0x80; c++) texts.push_back(std::string(8, '.') + std::string(4, char(c)) + "....");
  for (int i = 0; i < 500; i++) {
    std::string text;
    for (size_t n = 1 + rng() % 40; n > 0; n--) text += pieces[rng() % pieces.size()];
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    ASSERT_TRUE(h->Execute(bg, "INSERT INTO sent(session, text, sent_at) VALUES ('s', CAST(X'" + hex(text) +
                                   "' AS TEXT), 1)")
                    .ok());
  }
  std::vector<std::pair<int64_t, std::string>> stored;
  for (auto& r : rows(*h, "SELECT id, CAST(text AS BLOB) FROM sent ORDER BY id")) {
    auto& b = std::get<sq::Bytes>(r[1]);
    stored.emplace_back(std::get<int64_t>(r[0]), std::string(b.begin(), b.end()));
  }
  ASSERT_EQ(stored.size(), texts.size());
  std::vector<std::string> terms;
  for (int c = 0x21; c < 0x7F; c++)
    if (c < 'A' || c > 'Z') terms.push_back(std::string(3, char(c)));
  const std::string ascii = "kkkssse\"_`{z";
  for (int i = 0; i < 300; i++) {
    std::string term;
    for (size_t n = 3 + rng() % 2; n > 0; n--) term += ascii[rng() % ascii.size()];
    terms.push_back(term);
  }
  int matched = 0;
  for (const std::string& term : terms) {
    auto st = BuildSearch("s", term);
    ASSERT_EQ(st.Check, Texts{term});
    std::string phrase = "\"";
    for (char c : term) phrase += c == '"' ? std::string("\"\"") : std::string(1, c);
    phrase += '"';
    std::set<int64_t> want;
    auto found = h->Query(bg, "SELECT rowid FROM sent_fts WHERE sent_fts MATCH ?", {phrase});
    ASSERT_TRUE(found.ok()) << found.error().Message();
    for (auto& r : found->Values) want.insert(std::get<int64_t>(r[0]));
    matched += !want.empty();
    for (auto& [id, text] : stored)
      ASSERT_EQ(st.Matches(text), want.count(id) == 1) << "term [" << term << "] text " << hex(text);
  }
  EXPECT_GT(matched, 100);
}

TEST_F(SentDB, OpenPrunesToTheNewestRows) {
  auto db = Open();
  ASSERT_TRUE(db);
  std::map<std::string, Texts> lists;
  for (int i = 0; i < kKeepRows + 5; i++) lists[i % 2 ? "b" : "a"].push_back("text " + std::to_string(i));
  ASSERT_FALSE(db->Import(lists));
  ASSERT_FALSE(db->Close());
  db = Open();
  ASSERT_TRUE(db);
  auto h = raw();
  EXPECT_EQ(count(*h, "SELECT count(*) FROM sent"), kKeepRows);
  EXPECT_EQ(count(*h, "SELECT min(id) FROM sent"), 6);
  // The index matches the table: its own check, and a search for one pruned
  // and one kept text.
  EXPECT_TRUE(h->Execute(bg, "INSERT INTO sent_fts(sent_fts, rank) VALUES ('integrity-check', 1)").ok());
  EXPECT_EQ(count(*h, "SELECT count(*) FROM sent_fts WHERE sent_fts MATCH '\"text\"'"), kKeepRows);
  EXPECT_EQ(count(*h, "SELECT count(*) FROM sent_fts WHERE sent_fts MATCH '\"text\"' AND rowid NOT IN "
                     "(SELECT id FROM sent)"),
            0);
  // Session "a" was imported first: its five oldest texts went.
  EXPECT_EQ(count(*h, "SELECT count(*) FROM sent WHERE text IN ('text 0', 'text 2', 'text 4', 'text 6', 'text 8')"),
            0);
}

// The index stays in step with the rows through everything that writes
// them: single records (repeats included), imports, a small prune left to
// FTS5's automerge and a large one that merges the index into one segment.
// After each step FTS5's own check compares the index with the table, and a
// search through the index finds exactly the rows a scan finds.
TEST_F(SentDB, IndexStaysInStepThroughRecordsImportsAndPrunes) {
  auto db = Open();
  ASSERT_TRUE(db);
  auto h = raw();
  auto word = [](int i) { return "w" + std::to_string(i % 37) + "x"; };
  auto reopen = [&] {
    ASSERT_FALSE(db->Close());
    db = Open();
  };
  struct Step {
    const char* name;
    std::function<void()> run;
    int64_t segments;  // expected after the step; 0: not checked
  };
  std::vector<Step> steps = {
      {"records",
       [&] {
         for (int i = 0; i < 300; i++) db->Record(i % 3 ? "a" : "b", "record " + word(i) + " " + std::to_string(i));
       },
       0},
      {"repeats", [&] { for (int i = 0; i < 20; i++) db->Record("a", "again " + word(i / 2)); }, 0},
      {"import",
       [&] {
         std::map<std::string, Texts> lists;
         for (int i = 0; i < kKeepRows + kKeepRows / 4 + 50; i++)
           lists[i % 2 ? "c" : "d"].push_back("imported " + word(i) + " " + std::to_string(i));
         ASSERT_FALSE(db->Import(lists));
       },
       1},
      {"records after import", [&] { for (int i = 0; i < 40; i++) db->Record("e", "late " + word(i)); }, 0},
      // Everything but the newest kKeepRows: over a quarter of them, enough
      // for the open to merge the index.
      {"large prune", reopen, 1},
      {"records after the prune", [&] { for (int i = 0; i < 30; i++) db->Record("f", "after " + word(i)); }, 0},
      {"small prune", reopen, 0},
  };
  for (auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.run();
    ASSERT_TRUE(db);
    auto check = h->Execute(bg, "INSERT INTO sent_fts(sent_fts, rank) VALUES ('integrity-check', 1)");
    EXPECT_TRUE(check.ok()) << check.error().Message();
    for (int w : {0, 5, 36}) {
      std::string t = word(w);
      EXPECT_EQ(count(*h, "SELECT count(*) FROM sent_fts WHERE sent_fts MATCH '\"" + t + "\"'"),
                count(*h, "SELECT count(*) FROM sent WHERE text LIKE '%" + t + "%'"))
          << t;
    }
    if (step.segments) { EXPECT_EQ(count(*h, "SELECT count(DISTINCT segid) FROM sent_fts_idx"), step.segments); }
  }
  EXPECT_EQ(count(*h, "SELECT count(*) FROM sent"), kKeepRows);
}

// A long run of single records keeps the index in fewer segments: every
// sixteenth record takes a bounded merge step. The counts are sampled every
// 250 records. The index stays sound (FTS5's
// own check) and finds what a scan finds, through the run and at its end.
TEST_F(SentDB, LongRunOfRecordsKeepsFewSegments) {
  auto db = Open();
  ASSERT_TRUE(db);
  auto h = raw();
  std::mt19937 rng(3);
  auto word = [&] {
    std::string w;
    for (size_t n = 3 + rng() % 5; n > 0; n--) w += char('a' + rng() % 26);
    return w;
  };
  const int rows = 6000;
  int64_t most = 0, sum = 0, samples = 0;
  for (int i = 1; i <= rows; i++) {
    std::string text;
    while (text.size() < 150) text += word() + " ";
    db->Record(i % 2 ? "a" : "b", text + std::to_string(i));
    if (i % 250 == 0) {
      int64_t n = count(*h, "SELECT count(DISTINCT segid) FROM sent_fts_idx");
      most = std::max(most, n);
      sum += n;
      samples++;
    }
    if (i % 2000 == 0) {
      SCOPED_TRACE(i);
      auto check = h->Execute(bg, "INSERT INTO sent_fts(sent_fts, rank) VALUES ('integrity-check', 1)");
      ASSERT_TRUE(check.ok()) << check.error().Message();
      for (const char* t : {"abc", "qrs", "xyz"})
        EXPECT_EQ(count(*h, std::string("SELECT count(*) FROM sent_fts WHERE sent_fts MATCH '\"") + t + "\"'"),
                  count(*h, std::string("SELECT count(*) FROM sent WHERE text LIKE '%") + t + "%'"))
            << t;
    }
  }
  EXPECT_EQ(count(*h, "SELECT count(*) FROM sent"), rows);
  // Without the steps: at most 23, 14.0 on average; with them 19 and 11.8.
  EXPECT_LE(most, 20);
  EXPECT_LT(double(sum) / double(samples), 13.0);
}

// A bulk import leaves the index merged into one segment (the index's own
// table of segment leaves names one segment), and the merged index still
// finds what the reference finds.
TEST_F(SentDB, ImportLeavesTheIndexMerged) {
  auto db = Open();
  ASSERT_TRUE(db);
  std::mt19937 rng(11);
  std::map<std::string, Texts> lists;
  std::vector<std::pair<std::string, std::string>> rows;
  // Enough text that the index is written out in several pieces on the way.
  for (int i = 0; i < 2000; i++) {
    std::string text;
    while (text.size() < 200) {
      for (size_t n = 3 + rng() % 6; n > 0; n--) text += char('a' + rng() % 26);
      text += ' ';
    }
    lists[i % 3 ? "b" : "a"].push_back(text);
  }
  for (auto& [session, texts] : lists)
    for (auto& t : texts) rows.emplace_back(session, t);
  ASSERT_FALSE(db->Import(lists));
  auto h = raw();
  EXPECT_EQ(count(*h, "SELECT count(DISTINCT segid) FROM sent_fts_idx"), 1);
  EXPECT_TRUE(h->Execute(bg, "INSERT INTO sent_fts(sent_fts, rank) VALUES ('integrity-check', 1)").ok());
  int found = 0;
  for (const std::string q : {"abc", "xyz qrs", "mno", "ab cd", "k"}) {
    auto want = reference(rows, "a", q);
    found += !want.empty();
    EXPECT_EQ(db->Search("a", q), want) << q;
  }
  EXPECT_GE(found, 4);
}

TEST_F(SentDB, ImportAllOrNothing) {
  auto db = Open();
  ASSERT_TRUE(db);
  ASSERT_FALSE(db->Import({}));
  ASSERT_FALSE(db->Import({{"b", {"b1", "b2", "b1"}}, {"a", {"a1", "a2", "a3"}}}));
  auto h = raw();
  auto got = rows(*h, "SELECT session, text, sent_at FROM sent ORDER BY id");
  std::vector<std::string> flat;
  for (auto& r : got)
    flat.push_back(std::get<std::string>(r[0]) + ":" + std::get<std::string>(r[1]) + ":" +
                   std::to_string(std::get<int64_t>(r[2])));
  EXPECT_EQ(flat, (Texts{"a:a1:0", "a:a2:0", "a:a3:0", "b:b1:0", "b:b2:0", "b:b1:0"}));
  // A failing insert (a trigger refuses one text) leaves none of the batch.
  ASSERT_TRUE(h->Execute(bg, "CREATE TRIGGER refuse BEFORE INSERT ON sent WHEN new.text = 'bad' "
                             "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                  .ok());
  auto err = db->Import({{"c", {"c1", "bad", "c3"}}, {"d", {"d1"}}});
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("sqlite: statement 2: "), std::string::npos) << err.Message();
  EXPECT_EQ(count(*h, "SELECT count(*) FROM sent"), 6);
  EXPECT_EQ(db->Search("c", "c1"), Texts{});
}

TEST_F(SentDB, AfterCloseEverythingIsEmptyAndLogged) {
  auto db = Open();
  ASSERT_TRUE(db);
  db->Record("s", "kept");
  ASSERT_FALSE(db->Close());
  testing::internal::CaptureStderr();
  db->Record("s", "lost");
  EXPECT_EQ(db->Recent("s"), Texts{});
  EXPECT_EQ(db->Search("s", "kept"), Texts{});
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("sent history: sqlite: database is closed\n"), std::string::npos) << log;
  EXPECT_TRUE(db->Import({{"s", {"x"}}}));
}

// Damaged files are never deleted, truncated or replaced.
TEST_F(SentDB, RandomBytesFailOpenAndStayAsTheyWere) {
  std::string junk;
  std::mt19937 rng(7);
  for (int i = 0; i < 8192; i++) junk += char(rng());
  ASSERT_FALSE(base::os::WriteFile(path(), junk, 0600));
  auto db = DB::Open(path());
  ASSERT_FALSE(db.ok());
  ASSERT_NE(sq::AsError(db.error()), nullptr) << db.error().Message();
  EXPECT_EQ(sq::AsError(db.error())->Code, 26);  // SQLITE_NOTADB
  EXPECT_EQ(bytes(), junk);
}

TEST_F(SentDB, TruncatedFileFailsOrDegradesLoggedAndKeepsItsSize) {
  auto db = Open();
  ASSERT_TRUE(db);
  std::map<std::string, Texts> lists;
  for (int i = 0; i < 3000; i++) lists["s"].push_back("a reasonably long prompt number " + std::to_string(i));
  ASSERT_FALSE(db->Import(lists));
  ASSERT_FALSE(db->Close());  // the last close checkpoints the log into the file
  std::string whole = bytes();
  ASSERT_GT(whole.size(), 100000u);
  std::string half = whole.substr(0, whole.size() / 2);
  ASSERT_FALSE(base::os::WriteFile(path(), half, 0600));
  testing::internal::CaptureStderr();
  auto again = DB::Open(path());
  if (again.ok()) {
    (void)(*again)->Search("s", "prompt number 2999");
    (void)(*again)->Search("s", "number");
    (void)(*again)->Recent("s");
    (*again)->Close();
  }
  std::string log = testing::internal::GetCapturedStderr();
  if (again.ok()) EXPECT_NE(log.find("sent history: sqlite: "), std::string::npos) << log;
  else EXPECT_NE(sq::AsError(again.error()), nullptr) << again.error().Message();
  EXPECT_EQ(bytes(), half);
}

TEST_F(SentDB, CorruptIndexPages) {
  // The root page of the index's data: the index cannot be loaded, so Open
  // fails. Its leaves past the first (the first holds the index's structure
  // record): Open works, searches through the index fail and are logged,
  // LIKE and Recent still work.
  for (bool root : {true, false}) {
    SCOPED_TRACE(root ? "root" : "leaves");
    (void)base::os::Remove(path());
    auto db = Open();
    ASSERT_TRUE(db);
    std::map<std::string, Texts> lists;
    for (int i = 0; i < 2000; i++) lists["s"].push_back("prompt about topic " + std::to_string(i));
    ASSERT_FALSE(db->Import(lists));
    ASSERT_FALSE(db->Close());
    std::vector<int64_t> pages;
    int64_t pageSize;
    {
      auto h = raw();
      pageSize = count(*h, "PRAGMA page_size");
      for (auto& r : rows(*h, root ? "SELECT rootpage FROM sqlite_master WHERE name = 'sent_fts_data'"
                                   : "SELECT pageno FROM dbstat WHERE name = 'sent_fts_data' AND pagetype = 'leaf' "
                                     "ORDER BY path LIMIT -1 OFFSET 1"))
        pages.push_back(std::get<int64_t>(r[0]));
      ASSERT_FALSE(h->Close());
    }
    ASSERT_FALSE(pages.empty());
    std::string file = bytes();
    for (int64_t p : pages)
      for (int64_t i = 0; i < pageSize; i++) file.at(size_t((p - 1) * pageSize + i)) = char(0xA5 ^ i);
    ASSERT_FALSE(base::os::WriteFile(path(), file, 0600));

    testing::internal::CaptureStderr();
    auto opened = DB::Open(path());
    if (root) {
      std::string log = testing::internal::GetCapturedStderr();
      ASSERT_FALSE(opened.ok());
      ASSERT_NE(sq::AsError(opened.error()), nullptr) << opened.error().Message();
      EXPECT_EQ(sq::AsError(opened.error())->Code, 11);  // SQLITE_CORRUPT
    } else {
      ASSERT_TRUE(opened.ok()) << opened.error().Message();
      db = *opened;
      EXPECT_EQ(db->Search("s", "topic 1999"), Texts{});
      auto like = db->Search("s", "19 99");  // 1990 to 1999, 1199, 199
      ASSERT_EQ(like.size(), 12u);
      EXPECT_EQ(like.front(), "prompt about topic 1999");
      EXPECT_EQ(like.back(), "prompt about topic 199");
      EXPECT_EQ(db->Recent("s").size(), 100u);
      ASSERT_FALSE(db->Close());
      std::string log = testing::internal::GetCapturedStderr();
      EXPECT_NE(log.find("sent history: sqlite: "), std::string::npos) << log;
    }
    EXPECT_EQ(bytes(), file);
  }
}

class StartUp : public SentDB {
 protected:
  std::unique_ptr<Settings> settings() {
    auto s = OpenSettings(dir + "/settings.json", clock);
    EXPECT_TRUE(s.ok());
    return s.ok() ? std::move(s).value() : nullptr;
  }
  base::FakeClock clock;
};

TEST_F(StartUp, ImportedKeysLeaveTheSettingsFile) {
  {
    auto s = settings();
    s->Set("nadro.sent.a", "[\"one\",\"two\"]");
    s->Set("nadro.sent.b", "[\"three\"]");
    s->Set("nadro.theme", "dark");
    ASSERT_FALSE(s->Flush());
  }
  auto s = settings();
  auto opened = OpenHistory(path(), *s);
  ASSERT_TRUE(opened.Database);
  EXPECT_EQ(opened.History->Recent("a"), (Texts{"one", "two"}));
  EXPECT_EQ(opened.History->Recent("b"), (Texts{"three"}));
  std::string file = base::os::ReadFile(dir + "/settings.json").value_or("");
  EXPECT_EQ(file.find("nadro.sent."), std::string::npos) << file;
  EXPECT_NE(file.find("nadro.theme"), std::string::npos) << file;
}

TEST_F(StartUp, UnusableDatabaseKeepsTheKeysAndUsesMemory) {
  struct Case {
    std::string name;
    std::function<void()> damage;
  };
  const Case cases[] = {
      {"random bytes", [&] { ASSERT_FALSE(base::os::WriteFile(path(), std::string(4096, '\x5a'), 0600)); }},
      {"import refused",
       [&] {
         auto db = Open();
         auto h = raw();
         ASSERT_TRUE(h->Execute(bg, "CREATE TRIGGER refuse BEFORE INSERT ON sent "
                                    "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                         .ok());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)base::os::Remove(path());
    c.damage();
    std::string before = bytes();
    {
      auto s = settings();
      s->Set("nadro.sent.a", "[\"one\",\"two\"]");
      ASSERT_FALSE(s->Flush());
    }
    auto s = settings();
    testing::internal::CaptureStderr();
    auto opened = OpenHistory(path(), *s);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("sent history: "), std::string::npos) << log;
    ASSERT_TRUE(opened.History);
    EXPECT_EQ(s->Get("nadro.sent.a").first, "[\"one\",\"two\"]");
    std::string file = base::os::ReadFile(dir + "/settings.json").value_or("");
    EXPECT_NE(file.find("nadro.sent.a"), std::string::npos) << file;
    if (!opened.Database) {
      EXPECT_EQ(opened.History->Recent("a"), (Texts{"one", "two"}));  // the in-memory history has them
      EXPECT_EQ(bytes(), before);
    }
    if (opened.Database) opened.Database->Close();
  }
}

// A writer killed mid-run loses none of the rows it had committed. The
// writer is this test program started again (a fresh process, not a fork of
// one with threads), told by the environment to record rows forever and
// report each one after Record returns.
TEST_F(SentDB, KilledWriterLosesNoCommittedRow) {
  if (const char* target = std::getenv("NADRO_SENTDB_WRITER")) {
    (void)base::os::RemoveAll(dir);  // the child works on the parent's file
    int out = std::atoi(std::getenv("NADRO_SENTDB_FD"));
    auto db = DB::Open(target);
    if (!db) ::_exit(2);
    for (int i = 1;; i++) {
      (*db)->Record("s", "row " + std::to_string(i));
      std::string line = std::to_string(i) + "\n";
      if (::write(out, line.data(), line.size()) < 0) ::_exit(3);
    }
  }
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string writerEnv = "NADRO_SENTDB_WRITER=" + path(), fdEnv = "NADRO_SENTDB_FD=" + std::to_string(fds[1]);
  std::vector<char*> env;
  for (char** e = environ; *e; e++) env.push_back(*e);
  env.push_back(writerEnv.data());
  env.push_back(fdEnv.data());
  env.push_back(nullptr);
  std::string filter = "--gtest_filter=SentDB.KilledWriterLosesNoCommittedRow";
  char exe[] = "/proc/self/exe";
  char* argv[] = {exe, filter.data(), nullptr};
  pid_t pid;
  ASSERT_EQ(::posix_spawn(&pid, exe, nullptr, nullptr, argv, env.data()), 0);
  ::close(fds[1]);
  std::string got;
  int last = 0;
  char buf[256];
  while (last < 500) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, size_t(n));
    size_t end = got.rfind('\n');
    if (end == std::string::npos || end == 0) continue;
    size_t start = got.rfind('\n', end - 1);
    last = std::stoi(got.substr(start == std::string::npos ? 0 : start + 1));
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(fds[0]);
  ASSERT_GE(last, 500) << "the writer stopped early";  // one read may carry several lines
  ASSERT_TRUE(WIFSIGNALED(status));
  auto db = Open();
  ASSERT_TRUE(db);
  auto h = raw();
  EXPECT_GE(count(*h, "SELECT count(*) FROM sent"), last);
  EXPECT_EQ(count(*h, "SELECT count(*) FROM sent WHERE text = 'row " + std::to_string(last) + "'"), 1);
  EXPECT_TRUE(h->Execute(bg, "INSERT INTO sent_fts(sent_fts, rank) VALUES ('integrity-check', 1)").ok());
}

}  // namespace
}  // namespace nadro::store::sentdb
