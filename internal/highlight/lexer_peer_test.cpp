// Token boundaries and families against the languages' own tokenisers:
// Python's tokenize and Go's go/scanner, on sources installed here. Every
// oracle token must start and end at one of our token boundaries, and each
// of our tokens inside it must be of the oracle's family; our tokens rejoin
// to the file and no error token appears.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/highlight/lexer.h"
#include "testing/oracle/oracle.h"
#include "testing/paths.h"

namespace nadro::highlight {
namespace {

std::string readFile(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Runs argv with input on standard input, without a shell; standard output.
std::string run(std::vector<std::string> argv, const std::string& input) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    close(in[1]);
    close(out[0]);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  (void)!write(in[1], input.data(), input.size());
  close(in[1]);
  std::string s;
  char buf[65536];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) s.append(buf, size_t(n));
  close(out[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  return s;
}

bool fits(Kind k, const std::string& fam) {
  if (fam == "comment") return InFamily(k, Kind::Comment);
  if (fam == "string") return InFamily(k, Kind::String);
  if (fam == "number") return InFamily(k, Kind::Number);
  if (fam == "name") return InFamily(k, Kind::Name) || InFamily(k, Kind::Keyword) || k == Kind::OperatorWord;
  return InFamily(k, Kind::Operator) || k == Kind::Punctuation || k == Kind::NameDecorator;
}

// skipPreproc: tokens on preprocessor lines (which we keep whole) are not
// compared.
void compare(const std::string& lexer, const std::vector<std::string>& files, const std::string& oracle,
             bool skipPreproc = false) {
  const Lexer* lx = LexerByName(lexer);
  ASSERT_NE(lx, nullptr);
  std::vector<std::vector<std::string>> rows(files.size());
  std::istringstream in(oracle);
  size_t total = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream ls(line);
    size_t idx;
    ls >> idx;
    if (idx < files.size()) rows[idx].push_back(line), total++;
  }
  ASSERT_GT(total, 1000u) << "oracle gave too few tokens";
  for (size_t fi = 0; fi < files.size(); fi++) {
    std::string src = readFile(files[fi]);
    std::vector<Kind> kindAt(src.size());
    std::vector<bool> boundary(src.size() + 1, false);
    size_t at = 0, errors = 0;
    auto it = lx->Tokenise(src);
    for (Token t = it.Next(); t.Type != Kind::EndOfInput; t = it.Next()) {
      boundary[at] = true;
      for (size_t i = 0; i < t.Text.size(); i++) kindAt[at + i] = t.Type;
      errors += t.Type == Kind::GenericError;
      at += t.Text.size();
    }
    boundary[at] = true;
    ASSERT_EQ(at, src.size()) << files[fi];
    EXPECT_EQ(errors, 0u) << files[fi];
    int bad = 0;
    for (const std::string& row : rows[fi]) {
      std::istringstream ls(row);
      size_t idx, s, e;
      std::string fam;
      ls >> idx >> s >> e >> fam;
      ASSERT_LE(e, src.size());
      if (skipPreproc && (kindAt[s] == Kind::CommentPreproc || kindAt[s] == Kind::CommentPreprocFile)) continue;
      bool ok = boundary[s] && boundary[e];
      if (fam == "fstring") {
        // Whole in the oracle: its fields are ours alone; it opens and
        // closes as a string.
        ok = ok && e > s && InFamily(kindAt[s], Kind::String) && InFamily(kindAt[e - 1], Kind::String);
      } else {
        for (size_t i = s; i < e && ok; i++) ok = fits(kindAt[i], fam);
      }
      if (!ok && bad++ < 5) {
        ADD_FAILURE() << files[fi] << ": " << fam << " token <" << src.substr(s, e - s) << "> at " << s
                      << " lexed as " << KindName(kindAt[s]);
      }
    }
  }
}

TEST(Oracle, PythonTokenize) {
  std::vector<std::string> files;
  for (const char* f : {"textwrap.py", "argparse.py", "string.py", "tokenize.py", "json/decoder.py", "ast.py",
                        "dataclasses.py", "typing.py"}) {
    std::string p = "/usr/lib/python3.11/" + std::string(f);
    if (std::filesystem::exists(p)) files.push_back(p);
  }
  ASSERT_FALSE(files.empty());
  std::string list;
  for (auto& f : files) list += f + "\n";
  compare("python", files, run({"python3", NADRO_PACKAGE_DIR + "/testdata/pyscan.py"}, list));
}

TEST(Oracle, GoScanner) {
  std::vector<std::string> files;
  std::string root = "/usr/lib/go/src/";
  for (const char* f : {"fmt/print.go", "fmt/scan.go", "strconv/quote.go", "go/scanner/scanner.go",
                        "strings/strings.go", "math/big/nat.go", "regexp/syntax/parse.go"}) {
    if (std::filesystem::exists(root + f)) files.push_back(root + f);
  }
  ASSERT_FALSE(files.empty());
  std::string list;
  for (auto& f : files) list += f + "\n";
  auto out = testkit::oracle::RunGo(NADRO_PACKAGE_DIR + "/testdata/goscan.go", NADRO_BUILD_DIR + "/go-oracle/highlight",
                                    list);
  ASSERT_TRUE(out.ok()) << out.error().Message();
  compare("go", files, *out);
}

}  // namespace
}  // namespace nadro::highlight

namespace nadro::highlight {
namespace {

void clangCompare(const std::string& lexer, const std::string& lang, const std::vector<std::string>& candidates) {
  std::vector<std::string> files;
  for (const std::string& f : candidates) {
    if (std::filesystem::exists(f)) files.push_back(f);
  }
  ASSERT_FALSE(files.empty());
  std::string list;
  for (auto& f : files) list += f + "\n";
  compare(lexer, files, run({"python3", NADRO_PACKAGE_DIR + "/testdata/clangscan.py", lang}, list), true);
}

TEST(Oracle, ClangRawTokensCpp) {
  const std::string inc = "/usr/include/c++/12/";
  clangCompare("cpp", "c++",
               {inc + "bits/stl_vector.h", inc + "bits/basic_string.h", inc + "bits/stl_algo.h", inc + "tuple",
                inc + "bits/chrono.h", inc + "variant"});
}

// Here-documents end where bash ends them: the body we lex (the string after
// the opening line, less its terminator line) is what bash hands to cat, its
// leading tabs stripped for "<<-". The bodies are not expanded.
TEST(Oracle, BashHereDocuments) {
  const Lexer* lx = LexerByName("bash");
  ASSERT_NE(lx, nullptr);
  struct Case {
    std::string script;
    bool stripTabs;
  } cases[] = {
      {"cat <<'EOF'\nDon't $x\nEOFX\n EOF\nEOF \nEOF\n", false},
      {"cat <<EOF\nplain it's text\n\n  EOF\nEOF\n", false},
      {"cat <<-'END'\n\tit's\n\t\tdeep\nEND2\n\tEND\n", true},
      {"cat <<\"A\"\n`b` $c\nA\n", false},
      {"cat <<\\Z\n$y\nZ\n", false},
  };
  for (const Case& c : cases) {
    std::string body;
    auto it = lx->TokeniseMerged(c.script);
    size_t at = 0, open = c.script.find('\n') + 1;
    for (Token t = it.Next(); t.Type != Kind::EndOfInput; t = it.Next()) {
      if (at == open) {
        EXPECT_EQ(t.Type, Kind::StringHeredoc) << c.script;
        std::string_view s = t.Text;
        body = std::string(s.substr(0, s.rfind('\n') + 1));  // less the terminator line
      }
      at += t.Text.size();
    }
    if (c.stripTabs) {
      std::string out;
      bool lineStart = true;
      for (char ch : body) {
        if (lineStart && ch == '\t') continue;
        lineStart = ch == '\n';
        out += ch;
      }
      body = out;
    }
    EXPECT_EQ(body, run({"bash", "--norc", "--noprofile", "-s"}, c.script)) << c.script;
  }
}

TEST(Oracle, ClangRawTokensC) {
  clangCompare("c", "c", {"/usr/include/stdio.h", "/usr/include/stdlib.h", "/usr/include/sqlite3.h",
                          "/usr/include/zlib.h", "/usr/include/string.h"});
}

}  // namespace
}  // namespace nadro::highlight
