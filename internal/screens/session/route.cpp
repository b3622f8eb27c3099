#include "internal/screens/session/route.h"

#include <charconv>
#include <cmath>
#include <map>

#include "base/json/escape.h"
#include "base/json/json.h"
#include "base/url/url.h"

namespace nadro::screens::session {

namespace json = base::json;

namespace {

constexpr std::string_view kPrefix = "/session/";
// Bytes a path segment keeps besides letters and digits.
constexpr std::string_view kPathKeep = "-_.!~*'()";
// Bytes query keys and values keep besides letters and digits.
constexpr std::string_view kQueryKeep = "*-._";

bool isAlnum(unsigned char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

// Byte by byte: letters, digits and the keep-set stay, a space becomes "+"
// when spacePlus is set, every other byte becomes "%XX".
std::string escape(std::string_view s, std::string_view keep, bool spacePlus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (isAlnum(c) || keep.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else if (c == ' ' && spacePlus) {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Whether a value begins like a JSON text: white space, '"', '[', '{', a
// digit or '-', or the letters of false, null or true.
bool looksLikeJSON(std::string_view s) {
  if (s.empty()) return false;
  switch (s[0]) {
    case '\t': case '\n': case '\f': case '\r': case ' ':
    case '"': case '[': case '{': case '-':
      return true;
    default:
      break;
  }
  if (s[0] >= '0' && s[0] <= '9') return true;
  return s.starts_with("fa") || s.starts_with("nu") || s.starts_with("tr");
}

// A query value as written: a value that reads as JSON goes as a JSON
// string, so that it comes back as the same text and not as a number,
// boolean, null or list.
std::string stringify(std::string_view v) {
  if (looksLikeJSON(v) && json::Valid(v)) {
    std::string out;
    json::AppendString(out, v, json::HTML::kKeep);
    return out;
  }
  return std::string(v);
}

// Whether text is a finite number written exactly in its shortest plain
// decimal form ("12", "-0", "1.5"; not "012", "1e3", "1.50" or "+1").
bool isPlainNumber(std::string_view text) {
  double d;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d, std::chars_format::fixed);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(d)) return false;
  char buf[400];
  auto [out, ec2] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return ec2 == std::errc() && std::string_view(buf, static_cast<size_t>(out - buf)) == text;
}

// The typed value of a query text: "" a string, "true"/"false" booleans,
// plain numbers numbers, JSON-looking texts their JSON value, else the text.
json::Value typed(std::string_view text) {
  if (text.empty()) return json::Value::String("");
  if (text == "true" || text == "false") return json::Value::Bool(text == "true");
  if (isPlainNumber(text))
    if (auto n = json::Value::NumberText(text)) return *n;
  if (looksLikeJSON(text))
    if (auto v = json::Parse(text); v.ok()) return *v;
  return json::Value::String(std::string(text));
}

// The query's pairs; a key given more than once holds null.
std::map<std::string, json::Value, std::less<>> parseQuery(std::string_view raw) {
  std::map<std::string, json::Value, std::less<>> out;
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view part = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (part.empty()) continue;
    size_t eq = part.find('=');
    auto key = base::url::QueryUnescape(part.substr(0, eq));
    auto value = base::url::QueryUnescape(eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1));
    if (!key.ok() || !value.ok()) continue;
    auto [it, fresh] = out.try_emplace(std::move(*key));
    it->second = fresh ? typed(*value) : json::Value::Null();
  }
  return out;
}

std::string stringParam(const std::map<std::string, json::Value, std::less<>>& q, std::string_view key) {
  auto it = q.find(key);
  return it != q.end() && it->second.is_string() ? it->second.string() : std::string();
}

}  // namespace

std::string Href(const Target& t) {
  const std::pair<std::string_view, std::string_view> params[] = {
      {"view", t.View == kViewTerm ? kViewTerm : kViewChat},
      {"source", t.Source},
      {"session", t.SessionID},
      {"node", t.NodeID},
  };
  std::string query;
  for (const auto& [key, value] : params) {
    if (value.empty()) continue;
    if (!query.empty()) query += '&';
    query += escape(key, kQueryKeep, true);
    query += '=';
    query += escape(stringify(value), kQueryKeep, true);
  }
  std::string segment = t.PaneID.empty() ? "main" : escape(t.PaneID, kPathKeep, false);
  return std::string(kPrefix) + segment + "?" + query;
}

std::pair<Target, bool> ParseHref(std::string_view route) {
  if (route.size() <= 8 || !route.starts_with(kPrefix) || route.starts_with("//")) return {};
  auto u = base::url::URL::Parse(route);
  if (!u.ok()) return {};
  std::string path = u->EscapedPath();
  std::string_view rest = path;
  if (rest.starts_with(kPrefix)) rest.remove_prefix(kPrefix.size());
  if (rest.empty() || rest.find('/') != std::string_view::npos) return {};
  auto pane = base::url::PathUnescape(rest);
  if (!pane.ok()) return {};

  auto q = parseQuery(u->RawQuery);
  Target t;
  t.PaneID = std::move(*pane);
  t.Source = stringParam(q, "source");
  t.SessionID = stringParam(q, "session");
  t.NodeID = stringParam(q, "node");
  t.View = stringParam(q, "view") == kViewTerm ? kViewTerm : kViewChat;
  return {std::move(t), true};
}

}  // namespace nadro::screens::session
