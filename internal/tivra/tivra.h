// Binding of the roaming library libtivra_ffi, opened at run time: roaming
// links to a host's server, their TCP forwards, and terminal sessions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json/json.h"

namespace nadro::tivra {

// The library's file name on this system.
inline constexpr char kLibraryName[] = "libtivra_ffi.so";

// A link's or session's state as the library reports it.
enum State : int32_t { Connecting = 0, Connected = 1, Reconnecting = 2, Closed = 3 };
// "connecting", "connected", "reconnecting", "closed"; any other value is
// "connecting".
std::string_view String(State s);

// Callbacks of one link or session; each may be empty. They run on the
// library's threads. OnOutput's bytes are valid only during the call.
struct Events {
  std::function<void(std::span<const uint8_t>)> OnOutput;
  std::function<void(State, const std::string& detail)> OnState;
  std::function<void(uint32_t value, const std::string& text)> OnStats;
  std::function<void(const std::string& json)> OnEvent;
};

struct Appearance {
  std::optional<bool> Dark;
  std::string FG, BG, Cursor;
  std::vector<std::string> Palette;
  std::string JSON() const;
};

struct SessionOptions {
  std::string SessionID;
  std::optional<std::vector<std::string>> Argv;
  std::string Cwd;
  int64_t Cols = 0, Rows = 0, WidthPx = 0, HeighPx = 0;
  bool Predict = false;
  std::optional<tivra::Appearance> Appearance;
};

struct Build {
  std::string Tivra;
  int64_t Version = 0;
  std::string Ghostty;
  int64_t SnapshotVersion = 0;

  static constexpr auto JsonMembers() {
    namespace json = base::json;
    return json::Fields("Build", json::Field("tivra", &Build::Tivra, json::omitempty),
                        json::Field("version", &Build::Version), json::Field("ghostty", &Build::Ghostty),
                        json::Field("snapshot_version", &Build::SnapshotVersion));
  }
  bool operator==(const Build&) const = default;
};

const base::Error& ErrNotBuilt();        // "tivra is not built into this app"
const base::Error& ErrInputQueueFull();  // "tivra: input queue full"
const base::Error& ErrSessionClosed();   // "tivra: session closed"

class Session;

class Link : public std::enable_shared_from_this<Link> {
 public:
  base::Result<std::shared_ptr<Session>> Open(const SessionOptions& o, Events ev);
  base::Result<uint16_t> Forward(uint16_t local, const std::string& remoteHost, uint16_t remotePort);
  void Unforward(uint16_t local);
  void NetworkChanged();
  void Pause();
  void Wake();
  void Close();

  struct Token {};  // only the binding makes links
  Link(Token, uintptr_t handle, uint64_t id) : handle_(handle), id_(id) {}

 private:
  friend class Session;
  std::mutex mu_;
  uintptr_t handle_;
  uint64_t id_;
  std::set<std::shared_ptr<Session>> sessions_;
};

class Session {
 public:
  base::Error Send(std::span<const uint8_t> data);
  base::Error Paste(const std::string& text);
  void Resize(int64_t cols, int64_t rows, int64_t widthPx, int64_t heightPx);
  void Redraw();
  void Close();
  void Kill();

  struct Token {};
  Session(Token, uintptr_t handle, uint64_t id, std::weak_ptr<Link> link)
      : handle_(handle), id_(id), link_(std::move(link)) {}

 private:
  void end(bool forced);
  std::mutex mu_;
  uintptr_t handle_;
  uint64_t id_;
  std::weak_ptr<Link> link_;
};

// The application's resources folder; used by the first Load only.
void SetResourcesDir(const std::string& dir);
std::string ResourcesDir();

// Opens and binds the library once; every call returns the first result.
base::Error Load();
bool Available();
std::optional<Build> BuildInfo();
base::Result<std::string> GenerateKey();
base::Result<std::string> PublicKey(const std::string& key);
base::Result<std::shared_ptr<Link>> OpenLink(const std::string& addr, const std::string& serverKey, uint16_t quicPort,
                                             const std::string& deviceKey, const std::string& clientID,
                                             const std::string& name, Events ev);

}  // namespace nadro::tivra
