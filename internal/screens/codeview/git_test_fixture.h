// A diff session answering as the host does, from git show and git diff on
// a repository the test owns.
#pragma once

#include <fstream>
#include <mutex>
#include <sstream>

#include "base/json/json.h"
#include "internal/screens/codeview/review.h"
#include "testing/daemon/gitdiff.h"

namespace nadro::codeview {

// Answers State through the git host and SourceBlob straight from the files on disk, so a test
// changes what a view sees by writing files or running git, then calls event to tell the listener.
// One listener is held at a time; a later subscription replaces it.
class gitSession final : public DiffSession {
 public:
  // host is built from daemon and dir, so both must stay declared before it. this->dir is needed
  // because the parameter has already been moved from.
  explicit gitSession(std::string dir, int64_t limit = 1 << 20)
      : dir(std::move(dir)), host(daemon, "/diff/git/", this->dir, limit) {}
  std::string dir;
  // The diff viewer's answers, as the host daemon builds them from git.
  testkit::daemon::Daemon daemon;
  testkit::daemon::GitDiff host;
  std::function<void(std::string)> listener;
  std::mutex mu;

  std::string git(const std::string& args) const { return host.Git(args); }
  std::string URL() const override { return "http://127.0.0.1:1/diff/git"; }
  base::Error State(const base::Context&, const std::string& ref, const std::string& path,
                    gw::RepositoryState& out) const override {
    return base::json::Unmarshal(host.State(ref.empty() ? "working-tree" : "commit", ref, path), out);
  }
  base::Error SourceBlob(const base::Context&, const std::string& path, bool, gw::SourceBlob& out) const override {
    std::ifstream in(dir + "/" + path, std::ios::binary);
    if (!in) return base::Errorf("no such file: {}", path);
    std::stringstream work;
    work << in.rdbuf();
    out.Path = path;
    out.File = gw::TextFile{"", work.str(), path};
    return {};
  }
  std::function<void()> SubscribeEvents(std::function<void(std::string)> l) const override {
    // The interface is const, yet the listener must be stored. The returned function keeps a bare
    // pointer, so the session has to outlive it.
    auto* self = const_cast<gitSession*>(this);
    std::lock_guard g(self->mu);
    self->listener = std::move(l);
    return [self] {
      std::lock_guard g(self->mu);
      self->listener = nullptr;
    };
  }
  std::optional<ErrorKey> KeyOf(const base::Error&) const override { return std::nullopt; }
  void event(const std::string& type) {
    std::function<void(std::string)> l;
    {
      // Copied under the lock and called after it is released, so that a listener may unsubscribe
      // without deadlocking on mu.
      std::lock_guard g(mu);
      l = listener;
    }
    if (l) l(type);
  }
};

}  // namespace nadro::codeview
