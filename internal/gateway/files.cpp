#include "internal/gateway/files.h"

#include "base/url/url.h"
#include "hook/gatewayapi/gatewayapi.h"

namespace nadro::gateway {

namespace api = hook::gatewayapi;
using base::url::QueryEscape;
using std::chrono::seconds;

std::string JoinPath(std::string_view folder, std::string_view name) {
  if (name.empty()) return std::string(folder);
  if (!folder.empty() && folder.back() == '/') return std::string(folder) + std::string(name);
  return std::string(folder) + "/" + std::string(name);
}

std::string trimTrailingSlashes(std::string_view path) {
  if (path.size() < 2) return std::string(path);
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // A path of slashes only keeps one (the root).
  return std::string(path);
}

std::string ParentPath(std::string_view path) {
  std::string p = trimTrailingSlashes(path);
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

std::vector<std::string> splitNonEmpty(std::string_view path) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t s = path.find('/', start);
    if (s == std::string_view::npos) s = path.size();
    if (s > start) out.emplace_back(path.substr(start, s - start));
    start = s + 1;
  }
  return out;
}

std::string LexicalRepoRoot(std::string_view path, std::string_view root) {
  std::string P = trimTrailingSlashes(path);
  if (root.empty()) return P;
  std::string R = trimTrailingSlashes(root);
  if (P == R || P.rfind(R + "/", 0) == 0) return R;
  std::vector<std::string> p = splitNonEmpty(P), r = splitNonEmpty(R);
  size_t m = r.size();
  long best_i = -1;
  size_t best = 0;
  for (long i = static_cast<long>(p.size()) - 1; i >= 0; i--) {
    size_t j = 0;
    while (j < m && i - static_cast<long>(j) >= 0 && p[static_cast<size_t>(i) - j] == r[m - 1 - j]) j++;
    // Ties go to the position nearer the start: later (smaller) i wins.
    if (j > 0 && j >= best) {
      best = j;
      best_i = i;
    }
  }
  if (best_i < 0) return P;
  std::string out;
  for (long k = 0; k <= best_i; k++) out += "/" + p[static_cast<size_t>(k)];
  return out;
}

bool ValidFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string FilesDownloadURL(const Client& c, const std::string& path) {
  return c.BaseURL() + "/v1/files/download?path=" + QueryEscape(path);
}

std::string TranscriptBlobURL(const Client& c, const std::string& source, const std::string& sessionID,
                              ImageRef ref, const std::string& agent) {
  std::string u = c.BaseURL() + "/v1/transcripts/blob?session=" + QueryEscape(sessionID) +
                  "&line=" + std::to_string(ref.Line) + "&block=" + std::to_string(ref.Block) +
                  "&source=" + QueryEscape(source);
  if (!agent.empty()) u += "&agent=" + QueryEscape(agent);
  return u;
}

std::string TranscriptFileURL(const Client& c, const std::string& path) {
  return c.BaseURL() + "/v1/transcripts/file?path=" + QueryEscape(path);
}

std::string TranscriptV2SocketURL(const Client& c, const std::string& sessionID, const std::string& source,
                                  const std::string& agent) {
  std::string u = c.WSBaseURL() + "/v2/transcripts?session=" + QueryEscape(sessionID) + "&source=" + QueryEscape(source);
  if (!agent.empty()) u += "&agent=" + QueryEscape(agent);
  return u;
}

std::string TranscriptSocketURL(const Client& c, const std::string& sessionID, const std::string& source,
                                const std::string& agent) {
  std::string u = c.WSBaseURL() + "/v1/transcripts?session=" + QueryEscape(sessionID) + "&source=" + QueryEscape(source);
  if (!agent.empty()) u += "&agent=" + QueryEscape(agent);
  else if (source == "claude" || source == "qoder" || source == "omo") u += "&subagents=1";
  return u;
}

std::string EventsSocketURL(const Client& c) { return c.WSBaseURL() + "/events"; }

std::optional<std::string> FilesRoot(const Client& c, const base::Context& ctx, const std::string& folder) {
  base::Result<Reply> r = c.do_(ctx, seconds(8), "GET", "/v1/files/list", {{"path", {folder}}}, "", Body::None());
  if (!r.ok() || !r->ok()) return std::nullopt;
  api::FilesListResult res;
  if (base::json::Unmarshal(r->body, res)) return std::nullopt;
  std::string root;
  if (res.Git) root = res.Git->Root;
  return LexicalRepoRoot(folder, root);
}

namespace {
template <class T>
base::Error filesPost(const Client& c, const base::Context& ctx, const std::string& op, const T& body) {
  base::Result<Reply> r = c.do_(ctx, seconds(30), "POST", "/v1/files/" + op, {}, "application/json", Body::Json(body));
  if (!r.ok()) return unreachable();
  if (r->ok()) return {};
  return failed(r->status, r->body, "errors.filesFailedStatus");
}
}  // namespace

base::Error RenameHostFile(const Client& c, const base::Context& ctx, const std::string& from, const std::string& to) {
  return filesPost(c, ctx, "rename", api::FilesRenameRequest{from, to});
}
base::Error MkdirHostDir(const Client& c, const base::Context& ctx, const std::string& path) {
  return filesPost(c, ctx, "mkdir", api::FilesMkdirRequest{path});
}
base::Error DeleteHostFiles(const Client& c, const base::Context& ctx, const std::vector<std::string>& paths) {
  api::FilesDeleteRequest req;
  req.Paths = paths;
  return filesPost(c, ctx, "delete", req);
}
base::Error UploadHostFile(const Client& c, const base::Context& ctx, const std::string& dir, const std::string& name,
                           const std::string& contentType, ByteReader reader, int64_t length) {
  Query q{{"dir", {dir}}, {"name", {name}}, {"conflict", {"rename"}}};
  std::optional<uint64_t> len;
  if (length >= 0) len = static_cast<uint64_t>(length);
  base::Result<Reply> r = c.do_(ctx, UploadTimeout(length), "POST", "/v1/files/upload", q,
                                contentType.empty() ? "application/octet-stream" : contentType,
                                Body::Stream(std::move(reader), len));
  if (!r.ok()) return unreachable();
  if (r->ok()) return {};
  return failed(r->status, r->body, "errors.filesFailedStatus");
}

}  // namespace nadro::gateway
