// Compares the ports in base (strconv, unicode, time) with the originals:
// Go's standard library through scripts/gen/strconv_oracle (built with the
// installed Go) and ECMAScript's rules through node.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unicode/uchar.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/strconv.h"
#include "base/time.h"
#include "base/unicode.h"
#include "base/utf/utf.h"
#include "testing/paths.h"

namespace base {
namespace {

namespace fs = std::filesystem;

// ---- Running outside programs ------------------------------------------------

// Runs argv with `input` on standard input and returns standard output;
// fails the test when the program cannot run or exits non-zero.
std::string RunProgram(const std::vector<std::string>& argv, const std::string& input,
                const std::vector<std::string>& env = {}) {
  // mkstemp writes the chosen name over the X's, so the template has to be a writable array and
  // not a pointer to a literal.
  char in_path[] = "/tmp/strconv_peer_in_XXXXXX";
  int in_fd = mkstemp(in_path);
  EXPECT_GE(in_fd, 0);
  if (in_fd < 0) return "";
  // write may take fewer bytes than asked, so the loop goes on from where the last call stopped.
  // An error ends it with part of the input stored.
  for (size_t off = 0; off < input.size();) {
    ssize_t n = write(in_fd, input.data() + off, input.size() - off);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  // The child inherits this same file offset. Without the rewind it would start at the end and
  // read an empty input.
  lseek(in_fd, 0, SEEK_SET);
  // The data stays readable through the open descriptor after the name is gone, so no later path
  // has to delete the file. Because the input is complete before the fork, the parent has nothing
  // to write while the child runs, and the two cannot block on each other's full pipes.
  unlink(in_path);

  int out[2];
  if (pipe(out) != 0) {
    ADD_FAILURE() << "pipe failed";
    close(in_fd);
    return "";
  }
  // The pointers borrow from argv, which outlives the exec, and execvp needs the null at the end
  // of the list.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_fd, 0);
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    close(in_fd);
    // putenv keeps the pointer it is given and does not copy. That works here because env lives
    // until the exec replaces the process, and since this runs after the fork the test process
    // keeps its own environment.
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    // A bare name such as "go" or "node" is looked up in PATH; a name with a slash, such as the
    // built oracle, is run as it stands.
    execvp(args[0], args.data());
    // Reached when the exec failed. _exit skips static destructors and exit handlers inherited
    // from the test process; with exit, the child could run ~GoOracle and delete the folder the
    // parent still uses. The status 127 then fails the check at the end.
    _exit(127);
  }
  // The parent has to drop its write end before reading: read reports end of file once no write
  // end is open, so keeping this one would make the loop below wait forever.
  close(out[1]);
  close(in_fd);
  std::string result;
  char buf[65536];
  for (;;) {
    ssize_t n = read(out[0], buf, sizeof buf);
    // A signal that interrupts read is no end of output, so the call is repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.append(buf, static_cast<size_t>(n));
  }
  close(out[0]);
  int status = 0;
  // The wait comes after the output is drained. The other way round, a child with more output than
  // the pipe holds would block in write while the parent blocks here.
  waitpid(pid, &status, 0);
  // A death by signal counts as a failure as well as a non-zero exit. The check is not fatal:
  // whatever was printed is still returned, and callers must cope with short output.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << argv[0] << " failed with status " << status;
  return result;
}

// Splits at newlines. The newline that ends the text adds no extra element, while blank lines
// inside it are kept, so answer i stays at index i: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Splits at runs of white space, so an empty field disappears instead of coming back as "".
// Callers that expect a fixed number of fields depend on none of them being empty.
std::vector<std::string> Fields(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string f; in >> f;) out.push_back(f);
  return out;
}

// Puts arbitrary bytes, newlines and spaces included, into one word of a question line. The loop
// variable is unsigned so that bytes from 0x80 up index the digit table correctly: 0xE2 gives
// "e2".
std::string Hex(std::string_view s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

// The inverse of Hex, two digits at a time; an odd last digit is ignored. stoi throws when a pair
// does not start with a hexadecimal digit.
std::string Unhex(std::string_view s) {
  std::string out;
  for (size_t i = 0; i + 1 < s.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(s.substr(i, 2)), nullptr, 16));
  return out;
}

// The Go oracle, built once per test process into a private folder.
class GoOracle {
 public:
  static GoOracle& Get() {
    // Built on first use, so the Go build runs only if a test asks for it, and destroyed at
    // process exit, which removes the folder.
    static GoOracle o;
    return o;
  }
  // One answer line per question line.
  std::vector<std::string> Ask(const std::string& mode, const std::vector<std::string>& questions) {
    std::string input;
    // The whole batch goes to a single run of the oracle, so thousands of questions cost one
    // process. A question must not contain a newline, or the answers would shift; texts are
    // therefore sent through Hex.
    for (const std::string& q : questions) input += q + "\n";
    std::vector<std::string> out = Lines(RunProgram({binary_, mode}, input));
    EXPECT_EQ(out.size(), questions.size()) << "oracle mode " << mode;
    // After a count mismatch, which is already recorded as a failure, this pads with empty answers
    // so that callers indexing by question do not run past the end.
    out.resize(questions.size());
    return out;
  }
  // For modes that print a whole table without being asked questions. There is no expected count
  // to check, so callers judge the size themselves.
  std::vector<std::string> AskAll(const std::string& mode) { return Lines(RunProgram({binary_, mode}, "")); }
  ~GoOracle() {
    std::error_code ec;
    // The error_code form reports a failed removal without throwing; an exception leaving a
    // destructor would end the process.
    fs::remove_all(dir_, ec);
  }

 private:
  GoOracle() {
    char tmpl[] = "/tmp/strconv_oracle_XXXXXX";
    // mkdtemp fills in the template and creates the folder, so concurrent test processes each get
    // their own binary.
    dir_ = mkdtemp(tmpl);
    binary_ = dir_ + "/oracle";
    const std::string src = std::string(NADRO_SOURCE_DIR) + "/scripts/gen/strconv_oracle/main.go";
    // Keep Go's caches inside the build tree when the environment has none.
    const std::string cache = std::string(NADRO_BUILD_DIR) + "/go-cache";
    // With modules off, go builds the single source file without needing a go.mod, and the empty
    // GOFLAGS overrides flags set in the caller's environment.
    std::vector<std::string> env = {"GO111MODULE=off", "GOFLAGS="};
    if (!getenv("GOCACHE")) env.push_back("GOCACHE=" + cache + "/build");
    if (!getenv("GOPATH")) env.push_back("GOPATH=" + cache + "/path");
    // A failed build is recorded as a test failure but does not stop construction; later runs of
    // the binary then fail too.
    RunProgram({"go", "build", "-o", binary_, src}, "", env);
  }
  std::string dir_, binary_;
};

// Go's Unicode version from the oracle, as ICU's version numbers.
UVersionInfo& GoUnicodeVersion() {
  static UVersionInfo v = {};
  static bool done = false;
  if (!done) {
    // Set before the question is asked, so the oracle is queried once even if it gives no usable
    // answer; v then stays all zero.
    done = true;
    std::vector<std::string> lines = GoOracle::Get().AskAll("unicode");
    if (!lines.empty()) {
      std::vector<std::string> f = Fields(lines[0]);
      // The first line of the "unicode" mode holds two fields, the second being the dotted
      // version. The tables follow from the second line on.
      if (f.size() == 2) u_versionFromString(v, f[1].c_str());
    }
  }
  return v;
}

// Whether ICU and the oracle's Go can disagree on r: r was assigned in a
// Unicode version newer than Go's.
bool NewerThanGo(char32_t r) {
  // Values past the last code point have no age to look up. They count as known, so out-of-range
  // input is still compared with Go.
  if (r > utf::kMaxRune) return false;
  UVersionInfo age;
  u_charAge(static_cast<UChar32>(r), age);
  // The version is an array of bytes with the major number first, so a byte comparison orders
  // versions: 15.1 against 13.0 is decided by 15 > 13. An unassigned code point has age 0.0 and
  // therefore is not newer.
  return memcmp(age, GoUnicodeVersion(), sizeof(UVersionInfo)) > 0;
}

// One generator serves the whole process. The default seed is fixed, so a run can be repeated, and
// NADRO_TEST_SEED selects another. Since tests draw from the same stream, running a subset or
// adding a draw changes the values that later code gets.
std::mt19937_64& Rng() {
  static std::mt19937_64 rng([] {
    const char* s = getenv("NADRO_TEST_SEED");
    return s ? std::stoull(s) : 20261214ull;
  }());
  return rng;
}

// A number from 0 to n - 1. R(0) gives 0 instead of dividing by zero; callers that want n itself
// included pass n + 1.
uint64_t R(uint64_t n) { return n == 0 ? 0 : Rng()() % n; }

// ---- Unicode tables --------------------------------------------------------------

TEST(GoUnicode, PredicatesAndCaseMappingsMatchGo) {
  std::vector<std::string> lines = GoOracle::Get().AskAll("unicode");
  // Fatal, because with an oracle that printed little or nothing the comparisons below would
  // report differences that say nothing about the predicates.
  ASSERT_GT(lines.size(), 1000u);
  std::map<std::string, std::vector<bool>> sets;
  std::vector<std::array<char32_t, 3>> cases(utf::kMaxRune + 1);
  // Runes without a "case" line must map to themselves, so identity is the starting value.
  for (char32_t r = 0; r <= utf::kMaxRune; r++) cases[r] = {r, r, r};
  for (size_t i = 1; i < lines.size(); i++) {
    std::vector<std::string> f = Fields(lines[i]);
    // Two kinds of line share the table: "case rune upper lower title", and "set first last" with
    // both ends included. A set may be spread over many range lines.
    if (f[0] == "case") {
      cases[std::stoul(f[1])] = {static_cast<char32_t>(std::stoul(f[2])),
                                 static_cast<char32_t>(std::stoul(f[3])),
                                 static_cast<char32_t>(std::stoul(f[4]))};
      continue;
    }
    auto& set = sets[f[0]];
    set.resize(utf::kMaxRune + 1);
    for (unsigned long r = std::stoul(f[1]); r <= std::stoul(f[2]); r++) set[r] = true;
  }
  // IsPrint appears twice because it has to match both of the oracle's sets, "print" and
  // "strconvprint".
  const std::map<std::string, bool (*)(char32_t)> ours = {
      {"print", IsPrint},   {"graphic", IsGraphic}, {"space", IsSpace},   {"letter", IsLetter},
      {"digit", IsDigit},   {"number", IsNumber},   {"upper", IsUpper},   {"lower", IsLower},
      {"title", IsTitle},   {"punct", IsPunct},     {"symbol", IsSymbol}, {"mark", IsMark},
      {"control", IsControl}, {"strconvprint", IsPrint},
  };
  for (const auto& [name, pred] : ours) {
    // A set the oracle did not send is created here as all false, so the comparison fails instead
    // of indexing an empty vector.
    auto& set = sets[name];
    set.resize(utf::kMaxRune + 1);
    int bad = 0;
    for (char32_t r = 0; r <= utf::kMaxRune; r++) {
      if (NewerThanGo(r)) continue;
      // bad grows only on a mismatch, since && stops before it otherwise. The first five are
      // described and the rest just counted, which keeps a broken table from flooding the log; the
      // check after the loop reports the total.
      if (pred(r) != set[r] && bad++ < 5)
        ADD_FAILURE() << name << " differs from Go at U+" << std::hex << static_cast<uint32_t>(r);
    }
    EXPECT_EQ(bad, 0) << name;
  }
  int bad = 0;
  for (char32_t r = 0; r <= utf::kMaxRune; r++) {
    if (NewerThanGo(r)) continue;
    const auto& c = cases[r];
    // The order upper, lower, title is the one in which the "case" lines were stored.
    if ((ToUpper(r) != c[0] || ToLower(r) != c[1] || ToTitle(r) != c[2]) && bad++ < 5)
      ADD_FAILURE() << "case mapping differs from Go at U+" << std::hex << static_cast<uint32_t>(r);
  }
  EXPECT_EQ(bad, 0);
}

// ---- Quoting ------------------------------------------------------------------------

// A random rune that Go's Unicode tables know as ICU's do.
char32_t RandomRune() {
  for (;;) {
    char32_t r;
    // Cases 0 to 3 cover the runes of one, two, three and four UTF-8 bytes, so short encodings are
    // as likely as long ones although they hold far fewer runes. Case 2 spans 0x800 to 0xFFFF and
    // so includes surrogates, which callers must expect.
    switch (R(6)) {
      case 0: r = static_cast<char32_t>(R(0x80)); break;
      case 1: r = static_cast<char32_t>(0x80 + R(0x780)); break;
      case 2: r = static_cast<char32_t>(0x800 + R(0xF800)); break;
      case 3: r = static_cast<char32_t>(0x10000 + R(0x100000)); break;
      case 4: r = static_cast<char32_t>(0x1F000 + R(0x1000)); break;  // emoji and symbols
      default: r = static_cast<char32_t>(0x2000 + R(0x100)); break;   // spaces, formats
    }
    if (!NewerThanGo(r)) return r;
  }
}

// Mostly well-formed text with stray bytes, cut sequences and characters that need escapes mixed
// in. The length drawn is a target in bytes: the last piece is added whole, so a four-byte rune
// can take the result up to three bytes past it.
std::string RandomText(size_t maxLen) {
  std::string s;
  size_t n = R(maxLen + 1);
  while (s.size() < n) {
    switch (R(8)) {
      case 0: s += static_cast<char>(R(256)); break;  // any byte
      case 1: {
        // A truncated or overlong sequence.
        std::string e = utf::EncodeRune(RandomRune());
        // Keeps between one byte and the full encoding, so a three-byte rune may leave its first
        // byte, its first two, or all three.
        s += e.substr(0, 1 + R(e.size()));
        break;
      }
      case 2: s += "\"\\'`\n\r\t\a\b\f\v\x7f"[R(12)]; break;
      default: {
        char32_t r = RandomRune();
        // Surrogates have no valid UTF-8 form, and this branch is meant to add well-formed text.
        // Malformed bytes come from the first two cases.
        if (r >= 0xD800 && r <= 0xDFFF) r = 0xFFFD;
        utf::AppendRune(s, r);
        break;
      }
    }
  }
  return s;
}

// The fixed inputs cover a real U+FFFD, which must be told apart from an invalid byte, an encoded
// surrogate, a value above U+10FFFF, an overlong NUL, a cut sequence and invisible format
// characters. Random texts fill up the rest.
TEST(GoQuote, QuoteAndQuoteToASCIIMatchGo) {
  std::vector<std::string> inputs = {"", "\xef\xbf\xbd", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                                     "\xc0\x80", "\xe2\x80", "\u00ad\u200b\u2028\ufeff"};
  while (inputs.size() < 20000) {
    // Random bytes can still spell a rune that Go's tables do not know.
    std::string s = RandomText(12);
    bool known = true;
    for (size_t i = 0; i < s.size();) {
      // An invalid byte is decoded too, and the loop advances by the size reported, so it relies
      // on that size being at least 1.
      utf::Rune d = utf::DecodeRune(s, i);
      if (NewerThanGo(d.r)) known = false;
      i += static_cast<size_t>(d.size);
    }
    if (known) inputs.push_back(s);
  }
  std::vector<std::string> q;
  for (const std::string& s : inputs) q.push_back(Hex(s));
  std::vector<std::string> answers = GoOracle::Get().Ask("quote", q);
  int bad = 0;
  for (size_t i = 0; i < inputs.size(); i++) {
    std::vector<std::string> f = Fields(answers[i]);
    // Both fields are present even for empty input, because the quoted form still has its two
    // quote characters: "" arrives as 2222.
    ASSERT_EQ(f.size(), 2u);
    if ((Quote(inputs[i]) != Unhex(f[0]) || QuoteToASCII(inputs[i]) != Unhex(f[1])) && bad++ < 10)
      ADD_FAILURE() << "input " << Hex(inputs[i]) << ": ours " << Quote(inputs[i]) << " / "
                    << QuoteToASCII(inputs[i]) << ", Go " << Unhex(f[0]) << " / " << Unhex(f[1]);
  }
  EXPECT_EQ(bad, 0);
}

// Besides random runes this tries surrogates and values above U+10FFFF, which have to quote as
// U+FFFD. Runes travel as signed decimals, as Go's rune type is a signed 32-bit integer.
TEST(GoQuote, QuoteRuneMatchesGo) {
  std::vector<char32_t> runes = {0, '\'', '"', '\\', 0x7f, 0xD800, 0xDFFF, 0x110000, 0x7fffffff};
  for (int i = 0; i < 5000; i++) runes.push_back(RandomRune());
  std::vector<std::string> q;
  for (char32_t r : runes) q.push_back(std::to_string(static_cast<int32_t>(r)));
  std::vector<std::string> answers = GoOracle::Get().Ask("quoterune", q);
  for (size_t i = 0; i < runes.size(); i++)
    EXPECT_EQ(QuoteRune(runes[i]), Unhex(answers[i])) << "rune " << static_cast<uint32_t>(runes[i]);
}

// Joins up to four pieces, some valid only inside one kind of quote and some invalid everywhere,
// into a literal that may itself be broken.
std::string RandomLiteral() {
  static const std::vector<std::string> pieces = {
      "a", "é", "\\n", "\\x41", "\\xff", "\\u00e9", "\\U0001F600", "\\U00110000", "\\ud800",
      "\\101", "\\400", "\\'", "\\\"", "\\\\", "\\q", "\\", "\n", "\r", "\"", "'", "`",
      "\xff", "\xe2\x82", "\\x4", "\\u12", "\\08", "\\a\\b\\f\\r\\t\\v"};
  std::string body;
  size_t n = R(5);
  for (size_t i = 0; i < n; i++) body += pieces[R(pieces.size())];
  // One time in four the delimiter is x, which opens no Go literal, so the whole text must be
  // refused.
  std::string q(1, "\"'`x"[R(4)]);
  std::string s = q + body;
  // One literal in eight stays unclosed, and one in ten gets a character after its end.
  if (R(8) != 0) s += q;
  if (R(10) == 0) s += "x";
  return s;
}

TEST(GoQuote, UnquoteMatchesGo) {
  std::vector<std::string> inputs = {"", "\"", "''", "'ab'", "'\xff'", "\"\xff\"", "``",
                                     "`a\r\nb`", "'\\''", "\"\\'\""};
  for (int i = 0; i < 20000; i++) inputs.push_back(RandomLiteral());
  // Random pieces often make invalid literals; quoted texts are valid by construction and exercise
  // the path where a value comes back.
  for (int i = 0; i < 2000; i++) inputs.push_back(Quote(RandomText(10)));
  std::vector<std::string> q;
  for (const std::string& s : inputs) q.push_back(Hex(s));
  std::vector<std::string> answers = GoOracle::Get().Ask("unquote", q);
  int bad = 0;
  for (size_t i = 0; i < inputs.size(); i++) {
    std::vector<std::string> f = Fields(answers[i]);
    // The answer is value then error, with "-" for no error. An empty value leaves no field
    // behind, so a single field means the value was empty, and the error is read from the back in
    // either case.
    std::string want = f.size() == 2 ? Unhex(f[0]) : "";
    std::string wantErr = f.back() == "-" ? "" : Unhex(f.back());
    Result<std::string> got = Unquote(inputs[i]);
    std::string gotVal = got.ok() ? got.value() : "";
    std::string gotErr = got.ok() ? "" : got.error().Message();
    if ((gotVal != want || gotErr != wantErr) && bad++ < 10)
      ADD_FAILURE() << "input " << Quote(inputs[i]) << ": ours " << Quote(gotVal) << " [" << gotErr
                    << "], Go " << Quote(want) << " [" << wantErr << "]";
  }
  EXPECT_EQ(bad, 0);
}

// ---- Floats ---------------------------------------------------------------------------

uint64_t Bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}

double FromBits(uint64_t b) {
  double d;
  std::memcpy(&d, &b, 8);
  return d;
}

// Random doubles: raw bit patterns, and values near powers of ten and two,
// integers, denormals and the limits.
std::vector<double> RandomDoubles(int n) {
  // These 37 values come first whatever n is, and n below 37 does not shorten the list.
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it repeats the value before it.
  std::vector<double> v = {0.0, -0.0, 1.0, -1.0, 0.1, 0.5, 1.5, 2.5, 1e21, 1e-7, 1e-6, 123456789.0,
                           9007199254740992.0, 9007199254740993.0, 5e-324, 2.2250738585072014e-308,
                           2.225073858507201e-308, 1.7976931348623157e308, 3.4028234663852886e38,
                           3.4028235677973366e38, 1.401298464324817e-45, 1e23, 8.41e21, 5e-7,
                           NAN, -NAN, INFINITY, -INFINITY, 0.000001, 999999999999999999999.0,
                           0.3, 2.0 / 3.0, 100, 1e15, 1e16, 1e17, 123e-20};
  while (static_cast<int>(v.size()) < n) {
    switch (R(6)) {
      case 0:
      // Raw patterns spread evenly over the exponents, and now and then give a NaN.
      case 1: v.push_back(FromBits(Rng()())); break;
      case 2: {
        double p = std::pow(10.0, static_cast<double>(static_cast<int>(R(640)) - 320));
        // Starts one step above or below the power of ten, then climbs up to two more steps. One
        // step down and one up lands on the power itself. Exponents run from -320 to 319, so p can
        // be denormal or infinite; below infinity the first step is the largest finite double.
        double x = std::nextafter(p, R(2) ? INFINITY : 0.0);
        for (uint64_t k = R(3); k > 0; k--) x = std::nextafter(x, INFINITY);
        v.push_back(R(2) ? -x : x);
        break;
      }
      // The signed shift by 0 to 63 gives integers of widely varying size and both signs, down to
      // 0 or -1 for a shift of 63.
      case 3: v.push_back(static_cast<double>(static_cast<int64_t>(Rng()()) >> R(64))); break;
      // The mask clears the sign and the exponent, which leaves a positive denormal, or zero.
      case 4: v.push_back(FromBits(Rng()() & 0x000FFFFFFFFFFFFFull));  // denormal
        break;
      default: {
        // Short decimals, as people write them.
        double m = static_cast<double>(R(100000));
        v.push_back(m * std::pow(10.0, static_cast<double>(static_cast<int>(R(40)) - 20)));
        break;
      }
    }
  }
  return v;
}

TEST(GoFloat, FormatFloatMatchesGo) {
  struct Q {
    double v;
    char fmt;
    int prec;
    int bits;
  };
  std::vector<Q> qs;
  const char fmts[] = {'g', 'e', 'f', 'G', 'E', 'b', 'x', 'X'};
  for (double v : RandomDoubles(12000)) {
    // The value sent is a double in both cases; with 32 the formatter has to round it to float
    // first.
    int bits = R(3) == 0 ? 32 : 64;
    qs.push_back({v, 'g', -1, bits});
    qs.push_back({v, 'e', -1, 64});
    char fmt = fmts[R(sizeof fmts)];
    int prec = R(4) == 0 ? -1 : static_cast<int>(R(4) == 0 ? R(60) : R(18));
    // Limits the length of the answers: 1e300 in the 'f' form already has 301 digits before the
    // point.
    if (fmt == 'f' && std::fabs(v) > 1e30 && prec > 5) prec = 5;
    qs.push_back({v, fmt, prec, bits});
  }
  // Precisions past the exact expansion of a value. 5e-324 is 2^-1074 with 1074 decimal places, so
  // at 1100 the tail must be zeros.
  for (double v : {1.0, 0.0, 1e300, 5e-324, 0.1, 1.0 / 3})
    for (int prec : {100, 400, 800, 1100})
      for (char fmt : {'e', 'f', 'g'}) qs.push_back({v, fmt, prec, 64});
  std::vector<std::string> q;
  // The bits go out in hexadecimal, so the question does not depend on a decimal conversion being
  // right.
  for (const Q& x : qs)
    q.push_back(fmt::format("{:016x} {} {} {}", Bits(x.v), x.fmt, x.prec, x.bits));
  std::vector<std::string> answers = GoOracle::Get().Ask("ftoa", q);
  int bad = 0;
  for (size_t i = 0; i < qs.size(); i++) {
    std::string got = FormatFloat(qs[i].v, qs[i].fmt, qs[i].prec, qs[i].bits);
    if (got != answers[i] && bad++ < 10)
      ADD_FAILURE() << q[i] << ": ours " << got << ", Go " << answers[i];
  }
  EXPECT_EQ(bad, 0);
}

std::string RandomFloatText() {
  switch (R(7)) {
    case 0:
      // The precision runs from -1 to 23. Asking for 40 doubles gives the 37 fixed ones and three
      // random ones, so this case mostly writes the edge values in different forms.
      return FormatFloat(RandomDoubles(40)[R(40)], "egfx"[R(4)], static_cast<int>(R(25)) - 1, 64);
    case 1: {
      // Long digit strings, near halfway points.
      std::string s = FormatFloat(FromBits(Rng()() >> 1), 'e', 16 + static_cast<int>(R(30)), 64);
      size_t e = s.find('e');
      // Lengthens the mantissa before the exponent by up to 29 digits. Zeros leave the value as it
      // was, while nines push it towards the next digit, so the parser must look far along the
      // digits to round. Infinity has no 'e' and is left alone.
      if (e != std::string::npos && R(2)) s.insert(e, std::string(R(30), R(2) ? '0' : '9'));
      return s;
    }
    case 2: {
      // Several of these sit on a rounding edge. 0x1p-1075 is exactly half the smallest denormal
      // and ties to zero, while 0x1.0000000000001p-1075 is just above the half and rounds up. The
      // pair ending in 327e-324 and 328e-324 does the same in decimal.
      static const std::vector<std::string> specials = {
          "inf", "+Inf", "-INFINITY", "infinity", "infin", "nan", "NaN", "-nan", "+nan", "in",
          "", "+", "-", ".", "e5", "1e", "1e+", "0x", "0x1", "0x1p", "0x1.8p1", "0x.8p-1", "0X1P+2",
          "0x1p-1074", "0x1p-1075", "0x1.0000000000001p-1075", "0x1.fffffffffffff8p1023",
          "1_000.5", "1__0", "_1", "1_", "0x_1p0", "0_x1p0", "1e1_0", "1e_10", "1.e5", ".5e-3",
          "1e400", "-1e400", "1e-400", "4e-324", "2.4703282292062327e-324",
          "2.4703282292062328e-324", "1e99999999999999999999", "1e-99999999999999999999",
          "0e99999", "0.000000000000000000000000000000000001e37", "3.4028235e38", "3.4028236e38",
          "1.7976931348623158e308", "1.7976931348623159e308", "00001", "-0", "+0.0e-0",
          "1.5 ", " 1.5", "1,5", "0x1.8", "1e+-5", "١"};
      return specials[R(specials.size())];
    }
    case 3: {
      // Random characters from the float alphabet.
      static const char alphabet[] = "0123456789.eE+-_xXpPaAfFinINtyY";
      std::string s;
      size_t n = 1 + R(12);
      // The array's size includes its terminating NUL, hence the - 1.
      for (size_t i = 0; i < n; i++) s += alphabet[R(sizeof alphabet - 1)];
      return s;
    }
    case 4: {
      // Hexadecimal with many digits.
      std::string s = R(2) ? "0x" : "-0X";
      size_t n = 1 + R(20);
      for (size_t i = 0; i < n; i++) s += "0123456789abcdefABCDEF"[R(22)];
      // After "0x" the point falls somewhere before the last digit. After "-0X" the prefix is one
      // longer, so index 2 puts the point before the X and makes a malformed text as well.
      if (R(2)) s.insert(2 + R(n), ".");
      // Exponents from -1100 to 1099 reach past both ends of the double range.
      s += "p" + std::to_string(static_cast<int>(R(2200)) - 1100);
      return s;
    }
    case 5:
      // The shortest text for a float, which must read back as that float at 32 bits and is
      // usually a different value at 64.
      return FormatFloat(static_cast<double>(static_cast<float>(FromBits(Rng()()))), 'g', -1, 32);
    default: {
      std::string s = std::to_string(R(1000000));
      s += "." + std::to_string(R(1000000));
      // Exponents from -350 to 349 include overflow and underflow.
      s += "e" + std::to_string(static_cast<int>(R(700)) - 350);
      return s;
    }
  }
}

TEST(GoFloat, ParseFloatMatchesGo) {
  std::vector<std::pair<std::string, int>> inputs;
  for (int i = 0; i < 30000; i++) inputs.push_back({RandomFloatText(), R(3) == 0 ? 32 : 64});
  std::vector<std::string> q;
  for (const auto& [s, bits] : inputs) q.push_back(std::to_string(bits) + " " + Hex(s));
  std::vector<std::string> answers = GoOracle::Get().Ask("atof", q);
  int bad = 0;
  for (size_t i = 0; i < inputs.size(); i++) {
    std::vector<std::string> f = Fields(answers[i]);
    ASSERT_EQ(f.size(), 2u);
    std::string wantErr = f[1] == "-" ? "" : Unhex(f[1]);
    uint64_t wantBits = std::stoull(f[0], nullptr, 16);
    Result<double> got = ParseFloat(inputs[i].first, inputs[i].second);
    std::string gotErr = got.ok() ? "" : got.error().Message();
    bool same;
    if (!got.ok()) {
      // With an error there is only a message to compare. The infinity that Go returns beside a
      // range error has no counterpart in Result.
      same = gotErr == wantErr;
    } else {
      double w = FromBits(wantBits);
      // Bits must match exactly, so the sign of zero counts, but one NaN is as good as another. An
      // empty wantErr is required so that a text Go rejects cannot pass as a success.
      same = wantErr.empty() &&
             (Bits(got.value()) == wantBits || (std::isnan(got.value()) && std::isnan(w)));
    }
    if (!same && bad++ < 10)
      ADD_FAILURE() << Quote(inputs[i].first) << " bits " << inputs[i].second << ": ours "
                    << (got.ok() ? FormatFloat(got.value(), 'g', -1, 64) : gotErr) << ", Go "
                    << FormatFloat(FromBits(wantBits), 'g', -1, 64) << " " << wantErr;
  }
  EXPECT_EQ(bad, 0);
}

// ---- Integers ---------------------------------------------------------------------------

TEST(GoInt, ParseIntParseUintAtoiMatchGo) {
  static const char alphabet[] = "0123456789abcdefxXoObBzZ_+- ";
  struct Q {
    // 'i' is ParseInt, 'u' ParseUint and 'a' Atoi. For 'a' the base and size are still drawn and
    // sent, but our side does not use them.
    char kind;
    int base, bits;
    std::string s;
  };
  std::vector<Q> qs;
  // Repeated entries make a base more likely. 1, 37 and -1 are invalid, as are the sizes 65 and -1
  // below, so those error texts are compared too.
  const int bases[] = {0, 0, 0, 2, 8, 10, 10, 16, 36, 1, 37, -1};
  const int sizes[] = {0, 0, 8, 16, 32, 64, 64, 65, -1, 1};
  for (int i = 0; i < 30000; i++) {
    std::string s;
    switch (R(3)) {
      case 0: {
        size_t n = R(14);
        for (size_t k = 0; k < n; k++) s += alphabet[R(sizeof alphabet - 1)];
        break;
      }
      case 1:
        // The shift varies the number of digits. Without it nearly every number would be close to
        // 2^64 and out of range for the signed parsers.
        s = (R(2) ? "-" : "") + std::to_string(Rng()() >> R(64));
        break;
      default:
        s = std::string(R(3) ? "" : "-") + "0x" + FormatUint(Rng()() >> R(64), 16);
        // The highest index drawn equals the length, so the insert stays in bounds. For "0xab" the
        // underscore goes between a and b or to the end, where it is an error; for "-0xab" it can
        // also follow the x directly.
        if (R(2)) s.insert(3 + R(s.size() - 2), "_");
        break;
    }
    qs.push_back({"iua"[R(3)], bases[R(std::size(bases))], sizes[R(std::size(sizes))], s});
  }
  std::vector<std::string> q;
  for (const Q& x : qs) q.push_back(fmt::format("{} {} {} {}", x.kind, x.base, x.bits, Hex(x.s)));
  std::vector<std::string> answers = GoOracle::Get().Ask("atoi", q);
  int bad = 0;
  for (size_t i = 0; i < qs.size(); i++) {
    std::vector<std::string> f = Fields(answers[i]);
    ASSERT_EQ(f.size(), 2u);
    std::string wantErr = f[1] == "-" ? "" : Unhex(f[1]);
    std::string gotVal, gotErr;
    const Q& x = qs[i];
    if (x.kind == 'u') {
      Result<uint64_t> r = ParseUint(x.s, x.base, x.bits);
      if (r.ok()) gotVal = std::to_string(r.value());
      gotErr = r.ok() ? "" : r.error().Message();
    } else {
      Result<int64_t> r = x.kind == 'i' ? ParseInt(x.s, x.base, x.bits) : Atoi(x.s);
      if (r.ok()) gotVal = std::to_string(r.value());
      gotErr = r.ok() ? "" : r.error().Message();
    }
    // When Go succeeds, both the absence of an error and the value must match; when it fails, the
    // message alone decides.
    bool same = wantErr.empty() ? (gotErr.empty() && gotVal == f[0]) : gotErr == wantErr;
    if (!same && bad++ < 10)
      ADD_FAILURE() << q[i] << " (" << Quote(x.s) << "): ours " << gotVal << " " << gotErr
                    << ", Go " << f[0] << " " << wantErr;
  }
  EXPECT_EQ(bad, 0);
}

// ---- Durations --------------------------------------------------------------------------

TEST(GoDuration, FormatAndParseMatchGo) {
  // The smallest int64 is included because its magnitude has no positive int64 to hold it.
  std::vector<int64_t> ds = {0, 1, -1, 999, 1000, 1001, 999999, 1000000, 1500000000, 3600000000000,
                             std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
  for (int i = 0; i < 5000; i++) {
    int64_t d = static_cast<int64_t>(Rng()() >> R(64));
    // Cuts a third of the values to whole milliseconds, such as 1234567 to 1000000, so that
    // shorter fractions turn up.
    if (R(3) == 0) d = d / 1000000 * 1000000;
    ds.push_back(R(2) ? -d : d);
  }
  std::vector<std::string> q;
  for (int64_t d : ds) q.push_back(std::to_string(d));
  std::vector<std::string> answers = GoOracle::Get().Ask("dur", q);
  for (size_t i = 0; i < ds.size(); i++)
    EXPECT_EQ(FormatDuration(Duration(ds[i])), Unhex(answers[i])) << ds[i];

  // Parsing: formatted durations and texts made from duration pieces.
  static const std::vector<std::string> pieces = {
      "1", "0", "15", ".5", "1.", ".", "9223372036854775807", "9223372036854775808",
      "2562047", "h", "m", "s", "ms", "us", "µs", "μs", "ns", "d", "x", "+", "-",
      "0.000000001", "00000000000000000000000000001", "1.0000000000000000000001", " ", "\xff"};
  std::vector<std::string> texts;
  // Formatted durations are valid input, so they cover successful parses that random pieces seldom
  // reach.
  for (size_t i = 0; i < ds.size(); i += 2) texts.push_back(FormatDuration(Duration(ds[i])));
  for (int i = 0; i < 20000; i++) {
    std::string s;
    size_t n = 1 + R(6);
    for (size_t k = 0; k < n; k++) s += pieces[R(pieces.size())];
    texts.push_back(s);
  }
  q.clear();
  for (const std::string& s : texts) q.push_back(Hex(s));
  answers = GoOracle::Get().Ask("pdur", q);
  int bad = 0;
  for (size_t i = 0; i < texts.size(); i++) {
    std::vector<std::string> f = Fields(answers[i]);
    ASSERT_EQ(f.size(), 2u);
    std::string wantErr = f[1] == "-" ? "" : Unhex(f[1]);
    Result<Duration> got = ParseDuration(texts[i]);
    // A duration must match to the nanosecond and a failure in its full message.
    bool same = wantErr.empty() ? (got.ok() && std::to_string(got.value().count()) == f[0])
                                : (!got.ok() && got.error().Message() == wantErr);
    if (!same && bad++ < 10)
      ADD_FAILURE() << Quote(texts[i]) << ": ours "
                    << (got.ok() ? std::to_string(got.value().count()) : got.error().Message())
                    << ", Go " << f[0] << " " << wantErr;
  }
  EXPECT_EQ(bad, 0);
}

// ---- RFC 3339 -----------------------------------------------------------------------------

TEST(GoTime, RFC3339FormatMatchesGo) {
  struct Q {
    int64_t sec, nsec;
    int offset;
  };
  // The second and third entries are the first and last seconds of the years 1 to 9999. The
  // offsets that follow are not whole minutes or lie beyond 14 hours, which a zone written as
  // hh:mm cannot show exactly or seldom sees.
  std::vector<Q> qs = {{0, 0, 0}, {-62135596800, 0, 0}, {253402300799, 999999999, 0},
                       {-1, 999999999, -1}, {1700000000, 100, 59}, {1700000000, 1000, -59},
                       {1700000000, 0, -3600 * 14 - 1}, {1700000000, 120000000, 19800}};
  for (int i = 0; i < 5000; i++) {
    int64_t sec = -62135596800 + static_cast<int64_t>(R(253402300799ull + 62135596800ull));
    int64_t nsec = static_cast<int64_t>(R(1000000000));
    // Whole milliseconds leave trailing zeros, which the Nano form drops, and a zero fraction on
    // the next line tests leaving it out altogether.
    if (R(2)) nsec = nsec / 1000000 * 1000000;
    if (R(4) == 0) nsec = 0;
    int offset = static_cast<int>(R(3) == 0 ? 0 : static_cast<int64_t>(R(200000)) - 100000);
    // Division truncates towards zero, so half the offsets become whole quarter hours: 20000
    // seconds becomes 19800, or +05:30.
    if (R(2)) offset = offset / 900 * 900;
    qs.push_back({sec, nsec, offset});
  }
  std::vector<std::string> q;
  for (const Q& x : qs) q.push_back(fmt::format("{} {} {}", x.sec, x.nsec, x.offset));
  std::vector<std::string> answers = GoOracle::Get().Ask("tfmt", q);
  for (size_t i = 0; i < qs.size(); i++) {
    Time t = Time::Unix(qs[i].sec, qs[i].nsec).In(qs[i].offset);
    std::vector<std::string> f = Fields(answers[i]);
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(t.FormatRFC3339(), f[0]) << q[i];
    EXPECT_EQ(t.FormatRFC3339Nano(), f[1]) << q[i];
  }
}

// Makes one to three random edits: replace, delete, insert or cut short. A cut can leave the text
// empty, so replace and delete check for that before picking an index. The byte \xc3 is an
// unfinished UTF-8 sequence.
std::string MutateTimeText(std::string s) {
  static const char alphabet[] = "0123456789-:T.,Z+ z\xc3";
  size_t n = 1 + R(3);
  for (size_t k = 0; k < n; k++) {
    switch (R(4)) {
      case 0:
        if (!s.empty()) s[R(s.size())] = alphabet[R(sizeof alphabet - 1)];
        break;
      case 1:
        if (!s.empty()) s.erase(R(s.size()), 1);
        break;
      case 2: s.insert(R(s.size() + 1), 1, alphabet[R(sizeof alphabet - 1)]); break;
      default: s = s.substr(0, R(s.size() + 1)); break;
    }
  }
  return s;
}

// Whether a point or comma is followed by more than nine digits. ".123456789" has nine and gives
// false; ".1234567891234" has thirteen and gives true.
bool LongFraction(std::string_view s) {
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '.' && s[i] != ',') continue;
    size_t n = 0;
    while (i + 1 + n < s.size() && s[i + 1 + n] >= '0' && s[i + 1 + n] <= '9') n++;
    if (n > 9) return true;
  }
  return false;
}

// Texts that the oracle's Go 1.19 reads differently from current Go, whose
// rules we follow: more than nine fraction digits in the RFC3339Nano layout
// (1.19 stopped after nine), a fraction in place of the seconds (1.19 lost
// that error), and zone offsets with signs inside their digits or past 24
// hours or 60 minutes (1.19 read them with atoi and no range check, and
// reported a bad sign before a range error).
bool Go119Differs(std::string_view s, bool nano) {
  if (nano && LongFraction(s)) return true;
  auto digit = [&](size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; };
  for (size_t i = 0; i + 2 < s.size(); i++)
    if (s[i] == ':' && (s[i + 1] == '.' || s[i + 1] == ',') && digit(i + 2)) return true;
  // Looks for a six-byte window shaped like "+hh:mm" whose fourth byte is the colon. An unedited
  // text has its zone at index 19; starting at 17 also finds one moved forward by two deletions,
  // while passing over the colons of the clock time in a normal text.
  for (size_t i = 17; i + 6 <= s.size(); i++) {
    if (s[i + 3] != ':') continue;
    if (!digit(i + 1) || !digit(i + 2) || !digit(i + 4) || !digit(i + 5)) return true;
    int hh = (s[i + 1] - '0') * 10 + (s[i + 2] - '0');
    int mm = (s[i + 4] - '0') * 10 + (s[i + 5] - '0');
    // Both numbers are two checked digits by now. 24 and 60 themselves are still compared;
    // "+99:99" is skipped.
    if (hh > 24 || mm > 60) return true;
  }
  return false;
}

// Runs the same texts through both layouts. A third of the formatted times stay intact, to cover
// successful parses, and the rest are damaged to provoke errors.
TEST(GoTime, RFC3339ParseMatchesGo) {
  std::vector<std::string> texts = {"", "2006-01-02T15:04:05Z", "2006-02-29T00:00:00Z",
                                    "2004-02-29T00:00:00Z", "2006-01-02T24:00:00Z",
                                    "2006-01-02T5:04:05Z", "2006-01-02T15:04:05.1234567891234Z",
                                    "2006-01-02T15:04:05,5+01:00", "2006-01-02T15:04:05+99:99",
                                    "2006-01-02T15:04:05.Z", "0000-01-01T00:00:00Z"};
  for (int i = 0; i < 15000; i++) {
    int64_t sec = -62135596800 + static_cast<int64_t>(R(253402300799ull + 62135596800ull));
    // Quarter hours from -25:00 to +24:45, so some zones lie just past a day.
    int offset = static_cast<int>(R(3) == 0 ? 0 : (static_cast<int64_t>(R(200)) - 100) * 900);
    Time t = Time::Unix(sec, static_cast<int64_t>(R(1000000000))).In(offset);
    std::string s = R(2) ? t.FormatRFC3339Nano() : t.FormatRFC3339();
    texts.push_back(R(3) == 0 ? s : MutateTimeText(s));
  }
  std::vector<std::string> q;
  for (const std::string& s : texts) q.push_back(Hex(s));
  for (bool nano : {false, true}) {
    std::vector<std::string> answers = GoOracle::Get().Ask(nano ? "tparsenano" : "tparse", q);
    int bad = 0;
    for (size_t i = 0; i < texts.size(); i++) {
      std::vector<std::string> f = Fields(answers[i]);
      ASSERT_EQ(f.size(), 4u);
      if (Go119Differs(texts[i], nano)) continue;
      std::string wantErr = f[3] == "-" ? "" : Unhex(f[3]);
      Result<Time> got = nano ? Time::ParseRFC3339Nano(texts[i]) : Time::ParseRFC3339(texts[i]);
      bool same;
      if (wantErr.empty()) {
        // Seconds alone would miss a wrong zone that was applied consistently, so the nanoseconds
        // and the offset are compared as well.
        same = got.ok() && std::to_string(got->Unix()) == f[0] &&
               std::to_string(got->Nanosecond()) == f[1] && std::to_string(got->Offset()) == f[2];
      } else if (got.ok()) {
        same = false;
      } else if (wantErr.find(": cannot parse ") != std::string::npos) {
        // Go 1.19 quoted the text after the bytes an element took; current
        // Go quotes the text where the element starts. The element and
        // layout named must agree.
        const std::string& m = got.error().Message();
        same = m.find(": cannot parse ") != std::string::npos &&
               m.substr(m.rfind(" as ")) == wantErr.substr(wantErr.rfind(" as "));
      } else {
        same = got.error().Message() == wantErr;
      }
      if (!same && bad++ < 10)
        ADD_FAILURE() << Quote(texts[i]) << (nano ? " (nano)" : "") << ": ours "
                      << (got.ok() ? fmt::format("{} {} {}", got->Unix(), got->Nanosecond(),
                                                 got->Offset())
                                   : got.error().Message())
                      << ", Go " << answers[i] << " " << wantErr;
    }
    EXPECT_EQ(bad, 0);
  }
}

// ---- ECMAScript through node ----------------------------------------------------------------

TEST(NodeNumber, FormatNumberJSMatchesStringOfX) {
  std::vector<double> values = RandomDoubles(60000);
  // Points where the notation or the precision changes, plus the smallest and largest doubles. Up
  // to three steps either way cross each edge; above the maximum the result is infinity, and below
  // 5e-324 it stays at zero.
  for (double p : {9007199254740992.0, 1e21, 1e-7, 1e-6, 5e-324, 1.7976931348623157e308}) {
    for (int k = -3; k <= 3; k++) {
      double x = p;
      for (int j = 0; j < std::abs(k); j++) x = std::nextafter(x, k < 0 ? 0.0 : INFINITY);
      values.push_back(x);
      values.push_back(-x);
    }
  }
  std::string input;
  for (double v : values) input += fmt::format("{:016x}\n", Bits(v));
  // DataView writes and reads big-endian by default on both calls, so the hexadecimal digits turn
  // into the same double whatever the machine's byte order.
  const std::string script = R"(
const lines = require('fs').readFileSync(0, 'utf8').split('\n');
const dv = new DataView(new ArrayBuffer(8));
const out = [];
for (const l of lines) {
  if (!l) continue;
  dv.setBigUint64(0, BigInt('0x' + l));
  out.push(String(dv.getFloat64(0)));
}
process.stdout.write(out.join('\n') + '\n');
)";
  std::vector<std::string> answers = Lines(RunProgram({"node", "-e", script}, input));
  // Answers are matched by position, so a lost line would make the comparisons after it
  // meaningless.
  ASSERT_EQ(answers.size(), values.size());
  int bad = 0;
  for (size_t i = 0; i < values.size(); i++) {
    std::string got = FormatNumberJS(values[i]);
    if (got != answers[i] && bad++ < 10)
      ADD_FAILURE() << fmt::format("{:016x}", Bits(values[i])) << ": ours " << got << ", node "
                    << answers[i];
  }
  EXPECT_EQ(bad, 0);
}

TEST(NodeString, StringifyJSMatchesJSONStringify) {
  // node reads valid UTF-8 (its decoder replaces bad bytes its own way); our
  // rule for a bad byte is one U+FFFD, so node gets the text made valid so.
  std::vector<std::string> texts = {"", "\"\\/\b\f\n\r\t\v\x01\x1f\x7f", "\u2028\u2029",
                                    "<>&'", "\xff\xe2\x80"};
  for (int i = 0; i < 20000; i++) texts.push_back(RandomText(10));
  std::string input;
  // Only node gets the repaired text. StringifyJS below gets the raw bytes, so its own replacement
  // of invalid ones is tested too.
  for (const std::string& t : texts) input += Hex(utf::ToValid(t)) + "\n";
  // pop drops the piece after the final newline and nothing else: the empty text is sent as a
  // blank line, and skipping it would shift the answers.
  const std::string script = R"(
const lines = require('fs').readFileSync(0, 'utf8').split('\n');
lines.pop();
const out = lines.map(l => Buffer.from(JSON.stringify(Buffer.from(l, 'hex').toString('utf8')), 'utf8').toString('hex'));
process.stdout.write(out.join('\n') + '\n');
)";
  std::vector<std::string> answers = Lines(RunProgram({"node", "-e", script}, input));
  ASSERT_EQ(answers.size(), texts.size());
  int bad = 0;
  for (size_t i = 0; i < texts.size(); i++) {
    std::string got = StringifyJS(texts[i]);
    if (got != Unhex(answers[i]) && bad++ < 10)
      ADD_FAILURE() << Hex(texts[i]) << ": ours " << got << ", node " << Unhex(answers[i]);
  }
  EXPECT_EQ(bad, 0);
}

TEST(NodeWhiteSpace, IsJSWhiteSpaceMatchesTrim) {
  // A code point counts as white space if trim() leaves nothing of it. Surrogates are skipped here
  // and in the comparison, since a lone one is not a character.
  const std::string script = R"(
const out = [];
for (let c = 0; c <= 0x10FFFF; c++) {
  if (c >= 0xD800 && c <= 0xDFFF) continue;
  const s = String.fromCodePoint(c);
  if (s.trim() === '') out.push(c);
}
process.stdout.write(out.join('\n') + '\n');
)";
  std::vector<std::string> lines = Lines(RunProgram({"node", "-e", script}, ""));
  std::vector<bool> js(utf::kMaxRune + 1);
  for (const std::string& l : lines) js[std::stoul(l)] = true;
  ASSERT_GT(lines.size(), 20u);
  for (char32_t r = 0; r <= utf::kMaxRune; r++) {
    if (r >= 0xD800 && r <= 0xDFFF) continue;
    EXPECT_EQ(IsJSWhiteSpace(r), js[r]) << "U+" << std::hex << static_cast<uint32_t>(r);
  }
  // TrimJS over UTF-8 agrees with trim() on a string of white space and text.
  const std::string text = "\u3000\t\ufeff a\u2028b \u00a0\u180e\n";
  // The JSON form puts the result on one line. U+2028 stays unescaped in it and is no newline to
  // Lines, so element 0 holds the whole answer.
  std::string trimmed = Lines(RunProgram({"node", "-e",
                                   "process.stdout.write(JSON.stringify(require('fs')"
                                   ".readFileSync(0,'utf8').trim()))"},
                                  text))[0];
  // Plain quotes are enough because what remains after trimming needs no escapes. U+180E is not
  // white space in ECMAScript, so trimming from the right stops there and keeps the spaces before
  // it.
  EXPECT_EQ("\"" + std::string(TrimJS(text)) + "\"", trimmed);
}

}  // namespace
}  // namespace base
