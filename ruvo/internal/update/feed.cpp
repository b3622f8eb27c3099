/*
 * Turns a feed URL into the address of one release's asset by reading the release list of the
 * repository named in the URL. Both resolvers cut the URL with Parts, fetch pages through
 * GetReleases and put a real tag into the result. They choose differently: ResolveFeed takes the
 * first matching stable release in list order, while ResolvePrereleaseFeed compares versions and
 * takes the highest. The interface's base address is process-wide state behind a mutex, so
 * SetReleasesAPI affects the later fetches of both.
 */
#include "ruvo/internal/update/feed.h"

#include <mutex>

#include "base/json/json.h"
#include "base/url/url.h"
#include "ruvo/internal/update/update.h"

namespace ruvo::update {

// The extern declaration in the header gives this const array external linkage; without it the
// name would be local to this file.
const char kFeedWeb[] = "https://github.com/";

namespace {

std::mutex api_mu;
// Hands out a reference to the shared string, so callers hold api_mu for as long as they use it.
std::string& API() {
  static std::string api = "https://api.github.com";
  return api;
}

constexpr int kPageSize = 100;
// With 100 releases to a page, a search looks at no more than 1000 releases.
constexpr int kMaxPages = 10;
constexpr size_t kMaxPage = 64 << 20;
const std::string kPlaceholder = "{version}";

struct Release {
  std::string tag_name;
  bool draft = false;
  bool prerelease = false;
  static constexpr auto JsonMembers() {
    namespace json = base::json;
    return json::Fields("release", json::Field("tag_name", &Release::tag_name),
                        json::Field("draft", &Release::draft), json::Field("prerelease", &Release::prerelease));
  }
};

// The size test comes first because the subtraction would wrap for a string shorter than the
// suffix.
bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The parts after the web address, split at "/" into at most six.
std::optional<std::vector<std::string>> Parts(const std::string& url) {
  if (url.rfind(kFeedWeb, 0) != 0) return std::nullopt;
  // sizeof counts the terminating NUL, hence the minus one.
  std::string rest = url.substr(sizeof kFeedWeb - 1);
  std::vector<std::string> parts;
  // Five cuts at most, so the sixth part keeps any further slashes.
  // "o/n/releases/download/v{version}/m.json" gives o, n, releases, download, v{version} and
  // m.json.
  while (parts.size() < 5) {
    size_t slash = rest.find('/');
    if (slash == std::string::npos) break;
    parts.push_back(rest.substr(0, slash));
    rest = rest.substr(slash + 1);
  }
  parts.push_back(rest);
  return parts;
}

base::Result<std::vector<Release>> GetReleases(const base::Context& ctx, const std::string& repo, int page,
                                               const Fetcher& fetch) {
  std::string url;
  {
    // The lock covers only the copy, so it is not held during the fetch.
    std::lock_guard lk(api_mu);
    url = API();
  }
  url += "/repos/" + repo + "/releases?per_page=" + std::to_string(kPageSize) + "&page=" + std::to_string(page);
  auto body = fetch(ctx, url);
  if (!body) return body.error();
  std::string text;
  std::vector<char> buf(1 << 16);
  while (text.size() < kMaxPage) {
    // The second bound keeps the text from growing past kMaxPage, even on the last read.
    auto n = (*body)->Read(buf.data(), std::min(buf.size(), kMaxPage - text.size()));
    if (!n) return base::Error::WithCause(fmt::format("reading the releases of {}: {}", url, n.error().Message()), n.error());
    if (*n == 0) break;
    text.append(buf.data(), *n);
  }
  std::vector<Release> out;
  if (base::Error e = base::json::Unmarshal(text, out))
    return base::Error::WithCause(fmt::format("reading the releases of {}: {}", url, e.Message()), e);
  return out;
}

// Keeps ErrNoRelease as the cause, so callers can test for it with base::Is although the message
// names the repository and prefix.
base::Error NotFound(const std::string& repo, const std::string& prefix) {
  return base::Error::WithCause(fmt::format("{} in {} tagged {}", ErrNoRelease.Message(), repo, prefix), ErrNoRelease);
}

}  // namespace

void SetReleasesAPI(std::string base) {
  std::lock_guard lk(api_mu);
  // The base must not end in a slash, since GetReleases appends "/repos/" to it.
  API() = std::move(base);
}

base::Result<std::string> ResolveFeed(const base::Context& ctx, const std::string& url, const Fetcher& fetch) {
  // A fixed URL, the "latest" form included, is returned without any fetch.
  if (url.find(kPlaceholder) == std::string::npos) return url;
  auto parts = Parts(url);
  const auto bad = [&] { return base::Errorf("{} is not a feed of GitHub releases", url); };
  // The order matters: parts must exist and number six before they are indexed.
  if (!parts || parts->size() != 6 || (*parts)[2] != "releases" || (*parts)[3] != "download" ||
      !EndsWith((*parts)[4], kPlaceholder))
    return bad();
  auto prefix = base::url::PathUnescape((*parts)[4].substr(0, (*parts)[4].size() - kPlaceholder.size()));
  if (!prefix)
    return base::Error::WithCause(fmt::format("{} is not a feed of GitHub releases: {}", url, prefix.error().Message()),
                                  prefix.error());
  const std::string repo = (*parts)[0] + "/" + (*parts)[1];
  std::optional<std::string> tag;
  for (int page = 1; page <= kMaxPages && !tag; ++page) {
    auto rels = GetReleases(ctx, repo, page, fetch);
    if (!rels) return rels.error();
    for (const Release& r : *rels) {
      // Only the start of the tag is compared, so an empty prefix accepts any tag. With prefix
      // "v", "release-3" is passed over and "v1.8.0" taken, even if a higher version follows.
      if (!r.draft && !r.prerelease && r.tag_name.rfind(*prefix, 0) == 0) {
        tag = r.tag_name;
        break;
      }
    }
    // A page that is not full is the last one, which saves a request for an empty page.
    if (rels->size() < kPageSize) break;
  }
  if (!tag) return NotFound(repo, *prefix);
  std::string from = "/" + base::url::PathEscape(*prefix) + kPlaceholder + "/";
  std::string out = url;
  if (size_t at = out.find(from); at != std::string::npos)
    out.replace(at, from.size(), "/" + base::url::PathEscape(*tag) + "/");
  return out;
}

base::Result<std::string> ResolvePrereleaseFeed(const base::Context& ctx, const std::string& url,
                                                const Fetcher& fetch) {
  auto parts = Parts(url);
  std::optional<std::string> prefix, asset;
  if (parts && parts->size() == 6 && (*parts)[2] == "releases") {
    auto a = base::url::PathUnescape((*parts)[5]);
    if (a) {
      if ((*parts)[3] == "latest" && (*parts)[4] == "download") {
        // The "latest" form names no tag, so tags are assumed to start with "v".
        prefix = "v";
        asset = *a;
      } else if ((*parts)[3] == "download" && EndsWith((*parts)[4], kPlaceholder)) {
        auto p = base::url::PathUnescape((*parts)[4].substr(0, (*parts)[4].size() - kPlaceholder.size()));
        if (p) {
          prefix = *p;
          asset = *a;
        }
      }
    }
  }
  // An unset prefix covers each way the URL failed to match; that is an error only if a
  // placeholder would be left unresolved.
  if (!prefix) {
    if (url.find(kPlaceholder) == std::string::npos) return url;
    return base::Errorf("{} is not a feed of GitHub releases", url);
  }
  const std::string repo = (*parts)[0] + "/" + (*parts)[1];
  std::optional<std::string> best;
  for (int page = 1; page <= kMaxPages; ++page) {
    auto rels = GetReleases(ctx, repo, page, fetch);
    if (!rels) return rels.error();
    bool stable_seen = false;
    for (const Release& r : *rels) {
      if (r.draft || r.tag_name.rfind(*prefix, 0) != 0) continue;
      std::string rest = r.tag_name.substr(prefix->size());
      // What follows the prefix must start with a digit to count as a version: with prefix "v",
      // "v1.0" passes and "vnext" does not.
      if (rest.empty() || rest[0] < '0' || rest[0] > '9') continue;
      if (!r.prerelease) stable_seen = true;
      // Compare sees the tags without their prefix. The strict test keeps the earlier of two equal
      // versions.
      if (!best || Compare(rest, best->substr(prefix->size())) > 0) best = r.tag_name;
    }
    // Checked after the whole page, so a higher version further down the same page still wins.
    // Pages holding only pre-releases lead on to the next one.
    if (stable_seen || rels->size() < kPageSize) break;
  }
  if (!best) return NotFound(repo, *prefix);
  // The asset was unescaped above and is escaped again here, so "my%20m.json" comes out unchanged.
  return std::string(kFeedWeb) + repo + "/releases/download/" + base::url::PathEscape(*best) + "/" +
         base::url::PathEscape(*asset);
}

}  // namespace ruvo::update
