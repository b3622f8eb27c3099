// The loopback simulator server of the view's tests: the stream's chunks and
// an input socket that records what the view sends.
#pragma once

#include <cmath>
#include <cstdint>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "internal/simplayer/clips_test.h"
#include "testing/daemon/daemon.h"
#include "testing/daemon/ws.h"

namespace nadro::screens::simview::testserver {

namespace clips = simplayer::testclips;

// One chunk of the stream: its length (type and payload) in four bytes,
// big-endian, then the type byte and the payload.
inline std::string chunk(uint8_t type, const clips::Bytes& payload) {
  const uint32_t n = uint32_t(payload.size() + 1);
  std::string out{char(n >> 24), char(n >> 16), char(n >> 8), char(n), char(type)};
  out.append(payload.begin(), payload.end());
  return out;
}

// A whole stream: the decoder configuration (type 1), then each access unit
// as a key frame (2) when key says so, else as a frame (3).
inline std::string stream(const clips::Bytes& avcc, const std::vector<clips::Bytes>& frames,
                          const std::vector<bool>& key) {
  std::string body = chunk(1, avcc);
  for (size_t i = 0; i < frames.size(); i++) body += chunk(i < key.size() && key[i] ? 2 : 3, frames[i]);
  return body;
}

// One number member of a recorded JSON message, NaN when absent.
inline double member(const std::string& msg, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(msg, m, std::regex("\"" + name + "\":(-?[0-9.eE+-]+)"))) return NAN;
  return std::stod(m[1]);
}

// The input socket "/sim/A1/ws": accepts, sends the configuration message
// when one is set and the ready message, then records every message the
// view sends and the code the view closes with. Make it before the daemon
// that serves it, so that the daemon's handlers end first.
class Inputs {
 public:
  void Serve(testkit::daemon::Daemon& d) {
    d.HandleWS("/sim/A1/ws", [this](testkit::daemon::WsPeer& p) {
      p.Accept();
      std::string cfg;
      {
        std::lock_guard l(mu_);
        cfg = config_;
      }
      if (!cfg.empty()) p.Send("\x82" + cfg, false);
      p.Send("\x83", false);
      while (auto m = p.Read()) {
        std::lock_guard l(mu_);
        got_.push_back(m->data);
      }
      std::lock_guard l(mu_);
      closeCode_ = p.PeerCloseCode();
    });
  }
  // The configuration sent to the next connections; empty for none.
  void SetConfig(std::string cfg) {
    std::lock_guard l(mu_);
    config_ = std::move(cfg);
  }
  std::vector<std::string> Got() {
    std::lock_guard l(mu_);
    return got_;
  }
  void Clear() {
    std::lock_guard l(mu_);
    got_.clear();
  }
  // The view's close code; 0 until a connection ended.
  uint16_t CloseCode() {
    std::lock_guard l(mu_);
    return closeCode_;
  }

 private:
  std::mutex mu_;
  std::string config_;
  std::vector<std::string> got_;
  uint16_t closeCode_ = 0;
};

}  // namespace nadro::screens::simview::testserver
