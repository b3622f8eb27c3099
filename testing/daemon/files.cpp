/*
 * Serves a real folder to clients of the test daemon. ServeFolder registers one handler per path;
 * those that work on absolute paths pass them through inside before they go to the disk, while
 * relative listings go through ListFolder, which checks the joined path. The handlers keep nothing
 * between requests besides their copy of the root, so a reply follows the disk as it is at that
 * moment. The root has to be absolute, because inside refuses relative paths and compares against
 * the root as text.
 */
#include "testing/daemon/files.h"

#include <stdio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "base/json/json.h"
#include "testing/daemon/gitdiff.h"

namespace testkit::daemon {

namespace fs = std::filesystem;
namespace json = base::json;

namespace {

struct treeEntry {
  std::string Name, Path, Type;
  static constexpr auto JsonMembers() {
    return json::Fields("treeEntry", json::Field("name", &treeEntry::Name), json::Field("path", &treeEntry::Path),
                        json::Field("type", &treeEntry::Type));
  }
};
struct treeReply {
  std::vector<treeEntry> Entries;
  static constexpr auto JsonMembers() { return json::Fields("treeReply", json::Field("entries", &treeReply::Entries)); }
};
struct gitInfo {
  std::string Root;
  static constexpr auto JsonMembers() { return json::Fields("gitInfo", json::Field("root", &gitInfo::Root)); }
};
struct listReply {
  std::string Path;
  std::vector<treeEntry> Entries;
  gitInfo Git;
  static constexpr auto JsonMembers() {
    return json::Fields("listReply", json::Field("path", &listReply::Path), json::Field("entries", &listReply::Entries),
                        json::Field("git", &listReply::Git));
  }
};
struct pathBody {
  std::string Path;
  static constexpr auto JsonMembers() { return json::Fields("pathBody", json::Field("path", &pathBody::Path)); }
};
struct renameBody {
  std::string From, To;
  static constexpr auto JsonMembers() {
    return json::Fields("renameBody", json::Field("from", &renameBody::From), json::Field("to", &renameBody::To));
  }
};
struct deleteBody {
  std::vector<std::string> Paths;
  static constexpr auto JsonMembers() { return json::Fields("deleteBody", json::Field("paths", &deleteBody::Paths)); }
};

// Whether p is root or lies below it, compared lexically.
bool inside(const std::string& root, const std::string& p) {
  fs::path a = fs::path(p).lexically_normal();
  if (!a.is_absolute()) return false;
  // Normalising first folds "..", so with root "/srv/a" the path "/srv/a/../b" becomes "/srv/b"
  // and fails. Trailing slashes survive normalising and are cut from both sides. The slash added
  // to the root in the comparison keeps a sibling such as "/srv/ab" out.
  std::string s = a.string(), r = fs::path(root).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  return s == r || s.starts_with(r + "/");
}

Reply outside() { return Reply::Error(403, "outside the served folder"); }

template <class T>
Reply json200(const T& v) {
  auto text = json::Marshal(v);
  return text.ok() ? Reply::Json(200, *text) : Reply::Error(500, "marshal");
}

// The ZIP archive of a folder as `zip -r --symlinks` makes it from its parent.
Reply zipFolder(const fs::path& dir) {
  fs::path p = dir.lexically_normal();
  // A path ending in "/" has an empty filename: "/srv/a/" becomes "/srv/a" here, so that the split
  // into parent and name below works.
  if (!p.has_filename()) p = p.parent_path();
  // Changing to the parent makes the archive's entries start with the folder's own name. If cd
  // fails, zip does not run and the command's exit status reports it.
  std::string cmd = "cd " + ShellQuote(p.parent_path().string()) + " && zip -q -r --symlinks - " +
                    ShellQuote(p.filename().string());
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return Reply::Error(500, "zip did not start");
  // The archive is collected in memory before any reply is made, because success is known only
  // from the exit status that pclose returns.
  std::string out;
  char buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  if (pclose(f) != 0) return Reply::Error(500, "zip failed");
  return Reply::Text(200, std::move(out), "application/zip");
}

}  // namespace

Reply ListFolder(const std::string& root, const std::string& rel) {
  std::error_code ec;
  std::vector<fs::directory_entry> items;
  for (const auto& e : fs::directory_iterator(fs::path(root) / rel, ec)) items.push_back(e);
  // rel may hold ".." or be absolute, in which case the / operator drops the root, so the joined
  // path is what gets checked. An unreadable folder and one outside the root give the same 404.
  if (ec || !inside(root, (fs::path(root) / rel).string())) return Reply::Error(404, "no such folder");
  // Directory iteration has no set order. The entries share one parent, so ordering by path is
  // ordering by name.
  std::sort(items.begin(), items.end());
  treeReply out;
  for (const auto& e : items) {
    // A repository's own folder is not part of its tree.
    if (e.path().filename() == ".git") continue;
    treeEntry t;
    t.Name = e.path().filename().string();
    t.Path = rel.empty() ? t.Name : rel + "/" + t.Name;
    // The type uses git's words for a folder and a file. is_directory follows symbolic links, so a
    // link to a folder is a "tree".
    t.Type = e.is_directory() ? "tree" : "blob";
    out.Entries.push_back(std::move(t));
  }
  return json200(out);
}

void ServeFolder(Daemon& d, const std::string& root, const std::string& prefix) {
  d.Handle(prefix + "api/source/tree", [root](const Request& q) { return ListFolder(root, q.Query("path")); });
  d.Handle("/v1/files/list", [root](const Request& q) {
    // Only the path and the root are filled in: entries stays empty and the disk is not read.
    listReply r;
    r.Path = q.Query("path");
    r.Git.Root = root;
    return json200(r);
  });
  d.Handle("/v1/files/mkdir", [root](const Request& q) {
    pathBody m;
    // Unmarshal's result tests true on failure, here and in the handlers below.
    if (json::Unmarshal(q.body, m)) return Reply::Error(400, "bad body");
    if (!inside(root, m.Path)) return outside();
    if (fs::exists(m.Path)) return Reply::Error(409, "exists");
    std::error_code ec;
    // create_directory makes a single level, so a missing parent ends here as a 500.
    if (!fs::create_directory(m.Path, ec)) return Reply::Error(500, ec.message());
    return Reply::Json(200, R"({"ok":true})");
  });
  d.Handle("/v1/files/rename", [root](const Request& q) {
    renameBody m;
    if (json::Unmarshal(q.body, m)) return Reply::Error(400, "bad body");
    if (!inside(root, m.From) || !inside(root, m.To)) return outside();
    // On POSIX a rename replaces an existing target file without complaint, so the clash has to be
    // found beforehand.
    if (fs::exists(m.To)) return Reply::Error(409, "target exists");
    std::error_code ec;
    fs::rename(m.From, m.To, ec);
    if (ec) return Reply::Error(500, ec.message());
    return Reply::Json(200, R"({"ok":true})");
  });
  d.Handle("/v1/files/delete", [root](const Request& q) {
    deleteBody m;
    if (json::Unmarshal(q.body, m)) return Reply::Error(400, "bad body");
    // The whole list is checked before anything is removed, so one path outside the root leaves
    // the others untouched.
    for (const auto& p : m.Paths)
      if (!inside(root, p)) return outside();
    std::error_code ec;
    for (const auto& p : m.Paths) fs::remove_all(p, ec);
    if (ec) return Reply::Error(500, ec.message());
    return Reply::Json(200, R"({"ok":true})");
  });
  d.Handle("/v1/files/upload", [root](const Request& q) {
    const std::string dir = q.Query("dir"), name = q.Query("name");
    // The name has to be a single path component, otherwise joining it to dir could lead to
    // another folder than the one checked.
    if (!inside(root, dir) || name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
      return outside();
    fs::path target = fs::path(dir) / name;
    // The number goes after the whole name, extension included: if "a.txt" and "a.txt (1)" exist,
    // the body is written to "a.txt (2)".
    for (int n = 1; fs::exists(target); n++) target = fs::path(dir) / (name + " (" + std::to_string(n) + ")");
    std::ofstream out(target, std::ios::binary);
    out << q.body;
    // Writes are buffered, so a full disk may show only at the flush. A failed open also ends
    // here, since the stream keeps its error state.
    if (!out.flush()) return Reply::Error(500, "write failed");
    return Reply::Json(200, R"({"ok":true})");
  });
  d.Handle("/v1/files/download", [root](const Request& q) {
    const std::string p = q.Query("path");
    if (!inside(root, p)) return outside();
    if (fs::is_directory(p)) return zipFolder(p);
    std::ifstream in(p, std::ios::binary);
    if (!in) return Reply::Error(404, "no such file");
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return Reply::Text(200, std::move(body), "application/octet-stream");
  });
}

}  // namespace testkit::daemon
