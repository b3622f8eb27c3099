// Cost of the workspace's git status on a repository with 2,000 modified
// files and an untracked folder of 20,000 small files: the first call (line
// counts not yet kept), repeated calls, and beside them the two git commands
// it stands on run directly (status and numstat), for the ratios.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/os/exec.h"
#include "base/os/file.h"
#include "base/path/path.h"
#include "internal/workspace/workspace.h"

namespace {

namespace ws = nadro::workspace;
namespace fp = base::path::file;

void MustRun(const std::string& dir, std::vector<std::string> args) {
  base::os::Cmd cmd("git", std::move(args));
  cmd.dir = dir;
  base::os::CmdOutput out = cmd.CombinedOutput();
  if (!out.ok()) {
    fprintf(stderr, "git %s: %s\n%s", cmd.args[1].c_str(), out.err.Message().c_str(), out.output.c_str());
    std::abort();
  }
}

// The repository, made once per run and removed at exit.
struct Repo {
  std::string root;
  Repo() {
    auto dir = base::os::MkdirTemp("", "bench-ws-status-");
    if (!dir.ok()) std::abort();
    root = *dir;
    MustRun(root, {"init", "-q", "-b", "main"});
    for (int i = 0; i < 2000; ++i) {
      std::string rel = fp::Join("src", "d" + std::to_string(i / 100), "f" + std::to_string(i) + ".txt");
      (void)base::os::MkdirAll(fp::Dir(fp::Join(root, rel)));
      (void)base::os::WriteFile(fp::Join(root, rel), "line one\nline two\nline three\n");
    }
    MustRun(root, {"add", "-A"});
    MustRun(root, {"-c", "user.name=Bench", "-c", "user.email=bench@example.com", "commit", "-q", "-m", "base"});
    for (int i = 0; i < 2000; ++i) {
      std::string rel = fp::Join("src", "d" + std::to_string(i / 100), "f" + std::to_string(i) + ".txt");
      (void)base::os::WriteFile(fp::Join(root, rel), "line one\nline 2\nline three\nline four\n");
    }
    for (int i = 0; i < 20000; ++i) {
      std::string dir_path = fp::Join(root, "untracked", "u" + std::to_string(i / 1000));
      if (i % 1000 == 0) (void)base::os::MkdirAll(dir_path);
      (void)base::os::WriteFile(fp::Join(dir_path, std::to_string(i) + ".log"), "a\nb\n");
    }
    // The index's stat data is brought up to date once, as the user's own
    // git would have done.
    MustRun(root, {"status", "--porcelain"});
  }
  ~Repo() { (void)base::os::RemoveAll(root); }
};

Repo& TheRepo() {
  static Repo repo;
  return repo;
}

void Check(const base::Result<ws::Status>& st, benchmark::State& state) {
  // 2,000 changed files and one untracked folder of 40,000 lines.
  if (!st.ok() || st->Changes.size() != 2001 || st->Changes.back().Added != 40000)
    state.SkipWithError("unexpected status");
}

void BM_StatusFirstCall(benchmark::State& state) {
  Repo& repo = TheRepo();
  base::Context ctx;
  for (auto _ : state) {
    auto w = ws::Open(repo.root);
    Check(w->Status(ctx), state);
  }
}
BENCHMARK(BM_StatusFirstCall)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_StatusRepeated(benchmark::State& state) {
  Repo& repo = TheRepo();
  base::Context ctx;
  auto w = ws::Open(repo.root);
  Check(w->Status(ctx), state);
  for (auto _ : state) Check(w->Status(ctx), state);
}
BENCHMARK(BM_StatusRepeated)->Unit(benchmark::kMillisecond)->MinTime(3);

// The two commands run directly, with the same lock-free setting.
void BM_GitStatusAndNumstatDirect(benchmark::State& state) {
  Repo& repo = TheRepo();
  for (auto _ : state) {
    for (std::vector<std::string> args : {std::vector<std::string>{"status", "--porcelain=v1", "-z"},
                                          std::vector<std::string>{"diff", "--numstat", "-z", "HEAD"}}) {
      base::os::Cmd cmd("git", std::move(args));
      cmd.dir = repo.root;
      cmd.AddEnv("GIT_OPTIONAL_LOCKS=0");
      if (!cmd.Output().ok()) state.SkipWithError("git failed");
    }
  }
}
BENCHMARK(BM_GitStatusAndNumstatDirect)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace
