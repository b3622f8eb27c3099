/*
 * Runs Go and node programs as child processes and turns their output into results that tests
 * compare. RunGo builds a source once under a mutex, remembers the outcome for the process, and
 * runs the binary outside that lock. AskGo puts a line protocol on top of it, and Differences sets
 * the decoded answers against a local function.
 */
#include "testing/oracle/oracle.h"

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <mutex>

#include "base/os/exec.h"
#include "base/os/file.h"

namespace testkit::oracle {

namespace {

// Keeps the child's error as the cause. Its standard error text is added when the error is an
// ExitError; another kind of error leaves just its message.
base::Error Failed(const std::string& what, const base::os::CmdOutput& out) {
  std::string detail;
  if (const auto* ee = base::As<base::os::ExitError>(out.err)) detail = ee->stderr_text;
  return base::Error::WithCause(what + ": " + out.err.Message() + (detail.empty() ? "" : "\n" + detail),
                                out.err);
}

// Keeps Go's caches and home folder inside work_dir, apart from the user's own. With
// GO111MODULE=off a lone source file builds without a go.mod.
void GoEnv(base::os::Cmd& cmd, const std::string& work_dir) {
  cmd.AddEnv("GOCACHE=" + work_dir + "/gocache");
  cmd.AddEnv("GOPATH=" + work_dir + "/gopath");
  cmd.AddEnv("HOME=" + work_dir);
  cmd.AddEnv("GO111MODULE=off");
  cmd.AddEnv("GOFLAGS=");
}

}  // namespace

base::Result<std::string> RunGo(const std::string& source, const std::string& work_dir,
                                std::string_view input, const std::vector<std::string>& args) {
  static std::mutex mu;
  static std::map<std::string, base::Result<std::string>> built;  // source -> binary
  std::string binary;
  {
    // Held through the whole build, so a second thread that asks for the same source waits and
    // then finds it in the map.
    std::lock_guard lock(mu);
    auto it = built.find(source);
    if (it == built.end()) {
      base::Result<std::string> r = std::string();
      if (base::Error e = base::os::MkdirAll(work_dir, 0755)) {
        r = e;
      } else {
        // Test processes run side by side and may share work_dir: the binary
        // is named after its source and moved into place whole.
        char name[32];
        // The hash is of the path in source, not of the file's text.
        snprintf(name, sizeof name, "oracle-%016zx", std::hash<std::string>{}(source));
        std::string out = work_dir + "/" + name;
        // The process id keeps two processes that build the same source from writing into one
        // temporary file.
        std::string tmp = out + ".tmp" + std::to_string(getpid());
        base::os::Cmd go("go", {"build", "-o", tmp, source});
        GoEnv(go, work_dir);
        go.dir = work_dir;
        base::os::CmdOutput o = go.CombinedOutput();
        if (!o.ok())
          r = base::Error::New("go build " + source + ": " + o.err.Message() + "\n" + o.output);
        else if (base::Error e = base::os::Rename(tmp, out))
          r = e;
        else
          r = out;
      }
      // Failures are stored too: a source that did not build gives the same error on later calls
      // without another build.
      it = built.emplace(source, std::move(r)).first;
    }
    if (!it->second.ok()) return it->second.error();
    binary = *it->second;
  }
  base::os::Cmd cmd(binary, args);
  GoEnv(cmd, work_dir);
  cmd.stdin_data = std::string(input);
  base::os::CmdOutput out = cmd.Output();
  if (!out.ok()) return Failed(binary, out);
  return std::move(out.output);
}

base::Result<std::string> RunNode(const std::string& script, std::string_view input,
                                  const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"-e", script};
  if (!args.empty()) {
    // Without this, node would take arguments that look like options as its own.
    argv.push_back("--");
    argv.insert(argv.end(), args.begin(), args.end());
  }
  base::os::Cmd cmd("node", argv);
  cmd.stdin_data = std::string(input);
  base::os::CmdOutput out = cmd.Output();
  if (!out.ok()) return Failed("node", out);
  return std::move(out.output);
}

std::string Hex(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() * 2);
  for (unsigned char c : s) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

std::string Unhex(std::string_view h) {
  auto v = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
  };
  std::string out;
  out.reserve(h.size() / 2);
  // Two digits make one byte: "4a" gives 4 << 4 | 10, which is 0x4a. An odd last digit is dropped.
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(v(h[i]) << 4 | v(h[i + 1])));
  return out;
}

std::vector<std::string> Lines(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  // After a final newline start equals s.size(), which ends the loop before an empty piece is
  // added.
  while (start < s.size()) {
    size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) nl = s.size();
    out.emplace_back(s.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

base::Result<std::vector<std::string>> AskGo(const std::string& source, const std::string& work_dir,
                                             const std::vector<Question>& questions) {
  std::string in;
  for (const Question& q : questions) {
    in += q.op;
    // Hex keeps tabs and newlines in an argument from breaking the line format: op "x" with "a"
    // goes out as x, a tab and 61. op is sent as it is, so it must hold neither character.
    for (const std::string& a : q.args) in += "\t" + Hex(a);
    in += "\n";
  }
  base::Result<std::string> out = RunGo(source, work_dir, in);
  if (!out.ok()) return out.error();
  std::vector<std::string> answers;
  // An empty answer is an empty line and keeps its place, so answers match questions by index.
  for (const std::string& line : Lines(*out)) answers.push_back(Unhex(line));
  return answers;
}

std::vector<std::string> Differences(const std::vector<Question>& questions, const std::vector<std::string>& go,
                                     const std::function<std::string(const Question&)>& ours, int most) {
  std::vector<std::string> out;
  // Stops at the shorter of the two lists; questions beyond the last answer are not compared.
  for (size_t i = 0; i < questions.size() && i < go.size() && static_cast<int>(out.size()) < most; i++) {
    std::string got = ours(questions[i]);
    if (got == go[i]) continue;
    std::string d = questions[i].op;
    for (const std::string& a : questions[i].args) d += " [" + a + "]";
    out.push_back(d + "\n  go:   " + go[i] + "\n  ours: " + got);
  }
  return out;
}

}  // namespace testkit::oracle
