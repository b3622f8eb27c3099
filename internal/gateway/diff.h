// Diff helpers of the gateway client.
#pragma once

#include <string_view>
#include <utility>

namespace nadro::gateway {

struct DiffCounts {
  int Add = 0;
  int Del = 0;
};

// Added and deleted lines of a unified diff. Only lines inside hunks (after
// the first "@@" line) count, so "+++"/"---" file headers are skipped while
// an added "++i;" or a removed "-- comment" is counted.
DiffCounts CountDiffLines(std::string_view patch);

}  // namespace nadro::gateway

#include <cstdint>
#include <memory>
#include <string>

#include "internal/gateway/client.h"

namespace nadro::gateway {

// A ranged reader of one raw source file of the diff viewer.
struct RawFile {
  std::string URL;
  int64_t Size = 0;
  std::string ContentType;
  std::shared_ptr<HttpClient> client;

  // Random-access read: bytes read, and EOF (the error EndOfFile) when the
  // read reached the end of the file.
  std::pair<size_t, base::Error> ReadAt(char* buf, size_t len, int64_t offset) const;
  // The whole file into out.
  base::Error CopyTo(const base::Context& ctx, std::string& out) const;
};

extern const base::Error EndOfFile;

struct DiffApp {
  std::string URL;
  bool Git = true;
  std::shared_ptr<const Client> c;

  std::string SourceRawURL(const std::string& path, int64_t version) const;
  base::Result<RawFile> OpenRaw(const base::Context& ctx, const std::string& path, int64_t version) const;
};

DiffApp NewDiffApp(std::string url, bool git, std::shared_ptr<const Client> c);

// Starts the diff viewer for a folder. The daemon's "url" must be a path
// beginning with "/", so the viewer stays on the client's own host.
base::Result<DiffApp> StartDiff(const Client& c, const base::Context& ctx, const std::string& folder);

}  // namespace nadro::gateway
