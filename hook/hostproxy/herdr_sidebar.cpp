// The herdr sidebar mode: the [ui] sidebar_collapsed_mode key of herdr's
// config.toml, written only after herdr's own check passed, then a reload;
// for a remote host, the same asked of its daemon.
#include <re2/re2.h>

#include <mutex>

#include "base/json/json.h"
#include "base/os/exec.h"
#include "base/os/file.h"
#include "base/path/path.h"
#include "base/url/url.h"
#include "hook/hostproxy/flow.h"
#include "hook/hostproxy/proxy.h"
#include "hook/hostproxy/server.h"
#include "hook/mux/herdr/herdr.h"

namespace hook::hostproxy {
namespace {

std::mutex herdrConfigMu;

const RE2& tableHeader() {
  static const RE2 re(R"(^[ \t]*\[)");
  return re;
}
const RE2& uiHeader() {
  static const RE2 re(R"(^[ \t]*\[ui\][ \t]*(#[^\r\n]*)?\r?\n?$)");
  return re;
}
const RE2& settingLine() {
  static const RE2 re(R"(^([ \t]*sidebar_collapsed_mode[ \t]*=[ \t]*)("[^"\r\n]*"|'[^'\r\n]*'))");
  return re;
}

std::string trimmed(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return "";
  return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

}  // namespace

std::string setHerdrSidebarMode(std::string_view text, std::string_view mode) {
  std::string out;
  if (text.starts_with("\xEF\xBB\xBF")) {
    out = "\xEF\xBB\xBF";
    text.remove_prefix(3);
  }
  std::string t(text);
  if (!t.empty() && t.back() != '\n') t += '\n';
  std::vector<std::string_view> lines;
  for (size_t b = 0; b <= t.size();) {
    size_t e = t.find('\n', b);
    if (e == std::string::npos) {
      lines.push_back(std::string_view(t).substr(b));
      break;
    }
    lines.push_back(std::string_view(t).substr(b, e - b + 1));
    b = e + 1;
  }
  const std::string setting = "sidebar_collapsed_mode = \"" + std::string(mode) + "\"\n";
  bool sawUI = false;
  for (size_t i = 0; i < lines.size();) {
    std::string_view l = lines[i];
    out += l;
    i++;
    if (l.empty() || !RE2::FullMatch(l, uiHeader())) continue;
    sawUI = true;
    size_t end = i;
    while (end < lines.size() && !lines[end].empty() && !RE2::PartialMatch(lines[end], tableHeader())) end++;
    bool rewritten = false;
    std::string body;
    for (size_t j = i; j < end; j++) {
      std::string_view bl = lines[j];
      re2::StringPiece g1, g2;
      if (!rewritten && RE2::PartialMatch(bl, settingLine(), &g1, &g2)) {
        size_t after = static_cast<size_t>(g2.data() - bl.data()) + g2.size();
        body += std::string(g1.data(), g1.size()) + "\"" + std::string(mode) + "\"" + std::string(bl.substr(after));
        rewritten = true;
      } else {
        body += bl;
      }
    }
    if (!rewritten) out += setting;
    out += body;
    i = end;
  }
  if (!sawUI) {
    if (!t.empty()) out += "\n";
    out += "[ui]\n" + setting;
  }
  return out;
}

base::Error applyHerdrSidebar(const base::Context& ctx, const std::string& herdr, const std::string& mode,
                              const std::string& session) {
  if (mode != "hidden" && mode != "compact") return base::Errorf("invalid sidebar mode \"{}\"", mode);
  std::string path = mux::herdr::ConfigPath();
  if (path.empty()) return base::Errorf("herdr config path unresolved");
  std::lock_guard lk(herdrConfigMu);
  auto [c, cancel] = base::WithTimeout(ctx, std::chrono::seconds(15));
  struct done {
    base::CancelFunc f;
    ~done() { f(); }
  } d{cancel};
  auto run = [&](std::vector<std::string> args) {
    base::os::Cmd cmd(c, herdr, std::move(args));
    cmd.env = muxClientEnv();
    base::os::CmdOutput o = cmd.CombinedOutput();
    return std::make_pair(trimmed(o.output), o.err);
  };
  if (auto [out, err] = run({"config", "check"}); err)
    return base::Errorf("herdr config check failed: {} ({})", out, err.Message());
  std::string old;
  if (base::Result<std::string> r = base::os::ReadFile(path); r.ok()) old = *r;
  else if (!base::Is(r.error(), base::os::ErrNotExist)) return r.error();
  std::string next = setHerdrSidebarMode(old, mode);
  if (next != old) {
    if (base::Error e = base::os::MkdirAll(base::path::Dir(path), 0700)) return e;
    if (base::Error e = base::os::WriteFile(path, next, 0600)) return e;
  }
  std::vector<std::string> reload;
  if (!session.empty()) reload = {"--session", session};
  reload.insert(reload.end(), {"server", "reload-config"});
  auto [out, err] = run(reload);
  if (err && out.find(R"("code":"server_not_running")") == std::string::npos)
    return base::Errorf("herdr reload-config failed: {} ({})", out, err.Message());
  return {};
}

std::string jsonErrorMessage(std::string_view body) {
  base::Result<base::json::Value> v = base::json::Parse(body);
  if (!v.ok()) return "";
  const base::json::Value* e = v->Find("error");
  return e && e->is_string() ? e->string() : "";
}

base::Error Server::applyRemoteHerdrSidebar(const base::Context& ctx, const std::string& host, const std::string& mode,
                                            const std::string& session) {
  hostBridge* b = hosts_->bridge(host);
  if (!b) return base::Errorf("invalid ssh host {}", host);
  std::string q = "mode=" + base::url::QueryEscape(mode);
  if (!session.empty()) q += "&muxSession=" + base::url::QueryEscape(session);
  base::Result<SimpleReply> r =
      requestThrough(*b, ctx, "POST", "/v1/herdr/sidebar?" + q, 4096, std::chrono::seconds(20));
  if (!r.ok()) return r.error();
  if (r->status == 204) return {};
  if (r->status == 404) return base::Errorf("nadro-hook on {} is too old to change the Herdr sidebar; update it", host);
  if (std::string m = jsonErrorMessage(r->body); !m.empty()) return base::Errorf("{}", m);
  return base::Errorf("Herdr sidebar update on {} failed ({})", host, r->status);
}

void Server::handleHerdrSidebar(ResponseWriter& w, Request& r) {
  if (r.method != "POST") return writeError(w, 405, "method not allowed");
  std::string mode = r.Query("mode").first, session = r.Query("muxSession").first;
  if (mode != "hidden" && mode != "compact") return writeError(w, 400, "mode must be hidden or compact");
  if (session.find_first_of(" \t\n;|&$`") != std::string::npos) return writeError(w, 400, "invalid muxSession");
  std::string herdr = resolveHerdr ? resolveHerdr() : "";
  if (herdr.empty()) return writeError(w, 422, "herdr is not installed");
  if (base::Error e = applyHerdrSidebar(r.ctx, herdr, mode, session))
    return writeError(w, 422, "Herdr sidebar update failed: " + e.Message());
  w.WriteHeader(204);
}

}  // namespace hook::hostproxy
