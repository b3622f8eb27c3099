#include "base/path/path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "base/utf/utf.h"

namespace base::path {

std::string Clean(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p[0] == '/';
  const size_t n = p.size();
  // out is written front to back; w is its logical length (it may shrink
  // when ".." removes an element).
  std::string out;
  out.reserve(n);
  size_t w = 0;
  auto append = [&](char c) {
    if (w < out.size())
      out[w] = c;
    else
      out.push_back(c);
    w++;
  };
  size_t r = 0, dotdot = 0;
  if (rooted) {
    append('/');
    r = dotdot = 1;
  }
  while (r < n) {
    if (p[r] == '/') {
      r++;
    } else if (p[r] == '.' && (r + 1 == n || p[r + 1] == '/')) {
      r++;
    } else if (p[r] == '.' && p[r + 1] == '.' && (r + 2 == n || p[r + 2] == '/')) {
      r += 2;
      if (w > dotdot) {
        // Back up to the previous slash.
        w--;
        while (w > dotdot && out[w] != '/') w--;
      } else if (!rooted) {
        // Cannot back up: keep the "..".
        if (w > 0) append('/');
        append('.');
        append('.');
        dotdot = w;
      }
    } else {
      if ((rooted && w != 1) || (!rooted && w != 0)) append('/');
      for (; r < n && p[r] != '/'; r++) append(p[r]);
    }
  }
  if (w == 0) return ".";
  out.resize(w);
  return out;
}

std::string Join(const std::vector<std::string_view>& elems) {
  size_t size = 0;
  for (auto e : elems) size += e.size();
  if (size == 0) return "";
  std::string buf;
  buf.reserve(size + elems.size());
  for (auto e : elems) {
    if (!buf.empty() || !e.empty()) {
      if (!buf.empty()) buf.push_back('/');
      buf.append(e);
    }
  }
  return Clean(buf);
}

std::string Join(const std::vector<std::string>& elems) {
  return Join(std::vector<std::string_view>(elems.begin(), elems.end()));
}

SplitResult Split(std::string_view p) {
  size_t i = p.rfind('/');
  size_t cut = i == std::string_view::npos ? 0 : i + 1;
  return {std::string(p.substr(0, cut)), std::string(p.substr(cut))};
}

std::string Base(std::string_view p) {
  if (p.empty()) return ".";
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  if (size_t i = p.rfind('/'); i != std::string_view::npos) p = p.substr(i + 1);
  if (p.empty()) return "/";
  return std::string(p);
}

std::string Dir(std::string_view p) { return Clean(Split(p).dir); }

std::string Ext(std::string_view p) {
  for (size_t i = p.size(); i > 0 && p[i - 1] != '/'; i--) {
    if (p[i - 1] == '.') return std::string(p.substr(i - 1));
  }
  return "";
}

bool IsAbs(std::string_view p) { return !p.empty() && p[0] == '/'; }

namespace {

// Go's utf8.DecodeRuneInString: an invalid byte is U+FFFD of size 1.
utf::Rune Decode(std::string_view s) { return utf::DecodeRune(s, 0); }

struct Chunk {
  bool star;
  std::string_view chunk;
  std::string_view rest;
};

// Splits off the leading stars and the run of pattern up to the next star
// outside a character class.
Chunk ScanChunk(std::string_view pattern) {
  bool star = false;
  while (!pattern.empty() && pattern[0] == '*') {
    pattern.remove_prefix(1);
    star = true;
  }
  bool inrange = false;
  size_t i = 0;
  for (; i < pattern.size(); i++) {
    char c = pattern[i];
    if (c == '\\') {
      // A trailing backslash is reported by MatchChunk.
      if (i + 1 < pattern.size()) i++;
    } else if (c == '[') {
      inrange = true;
    } else if (c == ']') {
      inrange = false;
    } else if (c == '*' && !inrange) {
      break;
    }
  }
  return {star, pattern.substr(0, i), pattern.substr(i)};
}

// One character of a class: an optionally escaped rune. Fails when the class
// ends early or the rune is invalid UTF-8.
base::Error GetEsc(std::string_view& chunk, char32_t& r) {
  if (chunk.empty() || chunk[0] == '-' || chunk[0] == ']') return ErrBadPattern;
  if (chunk[0] == '\\') {
    chunk.remove_prefix(1);
    if (chunk.empty()) return ErrBadPattern;
  }
  utf::Rune d = Decode(chunk);
  r = d.r;
  base::Error err;
  if (d.r == utf::kReplacement && d.size == 1) err = ErrBadPattern;
  chunk.remove_prefix(static_cast<size_t>(d.size));
  if (chunk.empty()) err = ErrBadPattern;
  return err;
}

struct ChunkMatch {
  std::string_view rest;
  bool ok = false;
  base::Error err;
};

// Matches chunk (no stars) against the start of s. After a mismatch the
// rest of the chunk is still checked for syntax.
ChunkMatch MatchChunk(std::string_view chunk, std::string_view s) {
  bool failed = false;
  while (!chunk.empty()) {
    if (!failed && s.empty()) failed = true;
    switch (chunk[0]) {
      case '[': {
        char32_t r = 0;
        if (!failed) {
          utf::Rune d = Decode(s);
          r = d.r;
          s.remove_prefix(static_cast<size_t>(d.size));
        }
        chunk.remove_prefix(1);
        bool negated = false;
        if (!chunk.empty() && chunk[0] == '^') {
          negated = true;
          chunk.remove_prefix(1);
        }
        bool match = false;
        int nrange = 0;
        for (;;) {
          if (!chunk.empty() && chunk[0] == ']' && nrange > 0) {
            chunk.remove_prefix(1);
            break;
          }
          char32_t lo = 0, hi = 0;
          if (base::Error e = GetEsc(chunk, lo)) return {{}, false, e};
          hi = lo;
          if (chunk[0] == '-') {
            chunk.remove_prefix(1);
            if (base::Error e = GetEsc(chunk, hi)) return {{}, false, e};
          }
          if (lo <= r && r <= hi) match = true;
          nrange++;
        }
        if (match == negated) failed = true;
        break;
      }
      case '?':
        if (!failed) {
          if (s[0] == '/') failed = true;
          s.remove_prefix(static_cast<size_t>(Decode(s).size));
        }
        chunk.remove_prefix(1);
        break;
      case '\\':
        chunk.remove_prefix(1);
        if (chunk.empty()) return {{}, false, ErrBadPattern};
        [[fallthrough]];
      default:
        if (!failed) {
          if (chunk[0] != s[0]) failed = true;
          s.remove_prefix(1);
        }
        chunk.remove_prefix(1);
        break;
    }
  }
  if (failed) return {};
  return {s, true, {}};
}

}  // namespace

base::Result<bool> Match(std::string_view pattern, std::string_view name) {
  while (!pattern.empty()) {
    Chunk c = ScanChunk(pattern);
    pattern = c.rest;
    if (c.star && c.chunk.empty()) {
      // A trailing star matches the rest unless it holds a slash.
      return name.find('/') == std::string_view::npos;
    }
    ChunkMatch m = MatchChunk(c.chunk, name);
    // The last chunk must use up the whole name.
    if (m.ok && (m.rest.empty() || !pattern.empty())) {
      name = m.rest;
      continue;
    }
    if (m.err) return m.err;
    bool advanced = false;
    if (c.star) {
      // Let the star eat i+1 bytes; it cannot eat a slash.
      for (size_t i = 0; i < name.size() && name[i] != '/'; i++) {
        ChunkMatch t = MatchChunk(c.chunk, name.substr(i + 1));
        if (t.ok) {
          if (pattern.empty() && !t.rest.empty()) continue;
          name = t.rest;
          advanced = true;
          break;
        }
        if (t.err) return t.err;
      }
    }
    if (advanced) continue;
    // No match: still report a malformed remainder of the pattern.
    while (!pattern.empty()) {
      Chunk rest = ScanChunk(pattern);
      pattern = rest.rest;
      if (base::Error e = MatchChunk(rest.chunk, "").err) return e;
    }
    return false;
  }
  return name.empty();
}

}  // namespace base::path

namespace base::path::file {

std::string FromSlash(std::string_view p) { return std::string(p); }
std::string ToSlash(std::string_view p) { return std::string(p); }

std::vector<std::string> SplitList(std::string_view list) {
  std::vector<std::string> out;
  if (list.empty()) return out;
  size_t start = 0;
  for (;;) {
    size_t i = list.find(kListSeparator, start);
    if (i == std::string_view::npos) {
      out.emplace_back(list.substr(start));
      return out;
    }
    out.emplace_back(list.substr(start, i - start));
    start = i + 1;
  }
}

namespace {

std::string ErrnoText(int e) {
  const char* d = strerrordesc_np(e);
  std::string msg = d ? d : "errno " + std::to_string(e);
  if (msg.size() > 1 && std::isupper(static_cast<unsigned char>(msg[0])) &&
      !std::isupper(static_cast<unsigned char>(msg[1]))) {
    msg[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(msg[0])));
  }
  return msg;
}

// Go's os.Getwd: $PWD when it is absolute and names the working folder
// (so a folder reached through a symbolic link keeps that name), else
// getcwd.
base::Result<std::string> Getwd() {
  struct stat dot, pwd;
  if (stat(".", &dot) != 0) return base::Error::New("stat .: " + ErrnoText(errno));
  const char* env = std::getenv("PWD");
  if (env && env[0] == '/' && stat(env, &pwd) == 0 && pwd.st_dev == dot.st_dev &&
      pwd.st_ino == dot.st_ino) {
    return std::string(env);
  }
  std::unique_ptr<char, decltype(&free)> wd(getcwd(nullptr, 0), &free);
  if (!wd) return base::Error::New("getwd: " + ErrnoText(errno));
  return std::string(wd.get());
}

}  // namespace

base::Result<std::string> Abs(std::string_view p) {
  if (IsAbs(p)) return Clean(p);
  auto wd = Getwd();
  if (!wd.ok()) return wd.error();
  return Join(*wd, p);
}

base::Result<std::string> Rel(std::string_view basepath, std::string_view targpath) {
  std::string base = Clean(basepath);
  std::string targ = Clean(targpath);
  if (targ == base) return std::string(".");
  if (base == ".") base.clear();
  const bool base_slashed = !base.empty() && base[0] == kSeparator;
  const bool targ_slashed = !targ.empty() && targ[0] == kSeparator;
  auto cannot = [&] {
    return base::Error::New("Rel: can't make " + std::string(targpath) + " relative to " +
                            std::string(basepath));
  };
  if (base_slashed != targ_slashed) return cannot();
  // Position base[b0:bi] and targ[t0:ti] at the first differing elements.
  const size_t bl = base.size(), tl = targ.size();
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  for (;;) {
    while (bi < bl && base[bi] != kSeparator) bi++;
    while (ti < tl && targ[ti] != kSeparator) ti++;
    if (std::string_view(targ).substr(t0, ti - t0) != std::string_view(base).substr(b0, bi - b0))
      break;
    if (bi < bl) bi++;
    if (ti < tl) ti++;
    b0 = bi;
    t0 = ti;
  }
  if (std::string_view(base).substr(b0, bi - b0) == "..") return cannot();
  if (b0 != bl) {
    // Base elements left: go up before going down.
    size_t seps = static_cast<size_t>(std::count(base.begin() + static_cast<ptrdiff_t>(b0),
                                                 base.end(), kSeparator));
    std::string out = "..";
    for (size_t i = 0; i < seps; i++) out += "/..";
    if (t0 != tl) {
      out += kSeparator;
      out.append(targ, t0, std::string::npos);
    }
    return out;
  }
  return targ.substr(t0);
}

namespace {

bool HasMeta(std::string_view p) { return p.find_first_of("*?[\\") != std::string_view::npos; }

// The folder part of a split pattern, without its trailing separator.
std::string CleanGlobPath(std::string_view p) {
  if (p.empty()) return ".";
  if (p == "/") return std::string(p);
  return std::string(p.substr(0, p.size() - 1));
}

// Appends the entries of dir matching pattern, sorted; I/O errors are ignored.
base::Error GlobDir(const std::string& dir, std::string_view pattern,
                    std::vector<std::string>& matches) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  struct CloseDir {
    void operator()(DIR* d) const { closedir(d); }
  };
  std::unique_ptr<DIR, CloseDir> d(opendir(dir.c_str()));
  if (!d) return {};
  std::vector<std::string> names;
  while (dirent* e = readdir(d.get())) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    auto m = Match(pattern, n);
    if (!m.ok()) return m.error();
    if (*m) matches.push_back(Join(dir, n));
  }
  return {};
}

base::Error GlobInto(std::string_view pattern, int depth, std::vector<std::string>& matches) {
  // One level per folder of the pattern; a deeper pattern is refused rather
  // than exhausting the stack.
  constexpr int kPathSeparatorsLimit = 10000;
  if (depth == kPathSeparatorsLimit) return ErrBadPattern;
  if (auto m = Match(pattern, ""); !m.ok()) return m.error();
  if (!HasMeta(pattern)) {
    struct stat st;
    if (lstat(std::string(pattern).c_str(), &st) == 0) matches.emplace_back(pattern);
    return {};
  }
  SplitResult sp = Split(pattern);
  std::string dir = CleanGlobPath(sp.dir);
  if (!HasMeta(dir)) return GlobDir(dir, sp.file, matches);
  // Guard against endless recursion on patterns like "[\\]".
  if (dir == pattern) return ErrBadPattern;
  std::vector<std::string> dirs;
  if (base::Error e = GlobInto(dir, depth + 1, dirs)) return e;
  for (const auto& d : dirs) {
    if (base::Error e = GlobDir(d, sp.file, matches)) return e;
  }
  return {};
}

}  // namespace

base::Result<std::vector<std::string>> Glob(std::string_view pattern) {
  std::vector<std::string> matches;
  if (base::Error e = GlobInto(pattern, 0, matches)) return e;
  return matches;
}

}  // namespace base::path::file
