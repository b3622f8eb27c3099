// Compares this package with Go's path and path/filepath on many generated
// inputs. Go runs testdata/oracle.go, which answers one hex-encoded question
// a line.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/path/path.h"
#include "testing/oracle/oracle.h"
#include "testing/paths.h"

namespace base::path {
namespace {

using testkit::oracle::Question;

std::string Answer(const Question& q) {
  const auto& a = q.args;
  if (q.op == "clean") return Clean(a[0]);
  if (q.op == "join") return Join(a);
  if (q.op == "base") return Base(a[0]);
  if (q.op == "dir") return Dir(a[0]);
  if (q.op == "ext") return Ext(a[0]);
  if (q.op == "split") {
    SplitResult r = Split(a[0]);
    // The \x1f byte marks where dir ends, so "a/" with "b" differs from "a" with "/b". The
    // generators don't produce it.
    return r.dir + "\x1f" + r.file;
  }
  if (q.op == "match") {
    auto m = Match(a[0], a[1]);
    if (!m.ok()) return "ERR\x1f" + m.error().Message();
    return *m ? "true" : "false";
  }
  if (q.op == "rel") {
    auto r = file::Rel(a[0], a[1]);
    if (!r.ok()) return "ERR\x1f" + r.error().Message();
    return *r;
  }
  return "unknown op " + q.op;
}

class Gen {
 public:
  explicit Gen(uint32_t seed) : rng_(seed) {}
  // Gives 0 to n - 1. n must be at least 1, because n - 1 would wrap around for 0.
  size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  std::string From(std::string_view alphabet, size_t max_len) {
    std::string s;
    size_t n = Below(max_len + 1);
    // Picks single bytes, so \xce and \xb1 form a valid character only when drawn one after the
    // other; otherwise the text is invalid UTF-8.
    for (size_t i = 0; i < n; i++) s.push_back(alphabet[Below(alphabet.size())]);
    return s;
  }
  std::string PathText() {
    // The slash is listed three times, so 3 draws in 10 give one and repeated slashes are common.
    static const std::vector<std::string> parts = {"/", "/", "/", ".", "..", "a", "b", "c.d", ".e", "ü"};
    std::string s;
    size_t n = Below(9);
    for (size_t i = 0; i < n; i++) s += parts[Below(parts.size())];
    return s;
  }

 private:
  std::mt19937 rng_;
};

TEST(GoOracle, CleanJoinMatchRel) {
  // The fixed seed makes a failure repeatable with the same standard library.
  Gen g(1214);
  std::vector<Question> qs;
  for (int i = 0; i < 5000; i++) {
    std::string p = g.Below(2) ? g.PathText() : g.From("/./..a", 14);
    for (const char* op : {"clean", "base", "dir", "ext", "split"}) qs.push_back({op, {p}});
    std::vector<std::string> elems;
    // 0 to 3 elements, so Join is also asked about an empty list.
    size_t n = g.Below(4);
    for (size_t k = 0; k < n; k++) elems.push_back(g.PathText());
    qs.push_back({"join", elems});
    qs.push_back({"rel", {g.PathText(), g.PathText()}});
  }
  // Short patterns and names over nearly the same bytes keep real matches from being too rare.
  for (int i = 0; i < 20000; i++) {
    std::string pattern = g.From("**??[[]]^-\\\\ab/.\xce\xb1\xff", 8);
    std::string name = g.From("ab/.-]^\\*?\xce\xb1\xff", 6);
    qs.push_back({"match", {pattern, name}});
  }
  // All 55000 questions go in one call: 5000 rounds of 7, then 20000 matches.
  base::Result<std::vector<std::string>> want =
      testkit::oracle::AskGo(NADRO_PACKAGE_DIR + "/testdata/oracle.go", NADRO_BUILD_DIR + "/go-oracle/base-path", qs);
  ASSERT_TRUE(want.ok()) << "go oracle: " << want.error().Message();
  // Answers belong to questions by position, so the counts must agree before they are compared.
  ASSERT_EQ(want->size(), qs.size());
  for (const std::string& d : testkit::oracle::Differences(qs, *want, Answer)) ADD_FAILURE() << d;
}

}  // namespace
}  // namespace base::path
