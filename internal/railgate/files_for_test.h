// A loopback daemon serving a real folder: its diff viewer lists it and the
// file endpoints create, rename, delete, receive and send its files.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "hook/gatewayapi/gatewayapi.h"
#include "testing/daemon/daemon.h"

namespace nadro::railgate {

// The diff viewer's listing of the folder rel under root, sorted by name;
// a 404 when it cannot be read.
inline testkit::daemon::Reply listFolder(const std::string& root, const std::string& rel) {
  std::vector<hook::gatewayapi::SourceTreeEntry> out;
  std::error_code ec;
  std::vector<std::filesystem::directory_entry> items;
  // With ec given, a folder that cannot be opened yields the end iterator instead of an exception.
  // The loop then has no turns and the check after it answers 404.
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(root) / rel, ec)) items.push_back(e);
  if (ec) return testkit::daemon::Reply::Error(404, "no such folder");
  // A directory iterator promises no order. Entries compare by path, and as they share a parent
  // this sorts them by name.
  std::sort(items.begin(), items.end());
  for (const auto& e : items) {
    hook::gatewayapi::SourceTreeEntry s;
    s.Name = e.path().filename().string();
    // Paths are relative to root: a.c in the folder src becomes "src/a.c", and at the top just
    // "a.c".
    s.Path = rel.empty() ? s.Name : rel + "/" + s.Name;
    s.Type = e.is_directory() ? "tree" : "blob";
    out.push_back(s);
  }
  struct reply {
    std::vector<hook::gatewayapi::SourceTreeEntry> entries;
    static constexpr auto JsonMembers() {
      return base::json::Fields("reply", base::json::Field("entries", &reply::entries));
    }
  };
  return testkit::daemon::Reply::Json(200, *base::json::Marshal(reply{out}));
}

// The daemon's file endpoints and diff viewer over the folder root.
inline void serveFolder(testkit::daemon::Daemon& d, const std::filesystem::path& root) {
  // The handlers run after this function has returned, so they keep a copy of the path. The
  // endpoints from mkdir on use the request's paths as given, without putting root in front, so a
  // test passes full paths.
  std::string r = root.string();
  d.Handle("/diff/1/api/source/tree", [r](const testkit::daemon::Request& q) { return listFolder(r, q.Query("path")); });
  d.Handle("/v1/files/list", [r](const testkit::daemon::Request& q) {
    // entries stays empty; what this answer tells is the root, and the listing itself comes from
    // the handler above.
    return testkit::daemon::Reply::Json(200, "{\"path\":\"" + q.Query("path") + "\",\"entries\":[],\"git\":{\"root\":\"" + r + "\"}}");
  });
  d.Handle("/v1/files/mkdir", [](const testkit::daemon::Request& q) {
    hook::gatewayapi::FilesMkdirRequest m;
    // Unmarshal returns an error, so a true value means the body could not be read.
    if (base::json::Unmarshal(q.body, m)) return testkit::daemon::Reply::Error(400, "bad body");
    if (std::filesystem::exists(m.Path)) return testkit::daemon::Reply::Error(409, "exists");
    std::error_code ec;
    // Makes one level only: a missing parent folder ends in the 500.
    if (!std::filesystem::create_directory(m.Path, ec)) return testkit::daemon::Reply::Error(500, ec.message());
    return testkit::daemon::Reply::Json(200, R"({"ok":true})");
  });
  d.Handle("/v1/files/rename", [](const testkit::daemon::Request& q) {
    hook::gatewayapi::FilesRenameRequest m;
    if (base::json::Unmarshal(q.body, m)) return testkit::daemon::Reply::Error(400, "bad body");
    // Checked first because a rename may silently replace an existing file.
    if (std::filesystem::exists(m.To)) return testkit::daemon::Reply::Error(409, "target exists");
    std::error_code ec;
    std::filesystem::rename(m.From, m.To, ec);
    if (ec) return testkit::daemon::Reply::Error(500, ec.message());
    return testkit::daemon::Reply::Json(200, R"({"ok":true})");
  });
  d.Handle("/v1/files/delete", [](const testkit::daemon::Request& q) {
    hook::gatewayapi::FilesDeleteRequest m;
    if (base::json::Unmarshal(q.body, m)) return testkit::daemon::Reply::Error(400, "bad body");
    // Folders go with their contents, and a path that does not exist is no error, so deleting
    // twice also answers ok.
    for (const auto& p : m.Paths) std::filesystem::remove_all(p);
    return testkit::daemon::Reply::Json(200, R"({"ok":true})");
  });
  d.Handle("/v1/files/upload", [](const testkit::daemon::Request& q) {
    std::filesystem::path target = std::filesystem::path(q.Query("dir")) / q.Query("name");
    // A taken name gets a number after its extension: a second a.txt is stored as "a.txt (1)", a
    // third as "a.txt (2)".
    for (int n = 1; std::filesystem::exists(target); n++)
      target = std::filesystem::path(q.Query("dir")) / (q.Query("name") + " (" + std::to_string(n) + ")");
    // The unnamed stream closes at the end of this statement, so the file is complete before the
    // reply is made.
    std::ofstream(target, std::ios::binary) << q.body;
    return testkit::daemon::Reply::Json(200, R"({"ok":true})");
  });
  d.Handle("/v1/files/download", [](const testkit::daemon::Request& q) {
    std::ifstream in(q.Query("path"), std::ios::binary);
    if (!in) return testkit::daemon::Reply::Error(404, "no such file");
    // The extra parentheses keep this from being parsed as a function declaration.
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return testkit::daemon::Reply::Text(200, body, "application/octet-stream");
  });
}

}  // namespace nadro::railgate
