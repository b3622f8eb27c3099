// The QUIC layer shared by the device side (links) and the server peer: keys
// and pinned certificates over GnuTLS, and one QUIC connection over ngtcp2
// with buffered streams. Nothing here talks to sockets; the owner reads
// datagrams, hands them in, and sends what Flush produces.
#pragma once

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tivra {

// The application protocol name both ends offer.
inline constexpr char kALPN[] = "tivra/1";
// The name offered from now on (kALPN unless set); lets a test meet other
// QUIC programs that speak their own protocol.
void SetALPN(const std::string& name);

uint64_t Now();  // ngtcp2 time stamp: nanoseconds of the steady clock

// A new Ed25519 private key in PKCS#8 DER form.
std::optional<std::string> GenerateKey();
// The lowercase hex text of the key's raw 32-byte public key, or nothing for
// bytes that are not an Ed25519 private key.
std::optional<std::string> PublicKeyText(const uint8_t* der, size_t n);

// A private key with a self-signed certificate, ready for TLS credentials.
class Identity {
 public:
  static std::unique_ptr<Identity> Load(const uint8_t* der, size_t n);
  ~Identity();
  Identity(const Identity&) = delete;
  Identity& operator=(const Identity&) = delete;
  gnutls_certificate_credentials_t Credentials() const { return cred_; }
  const std::string& Public() const { return public_; }

 private:
  Identity() = default;
  gnutls_certificate_credentials_t cred_ = nullptr;
  std::string public_;
};

// The public key text of the certificate the peer showed, empty when none.
std::string PeerKey(gnutls_session_t s);

struct Address {
  sockaddr_storage ss{};
  socklen_t len = 0;
  const sockaddr* sa() const { return reinterpret_cast<const sockaddr*>(&ss); }
  std::string String() const;  // "127.0.0.1:7400", "[::1]:7400"
};
// "host:port" or "[v6]:port" with a numeric or resolvable host.
std::optional<Address> Resolve(const std::string& hostport);
std::optional<Address> WithPort(const Address& a, uint16_t port);

// One QUIC connection of either side.
class Conn {
 public:
  struct Handler {
    virtual ~Handler() = default;
    // The peer's certificate key is known; false refuses it (the handshake
    // fails with a TLS alert).
    virtual bool CheckPeer(Conn& c, const std::string& key) = 0;
    virtual void Established(Conn& c) = 0;
    virtual void StreamData(Conn& c, int64_t id, const uint8_t* p, size_t n, bool fin) = 0;
    virtual void StreamClosed(Conn& c, int64_t id) = 0;
    // Room opened on a stream: the owner may read more from its source.
    virtual void Writable(Conn&, int64_t) {}
    virtual void NewCID(Conn&, const ngtcp2_cid&) {}
    virtual void RetiredCID(Conn&, const ngtcp2_cid&) {}
  };

  // A client connection on `local` to `remote`.
  static std::unique_ptr<Conn> Client(Handler* h, const Identity& id, const Address& local,
                                      const Address& remote, std::string* err);
  // A server connection for a first Initial packet.
  static std::unique_ptr<Conn> Server(Handler* h, const Identity& id, const Address& local,
                                      const Address& remote, const ngtcp2_pkt_hd& hd, std::string* err);
  ~Conn();

  // Feeds one datagram; false when the connection is over (see Failure).
  bool Read(const Address& local, const Address& remote, const uint8_t* p, size_t n);
  // Produces the datagrams to send, each with its destination.
  void Flush(const std::function<void(const Address& to, const uint8_t* p, size_t n)>& send);
  // Timers: the next deadline (Now() units), and its handling.
  uint64_t Expiry() const;
  bool HandleExpiry();
  // A closing datagram for this connection, sent once when we end it.
  void Close(const std::function<void(const Address& to, const uint8_t* p, size_t n)>& send);

  bool Established() const { return established_; }
  bool Dead() const { return dead_; }
  // Why the connection ended: our refusal of the peer, the peer's refusal
  // of us (a TLS alert from its side), idle time or another error.
  enum class End { None, PeerKeyRefused, RefusedByPeer, Idle, Closed, Error };
  End Failure() const { return failure_; }
  const std::string& FailureText() const { return failureText_; }

  // Streams: open one of ours, queue bytes (fin ends our side), pending
  // bytes not yet acknowledged, reset both directions, give back credit
  // for bytes the owner consumed.
  std::optional<int64_t> OpenStream();
  void Write(int64_t id, const uint8_t* p, size_t n, bool fin);
  size_t Pending(int64_t id) const;
  // The stream offset below which the peer acknowledged every byte (at a
  // Write's boundary); nothing for a stream this connection does not hold.
  std::optional<uint64_t> Acked(int64_t id) const;
  void Reset(int64_t id);
  void Consumed(int64_t id, size_t n);

  uint64_t SmoothedRTT() const;  // nanoseconds
  void SetKeepAlive(uint64_t ns);
  // Moves to a new local address (connection migration).
  bool Migrate(const Address& local, const Address& remote);
  std::vector<ngtcp2_cid> CIDs() const;
  ngtcp2_conn* raw() const { return conn_; }
  void* user = nullptr;

  // The credentials' certificate check: asks the handler about the peer.
  static int verify(gnutls_session_t s);

 private:
  Conn() = default;
  struct Stream {
    std::deque<std::string> chunks;  // unacknowledged bytes, first at `base`
    uint64_t base = 0;               // stream offset of chunks.front()[0]
    uint64_t sent = 0;               // offset handed to ngtcp2
    uint64_t end = 0;                // offset after the last queued byte
    bool fin = false, finSent = false, blocked = false;
  };
  bool initTLS(const Identity& id, bool server);
  void fail(End e, std::string text);
  static ngtcp2_callbacks callbacks(bool server);

  static ngtcp2_conn* getConn(ngtcp2_crypto_conn_ref* ref);
  static int onHandshake(ngtcp2_conn*, void*);
  static int onStreamData(ngtcp2_conn*, uint32_t, int64_t, uint64_t, const uint8_t*, size_t, void*, void*);
  static int onAcked(ngtcp2_conn*, int64_t, uint64_t, uint64_t, void*, void*);
  static int onStreamClose(ngtcp2_conn*, uint32_t, int64_t, uint64_t, void*, void*);
  static int onStreamReset(ngtcp2_conn*, int64_t, uint64_t, uint64_t, void*, void*);
  static int onExtend(ngtcp2_conn*, int64_t, uint64_t, void*, void*);
  static void onRand(uint8_t*, size_t, const ngtcp2_rand_ctx*);
  static int onNewCID(ngtcp2_conn*, ngtcp2_cid*, uint8_t*, size_t, void*);
  static int onRemoveCID(ngtcp2_conn*, const ngtcp2_cid*, void*);

  Handler* h_ = nullptr;
  ngtcp2_conn* conn_ = nullptr;
  gnutls_session_t tls_ = nullptr;
  ngtcp2_crypto_conn_ref ref_{};
  ngtcp2_connection_close_error ccerr_{};
  std::map<int64_t, Stream> streams_;
  Address local_;
  bool established_ = false, dead_ = false, server_ = false;
  End failure_ = End::None;
  std::string failureText_;
};

}  // namespace tivra
