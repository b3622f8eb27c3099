// Compares the scanner (tokens, positions, automatic semicolons, errors) and
// the parser's accept/reject verdicts with Go's go/scanner and go/parser,
// through the oracle program in the shader package's test data.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ruvo/internal/shader/syntax/syntax.h"
#include "testing/paths.h"

namespace ruvo::shader::syntax {
namespace {

// Returns what the reference program prints for input, or "" when the folder, the build or the
// launch fails. The tests assert that the result is not empty, so a broken setup shows up as a
// failure of its own. name becomes a file inside this process's folder.
std::string RunOracle(const std::string& mode, const std::string& input, const std::string& name) {
  // Test processes run side by side: each has its own folder for the binary
  // and its inputs; Go's build cache is safe to share.
  std::string cache = std::string(NADRO_BUILD_DIR) + "/shader-oracle/gocache";
  std::string dir = std::string(NADRO_BUILD_DIR) + "/shader-oracle/p" + std::to_string(getpid());
  std::string mk = "mkdir -p '" + dir + "'";
  if (std::system(mk.c_str()) != 0) return "";
  std::string in = dir + "/" + name;
  // The temporary stream is closed at the end of this statement, so the input is on disk before
  // the oracle opens it. Binary mode keeps "\r\n" and with it the byte offsets.
  std::ofstream(in, std::ios::binary) << input;
  // Build the oracle once per test process, then run the binary.
  static const bool built = [&] {
    // Runs on the first call only, and its result stands for the rest of the process: after one
    // failed build each later call returns "" too. Using dir here is sound because it depends on
    // nothing but the build folder and the process id. Emptying GOFLAGS and moving HOME keep the
    // user's own Go settings out of the build.
    std::string b = "cd '" + dir + "' && GOCACHE='" + cache + "' GOFLAGS= HOME='" + dir +
                    "' go build -o '" + dir + "/oracle-syntax' '" + NADRO_SOURCE_DIR +
                    "/ruvo/internal/shader/testdata/oracle/main.go'";
    return std::system(b.c_str()) == 0;
  }();
  if (!built) return "";
  // Error output is merged in, so a complaint from the oracle lands in the compared text and shows
  // in the failure message.
  std::string cmd = "'" + dir + "/oracle-syntax' " + mode + " '" + in + "' 2>&1";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "";
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Go's %q for the ASCII texts of the corpus.
std::string GoQuote(const std::string& s) {
  std::string out = "\"";
  // Read as unsigned, bytes from 0x80 up are not mistaken for control characters: the UTF-8 of a
  // name like é passes through unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char b[8];
          std::snprintf(b, sizeof b, "\\x%02x", c);
          out += b;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

// Prints one line per token: offset, line:column, token text and quoted literal, separated by
// tabs. For "package p\n" the name p gives 8, 1:9, IDENT, "p"; the newline gives a semicolon at 9,
// 1:10; EOF stands at 10, 1:11, because a newline at the very end opens no further line. The
// layout has to match the oracle's scan output byte for byte.
std::string ScanAll(const std::string& src) {
  File file("", src);
  ErrorList errs;
  Scanner s(file, src, &errs);
  std::string out;
  for (;;) {
    Pos pos;
    Token tok;
    std::string lit;
    s.Scan(&pos, &tok, &lit);
    Position p = file.PositionOf(pos);
    out += std::to_string(p.Offset) + "\t" + std::to_string(p.Line) + ":" + std::to_string(p.Column) +
           "\t" + TokenString(tok) + "\t" + GoQuote(lit) + "\n";
    // Tested after the line is written, so the EOF token and its position are compared too.
    if (tok == Token::END) break;
  }
  // Errors follow after all the tokens, in the order the scanner logged them, and not next to the
  // token that caused them.
  for (const auto& e : errs.errs) out += "error\t" + std::to_string(e.Pos.Offset) + "\t" + e.Msg + "\n";
  return out;
}

// Inputs for the scanner alone, so several are no valid programs. They cover semicolons around
// comments and at the end of input, number forms with bad digits and separators, unterminated
// literals, chains of operators, a leading byte order mark and names outside ASCII. Some end
// without a newline on purpose for the test: adding one would lose the end-of-input case.
const std::vector<std::string>& Corpus() {
  static const std::vector<std::string> c = {
      "package main\n\nfunc Fragment(dst vec4, src vec2) vec4 {\n\treturn vec4(1)\n}\n",
      "package p\nvar X float // trailing comment\nconst c = 1 /* block\ncomment */ + 2\n",
      "package p\nfunc f() {\n\tx++\n\ty--\n\treturn\n}",
      "package p;func f(){a:=b/*c*/;d:=e/*\n*/}",
      "package p\nfunc f() { x := 0x1F + 0b101 + 0o17 + 017 + 1_000 + 0x_1 }\n",
      "package p\nvar a = 1.5e3 + .5 + 1. + 0x1p-2 + 0x1.8P+1 + 1e-3i + 'a' + \"s\\n\" + `raw\r\nx`\n",
      "package p\nvar a = 08 + 1__0 + 0x + 1e + 0x1.0 + 0b12 + 1_\n",
      "package p\nvar s = \"unterminated\nvar t = 'ab'\n",
      "package p\n/* unterminated",
      "package p\nvar a = b @ c\n",
      "package p\nx := a &^ b &^= c <<= d >>= e <- f ... g",
      "package p\nfunc f() {\n\tif x { } else { }\n\tfor i := 0; i < 10; i++ { }\n}\n",
      "package p\nvar x = y // c1\n// c2\n/* c3 */ /* c4\n*/\nvar z\n",
      "package p\nvar x = y /* c */",
      "package p\nvar x = y // c",
      "\xef\xbb\xbfpackage p\n",
      "package p\nvar é = ü + 日本\n",
      "package p\nvar x = '\\x41' + '\\u00e9' + '\\400' + '\\q'\n",
  };
  return c;
}

// Binary mode keeps offsets equal to those in the file. A file that cannot be opened gives an
// empty string, which the caller has to check.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(ScannerOracle, TokensPositionsAndErrorsMatchGo) {
  // A copy, because Corpus returns a shared constant list and one more source is appended here.
  std::vector<std::string> corpus = Corpus();
  // A real shader too.
  corpus.push_back(ReadFile(std::string(NADRO_SOURCE_DIR) + "/ruvo/internal/shader/testdata/glass_panes.kage"));
  // Without this a missing shader file would be compared as an empty source and test nothing.
  ASSERT_FALSE(corpus.back().empty());
  for (size_t i = 0; i < corpus.size(); i++) {
    const std::string& src = corpus[i];
    // The index in the file name gives each source its own input file, so they stay apart in the
    // folder after a run.
    std::string want = RunOracle("scan", src, "scan-" + std::to_string(i) + ".go");
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(ScanAll(src), want) << "source:\n" << src;
  }
}

TEST(ParserOracle, AcceptsAndRejectsLikeGo) {
  const std::vector<std::string> sources = {
      "package p\nfunc Fragment(dst vec4, src vec2) vec4 {\n\treturn vec4(1)\n}\n",
      "package p\nimport \"fmt\"\ntype T struct{ a, b int; c float \"tag\" }\n",
      "package p\nfunc (r T) M(a, b int, c ...float) (x int, err error) { return }\n",
      "package p\nfunc f() {\n\tswitch x := 1; x { case 1, 2: fallthrough\n\tdefault: }\n}\n",
      "package p\nfunc f() {\n\tswitch v := x.(type) { case int: }\n\tselect { case c <- 1: case v := <-c: default: }\n}\n",
      "package p\nfunc f() {\n\tgo g()\n\tdefer g()\n\tgoto L\nL:\n\tfor range x { break L }\n}\n",
      "package p\nfunc f() {\n\tfor i, v := range [3]int{1, 2, 3} { _ = v }\n\tif x := (T{}); x == y { }\n}\n",
      "package p\nfunc f() {\n\tif x == T{} { }\n}\n",
      "package p\nfunc f() {\n\tvar m map[string][]*int\n\tch := make(chan<- int)\n\tf := func(a int) int { return a }\n}\n",
      "package p\nfunc f() { a[1:2]; a[1:2:3]; a[:]; x.(T); *p = 1 }\n",
      "package p\nfunc f() { x := [...]float{1, 2, 3}; y := []int{}; z := struct{}{} }\n",
      "package p\nfunc f( { }\n",
      "package p\nfunc f() { x := }\n",
      "package p\nvar x\n",
      "package p\nfunc f() { a, b := 1 }\nfunc g() { return 1, }\n",
      "package p\nfunc f() int\n",
      "package p\nfunc f() { if { } }\n",
      "package p\nfunc f(a, b) {}\n",
      "package p\nfunc f(a int, b) {}\n",
      "func f() {}\n",
      "package p\nfunc f() { for ;; { } }\n",
      "package p\nfunc f() { L: }\n",
      "package p\nconst (\n\ta = iota\n\tb\n)\n",
      "package p\nfunc f() {\n\tfor i := range [2]int{1, 2} { }\n\tfor x := T{}; x < 1; { }\n}\n",
      "package p\nfunc f() {\n\tswitch T{} { }\n}\n",
      "package p\nfunc f() {\n\tfor i := 0; i < 10; i++ {\n\t}\n\tfor ; ; {\n\t}\n}\n",
      "package p\nfunc f() {\n\tx := [2]vec2{vec2(1), {2, 3}}\n\ty := m[1:]\n}\n",
      "package p\nfunc f() {\n\tif x := 1; x > 0 {\n\t} else if y {\n\t} else {\n\t}\n}\n",
      "package p\nfunc f() {\n\ta.b.c = 1\n\tv.xy, w.z = 1, 2\n\tx &^= 3\n}\n",
      "package p\nvar x = 1 +\n2\n",
      "package p\nvar x = (1\n+ 2)\n",
      "package p\nfunc f() {\n\tg(a,\n\t\tb,\n\t)\n}\n",
      "package p\nfunc f() {\n\tg(a,\n\t\tb\n\t)\n}\n",
      "package p\nfunc f() {\n\tfor x := range y, z {\n\t}\n}\n",
      "package p\nfunc f() {\n\tx := func() {}\n}\n",
      "package p\nfunc f() {\n\tif x {\n\t} else\n\t{\n\t}\n}\n",
      "package p\nvar a [...]int\nvar b = [...]int{1}\nvar c = map[string]int{\"a\": 1}\n",
  };
  for (size_t i = 0; i < sources.size(); i++) {
    const std::string& src = sources[i];
    std::string want = RunOracle("parse", src, "parse-" + std::to_string(i) + ".go");
    ASSERT_FALSE(want.empty());
    File file("", src);
    auto r = ParseFile(file, src);
    std::string got = "ok\n";
    if (!r.ok()) {
      // The position comes from the ErrorList carried by the error. If there is none, or it is
      // empty, got is a bare "error" without a position.
      const ErrorList* list = base::As<ErrorList>(r.error());
      got = list && !list->errs.empty() ? "error " + std::to_string(list->errs[0].Pos.Line) + ":" +
                                              std::to_string(list->errs[0].Pos.Column) + "\n"
                                        : "error\n";
    }
    EXPECT_EQ(got, want) << "source:\n" << src << (r.ok() ? "" : "\n" + r.error().Message());
  }
}

}  // namespace
}  // namespace ruvo::shader::syntax
