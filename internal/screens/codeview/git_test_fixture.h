// A diff session answering as the host does, from git show and git diff on
// a repository the test owns.
#pragma once

#include <fstream>
#include <mutex>
#include <sstream>

#include "internal/screens/codeview/review.h"
#include "testing/shell.h"

namespace nadro::codeview {

inline std::string quoted(const std::string& s) { return "'" + s + "'"; }

class gitSession final : public DiffSession {
 public:
  explicit gitSession(std::string dir) : dir(std::move(dir)) {}
  std::string dir;
  std::function<void(std::string)> listener;
  std::mutex mu;

  std::string git(const std::string& args) const {
    return testkit::ShellOutput("git -C " + quoted(dir) + " " + args + " 2>/dev/null");
  }
  std::string URL() const override { return "http://127.0.0.1:1/diff/git"; }
  base::Error State(const base::Context&, const std::string& ref, const std::string& path,
                    gw::RepositoryState& out) const override {
    gw::ChangedFile f;
    f.Path = path;
    f.Status = "modified";
    std::vector<gw::DiffSection> secs;
    auto add = [&](std::string kind, std::string oldText, std::string newText, std::string patch) {
      if (patch.empty()) return;
      gw::DiffSection s;
      s.ID = kind + ":" + path;
      s.Kind = kind;
      s.OldFile = gw::TextFile{"", oldText, path};
      s.NewFile = gw::TextFile{"", newText, path};
      s.Patch = patch;
      secs.push_back(std::move(s));
    };
    const std::string p = quoted(path);
    if (ref.empty()) {
      std::ifstream in(dir + "/" + path, std::ios::binary);
      std::stringstream work;
      work << in.rdbuf();
      add("staged", git("show HEAD:" + p), git("show :" + p), git("diff --cached -- " + p));
      add("unstaged", git("show :" + p), work.str(), git("diff -- " + p));
    } else {
      add("commit", git("show " + ref + "^:" + p), git("show " + ref + ":" + p),
          git("show --format= " + ref + " -- " + p));
    }
    if (!secs.empty()) {
      f.Sections = std::move(secs);
      out.Files = std::vector<gw::ChangedFile>{f};
    } else {
      out.Files = std::vector<gw::ChangedFile>{};
    }
    return {};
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
      std::lock_guard g(mu);
      l = listener;
    }
    if (l) l(type);
  }
};

}  // namespace nadro::codeview
