// Downloads of a host address into a local file that appears only whole.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "internal/gateway/http.h"

namespace nadro::gateway {

// Time allowed for the reply's head, and then between two pieces of its body.
inline constexpr std::chrono::seconds kDownloadHeadLimit{60}, kDownloadIdleLimit{60};

// GETs url through client and hands the body to sink in order. onHead gets
// the declared body length (-1 for none) once, before the first piece. A
// status outside 200 to 299 gives an ActionError with the status, the reply's
// own message and "errors.filesFailedStatus". Besides ctx, the download
// fails when the head takes longer than kDownloadHeadLimit or the body stalls
// for kDownloadIdleLimit, measured on clock.
base::Error StreamDownload(HttpClient& client, const base::Context& ctx, const std::string& url,
                           const std::function<base::Error(int64_t length)>& onHead,
                           const std::function<base::Error(std::string_view piece)>& sink,
                           base::Clock& clock = base::RealClock());

// GETs url through client and writes the body into dest. The body goes into a
// new file beside dest (permissions 0666 before the process's mask) that is
// renamed over dest once the whole body is in; on any failure dest is left as
// it was and the new file removed. Failures as StreamDownload's.
base::Error DownloadToFile(HttpClient& client, const base::Context& ctx, const std::string& url,
                           const std::string& dest, base::Clock& clock = base::RealClock());

}  // namespace nadro::gateway
