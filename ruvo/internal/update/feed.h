// Update manifests published as release assets on the code host: a feed URL
// with a "{version}" placeholder (or the "latest" download path) is resolved
// through the host's releases interface.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "ruvo/internal/update/stream.h"

namespace ruvo::update {

// Fetches a URL; the caller reads the stream and drops it.
using Fetcher =
    std::function<base::Result<std::unique_ptr<Reader>>(const base::Context&, const std::string& url)>;

inline const base::Error ErrNoRelease = base::Error::New("no release is published");

// The host's web address ("https://" + host + "/").
extern const char kFeedWeb[];
// The releases interface's base address (tests point it elsewhere).
void SetReleasesAPI(std::string base);

// The feed URL for stable releases.
base::Result<std::string> ResolveFeed(const base::Context& ctx, const std::string& url, const Fetcher& fetch);
// The feed URL for the newest release of any kind.
base::Result<std::string> ResolvePrereleaseFeed(const base::Context& ctx, const std::string& url,
                                                const Fetcher& fetch);

}  // namespace ruvo::update
