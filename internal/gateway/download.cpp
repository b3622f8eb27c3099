#include "internal/gateway/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include "base/scope_exit.h"
#include "base/timers.h"
#include "internal/gateway/actions.h"

namespace nadro::gateway {

namespace {

base::Error errnoError(const std::string& what, const std::string& path, int err) {
  return base::Error::New(what + " " + path + ": " + std::strerror(err));
}

// A new file beside dest, created exclusively: name and descriptor.
base::Result<std::pair<std::string, int>> createBeside(const std::string& dest) {
  const std::filesystem::path p(dest);
  const std::string dir = p.has_parent_path() ? p.parent_path().string() + "/" : "";
  std::random_device rd;
  for (int attempt = 0; attempt < 100; attempt++) {
    char suffix[16];
    snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(rd()));
    std::string tmp = dir + "." + p.filename().string() + "." + suffix + ".part";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return std::make_pair(std::move(tmp), fd);
    if (errno != EEXIST) return errnoError("open", tmp, errno);
  }
  return base::Error::New("open " + dest + ": no free temporary name");
}

}  // namespace

base::Error DownloadToFile(HttpClient& client, const base::Context& ctx, const std::string& url,
                           const std::string& dest, base::Clock& clock) {
  // The watchdog ends the request when the head or the next piece is late.
  auto [dctx, stop] = base::WithCancelCause(ctx);
  base::ScopeExit release([stop = stop] { stop(base::Canceled); });
  base::Timers timers(clock);
  auto headLate = [] { return base::Error::New("no reply within " + std::to_string(kDownloadHeadLimit.count()) + " s"); };
  base::Timer watchdog = timers.AfterFunc(kDownloadHeadLimit, [stop = stop, headLate] { stop(headLate()); });
  auto late = [&] {
    return dctx.Done() && !ctx.Done() && !base::Is(dctx.Cause(), base::Canceled) ? dctx.Cause() : base::Error();
  };

  std::string tmp;
  int fd = -1;
  base::ScopeExit cleanup([&] {
    if (fd >= 0) ::close(fd);
    if (!tmp.empty()) ::unlink(tmp.c_str());
  });
  HttpRequest req;
  req.url = url;
  base::Error e = client.Stream(dctx, req, [&](const HttpResponse& head, const ByteReader& body) -> base::Error {
    if (head.status < 200 || head.status > 299) {
      ActionError ae;
      ae.Status = head.status;
      ae.Key = "errors.filesFailedStatus";
      ae.Params["status"] = std::to_string(head.status);
      return MakeActionError(std::move(ae));
    }
    auto created = createBeside(dest);
    if (!created.ok()) return created.error();
    std::tie(tmp, fd) = *created;
    std::vector<char> buf(256 * 1024);
    if (!watchdog.Stop()) return headLate();  // it fired: the context is ending
    watchdog = timers.AfterFunc(kDownloadIdleLimit, [stop = stop] {
      stop(base::Error::New("no data for " + std::to_string(kDownloadIdleLimit.count()) + " s"));
    });
    for (;;) {
      watchdog.Reset(kDownloadIdleLimit);
      base::Result<size_t> n = body(buf.data(), buf.size());
      if (!n.ok()) return n.error();
      if (*n == 0) break;
      for (size_t off = 0; off < *n;) {
        ssize_t w = ::write(fd, buf.data() + off, *n - off);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return errnoError("write", tmp, errno);
        off += static_cast<size_t>(w);
      }
    }
    watchdog.Stop();
    const int closing = fd;
    fd = -1;
    if (::close(closing) != 0) return errnoError("close", tmp, errno);
    if (::rename(tmp.c_str(), dest.c_str()) != 0) return errnoError("rename", tmp, errno);
    tmp.clear();
    return {};
  });
  timers.Close();
  if (e)
    if (base::Error why = late()) return why;
  return e;
}

}  // namespace nadro::gateway
