// The registry of page services, the calls pages make and their replies,
// and the built-in "ruvo:window" service.
#include "ruvo/service.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

#include "base/strconv.h"
#include "base/thread_pool.h"
#include "ruvo/internal/tsgen/names.h"
#include "ruvo/origin.h"
#include "ruvo/page_state.h"

namespace ruvo {

namespace {

struct registry {
  std::shared_mutex mu;
  std::vector<std::shared_ptr<const service>> list;
  std::unordered_map<std::string, std::shared_ptr<const method>> table;
};

registry& theRegistry();

// The built-in service: the calling page's window.
struct windowService {
  void Minimize(CallContext c) { c.Window->Minimize(); }
  void Maximize(CallContext c) { c.Window->Maximize(); }
  void Unmaximize(CallContext c) { c.Window->Unmaximize(); }
  void ToggleMaximize(CallContext c) { c.Window->ToggleMaximize(); }
  bool IsMaximized(CallContext c) { return c.Window->IsMaximized(); }
  void ToggleFullScreen(CallContext c) { c.Window->ToggleFullScreen(); }
  void Close(CallContext c) { c.Window->Close(); }
  void SetTitle(CallContext c, std::string title) { c.Window->SetTitle(title); }
};

base::Error registerService(registry& r, std::shared_ptr<const service> s) {
  std::unique_lock lock(r.mu);
  for (const auto& b : r.list)
    if (b->name == s->name) return base::Errorf("ruvo: a service named {} is already bound", s->name);
  r.list.push_back(s);
  for (const auto& m : s->methods) r.table[s->name + "." + m->name] = m;
  return {};
}

void bindBuiltIn(registry& r) {
  auto v = std::make_shared<windowService>();
  std::vector<MethodOf<windowService>> ms = {
      Method("Minimize", &windowService::Minimize),
      Method("Maximize", &windowService::Maximize),
      Method("Unmaximize", &windowService::Unmaximize),
      Method("ToggleMaximize", &windowService::ToggleMaximize),
      Method("IsMaximized", &windowService::IsMaximized),
      Method("ToggleFullScreen", &windowService::ToggleFullScreen),
      Method("Close", &windowService::Close),
      Method("SetTitle", &windowService::SetTitle),
  };
  auto s = std::make_shared<service>();
  s->name = "ruvo:window";
  s->typ = "window";
  s->internal = true;
  for (auto& m : ms) {
    auto made = m.make(v);
    made->service = s->name;
    made->name = m.name;
    s->methods.push_back(made);
  }
  if (auto err = registerService(r, s)) fatalBind(err);
}

registry& theRegistry() {
  static registry* r = [] {
    auto* made = new registry;
    bindBuiltIn(*made);
    return made;
  }();
  return *r;
}

// The pool calls run on: a method may wait (for the main thread, for a
// page's acknowledgements), so there are more workers than cores.
base::ThreadPool& callPool() {
  static base::ThreadPool* pool =
      new base::ThreadPool(std::max<size_t>(16, 2 * std::max(1u, std::thread::hardware_concurrency())));
  return *pool;
}

std::string stackTrace() {
  void* frames[48];
  int n = ::backtrace(frames, 48);
  char** names = ::backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += names ? names[i] : "?";
    out += '\n';
  }
  std::free(names);
  return out;
}

// The call message, its arguments kept as JSON until their types are known.
struct callMessage {
  int64_t ID = 0;
  std::string K, M;
  std::vector<base::json::RawMessage> A;

  static constexpr auto JsonMembers() {
    namespace json = base::json;
    return json::Fields("call", json::Field("id", &callMessage::ID), json::Field("k", &callMessage::K),
                        json::Field("m", &callMessage::M), json::Field("a", &callMessage::A));
  }
};

}  // namespace

namespace servicesDetail {

base::Error invalidArgument(size_t j, const base::Error& cause) {
  return base::Wrap(cause, "invalid argument " + std::to_string(j));
}

base::Error notAChannel(size_t j) { return base::Errorf("invalid argument {}: not a Channel", j); }

base::Result<std::shared_ptr<channel>> channelArg(callRun& r, size_t j) {
  int64_t id = 0;
  if (j - 1 >= r.args.size() || base::json::Unmarshal(r.args[j - 1].bytes, id) || id < 1) return notAChannel(j);
  auto c = newChannel(r.cc.Page, r.pageCtx, r.cc.Context, r.cancel, id, r.key);
  r.chans.push_back(c);
  return c;
}

std::string shortTypeName(const char* mangled) {
  int status = 0;
  char* d = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && d ? d : mangled;
  std::free(d);
  // Template arguments are not part of the name.
  if (auto lt = name.find('<'); lt != std::string::npos) name.resize(lt);
  if (auto sep = name.rfind("::"); sep != std::string::npos) name = name.substr(sep + 2);
  return name;
}

}  // namespace servicesDetail

void fatalBind(const base::Error& err) {
  std::fprintf(stderr, "%s\n", err.Message().c_str());
  std::abort();
}

base::Error bindService(service s, std::vector<std::pair<std::string, std::shared_ptr<method>>> methods) {
  if (s.name.empty()) s.name = s.typ;
  if (s.name.empty()) return base::Errorf("ruvo: cannot bind {}: type has no name, use BindAs", s.typ);
  if (!s.internal && !tsgen::IsIdentifier(s.name))
    return base::Errorf("ruvo: service name {} is not a valid identifier", base::Quote(s.name));
  std::stable_sort(methods.begin(), methods.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [name, m] : methods) {
    std::string full = s.name + "." + name;
    if (name.empty()) return base::Errorf("ruvo: {}: a method needs a name", full);
    if (!m->fault.empty()) return base::Errorf("ruvo: {}: {}", full, m->fault);
    for (const tsgen::Type* t : m->paramTypes)
      if (auto err = t ? tsgen::Validate(t) : base::Error{}) return base::Wrap(err, "ruvo: " + full);
    if (auto err = m->resultType ? tsgen::Validate(m->resultType) : base::Error{})
      return base::Wrap(err, "ruvo: " + full);
    m->service = s.name;
    m->name = name;
    s.methods.push_back(m);
  }
  if (s.methods.empty()) return base::Errorf("ruvo: {} has no exported methods to bind", s.name);
  return registerService(theRegistry(), std::make_shared<const service>(std::move(s)));
}

std::shared_ptr<const method> lookupMethod(std::string_view fullName) {
  registry& r = theRegistry();
  std::shared_lock lock(r.mu);
  auto it = r.table.find(std::string(fullName));
  return it == r.table.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<const service>> boundServices() {
  registry& r = theRegistry();
  std::shared_lock lock(r.mu);
  return r.list;
}

void resetServicesForTest() {
  registry& r = theRegistry();
  std::unique_lock lock(r.mu);
  std::erase_if(r.list, [](const auto& s) { return !s->internal; });
  std::erase_if(r.table, [](const auto& kv) { return !kv.second->service.starts_with("ruvo:"); });
}

callOutcome method::call(callRun& r) const {
  if (streams) {
    auto [ctx, cancel] = base::WithCancel(r.cc.Context);
    r.cc.Context = ctx;
    r.cancel = cancel;
  }
  callOutcome out;
  try {
    out = fn(r);
  } catch (const std::exception& e) {
    out = {base::Errorf("panic: {}", e.what()), {}};
    std::fprintf(stderr, "ruvo: panic in %s.%s: %s\n%s", service.c_str(), name.c_str(), e.what(),
                 stackTrace().c_str());
  } catch (...) {
    out = {base::Error::New("panic: unknown exception"), {}};
    std::fprintf(stderr, "ruvo: panic in %s.%s: unknown exception\n%s", service.c_str(), name.c_str(),
                 stackTrace().c_str());
  }
  // The call is over: its channels end (the page hears the end) and its
  // context with them.
  for (auto& c : r.chans) c->close(channelEnd::app);
  if (r.cancel) r.cancel();
  return out;
}

pageMessage encodeReply(int64_t id, std::string_view key, const callOutcome& o) {
  pageMessage m;
  m.head = R"({"t":"reply","id":)";
  base::json::AppendInt(m.head, id);
  m.head += R"(,"k":)";
  base::json::AppendString(m.head, key);
  if (o.err) {
    m.head += R"(,"ok":false,"e":)";
    base::json::AppendString(m.head, o.err.Message());
  } else {
    m.head += R"(,"ok":true,"v":)";
    m.value = o.value.empty() ? "null" : o.value;
  }
  m.tail = "}";
  return m;
}

void handlePageCall(Window& w, std::string_view text, const std::string& boundKey, bool untrustedWindow,
                    bool trustedPage) {
  callMessage c;
  if (auto err = base::json::Unmarshal(text, c)) {
    std::fprintf(stderr, "ruvo: malformed call from window %lld: %s\n", static_cast<long long>(w.ID()),
                 err.Message().c_str());
    return;
  }
  // Calls of another document than the bound one are not this page's.
  if (c.K != boundKey) return;
  auto answer = [&](base::Error e) { w.enqueue(encodeReply(c.ID, c.K, {std::move(e), {}}), false); };
  if (untrustedWindow) {
    answer(base::Error::New(
        "ruvo: this page is untrusted (PageOptions.Untrusted) and may not call application methods"));
    return;
  }
  if (!trustedPage) {
    answer(base::Error::New("ruvo: this page is not allowed to call application methods; its origin must be listed in "
                            "PageOptions.TrustedOrigins"));
    return;
  }
  auto m = lookupMethod(c.M);
  if (!m) {
    answer(notBound(c.M));
    return;
  }
  std::shared_ptr<std::atomic<int>> calls;
  {
    pageState& ps = w.pageServices();
    std::lock_guard lock(ps.mu);
    calls = ps.calls;
  }
  if (calls->fetch_add(1) >= kCallsInFlight) {
    calls->fetch_sub(1);
    answer(base::Errorf("ruvo: too many calls at once: a page runs at most {} calls at a time", kCallsInFlight));
    return;
  }
  auto run = std::make_shared<callRun>();
  run->cc.Page = w.shared_from_this();
  WindowPtr host = w.host();
  run->cc.Window = host ? host : run->cc.Page;
  run->pageCtx = w.pageContext();
  run->cc.Context = run->pageCtx;
  run->key = c.K;
  run->args = std::move(c.A);
  int64_t id = c.ID;
  bool queued = callPool().Submit([run, m, id, calls] {
    callOutcome out = m->call(*run);
    calls->fetch_sub(1);
    // A reply for a document that is gone would reach the next one.
    if (run->pageCtx.Done()) return;
    run->cc.Page->enqueue(encodeReply(id, run->key, out), false);
  });
  if (!queued) {
    calls->fetch_sub(1);
    answer(base::Error::New("ruvo: the application is shutting down"));
  }
}

}  // namespace ruvo
