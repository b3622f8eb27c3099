// The workspace's git state, read by running the `git` executable (never a
// shell): porcelain status, numstat line counts, the log, and diffs.
#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <set>

#include "base/os/exec.h"
#include "base/os/file.h"
#include "base/path/path.h"
#include "base/strconv.h"
#include "base/unicode.h"
#include "internal/workspace/workspace.h"

namespace nadro::workspace {

namespace fp = base::path::file;

int SectionOrder(std::string_view s) {
  if (s == kStaged) return 0;
  if (s == kChanged) return 1;
  return 2;
}

std::vector<Section> Status::Sections() const {
  std::vector<Section> out;
  for (const Section& s : {kStaged, kChanged, kUntracked}) {
    bool any = std::any_of(Changes.begin(), Changes.end(),
                           [&](const Change& c) { return SectionOrder(c.Section) == SectionOrder(s); });
    if (any) out.push_back(s);
  }
  return out;
}

namespace {

// Splits on zero bytes; a trailing terminator gives no empty last record.
std::vector<std::string_view> SplitZ(std::string_view s) {
  std::vector<std::string_view> out;
  while (!s.empty()) {
    std::size_t z = s.find('\0');
    if (z == std::string_view::npos) {
      out.push_back(s);
      break;
    }
    out.push_back(s.substr(0, z));
    s.remove_prefix(z + 1);
  }
  return out;
}

// Settings placed before every command: paths come out unescaped, and git
// runs nothing the repository's own configuration names on the way (the
// file-system monitor hook, hooks such as post-index-change, gpg for
// signatures in the log). Status runs every few seconds on whatever folder
// the user opened, so its configuration is not trusted.
constexpr const char* kSafeConfig[] = {"core.quotepath=off", "core.fsmonitor=false", "core.hooksPath=/dev/null",
                                       "log.showSignature=false"};

// Inherited variables that would point git at another repository, index or
// configuration than the workspace's own.
bool DroppedFromEnv(std::string_view key_value) {
  std::string_view key = key_value.substr(0, key_value.find('='));
  return key == "GIT_DIR" || key == "GIT_WORK_TREE" || key == "GIT_INDEX_FILE" || key.starts_with("GIT_CONFIG");
}

Text GitError(const std::string& name, base::os::CmdOutput out) {
  std::string_view stderr_text;
  if (const auto* ee = base::As<base::os::ExitError>(out.err)) stderr_text = base::TrimSpace(ee->stderr_text);
  if (!stderr_text.empty())
    return {std::move(out.output), base::Errorf("git {}: {}", name, stderr_text)};
  return {std::move(out.output),
          base::Error::WithCause(fmt::format("git {}: {}", name, out.err.Message()), out.err)};
}

// Runs git commands in one workspace root (never through a shell), with the
// safe settings above, the filter drivers of the repository's configuration
// turned off, and a cleaned environment.
class Git {
 public:
  Git(const base::Context& ctx, const std::string& root) : ctx_(ctx), root_(root) {
    for (std::string& kv : base::os::Environ())
      if (!DroppedFromEnv(kv)) env_.push_back(std::move(kv));
    // Reading status in the background must not take the index lock that
    // the user's own git commands need.
    env_.push_back("GIT_OPTIONAL_LOCKS=0");
    // The filter drivers the repository's own config defines (its files
    // and what they include) are listed (git config runs nothing) and each
    // is emptied and made optional, so none of their clean, smudge or
    // process commands runs when status or diff hashes a file. The user's
    // global and system drivers stay: they are the user's own programs.
    // The keys go through the environment, which takes a subsection name
    // verbatim.
    base::os::CmdOutput out = Output({"config", "-z", "--show-scope", "--get-regexp", "^filter\\."});
    if (!out.ok()) {
      const auto* ee = base::As<base::os::ExitError>(out.err);
      // Exit status 1 only says that no key matched.
      if (ee == nullptr || ee->status.code != 1) failed_ = std::move(out);
      return;
    }
    std::set<std::string> drivers;
    // Records come in pairs: the scope, then the key and its value.
    std::vector<std::string_view> recs = SplitZ(out.output);
    for (std::size_t i = 0; i + 1 < recs.size(); i += 2) {
      if (recs[i] == "global" || recs[i] == "system") continue;
      std::string_view key = recs[i + 1].substr(0, recs[i + 1].find('\n'));
      std::size_t dot = key.rfind('.');
      if (!key.starts_with("filter.") || dot <= 7) continue;
      drivers.emplace(key.substr(7, dot - 7));
    }
    int n = 0;
    for (const std::string& d : drivers) {
      for (const char* var : {"clean", "smudge", "process", "required"}) {
        env_.push_back(fmt::format("GIT_CONFIG_KEY_{}=filter.{}.{}", n, d, var));
        env_.push_back(fmt::format("GIT_CONFIG_VALUE_{}={}", n, std::string_view(var) == "required" ? "false" : ""));
        ++n;
      }
    }
    if (n > 0) env_.push_back(fmt::format("GIT_CONFIG_COUNT={}", n));
  }

  // Runs git with args. The child dies with ctx. On failure the error names
  // the git command and carries git's own message, else the run error; the
  // output collected so far comes with it.
  Text Run(std::vector<std::string> args) const {
    const std::string name = args.empty() ? std::string() : args.front();
    // Without the list of filters nothing runs; the listing's failure is
    // reported as this command's.
    if (failed_) return GitError(name, {"", failed_->err});
    base::os::CmdOutput out = Output(std::move(args));
    if (out.ok()) return {std::move(out.output), {}};
    return GitError(name, std::move(out));
  }

 private:
  base::os::CmdOutput Output(std::vector<std::string> args) const {
    std::vector<std::string> argv;
    for (const char* c : kSafeConfig) {
      argv.push_back("-c");
      argv.push_back(c);
    }
    argv.insert(argv.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
    base::os::Cmd cmd(ctx_, "git", std::move(argv));
    // An ended ctx kills git together with what it started (its children
    // for submodules, the user's own filters), so none of them runs on.
    cmd.new_group = true;
    cmd.dir = root_;
    cmd.env = env_;
    cmd.env->push_back("PWD=" + root_);
    return cmd.Output();
  }

  const base::Context& ctx_;
  std::string root_;
  std::vector<std::string> env_;
  std::optional<base::os::CmdOutput> failed_;
};

std::vector<std::string_view> SplitOn(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  for (;;) {
    std::size_t i = s.find(sep);
    if (i == std::string_view::npos) {
      out.push_back(s);
      return out;
    }
    out.push_back(s.substr(0, i));
    s.remove_prefix(i + sep.size());
  }
}

int AtoiOrZero(std::string_view s) {
  auto v = base::Atoi(s);
  if (!v.ok() || *v > INT32_MAX || *v < INT32_MIN) return 0;
  return static_cast<int>(*v);
}

void ParseBranchHeader(std::string_view h, detail::Porcelain& p) {
  constexpr std::string_view kNoCommits = "No commits yet on ";
  if (h.starts_with(kNoCommits)) {
    p.Branch = std::string(h.substr(kNoCommits.size()));
    return;
  }
  std::size_t sp = h.find(' ');
  std::string_view first = h.substr(0, sp);
  std::string_view second = sp == std::string_view::npos ? std::string_view() : h.substr(sp + 1);
  p.Branch = std::string(first.substr(0, first.find("...")));
  while (!second.empty() && (second.front() == '[' || second.front() == ']')) second.remove_prefix(1);
  while (!second.empty() && (second.back() == '[' || second.back() == ']')) second.remove_suffix(1);
  for (std::string_view part : SplitOn(second, ", ")) {
    if (part.starts_with("ahead ")) p.Ahead = AtoiOrZero(part.substr(6));
    if (part.starts_with("behind ")) p.Behind = AtoiOrZero(part.substr(7));
  }
}

bool HasZeroByte(std::string_view data) {
  return data.substr(0, kBinarySniffBytes).find('\0') != std::string_view::npos;
}

// Visits every entry under dir (not dir itself) in name order, folders
// before their contents, links not followed. visit(abs, rel, entry) for
// every entry; a folder that cannot be read is reported through on_error,
// whose false return ends the walk. Returns false when the walk was ended.
bool Walk(const std::string& dir, const std::string& rel,
          const std::function<bool(const std::string&, const std::string&,
                                   const base::os::DirEntry&)>& visit,
          const std::function<bool(const base::Error&)>& on_error) {
  auto items = base::os::ReadDir(dir);
  if (!items.ok()) return on_error(items.error());
  for (const auto& e : *items) {
    std::string abs = fp::Join(dir, e.name);
    std::string sub = rel.empty() ? e.name : rel + "/" + e.name;
    if (!visit(abs, sub, e)) return false;
    if (e.IsDir() && !Walk(abs, sub, visit, on_error)) return false;
  }
  return true;
}

// Opens a file for reading without following a final link and without
// blocking on a FIFO; fails unless it is a regular file.
base::Result<int> OpenRegular(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return base::os::NewPathError("open", path, errno);
  struct stat st {};
  int e = ::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
  if (e == 0) return fd;
  ::close(fd);
  return base::os::NewPathError("open", path, e);
}

// Reads up to limit bytes of fd (fewer at its end).
base::Result<std::string> ReadUpTo(int fd, const std::string& path, std::size_t limit) {
  std::string data;
  data.resize(std::min<std::size_t>(limit, 64 << 10));
  std::size_t n = 0;
  while (n < limit) {
    if (n == data.size()) data.resize(std::min(limit, data.size() * 2));
    ssize_t got = ::read(fd, data.data() + n, data.size() - n);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return base::os::NewPathError("read", path, errno);
    if (got == 0) break;
    n += static_cast<std::size_t>(got);
  }
  data.resize(n);
  return data;
}

// The line count of a regular file, read in pieces: a zero byte within the
// first kBinarySniffBytes marks it binary (0 lines); an unreadable file has
// 0 lines. Past those bytes the holes of a sparse file are skipped, not
// read: they hold only zero bytes, so no line ends there.
detail::LineCount CountFileLines(const std::string& path) {
  detail::LineCount c;
  auto fd = OpenRegular(path);
  if (!fd.ok()) return c;
  std::vector<char> buf(256 << 10);
  off_t pos = 0;
  int64_t newlines = 0;
  char last = 0;
  for (;;) {
    if (pos >= static_cast<off_t>(kBinarySniffBytes)) {
      off_t data = ::lseek(*fd, pos, SEEK_DATA);
      if (data < 0 && errno == ENXIO) {
        // Only a hole (or nothing) is left: it ends with a zero byte.
        struct stat st {};
        if (::fstat(*fd, &st) == 0 && st.st_size > pos) last = 0;
        break;
      }
      if (data > pos) {
        last = 0;
        pos = data;
      }
    }
    ssize_t got = ::pread(*fd, buf.data(), buf.size(), pos);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    std::string_view piece(buf.data(), static_cast<std::size_t>(got));
    if (pos < static_cast<off_t>(kBinarySniffBytes) &&
        piece.substr(0, kBinarySniffBytes - static_cast<std::size_t>(pos)).find('\0') != std::string_view::npos) {
      ::close(*fd);
      c.Binary = true;
      return c;
    }
    newlines += std::count(piece.begin(), piece.end(), '\n');
    pos += got;
    last = piece.back();
  }
  ::close(*fd);
  if (pos > 0 && last != '\n') ++newlines;
  c.Added = static_cast<int>(std::min<int64_t>(newlines, INT32_MAX));
  return c;
}

detail::LineCache::Key KeyOf(const base::os::FileInfo& info) {
  return {info.size, info.dev, info.ino, static_cast<int64_t>(info.mtime.tv_sec),
          static_cast<int64_t>(info.mtime.tv_nsec)};
}

detail::LineCount CountRegular(const std::string& path, const base::os::FileInfo& info, detail::LineCache* cache) {
  return cache != nullptr ? cache->Count(path, KeyOf(info)) : CountFileLines(path);
}

}  // namespace

namespace detail {

Porcelain ParsePorcelain(std::string_view out) {
  Porcelain p;
  std::vector<std::string_view> recs = SplitZ(out);
  for (std::size_t i = 0; i < recs.size(); ++i) {
    std::string_view r = recs[i];
    if (r.size() <= 2) continue;
    if (r.starts_with("## ")) {
      ParseBranchHeader(r.substr(3), p);
      continue;
    }
    char x = r[0], y = r[1];
    std::string path(r.size() > 3 ? r.substr(3) : std::string_view());
    // A rename or copy is followed by the path it came from.
    if (x == 'R' || x == 'C') ++i;
    if (x == '?' && y == '?') {
      p.Changes.push_back({path, kUntracked, '?'});
    } else if (x == ' ' || x == '?') {
      p.Changes.push_back({path, kChanged, y});
    } else {
      p.Changes.push_back({path, kStaged, x});
      if (y != ' ') p.Changes.push_back({path, kChanged, y});
    }
  }
  std::vector<std::pair<std::string, Change>> keyed;
  for (auto& c : p.Changes) keyed.emplace_back(base::ToLower(c.Path), std::move(c));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    int sa = SectionOrder(a.second.Section), sb = SectionOrder(b.second.Section);
    if (sa != sb) return sa < sb;
    bool da = a.second.Path.ends_with('/'), db = b.second.Path.ends_with('/');
    if (da != db) return da;
    return a.first < b.first;
  });
  p.Changes.clear();
  for (auto& [key, c] : keyed) p.Changes.push_back(std::move(c));
  return p;
}

void AddNumstat(std::string_view out, std::map<std::string, LineCount>& into) {
  std::vector<std::string_view> recs = SplitZ(out);
  for (std::size_t i = 0; i < recs.size(); ++i) {
    std::string_view r = recs[i];
    std::size_t t1 = r.find('\t');
    if (t1 == std::string_view::npos) continue;
    std::size_t t2 = r.find('\t', t1 + 1);
    if (t2 == std::string_view::npos) continue;
    std::string_view added = r.substr(0, t1), deleted = r.substr(t1 + 1, t2 - t1 - 1);
    std::string_view path = r.substr(t2 + 1);
    if (path.empty() && i + 2 < recs.size()) {
      // A rename: the old and the new path follow as records of their own.
      path = recs[i + 2];
      i += 2;
    }
    LineCount& c = into[std::string(path)];
    auto a = base::Atoi(added), d = base::Atoi(deleted);
    if (!a.ok() || !d.ok()) {
      c.Added -= 1;
      c.Deleted -= 1;
      c.Binary = true;
    } else {
      c.Added += static_cast<int>(*a);
      c.Deleted += static_cast<int>(*d);
    }
  }
}

LineCount CountLines(const std::string& abs_path, LineCache* cache) {
  LineCount c;
  auto info = base::os::Lstat(abs_path);
  if (!info.ok()) return c;
  if (info->IsRegular()) return CountRegular(abs_path, *info, cache);
  if (!info->IsDir()) return c;
  Walk(
      abs_path, "",
      [&](const std::string& abs, const std::string&, const base::os::DirEntry& e) {
        if (!e.IsRegular()) return true;
        if (auto file = base::os::Lstat(abs); file.ok() && file->IsRegular())
          c.Added += CountRegular(abs, *file, cache).Added;
        return true;
      },
      [](const base::Error&) { return true; });
  return c;
}

LineCount LineCache::Count(const std::string& path, const Key& key) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = items_.find(path);
    if (it != items_.end() && it->second.key == key) {
      it->second.used = true;
      return it->second.count;
    }
    ++files_read_;
  }
  // Read outside the lock, so other statuses need not wait for a big file.
  LineCount c = CountFileLines(path);
  std::lock_guard<std::mutex> lock(mu_);
  items_[path] = {key, c, true};
  return c;
}

void LineCache::Sweep() {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = items_.begin(); it != items_.end();) {
    if (!it->second.used) {
      it = items_.erase(it);
    } else {
      it->second.used = false;
      ++it;
    }
  }
}

int64_t LineCache::FilesRead() const {
  std::lock_guard<std::mutex> lock(mu_);
  return files_read_;
}

std::size_t LineCache::Size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return items_.size();
}

}  // namespace detail

namespace {
base::Result<std::vector<Commit>> LogOf(const Git& git, int count);
}  // namespace

base::Result<workspace::Status> Workspace::Status(const base::Context& ctx) const {
  Git git(ctx, Root);
  Text st = git.Run({"status", "--porcelain=v1", "--branch", "-z"});
  if (st.err) {
    if (base::Is(ctx.Err(), base::Canceled)) return st.err;
    return workspace::Status{};
  }
  detail::Porcelain p = detail::ParsePorcelain(st.text);
  workspace::Status s;
  s.Repo = true;
  s.Branch = std::move(p.Branch);
  s.Ahead = p.Ahead;
  s.Behind = p.Behind;
  s.Changes = std::move(p.Changes);
  s.HasHead = !git.Run({"rev-parse", "--verify", "--quiet", "HEAD"}).err;

  std::map<std::string, detail::LineCount> counts;
  auto numstat = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"diff", "--numstat", "--no-ext-diff", "--no-textconv", "-z"};
    args.insert(args.end(), extra.begin(), extra.end());
    Text out = git.Run(std::move(args));
    if (!out.err) detail::AddNumstat(out.text, counts);
  };
  if (s.HasHead) {
    numstat({"HEAD"});
  } else {
    numstat({"--cached"});
    numstat({});
  }
  for (Change& c : s.Changes) {
    if (c.Kind == '?') {
      detail::LineCount n = detail::CountLines(fp::Join(Root, c.Path), Lines.get());
      c.Added = n.Added;
      c.Binary = n.Binary;
    } else if (auto it = counts.find(c.Path); it != counts.end()) {
      c.Added = it->second.Added;
      c.Deleted = it->second.Deleted;
      c.Binary = it->second.Binary;
    }
  }
  // Files no longer untracked (or gone) leave the cache.
  if (Lines) Lines->Sweep();
  if (s.HasHead) {
    if (auto log = LogOf(git, 30); log.ok()) s.Commits = std::move(*log);
  }
  return s;
}

base::Result<std::vector<Commit>> Workspace::Log(const base::Context& ctx, int count) const {
  return LogOf(Git(ctx, Root), count);
}

namespace {

base::Result<std::vector<Commit>> LogOf(const Git& git, int count) {
  Text out = git.Run({"log", "-n", std::to_string(count), "--format=%H%x1f%h%x1f%s%x1f%an%x1f%ct"});
  if (out.err) return out.err;
  std::vector<Commit> commits;
  // Lines as a line scanner with a 64 KiB buffer reads them: a trailing "\r"
  // is dropped, and a line that does not fit ends the reading.
  constexpr std::size_t kMaxLine = 64 << 10;
  std::string_view rest = out.text;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    std::size_t len = nl == std::string_view::npos ? rest.size() : nl;
    if (len >= kMaxLine) break;
    std::string_view line = rest.substr(0, len);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::vector<std::string_view> f = SplitOn(line, "\x1f");
    if (f.size() != 5) continue;
    auto secs = base::ParseInt(f[4], 10, 64);
    commits.push_back({std::string(f[0]), std::string(f[1]), std::string(f[2]), std::string(f[3]),
                       base::Time::Unix(secs.ok() ? *secs : 0, 0).Local()});
  }
  return commits;
}

}  // namespace

Text Workspace::Diff(const base::Context& ctx, const Change& change, bool has_head) const {
  if (change.Kind == '?') return UntrackedDiff(change.Path);
  std::string base_rev = change.Section != kStaged && has_head ? "HEAD" : "--cached";
  return Git(ctx, Root).Run({"diff", "--no-ext-diff", "--no-textconv", "--no-color", base_rev, "--", change.Path});
}

base::Result<std::string> Workspace::WorkingTreeDiff(const base::Context& ctx,
                                                     const workspace::Status& status) const {
  Text out = Git(ctx, Root).Run(
      {"diff", "--no-ext-diff", "--no-textconv", "--no-color", status.HasHead ? "HEAD" : "--cached"});
  if (out.err) return out.err;
  std::string text = std::move(out.text);
  for (const Change& c : status.Changes) {
    if (c.Kind != '?') continue;
    Text u = UntrackedDiff(c.Path);
    if (u.err) return u.err;
    text += u.text;
  }
  return text;
}

Text Workspace::Show(const base::Context& ctx, std::string_view revision) const {
  // After --end-of-options the revision is never read as an option (such
  // as --output=<file>).
  return Git(ctx, Root).Run({"show", "--no-ext-diff", "--no-textconv", "--no-color",
                             "--format=commit %H%nAuthor: %an%nDate:   %ad%n%n%w(0,4,4)%B", "--end-of-options",
                             std::string(revision)});
}

Text Workspace::UntrackedDiff(std::string_view rel) const {
  auto abs = Abs(rel);
  if (!abs.ok()) return {"", abs.error()};
  // A link is described itself: it is shown, never followed.
  auto info = base::os::Lstat(*abs);
  if (!info.ok()) return {"", info.error()};
  if (info->IsDir()) {
    Text out;
    Walk(
        *abs, "",
        [&](const std::string& path, const std::string&, const base::os::DirEntry& e) {
          if (e.IsDir()) return true;
          auto from_root = fp::Rel(Root, path);
          if (!from_root.ok()) {
            out.err = from_root.error();
            return false;
          }
          Text one = UntrackedDiff(*from_root);
          out.text += one.text;
          out.err = one.err;
          return !one.err;
        },
        [&](const base::Error& e) {
          out.err = e;
          return false;
        });
    return out;
  }
  std::string header = fmt::format("diff --git a/{0} b/{0}\nnew file\n--- /dev/null\n+++ b/{0}\n", rel);
  std::string content;
  if (info->IsSymlink()) {
    // git records a link as the text of its target.
    std::string target(4096, '\0');
    ssize_t n = ::readlink(abs->c_str(), target.data(), target.size());
    if (n < 0) return {"", base::os::NewPathError("readlink", *abs, errno)};
    content = target.substr(0, static_cast<std::size_t>(n));
  } else {
    // The size is tested before anything is read, and no more than the
    // limit is read even when the file grows meanwhile; a FIFO, socket or
    // device is never opened for its content.
    if (!info->IsRegular() || info->size > kMaxUntrackedDiffBytes) return {header + "Binary or large file not shown\n", {}};
    auto fd = OpenRegular(*abs);
    if (!fd.ok()) return {"", fd.error()};
    auto data = ReadUpTo(*fd, *abs, static_cast<std::size_t>(kMaxUntrackedDiffBytes) + 1);
    ::close(*fd);
    if (!data.ok()) return {"", data.error()};
    content = std::move(*data);
    if (HasZeroByte(content) || static_cast<int64_t>(content.size()) > kMaxUntrackedDiffBytes)
      return {header + "Binary or large file not shown\n", {}};
  }
  std::string_view body = content;
  if (body.ends_with('\n')) body.remove_suffix(1);
  if (body.empty()) return {header, {}};
  std::vector<std::string_view> lines = SplitOn(body, "\n");
  std::string text = header + fmt::format("@@ -0,0 +1,{} @@\n", lines.size());
  for (std::string_view l : lines) {
    text += '+';
    text += l;
    text += '\n';
  }
  return {text, {}};
}

}  // namespace nadro::workspace
