// The workspace's git state, read by running the `git` executable (never a
// shell): porcelain status, numstat line counts, the log, and diffs.
#include <algorithm>
#include <functional>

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

// Runs git in root with `args` after "-c core.quotepath=off" (so paths come
// out unescaped). The child dies with ctx. On failure the error names the
// git command and carries git's own message, else the run error; the
// output collected so far comes with it.
Text RunGit(const base::Context& ctx, const std::string& root, std::vector<std::string> args) {
  std::vector<std::string> argv = {"-c", "core.quotepath=off"};
  argv.insert(argv.end(), args.begin(), args.end());
  base::os::Cmd cmd(ctx, "git", std::move(argv));
  cmd.dir = root;
  // Reading status in the background must not take the index lock that the
  // user's own git commands need.
  cmd.AddEnv("GIT_OPTIONAL_LOCKS=0");
  base::os::CmdOutput out = cmd.Output();
  if (out.ok()) return {std::move(out.output), {}};
  const std::string& name = args.empty() ? std::string() : args.front();
  std::string_view stderr_text;
  if (const auto* ee = base::As<base::os::ExitError>(out.err)) stderr_text = base::TrimSpace(ee->stderr_text);
  if (!stderr_text.empty())
    return {std::move(out.output), base::Errorf("git {}: {}", name, stderr_text)};
  return {std::move(out.output),
          base::Error::WithCause(fmt::format("git {}: {}", name, out.err.Message()), out.err)};
}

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

int CountFileLines(const std::string& path, bool& binary) {
  auto data = base::os::ReadFile(path);
  if (!data.ok()) return 0;
  if (HasZeroByte(*data)) {
    binary = true;
    return 0;
  }
  int n = static_cast<int>(std::count(data->begin(), data->end(), '\n'));
  if (!data->empty() && data->back() != '\n') ++n;
  return n;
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

LineCount CountLines(const std::string& abs_path) {
  LineCount c;
  auto info = base::os::Lstat(abs_path);
  if (!info.ok()) return c;
  if (info->IsRegular()) {
    c.Added = CountFileLines(abs_path, c.Binary);
    return c;
  }
  if (!info->IsDir()) return c;
  Walk(
      abs_path, "",
      [&](const std::string& abs, const std::string&, const base::os::DirEntry& e) {
        bool ignored = false;
        if (e.IsRegular()) c.Added += CountFileLines(abs, ignored);
        return true;
      },
      [](const base::Error&) { return true; });
  return c;
}

}  // namespace detail

base::Result<workspace::Status> Workspace::Status(const base::Context& ctx) const {
  Text st = RunGit(ctx, Root, {"status", "--porcelain=v1", "--branch", "-z"});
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
  s.HasHead = !RunGit(ctx, Root, {"rev-parse", "--verify", "--quiet", "HEAD"}).err;

  std::map<std::string, detail::LineCount> counts;
  auto numstat = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"diff", "--numstat", "-z"};
    args.insert(args.end(), extra.begin(), extra.end());
    Text out = RunGit(ctx, Root, std::move(args));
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
      detail::LineCount n = detail::CountLines(fp::Join(Root, c.Path));
      c.Added = n.Added;
      c.Binary = n.Binary;
    } else if (auto it = counts.find(c.Path); it != counts.end()) {
      c.Added = it->second.Added;
      c.Deleted = it->second.Deleted;
      c.Binary = it->second.Binary;
    }
  }
  if (s.HasHead) {
    if (auto log = Log(ctx, 30); log.ok()) s.Commits = std::move(*log);
  }
  return s;
}

base::Result<std::vector<Commit>> Workspace::Log(const base::Context& ctx, int count) const {
  Text out = RunGit(ctx, Root,
                    {"log", "-n", std::to_string(count), "--format=%H%x1f%h%x1f%s%x1f%an%x1f%ct"});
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

Text Workspace::Diff(const base::Context& ctx, const Change& change, bool has_head) const {
  if (change.Kind == '?') return UntrackedDiff(change.Path);
  std::string base_rev = change.Section != kStaged && has_head ? "HEAD" : "--cached";
  return RunGit(ctx, Root, {"diff", "--no-ext-diff", "--no-color", base_rev, "--", change.Path});
}

base::Result<std::string> Workspace::WorkingTreeDiff(const base::Context& ctx,
                                                     const workspace::Status& status) const {
  Text out = RunGit(ctx, Root,
                    {"diff", "--no-ext-diff", "--no-color", status.HasHead ? "HEAD" : "--cached"});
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
  // A revision is never read as an option (such as --output=<file>).
  if (revision.starts_with('-'))
    return {"", base::Errorf("git show: revision {} begins with '-'", base::Quote(revision))};
  return RunGit(ctx, Root,
                {"show", "--no-ext-diff", "--no-color",
                 "--format=commit %H%nAuthor: %an%nDate:   %ad%n%n%w(0,4,4)%B", std::string(revision)});
}

Text Workspace::UntrackedDiff(std::string_view rel) const {
  auto abs = Abs(rel);
  if (!abs.ok()) return {"", abs.error()};
  auto info = base::os::Stat(*abs);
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
  auto data = base::os::ReadFile(*abs);
  if (!data.ok()) return {"", data.error()};
  std::string header = fmt::format("diff --git a/{0} b/{0}\nnew file\n--- /dev/null\n+++ b/{0}\n", rel);
  if (HasZeroByte(*data) || static_cast<int64_t>(data->size()) > kMaxUntrackedDiffBytes)
    return {header + "Binary or large file not shown\n", {}};
  std::string_view body = *data;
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
