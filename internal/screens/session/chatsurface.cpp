/*
 * Feeds one chat view and one composer from the block's current view, surface and tree. sync is
 * the centre: each frame it picks the transcript, rebuilds the live state, pushes rows and flags
 * into the chat, and publishes a chatTarget under a mutex. Callbacks wired once in the constructor
 * read that target when they fire, so they follow whatever is shown. overlay and liveCards draw
 * from the state the last sync left, so sync has to run before them. Answers, rewinds and
 * interrupts run on the scoped runner with copies of the target and come back on the UI thread.
 */
#include "internal/screens/session/chatsurface.h"

#include "base/path/path.h"
#include "internal/i18n/i18n.h"
#include "internal/logic/tree.h"
#include "internal/screens/session/block.h"

namespace nadro::screens::session {

namespace {
using namespace std::chrono_literals;
// Used twice: sync drops a mark that has reached this age, and interrupt sets a timer of the same
// length so that a frame comes to do it.
constexpr auto kInterruptMark = 4s;
}  // namespace

// tasks_ has to be set before anything else here: onUI picks its route by it, and the chat, the
// composer and the cards all take its raw pointer. Without a block runner it stays null and those
// pointers are null too.
chatSurface::chatSurface(Block& b) : b_(b) {
  if (b_.tasks_) tasks_ = b_.tasks_->Scope();
  chat::Options co;
  co.LoadOlder = [this] { loadOlder(); };
  co.Update = onUI();
  co.Runner = tasks_.get();
  // The target is read when the key is pressed, not when the option is set, so the interrupt goes
  // to the session shown at that moment. Without a client or a session nothing happens.
  co.OnInterrupt = [this] {
    chatTarget t = target();
    if (t.client && !t.sessionID.empty()) interrupt(t);
  };
  // Pictures of the thread shown and files the replies name, from the
  // host's daemon.
  co.BlobURL = [this](const hook::transcript::TranscriptImageRef& ref) {
    // The target's agent goes along, so a picture in an open sub-agent's thread is looked up in
    // that thread and not in the main one. No client gives an empty URL.
    chatTarget t = target();
    return t.client ? t.client->BlobURL(t.source, t.sessionID, ref.Line, ref.Block, t.agent) : std::string();
  };
  co.FileURL = [this](const std::string& path) {
    chatTarget t = target();
    return t.client ? t.client->FileURL(path) : std::string();
  };
  // The chat names files relative to its working folder; the host opens
  // absolute paths only.
  if (b_.opts_.OpenFile)
    co.OnOpenFile = [this](const std::string& path) {
      if (path.starts_with("/")) return b_.opts_.OpenFile(path);
      // With Cwd "/w/app", "src/a.cc" opens "/w/app/src/a.cc". A relative path without a known
      // folder is ignored.
      if (!ch_->Cwd.empty()) b_.opts_.OpenFile(base::path::Join(ch_->Cwd, path));
    };
  if (b_.opts_.SavePath) co.SavePath = b_.opts_.SavePath;
  if (b_.opts_.WriteImage) co.CopyImage = b_.opts_.WriteImage;
  co.VisualURL = [this](const std::string& path) {
    chatTarget t = target();
    // Needs the host's "files.v1" capability, which sync records in the target; without it the URL
    // is empty.
    return t.client && t.files ? t.client->FilesDownloadURL(path) : std::string();
  };
  if (b_.opts_.Speech) co.Speech = b_.opts_.Speech([this] { return b_.speechScope(); });
  co.NewVisual = b_.opts_.NewVisual;
  co.Diagrams = b_.opts_.Diagrams;
  co.AsyncQuestion = [this](ruvo::ui::Context& c, const hook::transcript::TranscriptToolCallMessage& tc,
                            const std::vector<transcriptui::AskUserQuestionItem>& items) {
    return asyncCard(c, tc, items);
  };
  ch_ = chat::Chat::New(std::move(co));
  ch_->AutoLoad = true;
  ch_->TopInset = 24;
  ch_->Overlay = [this](ruvo::ui::Context& c) { overlay(c); };
  composer::Options mo;
  mo.Settings = b_.opts_.Settings.get();
  mo.Runner = tasks_.get();
  mo.Clock = &b_.clock_;
  mo.ReadImage = b_.opts_.ReadImage;
  mo.History = b_.opts_.History;
  mo.Attachments = b_.opts_.Attachments;
  mo.PickFiles = b_.opts_.PickFiles;
  mo.OnOpenAnchored = b_.opts_.OnOpenAnchoredQuote;
  cm_ = std::make_unique<composer::Composer>(std::move(mo));
  // Selected text quoted from the chat goes to the composer of the
  // conversation shown, and typing over the chat goes there too.
  ch_->EnableSelection([this](logic::QuoteComment q) { cm_->AddQuote(std::move(q)); });
  if (auto* sel = ch_->Selection())
    sel->OnType = [this](const std::string& text) {
      cm_->Focus();
      cm_->Type(text);
    };
  question_.Runner = approval_.Runner = plan_.Runner = tasks_.get();
  plan_.Diagrams = b_.opts_.Diagrams;
}

chatSurface::~chatSurface() {
  // The composer's send and the cards' answers under way end now, so that
  // the composer's runner does not wait for their time-outs.
  if (tasks_) tasks_->Close();
  close();
}

// With a runner, fn goes through its sender and is dropped after the surface ends. Without one it
// goes to the block's own update; that closure holds the block and not this surface.
std::function<void(std::function<void()>)> chatSurface::onUI() const {
  if (tasks_) return [send = tasks_->Sender()](std::function<void()> fn) { send(std::move(fn)); };
  return [&b = b_](std::function<void()> fn) { b.update(std::move(fn)); };
}

// Ends what belongs to the session shown. sync calls it on a change of transcript and the
// destructor calls it at the end; a second call is harmless, since each unsubscribe function is
// cleared after its use.
void chatSurface::close() {
  ch_->CloseVisuals();
  asyncCards_.clear();
  if (unsub_) unsub_();
  unsub_ = nullptr;
  if (subUnsub_) subUnsub_();
  subUnsub_ = nullptr;
  sub_.reset();
  subKey_.clear();
}

// The listeners capture a copy of the update function or the sender, never this, because they run
// off the UI thread. The posted function is empty: the frame it causes runs sync, which takes the
// new snapshot.
std::function<void()> chatSurface::subscribe(Transcript& t) {
  // The listener runs on the transcript queue: it only asks for a frame.
  auto up = b_.opts_.Update;
  if (up) return t.Subscribe([up] { up([] {}); });
  if (tasks_) return t.Subscribe([send = tasks_->Sender()] { send([] {}); });
  return t.Subscribe([] {});
}

// Only records the wish and asks for a frame; the next sync opens the thread through syncSub. The
// session is stored with the agent so that sync can drop the choice once another session is shown.
void chatSurface::selectAgent(const std::string& agentID) {
  if (agentID.empty() || b_.sf_.SessionID.empty()) agent_.reset();
  else agent_ = openThread{b_.sf_.SessionID, agentID};
  b_.update([] {});
}

void chatSurface::loadOlder() {
  // Follows the same order as the rows: the sub-agent's transcript when one is open, else the main
  // one.
  if (sub_) sub_->LoadOlder();
  else if (ts_) ts_->LoadOlder();
}

// Brings the sub-agent's transcript in line with agentID; called each frame and cheap when nothing
// changed. An empty agentID closes the thread.
void chatSurface::syncSub(const std::string& agentID, const std::string& tab, const std::string& host,
                          const std::string& mux, const std::string& source, const std::string& session) {
  if (agentID.empty()) {
    if (subUnsub_) subUnsub_();
    subUnsub_ = nullptr;
    sub_.reset();
    subKey_.clear();
    return;
  }
  // The main key is part of this one, so the same agent ID under another tab, host or session
  // counts as another thread. The '\0' separators keep joined parts apart: "ab" + "c" and "a" +
  // "bc" give different keys.
  std::string key = tsKey_ + '\0' + agentID;
  if (key == subKey_) return;
  if (subUnsub_) subUnsub_();
  subUnsub_ = nullptr;
  subKey_ = key;
  sub_ = b_.opts_.Transcripts ? b_.opts_.Transcripts->For(tab, host, mux, source, session, agentID) : nullptr;
  if (sub_) subUnsub_ = subscribe(*sub_);
}

// Returns a copy, so a caller can carry it into background work while the next sync replaces tgt_.
chatTarget chatSurface::target() const {
  std::lock_guard l(mu_);
  return tgt_;
}

// Chooses the name under which the composer keeps its draft, from the most lasting identity to the
// weakest. Session s1 of source claude on host h, found at node n7, gives "node:h:claude:n7"; the
// same session without a known node gives "s1"; with neither session nor node the pane ID is used,
// and "main" if that is empty too.
std::string chatSurface::computeDraftKey(const std::string& host, const std::string& source,
                                         const std::string& session) {
  const auto& t = b_.target_;
  const gw::WorkspaceTree* tree = b_.tree_.get();
  if (!session.empty() && tree) {
    std::optional<logic::WorkspaceNodeRef> n;
    // The block's own node is tried first; the search by session is the fallback when that ID is
    // empty or no longer in the tree.
    if (!t.NodeID.empty()) n = logic::FindNodeByID(tree, t.NodeID);
    if (!n) n = logic::FindNodeBySession(tree, session);
    if (n) {
      learnedNode_ = n->NodeID();
      learnedSession_ = session;
    }
  }
  // The learned node outlives the tree entry. If the tree is missing for a while, s1 still maps to
  // n7 and the draft does not jump to another key; a different session does not inherit it.
  if (!learnedNode_.empty() && learnedSession_ == session && !session.empty())
    return "node:" + host + ":" + source + ":" + learnedNode_;
  if (!session.empty()) return session;
  // Same form as the key with a learned node, so a draft begun at a node before its session has an
  // ID is still found once the session appears there, given the same host and source.
  if (!t.NodeID.empty()) return "node:" + host + ":" + source + ":" + t.NodeID;
  return t.PaneID.empty() ? "main" : t.PaneID;
}

sendHooks chatSurface::hooks() {
  sendHooks h;
  // What a send brings back is dropped once the surface has gone.
  h.update = onUI();
  // A send brings the end into view, also when the user scrolled up:
  // the new message and the reply land there.
  h.glide = [this] { ch_->GlideToEnd(); };
  h.setReset = [this](const std::string& session, const std::string& command) {
    reset_ = localReset{session, command};
  };
  // The session is compared so that a late answer for one session cannot clear a reset begun since
  // in another.
  h.clearReset = [this](const std::string& session) {
    if (reset_ && reset_->session == session) reset_.reset();
  };
  h.openTerminal = [this] { b_.switchTo(kViewTerm); };
  h.interrupt = [this](const chatTarget& t) { interrupt(t); };
  return h;
}

// The order matters: transcripts and the draft key first, then live state, then rows and flags
// that depend on it, and last the target and the composer's handlers. Runs on the UI thread, and a
// frame without changes reuses the open transcripts.
void chatSurface::sync() {
  const live::View& lv = b_.lv_;
  const surface& sf = b_.sf_;
  const std::string& host = lv.ActiveHost;
  const std::string& mux = lv.ActiveMux;
  std::string tab = lv.Tabs ? lv.Tabs->ActiveID : std::string();
  const std::string& source = sf.Source;
  const std::string& session = sf.SessionID;
  std::vector<std::string> caps;
  if (lv.Gateway && lv.Gateway->Capabilities) caps = *lv.Gateway->Capabilities;
  bool known = lv.Gateway != nullptr;

  // The transcript session of (tab, host, mux, source, session).
  std::string key = tab + '\0' + host + '\0' + mux + '\0' + source + '\0' + session;
  // close runs before ts_ is replaced, so the old listeners, cards and visuals are gone when the
  // new transcript takes over.
  if (key != tsKey_) {
    close();
    tsKey_ = key;
    ts_ = b_.opts_.Transcripts ? b_.opts_.Transcripts->For(tab, host, mux, source, session, "") : nullptr;
    if (ts_ && !session.empty() && !source.empty()) unsub_ = subscribe(*ts_);
    // A local reset hides the old rows until the session ID changes. A change of tab or host alone
    // keeps it.
    if (reset_ && reset_->session != session) reset_.reset();
  }
  // The open sub-agent lasts while its session is shown.
  if (agent_ && agent_->session != session) agent_.reset();
  agentID_ = agent_ && !session.empty() && !source.empty() ? agent_->agentID : std::string();
  syncSub(agentID_, tab, host, mux, source, session);
  bool inSub = !agentID_.empty();
  // Capabilities may have arrived since.
  if (ts_) ts_->SetHostCapabilities(caps, known);
  if (sub_) sub_->SetHostCapabilities(caps, known);

  // Each thread keeps its own scroll place.
  std::string scrollKey = source + ":" + (session.empty() ? b_.target_.NodeID : session);
  // For agent a3 in session s1 of claude this gives "claude:s1:a3", beside "claude:s1" for the
  // main thread.
  if (inSub) scrollKey += ":" + agentID_;
  ch_->SetScrollKey(scrollKey);

  // The draft key.
  std::string dk = computeDraftKey(host, source, session);
  if (dk != draftKey_) {
    draftKey_ = dk;
    cm_->SetDraftKey(dk);
  }

  // Live agent state.
  prompt_.reset();
  pending_.reset();
  planMenu_.reset();
  const gw::AgentWatchStatus* status = nullptr;
  // Both session and source have to match; otherwise the state of another agent would put its
  // question or approval under this conversation.
  if (lv.Agent && !session.empty() && lv.Agent->SessionID == session && lv.Agent->Source == source) {
    prompt_ = lv.Agent->Prompt;
    status = &lv.Agent->Status;
  }
  bool resetting = reset_ && !session.empty() && reset_->session == session;
  if (status) {
    planMenu_ = status->PlanMenu;
    if (!resetting) pending_ = status->PendingApproval;
  }
  if (resetting) {
    prompt_.reset();
    pending_.reset();
    planMenu_.reset();
  }
  // A sub-agent's thread hides the question and the plan menu but keeps a pending approval, which
  // liveCards and overlay still show there.
  if (inSub) {
    prompt_.reset();
    planMenu_.reset();
  }

  // 7-10: rows.
  logic::TranscriptResult main = ts_ ? ts_->Snapshot() : logic::TranscriptResult{};
  logic::TranscriptResult snap = inSub && sub_ ? sub_->Snapshot() : main;
  if (resetting) {
    // An empty list and not a null pointer, since the CatchingUp test below dereferences it.
    snap.Messages = std::make_shared<const std::vector<logic::TranscriptRow>>();
    snap.HasMore = false;
  }
  // The tabs list the main session's sub-agents.
  ch_->Subagents.clear();
  ch_->OpenAgentID = agentID_;
  ch_->OnSelectAgent = nullptr;
  if (!resetting && !session.empty()) {
    if (main.Subagents) ch_->Subagents = *main.Subagents;
    ch_->OnSelectAgent = [this](const std::string& id) { selectAgent(id); };
  }
  if (prompt_ && prompt_->Kind == "question") ch_->SetPendingQuestion(chat::tui::PendingQuestion{prompt_->ToolUseID});
  else ch_->SetPendingQuestion(std::nullopt);
  ch_->SetSnapshot(snap);
  if (session.empty()) ch_->Connecting = false;

  // 13-17: working line, send-now, interrupt mark, turn done, rewind.
  std::string st = status ? status->Status : std::string();
  std::string working;
  if (st == "working" && !resetting && !inSub) {
    working = i18n::T("chat.working");
    // The agent's latest ephemeral line, if there is one, replaces the general "working" text.
    if (status->Ephemeral && status->Ephemeral->Lines && !status->Ephemeral->Lines->empty())
      working = status->Ephemeral->Lines->back();
  }
  ch_->WorkingLine = working;
  cm_->SendNow = st == "working" && !resetting && !inSub && source == "claude" &&
                 gw::HostHasCapability(lv.Gateway.get(), "prompt.send-now");
  // The mark lasts only while this session works and for less than 4 s: pressed at 10.0 s, it
  // still stands at 13.9 s and is gone at 14.0 s. If the agent works on after that, the plain
  // working line shows again.
  if (interrupt_ &&
      !(st == "working" && interrupt_->session == session && b_.clock_.Now() - interrupt_->at < kInterruptMark))
    interrupt_.reset();
  ch_->Interrupting = interrupt_.has_value() && !working.empty();
  // Without a matching agent status st is empty, so the turn counts as done unless something waits
  // for the user.
  bool turnDone = st != "working" && !prompt_ && !pending_ && !planMenu_;
  if (inSub) {
    turnDone = true;
    // A sub-agent's turn is judged by its own entry in the list; one not listed counts as done.
    for (const auto& a : ch_->Subagents)
      if (a.AgentID == agentID_ && (a.Status == "running" || a.Status == "idle")) turnDone = false;
  }
  ch_->TurnDone = turnDone;
  rewindOffered_ = source == "claude" && !session.empty() && !resetting && !inSub && turnDone;
  ch_->OnRewind = nullptr;
  if (rewindOffered_) {
    ch_->OnRewind = [this](const chat::Rewind& r, std::function<void(base::Error)> done) {
      if (!r.Message) return;
      rewind(r.Message->ID, r.Message->Text, r.Occurrence, r.PromptsAfter, r.Restore,
             [done](std::string err) {
               if (done) done(err.empty() ? base::Error() : base::Error::New(err));
             });
    };
  }

  // File links and pictures resolve against the agent's folder.
  ch_->Cwd = b_.opts_.OpenFile ? sf.CwdFull : std::string();

  // A waiting agent's cards, inline under the rows.
  ch_->Inline = nullptr;
  ch_->InlineKey.clear();
  if (prompt_ || pending_) {
    ch_->Inline = [this](ruvo::ui::Context& c) { liveCards(c); };
    ch_->InlineKey = "live-cards";
  }

  // 19-21: the chat target and the composer.
  chatTarget t;
  if (b_.opts_.Client) t.client = b_.opts_.Client->For(host);
  t.source = source;
  t.sessionID = session;
  t.mux = mux;
  if (auto p = logic::LiveAgentSendTargetFor(b_.tree_.get(), b_.target_.NodeID, source, session))
    t.pane = PaneTarget{p->Pane, p->Tab};
  if (status)
    for (const auto& c : status->Commands)
      t.commands.push_back({c.Name, c.Description, c.InputHint, c.OpenTerminalOnRun});
  t.ts = ts_;
  if (resetting) t.reset = reset_->command;
  t.promptImages = gw::HostHasCapability(lv.Gateway.get(), "prompt.images");
  t.agent = agentID_;
  questionsText_ = (source == "claude" || source == "omp" || source == "omo") &&
                   gw::HostHasCapability(lv.Gateway.get(), "questions.text");
  // Always the main thread's rows, also when a sub-agent is open; liveCards searches them for the
  // tool an approval is about.
  mainRows_ = main.Messages;
  t.files = gw::HostHasCapability(lv.Gateway.get(), "files.v1");
  bool otherSession = false;
  {
    std::lock_guard l(mu_);
    // Compared under the lock together with the replacement; the visuals are closed after it is
    // released, so the chat is never called with mu_ held.
    otherSession = tgt_.sessionID != t.sessionID;
    tgt_ = t;
  }
  // Another session's visuals go with it.
  if (otherSession) ch_->CloseVisuals();
  cm_->Commands = t.commands;
  cm_->ModelName = status ? status->ModelName : std::string();
  cm_->CatchingUp = !session.empty() && snap.Status == logic::kTranscriptConnecting && !snap.Messages->empty();
  // Handlers are renewed each frame because they carry this frame's target. A stale set would send
  // to the former session.
  cm_->SetHandlers(handlers(t, hooks()));
  // Quoted passages are marked in the transcript.
  ch_->SetQuotes(cm_->Quotes(), cm_->ActiveQuote());
}

// Common path of the public answer methods. Without a runner done gets an error at once, on the
// caller's thread; done may be empty.
void chatSurface::runAnswer(std::function<base::Error(const base::Context&)> work,
                            std::function<void(base::Error)> done) {
  if (!tasks_) {
    if (done) done(base::Error::New("session: no runner"));
    return;
  }
  tasks_->Start(std::move(work), [done](base::Error err) {
    if (done) done(err);
  });
}

// True means the answer was handed to runAnswer, not that the gateway took it; that comes through
// done. The prompt is copied because sync resets prompt_ while the request may still run.
bool chatSurface::answerQuestions(std::vector<QuestionAnswer> answers, std::function<void(base::Error)> done) {
  chatTarget t = target();
  if (!t.client || t.sessionID.empty() || !prompt_ || prompt_->Kind != "question") return false;
  gw::PendingPrompt p = *prompt_;
  runAnswer([t, p, answers](const base::Context& ctx) {
    return t.client->AnswerQuestions(ctx, t.source, t.sessionID, answers, p);
  }, std::move(done));
  return true;
}

// Needs the prompt and the menu together: the prompt gives the tool call and plan text, the menu
// the title and options. Missing options are sent as an empty list.
bool chatSurface::answerPlan(int64_t option, std::function<void(base::Error)> done) {
  chatTarget t = target();
  if (!t.client || t.sessionID.empty() || !prompt_ || !planMenu_) return false;
  PlanAnswer a{prompt_->ToolUseID, planMenu_->Title, prompt_->Plan,
               planMenu_->Options.value_or(std::vector<std::string>{}), option};
  runAnswer([t, a](const base::Context& ctx) { return t.client->AnswerPlan(ctx, t.source, t.sessionID, a); },
            std::move(done));
  return true;
}

bool chatSurface::answerApproval(std::string decision, std::function<void(base::Error)> done) {
  chatTarget t = target();
  if (!t.client || t.sessionID.empty() || !pending_) return false;
  std::string action = pending_->ActionID;
  runAnswer([t, action, decision](const base::Context& ctx) {
    return t.client->AnswerApproval(ctx, t.source, t.sessionID, action, decision);
  }, std::move(done));
  return true;
}

// done is called without a check, so it must not be empty. Without a client or a runner it is
// called before this method returns.
void chatSurface::rewind(std::string messageID, std::string text, int64_t occurrence, int64_t promptsAfter,
                         std::string restore, std::function<void(std::string)> done) {
  chatTarget t = target();
  if (!t.client || !tasks_) {
    done(i18n::T("errors.gatewayUnreachable"));
    return;
  }
  // Remembered now so that the reply can tell whether the user has moved to another draft in the
  // meantime.
  std::string key = cm_->DraftKey();
  tasks_->Start(
      [t, text, occurrence, promptsAfter, restore](const base::Context& ctx) {
        return t.client->Rewind(ctx, t.source, t.sessionID, text, occurrence, promptsAfter, restore);
      },
      [this, t, key, messageID, text, done](base::Result<bool> cleared) {
        if (!cleared.ok()) {
          done(cleared.error().Message());
          return;
        }
        // The local rows are cut back only after the gateway has confirmed; on an error the
        // transcript stays as it was.
        if (t.ts) t.ts->RewindTo(messageID);
        done("");
        chatTarget now = target();
        // The transcript is cut back in any case, but the composer is touched only if the same
        // session, source and draft are still shown. Otherwise the old message's text would land
        // in another conversation.
        if (now.sessionID != t.sessionID || now.source != t.source || cm_->DraftKey() != key) return;
        if (!*cleared) cm_->SetError(i18n::T("chatRewind.inputKept"));
        else if (cm_->Draft().empty()) cm_->Type(text);
      });
}

// Escape is sent whether or not a working line shows; only the mark depends on it. The mark is set
// before the request so the press is visible at once.
void chatSurface::interrupt(const chatTarget& t) {
  std::optional<uint64_t> seq;
  if (!ch_->WorkingLine.empty()) {
    interrupt_ = sentInterrupt{t.sessionID, b_.clock_.Now(), ++interruptSeq_};
    seq = interruptSeq_;
    ch_->Interrupting = true;
    // The mark's end asks for a frame.
    if (auto up = b_.opts_.Update) b_.timers_.push_back(b_.clock_.AfterFunc(kInterruptMark, [up] { up([] {}); }));
  }
  if (!tasks_) return;
  tasks_->Start([t](const base::Context& ctx) { return pressEscape(ctx, t); }, [this, seq](base::Error err) {
    if (!err || !seq) return;
    // Guards a later press: if press 1 fails after press 2 has set seq 2, the numbers differ and
    // the newer mark stays. A press that set no mark has no seq and returned above.
    if (interrupt_ && interrupt_->seq == *seq) {
      interrupt_.reset();
      ch_->Interrupting = false;
    }
  });
}

void chatSurface::overlay(ruvo::ui::Context& c) {
  bool session = !target().sessionID.empty();
  // In a sub-agent's thread the composer is not built at all; the footer takes its place.
  if (!agentID_.empty()) {
    if (pending_) chatcards::ApprovalBar(c, "approval", session);
    ch_->SubagentFooter(c);
    return;
  }
  if (prompt_) {
    if (prompt_->Kind == "question") chatcards::ApprovalBar(c, "question", false);
    else chatcards::ApprovalBar(c, "plan", planMenu_.has_value() && session);
  } else if (pending_) {
    chatcards::ApprovalBar(c, "approval", session);
  }
  cm_->View(c);
  // Focus moving into the composer ends a selection in the chat.
  bool focused = cm_->Focused();
  // Acts only on the frame where focus arrives. While the composer stays focused, later frames
  // leave a new selection alone.
  if (focused && !composerFocused_) ch_->ClearSelection();
  composerFocused_ = focused;
}

// An open asynchronous question stands in place of its row. A "codex"
// session is answered in the daemon's own form when its daemon takes it;
// otherwise, and for every other agent, the answers go as a prompt.
bool chatSurface::asyncCard(ruvo::ui::Context& c, const hook::transcript::TranscriptToolCallMessage& tc,
                            const std::vector<transcriptui::AskUserQuestionItem>& items) {
  if (items.empty()) return false;
  // Cards are kept by tool call ID so the same object is drawn every frame; a new one each time
  // would lose its state. A missing ID inserts a null entry, which is filled below. close clears
  // the map.
  std::unique_ptr<chatcards::AsyncQuestion>& card = asyncCards_[tc.ID];
  if (!card) {
    card = std::make_unique<chatcards::AsyncQuestion>();
    card->Runner = tasks_.get();
  }
  chatTarget t = target();
  chatcards::AsyncQuestion::SendFunc send;
  // Stays empty without a client or a session, and in a sub-agent's thread; the card is then drawn
  // with no way to send.
  if (t.client && !t.sessionID.empty() && agentID_.empty())
    send = [t, items](const base::Context& ctx, const std::vector<transcriptui::AsyncQuestionAnswer>& answers,
                      const std::string& reply) {
      if (t.source == "codex") {
        std::vector<AsyncQuestion> qs;
        for (const auto& q : items) {
          AsyncQuestion g{q.ID, q.Header, q.Question, {}};
          for (const auto& o : q.Options) g.Options.push_back(o.Label);
          qs.push_back(std::move(g));
        }
        std::vector<AsyncAnswer> as;
        for (const auto& a : answers) as.push_back({a.OptionIndex.value_or(0), a.Text});
        base::Result<bool> native = t.client->AnswerAsyncQuestions(ctx, t.source, t.sessionID, qs, as);
        // Three outcomes: an error ends here and is not followed by a prompt, true means the
        // daemon took the answers, and false falls through to sending the reply as text.
        if (!native.ok()) return native.error();
        if (*native) return base::Error();
      }
      return t.client->SendPrompt(ctx, t.sessionID, t.source, reply, std::nullopt, t.mux, PromptInput{});
    };
  card->View(c, items, send);
  return true;
}

// Draws one card by the same precedence as overlay: question, then plan, then approval. The
// callbacks stay empty when there is no client or session, and they capture copies, since the next
// sync rebuilds the members they come from.
void chatSurface::liveCards(ruvo::ui::Context& c) {
  chatTarget t = target();
  bool answerable = t.client && !t.sessionID.empty();
  auto region = ruvo::ui::Column(c).Grow(1).MinWidth(0);
  if (auto* sel = ch_->Selection()) sel->Hot(region);
  region.Children([&] {
    if (prompt_ && prompt_->Kind == "question") {
      chatcards::QuestionForm::AnswerFunc answer;
      if (answerable)
        answer = [t, p = *prompt_](const base::Context& ctx, const std::vector<QuestionAnswer>& answers) {
          return t.client->AnswerQuestions(ctx, t.source, t.sessionID, answers, p);
        };
      question_.View(c, *prompt_, questionsText_, answer);
    } else if (prompt_) {
      chatcards::PlanPrompt::PickFunc pick;
      // A plan can be shown before its menu is known; it can be answered only once planMenu_ is
      // there.
      if (answerable && planMenu_)
        pick = [t, p = *prompt_, m = *planMenu_](const base::Context& ctx, int64_t option) {
          PlanAnswer a{p.ToolUseID, m.Title, p.Plan, m.Options.value_or(std::vector<std::string>{}), option};
          return t.client->AnswerPlan(ctx, t.source, t.sessionID, a);
        };
      plan_.View(c, *prompt_, planMenu_, pick);
    } else if (pending_) {
      chatcards::ToolApproval::DecideFunc decide;
      if (answerable)
        decide = [t, action = pending_->ActionID](const base::Context& ctx, const std::string& decision) {
          return t.client->AnswerApproval(ctx, t.source, t.sessionID, action, decision);
        };
      std::optional<hook::transcript::TranscriptToolCall> tool;
      // mainRows_ may be null before the transcript has rows; the approval card is then drawn
      // without tool details.
      if (mainRows_) tool = chatcards::ApprovalDetailTool(*mainRows_);
      approval_.View(c, *pending_, tool, decide);
    }
  });
}

}  // namespace nadro::screens::session
