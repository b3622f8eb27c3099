#include "internal/screens/session/chatsurface.h"

#include "internal/i18n/i18n.h"
#include "internal/logic/tree.h"
#include "internal/screens/session/block.h"

namespace nadro::screens::session {

namespace {
using namespace std::chrono_literals;
constexpr auto kInterruptMark = 4s;
}  // namespace

chatSurface::chatSurface(Block& b) : b_(b) {
  std::weak_ptr<bool> alive = alive_;
  chat::Options co;
  co.LoadOlder = [this, alive] {
    if (!alive.expired() && ts_) ts_->LoadOlder();
  };
  co.Update = [this](std::function<void()> fn) { b_.update(std::move(fn)); };
  co.OnInterrupt = [this, alive] {
    if (alive.expired()) return;
    chatTarget t = target();
    if (t.client && !t.sessionID.empty()) interrupt(t);
  };
  co.VisualURL = [this](const std::string& path) {
    chatTarget t = target();
    return t.client && t.files ? t.client->FilesDownloadURL(path) : std::string();
  };
  co.NewVisual = b_.opts_.NewVisual;
  ch_ = chat::Chat::New(std::move(co));
  ch_->AutoLoad = true;
  ch_->TopInset = 24;
  composer::Options mo;
  mo.Settings = b_.opts_.Settings.get();
  mo.Update = [this](std::function<void()> fn) { b_.update(std::move(fn)); };
  mo.Clock = &b_.clock_;
  cm_ = std::make_unique<composer::Composer>(std::move(mo));
}

chatSurface::~chatSurface() {
  *alive_ = false;
  close();
}

void chatSurface::close() {
  ch_->CloseVisuals();
  if (unsub_) unsub_();
  unsub_ = nullptr;
}

chatTarget chatSurface::target() const {
  std::lock_guard l(mu_);
  return tgt_;
}

std::string chatSurface::computeDraftKey(const std::string& host, const std::string& source,
                                         const std::string& session) {
  const auto& t = b_.target_;
  const gw::WorkspaceTree* tree = b_.tree_.get();
  if (!session.empty() && tree) {
    std::optional<logic::WorkspaceNodeRef> n;
    if (!t.NodeID.empty()) n = logic::FindNodeByID(tree, t.NodeID);
    if (!n) n = logic::FindNodeBySession(tree, session);
    if (n) {
      learnedNode_ = n->NodeID();
      learnedSession_ = session;
    }
  }
  if (!learnedNode_.empty() && learnedSession_ == session && !session.empty())
    return "node:" + host + ":" + source + ":" + learnedNode_;
  if (!session.empty()) return session;
  if (!t.NodeID.empty()) return "node:" + host + ":" + source + ":" + t.NodeID;
  return t.PaneID.empty() ? "main" : t.PaneID;
}

sendHooks chatSurface::hooks() {
  std::weak_ptr<bool> alive = alive_;
  sendHooks h;
  h.update = [this, alive](std::function<void()> fn) {
    if (alive.expired()) return;
    b_.update([alive, fn = std::move(fn)] {
      if (!alive.expired()) fn();
    });
  };
  h.setReset = [this](const std::string& session, const std::string& command) {
    reset_ = localReset{session, command};
  };
  h.clearReset = [this](const std::string& session) {
    if (reset_ && reset_->session == session) reset_.reset();
  };
  h.openTerminal = [this] { b_.switchTo(kViewTerm); };
  h.interrupt = [this, alive](const chatTarget& t) {
    if (!alive.expired()) interrupt(t);
  };
  return h;
}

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

  // 1: the transcript session of (tab, host, mux, source, session).
  std::string key = tab + '\0' + host + '\0' + mux + '\0' + source + '\0' + session;
  if (key != tsKey_) {
    close();
    tsKey_ = key;
    ts_ = b_.opts_.Transcripts ? b_.opts_.Transcripts->For(tab, host, mux, source, session, "") : nullptr;
    if (ts_ && !session.empty() && !source.empty()) {
      std::weak_ptr<bool> alive = alive_;
      auto up = b_.opts_.Update;
      auto queue = [this, alive] {
        if (!alive.expired()) b_.update([] {});
      };
      // The listener runs on the transcript queue: it only asks for a frame.
      unsub_ = ts_->Subscribe(up ? std::function<void()>([up] { up([] {}); }) : std::function<void()>(queue));
    }
    if (reset_ && reset_->session != session) reset_.reset();
  }
  // 3: capabilities may have arrived since.
  if (ts_) ts_->SetHostCapabilities(caps, known);

  // 4: the draft key.
  std::string dk = computeDraftKey(host, source, session);
  if (dk != draftKey_) {
    draftKey_ = dk;
    cm_->SetDraftKey(dk);
  }

  // 6: live agent state.
  prompt_.reset();
  pending_.reset();
  planMenu_.reset();
  const gw::AgentWatchStatus* status = nullptr;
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

  // 7-10: rows.
  logic::TranscriptResult snap = ts_ ? ts_->Snapshot() : logic::TranscriptResult{};
  if (resetting) {
    snap.Messages = std::make_shared<const std::vector<logic::TranscriptRow>>();
    snap.HasMore = false;
  }
  ch_->Subagents.clear();
  ch_->OpenAgentID.clear();
  ch_->OnSelectAgent = nullptr;
  if (!resetting && !session.empty() && snap.Subagents) ch_->Subagents = *snap.Subagents;
  if (prompt_ && prompt_->Kind == "question") ch_->SetPendingQuestion(chat::tui::PendingQuestion{prompt_->ToolUseID});
  else ch_->SetPendingQuestion(std::nullopt);
  ch_->SetSnapshot(snap);
  if (session.empty()) ch_->Connecting = false;

  // 13-17: working line, send-now, interrupt mark, turn done, rewind.
  std::string st = status ? status->Status : std::string();
  std::string working;
  if (st == "working" && !resetting) {
    working = i18n::T("chat.working");
    if (status->Ephemeral && status->Ephemeral->Lines && !status->Ephemeral->Lines->empty())
      working = status->Ephemeral->Lines->back();
  }
  ch_->WorkingLine = working;
  cm_->SendNow = st == "working" && !resetting && source == "claude" &&
                 gw::HostHasCapability(lv.Gateway.get(), "prompt.send-now");
  if (interrupt_ &&
      !(st == "working" && interrupt_->session == session && b_.clock_.Now() - interrupt_->at < kInterruptMark))
    interrupt_.reset();
  ch_->Interrupting = interrupt_.has_value() && !working.empty();
  bool turnDone = st != "working" && !prompt_ && !pending_ && !planMenu_;
  ch_->TurnDone = turnDone;
  rewindOffered_ = source == "claude" && !session.empty() && !resetting && turnDone;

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
  t.files = gw::HostHasCapability(lv.Gateway.get(), "files.v1");
  bool otherSession = false;
  {
    std::lock_guard l(mu_);
    otherSession = tgt_.sessionID != t.sessionID;
    tgt_ = t;
  }
  // Another session's visuals go with it.
  if (otherSession) ch_->CloseVisuals();
  cm_->Commands = t.commands;
  cm_->ModelName = status ? status->ModelName : std::string();
  cm_->CatchingUp = !session.empty() && snap.Status == logic::kTranscriptConnecting && !snap.Messages->empty();
  cm_->SetHandlers(handlers(t, hooks()));
}

void chatSurface::runAnswer(std::function<base::Error(const base::Context&)> work,
                            std::function<void(base::Error)> done) {
  if (!b_.opts_.Tasks) {
    if (done) done(base::Error::New("session: no runner"));
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  b_.opts_.Tasks->Start(std::move(work), [this, alive, done](base::Error err) {
    if (alive.expired() || !done) return;
    b_.update([alive, done, err] {
      if (!alive.expired()) done(err);
    });
  });
}

bool chatSurface::answerQuestions(std::vector<QuestionAnswer> answers, std::function<void(base::Error)> done) {
  chatTarget t = target();
  if (!t.client || t.sessionID.empty() || !prompt_ || prompt_->Kind != "question") return false;
  gw::PendingPrompt p = *prompt_;
  runAnswer([t, p, answers](const base::Context& ctx) {
    return t.client->AnswerQuestions(ctx, t.source, t.sessionID, answers, p);
  }, std::move(done));
  return true;
}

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

void chatSurface::rewind(std::string messageID, std::string text, int64_t occurrence, int64_t promptsAfter,
                         std::string restore, std::function<void(std::string)> done) {
  chatTarget t = target();
  if (!t.client || !b_.opts_.Tasks) {
    done(i18n::T("errors.gatewayUnreachable"));
    return;
  }
  std::string key = cm_->DraftKey();
  std::weak_ptr<bool> alive = alive_;
  b_.opts_.Tasks->Start(
      [t, text, occurrence, promptsAfter, restore](const base::Context& ctx) {
        return t.client->Rewind(ctx, t.source, t.sessionID, text, occurrence, promptsAfter, restore);
      },
      [this, alive, t, key, messageID, text, done](base::Result<bool> cleared) {
        if (alive.expired()) return;
        b_.update([this, alive, t, key, messageID, text, done, cleared] {
          if (alive.expired()) return;
          if (!cleared.ok()) {
            done(cleared.error().Message());
            return;
          }
          if (t.ts) t.ts->RewindTo(messageID);
          done("");
          chatTarget now = target();
          if (now.sessionID != t.sessionID || now.source != t.source || cm_->DraftKey() != key) return;
          if (!*cleared) cm_->SetError(i18n::T("chatRewind.inputKept"));
          else if (cm_->Draft().empty()) cm_->Type(text);
        });
      });
}

void chatSurface::interrupt(const chatTarget& t) {
  std::optional<uint64_t> seq;
  if (!ch_->WorkingLine.empty()) {
    interrupt_ = sentInterrupt{t.sessionID, b_.clock_.Now(), ++interruptSeq_};
    seq = interruptSeq_;
    ch_->Interrupting = true;
    if (b_.opts_.Update) {
      std::weak_ptr<bool> alive = alive_;
      auto up = b_.opts_.Update;
      b_.timers_.push_back(b_.clock_.AfterFunc(kInterruptMark, [up, alive] {
        if (!alive.expired()) up([] {});
      }));
    }
  }
  if (!b_.opts_.Tasks) return;
  std::weak_ptr<bool> alive = alive_;
  b_.opts_.Tasks->Start([t](const base::Context& ctx) { return pressEscape(ctx, t); },
                        [this, alive, seq](base::Error err) {
                          if (alive.expired() || !err || !seq) return;
                          b_.update([this, alive, seq] {
                            if (alive.expired()) return;
                            if (interrupt_ && interrupt_->seq == *seq) {
                              interrupt_.reset();
                              ch_->Interrupting = false;
                            }
                          });
                        });
}

}  // namespace nadro::screens::session
