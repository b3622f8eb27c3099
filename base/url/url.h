// URL parsing and escaping with exactly the rules of Go's net/url: the
// escaping sets of each URL part, the error texts, the parse of scheme,
// authority, path, query and fragment, and the resolution of references.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace base::url {

// Escapes s for use inside a URL path segment ('/' is escaped too).
std::string PathEscape(std::string_view s);
// The inverse of PathEscape: "%XX" decodes, '+' stays '+'. A '%' not followed
// by two hex digits fails with `invalid URL escape "%zz"`.
base::Result<std::string> PathUnescape(std::string_view s);
// Escapes s for use inside a query component: space becomes '+'.
std::string QueryEscape(std::string_view s);
// The inverse of QueryEscape: '+' becomes a space.
base::Result<std::string> QueryUnescape(std::string_view s);

// Payload of escape errors (base::As<EscapeError>): the bad escape text, up
// to 3 bytes from the '%'. Message: "invalid URL escape " + Quote(text).
struct EscapeError {
  std::string text;
};
// Payload of host errors: the offending byte. Message:
// "invalid character " + Quote(text) + " in host name".
struct InvalidHostError {
  std::string text;
};
// Payload of Parse errors, wrapping the cause: `op "url": cause`, as
// `parse "http://[::1": missing ']' in host`.
struct Error {
  std::string op;
  std::string url;
};
// An error with an Error payload: `op "url": cause`, wrapping cause (the
// form an HTTP client gives its failures, as `Get "http://x/": EOF`).
base::Error MakeError(std::string op, std::string url, base::Error cause);

// Query parameters: keys in sorted order, each with its values in order.
class Values {
 public:
  // The first value of key, "" when there is none.
  std::string Get(std::string_view key) const;
  // Replaces the values of key.
  void Set(std::string key, std::string value);
  // Appends a value.
  void Add(std::string key, std::string value);
  void Del(std::string_view key);
  bool Has(std::string_view key) const;
  // All values of key (empty when absent).
  const std::vector<std::string>& All(std::string_view key) const;
  // "k=v&k=v..." sorted by key, values in their order, every part
  // QueryEscape'd.
  std::string Encode() const;

  bool empty() const { return m_.empty(); }
  size_t size() const { return m_.size(); }
  const std::map<std::string, std::vector<std::string>, std::less<>>& map() const { return m_; }
  bool operator==(const Values&) const = default;

 private:
  std::map<std::string, std::vector<std::string>, std::less<>> m_;
};

// User name and optional password of a URL.
class Userinfo {
 public:
  static Userinfo User(std::string username) { return Userinfo(std::move(username), "", false); }
  static Userinfo UserPassword(std::string username, std::string password) {
    return Userinfo(std::move(username), std::move(password), true);
  }
  const std::string& Username() const { return username_; }
  const std::string& Password() const { return password_; }
  bool PasswordSet() const { return password_set_; }
  // "user" or "user:password", each escaped for the user-info part.
  std::string String() const;
  bool operator==(const Userinfo&) const = default;

 private:
  Userinfo(std::string u, std::string p, bool set)
      : username_(std::move(u)), password_(std::move(p)), password_set_(set) {}
  std::string username_;
  std::string password_;
  bool password_set_ = false;
};

// A parsed URL: scheme:[//[userinfo@]host][/]path[?query][#fragment], or
// scheme:opaque[?query][#fragment]. Path and Fragment hold decoded text;
// RawPath and RawFragment keep the original encoding only when it differs
// from the default one.
struct URL {
  std::string Scheme;
  std::string Opaque;             // encoded opaque data
  std::optional<Userinfo> User;   // user name and password
  std::string Host;               // host or host:port
  std::string Path;               // decoded path
  std::string RawPath;            // encoded path hint (see EscapedPath)
  bool OmitHost = false;          // do not write an empty authority ("//")
  bool ForceQuery = false;        // write '?' even when RawQuery is empty
  std::string RawQuery;           // encoded query, without '?'
  std::string Fragment;           // decoded fragment, without '#'
  std::string RawFragment;        // encoded fragment hint (see EscapedFragment)

  // Parses an absolute or relative URL. Errors wrap the cause in an Error
  // payload: `parse "<url>": <cause>`.
  static base::Result<URL> Parse(std::string_view raw);
  // Parses a URL from an HTTP request line: no fragment, must be absolute
  // or begin with '/'.
  static base::Result<URL> ParseRequestURI(std::string_view raw);

  // The reassembled URL.
  std::string String() const;
  // String() with the password replaced by "xxxxx".
  std::string Redacted() const;
  // RawPath when it is a valid encoding of Path, else Path escaped.
  std::string EscapedPath() const;
  std::string EscapedFragment() const;
  // Sets Path and RawPath from an escaped path.
  base::Error SetPath(std::string_view escaped);
  base::Error SetFragment(std::string_view escaped);

  // Host without the port (and without IPv6 brackets).
  std::string Hostname() const;
  // The port after the last ':' of Host when it is all digits; else "".
  std::string Port() const;
  bool IsAbs() const { return !Scheme.empty(); }
  // The encoded path?query (or opaque?query) to put in an HTTP request.
  std::string RequestURI() const;
  // RawQuery as Values; malformed pairs are left out.
  Values Query() const;

  // Resolves ref against this URL as RFC 3986 section 5.2 says.
  URL ResolveReference(const URL& ref) const;
  // Parses ref and resolves it against this URL.
  base::Result<URL> ParseRef(std::string_view ref) const;
  // A copy with the elements joined to the path and "./" and "../" removed.
  URL JoinPath(const std::vector<std::string>& elems) const;

  bool operator==(const URL&) const = default;
};

// The values of a query string ("a=1&b=2"). Like Go, parsing goes on after a
// bad pair: the result holds every good pair, and the error is the first
// failure (a ';' in a pair gives "invalid semicolon separator in query").
struct ParsedQuery {
  Values values;
  base::Error err;
};
ParsedQuery ParseQuery(std::string_view query);

// Parses base, joins the elements to its path and gives the URL text.
base::Result<std::string> JoinPath(std::string_view base, const std::vector<std::string>& elems);

}  // namespace base::url
