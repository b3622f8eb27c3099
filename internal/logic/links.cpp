/*
 * Turns chat and Markdown text into paths, link decisions and rewritten math by string work alone;
 * the disk is not consulted. ChatFilePath and ChatImagePath take the same early steps: drop a file
 * scheme, refuse other schemes, percent-decode, cut the query tail. Then the first reduces the
 * path to one relative to the working folder, while the second builds an absolute one.
 * NormalizeMathDelimiters asks protectedCode for the code regions and rewrites the text between
 * them through ReplaceAllFunc, which is built on FindAll. The patterns are compiled once during
 * static initialisation and then only read, so one call leaves nothing behind for the next.
 */
#include "internal/logic/links.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "base/strconv.h"
#include "base/unicode.h"
#include "base/url/url.h"
#include "base/utf/utf.h"

namespace nadro::logic {

namespace detail {

// Hands back the same object it was given, so it can wrap the initialiser of a namespace-scope
// reference; a bad pattern then aborts during static initialisation.
const RE2& MustCompile(const RE2& re) {
  if (!re.ok()) {
    std::fprintf(stderr, "logic: bad pattern %s: %s\n", re.pattern().c_str(), re.error().c_str());
    std::abort();
  }
  return re;
}

// The views returned point into s, so s must outlive them. With a* on "baab" the matches are "" at
// 0, "aa" at 1 and "" at 4; the empty match at 3 touches the end of "aa" and is skipped.
std::vector<std::vector<std::string_view>> FindAll(const RE2& re, std::string_view s) {
  std::vector<std::vector<std::string_view>> out;
  int n = re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> g(static_cast<size_t>(n));
  size_t pos = 0;
  size_t prevEnd = std::string_view::npos;
  while (pos <= s.size()) {
    if (!re.Match(re2::StringPiece(s.data(), s.size()), pos, s.size(), RE2::UNANCHORED, g.data(), n))
      break;
    size_t st = static_cast<size_t>(g[0].data() - s.data());
    size_t en = st + g[0].size();
    if (en == st && st == prevEnd) {
      // An empty match right after the previous match does not count (Go).
      if (st >= s.size()) break;
      // Steps over a whole character so the next search does not start inside a UTF-8 sequence;
      // the minimum of 1 guarantees progress.
      pos = st + static_cast<size_t>(std::max(1, base::utf::DecodeRune(s, st).size));
      continue;
    }
    std::vector<std::string_view> groups;
    // A group that took no part in the match has a null data pointer and becomes an empty view, so
    // group numbers keep their positions.
    for (auto& p : g)
      groups.push_back(p.data() == nullptr ? std::string_view()
                                           : std::string_view(p.data(), p.size()));
    out.push_back(std::move(groups));
    prevEnd = en;
    if (en == st) {
      if (st >= s.size()) break;
      pos = st + static_cast<size_t>(std::max(1, base::utf::DecodeRune(s, st).size));
    } else {
      pos = en;
    }
  }
  return out;
}

// Copies the text between matches unchanged and finds each match's offset by pointer subtraction,
// which works because FindAll returns views into this same s. Without a match the result equals s.
std::string ReplaceAllFunc(const RE2& re, std::string_view s,
                           const std::function<std::string(const std::vector<std::string_view>&)>& f) {
  std::string out;
  size_t last = 0;
  for (const auto& m : FindAll(re, s)) {
    size_t st = static_cast<size_t>(m[0].data() - s.data());
    out.append(s.substr(last, st - last));
    out += f(m);
    last = st + m[0].size();
  }
  out.append(s.substr(last));
  return out;
}

// Empty pieces are kept: "a//b" split at "/" gives "a", "" and "b", and an empty s gives one empty
// piece. An empty sep would never move start forward, hence the non-empty precondition.
std::vector<std::string_view> SplitString(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t i = s.find(sep, start);
    if (i == std::string_view::npos) break;
    out.push_back(s.substr(start, i - start));
    start = i + sep.size();
  }
  out.push_back(s.substr(start));
  return out;
}

std::string LowerASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace detail

namespace {

using detail::MustCompile;

// Needs a slash after the colon, so "C:/x", "/C:/x" and "c:\x" match but "C:x" does not. Callers
// test it before kURLScheme, which would also accept "C:" as a scheme.
const RE2& kDrivePath = MustCompile(*new RE2(R"(^/?[a-zA-Z]:[\\/])"));
const RE2& kURLScheme = MustCompile(*new RE2(R"(^[a-zA-Z][a-zA-Z\d+.-]*:)"));
// Matches from the first "?" or "#" that has no line terminator between it and the end of the
// text: "a.png?v=2#top" leaves "a.png".
const RE2& kQueryTail = MustCompile(*new RE2(R"([?#][^\n\r\x{2028}\x{2029}]*$)"));
// A line, or line and column, at the end: "a.cc:10:5" and "a.cc:10" both leave "a.cc".
const RE2& kPositionTail = MustCompile(*new RE2(R"(:\d+(?::\d+)?$)"));
// Upper case only, because it is applied to output of chatFileNormalize, which has already raised
// the drive letter.
const RE2& kDriveRoot = MustCompile(*new RE2(R"(^[A-Z]:/)"));
const RE2& kWebAddress = MustCompile(*new RE2(R"((?i)^https?://)"));
// The lazy +? ends at the nearest closing delimiter, and [\s\S] lets the math run over several
// lines. At least one character is needed between the delimiters.
const RE2& kDisplayMath = MustCompile(*new RE2(R"(\\\[([\s\S]+?)\\\])"));
const RE2& kInlineMath = MustCompile(*new RE2(R"(\\\(([\s\S]+?)\\\))"));

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool EndsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}
bool IsASCIILetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char UpperASCII(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool Matches(const RE2& re, std::string_view s) {
  return RE2::PartialMatch(re2::StringPiece(s.data(), s.size()), re);
}

// Removes the first match of re (used only with end-anchored patterns).
std::string RemoveFirst(const RE2& re, std::string_view s) {
  re2::StringPiece m;
  if (!re.Match(re2::StringPiece(s.data(), s.size()), 0, s.size(), RE2::UNANCHORED, &m, 1))
    return std::string(s);
  size_t st = static_cast<size_t>(m.data() - s.data());
  std::string out(s.substr(0, st));
  out.append(s.substr(st + m.size()));
  return out;
}

size_t chatFileSchemeLen(std::string_view t) {
  if (t.size() < 7 || detail::LowerASCII(t.substr(0, 7)) != "file://") return 0;
  if (t.size() > 16 && detail::LowerASCII(t.substr(7, 9)) == "localhost" && t[16] == '/') return 16;
  if (t.size() > 7 && t[7] == '/') return 7;
  return 0;
}

std::optional<std::string> chatDecodeURIComponent(std::string_view s) {
  auto r = base::url::PathUnescape(s);
  if (!r.ok() || !base::utf::Valid(*r)) return std::nullopt;
  return std::move(r).value();
}

std::string ReplaceBackslashes(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

// Splits at "/", drops empty and "." segments, lets ".." remove the last kept
// segment (a ".." with nothing to remove is dropped) and joins with "/".
std::string CleanSegments(std::string_view rest) {
  std::vector<std::string_view> kept;
  for (std::string_view seg : detail::SplitString(rest, "/")) {
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(seg);
  }
  std::string out;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '/';
    out.append(kept[i]);
  }
  return out;
}

// Keeps a relative path relative and an absolute one absolute. "/c:\x\..\y" first becomes
// "/c:/x/../y", then splits into prefix "C:" and rest "/x/../y", and ends as "C:/y". A bare "c:"
// becomes "C:/".
std::string chatFileNormalize(std::string_view text) {
  std::string s = ReplaceBackslashes(text);
  size_t off = (!s.empty() && s[0] == '/') ? 1 : 0;
  std::string prefix;
  std::string rest = s;
  if (s.size() >= off + 2 && IsASCIILetter(s[off]) && s[off + 1] == ':' &&
      (s.size() == off + 2 || s[off + 2] == '/')) {
    prefix = std::string(1, UpperASCII(s[off])) + ":";
    rest = s.substr(off + 2);
    if (rest.empty()) rest = "/";
  }
  std::string out = prefix;
  if (!rest.empty() && rest[0] == '/') out += '/';
  out += CleanSegments(rest);
  return out;
}

// Unlike chatFileNormalize, the result is always rooted, and backslashes turn into slashes only
// after a drive letter, since elsewhere a backslash can be part of a file name. "c:\a\..\b.png"
// gives "C:/b.png".
std::string chatImageNormalize(std::string_view text) {
  std::string_view s = text;
  size_t off = (!s.empty() && s[0] == '/') ? 1 : 0;
  std::string prefix;
  std::string rest(s);
  if (s.size() >= off + 3 && IsASCIILetter(s[off]) && s[off + 1] == ':' &&
      (s[off + 2] == '/' || s[off + 2] == '\\')) {
    prefix = std::string(1, UpperASCII(s[off])) + ":";
    rest = ReplaceBackslashes(s.substr(off + 2));
  }
  return prefix + "/" + CleanSegments(rest);
}

}  // namespace

std::optional<std::string> ChatFilePath(std::string_view target, std::string_view workDir) {
  if (target.empty() || workDir.empty() || target[0] == '#') return std::nullopt;
  std::string_view t = target;
  if (size_t n = chatFileSchemeLen(t)) {
    t.remove_prefix(n);
  } else if (!Matches(kDrivePath, t) && Matches(kURLScheme, t)) {
    return std::nullopt;
  }
  auto decoded = chatDecodeURIComponent(t);
  if (!decoded) return std::nullopt;
  // The query tail goes first, because the position pattern only matches at the end: "a.cc:10?x"
  // becomes "a.cc:10" and then "a.cc".
  std::string rest = RemoveFirst(kQueryTail, *decoded);
  rest = RemoveFirst(kPositionTail, rest);

  std::string w = chatFileNormalize(workDir);
  bool windows = Matches(kDriveRoot, w);
  rest = ReplaceBackslashes(rest);
  // Tested before normalising: CleanSegments drops a ".." that has nothing to remove, so "../x"
  // would come out as "x" and name a different file inside the folder.
  bool rawAbs = StartsWith(rest, "/") || Matches(kDrivePath, rest);
  if (!rawAbs && (rest == ".." || StartsWith(rest, "../"))) return std::nullopt;

  std::string norm = chatFileNormalize(rest);
  if (StartsWith(norm, "/") || Matches(kDriveRoot, norm)) {
    // The closing slash makes the prefix end at a segment boundary: with folder "/work",
    // "/work/a.cc" gives "a.cc" while "/workspace/a.cc" is refused. A root such as "/" or "C:/"
    // already ends in one.
    if (!EndsWith(w, "/")) w += '/';
    std::string a = norm, b = w;
    // Folders on a drive are compared without regard to ASCII case.
    if (windows) {
      a = detail::LowerASCII(a);
      b = detail::LowerASCII(b);
    }
    if (!StartsWith(a, b)) return std::nullopt;
    // ASCII lowering keeps the byte length, so w.size() is the right cut in norm too, and the
    // result keeps the case of the link.
    return norm.substr(w.size());
  }
  if (StartsWith(norm, "./")) norm = norm.substr(2);
  // A relative target that cleans to nothing, such as "." or "a/..", stands for the folder itself
  // and is not a file.
  if (norm.empty() || norm == ".." || StartsWith(norm, "../")) return std::nullopt;
  return norm;
}

std::optional<std::string> ChatImagePath(std::string_view source, std::string_view workDir) {
  if (source.empty()) return std::nullopt;
  std::string_view s = base::TrimJS(source);
  // A leading "//" is a web address without its scheme, so it must be refused before the test for
  // a plain absolute path below.
  if (s.empty() || s[0] == '#' || StartsWith(s, "//")) return std::nullopt;
  if (size_t n = chatFileSchemeLen(s)) {
    s.remove_prefix(n);
  } else if (!Matches(kDrivePath, s) && Matches(kURLScheme, s)) {
    return std::nullopt;
  }
  auto decoded = chatDecodeURIComponent(s);
  if (!decoded) return std::nullopt;
  std::string rest = RemoveFirst(kQueryTail, *decoded);
  if (rest.empty()) return std::nullopt;
  if (Matches(kDrivePath, rest)) return chatImageNormalize(rest);
  if (StartsWith(rest, "~/") || StartsWith(rest, "~\\")) return std::nullopt;
  if (StartsWith(rest, "/")) return chatImageNormalize(rest);
  // Only relative sources get this far, and they need a folder to start from.
  if (workDir.empty()) return std::nullopt;
  if (Matches(kDrivePath, workDir)) {
    // The source may climb out of the folder: "/w/doc" and "../img/a.png" give "/w/img/a.png" in
    // the branch below. In either branch a result that is only the root, "C:/" or "/", names no
    // image.
    std::string r = chatImageNormalize(std::string(workDir) + "/" + rest);
    if (r.size() == 3 && r[0] >= 'A' && r[0] <= 'Z' && r[1] == ':' && r[2] == '/')
      return std::nullopt;
    return r;
  }
  if (workDir[0] == '/') {
    std::string r = chatImageNormalize(std::string(workDir) + "/" + rest);
    if (r == "/") return std::nullopt;
    return r;
  }
  return std::nullopt;
}

void OpenExternalLink(std::string_view address, const std::function<void(std::string_view)>& open) {
  if (!Matches(kWebAddress, address)) return;
  if (open) open(address);
}

// Rest begins with the character that stopped the link, so URL followed by Rest gives the input
// again. URL is empty when the very first character is such a one.
std::optional<AutolinkSplit> SplitAutolinkJunk(std::string_view link) {
  size_t i = link.find_first_of("\"\\^`{|}");
  if (i == std::string_view::npos) return std::nullopt;
  return AutolinkSplit{std::string(link.substr(0, i)), std::string(link.substr(i))};
}

std::string WithFilePromptReferences(std::string_view prompt, const std::vector<std::string>& paths) {
  if (paths.empty()) return std::string(prompt);
  std::string ref = "read";
  for (const auto& p : paths) {
    ref += ' ';
    ref += p;
  }
  if (prompt.empty()) return ref;
  return std::string(prompt) + " " + ref;
}

MediaPreviewKind MediaPreviewKindOf(std::string_view path) {
  static const std::set<std::string, std::less<>> kImage = {"avif", "bmp",  "gif", "ico", "jpeg",
                                                            "jpg",  "png",  "svg", "webp"};
  static const std::set<std::string, std::less<>> kVideo = {"m4v", "mov", "mp4", "ogv", "webm"};
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  // A name whose only dot comes first, such as ".png", has no extension. Looking only after the
  // last slash keeps a dot in a folder name from counting.
  if (dot == std::string_view::npos || dot == 0) return "";
  std::string ext = detail::LowerASCII(name.substr(dot + 1));
  if (ext == "pdf") return "pdf";
  if (kVideo.count(ext)) return "video";
  if (kImage.count(ext)) return "image";
  return "";
}

// Parameters after ";" are cut and case is ignored, so "Image/PNG; q=1" fits kind "image". The
// kinds "image" and "video" double as the top-level media type; "pdf" needs its own exact
// comparison.
bool IsMediaResponse(std::string_view kind, int status, std::string_view contentType) {
  if (status < 200 || status > 299 || contentType.empty()) return false;
  std::string_view mt = contentType.substr(0, contentType.find(';'));
  std::string media = detail::LowerASCII(base::TrimSpace(mt));
  if (kind == "pdf") return media == "application/pdf";
  return StartsWith(media, std::string(kind) + "/");
}

namespace {

// The code regions math is not looked for in, leftmost first, as start and
// length: a fence of three or more backticks or tildes up to a run of at
// least as many of the same character (or the end), else a one-backtick
// span on one line. A fence ends at a run as long as its opening one, so a
// longer fence holding shorter ones keeps them all.
std::vector<std::pair<size_t, size_t>> protectedCode(std::string_view md) {
  std::vector<std::pair<size_t, size_t>> out;
  auto runAt = [&](size_t i) {
    size_t j = i;
    while (j < md.size() && md[j] == md[i]) j++;
    return j - i;
  };
  for (size_t i = 0; i < md.size();) {
    char c = md[i];
    if (c != '`' && c != '~') {
      i++;
      continue;
    }
    size_t n = runAt(i);
    if (n >= 3) {
      size_t j = i + n;
      for (;;) {
        j = md.find(c, j);
        if (j == std::string_view::npos) {
          j = md.size();
          break;
        }
        // A shorter run is skipped as a whole: inside a fence of four backticks, a run of three is
        // passed over and the next run of four or more closes it.
        size_t m = runAt(j);
        if (m >= n) {
          j += m;
          break;
        }
        j += m;
      }
      out.emplace_back(i, j - i);
      i = j;
      continue;
    }
    if (c == '`' && i + 1 < md.size() && md[i + 1] != '`') {
      // Searching for a line end as well as a backtick stops the span at whichever comes first, so
      // a stray backtick cannot pair with one on a later line.
      size_t j = md.find_first_of("`\r\n", i + 1);
      if (j != std::string_view::npos && md[j] == '`') {
        out.emplace_back(i, j + 1 - i);
        i = j + 1;
        continue;
      }
    }
    // Reached by short tilde runs, double backticks and unpaired backticks. Moving one byte means
    // the second of two backticks is looked at again and may open a span itself.
    i++;
  }
  return out;
}

}  // namespace

std::string NormalizeMathDelimiters(std::string_view md) {
  if (md.find("\\(") == std::string_view::npos && md.find("\\[") == std::string_view::npos)
    return std::string(md);
  auto stretch = [](std::string_view s) {
    // "\[ y \]" becomes "$$", "y" and "$$" on lines of their own, while "\( x \)" becomes "$$x$$"
    // in place. The inline pass runs on the output of this one, so inline delimiters nested in
    // display math are rewritten too.
    std::string a = detail::ReplaceAllFunc(kDisplayMath, s, [](const auto& g) {
      return "\n$$\n" + chatTrim(g[1]) + "\n$$\n";
    });
    return detail::ReplaceAllFunc(kInlineMath, a,
                                  [](const auto& g) { return "$$" + chatTrim(g[1]) + "$$"; });
  };
  std::string out;
  size_t last = 0;
  // Each stretch between code regions is rewritten separately, so an opening delimiter before a
  // code span cannot pair with a closing one after it.
  for (auto [st, len] : protectedCode(md)) {
    out += stretch(md.substr(last, st - last));
    out.append(md.substr(st, len));
    last = st + len;
  }
  out += stretch(md.substr(last));
  return out;
}

// Differs from Unicode white space: U+FEFF counts and U+0085 does not.
bool chatIsJSSpace(char32_t r) {
  switch (r) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

std::string chatTrim(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    auto r = base::utf::DecodeRune(s, start);
    // A one-byte result for a byte of 0x80 or above is malformed UTF-8 rather than a character, so
    // trimming stops there and the byte stays.
    if (!chatIsJSSpace(r.r) || (r.size == 1 && static_cast<unsigned char>(s[start]) >= 0x80)) break;
    start += static_cast<size_t>(r.size);
  }
  size_t end = s.size();
  while (end > start) {
    // Decodes only what lies after start, so text made up of white space alone ends with both
    // indices equal and gives an empty string.
    auto r = base::utf::DecodeLastRune(s.substr(start, end - start));
    if (!chatIsJSSpace(r.r) || (r.size == 1 && static_cast<unsigned char>(s[end - 1]) >= 0x80)) break;
    end -= static_cast<size_t>(r.size);
  }
  return std::string(s.substr(start, end - start));
}

std::string chatUTF16Slice(std::string_view s, size_t start, size_t end) {
  std::u16string u = base::utf::ToUTF16(s);
  // Clamping before the comparison makes a start past the end give an empty string instead of an
  // out-of-range substr. A character beyond U+FFFF counts as two units, so with one between "a"
  // and "b" the slice 1 to 3 is exactly that character.
  if (end > u.size()) end = u.size();
  if (start >= end) return "";
  return base::utf::FromUTF16(std::u16string_view(u).substr(start, end - start));
}

std::string chatJSONString(std::string_view s) { return base::StringifyJS(s); }

}  // namespace nadro::logic
