// The herdr pane stream: "herdr terminal session control <pane>" speaks
// JSON lines; frames become binary output under the flow control, client
// input, resize and scroll become command lines.
#include "hook/hostproxy/herdr_control.h"

#include <boost/beast/core/detail/base64.hpp>
#include <thread>

#include "base/json/json.h"
#include "base/os/exec.h"
#include "hook/gatewayapi/streams.h"
#include "hook/hostproxy/flow.h"
#include "hook/hostproxy/mux_control.h"
#include "hook/hostproxy/server.h"
#include "hook/hostproxy/ws.h"

namespace hook::hostproxy {
namespace {

namespace b64 = boost::beast::detail::base64;

std::string encode64(std::string_view s) {
  std::string out(b64::encoded_size(s.size()), '\0');
  out.resize(b64::encode(out.data(), s.data(), s.size()));
  return out;
}

std::optional<std::string> decode64(std::string_view s) {
  if (s.size() % 4 != 0) return std::nullopt;
  size_t pad = 0;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    bool alpha = isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/';
    if (c == '=') {
      if (i < s.size() - 2) return std::nullopt;
      pad++;
    } else if (!alpha || pad) {
      return std::nullopt;
    }
  }
  std::string out(b64::decoded_size(s.size()), '\0');
  auto [n, read] = b64::decode(out.data(), s.data(), s.size());
  out.resize(n);
  return out;
}

int sizeParam(const Request& r, std::string_view key, int max, int fallback) {
  std::string v = r.Query(key).first;
  if (v.empty() || v.size() > 4) return fallback;
  int n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return fallback;
    n = n * 10 + (c - '0');
  }
  return n >= 1 && n <= max ? n : fallback;
}

}  // namespace

std::vector<std::string> herdrControlArgs(const std::string& session, const std::string& pane, int cols, int rows) {
  std::vector<std::string> a;
  if (!session.empty()) a = {"--session", session};
  a.insert(a.end(), {"terminal", "session", "control", pane, "--takeover", "--cols", std::to_string(cols), "--rows",
                     std::to_string(rows)});
  return a;
}

std::optional<std::string> herdrControlCommand(std::string_view type, std::string_view data, int64_t cols,
                                               int64_t rows, std::string_view direction, int64_t lines) {
  std::map<std::string, base::json::Value> m;
  if (type == "input" && !data.empty()) {
    m = {{"type", base::json::Value::String("terminal.input")}, {"bytes", base::json::Value::String(encode64(data))}};
  } else if (type == "resize" && cols >= 1 && cols <= 500 && rows >= 1 && rows <= 200) {
    m = {{"type", base::json::Value::String("terminal.resize")},
         {"cols", base::json::Value::Int(cols)},
         {"rows", base::json::Value::Int(rows)}};
  } else if (type == "scroll" && (direction == "up" || direction == "down") && lines >= 1 && lines <= 1000) {
    m = {{"type", base::json::Value::String("terminal.scroll")},
         {"direction", base::json::Value::String(std::string(direction))},
         {"lines", base::json::Value::Int(lines)}};
  } else {
    return std::nullopt;
  }
  base::Result<std::string> j = base::json::Marshal(m);
  if (!j.ok()) return std::nullopt;
  return *j + "\n";
}

base::Result<herdrControlLine> parseHerdrControlLine(std::string_view line) {
  constexpr std::string_view ws = " \t\r\n\v\f";
  size_t b = line.find_first_not_of(ws);
  if (b == std::string_view::npos) return herdrControlLine{};
  line = line.substr(b, line.find_last_not_of(ws) - b + 1);
  base::Result<base::json::Value> v = base::json::Parse(line);
  if (!v.ok()) return v.error();
  if (!v->is_object()) return base::Errorf("herdr control record is not an object");
  auto str = [&](std::string_view k) {
    const base::json::Value* x = v->Find(k);
    return x && x->is_string() ? x->string() : std::string();
  };
  std::string type = str("type");
  herdrControlLine out;
  if (type == "terminal.frame") {
    std::optional<std::string> bytes = decode64(str("bytes"));
    if (!bytes) return base::Errorf("herdr control frame: bad base64");
    out.frame = std::move(*bytes);
  } else if (type == "terminal.closed") {
    out.closed = true;
    out.reason = str("reason");
  }
  return out;
}

void Server::handleHerdrControl(ResponseWriter& w, Request& r, const std::string& host, const std::string& session,
                                const std::string& pane) {
  if (!validPaneID(pane)) return writeError(w, 400, "invalid pane");
  std::vector<std::string> args =
      herdrControlArgs(session, pane, sizeParam(r, "cols", 500, 120), sizeParam(r, "rows", 200, 32));
  std::unique_ptr<muxControlClient> mc = startMuxControlClient(
      *this, w, r, host, "herdr", [] { return resolveHerdr ? resolveHerdr() : ""; }, args);
  if (!mc) return;
  const pid_t pid = mc->cmd.Pid();
  logRecord("info", "gateway pty: herdr pane controlled",
            {{"pane", pane}, {"muxSession", session}, {"host", host}, {"pid", std::to_string(pid)}});

  auto [ctx, cancel] = base::WithCancel(r.ctx);
  ptyFlowControl fc(*clock);
  ChunkQueue out(8);
  std::thread reader([&, fd = mc->cmd.StdoutPipe()] {
    readMuxControlLines(fd, [&](std::string_view line) {
      base::Result<herdrControlLine> l = parseHerdrControlLine(line);
      if (!l.ok()) {
        logRecord("warn", "gateway pty: bad herdr control record", {{"err", l.error().Message()}});
        return false;
      }
      if (l->closed) {
        mc->setCloseReason(l->reason);
        return true;
      }
      return !l->frame.empty() && out.Push(ctx, std::move(l->frame));
    });
    out.Close();
  });
  std::thread writer([&] {
    writePTYChunks(ctx, *mc->ws, out, fc);
    cancel();
  });
  auto [clientCtx, cancelClient] = base::WithCancel(ctx);
  std::thread client([&, clientCtx = clientCtx] {
    readPtyClientMessages(clientCtx, *mc->ws, fc, [&](const gatewayapi::PtyClientMessage& msg) {
      auto line = herdrControlCommand(msg.Type, msg.Data, msg.Cols, msg.Rows, msg.Direction, msg.Lines);
      return line && mc->writeStdin(*line);
    });
    cancel();
  });

  mc->finish(ctx, writer, client, reader, {cancelClient, cancel});
  logRecord("info", "gateway pty: herdr pane released", {{"pane", pane}, {"pid", std::to_string(pid)}});
  mc->ws->Close(1000, "");
}

}  // namespace hook::hostproxy
