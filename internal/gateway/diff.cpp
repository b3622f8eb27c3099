#include "internal/gateway/diff.h"

#include <algorithm>
#include <cstring>

namespace nadro::gateway {

DiffCounts CountDiffLines(std::string_view patch) {
  DiffCounts c;
  bool in_hunk = false;
  size_t start = 0;
  while (start <= patch.size()) {
    size_t nl = patch.find('\n', start);
    std::string_view line = patch.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (line.rfind("@@", 0) == 0) {
      in_hunk = true;
    } else if (line.rfind("diff ", 0) == 0) {
      // A new file's header starts: its "---"/"+++" lines are not content.
      in_hunk = false;
    } else if (in_hunk && !line.empty()) {
      if (line[0] == '+') c.Add++;
      else if (line[0] == '-') c.Del++;
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return c;
}

}  // namespace nadro::gateway

#include "base/url/url.h"
#include "hook/gatewayapi/gatewayapi.h"

namespace nadro::gateway {

const base::Error EndOfFile = base::Error::New("EOF");

DiffApp NewDiffApp(std::string url, bool git, std::shared_ptr<const Client> c) {
  return DiffApp{std::move(url), git, std::move(c)};
}

base::Result<DiffApp> StartDiff(const Client& c, const base::Context& ctx, const std::string& folder) {
  hook::gatewayapi::DiffStartRequest req;
  req.Cwd = folder;
  base::Result<Reply> r =
      c.do_(ctx, std::chrono::seconds(8), "POST", "/v1/diff/start", {}, "application/json", Body::Json(req));
  if (!r.ok()) return unreachable();
  if (!r->ok()) return failed(r->status, r->body, "errors.diffStartFailed");
  struct Started {
    std::string url;
    std::optional<bool> git;
    static constexpr auto JsonMembers() {
      return base::json::Fields("diffStart", base::json::Field("url", &Started::url),
                                base::json::Field("git", &Started::git));
    }
  } s;
  (void)base::json::Unmarshal(r->body, s);
  // Only a path on this host: "//other" or "http://other" would move the
  // client's requests elsewhere.
  if (s.url.empty()) return keyed(r->status, "errors.diffStartNoUrl");
  if (s.url[0] != '/' || (s.url.size() > 1 && (s.url[1] == '/' || s.url[1] == '\\')))
    return failed(r->status, "", "errors.diffStartFailed");
  return NewDiffApp(c.BaseURL() + s.url, s.git.value_or(true), std::make_shared<const Client>(c));
}

std::string DiffApp::SourceRawURL(const std::string& path, int64_t version) const {
  base::url::Values v;
  v.Set("path", path);
  if (version != 0) v.Set("v", std::to_string(version));
  return URL + "api/source/raw?" + v.Encode();
}

base::Result<RawFile> DiffApp::OpenRaw(const base::Context& ctx, const std::string& path, int64_t version) const {
  std::string u = SourceRawURL(path, version);
  HttpRequest req;
  req.method = "HEAD";
  req.url = u;
  auto http = c->http();
  base::Result<HttpResponse> r = http->Do(ctx, req, 0);
  if (!r.ok()) return r.error();
  if (r->status < 200 || r->status > 299) return MakeStatusError(r->status, "");
  if (!r->content_length) return base::Error::New("gateway: raw file without a length");
  if (*r->content_length > static_cast<uint64_t>(INT64_MAX)) return base::Error::New("gateway: raw file without a length");
  return RawFile{u, static_cast<int64_t>(*r->content_length), r->Get("Content-Type"), http};
}

std::pair<size_t, base::Error> RawFile::ReadAt(char* buf, size_t len, int64_t offset) const {
  if (offset < 0) return {0, base::Error::New("gateway: negative offset")};
  if (offset >= Size) return {0, EndOfFile};
  if (len == 0) return {0, {}};
  int64_t want = static_cast<int64_t>(std::min<uint64_t>(len, static_cast<uint64_t>(Size - offset)));
  int64_t end = offset + want;
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), std::chrono::seconds(30));
  HttpRequest req;
  req.url = URL;
  req.headers.push_back({"Range", "bytes=" + std::to_string(offset) + "-" + std::to_string(end - 1)});
  base::Result<HttpResponse> r = client->Do(ctx, req, static_cast<uint64_t>(want));
  cancel();
  if (!r.ok()) return {0, r.error()};
  if (r->status != 206) return {0, MakeStatusError(r->status, "")};
  if (r->body.size() < static_cast<size_t>(want)) {
    memcpy(buf, r->body.data(), r->body.size());
    return {r->body.size(), base::Error::New("unexpected EOF")};
  }
  memcpy(buf, r->body.data(), static_cast<size_t>(want));
  if (static_cast<size_t>(want) < len) return {static_cast<size_t>(want), EndOfFile};
  return {static_cast<size_t>(want), {}};
}

base::Error RawFile::CopyTo(const base::Context& ctx, std::string& out) const {
  HttpRequest req;
  req.url = URL;
  base::Result<HttpResponse> r = client->Do(ctx, req, UINT64_MAX);
  if (!r.ok()) return r.error();
  if (r->status < 200 || r->status > 299) return MakeStatusError(r->status, "");
  out += r->body;
  return {};
}

}  // namespace nadro::gateway
