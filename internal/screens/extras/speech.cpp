/*
 * Speaks Markdown replies one job at a time, through a system voice or with audio fetched from a
 * service. SpeakNow and Enqueue put jobs in a queue, startNextLocked runs the front one as a task,
 * and finish records its outcome and starts the next. When an agent ends its turn, a capture task
 * waits for the transcript to settle and queues the reply. The record, queue and captures share
 * mu_; methods ending in Locked expect it held, and release drops it before reporting a change.
 * The chat adapter builds matching keys, so its buttons act on the same jobs.
 */
#include "internal/screens/extras/speech.h"

#include <algorithm>
#include <condition_variable>

#include "base/ascii.h"
#include "internal/i18n/i18n.h"
#include "internal/logic/speech.h"

namespace nadro::screens::extras {

using namespace std::chrono_literals;

namespace {

// Without a separator cut is npos and substr keeps the whole tag, so "en", "EN-us" and "en_GB" all
// give "en".
std::string langBase(std::string_view lang) {
  size_t cut = lang.find_first_of("-_");
  return base::ToLowerASCII(lang.substr(0, cut));
}

// A last row of another type makes the cast null, so the turn counts as unfinished even if agent
// text came earlier.
bool endsInFinishedReply(const logic::TranscriptResult& r) {
  if (r.Status != logic::kTranscriptLive || !r.Messages || r.Messages->empty()) return false;
  auto* a = dynamic_cast<const hook::transcript::TranscriptAgentTextMessage*>(r.Messages->back().get());
  return a && !a->IsThinking;
}

// A one-slot mailbox that a late writer never blocks on.
template <class T>
struct Slot {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<T> value;

  // The first value wins; a later Put changes nothing.
  void Put(T v) {
    std::lock_guard lock(mu);
    if (!value) value = std::move(v);
    cv.notify_all();
  }
  // The value, or none once ctx is done.
  std::optional<T> Take(const base::Context& ctx) {
    // The callback takes mu so that its notify cannot fall between the waiter's check of ctx and
    // its going to sleep.
    auto stop = ctx.AfterDone([this] {
      std::lock_guard lock(mu);
      cv.notify_all();
    });
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return value.has_value() || ctx.Done(); });
    std::optional<T> out;
    // Cancellation beats a value that arrived in the meantime, so a stopped job gets no audio to
    // play.
    if (!ctx.Done()) out = std::move(value);
    // The callback needs mu, so it is released before stop(), which could otherwise deadlock if it
    // waits for a running callback.
    lock.unlock();
    stop();
    return out;
  }
};

}  // namespace

std::vector<Chunk> Chunks(const std::vector<std::string>& blocks, std::string_view codeOmitted,
                          std::string_view lang, bool service) {
  std::vector<Chunk> out;
  for (const std::string& block : blocks) {
    std::string text = logic::MarkdownToSpeech(block, codeOmitted);
    // A block with nothing to say adds no chunk, so the result can be empty; runJob takes that as
    // success.
    if (text.empty()) continue;
    std::string l = logic::DetectSpeechLang(text);
    if (l.empty()) l = lang.empty() ? "en" : std::string(lang);
    for (std::string& piece : logic::SplitForSpeech(text, service ? 1500 : 220))
      out.push_back(Chunk{std::move(piece), l});
  }
  return out;
}

std::optional<speech::Voice> PickVoice(const std::vector<speech::Voice>& voices, std::string_view id,
                                       std::string_view lang) {
  if (!id.empty())
    for (const auto& v : voices)
      if (v.ID == id) return v;
  std::string want = langBase(lang);
  // Remembers the first match while the search goes on, since a later Default voice still beats
  // it.
  const speech::Voice* first = nullptr;
  for (const auto& v : voices) {
    if (langBase(v.Lang) != want) continue;
    if (v.Default) return v;
    if (!first) first = &v;
  }
  if (first) return *first;
  return std::nullopt;
}

// One started job, held by both current_ and its task. finish compares the pointer to tell whether
// the job is still current. The preferences are copied at the start, so changing them does not
// affect a job under way.
struct Speech::Running {
  Job job;
  base::Context ctx;
  base::CancelFunc cancel;
  settings::SpeechPrefs prefs;
};

// Members are initialised in the order of declaration: o_ must come before clock_, which refers to
// a clock named in it, and clock_ before timers_.
Speech::Speech(SpeechOptions o) : o_(std::move(o)), clock_(o_.Clock ? *o_.Clock : base::RealClock()), timers_(clock_) {
  if (o_.ErrorFor <= 0ns) o_.ErrorFor = 6s;
  if (o_.Settle <= 0ns) o_.Settle = 600ms;
  if (o_.Wait <= 0ns) o_.Wait = 6s;
  if (!o_.T) o_.T = [](std::string_view key) { return i18n::T(key); };
  if (!o_.Lang) o_.Lang = [] { return i18n::Language(); };
  if (!o_.Fetch) o_.Fetch = speech::FetchOpenAI;
  tasks_ = o_.Runner->Scope();
  if (o_.Prefs) {
    // Runs on each preference change. Switching automatic speaking off cancels the pending
    // captures but leaves the current and queued jobs alone.
    unsubscribe_ = o_.Prefs->Subscribe([this] {
      if (prefs().AutoSpeak) return;
      std::lock_guard lock(mu_);
      for (auto& [id, cancel] : captures_) cancel();
      captures_.clear();
    });
  }
}

Speech::~Speech() { Close(); }

// closed_ is set first, so no job or capture can start during the rest. The unsubscribing and the
// final wait happen without mu_, because the preference callback and finish both lock it. The
// destructor calls this again, hence the cleared unsubscribe_.
void Speech::Close() {
  {
    std::unique_lock lock(mu_);
    closed_ = true;
    stopLocked();
    release(lock);
  }
  if (unsubscribe_) {
    unsubscribe_();
    unsubscribe_ = nullptr;
  }
  timers_.Close();
  (void)tasks_->Close();
  tasks_->Wait();
}

settings::SpeechPrefs Speech::prefs() const { return o_.Prefs ? o_.Prefs->Get() : settings::SpeechPrefs{}; }

std::vector<speech::Voice> Speech::Voices() {
  std::call_once(voicesOnce_, [this] {
    if (o_.Backend) voices_ = o_.Backend->Voices();
  });
  return voices_;
}

bool Speech::Ready() const {
  settings::SpeechPrefs p = prefs();
  if (p.Engine == "openai") return !p.OpenAIKey.empty() || !settings::IsOpenAIHosted(p.OpenAIBaseURL);
  return o_.Backend != nullptr;
}

Playback Speech::Current() const {
  std::lock_guard lock(mu_);
  return rec_;
}

// Takes the dirty flag under the lock and calls OnChange after unlocking, so the callback may call
// Current. Several setLocked calls under one lock thus end in a single notification.
void Speech::release(std::unique_lock<std::mutex>& lock) {
  bool changed = dirty_;
  dirty_ = false;
  lock.unlock();
  if (changed && o_.OnChange) o_.OnChange();
}

void Speech::setLocked(Playback p) {
  if (rec_ == p) return;
  rec_ = std::move(p);
  dirty_ = true;
}

// Clearing current_ here makes the cancelled task's finish a no-op for the queue: it no longer
// matches, so it cannot start another job. The cancels run under mu_; the AfterDone callbacks in
// this file lock only their own mutexes.
void Speech::stopLocked() {
  for (auto& [id, cancel] : captures_) cancel();
  captures_.clear();
  queue_.clear();
  forgetErrorTimerLocked();
  if (current_) {
    current_->cancel();
    current_.reset();
  }
  setLocked(Playback{});
}

// Stop cannot recall a callback that has fired and is waiting for mu_; the new generation makes
// that one do nothing.
void Speech::forgetErrorTimerLocked() {
  errTimer_.Stop();
  errTimer_ = {};
  ++errGen_;
}

void Speech::Stop() {
  std::unique_lock lock(mu_);
  stopLocked();
  release(lock);
}

void Speech::SpeakNow(Job job) {
  std::unique_lock lock(mu_);
  // Only a job still running toggles off. Once it has failed or ended current_ is empty, and the
  // same key starts it again.
  if (current_ && current_->job.Key == job.Key && rec_.Status != kError) {
    stopLocked();
    release(lock);
    return;
  }
  stopLocked();
  queue_.push_back(std::move(job));
  startNextLocked();
  release(lock);
}

void Speech::Enqueue(Job job) {
  std::unique_lock lock(mu_);
  bool known = (current_ && current_->job.Key == job.Key) ||
               std::any_of(queue_.begin(), queue_.end(), [&](const Job& q) { return q.Key == job.Key; });
  if (!known) {
    queue_.push_back(std::move(job));
    // Only the count changes while a job runs: with a playing and b waiting, adding c gives Queued
    // 2.
    if (current_) {
      Playback p = rec_;
      p.Queued = static_cast<int>(queue_.size());
      setLocked(std::move(p));
    } else {
      startNextLocked();
    }
  }
  release(lock);
}

// Expects mu_ held and no current job, as it overwrites current_.
void Speech::startNextLocked() {
  if (closed_) queue_.clear();
  if (queue_.empty()) {
    // finish calls this just after recording a failure, so with an empty queue the error must stay
    // visible until its timer ends it.
    if (rec_.Status == kError) {
      Playback p = rec_;
      p.Queued = 0;
      setLocked(std::move(p));
    } else {
      setLocked(Playback{});
    }
    return;
  }
  auto run = std::make_shared<Running>();
  run->job = std::move(queue_.front());
  queue_.erase(queue_.begin());
  std::tie(run->ctx, run->cancel) = base::WithCancel(tasks_->Ctx());
  run->prefs = prefs();
  current_ = run;
  forgetErrorTimerLocked();
  setLocked(Playback{std::string(kLoading), run->job.Key, run->job.Label, "", static_cast<int>(queue_.size())});
  tasks_->Start([this, run](const base::Context&) { finish(run, runJob(run)); });
}

void Speech::finish(const std::shared_ptr<Running>& run, base::Error err) {
  std::unique_lock lock(mu_);
  // An error from a cancelled job is dropped, as a stop is not a failure. If another job is
  // queued, startNextLocked replaces the error before the lock is released, so nobody sees it.
  if (err && !run->ctx.Done()) {
    Playback p = rec_;
    p.Status = std::string(kError);
    p.Error = err.Message();
    setLocked(std::move(p));
    // The record keeps the failure for ErrorFor unless something replaces
    // this very timer first.
    int gen = ++errGen_;
    errTimer_ = timers_.AfterFunc(o_.ErrorFor, [this, gen] {
      std::unique_lock lock(mu_);
      if (errGen_ == gen && rec_.Status == kError) {
        errTimer_ = {};
        setLocked(Playback{});
      }
      release(lock);
    });
  }
  if (current_ == run) {
    current_.reset();
    run->cancel();
    startNextLocked();
  }
  release(lock);
}

void Speech::playing(const base::Context& ctx) {
  std::unique_lock lock(mu_);
  // stopLocked cancels under the same lock, so a stopped job cannot mark its successor's record as
  // playing. Later chunks find the status already changed and do nothing.
  if (!ctx.Done() && rec_.Status == kLoading) {
    Playback p = rec_;
    p.Status = std::string(kPlaying);
    setLocked(std::move(p));
  }
  release(lock);
}

base::Error Speech::runJob(const std::shared_ptr<Running>& run) {
  const settings::SpeechPrefs& p = run->prefs;
  const base::Context& ctx = run->ctx;
  bool service = p.Engine == "openai";
  std::vector<Chunk> chunks = Chunks(run->job.Blocks, o_.T("speech.codeOmitted"), o_.Lang(), service);
  if (chunks.empty()) return {};
  if (!o_.Backend) return base::Error::New(o_.T("speech.unsupported"));

  if (service) {
    speech::OpenAIRequest req{p.OpenAIBaseURL, p.OpenAIKey, p.OpenAIModel, p.OpenAIVoice};
    using Audio = base::Result<std::string>;
    // One chunk of look-ahead: the next chunk is fetched while one plays.
    auto fetch = [&](const Chunk& c) {
      auto slot = std::make_shared<Slot<Audio>>();
      // The task holds copies and a share of the slot because a cancelled runJob can return before
      // the fetch does.
      tasks_->Start([this, slot, ctx, req, text = c.Text](const base::Context&) {
        slot->Put(o_.Fetch(ctx, o_.HTTP, req, text));
      });
      return slot;
    };
    auto next = fetch(chunks[0]);
    for (size_t i = 0; i < chunks.size(); ++i) {
      std::optional<Audio> audio = next->Take(ctx);
      if (!audio) return {};
      if (!audio->ok()) return audio->error();
      // Started only once the current chunk has arrived: of three chunks, the third is requested
      // when the second is ready to play.
      if (i + 1 < chunks.size()) next = fetch(chunks[i + 1]);
      playing(ctx);
      if (base::Error err = o_.Backend->PlayAudio(ctx, **audio, p.Speed)) return err;
    }
    return {};
  }

  playing(ctx);
  std::vector<speech::Voice> voices = Voices();
  for (const Chunk& c : chunks) {
    if (ctx.Done()) return {};
    std::optional<speech::Voice> v = PickVoice(voices, p.SystemVoice, c.Lang);
    // Without a matching voice the utterance carries the chunk's own language and an empty ID.
    speech::Utterance u{c.Text, v ? v->Lang : c.Lang, v ? v->ID : "", p.Speed};
    if (base::Error err = o_.Backend->Speak(ctx, u)) return err;
  }
  return {};
}

// An empty turn gives a job without blocks, which ends silently; back() below needs at least one.
Job Speech::TurnJob(std::string key, std::string label, const std::vector<std::string>& blocks) const {
  Job j{std::move(key), std::move(label), {}};
  if (blocks.empty()) return j;
  if (prefs().Scope == "all")
    j.Blocks = blocks;
  else
    j.Blocks = {blocks.back()};
  return j;
}

void Speech::SpeakTest() { SpeakNow(Job{"speech-test", "", {o_.T("speech.testPhrase")}}); }

// True promises a capture, not speech: the session may be missing or the turn may hold no text,
// which is found out later in the task.
bool Speech::OnAgentDone(const logic::SoundTarget& target, const logic::SoundNode& node) {
  if (!prefs().AutoSpeak || !Ready()) return false;
  if (!o_.Active || !o_.Turns) return false;
  logic::SoundTarget active = o_.Active();
  if (active.Host != target.Host || active.Mux != target.Mux) return false;
  if (node.SessionID.empty() || node.Agent.empty()) return false;
  auto [ctx, cancel] = base::WithCancel(tasks_->Ctx());
  int id;
  {
    std::lock_guard lock(mu_);
    // Checked under the lock that adds the entry, so Close either refuses this capture or finds it
    // and cancels it.
    if (closed_) return false;
    id = nextCapture_++;
    captures_.emplace_back(id, cancel);
  }
  tasks_->Start([this, ctx = ctx, cancel = cancel, id, target, node](const base::Context&) {
    capture(ctx, target, node);
    {
      std::lock_guard lock(mu_);
      std::erase_if(captures_, [id](const auto& c) { return c.first == id; });
    }
    cancel();
  });
  return true;
}

void Speech::capture(base::Context ctx, logic::SoundTarget target, logic::SoundNode node) {
  std::optional<Captured> got = captureTurn(ctx, target, node);
  if (!got || ctx.Done()) return;
  // Seconds may have passed since OnAgentDone, so the preferences are checked again.
  if (!prefs().AutoSpeak || !Ready()) return;
  std::string key = logic::SpeechReplyKey(target.Host, target.Mux, node.Agent, node.SessionID, got->Anchor);
  Enqueue(TurnJob(std::move(key), node.Title, got->Blocks));
}

std::optional<Speech::Captured> Speech::captureTurn(const base::Context& ctx, const logic::SoundTarget& target,
                                                    const logic::SoundNode& node) {
  std::shared_ptr<TurnSession> session = o_.Turns(target.Host, target.Mux, node.Agent, node.SessionID);
  if (!session) return std::nullopt;

  // Shared with the session's listener and the timers, which may outlive
  // this call by a moment.
  struct Wake {
    std::mutex mu;
    std::condition_variable cv;
    bool changed = false, settled = false, waited = false;
    int gen = 0;  // the settle timer that counts
  };
  auto w = std::make_shared<Wake>();
  auto poke = [w](auto set) {
    std::lock_guard lock(w->mu);
    set(*w);
    w->cv.notify_all();
  };
  // Subscribed before the first snapshot, so a change in between is not missed.
  std::function<void()> unsubscribe = session->Subscribe([poke] { poke([](Wake& s) { s.changed = true; }); });
  base::Timer wait = timers_.AfterFunc(o_.Wait, [poke] { poke([](Wake& s) { s.waited = true; }); });
  auto stopDone = ctx.AfterDone([poke] { poke([](Wake&) {}); });
  base::Timer settle;
  // Restarts the quiet time; called without w->mu, which it locks. A new generation voids an older
  // timer that has already fired. If the reply does not look finished no timer is set, and only a
  // change, the overall wait or cancellation goes on from there.
  auto rearm = [&] {
    settle.Stop();
    int gen;
    {
      std::lock_guard lock(w->mu);
      gen = ++w->gen;
      w->settled = false;
    }
    if (endsInFinishedReply(session->Snapshot()))
      settle = timers_.AfterFunc(o_.Settle, [poke, gen] {
        poke([gen](Wake& s) {
          if (s.gen == gen) s.settled = true;
        });
      });
  };

  bool ended = false;
  rearm();
  for (;;) {
    std::unique_lock lock(w->mu);
    w->cv.wait(lock, [&] { return w->changed || w->settled || w->waited || ctx.Done(); });
    if (ctx.Done()) {
      ended = true;
      break;
    }
    if (w->settled || w->waited) break;
    // Cleared before rearm reads the transcript, so a change during that read causes another
    // round.
    w->changed = false;
    lock.unlock();
    rearm();
  }
  settle.Stop();
  wait.Stop();
  if (unsubscribe) unsubscribe();
  stopDone();
  if (ended) return std::nullopt;

  logic::TranscriptResult snap = session->Snapshot();
  const logic::TranscriptRows& rows = *snap.Messages;
  std::vector<std::string> blocks = logic::TurnTextBlocks(rows);
  std::vector<std::string> anchors = logic::ReplyAnchorIDs(rows, true);
  if (blocks.empty() || anchors.empty() || ctx.Done()) return std::nullopt;
  return Captured{std::move(blocks), anchors.back()};
}

// ---- the chat adapter ----

std::string ChatSpeech::key(const std::string& messageID) const {
  ChatScope s = scope_();
  return logic::SpeechReplyKey(s.Host, s.Mux, s.Source, s.SessionID, messageID);
}

// The NUL separates the marker from the selected text that SpeakText appends. Each text gets its
// own key, while Speaking recognises them all by this prefix.
std::string ChatSpeech::selectionPrefix() const { return key("#selection") + std::string(1, '\0'); }

void ChatSpeech::Play(const std::string& messageID, const std::vector<std::string>& blocks) {
  e_.SpeakNow(e_.TurnJob(key(messageID), scope_().Label, blocks));
}

void ChatSpeech::SpeakText(const std::string& text) {
  e_.SpeakNow(Job{selectionPrefix() + text, scope_().Label, {text}});
}

bool ChatSpeech::Speaking() const {
  Playback p = e_.Current();
  return p.Key.starts_with(selectionPrefix()) && p.Status != kError;
}

std::pair<bool, bool> ChatSpeech::State(const std::string& messageID) const {
  Playback p = e_.Current();
  bool active = !p.Key.empty() && p.Key == key(messageID) && p.Status != kError;
  return {active, active && p.Status == kLoading};
}

// Leaves a reply that is being read alone, but when it does stop a selection the queue and pending
// captures go too.
void ChatSpeech::StopText() {
  if (Speaking()) e_.Stop();
}

// The adapter keeps a reference, so the engine must outlive it.
std::unique_ptr<ChatSpeech> NewChatSpeech(Speech* engine, std::function<ChatScope()> scope) {
  if (!engine) return nullptr;
  return std::make_unique<ChatSpeech>(*engine, std::move(scope));
}

}  // namespace nadro::screens::extras
