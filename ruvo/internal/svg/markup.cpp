/*
 * Turns SVG text into an element tree whose nodes carry their style declarations. The tokenizer
 * hands out one token per call and keeps the open element names and their namespace scopes in two
 * parallel stacks; parseXML pulls tokens until the root closes and builds the tree. finishDOM then
 * checks the root and runs cascade, which must come last because it needs the text of every style
 * element before it can style any node. Style sheet text passes through parseCSS, parseSelector
 * and parseDecls into a flat rule list whose index is document order.
 */
#include "ruvo/internal/svg/markup.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/utf/utf.h"

namespace ruvo::svg {

// Gate for everything that enters elem::props, both from attributes and from CSS. The comparison
// is exact, so parseDecls lowers its names first, while attribute names must already be in lower
// case.
bool isProperty(std::string_view n) {
  static constexpr std::array<std::string_view, 22> kProps = {
      "fill",         "fill-opacity",      "fill-rule",         "stroke",          "stroke-width",
      "stroke-opacity", "stroke-linecap",  "stroke-linejoin",   "stroke-miterlimit", "stroke-dasharray",
      "stroke-dashoffset", "opacity",      "color",             "display",         "visibility",
      "paint-order",  "clip-path",         "clip-rule",         "mask",            "mask-type",
      "stop-color",   "stop-opacity"};
  return std::find(kProps.begin(), kProps.end(), n) != kProps.end();
}

// ---- character sets ----

base::Result<std::string> charsetReader(std::string_view label, std::string_view input) {
  const std::string l = base::ToLowerASCII(label);
  if (l == "latin1" || l == "latin-1" || l == "iso-8859-1" || l == "cp1252" || l == "windows-1252") {
    std::string out;
    // A byte of 0x80 or more takes two bytes in UTF-8 (0xE9 becomes C3 A9), so twice the input is
    // the upper bound.
    out.reserve(input.size() * 2);
    for (unsigned char c : input) base::utf::AppendRune(out, c);  // each byte is the rune of its value
    return out;
  }
  // An unknown label is not an error: the bytes pass through unchanged.
  return std::string(input);
}

// ---- tokenizer ----
//
// Lenient rules: an end tag that does not match the innermost open element
// first closes that element; unknown or malformed entity references stay as
// written; unquoted attribute values and attributes without a value are
// accepted; an undeclared prefix serves as its own namespace. An element still
// open at the end of input is an error. An encoding named in the XML
// declaration other than UTF-8 runs the rest of the input through
// charsetReader.

namespace {

// Bytes from 0x80 up count as letters, which admits any UTF-8 sequence without decoding it. The
// colon is included, so a prefix stays part of the name until resolve splits it.
bool nameStart(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}
bool nameChar(unsigned char c) {
  return nameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

base::Error xmlTokenizer::syntax(std::string_view msg) const {
  return base::Errorf("XML syntax error on line {}: {}", line_, msg);
}

std::string xmlTokenizer::decodeText(std::string_view raw) const {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); i++) {
    char c = raw[i];
    if (c == '\r') {  // line ends are normalised to LF
      out.push_back('\n');
      if (i + 1 < raw.size() && raw[i + 1] == '\n') i++;
      continue;
    }
    if (c != '&') {
      out.push_back(c);
      continue;
    }
    size_t semi = raw.find(';', i + 1);
    // Longer candidates are taken as a bare ampersand. The longest useful hexadecimal form,
    // &#x10FFFF;, has its semicolon 9 places after the ampersand and fits.
    if (semi == std::string_view::npos || semi - i > 12) {
      out.push_back(c);
      continue;
    }
    std::string_view ent = raw.substr(i + 1, semi - i - 1);
    std::string rep;
    if (ent == "lt") rep = "<";
    else if (ent == "gt") rep = ">";
    else if (ent == "amp") rep = "&";
    else if (ent == "apos") rep = "'";
    else if (ent == "quot") rep = "\"";
    else if (ent.size() > 1 && ent[0] == '#') {
      uint32_t v = 0;
      bool hex = ent[1] == 'x';
      std::string_view digits = ent.substr(hex ? 2 : 1);
      bool ok = !digits.empty();
      for (char d : digits) {
        int k = (d >= '0' && d <= '9') ? d - '0'
                : hex && (d >= 'a' && d <= 'f') ? d - 'a' + 10
                : hex && (d >= 'A' && d <= 'F') ? d - 'A' + 10
                                                 : -1;
        // Testing v before the multiplication keeps it in range: from at most 0x10FFFF, one more
        // digit gives at most 0x10FFFFF, far below 32 bits. For &#x41; the steps are 4, then 4 *
        // 16 + 1 = 65, the letter A.
        if (k < 0 || v > 0x10FFFF) {
          ok = false;
          break;
        }
        v = v * (hex ? 16 : 10) + uint32_t(k);
      }
      // Zero, surrogates and values past the Unicode range leave rep empty, so the reference stays
      // in the text as written.
      if (ok && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF) && v != 0) base::utf::AppendRune(rep, v);
    }
    if (rep.empty()) {
      // Just the ampersand is copied; the rest of the reference follows as ordinary characters on
      // the next rounds.
      out.push_back(c);
      continue;
    }
    out += rep;
    // The loop's own increment then steps past the semicolon. The replacement is not scanned
    // again, so &amp;lt; yields the text &lt; and not a bracket.
    i = semi;
  }
  return out;
}

// On failure pos_ and out are untouched, so the caller can report an error at the same place.
bool xmlTokenizer::nameAt(std::string& out) {
  if (pos_ >= buf_.size() || !nameStart(static_cast<unsigned char>(buf_[pos_]))) return false;
  size_t b = pos_;
  while (pos_ < buf_.size() && nameChar(static_cast<unsigned char>(buf_[pos_]))) pos_++;
  out.assign(buf_.substr(b, pos_ - b));
  return true;
}

base::Error xmlTokenizer::declaration(std::string_view body) {
  // body is the text between "<?xml" and "?>": look for encoding="...".
  size_t k = body.find("encoding");
  // A missing or malformed encoding is ignored rather than reported, and the input is then read as
  // UTF-8.
  if (k == std::string_view::npos) return {};
  size_t i = k + 8;
  while (i < body.size() && space(body[i])) i++;
  if (i >= body.size() || body[i] != '=') return {};
  i++;
  while (i < body.size() && space(body[i])) i++;
  if (i >= body.size() || (body[i] != '"' && body[i] != '\'')) return {};
  char q = body[i++];
  size_t e = body.find(q, i);
  if (e == std::string_view::npos) return {};
  std::string_view label = body.substr(i, e - i);
  std::string l = base::ToLowerASCII(label);
  if (l.empty() || l == "utf-8" || l == "utf8") return {};
  // Only the unread rest is converted, which is why next() must have moved pos_ past the
  // declaration before calling here. The result starts with that rest, so pos_ goes back to 0,
  // while line_ carries on.
  auto conv = charsetReader(label, buf_.substr(pos_));
  if (!conv.ok()) return base::Errorf("xml: opening charset {:?}: {}", std::string(label), conv.error().Message());
  owned_ = std::move(conv.value());
  buf_ = owned_;
  pos_ = 0;
  return {};
}

base::Result<xmlToken> xmlTokenizer::next() {
  xmlToken t;
  // An empty element such as <a/> yields Start and, on the following call, this End without
  // reading any input. Consumers therefore see the same pairing as for <a></a>.
  if (selfClose_) {
    selfClose_ = false;
    t.kind = xmlToken::End;
    t.name = selfName_;
    stack_.pop_back();
    ns_.pop_back();
    return t;
  }
  // Splits a raw name at its first colon and looks the prefix up from the innermost scope
  // outwards. Without a prefix, an element takes the default namespace but an attribute takes
  // none. A colon at either end does not make a prefix, so ":a" and "a:" stay whole as local
  // names.
  auto resolve = [&](std::string_view raw, bool isAttr) {
    xmlName n;
    size_t c = raw.find(':');
    if (c == std::string_view::npos || c == 0 || c + 1 == raw.size()) {
      n.local = std::string(raw);
      if (!isAttr) {
        for (auto it = ns_.rbegin(); it != ns_.rend(); ++it) {
          auto f = it->find("");
          if (f != it->end()) {
            n.space = f->second;
            break;
          }
        }
      }
      return n;
    }
    std::string prefix(raw.substr(0, c));
    n.local = std::string(raw.substr(c + 1));
    n.space = prefix;
    for (auto it = ns_.rbegin(); it != ns_.rend(); ++it) {
      auto f = it->find(prefix);
      if (f != it->end()) {
        n.space = f->second;
        break;
      }
    }
    return n;
  };
  // Emits one End per call until the pending name is reached. For <a><b></a> the first call closes
  // b and leaves the tag pending, the second closes a. Names are compared raw, with their prefix.
  auto closeEnd = [&]() -> base::Result<xmlToken> {
    if (stack_.empty()) return syntax(fmt::format("unexpected end element </{}>", pendingEnd_));
    const std::string top = stack_.back();
    // A mismatched end tag closes the innermost element first and comes again.
    hasPendingEnd_ = top != pendingEnd_;
    t.kind = xmlToken::End;
    // Resolved before ns_ is popped, because a namespace declared on this very element also
    // applies to its end tag.
    t.name = resolve(top, false);
    stack_.pop_back();
    ns_.pop_back();
    return std::move(t);
  };
  // Comes before any look at the input: the end tag has already been consumed, and even at the end
  // of the buffer the remaining Ends are still due.
  if (hasPendingEnd_) return closeEnd();
  if (pos_ >= buf_.size()) {
    if (!stack_.empty()) return syntax("unexpected EOF");
    t.kind = xmlToken::Eof;
    return t;
  }
  if (buf_[pos_] != '<') {
    size_t e = buf_.find('<', pos_);
    if (e == std::string_view::npos) e = buf_.size();
    std::string_view raw = buf_.substr(pos_, e - pos_);
    // Counted on the raw text, before decoding can add line feeds that are not in the source, such
    // as &#10;.
    line_ += int(std::count(raw.begin(), raw.end(), '\n'));
    pos_ = e;
    t.kind = xmlToken::Text;
    t.text = decodeText(raw);
    return t;
  }
  // Markup.
  if (buf_.compare(pos_, 4, "<!--") == 0) {
    size_t e = buf_.find("-->", pos_ + 4);
    if (e == std::string_view::npos) return syntax("unexpected EOF in comment");
    line_ += int(std::count(buf_.begin() + long(pos_), buf_.begin() + long(e), '\n'));
    pos_ = e + 3;
    t.kind = xmlToken::Other;
    return t;
  }
  // This test and the comment test must precede the one for "<!", which is a prefix of both.
  if (buf_.compare(pos_, 9, "<![CDATA[") == 0) {
    size_t e = buf_.find("]]>", pos_ + 9);
    if (e == std::string_view::npos) return syntax("unexpected EOF in CDATA section");
    t.kind = xmlToken::Text;
    // Copied verbatim: inside CDATA an ampersand is plain text, so decodeText is not used.
    t.text = std::string(buf_.substr(pos_ + 9, e - pos_ - 9));
    line_ += int(std::count(t.text.begin(), t.text.end(), '\n'));
    pos_ = e + 3;
    return t;
  }
  if (buf_.compare(pos_, 2, "<!") == 0) {
    // A declaration such as DOCTYPE, possibly with an internal subset.
    int depth = 0;
    char quote = 0;
    size_t i = pos_ + 2;
    for (; i < buf_.size(); i++) {
      char c = buf_[i];
      if (c == '\n') line_++;
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '<') {
        depth++;
      } else if (c == '>') {
        if (depth == 0) break;
        depth--;
      }
    }
    if (i >= buf_.size()) return syntax("unexpected EOF in declaration");
    pos_ = i + 1;
    t.kind = xmlToken::Other;
    return t;
  }
  if (buf_.compare(pos_, 2, "<?") == 0) {
    size_t e = buf_.find("?>", pos_ + 2);
    if (e == std::string_view::npos) return syntax("unexpected EOF in processing instruction");
    std::string_view body = buf_.substr(pos_ + 2, e - pos_ - 2);
    line_ += int(std::count(body.begin(), body.end(), '\n'));
    pos_ = e + 2;
    // The character after "xml" is checked so that other targets, such as xml-stylesheet, are not
    // read as the declaration.
    if (body.substr(0, 3) == "xml" && (body.size() == 3 || space(body[3]))) {
      if (base::Error err = declaration(body.substr(3))) return err;
    }
    t.kind = xmlToken::Other;
    return t;
  }
  if (buf_.compare(pos_, 2, "</") == 0) {
    pos_ += 2;
    std::string name;
    if (!nameAt(name)) return syntax("expected element name after </");
    while (pos_ < buf_.size() && space(buf_[pos_])) {
      if (buf_[pos_] == '\n') line_++;
      pos_++;
    }
    if (pos_ >= buf_.size()) return syntax("unexpected EOF");
    if (buf_[pos_] != '>') return syntax(fmt::format("invalid characters between </{} and >", name));
    pos_++;
    pendingEnd_ = name;
    return closeEnd();
  }
  // Start tag.
  pos_++;
  std::string name;
  if (!nameAt(name)) return syntax("expected element name after <");
  // Attributes are held with raw names until the whole tag is read, since an xmlns declaration may
  // follow the attribute that uses its prefix.
  std::vector<std::pair<std::string, std::string>> raw;
  std::map<std::string, std::string> decls;
  bool empty = false;
  for (;;) {
    while (pos_ < buf_.size() && space(buf_[pos_])) {
      if (buf_[pos_] == '\n') line_++;
      pos_++;
    }
    if (pos_ >= buf_.size()) return syntax("unexpected EOF");
    if (buf_[pos_] == '/') {
      if (pos_ + 1 >= buf_.size() || buf_[pos_ + 1] != '>') return syntax("expected /> in element");
      pos_ += 2;
      empty = true;
      break;
    }
    if (buf_[pos_] == '>') {
      pos_++;
      break;
    }
    std::string an;
    if (!nameAt(an)) return syntax("expected attribute name in element");
    while (pos_ < buf_.size() && space(buf_[pos_])) pos_++;
    std::string value;
    if (pos_ < buf_.size() && buf_[pos_] == '=') {
      pos_++;
      while (pos_ < buf_.size() && space(buf_[pos_])) pos_++;
      if (pos_ >= buf_.size()) return syntax("unexpected EOF");
      char q = buf_[pos_];
      if (q == '"' || q == '\'') {
        size_t e = buf_.find(q, pos_ + 1);
        if (e == std::string_view::npos) return syntax("unexpected EOF");
        std::string_view rv = buf_.substr(pos_ + 1, e - pos_ - 1);
        line_ += int(std::count(rv.begin(), rv.end(), '\n'));
        value = decodeText(rv);
        pos_ = e + 1;
      } else {
        // Unquoted value: up to white space or the end of the tag.
        size_t b = pos_;
        // A slash ends the value only when > follows, so <a href=x/y/> gives "x/y" and still
        // closes the element.
        while (pos_ < buf_.size() && !space(buf_[pos_]) && buf_[pos_] != '>' &&
               !(buf_[pos_] == '/' && pos_ + 1 < buf_.size() && buf_[pos_ + 1] == '>'))
          pos_++;
        if (pos_ == b) return syntax("unquoted or missing attribute value in element");
        value = decodeText(buf_.substr(b, pos_ - b));
      }
    } else {
      value = an;  // an attribute without a value
    }
    if (an == "xmlns") decls[""] = value;
    else if (an.rfind("xmlns:", 0) == 0) decls[an.substr(6)] = value;
    raw.emplace_back(std::move(an), std::move(value));
  }
  // Pushed even when empty, so that ns_ and stack_ stay the same height and can be popped
  // together. It has to happen before resolve, which must see this tag's own declarations.
  ns_.push_back(std::move(decls));
  stack_.push_back(name);
  t.kind = xmlToken::Start;
  t.name = resolve(name, false);
  for (auto& [an, v] : raw) {
    xmlAttr a;
    if (an == "xmlns") {
      a.name = {"xmlns", ""};
    } else if (an.rfind("xmlns:", 0) == 0) {
      a.name = {"xmlns", an.substr(6)};
    } else {
      a.name = resolve(an, true);
    }
    a.value = std::move(v);
    t.attrs.push_back(std::move(a));
  }
  if (empty) {
    selfClose_ = true;
    selfName_ = t.name;
  }
  return t;
}

// ---- element tree ----

base::Result<std::unique_ptr<elem>> parseXML(std::string_view data) {
  xmlTokenizer tok(data);
  // Open elements as plain pointers. Ownership lies with root and the kids lists; parent and this
  // stack only point into them.
  std::vector<elem*> stack;
  std::unique_ptr<elem> root;
  int64_t count = 0;
  int skip = 0;
  for (;;) {
    auto r = tok.next();
    if (!r.ok()) return base::Error::WithCause("svg: " + r.error().Message(), r.error());
    xmlToken& t = r.value();
    if (t.kind == xmlToken::Eof) break;
    if (t.kind == xmlToken::Start) {
      // Elements nested deeper than kMaxOpen are dropped with their whole subtree. skip counts the
      // dropped Starts still open, and since the tokenizer gives every Start an End, it returns to
      // 0 exactly where the subtree ends.
      if (skip > 0 || stack.size() >= size_t(kMaxOpen)) {
        skip++;
        continue;
      }
      if (++count > kMaxElements) return base::Error::New("svg: too many elements");
      auto e = std::make_unique<elem>();
      e->name = std::move(t.name.local);
      for (auto& a : t.attrs) {
        // Attributes in a namespace are dropped, except that a prefixed href such as xlink:href is
        // stored as "href". A plain href wins in either order: it overwrites an earlier prefixed
        // one, and a later prefixed one finds the key taken.
        if (a.name.space.empty()) {
          e->attrs[a.name.local] = std::move(a.value);
        } else if (a.name.local == "href" && !e->attrs.count("href")) {
          e->attrs["href"] = std::move(a.value);
        }
      }
      // Taken before e is moved into the tree, which leaves e null.
      elem* raw = e.get();
      if (stack.empty()) {
        if (root) break;  // never reached: reading stops when the root closes
        root = std::move(e);
      } else {
        e->parent = stack.back();
        stack.back()->kids.push_back(std::move(e));
      }
      stack.push_back(raw);
    } else if (t.kind == xmlToken::Text) {
      // Text is kept for style elements alone. It is appended because one sheet can arrive as
      // several tokens, for example around a comment or a CDATA section.
      if (skip == 0 && !stack.empty() && stack.back()->name == "style") stack.back()->text += t.text;
    } else if (t.kind == xmlToken::End) {
      if (skip > 0) {
        skip--;
        continue;
      }
      if (stack.empty()) break;
      stack.pop_back();
      // Reading ends with the root, so whatever follows it is never parsed and cannot cause an
      // error.
      if (stack.empty()) break;
    }
  }
  return finishDOM(std::move(root));
}

base::Result<std::unique_ptr<elem>> finishDOM(std::unique_ptr<elem> root) {
  // root is null when the input held no element at all. Only the local name was stored, so a
  // prefixed svg root passes too.
  if (!root || root->name != "svg") return base::Error::New("svg: no svg element");
  cascade(*root);
  return root;
}

// Visits a parent before its children and siblings in order, that is, in document order. cascade
// relies on this to number its rules.
void walk(elem& e, const std::function<void(elem&)>& visit) {
  visit(e);
  for (auto& k : e.kids) walk(*k, visit);
}

// ---- style sheets ----

namespace {

bool cssNameChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c >= 128;
}

size_t nameEnd(std::string_view s, size_t i) {
  while (i < s.size() && cssNameChar(static_cast<unsigned char>(s[i]))) i++;
  return i;
}

// blockEnd returns the index of the "}" matching the "{" at open, or npos.
size_t blockEnd(std::string_view s, size_t open) {
  int depth = 0;
  for (size_t i = open; i < s.size(); i++) {
    if (s[i] == '{') depth++;
    else if (s[i] == '}' && --depth == 0) return i;
  }
  return std::string_view::npos;
}

// The fields are views into s and stay valid only as long as the text behind it.
std::vector<std::string_view> fieldsOf(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\f')) i++;
    size_t b = i;
    while (i < s.size() && !(s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\f')) i++;
    if (i > b) out.push_back(s.substr(b, i - b));
  }
  return out;
}

}  // namespace

// Every part that is present must hold; an empty part puts no condition on the element, so the
// selector "*" matches everything. Each listed class must appear as a whole word in the class
// attribute.
bool selector::match(const elem& e) const {
  if (!tag.empty() && tag != e.name) return false;
  if (!id.empty()) {
    const std::string* v = e.attr("id");
    if (!v || *v != id) return false;
  }
  if (!classes.empty()) {
    const std::string* c = e.attr("class");
    if (!c) return false;
    auto toks = fieldsOf(*c);
    for (const auto& k : classes)
      if (std::find(toks.begin(), toks.end(), k) == toks.end()) return false;
  }
  return true;
}

std::string stripComments(std::string_view text) {
  std::string s(text);
  for (;;) {
    size_t a = s.find("/*");
    if (a == std::string::npos) return s;
    size_t b = s.find("*/", a + 2);
    // An unclosed comment swallows the rest of the text.
    if (b == std::string::npos) {
      s.resize(a);
      return s;
    }
    // A space takes the comment's place so that the words on both sides do not join into one.
    s.replace(a, b + 2 - a, " ");
  }
}

// Accepts a single compound selector, an optional tag or * followed by classes and ids. Anything
// else, such as a space, > or a colon, returns false. The weight packs the CSS specificity into
// one number: "rect.a#b" is 1 + 100 + 10000 = 10101, so an id outranks a class and a class
// outranks a tag.
bool parseSelector(std::string_view t, selector& out) {
  out = selector{};
  if (t.empty()) return false;
  size_t i = 0;
  if (t[0] == '*') {
    i = 1;
  } else if (cssNameChar(static_cast<unsigned char>(t[0]))) {
    i = nameEnd(t, 0);
    out.tag = std::string(t.substr(0, i));
    out.weight += 1;
  }
  while (i < t.size()) {
    char c = t[i];
    if (c != '.' && c != '#') return false;
    size_t e = nameEnd(t, i + 1);
    if (e == i + 1) return false;
    std::string name(t.substr(i + 1, e - i - 1));
    if (c == '.') {
      out.classes.push_back(std::move(name));
      out.weight += 100;
    } else {
      out.id = std::move(name);
      out.weight += 10000;
    }
    i = e;
  }
  return true;
}

// Reads "fill: red; stroke: blue" into name and value pairs. Pieces without a colon, unknown
// properties and empty values are skipped without affecting their neighbours, which also takes
// care of a trailing semicolon.
std::vector<decl> parseDecls(std::string_view text) {
  std::vector<decl> out;
  size_t b = 0;
  for (;;) {
    size_t e = text.find(';', b);
    std::string_view piece = text.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b);
    size_t c = piece.find(':');
    if (c != std::string_view::npos) {
      std::string name = base::ToLowerASCII(base::TrimAsciiSpaceView(piece.substr(0, c)));
      std::string_view value = base::TrimAsciiSpaceView(piece.substr(c + 1));
      // Lowering ASCII keeps the length, so the index found in the lowered copy fits the original
      // value, whose case is preserved.
      size_t imp = base::ToLowerASCII(value).find("!important");
      if (imp != std::string::npos) value = base::TrimAsciiSpaceView(value.substr(0, imp));
      if (isProperty(name) && !value.empty()) out.push_back({std::move(name), std::string(value)});
    }
    if (e == std::string_view::npos) break;
    b = e + 1;
  }
  return out;
}

// Works by cutting finished parts off the front of s. Every branch either removes something or
// leaves the loop, which guarantees an end.
std::vector<rule> parseCSS(std::string_view s) {
  std::vector<rule> out;
  for (;;) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\f')) i++;
    s.remove_prefix(i);
    if (s.empty()) break;
    if (s.substr(0, 2) == "/*") {
      size_t e = s.find("*/", 2);
      if (e == std::string_view::npos) break;
      s.remove_prefix(e + 2);
      continue;
    }
    if (s.substr(0, 4) == "<!--") {
      s.remove_prefix(4);
      continue;
    }
    if (s.substr(0, 3) == "-->") {
      s.remove_prefix(3);
      continue;
    }
    if (s[0] == '@') {
      // An at-rule ends at its semicolon or, if a brace comes first, after the matching one. A
      // block like @media print { .a { fill: red } } is thus skipped with the rules inside it.
      size_t k = s.find_first_of(";{");
      if (k == std::string_view::npos) break;
      if (s[k] == ';') {
        s.remove_prefix(k + 1);
      } else {
        size_t e = blockEnd(s, k);
        if (e == std::string_view::npos) break;
        s.remove_prefix(e + 1);
      }
      continue;
    }
    size_t open = s.find('{');
    if (open == std::string_view::npos) break;
    size_t close = blockEnd(s, open);
    std::string_view inside =
        s.substr(open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1);
    // One declaration list is shared by all selectors of the rule: "rect, .a { ... }" becomes two
    // rules pointing to the same list.
    auto decls = std::make_shared<const std::vector<decl>>(parseDecls(stripComments(inside)));
    std::string sel = stripComments(s.substr(0, open));
    size_t b = 0;
    for (;;) {
      size_t comma = sel.find(',', b);
      std::string_view piece = base::TrimAsciiSpaceView(
          std::string_view(sel).substr(b, comma == std::string::npos ? std::string::npos : comma - b));
      selector sl;
      // A selector that cannot be parsed is left out on its own, and the others in the list still
      // apply.
      if (parseSelector(piece, sl)) out.push_back({std::move(sl), decls});
      if (comma == std::string::npos) break;
      b = comma + 1;
    }
    // A block left open at the end was read up to the end of the text, so nothing remains after
    // it.
    if (close == std::string_view::npos) break;
    s.remove_prefix(close + 1);
  }
  return out;
}

// Fills props in rising precedence: presentation attributes, then matching rules by weight and
// document order, then the style attribute. Repeated names are not merged, so the entry that
// should win is the last one with its name.
void cascade(elem& root) {
  std::vector<rule> rules;
  walk(root, [&](elem& e) {
    if (e.name != "style") return;
    const std::string* type = e.attr("type");
    if (type && !type->empty() && *type != "text/css") return;
    for (auto& r : parseCSS(e.text)) rules.push_back(std::move(r));
  });
  // Cut before indexing, so the earliest rules in document order are the ones kept.
  if (rules.size() > kMaxRules) rules.resize(kMaxRules);
  // Each rule goes into exactly one bucket, chosen by its narrowest part: id, else first class,
  // else tag. "rect.a#b" is filed under the id b alone, so elements without that id never have to
  // test it.
  std::unordered_map<std::string, std::vector<size_t>> byID, byClass, byTag;
  std::vector<size_t> universal;
  for (size_t i = 0; i < rules.size(); i++) {
    const selector& s = rules[i].sel;
    if (!s.id.empty()) byID[s.id].push_back(i);
    else if (!s.classes.empty()) byClass[s.classes[0]].push_back(i);
    else if (!s.tag.empty()) byTag[s.tag].push_back(i);
    else universal.push_back(i);
  }
  std::vector<size_t> cand;
  walk(root, [&](elem& e) {
    // Starting empty means that a second run replaces the declarations instead of doubling them.
    e.props.clear();
    for (const auto& [name, value] : e.attrs)
      if (isProperty(name)) e.props.push_back({name, std::string(base::TrimAsciiSpaceView(value))});
    if (!rules.empty()) {
      cand.assign(universal.begin(), universal.end());
      auto add = [&](auto& map, const std::string& key) {
        auto it = map.find(key);
        if (it != map.end()) cand.insert(cand.end(), it->second.begin(), it->second.end());
      };
      add(byTag, e.name);
      if (const std::string* id = e.attr("id"); id && !id->empty()) add(byID, *id);
      if (const std::string* cl = e.attr("class"))
        for (auto tok : fieldsOf(*cl)) add(byClass, std::string(tok));
      // Sorting by index restores document order across the buckets and brings duplicates together
      // for unique; class="a a" would otherwise apply the same rules twice.
      std::sort(cand.begin(), cand.end());
      cand.erase(std::unique(cand.begin(), cand.end()), cand.end());
      // A bucket vouches for one part of the selector, so the full match is still needed.
      std::erase_if(cand, [&](size_t i) { return !rules[i].sel.match(e); });
      // The sort must be stable to keep document order among equal weights. With rules 0 ".a", 1
      // "rect" and 2 ".b" all matching, the weights 100, 1, 100 give the order 1, 0, 2.
      std::stable_sort(cand.begin(), cand.end(),
                       [&](size_t a, size_t b) { return rules[a].sel.weight < rules[b].sel.weight; });
      for (size_t i : cand)
        for (const auto& d : *rules[i].decls) e.props.push_back(d);
    }
    if (const std::string* st = e.attr("style"))
      for (auto& d : parseDecls(*st)) e.props.push_back(std::move(d));
  });
}

}  // namespace ruvo::svg
