#include "internal/gateway/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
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

base::Error StreamDownload(HttpClient& client, const base::Context& ctx, const std::string& url,
                           const std::function<base::Error(int64_t)>& onHead,
                           const std::function<base::Error(std::string_view)>& sink, base::Clock& clock) {
  // The watchdog ends the request when the head or the next piece is late.
  auto [dctx, stop] = base::WithCancelCause(ctx);
  base::ScopeExit release([stop = stop] { stop(base::Canceled); });
  base::Timers timers(clock);
  auto headLate = [] { return base::Error::New("no reply within " + std::to_string(kDownloadHeadLimit.count()) + " s"); };
  base::Timer watchdog = timers.AfterFunc(kDownloadHeadLimit, [stop = stop, headLate] { stop(headLate()); });
  auto late = [&] {
    return dctx.Done() && !ctx.Done() && !base::Is(dctx.Cause(), base::Canceled) ? dctx.Cause() : base::Error();
  };

  HttpRequest req;
  req.url = url;
  base::Error e = client.Stream(dctx, req, [&](const HttpResponse& head, const ByteReader& body) -> base::Error {
    if (!watchdog.Stop()) return headLate();  // it fired: the context is ending
    watchdog = timers.AfterFunc(kDownloadIdleLimit, [stop = stop] {
      stop(base::Error::New("no data for " + std::to_string(kDownloadIdleLimit.count()) + " s"));
    });
    std::vector<char> buf(256 * 1024);
    // Reads the body piece by piece into each, at most limit bytes.
    auto read = [&](size_t limit, const std::function<base::Error(std::string_view)>& each) -> base::Error {
      for (size_t total = 0; total < limit;) {
        base::Result<size_t> n = body(buf.data(), std::min(buf.size(), limit - total));
        if (!n.ok()) return n.error();
        if (*n == 0) break;
        // The idle limit starts again when bytes arrive, before anyone can
        // see them written.
        watchdog.Reset(kDownloadIdleLimit);
        total += *n;
        if (base::Error err = each(std::string_view(buf.data(), *n))) return err;
      }
      return {};
    };
    if (head.status < 200 || head.status > 299) {
      // The daemon explains a refusal in a short JSON body.
      std::string text;
      read(64 * 1024, [&](std::string_view piece) {
        text.append(piece);
        return base::Error();
      });
      return failed(head.status, text, "errors.filesFailedStatus");
    }
    int64_t length = head.content_length && *head.content_length <= uint64_t(INT64_MAX)
                         ? static_cast<int64_t>(*head.content_length)
                         : -1;
    if (base::Error err = onHead(length)) return err;
    if (base::Error err = read(SIZE_MAX, sink)) return err;
    watchdog.Stop();
    return {};
  });
  timers.Close();
  if (e)
    if (base::Error why = late()) return why;
  return e;
}

base::Error DownloadToFile(HttpClient& client, const base::Context& ctx, const std::string& url,
                           const std::string& dest, base::Clock& clock) {
  std::string tmp;
  int fd = -1;
  base::ScopeExit cleanup([&] {
    if (fd >= 0) ::close(fd);
    if (!tmp.empty()) ::unlink(tmp.c_str());
  });
  base::Error e = StreamDownload(
      client, ctx, url,
      [&](int64_t) -> base::Error {
        auto created = createBeside(dest);
        if (!created.ok()) return created.error();
        std::tie(tmp, fd) = *created;
        return {};
      },
      [&](std::string_view piece) -> base::Error {
        while (!piece.empty()) {
          ssize_t w = ::write(fd, piece.data(), piece.size());
          if (w < 0 && errno == EINTR) continue;
          if (w < 0) return errnoError("write", tmp, errno);
          piece.remove_prefix(static_cast<size_t>(w));
        }
        return {};
      },
      clock);
  if (e) return e;
  const int closing = fd;
  fd = -1;
  if (::close(closing) != 0) return errnoError("close", tmp, errno);
  if (::rename(tmp.c_str(), dest.c_str()) != 0) return errnoError("rename", tmp, errno);
  tmp.clear();
  return {};
}

}  // namespace nadro::gateway
