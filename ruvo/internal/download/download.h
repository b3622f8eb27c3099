// Verified downloads: a file fetched over HTTP is accepted only when its
// SHA-256 matches; transient failures are retried; Cached keeps one verified
// copy per path, shared by processes through a lock file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "ruvo/netproxy/http.h"

namespace ruvo::download {

// A reply other than 200; its message is "GET %s: %s".
struct StatusError {
  std::string URL;
  int Code = 0;
  std::string Status;
};

// A failure while reading a reply body (found with base::As<BodyError>).
struct BodyError {};

// Given the announced length (-1 when unknown), gives a sink for every body
// byte, or an empty function.
using Progress = std::function<std::function<void(const char*, size_t)>(int64_t length)>;

struct Options {
  const netproxy::Client* client = nullptr;  // nullptr: the default client
  netproxy::Headers headers;
  Progress progress;
  base::Clock* clock = nullptr;  // retry waits; nullptr: the real clock
};

// Fetches url into dest (created or truncated) and checks its SHA-256
// (lower-case hex); retries transient failures after 1 s, 2 s and 4 s.
base::Error Get(const base::Context& ctx, const std::string& url, const std::string& sha256,
                const Options& opts, const std::string& dest);

// Like Get, but a file already at dest with the right digest is kept, and the
// fetch goes to a temporary file renamed over dest once verified (mode 0755).
base::Error Cached(const base::Context& ctx, const std::string& url, const std::string& sha256,
                   const Options& opts, const std::string& dest);

// The lower-case hex SHA-256 of a file.
base::Result<std::string> FileSHA256(const std::string& path);

// Takes an exclusive advisory lock on the file (created 0644), calling
// on_wait first when another holder has it. Gives the unlock function.
base::Result<std::function<void()>> Lock(const std::string& path,
                                         std::function<void()> on_wait = nullptr);

// Whether a failed attempt is worth another.
bool Transient(const base::Error& err);

// Called with the destination when Cached must wait for another holder of
// the lock (does nothing unless replaced).
void SetWaitHook(std::function<void(const std::string& dest)> hook);

}  // namespace ruvo::download
