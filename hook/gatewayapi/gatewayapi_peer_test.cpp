// Peer test: a Go program that declares the same records with encoding/json
// tags (testdata/wireref) is the oracle. Both sides must know the same
// records, write their empty and fully filled values byte for byte alike,
// and agree on which texts decode and what they write back.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <functional>
#include <map>
#include <cctype>
#include <sstream>

#include "hook/gatewayapi/gatewayapi.h"
#include "testing/temp_dir.h"
#include "testing/paths.h"

namespace hook::gatewayapi {
namespace {

// Every wire record, as the headers list them for their codecs.
#define WIRE_RECORDS(X)                                                         \
  HOOK_GATEWAYAPI_EVENT_RECORDS(X) HOOK_GATEWAYAPI_REQUEST_RECORDS(X)          \
  HOOK_GATEWAYAPI_STREAM_RECORDS(X)

// The C++ side of a record: its empty value written, and a text read and
// written again ("ERR" when it does not read).
struct Codec {
  std::function<std::string()> zero;
  std::function<std::string(std::string_view)> echo;
};

template <class T>
Codec MakeCodec() {
  return {[] {
            base::Result<std::string> r = base::json::Marshal(T{});
            return r.ok() ? *r : "ERR " + r.error().Message();
          },
          [](std::string_view text) -> std::string {
            base::Result<T> v = base::json::Decode<T>(text);
            if (!v.ok()) return "ERR " + v.error().Message();
            base::Result<std::string> r = base::json::Marshal(*v);
            return r.ok() ? *r : "ERR " + r.error().Message();
          }};
}

const std::map<std::string, Codec>& Records() {
  static const auto* m = new std::map<std::string, Codec>{
#define WIRE_ENTRY(T) {#T, MakeCodec<T>()},
      WIRE_RECORDS(WIRE_ENTRY)
#undef WIRE_ENTRY
  };
  return *m;
}

std::string Hex(std::string_view s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

std::string Unhex(std::string_view h) {
  std::string out;
  auto val = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out += static_cast<char>(val(h[i]) * 16 + val(h[i + 1]));
  return out;
}

class WireOracle : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new testkit::TempDir("wireref");
    if (!std::getenv("HOME") && !std::getenv("GOCACHE"))
      setenv("GOCACHE", (dir_->path() / "gocache").c_str(), 1);
    std::string cmd = "go build -o '" + dir_->Path("wireref").string() +
                      "' '" + NADRO_PACKAGE_DIR + "/testdata/wireref/main.go' 2>&1";
    built_ = std::system(cmd.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(built_) << "go build of the reference program failed"; }

  // The Go program's answer lines for a mode and its request lines.
  static std::vector<std::string> Ask(const std::string& mode,
                                      const std::vector<std::string>& requests) {
    std::string input = mode + "\n";
    for (const std::string& r : requests) input += r + "\n";
    std::filesystem::path in = dir_->WriteFile("in.txt", input);
    std::string cmd = "'" + dir_->Path("wireref").string() + "' < '" + in.string() + "'";
    std::vector<std::string> lines;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return lines;
    std::string out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0);
    std::istringstream s(out);
    for (std::string l; std::getline(s, l);) lines.push_back(l);
    return lines;
  }

  static std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const auto& [name, codec] : Records()) names.push_back(name);
    return names;
  }

  // Go's written text for each record in the mode ("zero" or "full").
  static std::map<std::string, std::string> GoTexts(const std::string& mode) {
    std::vector<std::string> names = Names();
    std::vector<std::string> lines = Ask(mode, names);
    EXPECT_EQ(lines.size(), names.size());
    std::map<std::string, std::string> texts;
    for (size_t i = 0; i < names.size() && i < lines.size(); ++i)
      texts[names[i]] = lines[i].rfind("ERR", 0) == 0 ? lines[i] : Unhex(lines[i]);
    return texts;
  }

  // Reads every (record, text) pair on both sides and compares the outcome:
  // both fail, or both write back the same bytes.
  static void ExpectSameEcho(const std::vector<std::pair<std::string, std::string>>& cases) {
    std::vector<std::string> requests;
    for (const auto& [name, text] : cases) requests.push_back(name + " " + Hex(text));
    std::vector<std::string> lines = Ask("echo", requests);
    ASSERT_EQ(lines.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
      const auto& [name, text] = cases[i];
      std::string ours = Records().at(name).echo(text);
      bool go_ok = lines[i].rfind("ERR", 0) != 0;
      bool our_ok = ours.rfind("ERR", 0) != 0;
      EXPECT_EQ(our_ok, go_ok) << name << " reading " << text << "\n  go:  " << lines[i]
                               << "\n  ours: " << ours;
      if (go_ok && our_ok) {
        EXPECT_EQ(ours, Unhex(lines[i])) << name << " reading " << text;
      }
    }
  }

  static testkit::TempDir* dir_;
  static bool built_;
};
testkit::TempDir* WireOracle::dir_ = nullptr;
bool WireOracle::built_ = false;

TEST_F(WireOracle, BothSidesKnowTheSameRecords) {
  EXPECT_EQ(Ask("names", {}), Names());
}

TEST_F(WireOracle, EmptyRecordsAreWrittenAlike) {
  for (const auto& [name, go] : GoTexts("zero")) {
    EXPECT_EQ(Records().at(name).zero(), go) << name;
    EXPECT_EQ(Records().at(name).echo(go), go) << name;
  }
}

TEST_F(WireOracle, FilledRecordsReadAndWriteAlike) {
  // Every member set: 64-bit integers beyond 32 bits, the largest unsigned
  // value, fractions, timestamps with an offset, raw JSON, HTML characters.
  for (const auto& [name, go] : GoTexts("full")) {
    ASSERT_NE(go.rfind("ERR", 0), 0u) << name << ": " << go;
    EXPECT_EQ(Records().at(name).echo(go), go) << name;
  }
}

TEST_F(WireOracle, CodecRulesAgreeOnEveryRecord) {
  std::map<std::string, std::string> full = GoTexts("full");
  std::vector<std::pair<std::string, std::string>> cases;
  for (const auto& [name, text] : full) {
    // Keys in other letter case: every quoted run of letters before a colon.
    std::string upper = text;
    for (size_t open = upper.find('"'); open != std::string::npos;) {
      size_t close = open + 1;
      while (close < upper.size() && std::isalpha(static_cast<unsigned char>(upper[close])))
        ++close;
      if (close + 1 < upper.size() && upper[close] == '"' && upper[close + 1] == ':') {
        for (size_t i = open + 1; i < close; ++i)
          upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
        open = upper.find('"', close + 1);
      } else {
        open = upper.find('"', open + 1);
      }
    }
    cases.emplace_back(name, upper);
    // Integers given with a fraction or an exponent; numbers the same way.
    auto replace_all = [](std::string s, const std::string& from, const std::string& to) {
      for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size()))
        s.replace(p, from.size(), to);
      return s;
    };
    cases.emplace_back(name, replace_all(text, "8589934593", "8589934593.0"));
    cases.emplace_back(name, replace_all(text, "8589934593", "8.589934593e9"));
    cases.emplace_back(name, replace_all(text, "18446744073709551615", "-1"));
    cases.emplace_back(name, replace_all(text, ":1.5", ":15e-1"));
    cases.emplace_back(name, replace_all(text, ":1.5", ":\"1.5\""));
    // Text with bytes that are not UTF-8, and escapes of every kind.
    cases.emplace_back(name, replace_all(text, "\"s-", "\"\xff\xc3(\xed\xa0\x80-"));
    cases.emplace_back(name, replace_all(text, "\"s-", "\"\\u2028\\u2029\\ud800\\/\\t-"));
    // Lists and records as null, and members left out.
    cases.emplace_back(name, replace_all(text, "\":[", "\":null,\"zz\":["));
    cases.emplace_back(name, replace_all(text, "\":{", "\":null,\"zz\":{"));
    cases.emplace_back(name, "{}");
    cases.emplace_back(name, "null");
    cases.emplace_back(name, "[]");
    cases.emplace_back(name, R"({"unknown":{"deep":[1,{"x":null}]}})");
  }
  // Values of any JSON kind, in the forms the daemon's codec changes.
  for (const char* v : {"1.0", "-0", "1E2", "0.000001", "1e-7", "123456789012345678901234",
                        "1e400", "[1.50,{\"b\":1,\"a\":2,\"b\":3}]", "{}", "\"\\u003c\"",
                        "true", "null"}) {
    cases.emplace_back("SessionModelOption", std::string(R"({"defaultValue":)") + v + "}");
    cases.emplace_back("SessionOptions",
                       std::string(R"({"current":{"z":)") + v + R"(,"a":)" + v + "}}");
  }
  ExpectSameEcho(cases);
}

}  // namespace
}  // namespace hook::gatewayapi
