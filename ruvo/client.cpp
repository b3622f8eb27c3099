/*
 * Describes the program's bound services and declared events as a TypeScript module and writes it
 * to disk. declareEvent collects events in one process-wide state, and GenerateTypeScript joins
 * them with boundServices() and passes both to tsgen. WriteTypeScript replaces the file only when
 * there is something to describe and the text has changed. writeClient reaches it through a stored
 * writer, so linkClient must have run first; until then writeClient succeeds without doing
 * anything.
 */
#include "ruvo/client.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <shared_mutex>

#include "base/os/file.h"
#include "ruvo/internal/tsgen/names.h"
#include "ruvo/service.h"

namespace ruvo {

namespace {

// type is borrowed and must stay valid as long as the event is listed. file and line tie the doc
// text to the event when facts are built.
struct declaredEvent {
  std::string name;
  const tsgen::Type* type = nullptr;
  std::string doc, file;
  int line = 0;
};

// mu guards both fields. An empty writer means that linkClient has not run.
struct clientState {
  std::shared_mutex mu;
  std::vector<declaredEvent> events;
  std::function<base::Error(const std::string&)> writer;
};

clientState& state() {
  // Never freed, so it stays usable while other static objects are being destroyed at exit.
  static clientState* s = new clientState;
  return *s;
}

std::string demangled(const char* mangled) {
  int status = 0;
  char* d = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  // A name that cannot be demangled is used as it is. The demangler's buffer comes from malloc,
  // hence the free below, which accepts null.
  std::string name = status == 0 && d ? d : mangled;
  std::free(d);
  // Template arguments are cut off so that a "::" inside them cannot mislead the callers:
  // a::Box<b::Item> becomes a::Box.
  if (auto lt = name.find('<'); lt != std::string::npos) name.resize(lt);
  return name;
}

// Makes the missing folders above path, each 0755.
base::Error makeParents(const std::string& path) {
  // Starts past a leading slash and leaves out the last component: "/a/b/c.ts" makes /a and /a/b.
  // A folder that already exists is fine.
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    std::string dir = path.substr(0, at);
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
      return base::Errorf("ruvo: cannot make folder {}: {}", dir, std::strerror(errno));
  }
  return {};
}

// Writes text to path through a file beside it, renamed over the old one,
// so a reader never sees half a module.
base::Error replaceFile(const std::string& path, const std::string& text) {
  // The process id keeps two processes from sharing a temporary file, and the same folder keeps
  // the rename within one file system.
  std::string tmp = path + ".tmp" + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return base::Errorf("ruvo: cannot write {}: {}", path, std::strerror(errno));
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved first, because close and unlink may overwrite errno.
      int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return base::Errorf("ruvo: cannot write {}: {}", path, std::strerror(e));
    }
    done += static_cast<size_t>(n);
  }
  // The file's mode is 0644 whatever the process's umask.
  if (::fchmod(fd, 0644) != 0 || ::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return base::Errorf("ruvo: cannot write {}: {}", path, std::strerror(e));
  }
  return {};
}

}  // namespace

namespace describeDetail {

std::recursive_mutex& mu() {
  static std::recursive_mutex* m = new std::recursive_mutex;
  return *m;
}

// Turns the enclosing scopes into a path and drops the last part, the type's own name:
// app::(anonymous namespace)::ui::Item gives "app/ui".
std::string packageOf(const char* mangled) {
  std::string name = demangled(mangled);
  std::string pkg;
  size_t start = 0;
  for (size_t sep = name.find("::"); sep != std::string::npos; sep = name.find("::", start)) {
    std::string part = name.substr(start, sep - start);
    start = sep + 2;
    if (part.empty() || part == "(anonymous namespace)") continue;
    if (!pkg.empty()) pkg += '/';
    pkg += part;
  }
  // The global namespace is the program's own package.
  return pkg.empty() ? "main" : pkg;
}

std::string shortName(const char* mangled) {
  std::string name = demangled(mangled);
  if (auto sep = name.rfind("::"); sep != std::string::npos) name = name.substr(sep + 2);
  return name;
}

std::string quoted(std::string_view s) { return tsgen::quote(s); }

}  // namespace describeDetail

void declareEvent(std::string name, const tsgen::Type* type, std::string doc, std::source_location where) {
  clientState& s = state();
  std::unique_lock lock(s.mu);
  s.events.push_back({std::move(name), type, std::move(doc), where.file_name(), static_cast<int>(where.line())});
}

base::Result<std::string> GenerateTypeScript() {
  std::vector<tsgen::Service> services;
  std::vector<tsgen::Event> events;
  tsgen::Facts facts;
  for (const auto& b : boundServices()) {
    if (b->internal) continue;
    tsgen::Service s{.Name = b->name, .Type = b->desc};
    for (const auto& m : b->methods) {
      tsgen::Method tm{.Name = m->name,
                       .Params = m->paramTypes,
                       .Channels = m->chans,
                       .Variadic = m->variadic,
                       .Result = m->resultType,
                       .HasCtx = m->ctx,
                       .File = m->file,
                       .Line = m->line};
      s.Methods.push_back(std::move(tm));
      // Keyed by file, line and name, the same values the method carries, so that the generator
      // can match them up.
      if (!m->paramNames.empty() || !m->doc.empty()) facts.funcs[{m->file, m->line, m->name}] = {m->paramNames, m->doc};
    }
    services.push_back(std::move(s));
  }
  {
    clientState& st = state();
    // Held only while copying, so generation runs without the lock.
    std::shared_lock lock(st.mu);
    for (const auto& e : st.events) {
      events.push_back({.Name = e.name, .Type = e.type, .File = e.file, .Line = e.line});
      if (!e.doc.empty()) facts.values[{e.file, e.line}] = e.doc;
    }
  }
  return tsgen::Generate(services, events, facts);
}

bool bindsAnything() {
  {
    clientState& st = state();
    std::shared_lock lock(st.mu);
    if (!st.events.empty()) return true;
  }
  for (const auto& s : boundServices())
    if (!s->internal) return true;
  return false;
}

base::Error WriteTypeScript(const std::string& path) {
  // A program with nothing to describe leaves the path untouched and reports success.
  if (!bindsAnything()) return {};
  auto text = GenerateTypeScript();
  if (!text.ok()) return text.error();
  std::string want = *text + "\n";
  // An unchanged file is not rewritten. One that cannot be read counts as different.
  if (auto have = base::os::ReadFile(path); have.ok() && *have == want) return {};
  if (auto err = makeParents(path)) return err;
  return replaceFile(path, want);
}

void linkClient() {
  clientState& s = state();
  std::unique_lock lock(s.mu);
  // The first writer stays; linking again changes nothing.
  if (!s.writer) s.writer = WriteTypeScript;
}

base::Error writeClient(const std::string& path) {
  std::function<base::Error(const std::string&)> w;
  {
    clientState& s = state();
    std::shared_lock lock(s.mu);
    // Copied so that it runs unlocked: WriteTypeScript takes this mutex again, and one thread must
    // not lock it twice.
    w = s.writer;
  }
  return w ? w(path) : base::Error{};
}

void resetClientForTest() {
  clientState& s = state();
  std::unique_lock lock(s.mu);
  s.events.clear();
  s.writer = nullptr;
}

}  // namespace ruvo
