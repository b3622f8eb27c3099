/*
 * Answers a diff viewer's requests by running git on a real repository and writing the JSON by
 * hand. The constructor registers handlers that hold a weak pointer to Impl; state, blob, history
 * and branches build their reply anew for each request and take no lock. The list of event sockets
 * is the part that changes, so mu guards it and cv announces changes to WaitListeners. Output of
 * Impl::git is cut up by nameStatus or split, and strings go out through jsonString. Paths and
 * refs pass through ShellQuote before they enter a command, since popen runs a shell.
 */
#include "testing/daemon/gitdiff.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "testing/daemon/ws.h"

namespace testkit::daemon {

namespace {

// git's empty tree: the parent side of a root commit.
constexpr const char* kEmptyTree = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";

// Returns s as a JSON string with its quotes. Bytes from 0x80 up are copied unchanged, so UTF-8
// text stays as it is and the result is valid UTF-8 only if the input was.
std::string jsonString(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20)
          out += fmt::format("\\u{:04x}", c);
        else
          out += ch;
    }
  }
  return out + "\"";
}

// Paths that name a file inside the repository: relative, no "..".
bool safePath(const std::string& p) {
  if (p.empty() || p[0] == '/' || p[0] == '-') return false;
  std::stringstream ss(p);
  std::string part;
  // Whole components are compared, so "a/../b" is refused while "a..b/c" passes.
  while (std::getline(ss, part, '/'))
    if (part == ".." || part == ".git") return false;
  return true;
}

// One changed path. old is set only for a rename or copy; elsewhere an empty old means that both
// sides have the same path.
struct entry {
  char kind = 0;  // git's status letter, '?' untracked
  std::string path, old;
};

// `--name-status -z` output: "M\0path\0", "R100\0old\0new\0".
std::vector<entry> nameStatus(const std::string& out) {
  // The output is first cut at the NULs and then read as records of two or three fields. Paths may
  // contain tabs and newlines, which is why the -z form is used.
  std::vector<std::string> t;
  size_t at = 0;
  while (at < out.size()) {
    size_t z = out.find('\0', at);
    if (z == std::string::npos) z = out.size();
    t.push_back(out.substr(at, z - at));
    at = z + 1;
  }
  std::vector<entry> es;
  for (size_t i = 0; i < t.size();) {
    if (t[i].empty()) {
      i++;
      continue;
    }
    entry e;
    // Only the first letter counts, the similarity score is dropped: "R100", "a", "b" gives kind
    // 'R', old "a", path "b" and moves on by three fields, while "M", "a" moves on by two.
    e.kind = t[i][0];
    if ((e.kind == 'R' || e.kind == 'C') && i + 2 < t.size()) {
      e.old = t[i + 1];
      e.path = t[i + 2];
      i += 3;
    } else if (i + 1 < t.size()) {
      e.path = t[i + 1];
      i += 2;
    } else {
      // A status without a path after it is a cut-off record and ends the parsing; the entries
      // read so far are kept.
      break;
    }
    es.push_back(std::move(e));
  }
  return es;
}

std::string statusText(char k) {
  switch (k) {
    case 'A': return "added";
    case 'D': return "deleted";
    case 'R': return "renamed";
    case '?': return "untracked";
    // Everything else, such as a copy or a change of type, is shown as modified.
    default: return "modified";
  }
}

}  // namespace

// Within single quotes sh takes each character literally except the quote itself, which is written
// by closing, adding an escaped quote and opening again: it's becomes 'it'\''s'. An empty string
// becomes '', so it still counts as an argument.
std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

namespace {

// Keeps empty fields between separators but yields none after a final one: "a,,b," at ',' gives
// "a", "" and "b". history and branches rely on both halves of this.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < s.size()) {
    size_t end = s.find(sep, at);
    if (end == std::string::npos) end = s.size();
    out.push_back(s.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  size_t i = s.find_first_not_of("\n\r ");
  return i == std::string::npos ? "" : s.substr(i);
}

}  // namespace

// The side of the viewer that the handlers reach through weak pointers. repo and limit are set
// before the first handler is registered and not changed afterwards, so they are read without mu,
// which guards peers.
struct GitDiff::Impl {
  std::string repo;
  int64_t limit = 0;
  mutable std::mutex mu;
  mutable std::condition_variable cv;
  std::vector<WsPeer*> peers;

  // Runs git through the shell and returns its standard output. The exit status is not looked at
  // and error messages are discarded, so a failed command and one that prints nothing look the
  // same; callers use this for tests such as "has a parent". args goes into the command as it
  // stands, so its parts must already be quoted.
  std::string git(const std::string& args) const {
    std::string cmd = "git -C " + ShellQuote(repo) + " " + args + " 2>/dev/null";
    std::string out;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    pclose(f);
    return out;
  }

  // Reads a file of the working tree. False means that it could not be opened, and out is then
  // left as it was.
  bool readWork(const std::string& path, std::string& out) const {
    std::ifstream in(repo + "/" + path, std::ios::binary);
    if (!in) return false;
    std::stringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return true;
  }

  // One section: old and new contents by `git show` object name ("" none,
  // "@worktree" the working-tree file), the patch command and the numstat
  // command (the same diff with --numstat).
  std::string section(const std::string& kind, const std::string& path, const std::string& oldObject,
                      const std::string& newObject, const std::string& patchCmd, const std::string& numstatCmd,
                      bool contents) const {
    // Both texts are read even when contents is false, because their sizes decide whether the
    // section becomes a summary.
    std::string oldText = oldObject.empty() ? "" : git("show " + ShellQuote(oldObject));
    std::string newText;
    if (newObject == "@worktree")
      readWork(path, newText);
    else if (!newObject.empty())
      newText = git("show " + ShellQuote(newObject));
    // For a binary file numstat prints dashes in place of the two line counts, so its line starts
    // with "-", tab, "-", tab.
    const bool binary = git(numstatCmd).rfind("-\t-\t", 0) == 0;
    std::string s = "{\"id\":" + jsonString(kind + ":" + path) + ",\"kind\":" + jsonString(kind) +
                    ",\"binary\":" + (binary ? "true" : "false");
    // The larger side decides, so a big file that was deleted or cut down to a few lines is still
    // summarised. A size equal to the limit is shown in full.
    const int64_t size = int64_t(std::max(oldText.size(), newText.size()));
    if (size > limit) {
      // canLoad is false because no request parameter lifts the limit for a section; blob has
      // force for that.
      s += ",\"loadState\":\"summary\",\"patch\":\"\",\"summary\":{\"reason\":" +
           jsonString(fmt::format("file too large to show ({} bytes, limit {})", size, limit)) +
           ",\"canLoad\":false,\"size\":" + std::to_string(size) + ",\"limit\":" + std::to_string(limit) + "}}";
      return s;
    }
    s += ",\"patch\":" + jsonString(git(patchCmd));
    if (contents && !binary) {
      s += ",\"oldFile\":{\"contents\":" + jsonString(oldText) + ",\"name\":" + jsonString(path) + "}";
      s += ",\"newFile\":{\"contents\":" + jsonString(newText) + ",\"name\":" + jsonString(path) + "}";
    }
    return s + "}";
  }

  std::string state(const std::string& source, const std::string& ref, const std::string& path,
                    bool contents) const;
  std::pair<int, std::string> blob(const std::string& path, bool force) const;
  std::string history() const;
  std::string branches() const;
};

// Registers the endpoints under prefix. Each handler locks its weak pointer for the length of the
// request, which keeps Impl alive while git runs, and answers 503 once this object is gone.
GitDiff::GitDiff(Daemon& d, std::string prefix, std::string repo, int64_t limit) : impl_(std::make_shared<Impl>()) {
  impl_->repo = std::move(repo);
  impl_->limit = limit;
  // The handlers hold only the repository side; the daemon keeps them past
  // this object.
  std::weak_ptr<Impl> weak = impl_;
  d.Handle(prefix + "api/state", [weak](const Request& r) {
    auto im = weak.lock();
    if (!im) return Reply::Error(503, "gone");
    std::string source = r.Query("source");
    if (source.empty()) source = "working-tree";
    if (source != "working-tree" && source != "commit") return Reply::Error(400, "unknown source");
    std::string ref = r.Query("ref");
    // Quoting does not stop git from reading an argument that starts with "-" as an option, so
    // such a ref is refused.
    if (source == "commit" && (ref.empty() || ref[0] == '-')) return Reply::Error(400, "bad ref");
    // Contents are included unless the query says contents=0.
    return Reply::Json(200, im->state(source, ref, r.Query("path"), r.Query("contents") != "0"));
  });
  d.Handle(prefix + "api/source/blob", [weak](const Request& r) {
    auto im = weak.lock();
    if (!im) return Reply::Error(503, "gone");
    auto [status, body] = im->blob(r.Query("path"), r.Query("force") == "1");
    return Reply::Json(status, body);
  });
  d.Handle(prefix + "api/history", [weak](const Request&) {
    auto im = weak.lock();
    return im ? Reply::Json(200, im->history()) : Reply::Error(503, "gone");
  });
  d.Handle(prefix + "api/branches", [weak](const Request&) {
    auto im = weak.lock();
    return im ? Reply::Json(200, im->branches()) : Reply::Error(503, "gone");
  });
  d.HandleWS(prefix + "api/events", [weak](WsPeer& p) {
    auto im = weak.lock();
    if (!im || !p.Accept()) return;
    {
      std::lock_guard l(im->mu);
      // Added only after Accept succeeded, so Push and Listeners see finished connections only.
      // The notify wakes WaitListeners.
      im->peers.push_back(&p);
      im->cv.notify_all();
    }
    // The strong pointer is given up before the long read loop. Kept, it would hold Impl in memory
    // for as long as the client stays connected, even after the GitDiff is destroyed.
    im.reset();
    while (p.Read()) {
    }
    // Impl may be gone by now, and its list with it. If it still exists, the peer has to leave the
    // list before this handler returns, as Push and the destructor use the stored pointers.
    if (auto again = weak.lock()) {
      std::lock_guard l(again->mu);
      std::erase(again->peers, &p);
      again->cv.notify_all();
    }
  });
}

// Closes the event sockets under mu, so that no handler can take its peer off the list during the
// loop.
GitDiff::~GitDiff() {
  std::lock_guard l(impl_->mu);
  for (WsPeer* p : impl_->peers) p->Close();
}

std::string GitDiff::Git(const std::string& args) const { return impl_->git(args); }

std::string GitDiff::State(const std::string& source, const std::string& ref, const std::string& path,
                           bool contents) const {
  return impl_->state(source, ref, path, contents);
}

std::pair<int, std::string> GitDiff::Blob(const std::string& path, bool force) const {
  return impl_->blob(path, force);
}

// Builds the state reply in one of two ways: a commit is compared with its first parent, giving
// one section per file, while the working tree is compared in two steps, HEAD to index and index
// to files, giving up to two. Both end in the same fileRec and the same closing fields.
std::string GitDiff::Impl::state(const std::string& source, const std::string& ref, const std::string& path,
                                 bool contents) const {
  const Impl& im = *this;
  std::string files;
  auto add = [&](const std::string& rec) { files += (files.empty() ? "" : ",") + rec; };
  // A renamed file is found under its old path as well as its new one.
  auto matches = [&](const entry& e) { return path.empty() || e.path == path || (!e.old.empty() && e.old == path); };
  auto fileRec = [&](const entry& e, const std::string& status, const std::string& sections) {
    std::string rec = "{\"path\":" + jsonString(e.path) + ",\"status\":" + jsonString(status);
    if (!e.old.empty()) rec += ",\"oldPath\":" + jsonString(e.old);
    // The fingerprint is a hash of the sections' text, so it changes with whatever the sections
    // show, including whether contents were asked for. std::hash promises equal values only within
    // one run of the program.
    rec += ",\"fingerprint\":" + jsonString(fmt::format("{:x}", std::hash<std::string>{}(sections)));
    return rec + ",\"sections\":[" + sections + "]}";
  };
  bool dirty = false;
  if (source == "commit") {
    // The flag tells of the working tree whichever state is asked for.
    dirty = !im.git("status --porcelain --untracked-files=no").empty();
    const std::string q = ShellQuote(ref);
    // rev-parse prints nothing if ref^ does not exist, which is the case for a root commit. The
    // comparison then starts from the empty tree, so each of its files counts as added.
    const bool hasParent = !im.git("rev-parse -q --verify " + ShellQuote(ref + "^")).empty();
    const std::string base = hasParent ? ref + "^" : kEmptyTree;
    for (const entry& e : nameStatus(im.git("diff -M --name-status -z " + ShellQuote(base) + " " + q))) {
      if (!matches(e)) continue;
      const std::string old = e.old.empty() ? e.path : e.old;
      // For a rename both paths are named. Limited to the new path alone, git would not see the
      // old side and would report an added file.
      const std::string pathArgs = " -- " + ShellQuote(old) + (e.old.empty() ? "" : " " + ShellQuote(e.path));
      const std::string sec =
          im.section("commit", e.path, e.kind == 'A' ? "" : base + ":" + old, e.kind == 'D' ? "" : ref + ":" + e.path,
                     "show --format= -M " + q + pathArgs, "diff -M --numstat " + ShellQuote(base) + " " + q + pathArgs,
                     contents);
      add(fileRec(e, statusText(e.kind), sec));
    }
  } else {
    // In a repository without commits there is no HEAD to read old contents from, so staged files
    // get an empty old side.
    const bool hasHead = !im.git("rev-parse -q --verify HEAD").empty();
    std::vector<entry> staged = nameStatus(im.git("diff --cached -M --name-status -z"));
    std::vector<entry> unstaged = nameStatus(im.git("diff --name-status -z"));
    // Untracked files are absent from git diff, so they are listed separately and appended as '?'
    // entries. This has to happen before the maps below take pointers into the vector, since
    // push_back may move its elements.
    for (const std::string& u : [&] {
           std::vector<std::string> out;
           std::string s = im.git("ls-files --others --exclude-standard -z");
           size_t at = 0;
           while (at < s.size()) {
             size_t z = s.find('\0', at);
             if (z == std::string::npos) z = s.size();
             if (z > at) out.push_back(s.substr(at, z - at));
             at = z + 1;
           }
           return out;
         }())
      unstaged.push_back(entry{'?', u, ""});
    // In this branch untracked files make the state dirty too; the commit branch leaves them out
    // through --untracked-files=no.
    dirty = !staged.empty() || !unstaged.empty();
    // Paths in order of first appearance; a path staged and changed again
    // has both sections, staged first.
    std::vector<std::string> order;
    std::map<std::string, const entry*> st, un;
    for (const entry& e : staged) {
      if (!st.count(e.path)) order.push_back(e.path);
      st[e.path] = &e;
    }
    for (const entry& e : unstaged) {
      if (!st.count(e.path) && !un.count(e.path)) order.push_back(e.path);
      un[e.path] = &e;
    }
    for (const std::string& p : order) {
      const entry* s = st.count(p) ? st[p] : nullptr;
      const entry* u = un.count(p) ? un[p] : nullptr;
      // The staged entry gives the status of the whole file: a file staged as new and then edited
      // is "added", with a staged and an unstaged section.
      const entry& head = s ? *s : *u;
      if (!matches(head)) continue;
      std::string secs;
      if (s) {
        const std::string old = s->old.empty() ? p : s->old;
        const std::string pathArgs = " -- " + ShellQuote(old) + (s->old.empty() ? "" : " " + ShellQuote(p));
        // "HEAD:path" names the committed version and ":path" the one in the index, so the section
        // shows just what a commit would record.
        secs += im.section("staged", p, s->kind == 'A' || !hasHead ? "" : "HEAD:" + old,
                           s->kind == 'D' ? "" : ":" + p, "diff --cached -M" + pathArgs,
                           "diff --cached -M --numstat" + pathArgs, contents);
      }
      if (u) {
        if (!secs.empty()) secs += ",";
        const std::string q = ShellQuote(p);
        // git has no earlier version of an untracked file, so it is compared with /dev/null. With
        // --no-index git exits with 1 when the files differ, which does no harm as Impl::git
        // ignores the status.
        if (u->kind == '?')
          secs += im.section("unstaged", p, "", "@worktree", "diff --no-index -- /dev/null " + q,
                             "diff --no-index --numstat -- /dev/null " + q, contents);
        else
          secs += im.section("unstaged", p, ":" + p, u->kind == 'D' ? "" : "@worktree", "diff -- " + q,
                             "diff --numstat -- " + q, contents);
      }
      add(fileRec(head, statusText(head.kind), secs));
    }
  }
  std::string src = source == "commit" ? "{\"type\":\"commit\",\"ref\":" + jsonString(ref) + "}"
                                       : "{\"type\":\"working-tree\"}";
  // With a detached HEAD symbolic-ref prints nothing, and branch is an empty string.
  const std::string branch = trimmed(im.git("symbolic-ref -q --short HEAD"));
  return "{\"branch\":" + jsonString(branch) + ",\"dirty\":" + std::string(dirty ? "true" : "false") +
         ",\"files\":[" + files +
         "],\"root\":" + jsonString(im.repo) + ",\"source\":" + src + "}";
}

std::string GitDiff::Impl::history() const {
  std::string entries;
  for (const std::string& rec :
       split(git("log -n 80 --topo-order --format=%H%x1f%P%x1f%h%x1f%an%x1f%ae%x1f%aI%x1f%s%x1e"), '\x1e')) {
    // git ends each record with a newline after the 0x1e, so every record but the first starts
    // with one and a lone newline is left at the end. Trimming removes it, and the leftover has
    // too few fields and is skipped.
    auto f = split(trimmed(rec), '\x1f');
    if (f.size() < 7) continue;
    std::string parents;
    // A root commit has an empty parents field, which split keeps, so the fields after it stay in
    // place. A merge lists its parents separated by spaces.
    for (const std::string& p : split(f[1], ' '))
      if (!p.empty()) parents += (parents.empty() ? "" : ",") + jsonString(p);
    entries += std::string(entries.empty() ? "" : ",") + "{\"ref\":" + jsonString(f[0]) + ",\"parents\":[" +
               parents + "],\"shortRef\":" + jsonString(f[2]) + ",\"author\":" + jsonString(f[3]) +
               ",\"authorEmail\":" + jsonString(f[4]) + ",\"committedAt\":" + jsonString(f[5]) +
               ",\"subject\":" + jsonString(f[6]) + "}";
  }
  return "{\"entries\":[" + entries + "]}";
}

std::string GitDiff::Impl::branches() const {
  std::string list, current;
  for (const std::string& line :
       split(git("for-each-ref --format='%(refname)%1f%(refname:short)%1f%(objectname:short)%1f%(HEAD)%1f"
                 "%(upstream:short)' refs/heads refs/remotes"),
             '\n')) {
    auto f = split(line, '\x1f');
    // The upstream comes last, and split drops an empty last field, so a branch without one has
    // four fields instead of five.
    if (f.size() < 4) continue;
    const bool remote = f[0].starts_with("refs/remotes/");
    const bool cur = f[3] == "*";
    if (cur) current = f[1];
    std::string rec = "{\"name\":" + jsonString(f[1]) + ",\"shortRef\":" + jsonString(f[2]) +
                      ",\"current\":" + (cur ? "true" : "false") + ",\"remote\":" + (remote ? "true" : "false");
    if (f.size() > 4 && !f[4].empty()) {
      rec += ",\"upstream\":" + jsonString(f[4]);
      // The three-dot form counts the commits on each side since the branches parted: "2", tab,
      // "5" means two ahead and five behind. If the upstream no longer exists git prints nothing,
      // and both numbers are left out.
      auto counts = split(trimmed(git("rev-list --left-right --count " + ShellQuote(f[1] + "..." + f[4]))), '\t');
      if (counts.size() == 2) rec += ",\"ahead\":" + counts[0] + ",\"behind\":" + counts[1];
    }
    list += (list.empty() ? "" : ",") + rec + "}";
  }
  return "{\"branches\":[" + list + "],\"current\":" + jsonString(current) + ",\"root\":" + jsonString(repo) + "}";
}

// Returns a working-tree file with its HTTP status. The checks run in order: path, existence, NUL
// bytes, size. A binary file is therefore reported without contents even with force, which lifts
// only the size limit.
std::pair<int, std::string> GitDiff::Impl::blob(const std::string& path, bool force) const {
  const Impl& im = *this;
  if (!safePath(path)) return {400, "{\"error\":\"bad path\"}"};
  std::string text;
  if (!im.readWork(path, text)) return {404, "{\"error\":\"not found\"}"};
  std::string s = "{\"path\":" + jsonString(path) + ",\"root\":" + jsonString(im.repo) + ",\"ref\":\"working-tree\"";
  if (text.find('\0') != std::string::npos) return {200, s + ",\"binary\":true}"};
  if (int64_t(text.size()) > im.limit && !force)
    return {200, s + ",\"binary\":false,\"loadState\":\"summary\",\"summary\":{\"reason\":" +
                     jsonString(fmt::format("file too large to show ({} bytes)", text.size())) +
                     ",\"canLoad\":true,\"size\":" + std::to_string(text.size()) +
                     ",\"limit\":" + std::to_string(im.limit) + "}}"};
  return {200, s + ",\"binary\":false,\"file\":{\"contents\":" + jsonString(text) + ",\"name\":" + jsonString(path) +
                   "}}"};
}

void GitDiff::Push(const std::string& type) {
  // mu is held through the loop: a handler needs it to take its peer off the list before it
  // returns, so the pointers stay valid while they are used.
  std::lock_guard l(impl_->mu);
  for (WsPeer* p : impl_->peers) p->SendAsync("{\"type\":" + jsonString(type) + "}");
}

int GitDiff::Listeners() const {
  std::lock_guard l(impl_->mu);
  return int(impl_->peers.size());
}

bool GitDiff::WaitListeners(int n) const {
  std::unique_lock l(impl_->mu);
  // Returns at once if enough sockets are connected, and false if the 30 seconds run out first.
  return impl_->cv.wait_for(l, std::chrono::seconds(30), [&] { return int(impl_->peers.size()) >= n; });
}

}  // namespace testkit::daemon
