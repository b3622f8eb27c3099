/*
 * Downloads a version of a remote file under a temporary name and renames it into place once
 * complete. A fetch gets the folder, asks for the raw address and length, streams the body and
 * hands the file to keep, which also evicts. The lock guards the folder, the list and the closed
 * flag but is not held during requests, so the cache may close in the middle of a download.
 */
#include "internal/app/mediacache.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "internal/gateway/client.h"
#include "internal/gateway/http.h"

namespace nadro::app {

const base::Error ErrMediaCacheClosed = base::Error::New("media cache closed");

namespace {

// Reads errno, so call it straight after the failed call, before anything else can change it.
base::Error sysError(const std::string& what) { return base::Error::New(what + ": " + std::strerror(errno)); }

// An explicit root wins, then a TMPDIR that is set and not empty, then /tmp.
std::string tempRoot(const std::string& root) {
  if (!root.empty()) return root;
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

// The player page the web pane writes beside a video.
std::string playerPage(const std::string& file) {
  // "/d/ab.mp4" gives "/d/.ab.mp4.nadro.html". Eviction relies on this name matching the page's.
  std::filesystem::path p(file);
  return (p.parent_path() / ("." + p.filename().string() + ".nadro.html")).string();
}

}  // namespace

std::string mediaName(const std::string& rawURL, const std::string& path) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(rawURL.data()), rawURL.size(), digest);
  static const char hex[] = "0123456789abcdef";
  std::string name;
  for (int i = 0; i < 8; ++i) {
    // High half first: the byte 0xba becomes "b", then "a".
    name += hex[digest[i] >> 4];
    name += hex[digest[i] & 15];
  }
  size_t slash = path.rfind('/');
  // Cut at the last slash first, so the dot in "dir.d/file" doesn't count as an extension.
  std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  if (size_t dot = last.rfind('.'); dot != std::string::npos) name += last.substr(dot);
  return name;
}

base::Result<std::string> mediaCache::ensureDir() {
  std::lock_guard l(mu);
  if (closed) return ErrMediaCacheClosed;
  if (dir.empty()) {
    // mkdtemp makes the folder 0700, so no other account reads the files or
    // plants links in it.
    std::string tmpl = tempRoot(root) + "/nadro-desk-media-XXXXXX";
    // Mkdtemp fills in the name in place. The folder is remembered only on success, so a later
    // call tries again after a failure.
    if (!mkdtemp(tmpl.data())) return sysError("media cache");
    dir = tmpl;
  }
  return dir;
}

base::Error mediaCache::keep(const std::string& tmp, const std::string& final) {
  std::lock_guard l(mu);
  // Checked again because close may have run since ensureDir.
  if (closed) return ErrMediaCacheClosed;
  // Both names lie in the same folder, so the rename is atomic and the final path never holds a
  // partial file.
  if (::rename(tmp.c_str(), final.c_str()) != 0) return sysError("media cache: rename");
  // Two fetches of one version may both finish: the second replaces the
  // first's file, and the path stays listed once.
  if (std::find(files.begin(), files.end(), final) == files.end()) files.push_back(final);
  while (files.size() > kMediaKept) {
    // Removal errors are ignored; the path leaves the list either way.
    std::error_code ec;
    std::filesystem::remove(files.front(), ec);
    std::filesystem::remove(playerPage(files.front()), ec);
    files.erase(files.begin());
  }
  return {};
}

void mediaCache::close() {
  std::lock_guard l(mu);
  closed = true;
  // A second close, such as the destructor's, finds no folder and does nothing.
  if (!dir.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    dir.clear();
    files.clear();
  }
}

std::vector<std::string> mediaCache::kept() const {
  std::lock_guard l(mu);
  return files;
}

base::Result<std::string> mediaCache::fetch(const base::Context& ctx, const gateway::DiffApp& h,
                                            const std::string& path, int64_t version) {
  base::Result<std::string> d = ensureDir();
  if (!d.ok()) return d.error();
  base::Result<gateway::RawFile> raw = h.OpenRaw(ctx, path, version);
  if (!raw.ok()) return raw.error();
  const std::string final = *d + "/" + mediaName(raw->URL, path);
  // A hit does not move the file in the eviction order.
  if (::access(final.c_str(), F_OK) == 0) return final;

  std::string tmp = *d + "/download-XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) return sysError("media cache: temporary file");
  // The body goes straight into the file as it arrives.
  uint64_t written = 0;
  gateway::HttpRequest req;
  req.url = raw->URL;
  base::Error err = gateway::StreamTo(
      *raw->client, ctx, req,
      [](const gateway::HttpResponse& head) -> base::Error {
        // Keeps the body of an error reply from being stored as the file.
        if (head.status < 200 || head.status > 299) return gateway::MakeStatusError(head.status, "");
        return {};
      },
      [fd, &written](std::string_view data) -> base::Error {
        while (!data.empty()) {
          // One write may take less than asked: if 4 of 10 bytes go, the loop continues with the
          // other 6.
          ssize_t n = ::write(fd, data.data(), data.size());
          if (n < 0) {
            if (errno == EINTR) continue;
            return sysError("media cache: write");
          }
          written += uint64_t(n);
          data.remove_prefix(size_t(n));
        }
        return {};
      });
  // A body shorter (or longer) than the length the daemon announced is not
  // the file: it is never kept as if it were.
  if (!err && written != uint64_t(raw->Size))
    err = base::Error::New("media cache: got " + std::to_string(written) + " of " + std::to_string(raw->Size) +
                           " bytes");
  // Closed on failure too, so the descriptor doesn't leak; an earlier error takes precedence over
  // this one.
  const bool closeFailed = ::close(fd) != 0;
  if (!err && closeFailed) err = sysError("media cache: close");
  if (!err) err = keep(tmp, final);
  if (err) {
    ::unlink(tmp.c_str());
    return err;
  }
  return final;
}

}  // namespace nadro::app
