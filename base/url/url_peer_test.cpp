// Compares this package with Go's net/url on many generated inputs. Go
// runs testdata/oracle.go, which answers one hex-encoded question a line.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/url/url.h"
#include "testing/oracle/oracle.h"
#include "testing/paths.h"

namespace base::url {
namespace {

using testkit::oracle::Question;

const char* const kSep = "\x1f";

std::string Describe(const URL& u) {
  std::string user = "-";
  if (u.User) {
    user = u.User->Username() + "\x1e" + (u.User->PasswordSet() ? "1" : "0") + "\x1e" +
           u.User->Password();
  }
  std::vector<std::string> f = {u.Scheme,   u.Opaque,      user,
                                u.Host,     u.Path,        u.RawPath,
                                u.OmitHost ? "1" : "0",    u.ForceQuery ? "1" : "0",
                                u.RawQuery, u.Fragment,    u.RawFragment,
                                u.String(), u.Hostname(),  u.Port(),
                                u.EscapedPath(), u.RequestURI()};
  std::string s;
  for (size_t i = 0; i < f.size(); i++) {
    if (i) s += kSep;
    s += f[i];
  }
  return s;
}

std::string ErrText(const base::Error& e) { return std::string("ERR") + kSep + e.Message(); }

template <typename T, typename F>
std::string Either(const base::Result<T>& r, F ok) {
  return r.ok() ? ok(*r) : ErrText(r.error());
}

std::string Answer(const Question& q) {
  const auto& a = q.args;
  auto same = [](const std::string& s) { return s; };
  if (q.op == "pathescape") return PathEscape(a[0]);
  if (q.op == "queryescape") return QueryEscape(a[0]);
  if (q.op == "pathunescape") return Either(PathUnescape(a[0]), same);
  if (q.op == "queryunescape") return Either(QueryUnescape(a[0]), same);
  if (q.op == "parse") return Either(URL::Parse(a[0]), Describe);
  if (q.op == "parserequest") return Either(URL::ParseRequestURI(a[0]), Describe);
  if (q.op == "resolve") {
    auto b = URL::Parse(a[0]);
    if (!b.ok()) return ErrText(b.error());
    return Either(b->ParseRef(a[1]), Describe);
  }
  if (q.op == "joinpath") {
    return Either(JoinPath(a[0], std::vector<std::string>(a.begin() + 1, a.end())), same);
  }
  if (q.op == "parsequery") {
    ParsedQuery pq = ParseQuery(a[0]);
    return pq.values.Encode() + kSep + (pq.err ? pq.err.Message() : "");
  }
  return "unknown op " + q.op;
}

class Gen {
 public:
  explicit Gen(uint32_t seed) : rng_(seed) {}
  size_t Below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  template <typename T>
  const T& Pick(const std::vector<T>& v) { return v[Below(v.size())]; }

  // Bytes with URL-special characters, hex digits and non-ASCII favoured.
  std::string Text(size_t max_len) {
    static const std::string kSpecial = "%%%++/?#@:;=&[]. -_~!$'()*,<>\"\\^`{|}az09AFGz\xe4\xb8\x96\xff";
    std::string s;
    size_t n = Below(max_len + 1);
    for (size_t i = 0; i < n; i++) {
      if (Below(8) == 0) {
        s.push_back(static_cast<char>(Below(256)));
      } else {
        s.push_back(kSpecial[Below(kSpecial.size())]);
      }
    }
    return s;
  }

  // A URL made of typical and awkward parts, with some random noise.
  std::string Url() {
    static const std::vector<std::string> schemes = {"http:", "HTTPS:", "mailto:", "a+b.c-d:", "1x:",
                                                     ":", "", "", "ws:"};
    static const std::vector<std::string> auths = {
        "//", "//", "",         "//u@",   "//u:p@", "//a%20b:c%3Ad@", "//@", "//u:p@x@",
        "//%zz@", "//a b@", "///", "//u\xc3\xa4@"};
    static const std::vector<std::string> hosts = {
        "example.com", "[::1]", "[fe80::1%25en0]", "[fe80::1%25%65n0]", "h:80", "h:", "h:x",
        "%41", "a b", "x%e4%b8%96", "[::1", "::1]", "[::1]:80", "[::1]x", "", "H.Example.COM",
        "[fe80::1%25a%20b]", "[fe80::1%25%zz]", "a<b>", "h%25"};
    static const std::vector<std::string> paths = {
        "",       "/",   "/a/b", "a:b", "/%2F", "/a%zz", "//x", "/./../", "/a b", "/\xc3\xbc",
        "/a%2fb/c", "*", "a/b", "/a;b,c", "/%41%42", "./x:y", "/~user/"};
    static const std::vector<std::string> queries = {"", "", "?", "?a=1&b=2", "?q=%zz",
                                                     "?x?y", "?a b", "?%41"};
    static const std::vector<std::string> frags = {"", "", "#", "#f", "#a%20b", "#%zz", "#a b",
                                                   "#!$&'()*+,;=", "#%2F"};
    std::string s = Pick(schemes);
    std::string auth = Pick(auths);
    s += auth;
    if (auth.size() >= 2) s += Pick(hosts);
    s += Pick(paths) + Pick(queries) + Pick(frags);
    if (Below(3) == 0 && !s.empty()) s.insert(Below(s.size() + 1), Text(3));
    return s;
  }

  std::string RelRef() {
    static const std::vector<std::string> parts = {".", "..", "g", "", "h%2Fi", "a b", "x:y"};
    std::string s;
    if (Below(4) == 0) s += Below(2) ? "/" : "//h";
    size_t n = Below(5);
    for (size_t i = 0; i < n; i++) {
      if (i) s += "/";
      s += Pick(parts);
    }
    if (Below(4) == 0) s += "?y";
    if (Below(4) == 0) s += "#s";
    return s;
  }

 private:
  std::mt19937 rng_;
};

TEST(GoOracle, EscapingParsingResolving) {
  Gen g(20261214);
  std::vector<Question> qs;
  // Every single byte and pairs with '%'.
  for (int c = 0; c < 256; c++) {
    std::string one(1, static_cast<char>(c));
    for (const char* op : {"pathescape", "queryescape", "pathunescape", "queryunescape"})
      qs.push_back({op, {one}});
    qs.push_back({"pathunescape", {"%" + one + "1"}});
    qs.push_back({"queryunescape", {"%1" + one}});
  }
  for (int i = 0; i < 3000; i++) {
    std::string t = g.Text(12);
    qs.push_back({"pathescape", {t}});
    qs.push_back({"queryescape", {t}});
    qs.push_back({"pathunescape", {t}});
    qs.push_back({"queryunescape", {t}});
    qs.push_back({"parsequery", {t}});
  }
  for (int i = 0; i < 6000; i++) {
    std::string u = g.Url();
    qs.push_back({"parse", {u}});
    qs.push_back({"parserequest", {u}});
  }
  for (int i = 0; i < 3000; i++) {
    qs.push_back({"resolve", {g.Url(), g.RelRef()}});
    qs.push_back({"resolve", {g.Url(), g.Url()}});
    std::vector<std::string> jp = {g.Url()};
    size_t n = g.Below(4);
    for (size_t k = 0; k < n; k++) jp.push_back(g.RelRef());
    qs.push_back({"joinpath", jp});
  }
  base::Result<std::vector<std::string>> want =
      testkit::oracle::AskGo(NADRO_PACKAGE_DIR + "/testdata/oracle.go", NADRO_BUILD_DIR + "/go-oracle/base-url", qs);
  ASSERT_TRUE(want.ok()) << "go oracle: " << want.error().Message();
  ASSERT_EQ(want->size(), qs.size());
  for (const std::string& d : testkit::oracle::Differences(qs, *want, Answer)) ADD_FAILURE() << d;
}

}  // namespace
}  // namespace base::url
