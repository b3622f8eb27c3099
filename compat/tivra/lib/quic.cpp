#include "compat/tivra/lib/quic.h"

#include <arpa/inet.h>
#include <gnutls/crypto.h>
#include <netdb.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>

namespace tivra {

namespace {

// TLS 1.3 only, with the cipher suites and groups QUIC uses.
constexpr char kPriority[] =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
    "+AES-128-CCM:-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:+GROUP-SECP384R1:%DISABLE_TLS13_COMPAT_MODE";

constexpr size_t kCIDLen = 18;
constexpr uint64_t kStreamWindow = 1 << 20;
constexpr uint64_t kConnWindow = 16 << 20;

std::string hex(const uint8_t* p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    s.push_back(d[p[i] >> 4]);
    s.push_back(d[p[i] & 15]);
  }
  return s;
}

struct X509Key {
  gnutls_x509_privkey_t k = nullptr;
  X509Key() { gnutls_x509_privkey_init(&k); }
  ~X509Key() { gnutls_x509_privkey_deinit(k); }
};

bool importKey(X509Key& key, const uint8_t* der, size_t n) {
  if (!der || n == 0 || n > 4096) return false;
  gnutls_datum_t d{const_cast<unsigned char*>(der), static_cast<unsigned>(n)};
  if (gnutls_x509_privkey_import_pkcs8(key.k, &d, GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN) < 0) return false;
  return gnutls_x509_privkey_get_pk_algorithm(key.k) == GNUTLS_PK_EDDSA_ED25519;
}

std::optional<std::string> publicOf(X509Key& key) {
  gnutls_ecc_curve_t curve;
  gnutls_datum_t x{}, y{}, k{};
  if (gnutls_x509_privkey_export_ecc_raw(key.k, &curve, &x, &y, &k) < 0) return std::nullopt;
  std::optional<std::string> r;
  if (curve == GNUTLS_ECC_CURVE_ED25519 && x.size == 32) r = hex(x.data, x.size);
  gnutls_free(x.data);
  gnutls_free(y.data);
  gnutls_memset(k.data, 0, k.size);
  gnutls_free(k.data);
  return r;
}

std::mutex alpnMu;
std::string alpnValue = kALPN;
std::string alpnName() {
  std::lock_guard<std::mutex> l(alpnMu);
  return alpnValue;
}

}  // namespace

void SetALPN(const std::string& name) {
  std::lock_guard<std::mutex> l(alpnMu);
  alpnValue = name;
}

uint64_t Now() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

std::optional<std::string> GenerateKey() {
  X509Key key;
  if (gnutls_x509_privkey_generate(key.k, GNUTLS_PK_EDDSA_ED25519, 0, 0) < 0) return std::nullopt;
  gnutls_datum_t d{};
  if (gnutls_x509_privkey_export2_pkcs8(key.k, GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN, &d) < 0)
    return std::nullopt;
  std::string out(reinterpret_cast<char*>(d.data), d.size);
  gnutls_memset(d.data, 0, d.size);
  gnutls_free(d.data);
  return out;
}

std::optional<std::string> PublicKeyText(const uint8_t* der, size_t n) {
  X509Key key;
  if (!importKey(key, der, n)) return std::nullopt;
  return publicOf(key);
}

std::unique_ptr<Identity> Identity::Load(const uint8_t* der, size_t n) {
  X509Key key;
  if (!importKey(key, der, n)) return nullptr;
  auto pub = publicOf(key);
  if (!pub) return nullptr;
  gnutls_x509_crt_t crt = nullptr;
  if (gnutls_x509_crt_init(&crt) < 0) return nullptr;
  std::unique_ptr<Identity> id(new Identity);
  id->public_ = *pub;
  uint8_t serial[8];
  gnutls_rnd(GNUTLS_RND_NONCE, serial, sizeof serial);
  serial[0] &= 0x7f;
  time_t now = time(nullptr);
  bool ok = gnutls_x509_crt_set_version(crt, 3) >= 0 && gnutls_x509_crt_set_serial(crt, serial, sizeof serial) >= 0 &&
            gnutls_x509_crt_set_activation_time(crt, now - 86400) >= 0 &&
            gnutls_x509_crt_set_expiration_time(crt, now + 10 * 365 * 86400) >= 0 &&
            gnutls_x509_crt_set_dn(crt, "CN=tivra", nullptr) >= 0 && gnutls_x509_crt_set_key(crt, key.k) >= 0 &&
            gnutls_x509_crt_sign2(crt, crt, key.k, GNUTLS_DIG_SHA512, 0) >= 0 &&
            gnutls_certificate_allocate_credentials(&id->cred_) >= 0 &&
            gnutls_certificate_set_x509_key(id->cred_, &crt, 1, key.k) >= 0;
  gnutls_x509_crt_deinit(crt);
  if (!ok) return nullptr;
  gnutls_certificate_set_verify_function(id->cred_, &Conn::verify);
  return id;
}

Identity::~Identity() {
  if (cred_) gnutls_certificate_free_credentials(cred_);
}

std::string PeerKey(gnutls_session_t s) {
  unsigned n = 0;
  const gnutls_datum_t* certs = gnutls_certificate_get_peers(s, &n);
  if (!certs || n == 0) return "";
  gnutls_x509_crt_t crt = nullptr;
  if (gnutls_x509_crt_init(&crt) < 0) return "";
  std::string r;
  gnutls_ecc_curve_t curve;
  gnutls_datum_t x{}, y{};
  if (gnutls_x509_crt_import(crt, &certs[0], GNUTLS_X509_FMT_DER) >= 0 &&
      gnutls_x509_crt_get_pk_ecc_raw(crt, &curve, &x, &y) >= 0) {
    if (curve == GNUTLS_ECC_CURVE_ED25519 && x.size == 32) r = hex(x.data, x.size);
    gnutls_free(x.data);
    gnutls_free(y.data);
  }
  gnutls_x509_crt_deinit(crt);
  return r;
}

std::string Address::String() const {
  char host[INET6_ADDRSTRLEN] = "";
  uint16_t port = 0;
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    port = ntohs(a->sin_port);
    return std::string(host) + ":" + std::to_string(port);
  }
  auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
  inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
  port = ntohs(a->sin6_port);
  return "[" + std::string(host) + "]:" + std::to_string(port);
}

std::optional<Address> Resolve(const std::string& hostport) {
  std::string host, port;
  if (!hostport.empty() && hostport[0] == '[') {
    size_t e = hostport.find("]:");
    if (e == std::string::npos) return std::nullopt;
    host = hostport.substr(1, e - 1);
    port = hostport.substr(e + 2);
  } else {
    size_t c = hostport.rfind(':');
    if (c == std::string::npos || hostport.find(':') != c) return std::nullopt;
    host = hostport.substr(0, c);
    port = hostport.substr(c + 1);
  }
  if (host.empty() || port.empty()) return std::nullopt;
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0 || !res) return std::nullopt;
  Address a;
  memcpy(&a.ss, res->ai_addr, res->ai_addrlen);
  a.len = res->ai_addrlen;
  freeaddrinfo(res);
  return a;
}

std::optional<Address> WithPort(const Address& a, uint16_t port) {
  Address r = a;
  if (r.ss.ss_family == AF_INET)
    reinterpret_cast<sockaddr_in*>(&r.ss)->sin_port = htons(port);
  else if (r.ss.ss_family == AF_INET6)
    reinterpret_cast<sockaddr_in6*>(&r.ss)->sin6_port = htons(port);
  else
    return std::nullopt;
  return r;
}

// --- Conn ---

ngtcp2_conn* Conn::getConn(ngtcp2_crypto_conn_ref* ref) { return static_cast<Conn*>(ref->user_data)->conn_; }

void Conn::onRand(uint8_t* dest, size_t n, const ngtcp2_rand_ctx*) { gnutls_rnd(GNUTLS_RND_RANDOM, dest, n); }

int Conn::onNewCID(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t cidlen, void* u) {
  auto* c = static_cast<Conn*>(u);
  if (gnutls_rnd(GNUTLS_RND_RANDOM, cid->data, cidlen) < 0) return NGTCP2_ERR_CALLBACK_FAILURE;
  cid->datalen = cidlen;
  if (gnutls_rnd(GNUTLS_RND_RANDOM, token, NGTCP2_STATELESS_RESET_TOKENLEN) < 0) return NGTCP2_ERR_CALLBACK_FAILURE;
  c->h_->NewCID(*c, *cid);
  return 0;
}

int Conn::onRemoveCID(ngtcp2_conn*, const ngtcp2_cid* cid, void* u) {
  auto* c = static_cast<Conn*>(u);
  c->h_->RetiredCID(*c, *cid);
  return 0;
}

int Conn::onHandshake(ngtcp2_conn*, void* u) {
  auto* c = static_cast<Conn*>(u);
  c->established_ = true;
  c->h_->Established(*c);
  return 0;
}

int Conn::onStreamData(ngtcp2_conn*, uint32_t flags, int64_t id, uint64_t, const uint8_t* p, size_t n, void* u,
                       void*) {
  auto* c = static_cast<Conn*>(u);
  c->streams_.try_emplace(id);
  c->h_->StreamData(*c, id, p, n, flags & NGTCP2_STREAM_DATA_FLAG_FIN);
  return 0;
}

int Conn::onAcked(ngtcp2_conn*, int64_t id, uint64_t offset, uint64_t len, void* u, void*) {
  auto* c = static_cast<Conn*>(u);
  auto it = c->streams_.find(id);
  if (it == c->streams_.end()) return 0;
  Stream& s = it->second;
  uint64_t upto = offset + len;
  while (!s.chunks.empty() && s.base + s.chunks.front().size() <= upto) {
    s.base += s.chunks.front().size();
    s.chunks.pop_front();
  }
  c->h_->Writable(*c, id);
  return 0;
}

int Conn::onStreamClose(ngtcp2_conn*, uint32_t, int64_t id, uint64_t, void* u, void*) {
  auto* c = static_cast<Conn*>(u);
  c->streams_.erase(id);
  c->h_->StreamClosed(*c, id);
  return 0;
}

int Conn::onStreamReset(ngtcp2_conn* conn, int64_t id, uint64_t, uint64_t, void*, void*) {
  ngtcp2_conn_shutdown_stream(conn, id, 0);
  return 0;
}

int Conn::onExtend(ngtcp2_conn*, int64_t id, uint64_t, void* u, void*) {
  auto* c = static_cast<Conn*>(u);
  auto it = c->streams_.find(id);
  if (it != c->streams_.end()) it->second.blocked = false;
  return 0;
}

int Conn::verify(gnutls_session_t s) {
  auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(s));
  if (!ref) return -1;
  auto* c = static_cast<Conn*>(ref->user_data);
  std::string key = PeerKey(s);
  if (!key.empty() && c->h_->CheckPeer(*c, key)) return 0;
  c->failure_ = End::PeerKeyRefused;
  c->failureText_ = key.empty() ? "no certificate" : key;
  return -1;
}

ngtcp2_callbacks Conn::callbacks(bool server) {
  ngtcp2_callbacks cb{};
  if (server) {
    cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    cb.handshake_completed = onHandshake;
  } else {
    cb.client_initial = ngtcp2_crypto_client_initial_cb;
    cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
    // Our side counts as established only once the server confirmed the
    // handshake, which it does after accepting our certificate.
    cb.handshake_confirmed = onHandshake;
  }
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.rand = onRand;
  cb.get_new_connection_id = onNewCID;
  cb.remove_connection_id = onRemoveCID;
  cb.recv_stream_data = onStreamData;
  cb.acked_stream_data_offset = onAcked;
  cb.stream_close = onStreamClose;
  cb.stream_reset = onStreamReset;
  cb.extend_max_stream_data = onExtend;
  return cb;
}

namespace {
void defaults(ngtcp2_settings* s, ngtcp2_transport_params* p) {
  ngtcp2_settings_default(s);
  s->initial_ts = Now();
  s->max_window = 6 * kConnWindow;
  s->max_stream_window = 6 * kStreamWindow;
  ngtcp2_transport_params_default(p);
  p->initial_max_stream_data_bidi_local = kStreamWindow;
  p->initial_max_stream_data_bidi_remote = kStreamWindow;
  p->initial_max_stream_data_uni = kStreamWindow;
  p->initial_max_data = kConnWindow;
  p->initial_max_streams_bidi = 1024;
  p->initial_max_streams_uni = 16;
  // A link outlives outages and sleep; the owner decides when to give up.
  p->max_idle_timeout = 600ull * NGTCP2_SECONDS;
  p->active_connection_id_limit = 8;
}

ngtcp2_path pathOf(const Address& local, const Address& remote) {
  ngtcp2_path p{};
  p.local.addr = const_cast<sockaddr*>(local.sa());
  p.local.addrlen = local.len;
  p.remote.addr = const_cast<sockaddr*>(remote.sa());
  p.remote.addrlen = remote.len;
  return p;
}
}  // namespace

bool Conn::initTLS(const Identity& id, bool server) {
  if (gnutls_init(&tls_, (server ? GNUTLS_SERVER : GNUTLS_CLIENT) | GNUTLS_NO_END_OF_EARLY_DATA) < 0) return false;
  int rv = server ? ngtcp2_crypto_gnutls_configure_server_session(tls_)
                  : ngtcp2_crypto_gnutls_configure_client_session(tls_);
  if (rv != 0) return false;
  if (gnutls_priority_set_direct(tls_, kPriority, nullptr) < 0) return false;
  if (gnutls_credentials_set(tls_, GNUTLS_CRD_CERTIFICATE, id.Credentials()) < 0) return false;
  if (server) gnutls_certificate_server_set_request(tls_, GNUTLS_CERT_REQUIRE);
  std::string name = alpnName();
  gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(name.data()), static_cast<unsigned>(name.size())};
  if (gnutls_alpn_set_protocols(tls_, &alpn, 1, GNUTLS_ALPN_MANDATORY) < 0) return false;
  ref_.get_conn = getConn;
  ref_.user_data = this;
  gnutls_session_set_ptr(tls_, &ref_);
  ngtcp2_conn_set_tls_native_handle(conn_, tls_);
  return true;
}

std::unique_ptr<Conn> Conn::Client(Handler* h, const Identity& id, const Address& local, const Address& remote,
                                   std::string* err) {
  std::unique_ptr<Conn> c(new Conn);
  c->h_ = h;
  c->local_ = local;
  ngtcp2_cid dcid, scid;
  dcid.datalen = kCIDLen;
  scid.datalen = kCIDLen;
  gnutls_rnd(GNUTLS_RND_RANDOM, dcid.data, kCIDLen);
  gnutls_rnd(GNUTLS_RND_RANDOM, scid.data, kCIDLen);
  ngtcp2_settings s;
  ngtcp2_transport_params p;
  defaults(&s, &p);
  ngtcp2_path path = pathOf(local, remote);
  ngtcp2_callbacks cb = callbacks(false);
  if (ngtcp2_conn_client_new(&c->conn_, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb, &s, &p, nullptr,
                             c.get()) != 0) {
    *err = "quic: client setup failed";
    return nullptr;
  }
  if (!c->initTLS(id, false)) {
    *err = "quic: TLS setup failed";
    return nullptr;
  }
  return c;
}

std::unique_ptr<Conn> Conn::Server(Handler* h, const Identity& id, const Address& local, const Address& remote,
                                   const ngtcp2_pkt_hd& hd, std::string* err) {
  std::unique_ptr<Conn> c(new Conn);
  c->h_ = h;
  c->server_ = true;
  c->local_ = local;
  ngtcp2_cid scid;
  scid.datalen = kCIDLen;
  gnutls_rnd(GNUTLS_RND_RANDOM, scid.data, kCIDLen);
  ngtcp2_settings s;
  ngtcp2_transport_params p;
  defaults(&s, &p);
  p.original_dcid = hd.dcid;
  ngtcp2_path path = pathOf(local, remote);
  ngtcp2_callbacks cb = callbacks(true);
  if (ngtcp2_conn_server_new(&c->conn_, &hd.scid, &scid, &path, hd.version, &cb, &s, &p, nullptr, c.get()) != 0) {
    *err = "quic: server setup failed";
    return nullptr;
  }
  if (!c->initTLS(id, true)) {
    *err = "quic: TLS setup failed";
    return nullptr;
  }
  return c;
}

Conn::~Conn() {
  if (conn_) ngtcp2_conn_del(conn_);
  if (tls_) gnutls_deinit(tls_);
}

void Conn::fail(End e, std::string text) {
  dead_ = true;
  if (failure_ == End::None) {
    failure_ = e;
    failureText_ = std::move(text);
  }
}

bool Conn::Read(const Address& local, const Address& remote, const uint8_t* p, size_t n) {
  if (dead_) return false;
  ngtcp2_path path = pathOf(local, remote);
  ngtcp2_pkt_info pi{};
  int rv = ngtcp2_conn_read_pkt(conn_, &path, &pi, p, n, Now());
  if (rv == 0) return true;
  switch (rv) {
    case NGTCP2_ERR_DRAINING: {
      ngtcp2_connection_close_error cc;
      ngtcp2_conn_get_connection_close_error(conn_, &cc);
      bool tls = cc.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT &&
                 (cc.error_code & ~uint64_t(0xff)) == NGTCP2_CRYPTO_ERROR;
      fail(tls ? End::RefusedByPeer : End::Closed, "");
      ccerr_.type = NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT_IDLE_CLOSE;  // nothing to send
      return false;
    }
    case NGTCP2_ERR_DROP_CONN:
      fail(End::Closed, "");
      ccerr_.type = NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT_IDLE_CLOSE;
      return false;
    case NGTCP2_ERR_CRYPTO:
      ngtcp2_connection_close_error_set_transport_error_tls_alert(&ccerr_, ngtcp2_conn_get_tls_alert(conn_), nullptr,
                                                                  0);
      fail(End::Error, "TLS handshake failed");
      return false;
    default:
      ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr_, rv, nullptr, 0);
      fail(End::Error, ngtcp2_strerror(rv));
      return false;
  }
}

uint64_t Conn::Expiry() const { return ngtcp2_conn_get_expiry(conn_); }

bool Conn::HandleExpiry() {
  if (dead_) return false;
  int rv = ngtcp2_conn_handle_expiry(conn_, Now());
  if (rv == 0) return true;
  if (rv == NGTCP2_ERR_IDLE_CLOSE) {
    ccerr_.type = NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT_IDLE_CLOSE;
    fail(End::Idle, "idle");
  } else {
    ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr_, rv, nullptr, 0);
    fail(End::Error, ngtcp2_strerror(rv));
  }
  return false;
}

void Conn::Flush(const std::function<void(const Address&, const uint8_t*, size_t)>& send) {
  if (dead_) return;
  uint8_t buf[1500];
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  uint64_t ts = Now();
  size_t maxPayload = std::min<size_t>(sizeof buf, ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_));
  for (int round = 0; round < 4096; ++round) {
    Stream* st = nullptr;
    int64_t sid = -1;
    for (auto& [id, s] : streams_) {
      if (!s.blocked && (s.sent < s.end || (s.fin && !s.finSent))) {
        st = &s;
        sid = id;
        break;
      }
    }
    ngtcp2_vec vec[16];
    size_t nvec = 0;
    bool fin = false;
    if (st) {
      uint64_t off = st->base;
      for (auto& ch : st->chunks) {
        uint64_t e = off + ch.size();
        if (e > st->sent && nvec < 16) {
          uint64_t skip = st->sent > off ? st->sent - off : 0;
          vec[nvec].base = reinterpret_cast<uint8_t*>(ch.data()) + skip;
          vec[nvec].len = ch.size() - skip;
          ++nvec;
        }
        off = e;
      }
      fin = st->fin && (nvec == 0 || off == st->end);
    }
    uint32_t flags = st ? NGTCP2_WRITE_STREAM_FLAG_MORE : NGTCP2_WRITE_STREAM_FLAG_NONE;
    if (fin) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    ngtcp2_ssize ndata = -1;
    ngtcp2_ssize n = ngtcp2_conn_writev_stream(conn_, &ps.path, &pi, buf, maxPayload, &ndata, flags, sid, vec, nvec,
                                               ts);
    auto advance = [&] {
      if (!st || ndata < 0) return;
      st->sent += static_cast<uint64_t>(ndata);
      if (fin && st->sent == st->end) st->finSent = true;
    };
    if (n < 0) {
      if (n == NGTCP2_ERR_WRITE_MORE) {
        advance();
        continue;
      }
      if (st && (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR ||
                 n == NGTCP2_ERR_STREAM_NOT_FOUND)) {
        st->blocked = true;
        if (n != NGTCP2_ERR_STREAM_DATA_BLOCKED) {
          st->sent = st->end;
          st->finSent = true;
        }
        continue;
      }
      ngtcp2_connection_close_error_set_transport_error_liberr(&ccerr_, static_cast<int>(n), nullptr, 0);
      fail(End::Error, ngtcp2_strerror(static_cast<int>(n)));
      Close(send);
      return;
    }
    advance();
    if (n == 0) break;
    Address to;
    memcpy(&to.ss, ps.path.remote.addr, ps.path.remote.addrlen);
    to.len = ps.path.remote.addrlen;
    send(to, buf, static_cast<size_t>(n));
  }
}

void Conn::Close(const std::function<void(const Address&, const uint8_t*, size_t)>& send) {
  dead_ = true;
  if (failure_ == End::None) failure_ = End::Closed;
  if (ccerr_.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT_IDLE_CLOSE) return;
  if (ngtcp2_conn_is_in_closing_period(conn_) || ngtcp2_conn_is_in_draining_period(conn_)) return;
  uint8_t buf[1500];
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  ngtcp2_ssize n = ngtcp2_conn_write_connection_close(conn_, &ps.path, &pi, buf, sizeof buf, &ccerr_, Now());
  if (n > 0) {
    Address to;
    memcpy(&to.ss, ps.path.remote.addr, ps.path.remote.addrlen);
    to.len = ps.path.remote.addrlen;
    send(to, buf, static_cast<size_t>(n));
  }
}

std::optional<int64_t> Conn::OpenStream() {
  int64_t id;
  if (ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr) != 0) return std::nullopt;
  streams_.try_emplace(id);
  return id;
}

void Conn::Write(int64_t id, const uint8_t* p, size_t n, bool fin) {
  Stream& s = streams_[id];
  if (s.fin) return;
  if (n) {
    s.chunks.emplace_back(reinterpret_cast<const char*>(p), n);
    s.end += n;
  }
  if (fin) s.fin = true;
}

size_t Conn::Pending(int64_t id) const {
  auto it = streams_.find(id);
  return it == streams_.end() ? 0 : static_cast<size_t>(it->second.end - it->second.base);
}

std::optional<uint64_t> Conn::Acked(int64_t id) const {
  auto it = streams_.find(id);
  if (it == streams_.end()) return std::nullopt;
  return it->second.base;
}

void Conn::Reset(int64_t id) {
  ngtcp2_conn_shutdown_stream(conn_, id, 1);
  // ngtcp2 may still read the data it was handed until the stream closes,
  // when onStreamClose lets it go: only nothing more is handed to it.
  auto it = streams_.find(id);
  if (it == streams_.end()) return;
  Stream& s = it->second;
  s.sent = s.end;
  s.fin = s.finSent = s.blocked = true;
}

void Conn::Consumed(int64_t id, size_t n) {
  ngtcp2_conn_extend_max_stream_offset(conn_, id, n);
  ngtcp2_conn_extend_max_offset(conn_, n);
}

uint64_t Conn::SmoothedRTT() const {
  ngtcp2_conn_stat st;
  ngtcp2_conn_get_conn_stat(conn_, &st);
  return st.smoothed_rtt;
}

void Conn::SetKeepAlive(uint64_t ns) { ngtcp2_conn_set_keep_alive_timeout(conn_, ns); }

bool Conn::Migrate(const Address& local, const Address& remote) {
  ngtcp2_path path = pathOf(local, remote);
  if (ngtcp2_conn_initiate_immediate_migration(conn_, &path, Now()) != 0) return false;
  local_ = local;
  return true;
}

std::vector<ngtcp2_cid> Conn::CIDs() const {
  std::vector<ngtcp2_cid> v(ngtcp2_conn_get_num_scid(conn_));
  v.resize(ngtcp2_conn_get_scid(conn_, v.data()));
  return v;
}

}  // namespace tivra
