/*
 * Implements WebSocket endpoints whose behaviour a test steers and observes from its own threads.
 * Each connection runs in its handler: Admit decides on the upgrade, Track makes the peer visible,
 * a loop reads frames, and Untrack withdraws the peer before the handler returns. mu_ guards the
 * shared state, and cv_ wakes the Wait calls and whatever is being held back. Frames for several
 * peers are put together under mu_ but sent after it is released; a Using object, made before the
 * pointers are collected, keeps those peers alive meanwhile.
 */
#include "testing/daemon/sockets.h"

#include <algorithm>
#include <thread>

#include "base/json/json.h"
#include "base/scope_exit.h"

namespace testkit::daemon {

namespace json = base::json;

namespace {

struct IDOnly {
  std::string ID;
  static constexpr auto JsonMembers() { return json::Fields("IDOnly", json::Field("id", &IDOnly::ID)); }
};

// The result of Unmarshal is ignored on purpose: a row without an id gives an empty string.
std::string RowID(const std::string& row) {
  IDOnly r;
  (void)json::Unmarshal(row, r);
  return r.ID;
}

std::string Quote(const std::string& s) {
  std::string out;
  json::AppendString(out, s);
  return out;
}

// One type for the client frames of both the transcript and the terminal endpoint. Members that a
// frame leaves out keep their defaults, so {"type":"ack"} acknowledges 0 bytes.
struct ClientFrame {
  std::string Type;
  int64_t Limit = 0;
  std::string MessageID;
  int64_t Bytes = 0;
  int64_t Cols = 0;
  int64_t Rows = 0;
  static constexpr auto JsonMembers() {
    return json::Fields("ClientFrame", json::Field("type", &ClientFrame::Type),
                        json::Field("limit", &ClientFrame::Limit), json::Field("messageId", &ClientFrame::MessageID),
                        json::Field("bytes", &ClientFrame::Bytes), json::Field("cols", &ClientFrame::Cols),
                        json::Field("rows", &ClientFrame::Rows));
  }
};

// The agent member of a watch frame; the rest of the frame is not read.
struct WatchAgent {
  std::string Source;
  std::string Session;
  static constexpr auto JsonMembers() {
    return json::Fields("WatchAgent", json::Field("source", &WatchAgent::Source),
                        json::Field("session", &WatchAgent::Session));
  }
};
// The optional member tells a watch that names no agent, which ends the watching, from one that
// does.
struct WatchBody {
  std::optional<WatchAgent> Agent;
  static constexpr auto JsonMembers() { return json::Fields("WatchBody", json::Field("agent", &WatchBody::Agent)); }
};
struct WatchFrame {
  std::optional<WatchBody> Watch;
  static constexpr auto JsonMembers() { return json::Fields("WatchFrame", json::Field("watch", &WatchFrame::Watch)); }
};

// The newline keeps the two parts apart, so "ab" with "c" and "a" with "bc" give different keys.
std::string AgentKey(const std::string& source, const std::string& session) { return source + "\n" + session; }

}  // namespace

// ---------------------------------------------------------------------------
// Shared bookkeeping.

std::vector<std::string> WsEndpoint::Received() const {
  std::lock_guard lk(mu_);
  return received_;
}
bool WsEndpoint::WaitReceived(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lk(mu_);
  // Counts the frames since the last ClearReceived. The result is false if the time runs out
  // first.
  return cv_.wait_for(lk, timeout, [&] { return received_.size() >= n; });
}
void WsEndpoint::ClearReceived() {
  std::lock_guard lk(mu_);
  received_.clear();
}
int WsEndpoint::Accepted() const {
  std::lock_guard lk(mu_);
  return accepted_;
}
int WsEndpoint::OpenNow() const {
  std::lock_guard lk(mu_);
  return static_cast<int>(peers_.size());
}
bool WsEndpoint::WaitAccepted(int n, std::chrono::milliseconds timeout) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, timeout, [&] { return accepted_ >= n; });
}
bool WsEndpoint::WaitOpenNow(int n, std::chrono::milliseconds timeout) const {
  std::unique_lock lk(mu_);
  // Waits for exactly n open peers, unlike WaitAccepted, which is met by n or more. It can
  // therefore also wait for connections to go away.
  return cv_.wait_for(lk, timeout, [&] { return static_cast<int>(peers_.size()) == n; });
}
void WsEndpoint::HoldUpgrades(bool on) {
  {
    std::lock_guard lk(mu_);
    hold_upgrades_ = on;
  }
  cv_.notify_all();
}
void WsEndpoint::Refuse(std::optional<Reply> r) {
  // The refusal applies to every later upgrade until it is replaced; an empty optional lifts it.
  std::lock_guard lk(mu_);
  refusal_ = std::move(r);
}
void WsEndpoint::CloseNext(int n, uint16_t code, std::string reason) {
  std::lock_guard lk(mu_);
  // The next n upgrades that are not refused are accepted and then closed at once. With n = 2 the
  // third connection stays open.
  close_next_ = n;
  close_code_ = code;
  close_reason_ = std::move(reason);
}
void WsEndpoint::CloseAll(uint16_t code, std::string reason) {
  Using use(*this);
  for (WsPeer* p : Peers()) p->Close(code, reason);
}

// Takes a connection through the upgrade and returns true only if it is open and meant to stay. On
// false the handler has to return without calling Track. The settings are copied under mu_ and
// acted on after it is released, so a slow peer does not block the endpoint.
bool WsEndpoint::Admit(WsPeer& p) {
  std::optional<Reply> refuse;
  bool close = false;
  uint16_t code = 0;
  std::string reason;
  {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return !hold_upgrades_; });
    // Read after the hold has ended, so a refusal set while upgrades were held applies to the
    // waiting ones. A refused upgrade does not use up one of the CloseNext count.
    refuse = refusal_;
    if (!refuse && close_next_ > 0) {
      close_next_--;
      close = true;
      code = close_code_;
      reason = close_reason_;
    }
  }
  if (refuse) {
    p.Refuse(*refuse);
    return false;
  }
  if (!p.Accept()) return false;
  {
    std::lock_guard lk(mu_);
    // Connections that CloseNext ends straight away are counted too, so a test can wait for them
    // with WaitAccepted.
    accepted_++;
    cv_.notify_all();
  }
  if (close) {
    p.Close(code, reason);
    return false;
  }
  return true;
}
void WsEndpoint::Record(const std::string& m) {
  std::lock_guard lk(mu_);
  received_.push_back(m);
  cv_.notify_all();
}
void WsEndpoint::Track(WsPeer* p) {
  std::lock_guard lk(mu_);
  peers_.insert(p);
  cv_.notify_all();
}
// Withdraws the peer and then waits until nobody uses collected pointers. Erasing comes first:
// whoever starts later no longer finds the peer, and whoever started earlier is waited for. A
// thread must not call this while it holds a Using itself, or it would wait for itself.
void WsEndpoint::Untrack(WsPeer* p) {
  std::unique_lock lk(mu_);
  peers_.erase(p);
  cv_.notify_all();
  cv_.wait(lk, [&] { return users_ == 0; });
}
// Registers a user of peer pointers for the lifetime of the object. It locks mu_ itself, so it is
// created before the caller takes that lock.
WsEndpoint::Using::Using(const WsEndpoint& e) : e_(e) {
  std::lock_guard lk(e_.mu_);
  e_.users_++;
}
WsEndpoint::Using::~Using() {
  std::lock_guard lk(e_.mu_);
  if (--e_.users_ == 0) e_.cv_.notify_all();
}
// The pointers in this copy stay valid only while the caller holds a Using that it made
// beforehand.
std::vector<WsPeer*> WsEndpoint::Peers() const {
  std::lock_guard lk(mu_);
  return {peers_.begin(), peers_.end()};
}

// ---------------------------------------------------------------------------
// Events.

EventsEndpoint::EventsEndpoint(Daemon& d) : WsEndpoint(d) {
  d.HandleWS("/events", [this](WsPeer& p) {
    bool doctor = p.request().Query("doctor") == "refresh";
    if (!Admit(p)) return;
    std::vector<std::string> greet;
    std::string doc;
    {
      std::lock_guard lk(mu_);
      // A greeting set for the request's host replaces the general one, even if it is an empty
      // list.
      auto own = hostGreetings_.find(p.request().host);
      greet = own != hostGreetings_.end() ? own->second : greeting_;
      doc = doctor_;
    }
    Track(&p);
    // A connection with doctor=refresh gets the doctor frame alone, or nothing if none is set, and
    // no greeting.
    if (doctor) {
      if (!doc.empty()) p.Send(doc);
    } else {
      for (const std::string& f : greet) p.Send(f);
    }
    while (std::optional<WsMessage> m = p.Read()) {
      Record(m->data);
      WatchFrame f;
      if (json::Unmarshal(m->data, f) || !f.Watch) continue;
      std::string status;
      {
        std::lock_guard lk(mu_);
        // Each connection watches one agent at a time, and a new watch replaces the last. The
        // empty key matches no status, because stored keys contain a newline.
        std::string& key = watching_[&p];
        key = f.Watch->Agent ? AgentKey(f.Watch->Agent->Source, f.Watch->Agent->Session) : "";
        // The lookup happens under the same lock as the change to watching_. A status set at the
        // same moment is thus either found here or sent by SetAgentStatus, which then sees the new
        // watch.
        if (auto it = statuses_.find(key); it != statuses_.end()) status = it->second;
      }
      if (!status.empty()) p.Send(R"({"agentStatus":)" + status + "}");
    }
    {
      std::lock_guard lk(mu_);
      // The peer leaves watching_ before Untrack. The other way round, SetAgentStatus could still
      // pick up the pointer after Untrack had finished waiting.
      watching_.erase(&p);
    }
    Untrack(&p);
  });
}
// Stores the status as the latest for its agent and sends it to the connections watching that
// agent. False means that the text did not parse or lacks a source or session, and nothing was
// stored.
bool EventsEndpoint::SetAgentStatus(const std::string& status) {
  WatchAgent a;
  if (json::Unmarshal(status, a) || a.Source.empty() || a.Session.empty()) return false;
  std::string key = AgentKey(a.Source, a.Session);
  Using use(*this);
  std::vector<WsPeer*> to;
  {
    std::lock_guard lk(mu_);
    statuses_[key] = status;
    for (const auto& [p, k] : watching_)
      if (k == key) to.push_back(p);
  }
  for (WsPeer* p : to) p->Send(R"({"agentStatus":)" + status + "}");
  return true;
}
void EventsEndpoint::Greeting(std::vector<std::string> frames) {
  std::lock_guard lk(mu_);
  greeting_ = std::move(frames);
}
void EventsEndpoint::GreetingFor(const std::string& host, std::vector<std::string> frames) {
  std::lock_guard lk(mu_);
  hostGreetings_[host] = std::move(frames);
}
void EventsEndpoint::DoctorReply(std::string frame) {
  std::lock_guard lk(mu_);
  doctor_ = std::move(frame);
}
// Returns how many peers the frame was sent to successfully.
int EventsEndpoint::Push(const std::string& frame) {
  Using use(*this);
  int n = 0;
  for (WsPeer* p : Peers())
    if (p->Send(frame)) n++;
  return n;
}

// ---------------------------------------------------------------------------
// Transcripts.

TranscriptsEndpoint::TranscriptsEndpoint(Daemon& d) : WsEndpoint(d) {
  d.HandleWS("/v2/transcripts", [this](WsPeer& p) {
    if (!Admit(p)) return;
    std::string session = p.request().Query("session");
    // A subagent's transcript has its own key: session "s1" with agent "a2" becomes "s1/a2".
    // SetRows, Append and the others have to be given the same combined key.
    if (p.request().HasQuery("agent")) session += "/" + p.request().Query("agent");
    // Lives on this handler's stack, while conns_ holds a pointer to it, so it has to be erased
    // from there before the handler returns. Its start is the index of the oldest row sent to the
    // client.
    Conn c{&p, session, 0};
    int64_t limit = 200;
    // A limit that is not a number leaves the default of 200; values below 1 are raised to 1 where
    // the limit is used.
    try {
      if (p.request().HasQuery("limit")) limit = std::stoll(p.request().Query("limit"));
    } catch (...) {
    }
    std::string snap;
    {
      std::lock_guard lk(mu_);
      // Joining conns_ and taking the snapshot under one lock leaves no gap: a row appended by
      // another thread is either in the snapshot or sent to this connection as a patch.
      conns_.push_back(&c);
      snap = SnapshotLocked(c, static_cast<size_t>(std::max<int64_t>(limit, 1)));
    }
    Track(&p);
    p.Send(snap);
    while (std::optional<WsMessage> m = p.Read()) {
      // Recorded once handled, so a test that saw it recorded sees its effect.
      base::ScopeExit rec([this, &data = m->data] { Record(data); });
      ClientFrame f;
      if (json::Unmarshal(m->data, f)) continue;
      if (f.Type == "reset") {
        std::string s;
        {
          std::lock_guard lk(mu_);
          // The reset goes unanswered but is still recorded, as the scope exit above also runs on
          // continue.
          if (ignore_reset_) continue;
          s = SnapshotLocked(c, static_cast<size_t>(std::max<int64_t>(limit, 1)));
        }
        p.Send(s);
      } else if (f.Type == "older") {
        std::string frame;
        {
          std::unique_lock lk(mu_);
          // Waiting gives up mu_, so other connections go on, but this one reads no further frames
          // until HoldOlder(false).
          cv_.wait(lk, [&] { return !hold_older_; });
          const std::vector<std::string>& rows = rows_[c.session];
          size_t n = static_cast<size_t>(std::max<int64_t>(f.Limit, 1));
          // With 10 rows and a snapshot of 4, start is 6. An older request for 4 sends rows 2 to 5
          // and sets start to 2; the next sends rows 0 and 1 and reports hasMore as false.
          size_t from = c.start > n ? c.start - n : 0;
          frame = R"({"type":"older","messages":[)";
          // The second bound matters after SetRows has put in a shorter list, since that leaves
          // each connection's start unchanged.
          for (size_t i = from; i < c.start && i < rows.size(); i++) frame += (i > from ? "," : "") + rows[i];
          c.start = from;
          frame += std::string(R"(],"hasMore":)") + (from > 0 ? "true" : "false") + "}";
        }
        p.Send(frame);
      } else if (f.Type == "rewind") {
        Using use(*this);
        std::vector<std::pair<WsPeer*, std::string>> sends;
        {
          std::lock_guard lk(mu_);
          std::vector<std::string>& rows = rows_[c.session];
          // rows.size() stands for "not found", and an unknown id is then ignored. If several rows
          // share the id, the last one counts.
          size_t at = rows.size();
          for (size_t i = 0; i < rows.size(); i++)
            if (RowID(rows[i]) == f.MessageID) at = i;
          if (at == rows.size()) continue;
          std::string frame = R"({"type":"patch","rev":)" + std::to_string(++rev_) + R"(,"remove":[)";
          // The named row goes together with all rows after it: with a, b, c, d a rewind to c
          // removes c and d. The ids are collected before the resize drops the rows.
          for (size_t i = at; i < rows.size(); i++) frame += (i > at ? "," : "") + Quote(RowID(rows[i]));
          frame += "]}";
          rows.resize(at);
          for (Conn* o : conns_)
            if (o->session == c.session) {
              // start must not point past the remaining rows, or the next older request would
              // count back from rows that are gone.
              o->start = std::min(o->start, at);
              sends.emplace_back(o->peer, frame);
            }
        }
        for (auto& [peer, frame] : sends) peer->Send(frame);
      }
    }
    {
      std::lock_guard lk(mu_);
      conns_.erase(std::remove(conns_.begin(), conns_.end(), &c), conns_.end());
    }
    Untrack(&p);
  });
}

// Builds a snapshot of the last limit rows and sets c.start to match, so a later older request
// continues from there. With 250 rows and a limit of 200, start becomes 50 and hasMore is true.
// The caller holds mu_. rev_ is shared by all sessions, so the revisions seen within one session
// rise but may skip numbers.
std::string TranscriptsEndpoint::SnapshotLocked(Conn& c, size_t limit) {
  const std::vector<std::string>& rows = rows_[c.session];
  c.start = rows.size() > limit ? rows.size() - limit : 0;
  std::string msgs, etags;
  for (size_t i = c.start; i < rows.size(); i++) {
    if (i > c.start) msgs += ",", etags += ",";
    msgs += rows[i];
    // The etag is derived from the row's id alone, so it does not change when the row's text does.
    etags += Quote("e" + RowID(rows[i]));
  }
  std::string subs;
  // The stored text is inserted as it is and has to be a JSON array. Without one the member is
  // left out.
  if (auto it = subagents_.find(c.session); it != subagents_.end()) subs = R"(,"subagents":)" + it->second;
  return R"({"type":"snapshot","rev":)" + std::to_string(++rev_) + R"(,"messages":[)" + msgs + R"(],"etags":[)" +
         etags + R"(],"hasMore":)" + (c.start > 0 ? "true" : "false") + subs + "}";
}

// Both holds are released first, so that no handler stays waiting on cv_. The daemon is then
// stopped here, while the members that the handlers use still exist.
TranscriptsEndpoint::~TranscriptsEndpoint() {
  HoldUpgrades(false);
  HoldOlder(false);
  daemon_->Stop();
}

void TranscriptsEndpoint::SetSubagents(const std::string& session, std::string array) {
  std::lock_guard lk(mu_);
  subagents_[session] = std::move(array);
}

void TranscriptsEndpoint::HoldOlder(bool on) {
  {
    std::lock_guard lk(mu_);
    hold_older_ = on;
  }
  cv_.notify_all();
}

void TranscriptsEndpoint::SetRows(const std::string& session, std::vector<std::string> rows) {
  std::lock_guard lk(mu_);
  // Connected clients are not told; they see the new rows with their next snapshot.
  rows_[session] = std::move(rows);
}
std::vector<std::string> TranscriptsEndpoint::Rows(const std::string& session) const {
  std::lock_guard lk(mu_);
  auto it = rows_.find(session);
  return it == rows_.end() ? std::vector<std::string>{} : it->second;
}
void TranscriptsEndpoint::IgnoreReset(bool on) {
  std::lock_guard lk(mu_);
  ignore_reset_ = on;
}
void TranscriptsEndpoint::Append(const std::string& session, const std::string& row) {
  Using use(*this);
  std::vector<WsPeer*> to;
  std::string frame;
  {
    std::lock_guard lk(mu_);
    std::vector<std::string>& rows = rows_[session];
    // Each new row names the id of the row before it as its place, or null if it is the first.
    std::string after = rows.empty() ? "null" : Quote(RowID(rows.back()));
    rows.push_back(row);
    // The row is inserted unparsed, so it has to be valid JSON. It is stored even if nobody is
    // connected to the session.
    frame = R"({"type":"patch","rev":)" + std::to_string(++rev_) + R"(,"upsert":[{"after":)" + after +
            R"(,"message":)" + row + R"(,"etag":)" + Quote("e" + RowID(row)) + "}]}";
    for (Conn* c : conns_)
      if (c->session == session) to.push_back(c->peer);
  }
  for (WsPeer* p : to) p->Send(frame);
}
// Sends the frame as given, without touching the stored rows or the revision, and returns the
// number of successful sends.
int TranscriptsEndpoint::SendFrame(const std::string& session, const std::string& frame) {
  Using use(*this);
  std::vector<WsPeer*> to;
  {
    std::lock_guard lk(mu_);
    for (Conn* c : conns_)
      if (c->session == session) to.push_back(c->peer);
  }
  int n = 0;
  for (WsPeer* p : to) n += p->Send(frame) ? 1 : 0;
  return n;
}

// ---------------------------------------------------------------------------
// Terminal stream.

PtyEndpoint::PtyEndpoint(Daemon& d) : WsEndpoint(d) {
  d.HandleWS("/v1/pty", [this](WsPeer& p) {
    if (!Admit(p)) return;
    Track(&p);
    // smu and scv serve this connection only, linking the read loop to its sender thread; mu_ and
    // cv_ carry what the test sees.
    std::mutex smu;
    std::condition_variable scv;
    bool acked = false, done = false;
    int64_t conn_ack = 0;
    std::string out;
    size_t chunk;
    int64_t window;
    {
      std::lock_guard lk(mu_);
      // The output is copied at connect time, so a later SetOutput affects new connections only.
      out = output_;
      chunk = std::max<size_t>(chunk_, 1);
      window = window_;
    }
    // Sends the output in pieces while the handler goes on reading acknowledgements. Nothing
    // leaves before the first one. With window 100 and chunk 40 it sends 40, 40 and 20 bytes and
    // then waits; an acknowledgement of 60 lets it go on up to byte 160.
    std::thread sender([&] {
      size_t sent = 0;
      while (sent < out.size()) {
        {
          std::unique_lock lk(smu);
          scv.wait(lk, [&] {
            return done || (acked && (window <= 0 || static_cast<int64_t>(sent) < conn_ack + window));
          });
          if (done) return;
        }
        size_t n = std::min(chunk, out.size() - sent);
        if (window > 0) {
          std::lock_guard lk(smu);
          // Stays at 1 or more: the wait above ended with room in the window, and conn_ack can
          // only have grown since.
          n = std::min<size_t>(n, static_cast<size_t>(conn_ack + window - static_cast<int64_t>(sent)));
        }
        // Pacing bounds what is queued, so the writes need not be waited for.
        if (!p.SendAsync(std::string_view(out).substr(sent, n), false)) return;
        sent += n;
      }
    });
    bool first = true;
    while (std::optional<WsMessage> m = p.Read()) {
      Record(m->data);
      if (first) {
        first = false;
        // The first frame is compared byte for byte, so the same JSON with other spacing or a
        // bytes member is rejected. first_ok_ then stays false for the whole endpoint, and 1008 is
        // the close code for a policy violation.
        if (m->data != R"({"type":"ack"})") {
          {
            std::lock_guard lk(mu_);
            first_ok_ = false;
          }
          p.Close(1008, "first frame must be an acknowledgement");
          break;
        }
      }
      ClientFrame f;
      if (json::Unmarshal(m->data, f)) continue;
      if (f.Type == "ack") {
        if (f.Bytes < 0) continue;
        {
          std::lock_guard lk(smu);
          acked = true;
          // An acknowledgement lower than an earlier one does not shrink what may be sent.
          conn_ack = std::max(conn_ack, f.Bytes);
        }
        scv.notify_all();
        std::lock_guard lk(mu_);
        // The highest value over all connections, for WaitAck and MaxAck, while conn_ack paces
        // this connection alone.
        max_ack_ = std::max(max_ack_, f.Bytes);
        cv_.notify_all();
      } else if (f.Type == "resize") {
        // Sizes outside 1 to 500 columns and 1 to 200 rows are ignored, and the last valid size
        // stays.
        if (f.Cols >= 1 && f.Cols <= 500 && f.Rows >= 1 && f.Rows <= 200) {
          std::lock_guard lk(mu_);
          size_ = {f.Cols, f.Rows};
        }
      }
    }
    {
      std::lock_guard lk(smu);
      // Set under smu so that the sender cannot miss it between testing its condition and going to
      // sleep. The sender works on this handler's local variables, so it has to be joined before
      // they go away.
      done = true;
    }
    scv.notify_all();
    Untrack(&p);
    p.Drop();
    sender.join();
  });
}

void PtyEndpoint::SetOutput(std::string bytes, size_t chunk, int64_t window) {
  std::lock_guard lk(mu_);
  output_ = std::move(bytes);
  chunk_ = chunk;
  window_ = window;
}
// Sends to all open terminals at once, outside the window that paces the output from SetOutput,
// and returns the number of successful sends.
int PtyEndpoint::Send(const std::string& data, bool text) {
  Using use(*this);
  int n = 0;
  for (WsPeer* p : Peers()) n += p->Send(data, text) ? 1 : 0;
  return n;
}
bool PtyEndpoint::FirstFramesOK() const {
  std::lock_guard lk(mu_);
  return first_ok_;
}
int64_t PtyEndpoint::MaxAck() const {
  std::lock_guard lk(mu_);
  return max_ack_;
}
bool PtyEndpoint::WaitAck(int64_t total, std::chrono::milliseconds timeout) const {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, timeout, [&] { return max_ack_ >= total; });
}
std::pair<int64_t, int64_t> PtyEndpoint::Size() const {
  std::lock_guard lk(mu_);
  return size_;
}

}  // namespace testkit::daemon
