/*
 * Parses, edits, resolves and prints URLs, and converts query strings to and from key/value lists.
 * Parse cuts the text into fragment, scheme, query, authority and path, and Unescape decodes the
 * parts that are stored decoded, each under its own Mode. Printing goes the other way through
 * Escape; both consult ShouldEscape, so a change to its byte sets can affect both directions. URL
 * keeps Path and Fragment decoded, and holds the original spelling in RawPath and RawFragment only
 * when plain escaping would not give it back.
 */
#include "base/url/url.h"

#include <algorithm>

#include "base/path/path.h"
#include "base/strconv.h"

namespace base::url {

namespace {

// The part of a URL a text is escaped for; each has its own set of bytes
// that may stay as they are.
enum class Mode {
  // A whole path, whose '/' separators stay; kPathSegment is a single element, in which '/' must
  // become %2F.
  kPath,
  kPathSegment,
  kHost,
  kZone,
  kUserPassword,
  kQueryComponent,
  kFragment,
};

constexpr char kUpperHex[] = "0123456789ABCDEF";

bool IsHex(char c) {
  return ('0' <= c && c <= '9') || ('a' <= c && c <= 'f') || ('A' <= c && c <= 'F');
}

// Value 0 to 15 of a hex digit. Other characters give 0 just like '0' does, so Unescape checks
// IsHex first.
unsigned char Unhex(char c) {
  if ('0' <= c && c <= '9') return static_cast<unsigned char>(c - '0');
  if ('a' <= c && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
  if ('A' <= c && c <= 'F') return static_cast<unsigned char>(c - 'A' + 10);
  return 0;
}

// Whether byte c must be %-escaped in the given part (RFC 3986, with Go's
// choices where the RFC leaves room).
bool ShouldEscape(unsigned char c, Mode mode) {
  // Unreserved alphanumerics.
  if (('a' <= c && c <= 'z') || ('A' <= c && c <= 'Z') || ('0' <= c && c <= '9')) return false;

  if (mode == Mode::kHost || mode == Mode::kZone) {
    // Sub-delims of a reg-name, ':' of the port, '[' ']' of IPv6 literals,
    // and '<' '>' '"' which Parse rejects anyway since hosts cannot use
    // %-escapes for ASCII.
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
      case ',': case ';': case '=': case ':': case '[': case ']': case '<': case '>':
      case '"':
        return false;
      default:
        break;
    }
  }

  switch (c) {
    case '-': case '_': case '.': case '~':  // unreserved marks
      return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=':
    case '?': case '@':  // reserved
      switch (mode) {
        case Mode::kPath:
          // The path is handled as a whole, so only '?' would change it.
          return c == '?';
        case Mode::kPathSegment:
          return c == '/' || c == ';' || c == ',' || c == '?';
        case Mode::kUserPassword:
          // ':' separates user and password, so it is escaped too.
          return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::kQueryComponent:
          return true;
        case Mode::kFragment:
          return false;
        // Reached for kHost and kZone with '/', '?' or '@', as the first switch has let the others
        // through; they go on to the final return and are escaped.
        default:
          break;
      }
      break;
    default:
      break;
  }

  if (mode == Mode::kFragment) {
    // Sub-delims that older callers did not expect escaped stay as they are.
    switch (c) {
      case '!': case '(': case ')': case '*':
        return false;
      default:
        break;
    }
  }
  return true;
}

// The payload holds its own copy of the bad text, so the error can outlive the parsed input.
base::Error EscapeErr(std::string_view text) {
  return base::Error::WithPayload(EscapeError{std::string(text)},
                                  "invalid URL escape " + base::Quote(text));
}

base::Error HostErr(std::string_view text) {
  return base::Error::WithPayload(InvalidHostError{std::string(text)},
                                  "invalid character " + base::Quote(text) + " in host name");
}

// Works in two passes: the first validates the escapes and counts them in n, the second writes the
// output and can therefore read the two bytes after a '%' unchecked. For example, "a%2Fb+c" gives
// "a/b c" as kQueryComponent and "a/b+c" as kPath.
base::Result<std::string> Unescape(std::string_view s, Mode mode) {
  // Check every escape first.
  size_t n = 0;
  bool has_plus = false;
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '%') {
      n++;
      // A '%' needs two more bytes: in "ab%4", i is 2 and i + 2 reaches the size 4, so the error
      // names "%4".
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
        return EscapeErr(s.substr(i, 3));
      }
      // A host may %-escape only non-ASCII bytes, except "%25" which
      // introduces an IPv6 zone (RFC 6874).
      if (mode == Mode::kHost && Unhex(s[i + 1]) < 8 && s.substr(i, 3) != "%25") {
        return EscapeErr(s.substr(i, 3));
      }
      if (mode == Mode::kZone) {
        // Escapes in a zone may only spell bytes a host could hold as they
        // are (and spaces).
        unsigned char v = static_cast<unsigned char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2]));
        // "%2F" fails, since '/' must be escaped in a host, while "%20" passes by the exception
        // for spaces.
        if (s.substr(i, 3) != "%25" && v != ' ' && ShouldEscape(v, Mode::kHost)) {
          return EscapeErr(s.substr(i, 3));
        }
      }
      i += 3;
    } else if (c == '+') {
      has_plus = mode == Mode::kQueryComponent;
      i++;
    } else {
      // Bytes from 0x80 up pass as they are, so a host may hold unescaped UTF-8 text.
      if ((mode == Mode::kHost || mode == Mode::kZone) && static_cast<unsigned char>(c) < 0x80 &&
          ShouldEscape(static_cast<unsigned char>(c), mode)) {
        return HostErr(s.substr(i, 1));
      }
      i++;
    }
  }
  if (n == 0 && !has_plus) return std::string(s);

  std::string t;
  t.reserve(s.size() - 2 * n);
  for (size_t i = 0; i < s.size(); i++) {
    const char c = s[i];
    if (c == '%') {
      t.push_back(static_cast<char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2])));
      i += 2;
    } else if (c == '+') {
      t.push_back(mode == Mode::kQueryComponent ? ' ' : '+');
    } else {
      t.push_back(c);
    }
  }
  return t;
}

// Works byte by byte, so a non-ASCII character becomes one escape per byte of its UTF-8 form:
// U+00E9 gives "%C3%A9".
std::string Escape(std::string_view s, Mode mode) {
  std::string t;
  t.reserve(s.size());
  for (char ch : s) {
    // Made unsigned so that bytes from 0x80 up give a table index of 8 to 15 below, not a negative
    // one where char is signed.
    const auto c = static_cast<unsigned char>(ch);
    if (c == ' ' && mode == Mode::kQueryComponent) {
      t.push_back('+');
    } else if (ShouldEscape(c, mode)) {
      t.push_back('%');
      t.push_back(kUpperHex[c >> 4]);
      t.push_back(kUpperHex[c & 15]);
    } else {
      t.push_back(ch);
    }
  }
  return t;
}

// Whether s may be used as it is as the encoding of a part: sub-delims,
// '[' ']', '%' and bytes that need no escape.
bool ValidEncoded(std::string_view s, Mode mode) {
  // Accepts '%' without looking at the digits after it; EscapedPath and EscapedFragment run
  // Unescape next to check them. The set is wider than what Escape leaves alone, so that a path
  // written as "/a*b" can keep its '*', which Escape would turn into "%2A".
  for (char ch : s) {
    switch (ch) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+':
      case ',': case ';': case '=': case ':': case '@': case '[': case ']': case '%':
        break;
      default:
        if (ShouldEscape(static_cast<unsigned char>(ch), mode)) return false;
    }
  }
  return true;
}

// "" or ':' followed by digits only.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  return std::all_of(port.begin() + 1, port.end(), [](char b) { return '0' <= b && b <= '9'; });
}

// Runs on the still escaped text, which is why '%' is accepted; '@' is too, since ParseAuthority
// splits at the last one.
bool ValidUserinfo(std::string_view s) {
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (('A' <= c && c <= 'Z') || ('a' <= c && c <= 'z') || ('0' <= c && c <= '9')) continue;
    switch (c) {
      case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&':
      case '\'': case '(': case ')': case '*': case '+': case ',': case ';': case '=':
      case '%': case '@':
        continue;
      default:
        // Also every non-ASCII byte: Go rejects every rune above ASCII.
        return false;
    }
  }
  return true;
}

bool ContainsCTLByte(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char ch) {
    const auto b = static_cast<unsigned char>(ch);
    return b < ' ' || b == 0x7f;
  });
}

struct Cut {
  std::string_view before, after;
  // Tells "a" from "a:" when cutting at ':', as both leave after empty.
  bool found;
};
Cut CutAt(std::string_view s, char sep) {
  size_t i = s.find(sep);
  if (i == std::string_view::npos) return {s, {}, false};
  return {s.substr(0, i), s.substr(i + 1), true};
}

std::string AsciiLower(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if ('A' <= c && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

struct SchemeSplit {
  std::string_view scheme, rest;
};
// The scheme before the first ':' when the text up to it forms one; a
// leading ':' is an error.
base::Result<SchemeSplit> GetScheme(std::string_view raw) {
  for (size_t i = 0; i < raw.size(); i++) {
    const char c = raw[i];
    if (('a' <= c && c <= 'z') || ('A' <= c && c <= 'Z')) {
      // Allowed anywhere.
    } else if (('0' <= c && c <= '9') || c == '+' || c == '-' || c == '.') {
      // Digits and "+-." may follow a letter but not lead: "1a:b" has no scheme and stays whole in
      // rest.
      if (i == 0) return SchemeSplit{{}, raw};
    } else if (c == ':') {
      if (i == 0) return base::Error::New("missing protocol scheme");
      return SchemeSplit{raw.substr(0, i), raw.substr(i + 1)};
    } else {
      // An invalid byte: no scheme at all.
      return SchemeSplit{{}, raw};
    }
  }
  return SchemeSplit{{}, raw};
}

// Returns the host decoded, with brackets, zone and port still in it: "[fe80::1%25eth0]:80"
// becomes "[fe80::1%eth0]:80". Hostname and Port take it apart later.
base::Result<std::string> ParseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    // An IPv6 literal, maybe with a zone, maybe with a port.
    size_t i = host.rfind(']');
    if (i == std::string_view::npos) return base::Error::New("missing ']' in host");
    std::string_view colon_port = host.substr(i + 1);
    if (!ValidOptionalPort(colon_port)) {
      return base::Error::New("invalid port " + base::Quote(colon_port) + " after host");
    }
    // A zone ("%25" then the zone id) may use escapes differently.
    size_t zone = host.substr(0, i).find("%25");
    if (zone != std::string_view::npos) {
      auto h1 = Unescape(host.substr(0, zone), Mode::kHost);
      if (!h1.ok()) return h1.error();
      // This piece starts at "%25" and stops before ']', so only the zone gets the looser escape
      // rules.
      auto h2 = Unescape(host.substr(zone, i - zone), Mode::kZone);
      if (!h2.ok()) return h2.error();
      auto h3 = Unescape(host.substr(i), Mode::kHost);
      if (!h3.ok()) return h3.error();
      return *h1 + *h2 + *h3;
    }
  } else if (size_t i = host.rfind(':'); i != std::string_view::npos) {
    std::string_view colon_port = host.substr(i);
    if (!ValidOptionalPort(colon_port)) {
      return base::Error::New("invalid port " + base::Quote(colon_port) + " after host");
    }
  }
  return Unescape(host, Mode::kHost);
}

struct Authority {
  std::optional<Userinfo> user;
  std::string host;
};

base::Result<Authority> ParseAuthority(std::string_view authority) {
  // The last '@' ends the userinfo: "a@b@h" has user "a@b" and host "h".
  size_t i = authority.rfind('@');
  auto host = ParseHost(i == std::string_view::npos ? authority : authority.substr(i + 1));
  if (!host.ok()) return host.error();
  if (i == std::string_view::npos) return Authority{std::nullopt, std::move(*host)};
  std::string_view userinfo = authority.substr(0, i);
  if (!ValidUserinfo(userinfo)) return base::Error::New("net/url: invalid userinfo");
  // Split before decoding, so an escaped colon stays in the name: "a%3Ab:c" gives user "a:b" and
  // password "c".
  Cut up = CutAt(userinfo, ':');
  auto username = Unescape(up.before, Mode::kUserPassword);
  if (!username.ok()) return username.error();
  if (!up.found) return Authority{Userinfo::User(std::move(*username)), std::move(*host)};
  auto password = Unescape(up.after, Mode::kUserPassword);
  if (!password.ok()) return password.error();
  return Authority{Userinfo::UserPassword(std::move(*username), std::move(*password)),
                   std::move(*host)};
}

// via_request selects the stricter form for request targets: empty text and rootless paths without
// a scheme are refused, and "//a/b" without a scheme is a path, not a host.
base::Result<URL> ParseNoFragment(std::string_view raw, bool via_request) {
  if (ContainsCTLByte(raw)) return base::Error::New("net/url: invalid control character in URL");
  if (raw.empty() && via_request) return base::Error::New("empty url");
  URL url;
  if (raw == "*") {
    url.Path = "*";
    return url;
  }
  // Split off the scheme; it is folded to lower case.
  auto sch = GetScheme(raw);
  if (!sch.ok()) return sch.error();
  url.Scheme = AsciiLower(sch->scheme);
  std::string_view rest = sch->rest;

  if (!rest.empty() && rest.back() == '?' && std::count(rest.begin(), rest.end(), '?') == 1) {
    url.ForceQuery = true;
    rest.remove_suffix(1);
  } else {
    Cut q = CutAt(rest, '?');
    rest = q.before;
    url.RawQuery = std::string(q.after);
  }

  if (rest.empty() || rest[0] != '/') {
    // Text like "localhost:8080" lands here, with Scheme "localhost" and Opaque "8080".
    if (!url.Scheme.empty()) {
      // Rootless paths are opaque: scheme:opaque[?query].
      url.Opaque = std::string(rest);
      return url;
    }
    if (via_request) return base::Error::New("invalid URI for request");
    // Not a scheme, so a colon in the first segment would read as one.
    if (CutAt(rest, '/').before.find(':') != std::string_view::npos) {
      return base::Error::New("first path segment in URL cannot contain colon");
    }
  }

  const bool has_slashes = rest.substr(0, 2) == "//";
  if ((!url.Scheme.empty() || (!via_request && rest.substr(0, 3) != "///")) && has_slashes) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t i = authority.find('/'); i != std::string_view::npos) {
      rest = authority.substr(i);
      authority = authority.substr(0, i);
    }
    auto a = ParseAuthority(authority);
    if (!a.ok()) return a.error();
    url.User = std::move(a->user);
    url.Host = std::move(a->host);
  } else if (!url.Scheme.empty() && !rest.empty() && rest[0] == '/') {
    // scheme:/path has no authority at all; keep it that way on output.
    url.OmitHost = true;
  }
  if (base::Error e = url.SetPath(rest)) return e;
  return url;
}

// Merges ref into base's path and removes "." and ".." elements (RFC 3986
// section 5.2.3 and 5.2.4).
std::string ResolvePath(std::string_view base, std::string_view ref) {
  // With base "/a/b/c" and ref "../d", full is "/a/b/../d"; dst grows to "//a/b", ".." cuts it to
  // "//a", "d" makes it "//a/d", and the last step drops the doubled slash for "/a/d".
  std::string full;
  if (ref.empty()) {
    full = std::string(base);
  } else if (ref[0] != '/') {
    size_t i = base.rfind('/');
    full = std::string(base.substr(0, i == std::string_view::npos ? 0 : i + 1));
    full.append(ref);
  } else {
    full = std::string(ref);
  }
  if (full.empty()) return "";

  std::string dst = "/";
  // While true, the next element is added without a separator, because dst is then just its
  // leading '/'.
  bool first = true;
  std::string_view remaining = full;
  std::string_view elem;
  bool found = true;
  while (found) {
    Cut c = CutAt(remaining, '/');
    elem = c.before;
    remaining = c.after;
    found = c.found;
    if (elem == ".") {
      first = false;
      continue;
    }
    if (elem == "..") {
      // Taken without dst's leading '/', so that a lone element leaves no slash to find and ".."
      // returns to the empty start instead of going above the root.
      std::string str = dst.substr(1);
      size_t index = str.rfind('/');
      dst = "/";
      if (index == std::string::npos) {
        first = true;
      } else {
        dst.append(str, 0, index);
      }
    } else {
      if (!first) dst.push_back('/');
      dst.append(elem);
      first = false;
    }
  }
  // A final dot element names a directory: "/a/b/.." gives "/a/".
  if (elem == "." || elem == "..") dst.push_back('/');
  if (dst.size() > 1 && dst[1] == '/') dst.erase(0, 1);
  return dst;
}

struct HostPort {
  std::string host, port;
};
// "[::1]:80" gives "::1" and "80". The port is cut first, so that ']' is the last byte when the
// brackets are looked for; in a plain "[::1]" the tail ":1]" is no valid port, so nothing is cut.
HostPort SplitHostPort(std::string_view host_port) {
  std::string_view host = host_port, port;
  size_t colon = host.rfind(':');
  if (colon != std::string_view::npos && ValidOptionalPort(host.substr(colon))) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return {std::string(host), std::string(port)};
}

}  // namespace

std::string PathEscape(std::string_view s) { return Escape(s, Mode::kPathSegment); }
base::Result<std::string> PathUnescape(std::string_view s) {
  return Unescape(s, Mode::kPathSegment);
}
std::string QueryEscape(std::string_view s) { return Escape(s, Mode::kQueryComponent); }
base::Result<std::string> QueryUnescape(std::string_view s) {
  return Unescape(s, Mode::kQueryComponent);
}

base::Error MakeError(std::string op, std::string url, base::Error cause) {
  // Built before op and url are moved into the payload, as it reads both.
  std::string msg = op + " " + base::Quote(url) + ": " + cause.Message();
  return base::Error::WithPayload(Error{std::move(op), std::move(url)}, std::move(msg),
                                  std::move(cause));
}

std::string Userinfo::String() const {
  std::string s = Escape(username_, Mode::kUserPassword);
  // Depends on the flag, not on the text: a set but empty password still prints its ':'.
  if (password_set_) s += ":" + Escape(password_, Mode::kUserPassword);
  return s;
}

base::Result<URL> URL::Parse(std::string_view raw) {
  // The fragment goes first, so a '?' or '/' after '#' is not taken for a query or path.
  Cut c = CutAt(raw, '#');
  auto url = ParseNoFragment(c.before, false);
  if (!url.ok()) return MakeError("parse", std::string(c.before), url.error());
  if (c.after.empty()) return url;
  if (base::Error e = url->SetFragment(c.after)) return MakeError("parse", std::string(raw), e);
  return url;
}

base::Result<URL> URL::ParseRequestURI(std::string_view raw) {
  // There is no cut at '#' here: the character stays in the path or the query.
  auto url = ParseNoFragment(raw, true);
  if (!url.ok()) return MakeError("parse", std::string(raw), url.error());
  return url;
}

// Path and RawPath are set together, and on a bad escape neither is touched. "/a%2Fb" gives Path
// "/a/b", which escapes to "/a/b" again, so RawPath keeps the original; for "/a%20b" the escaped
// form matches and RawPath is cleared.
base::Error URL::SetPath(std::string_view p) {
  auto path = Unescape(p, Mode::kPath);
  if (!path.ok()) return path.error();
  Path = std::move(*path);
  if (Escape(Path, Mode::kPath) == p) {
    RawPath.clear();
  } else {
    RawPath = std::string(p);
  }
  return {};
}

std::string URL::EscapedPath() const {
  // RawPath counts only while it still decodes to Path. Code that assigns Path directly leaves the
  // old RawPath behind, and this comparison makes the new Path win.
  if (!RawPath.empty() && ValidEncoded(RawPath, Mode::kPath)) {
    auto p = Unescape(RawPath, Mode::kPath);
    if (p.ok() && *p == Path) return RawPath;
  }
  if (Path == "*") return "*";  // the request target of OPTIONS
  return Escape(Path, Mode::kPath);
}

// Takes the still escaped text after '#' and ties RawFragment to Fragment as SetPath does for the
// path.
base::Error URL::SetFragment(std::string_view f) {
  auto frag = Unescape(f, Mode::kFragment);
  if (!frag.ok()) return frag.error();
  Fragment = std::move(*frag);
  if (Escape(Fragment, Mode::kFragment) == f) {
    RawFragment.clear();
  } else {
    RawFragment = std::string(f);
  }
  return {};
}

std::string URL::EscapedFragment() const {
  if (!RawFragment.empty() && ValidEncoded(RawFragment, Mode::kFragment)) {
    auto f = Unescape(RawFragment, Mode::kFragment);
    if (f.ok() && *f == Fragment) return RawFragment;
  }
  return Escape(Fragment, Mode::kFragment);
}

std::string URL::String() const {
  std::string buf;
  if (!Scheme.empty()) {
    buf += Scheme;
    buf += ':';
  }
  if (!Opaque.empty()) {
    buf += Opaque;
  } else {
    if (!Scheme.empty() || !Host.empty() || User) {
      if (OmitHost && Host.empty() && !User) {
        // No authority at all.
      } else {
        if (!Host.empty() || !Path.empty() || User) buf += "//";
        if (User) {
          buf += User->String();
          buf += '@';
        }
        if (!Host.empty()) buf += Escape(Host, Mode::kHost);
      }
    }
    std::string path = EscapedPath();
    // Without the slash a relative path would run into the host name.
    if (!path.empty() && path[0] != '/' && !Host.empty()) buf += '/';
    if (buf.empty()) {
      // A colon in the first segment would read as a scheme: prefix "./".
      if (CutAt(path, '/').before.find(':') != std::string_view::npos) buf += "./";
    }
    buf += path;
  }
  if (ForceQuery || !RawQuery.empty()) {
    buf += '?';
    buf += RawQuery;
  }
  if (!Fragment.empty()) {
    buf += '#';
    buf += EscapedFragment();
  }
  return buf;
}

std::string URL::Redacted() const {
  if (User && User->PasswordSet()) {
    // Masked on a copy, so this URL keeps its real password; a set but empty one is masked as
    // well.
    URL ru = *this;
    ru.User = Userinfo::UserPassword(User->Username(), "xxxxx");
    return ru.String();
  }
  return String();
}

std::string URL::Hostname() const { return SplitHostPort(Host).host; }
std::string URL::Port() const { return SplitHostPort(Host).port; }

std::string URL::RequestURI() const {
  std::string result = Opaque;
  if (result.empty()) {
    result = EscapedPath();
    if (result.empty()) result = "/";
  } else if (result.substr(0, 2) == "//") {
    result = Scheme + ":" + result;
  }
  if (ForceQuery || !RawQuery.empty()) result += "?" + RawQuery;
  return result;
}

URL URL::ResolveReference(const URL& ref) const {
  URL url = ref;
  if (ref.Scheme.empty()) url.Scheme = Scheme;
  if (!ref.Scheme.empty() || !ref.Host.empty() || ref.User) {
    // An absolute reference or a network-path reference: only its own
    // dot segments are removed.
    (void)url.SetPath(ResolvePath(ref.EscapedPath(), ""));
    return url;
  }
  // Parse sets Opaque only along with a Scheme, and such a ref has returned above, so this serves
  // a ref put together by hand.
  if (!ref.Opaque.empty()) {
    url.User.reset();
    url.Host.clear();
    url.Path.clear();
    return url;
  }
  // A ref with its own query, even an empty one forced by "?", does not inherit the base's.
  if (ref.Path.empty() && !ref.ForceQuery && ref.RawQuery.empty()) {
    url.RawQuery = RawQuery;
    if (ref.Fragment.empty()) {
      url.Fragment = Fragment;
      url.RawFragment = RawFragment;
    }
  }
  // The path is relative to this URL's.
  url.Host = Host;
  url.User = User;
  (void)url.SetPath(ResolvePath(EscapedPath(), ref.EscapedPath()));
  return url;
}

base::Result<URL> URL::ParseRef(std::string_view ref) const {
  auto r = Parse(ref);
  if (!r.ok()) return r.error();
  return ResolveReference(*r);
}

URL URL::JoinPath(const std::vector<std::string>& elems) const {
  std::vector<std::string> all;
  all.reserve(elems.size() + 1);
  // The escaped form is joined, so an escaped slash in the path is not a separator; elems are read
  // as escaped text too, since SetPath decodes the result.
  all.push_back(EscapedPath());
  all.insert(all.end(), elems.begin(), elems.end());
  std::string p;
  if (all[0].empty() || all[0][0] != '/') {
    // A relative URL stays relative, without leading "../" elements.
    all[0] = "/" + all[0];
    p = base::path::Join(all).substr(1);
  } else {
    p = base::path::Join(all);
  }
  // Join drops trailing slashes; keep one when the last element had it.
  if (!all.back().empty() && all.back().back() == '/' && (p.empty() || p.back() != '/')) p += '/';
  URL url = *this;
  (void)url.SetPath(p);
  return url;
}

base::Result<std::string> JoinPath(std::string_view base, const std::vector<std::string>& elems) {
  auto u = URL::Parse(base);
  if (!u.ok()) return u.error();
  return u->JoinPath(elems).String();
}

// ---- Values ------------------------------------------------------------------

namespace {
// All returns a reference, so a missing key needs an empty list that outlives the call.
const std::vector<std::string> kNoValues;
}

// A missing key and an empty first value both give ""; Has tells them apart.
std::string Values::Get(std::string_view key) const {
  auto it = m_.find(key);
  if (it == m_.end() || it->second.empty()) return "";
  return it->second.front();
}

void Values::Set(std::string key, std::string value) {
  // Drops the earlier values of the key, whereas Add appends behind them.
  m_[std::move(key)] = std::vector<std::string>{std::move(value)};
}

void Values::Add(std::string key, std::string value) {
  m_[std::move(key)].push_back(std::move(value));
}

void Values::Del(std::string_view key) {
  auto it = m_.find(key);
  if (it != m_.end()) m_.erase(it);
}

bool Values::Has(std::string_view key) const { return m_.find(key) != m_.end(); }

// For a key that is present the reference points into the map, so erasing the key ends its life.
const std::vector<std::string>& Values::All(std::string_view key) const {
  auto it = m_.find(key);
  return it == m_.end() ? kNoValues : it->second;
}

std::string Values::Encode() const {
  // std::map orders keys bytewise, as Go's sort.Strings does.
  std::string buf;
  for (const auto& [k, vs] : m_) {
    // Escaped once per key and used for each value: a with 1 and 2, then b with "x y", gives
    // "a=1&a=2&b=x+y".
    std::string key = QueryEscape(k);
    for (const auto& v : vs) {
      if (!buf.empty()) buf += '&';
      buf += key;
      buf += '=';
      buf += QueryEscape(v);
    }
  }
  return buf;
}

// Bad pairs are skipped and the rest is still read, so the caller gets values and an error side by
// side: "a=1&b=%zz&c" gives a = "1", c = "" and the error for "%zz".
ParsedQuery ParseQuery(std::string_view query) {
  ParsedQuery out;
  while (!query.empty()) {
    Cut c = CutAt(query, '&');
    std::string_view key = c.before;
    // Advanced before the continue statements below; otherwise a skipped pair would be read
    // forever.
    query = c.after;
    if (key.find(';') != std::string_view::npos) {
      out.err = base::Error::New("invalid semicolon separator in query");
      continue;
    }
    if (key.empty()) continue;
    // Split before decoding, so "%3D" and "%26" can be part of a key or value.
    Cut kv = CutAt(key, '=');
    auto k = QueryUnescape(kv.before);
    if (!k.ok()) {
      if (!out.err) out.err = k.error();
      continue;
    }
    auto v = QueryUnescape(kv.after);
    if (!v.ok()) {
      if (!out.err) out.err = v.error();
      continue;
    }
    out.values.Add(std::move(*k), std::move(*v));
  }
  return out;
}

// Parses RawQuery anew on each call and drops the error, so malformed pairs are just absent;
// changes to the result do not reach RawQuery.
Values URL::Query() const { return ParseQuery(RawQuery).values; }

}  // namespace url
