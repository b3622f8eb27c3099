// The local folder the application was started on: its root and name, safe
// resolution of paths inside it, a folder listing, a text reader for
// previews, and its git state read through the `git` command-line tool.
// Only the line counts of untracked files are kept between calls (in a
// shared, locked cache); otherwise a Workspace never changes after Open, so
// every operation may run on any thread, several at once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"

namespace nadro::workspace {

// Files larger than this are not previewed (a file of exactly this size is).
inline constexpr int64_t kMaxPreviewBytes = 4 << 20;
// Untracked files larger than this show no content in their diff.
inline constexpr int64_t kMaxUntrackedDiffBytes = 2 << 20;
// Content with a zero byte within this many leading bytes is binary.
inline constexpr std::size_t kBinarySniffBytes = 8000;

// One listed item.
struct Entry {
  std::string Name;
  std::string Path;  // relative to the root, '/'-separated
  bool Dir = false;  // a folder, or a symbolic link to one
  bool operator==(const Entry&) const = default;
};

// One commit of the log.
struct Commit {
  std::string Hash;
  std::string Short;
  std::string Subject;
  std::string Author;
  base::Time When;  // committer time, in the local zone
  bool operator==(const Commit&) const = default;
};

// Where a change sits: "Staged", "Changed" or "Untracked".
using Section = std::string;
inline const Section kStaged = "Staged";
inline const Section kChanged = "Changed";
inline const Section kUntracked = "Untracked";
// Staged 0, Changed 1, anything else 2.
int SectionOrder(std::string_view s);

struct Change {
  std::string Path;  // relative to the repository root, unquoted
  workspace::Section Section;
  char Kind = 0;     // git's status letter; '?' for untracked
  int Added = 0;     // for untracked entries: their number of lines
  int Deleted = 0;
  bool Binary = false;
  bool operator==(const Change&) const = default;
};

struct Status {
  bool Repo = false;  // the folder is inside a git working tree
  std::string Branch;
  int Ahead = 0;
  int Behind = 0;
  bool HasHead = false;  // at least one commit
  std::vector<Change> Changes;
  std::vector<Commit> Commits;  // the newest 30 when HasHead

  bool Dirty() const { return !Changes.empty(); }
  // The sections that hold at least one change, in section order.
  std::vector<Section> Sections() const;
  bool operator==(const Status&) const = default;
};

// Text that is returned together with an error (git's output, or what an
// untracked diff produced before failing).
struct Text {
  std::string text;
  base::Error err;
};

namespace detail {
class LineCache;
}

class Workspace {
 public:
  std::string Root;  // absolute and cleaned
  std::string Name;  // last element of Root
  // Line counts of untracked files kept from one Status to the next, shared
  // by copies; made by Open (without it every file is read each time).
  std::shared_ptr<detail::LineCache> Lines;

  // The absolute path of rel inside the root; "path outside workspace: %s"
  // when it leaves the root.
  base::Result<std::string> Abs(std::string_view rel) const;
  // The entries of a folder ("" or "." for the root), without ".git",
  // "node_modules" and ".DS_Store": folders first, then by lower-cased name.
  base::Result<std::vector<Entry>> List(std::string_view rel) const;
  // A text file's contents for a preview; refuses files over 4 MiB and
  // binary content.
  base::Result<std::string> ReadFile(std::string_view rel) const;

  // The working tree's git state. Not being a repository (or git missing)
  // is Repo false without error; only a cancelled ctx fails.
  base::Result<workspace::Status> Status(const base::Context& ctx) const;
  // The newest `count` commits, newest first.
  base::Result<std::vector<Commit>> Log(const base::Context& ctx, int count) const;
  // The unified diff of one change (text returned also when git fails).
  Text Diff(const base::Context& ctx, const Change& change, bool has_head) const;
  // One diff of every change of `status`, untracked files included.
  base::Result<std::string> WorkingTreeDiff(const base::Context& ctx,
                                            const workspace::Status& status) const;
  // One commit's message and diff (text returned also when git fails).
  Text Show(const base::Context& ctx, std::string_view revision) const;

  // A diff that adds the untracked file (or every file under the untracked
  // folder) at rel. A symbolic link adds the text of its target and is never
  // followed; a file over kMaxUntrackedDiffBytes is not read.
  Text UntrackedDiff(std::string_view rel) const;
};

// The workspace at path (made absolute); the file system's error when it
// cannot be read, "workspace is not a directory: %s" when it is no folder.
base::Result<Workspace> Open(std::string_view path);

namespace detail {
// The parts of `git status --porcelain=v1 --branch -z` output.
struct Porcelain {
  std::string Branch;
  int Ahead = 0;
  int Behind = 0;
  std::vector<Change> Changes;  // sorted
};
Porcelain ParsePorcelain(std::string_view out);

struct LineCount {
  int Added = 0;
  int Deleted = 0;
  bool Binary = false;
};
// Adds the counts of `git diff --numstat -z` output to `into`, by path.
void AddNumstat(std::string_view out, std::map<std::string, LineCount>& into);

// The lines of a file (or of every regular file under a folder, links not
// followed) and whether a file was binary. Files are read in pieces, so a
// huge one costs no memory. With a cache, only files it does not know in
// their current state are read.
LineCount CountLines(const std::string& abs_path, LineCache* cache = nullptr);

// Line counts of regular files keyed by path, size, inode and modification
// time, so a file is read again only when one of them changed.
class LineCache {
 public:
  struct Key {
    int64_t size = 0;
    uint64_t dev = 0, ino = 0;
    int64_t mtime_sec = 0, mtime_nsec = 0;
    bool operator==(const Key&) const = default;
  };
  // The count of the regular file at path, described by key.
  LineCount Count(const std::string& path, const Key& key);
  // Forgets the files not counted since the previous Sweep.
  void Sweep();
  // How many files were read so far.
  int64_t FilesRead() const;
  std::size_t Size() const;

 private:
  struct Item {
    Key key;
    LineCount count;
    bool used = false;
  };
  mutable std::mutex mu_;
  std::map<std::string, Item> items_;
  int64_t files_read_ = 0;
};
}  // namespace detail

}  // namespace nadro::workspace
