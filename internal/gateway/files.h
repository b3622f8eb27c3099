// Host file requests, host path helpers and transcript/event addresses.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/gateway/client.h"

namespace nadro::gateway {

struct ImageRef {
  int64_t Line = 0;
  int64_t Block = 0;
};

std::string JoinPath(std::string_view folder, std::string_view name);
std::string ParentPath(std::string_view path);
std::vector<std::string> splitNonEmpty(std::string_view path);
std::string trimTrailingSlashes(std::string_view path);
std::string LexicalRepoRoot(std::string_view path, std::string_view root);
bool ValidFileName(std::string_view name);

std::string FilesDownloadURL(const Client& c, const std::string& path);
std::string TranscriptBlobURL(const Client& c, const std::string& source, const std::string& sessionID,
                              ImageRef ref, const std::string& agent);
std::string TranscriptFileURL(const Client& c, const std::string& path);
std::string TranscriptV2SocketURL(const Client& c, const std::string& sessionID, const std::string& source,
                                  const std::string& agent);
std::string TranscriptSocketURL(const Client& c, const std::string& sessionID, const std::string& source,
                                const std::string& agent);
std::string EventsSocketURL(const Client& c);

// The browser root for a folder, or nullopt on any failure.
std::optional<std::string> FilesRoot(const Client& c, const base::Context& ctx, const std::string& folder);
base::Error RenameHostFile(const Client& c, const base::Context& ctx, const std::string& from,
                           const std::string& to);
base::Error MkdirHostDir(const Client& c, const base::Context& ctx, const std::string& path);
base::Error DeleteHostFiles(const Client& c, const base::Context& ctx, const std::vector<std::string>& paths);
base::Error UploadHostFile(const Client& c, const base::Context& ctx, const std::string& dir,
                           const std::string& name, const std::string& contentType, ByteReader r,
                           int64_t length);

}  // namespace nadro::gateway
