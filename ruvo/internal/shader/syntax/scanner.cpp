/*
 * Turns shader source bytes into tokens with byte-exact positions, adding semicolons where a line
 * end closes a statement. Scan drives the work: it looks at the current character and hands over
 * to a helper for names, numbers, quoted literals or operators, which reads on through Next. They
 * share one cursor, made of ch_, offset_ and rdOffset_, so a helper has to leave ch_ on the first
 * character after its token. insertSemi_ carries over from token to token whether a line end at
 * this point becomes a semicolon. Errors do not stop the scan; they go to the ErrorList, placed
 * through File's line table.
 */
#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>

#include "base/utf/utf.h"
#include "ruvo/internal/shader/syntax/syntax.h"

namespace ruvo::shader::syntax {

namespace {

// Indexed by the numeric value of Token, so the entries must stand in exactly the enum's order. A
// token added to one list alone shifts the text of those after it and misleads LookupKeyword,
// which searches the part from BREAK to VAR.
const char* const kTokenStrings[] = {
    "ILLEGAL", "EOF", "COMMENT", "IDENT", "INT", "FLOAT", "IMAG", "CHAR", "STRING",
    "+", "-", "*", "/", "%",
    "&", "|", "^", "<<", ">>", "&^",
    "+=", "-=", "*=", "/=", "%=",
    "&=", "|=", "^=", "<<=", ">>=", "&^=",
    "&&", "||", "<-", "++", "--",
    "==", "<", ">", "=", "!",
    "!=", "<=", ">=", ":=", "...",
    "(", "[", "{", ",", ".",
    ")", "]", "}", ";", ":",
    "~",
    "break", "case", "chan", "const", "continue",
    "default", "defer", "else", "fallthrough", "for",
    "func", "go", "goto", "if", "import",
    "interface", "map", "package", "range", "return",
    "select", "struct", "switch", "type", "var",
};

// Matching is exact and case-sensitive, so "for" gives FOR while "For" falls through to IDENT.
Token LookupKeyword(std::string_view id) {
  for (int t = static_cast<int>(Token::BREAK); t <= static_cast<int>(Token::VAR); t++)
    if (id == kTokenStrings[t]) return static_cast<Token>(t);
  return Token::IDENT;
}

// Decides what may start or continue an identifier. ASCII is settled by range checks, with '_'
// counted as a letter; other code points are looked up in ICU and must be in one of the five
// letter categories. Negative values are turned away first because ch_ is -1 at the end of input.
bool IsLetter(int ch) {
  if (ch < 0) return false;
  if (ch < 0x80) return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_';
  int8_t t = u_charType(static_cast<UChar32>(ch));
  return t == U_UPPERCASE_LETTER || t == U_LOWERCASE_LETTER || t == U_TITLECASE_LETTER ||
         t == U_MODIFIER_LETTER || t == U_OTHER_LETTER;
}

// Wider than IsDecimal: it also takes Unicode decimal digits, which may continue an identifier but
// never start a number.
bool IsDigit(int ch) {
  if (ch < 0) return false;
  if (ch < 0x80) return ch >= '0' && ch <= '9';
  return u_charType(static_cast<UChar32>(ch)) == U_DECIMAL_DIGIT_NUMBER;
}

bool IsDecimal(int ch) { return ch >= '0' && ch <= '9'; }
bool IsHex(int ch) {
  return IsDecimal(ch) || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}
// Folds ASCII letters to lower case by setting bit 0x20: 'X' (0x58) becomes 'x' (0x78). Other
// characters can change too, so use the result only for comparing with lower-case letters. -1
// stays -1, since all its bits are already set.
int Lower(int ch) { return ch | 0x20; }

// Whatever is not a hex digit, the end of input included, gives 16. No base in use is larger, so
// ScanEscape's comparison with the base rejects it.
int DigitVal(int ch) {
  if (IsDecimal(ch)) return ch - '0';
  if (Lower(ch) >= 'a' && Lower(ch) <= 'f') return Lower(ch) - 'a' + 10;
  return 16;
}

// '0' stands for octal written with a bare leading zero (017), 'o' for the marked form (0o17), and
// 0 for no prefix at all.
const char* LitName(int prefix) {
  switch (prefix) {
    case 'x': return "hexadecimal literal";
    case 'o':
    case '0': return "octal literal";
    case 'b': return "binary literal";
    default: return "decimal literal";
  }
}

// Index of the first invalid separator in x, or -1.
int InvalidSep(std::string_view x) {
  // d holds the class of the previous character: '0' for a digit, '_' for a separator, '.' for the
  // rest. A separator needs a digit on both sides, and a base prefix counts as one, so 0x_1
  // passes. In 1__0 the second '_' finds p == '_' and index 2 is returned; in 1_.5 the '.' finds a
  // separator before it and index 1 is returned.
  int x1 = ' ';
  int d = '.';
  size_t i = 0;
  if (x.size() >= 2 && x[0] == '0') {
    x1 = Lower(x[1]);
    if (x1 == 'x' || x1 == 'o' || x1 == 'b') {
      d = '0';
      i = 2;
    }
  }
  for (; i < x.size(); i++) {
    int p = d;
    d = static_cast<unsigned char>(x[i]);
    if (d == '_') {
      if (p != '0') return static_cast<int>(i);
    } else if (IsDecimal(d) || (x1 == 'x' && IsHex(d))) {
      d = '0';
    } else {
      if (p == '_') return static_cast<int>(i) - 1;
      d = '.';
    }
  }
  // A trailing separator has no later character to expose it: 1_ leaves the loop with d == '_' and
  // gives index 1.
  if (d == '_') return static_cast<int>(x.size()) - 1;
  return -1;
}

// Renders a character for an error message: printable ASCII as it is, control characters as two
// hex digits (7 gives '\x07'), and code points from 0x80 up as UTF-8.
std::string QuoteRune(int ch) {
  std::string s;
  if (ch == '\'') return "'\\''";
  if (ch >= 0x20 && ch < 0x7f) return fmt::format("'{}'", static_cast<char>(ch));
  base::utf::AppendRune(s, static_cast<char32_t>(ch));
  if (ch < 0x20 || ch == 0x7f) return fmt::format("'\\x{:02x}'", ch);
  return "'" + s + "'";
}

}  // namespace

const char* TokenString(Token t) {
  int i = static_cast<int>(t);
  if (i < 0 || i > static_cast<int>(Token::VAR)) return "?";
  return kTokenStrings[i];
}

// These three tests compare enum values, so they hold only while each group stays contiguous in
// Token. IsLiteral takes in IDENT, and IsOperator takes in brackets and punctuation.
bool IsKeyword(Token t) { return t >= Token::BREAK && t <= Token::VAR; }
bool IsLiteral(Token t) { return t >= Token::IDENT && t <= Token::STRING; }
bool IsOperator(Token t) { return t >= Token::ADD && t <= Token::TILDE; }

// ---------------------------------------------------------------------------
// Positions

std::string Position::String() const {
  std::string s = Filename;
  if (IsValid()) {
    if (!s.empty()) s += ":";
    s += std::to_string(Line);
    if (Column != 0) s += ":" + std::to_string(Column);
  }
  if (s.empty()) s = "-";
  return s;
}

File::File(std::string name, std::string_view src)
    : name_(std::move(name)), size_(static_cast<int>(src.size())) {
  lines_.push_back(0);
  // A line that would start at the very end of the file is not one.
  for (size_t i = 0; i + 1 < src.size(); i++)
    if (src[i] == '\n') lines_.push_back(static_cast<int>(i) + 1);
}

// Adding 1 keeps 0 free for "no position". The clamp still admits offset == size, the place of the
// end-of-file token.
Pos File::PosOf(int offset) const { return std::clamp(offset, 0, size_) + 1; }

// Undoes PosOf. A Pos of 0 comes out as offset 0, just like the first byte, so PositionOf tests
// for "none" before it calls this.
int File::Offset(Pos p) const { return std::clamp(p - 1, 0, size_); }

Position File::PositionOf(Pos p) const {
  Position r;
  if (p <= 0) return r;
  int off = Offset(p);
  auto it = std::upper_bound(lines_.begin(), lines_.end(), off);
  int line = static_cast<int>(it - lines_.begin());
  r.Filename = name_;
  r.Offset = off;
  r.Line = line;
  r.Column = off - lines_[static_cast<size_t>(line - 1)] + 1;
  return r;
}

// With neither a file name nor a valid line the message stands alone, which avoids a leading "-:
// ".
std::string SyntaxError::String() const {
  if (!Pos.Filename.empty() || Pos.IsValid()) return Pos.String() + ": " + Msg;
  return Msg;
}

std::string ErrorList::String() const {
  if (errs.empty()) return "no errors";
  if (errs.size() == 1) return errs[0].String();
  return fmt::format("{} (and {} more errors)", errs[0].String(), errs.size() - 1);
}

// ---------------------------------------------------------------------------
// Scanner

Scanner::Scanner(const File& file, std::string_view src, ErrorList* errs)
    : file_(file), src_(src), errs_(errs) {
  // Loads the first character, so ch_ is current when Scan is first called. The scanner keeps a
  // reference to file and a view of src, so both must outlive it.
  Next();
  if (ch_ == 0xFEFF) Next();  // byte order mark at the start
}

void Scanner::Error(int offset, const std::string& msg) {
  // Counted even when errs_ is null, so ErrorCount works without a list.
  errCount_++;
  if (errs_) errs_->errs.push_back({file_.PositionOf(file_.PosOf(offset)), msg});
}

// Afterwards offset_ is where ch_ starts and rdOffset_ is just past it. The one-byte lookahead in
// Scan and the helpers' substr calls depend on this.
void Scanner::Next() {
  if (rdOffset_ < static_cast<int>(src_.size())) {
    offset_ = rdOffset_;
    unsigned char b = static_cast<unsigned char>(src_[static_cast<size_t>(rdOffset_)]);
    int r = b;
    int w = 1;
    if (b == 0) {
      Error(offset_, "illegal character NUL");
    } else if (b >= 0x80) {
      base::utf::Rune ru = base::utf::DecodeRune(src_, static_cast<size_t>(rdOffset_));
      r = static_cast<int>(ru.r);
      w = ru.size;
      // A width of 1 marks a byte that failed to decode; a genuine U+FFFD in the source takes
      // three bytes and raises no error here.
      if (r == 0xFFFD && w == 1) {
        Error(offset_, "illegal UTF-8 encoding");
      } else if (r == 0xFEFF && offset_ > 0) {
        Error(offset_, "illegal byte order mark");
      }
    }
    rdOffset_ += w;
    ch_ = r;
  } else {
    // Parks offset_ at the size, so a token that ends with the input is cut out in full. Further
    // calls change nothing.
    offset_ = static_cast<int>(src_.size());
    ch_ = -1;
  }
}

// While insertSemi_ is set a newline is not blank space: the loop stops on it so that Scan can
// turn it into a semicolon.
void Scanner::SkipWhitespace() {
  while (ch_ == ' ' || ch_ == '\t' || (ch_ == '\n' && !insertSemi_) || ch_ == '\r') Next();
}

std::string Scanner::ScanComment() {
  // initial '/' already consumed; ch_ == '/' || ch_ == '*'
  int offs = offset_ - 1;
  if (ch_ == '/') {
    Next();
    while (ch_ != '\n' && ch_ >= 0) Next();
    return std::string(src_.substr(static_cast<size_t>(offs), static_cast<size_t>(offset_ - offs)));
  }
  // Steps over the opening star so that it cannot also serve as the closing one; a slash right
  // behind it does not end the comment.
  Next();
  while (ch_ >= 0) {
    int c = ch_;
    Next();
    if (c == '*' && ch_ == '/') {
      Next();
      return std::string(src_.substr(static_cast<size_t>(offs), static_cast<size_t>(offset_ - offs)));
    }
  }
  Error(offs, "comment not terminated");
  return std::string(src_.substr(static_cast<size_t>(offs)));
}

// Reports whether a line end (or the end of input) comes before the next
// token, looking across comments. Restores the scanner's reading position.
bool Scanner::FindLineEnd() {
  // The lookahead moves the real cursor through Next, which may log errors. Error count and list
  // length are saved with the cursor because the same bytes are read again later, and their errors
  // would otherwise appear twice.
  int saveCh = ch_, saveOff = offset_, saveRd = rdOffset_;
  int savedErrs = errCount_;
  size_t savedList = errs_ ? errs_->errs.size() : 0;
  bool result = false;
  // read ahead until a newline, EOF, or non-comment token is found
  while (ch_ == '/' || ch_ == '*') {
    if (ch_ == '/') {
      result = true;  // line comment: newline follows
      break;
    }
    // block comment
    Next();
    bool closed = false;
    while (ch_ >= 0) {
      int c = ch_;
      // A newline inside a block comment counts as a line end, so a statement followed by a
      // comment that spans two lines still gets its semicolon.
      if (c == '\n') {
        result = true;
        break;
      }
      Next();
      if (c == '*' && ch_ == '/') {
        Next();
        closed = true;
        break;
      }
    }
    if (result) break;
    if (!closed) {
      result = true;  // end of input
      break;
    }
    // Scan calls this function only while insertSemi_ is set, so SkipWhitespace stops at a newline
    // here and the next test can see it.
    SkipWhitespace();
    if (ch_ < 0 || ch_ == '\n') {
      result = true;
      break;
    }
    // Only a slash can open another comment, and the loop condition checks the character behind
    // it. A division after the comment therefore leaves the loop with result false.
    if (ch_ != '/') break;
    Next();
  }
  ch_ = saveCh;
  offset_ = saveOff;
  rdOffset_ = saveRd;
  errCount_ = savedErrs;
  if (errs_) errs_->errs.resize(savedList);
  return result;
}

std::string Scanner::ScanIdentifier() {
  int offs = offset_;
  while (IsLetter(ch_) || IsDigit(ch_)) Next();
  return std::string(src_.substr(static_cast<size_t>(offs), static_cast<size_t>(offset_ - offs)));
}

// Gathers facts and leaves the reporting to ScanNumber. *digsep collects bit 1 for a digit and bit
// 2 for a separator; *invalid keeps the offset of the first digit too large for the base. Bases up
// to 10 consume all of 0 to 9, so 0b12 stays one token: max is '0' + 2 and the '2' is recorded.
void Scanner::ScanDigits(int base, int* invalid, int* digsep) {
  if (base <= 10) {
    int max = '0' + base;
    while (IsDecimal(ch_) || ch_ == '_') {
      int ds = 1;
      if (ch_ == '_') {
        ds = 2;
      } else if (ch_ >= max && *invalid < 0) {
        *invalid = offset_;
      }
      *digsep |= ds;
      Next();
    }
  } else {
    while (IsHex(ch_) || ch_ == '_') {
      int ds = 1;
      if (ch_ == '_') ds = 2;
      *digsep |= ds;
      Next();
    }
  }
}

Token Scanner::ScanNumber(std::string* lit) {
  int offs = offset_;
  Token tok = Token::ILLEGAL;
  int base = 10;
  int prefix = 0;
  int digsep = 0;
  int invalid = -1;

  if (ch_ != '.') {
    tok = Token::INT;
    if (ch_ == '0') {
      Next();
      switch (Lower(ch_)) {
        case 'x':
          Next();
          base = 16;
          prefix = 'x';
          break;
        case 'o':
          Next();
          base = 8;
          prefix = 'o';
          break;
        case 'b':
          Next();
          base = 2;
          prefix = 'b';
          break;
        default:
          base = 8;
          prefix = '0';
          // The 0 just read is itself a digit; without this a plain 0 would be reported as having
          // no digits.
          digsep = 1;  // leading 0
      }
    }
    ScanDigits(base, &invalid, &digsep);
  }

  if (ch_ == '.') {
    tok = Token::FLOAT;
    if (prefix == 'o' || prefix == 'b') {
      Error(offset_, fmt::format("invalid radix point in {}", LitName(prefix)));
    }
    Next();
    ScanDigits(base, &invalid, &digsep);
  }
  // Catches 0x and 0b_ alike, since a separator sets only bit 2.
  if ((digsep & 1) == 0) {
    Error(offset_, fmt::format("{} has no digits", LitName(prefix)));
  }

  int e = Lower(ch_);
  if (e == 'e' || e == 'p') {
    // After 0x an 'e' has already been consumed as a digit, so this error concerns 0o and 0b. A
    // bare leading zero is let through, as in 01e3.
    if (e == 'e' && prefix != 0 && prefix != '0') {
      Error(offset_, fmt::format("{} exponent requires decimal mantissa", QuoteRune(ch_)));
    } else if (e == 'p' && prefix != 'x') {
      Error(offset_, fmt::format("{} exponent requires hexadecimal mantissa", QuoteRune(ch_)));
    }
    Next();
    tok = Token::FLOAT;
    if (ch_ == '+' || ch_ == '-') Next();
    int ds = 0;
    int inv = -1;
    // The exponent is decimal even behind a hexadecimal mantissa. With base 10 no digit is out of
    // range, so inv stays -1.
    ScanDigits(10, &inv, &ds);
    digsep |= ds;
    if ((ds & 1) == 0) Error(offset_, "exponent has no digits");
  } else if (prefix == 'x' && tok == Token::FLOAT) {
    Error(offset_, "hexadecimal mantissa requires a 'p' exponent");
  }

  if (ch_ == 'i') {
    tok = Token::IMAG;
    Next();
  }

  *lit = std::string(src_.substr(static_cast<size_t>(offs), static_cast<size_t>(offset_ - offs)));
  // Only a plain integer is held to the digits of its base: 08 is reported at the 8, while 08.5
  // and 08i pass because tok is FLOAT or IMAG by now.
  if (tok == Token::INT && invalid >= 0) {
    Error(invalid, fmt::format("invalid digit {} in {}", QuoteRune(static_cast<unsigned char>(
                                                             src_[static_cast<size_t>(invalid)])),
                               LitName(prefix)));
  }
  if (digsep & 2) {
    int i = InvalidSep(*lit);
    if (i >= 0) Error(offs + i, "'_' must separate successive digits");
  }
  return tok;
}

// Expects the backslash consumed and ch_ on the character after it. False means an error has been
// logged; a character that does not fit is left unread, so the caller's loop still meets a closing
// quote or newline.
bool Scanner::ScanEscape(char quote) {
  int offs = offset_;
  int n = 0;
  uint32_t base = 0, max = 0;
  switch (ch_) {
    case 'a': case 'b': case 'f': case 'n': case 'r': case 't': case 'v': case '\\':
      Next();
      return true;
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7':
      // No Next here, unlike the lettered forms, because this first digit is part of the value.
      // Exactly three digits are read: \400 gives 4 * 64 = 256 and fails against max.
      n = 3; base = 8; max = 255;
      break;
    case 'x':
      Next();
      n = 2; base = 16; max = 255;
      break;
    case 'u':
      Next();
      n = 4; base = 16; max = 0x10FFFF;
      break;
    case 'U':
      Next();
      n = 8; base = 16; max = 0x10FFFF;
      break;
    default:
      if (ch_ == quote) {
        Next();
        return true;
      }
      if (ch_ < 0) {
        Error(offs, "escape sequence not terminated");
      } else {
        Error(offs, "unknown escape sequence");
      }
      return false;
  }
  uint32_t x = 0;
  for (; n > 0; n--) {
    int d = DigitVal(ch_);
    if (ch_ < 0 || static_cast<uint32_t>(d) >= base) {
      std::string msg = fmt::format("illegal character {} in escape sequence", QuoteRune(ch_));
      if (ch_ < 0) msg = "escape sequence not terminated";
      Error(offset_, msg);
      return false;
    }
    x = x * base + static_cast<uint32_t>(d);
    Next();
  }
  // Eight hex digits just fill 32 bits, so x cannot wrap before this check. Surrogates, D800 to
  // DFFF, are refused as well.
  if (x > max || (x >= 0xD800 && x < 0xE000)) {
    Error(offs, "escape sequence is invalid Unicode code point");
    return false;
  }
  return true;
}

std::string Scanner::ScanRune() {
  int offs = offset_ - 1;
  bool valid = true;
  int n = 0;
  for (;;) {
    int ch = ch_;
    if (ch == '\n' || ch < 0) {
      if (valid) {
        Error(offs, "rune literal not terminated");
        valid = false;
      }
      break;
    }
    Next();
    if (ch == '\'') break;
    // Counts characters, with an escape as one: 'ab' ends at 2 and an empty pair of quotes at 0,
    // and both are illegal.
    n++;
    if (ch == '\\') {
      // ScanEscape has reported the problem; clearing valid holds back a second error for the same
      // literal.
      if (!ScanEscape('\'')) valid = false;
    }
  }
  if (valid && n != 1) Error(offs, "illegal rune literal");
  return std::string(src_.substr(static_cast<size_t>(offs), static_cast<size_t>(offset_ - offs)));
}

std::string Scanner::ScanString() {
  int offs = offset_ - 1;
  for (;;) {
    int ch = ch_;
    // The newline stays unread, so the next Scan turns it into the semicolon that follows this
    // STRING.
    if (ch == '\n' || ch < 0) {
      Error(offs, "string literal not terminated");
      break;
    }
    Next();
    if (ch == '"') break;
    if (ch == '\\') ScanEscape('"');
  }
  return std::string(src_.substr(static_cast<size_t>(offs), static_cast<size_t>(offset_ - offs)));
}

std::string Scanner::ScanRawString() {
  int offs = offset_ - 1;
  for (;;) {
    int ch = ch_;
    if (ch < 0) {
      Error(offs, "raw string literal not terminated");
      break;
    }
    Next();
    if (ch == '`') break;
  }
  // Carriage returns are dropped from the value, so it can be shorter than its source span; do not
  // work out an end offset from its length.
  std::string lit(src_.substr(static_cast<size_t>(offs), static_cast<size_t>(offset_ - offs)));
  lit.erase(std::remove(lit.begin(), lit.end(), '\r'), lit.end());
  return lit;
}

// Scan has consumed the operator's first character, and the three Switch helpers extend it to the
// longest match.
Token Scanner::Switch2(Token t0, Token t1) {
  if (ch_ == '=') {
    Next();
    return t1;
  }
  return t0;
}

Token Scanner::Switch3(Token t0, Token t1, char ch2, Token t2) {
  if (ch_ == '=') {
    Next();
    return t1;
  }
  if (ch_ == ch2) {
    Next();
    return t2;
  }
  return t0;
}

// For "<<=" the second '<' equals ch2 and the '=' behind it selects t3; plain "<<" gives t2.
Token Scanner::Switch4(Token t0, Token t1, char ch2, Token t2, Token t3) {
  if (ch_ == '=') {
    Next();
    return t1;
  }
  if (ch_ == ch2) {
    Next();
    if (ch_ == '=') {
      Next();
      return t3;
    }
    return t2;
  }
  return t0;
}

void Scanner::Scan(Pos* pos, Token* tok, std::string* lit) {
scanAgain:
  SkipWhitespace();
  *pos = file_.PosOf(offset_);
  lit->clear();
  // Describes the token being built, while insertSemi_ still describes the one before it. It is
  // stored at the end of the function; the early returns clear insertSemi_ themselves.
  bool insertSemi = false;
  int ch = ch_;
  if (IsLetter(ch)) {
    *lit = ScanIdentifier();
    // No keyword has a single letter, so one-byte names skip the lookup. Among keywords only the
    // four listed below let a line end close the statement.
    if (lit->size() > 1) {
      *tok = LookupKeyword(*lit);
      switch (*tok) {
        case Token::IDENT: case Token::BREAK: case Token::CONTINUE: case Token::FALLTHROUGH:
        case Token::RETURN:
          insertSemi = true;
          break;
        default:
          break;
      }
    } else {
      insertSemi = true;
      *tok = Token::IDENT;
    }
  } else if (IsDecimal(ch) || (ch == '.' && rdOffset_ < static_cast<int>(src_.size()) &&
                               IsDecimal(static_cast<unsigned char>(src_[static_cast<size_t>(rdOffset_)])))) {
    // A '.' gets here only with a decimal digit right behind it, so .5 is a number while a.b
    // yields PERIOD.
    insertSemi = true;
    *tok = ScanNumber(lit);
  } else {
    Next();
    switch (ch) {
      case -1:
        // Input that ends without a newline still closes its last statement: this call gives the
        // semicolon and the next one END.
        if (insertSemi_) {
          insertSemi_ = false;
          *tok = Token::SEMICOLON;
          *lit = "\n";
          return;
        }
        *tok = Token::END;
        break;
      case '\n':
        insertSemi_ = false;
        *tok = Token::SEMICOLON;
        *lit = "\n";
        return;
      case '"':
        insertSemi = true;
        *tok = Token::STRING;
        *lit = ScanString();
        break;
      case '\'':
        insertSemi = true;
        *tok = Token::CHAR;
        *lit = ScanRune();
        break;
      case '`':
        insertSemi = true;
        *tok = Token::STRING;
        *lit = ScanRawString();
        break;
      case ':': *tok = Switch2(Token::COLON, Token::DEFINE); break;
      case '.':
        *tok = Token::PERIOD;
        // Both further dots are checked before either is consumed, so a..b yields two PERIOD
        // tokens.
        if (ch_ == '.' && rdOffset_ < static_cast<int>(src_.size()) &&
            src_[static_cast<size_t>(rdOffset_)] == '.') {
          Next();
          Next();
          *tok = Token::ELLIPSIS;
        }
        break;
      case ',': *tok = Token::COMMA; break;
      case ';':
        *tok = Token::SEMICOLON;
        *lit = ";";
        break;
      case '(': *tok = Token::LPAREN; break;
      case ')': insertSemi = true; *tok = Token::RPAREN; break;
      case '[': *tok = Token::LBRACK; break;
      case ']': insertSemi = true; *tok = Token::RBRACK; break;
      case '{': *tok = Token::LBRACE; break;
      case '}': insertSemi = true; *tok = Token::RBRACE; break;
      case '+':
        *tok = Switch3(Token::ADD, Token::ADD_ASSIGN, '+', Token::INC);
        if (*tok == Token::INC) insertSemi = true;
        break;
      case '-':
        *tok = Switch3(Token::SUB, Token::SUB_ASSIGN, '-', Token::DEC);
        if (*tok == Token::DEC) insertSemi = true;
        break;
      case '*': *tok = Switch2(Token::MUL, Token::MUL_ASSIGN); break;
      case '/':
        if (ch_ == '/' || ch_ == '*') {
          if (insertSemi_ && FindLineEnd()) {
            // the comment stands for a line end: report a semicolon at it
            ch_ = '/';
            // Puts the cursor back on the first slash. The next call reads the comment again, now
            // with insertSemi_ false, and skips it without a second semicolon.
            offset_ = file_.Offset(*pos);
            rdOffset_ = offset_ + 1;
            insertSemi_ = false;
            *tok = Token::SEMICOLON;
            *lit = "\n";
            return;
          }
          ScanComment();
          goto scanAgain;
        }
        *tok = Switch2(Token::QUO, Token::QUO_ASSIGN);
        break;
      case '%': *tok = Switch2(Token::REM, Token::REM_ASSIGN); break;
      case '^': *tok = Switch2(Token::XOR, Token::XOR_ASSIGN); break;
      case '<':
        // The longest match wins whatever the spacing, so x<-1 reads as x, ARROW, 1.
        if (ch_ == '-') {
          Next();
          *tok = Token::ARROW;
        } else {
          *tok = Switch4(Token::LSS, Token::LEQ, '<', Token::SHL, Token::SHL_ASSIGN);
        }
        break;
      case '>': *tok = Switch4(Token::GTR, Token::GEQ, '>', Token::SHR, Token::SHR_ASSIGN); break;
      case '=': *tok = Switch2(Token::ASSIGN, Token::EQL); break;
      case '!': *tok = Switch2(Token::NOT, Token::NEQ); break;
      case '&':
        if (ch_ == '^') {
          Next();
          *tok = Switch2(Token::AND_NOT, Token::AND_NOT_ASSIGN);
        } else {
          *tok = Switch3(Token::AND, Token::AND_ASSIGN, '&', Token::LAND);
        }
        break;
      case '|': *tok = Switch3(Token::OR, Token::OR_ASSIGN, '|', Token::LOR); break;
      case '~': *tok = Token::TILDE; break;
      default:
        // Next has already reported a misplaced byte order mark.
        if (ch != 0xFEFF) {
          Error(file_.Offset(*pos), fmt::format("illegal character U+{:04X}{}", ch,
                                                ch >= 0x20 && ch != 0x7f ? " " + QuoteRune(ch) : ""));
        }
        // A line end after "b @" therefore still closes the statement, as it would after b alone.
        insertSemi = insertSemi_;  // preserve
        *tok = Token::ILLEGAL;
        {
          int start = file_.Offset(*pos);
          *lit = std::string(src_.substr(static_cast<size_t>(start), static_cast<size_t>(offset_ - start)));
        }
        break;
    }
  }
  insertSemi_ = insertSemi;
}

}  // namespace ruvo::shader::syntax
