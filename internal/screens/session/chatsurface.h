// The chat surface of the session block: keeps the transcript session of
// what the block shows open and subscribed, hands the chat its rows each
// frame, derives the live state (pending question, plan menu, approval,
// working line, send-now, interrupt mark, turn done), keeps the composer's
// draft key and handlers in step with the target, and answers cards,
// rewinds and interrupts through the gateway.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/runner.h"
#include "internal/screens/chat/chat.h"
#include "internal/screens/chatcards/chatcards.h"
#include "internal/screens/composer/composer.h"
#include "internal/screens/session/send.h"
#include "internal/screens/session/surface.h"

namespace nadro::screens::session {

class Block;

class chatSurface {
 public:
  explicit chatSurface(Block& b);
  ~chatSurface();

  // UI thread, every frame the chat is built.
  void sync();
  void close();
  chatTarget target() const;

  chat::Chat& view() { return *ch_; }
  composer::Composer& input() { return *cm_; }

  // Live state of the last sync.
  const std::optional<gw::PendingPrompt>& prompt() const { return prompt_; }
  const std::optional<gw::AgentPendingApproval>& pending() const { return pending_; }
  const std::optional<gw::AgentPlanMenu>& planMenu() const { return planMenu_; }
  bool rewindOffered() const { return rewindOffered_; }
  const std::string& draftKey() const { return draftKey_; }
  const std::string& learnedNode() const { return learnedNode_; }
  const std::string& learnedSession() const { return learnedSession_; }

  // The card answers; each runs in the background and reports its error on
  // the UI thread. Absent (false) without a client and a session.
  bool answerQuestions(std::vector<QuestionAnswer> answers, std::function<void(base::Error)> done);
  bool answerPlan(int64_t option, std::function<void(base::Error)> done);
  bool answerApproval(std::string decision, std::function<void(base::Error)> done);

  // Rewinds the conversation to a user message: done gets "" or the error's
  // text on the UI thread.
  void rewind(std::string messageID, std::string text, int64_t occurrence, int64_t promptsAfter,
              std::string restore, std::function<void(std::string)> done);

  // The interrupt key: Escape in the session, and the "interrupting" mark
  // while the agent works.
  void interrupt(const chatTarget& t);

  // Opens a sub-agent's thread for the session shown; "" (or no session)
  // goes back to the main thread.
  void selectAgent(const std::string& agentID);
  // The open sub-agent of the session shown, or "".
  const std::string& openAgent() const { return agentID_; }
  // An older page of the open thread.
  void loadOlder();
  // The overlay under the rows: the approval bar, then the composer, or the
  // read-only footer while a sub-agent's thread is open.
  void overlay(ruvo::ui::Context& c);

 private:
  struct localReset {
    std::string session, command;
  };
  struct openThread {
    std::string session, agentID;
  };
  struct sentInterrupt {
    std::string session;
    base::Clock::time_point at;
    uint64_t seq = 0;
  };

  std::string computeDraftKey(const std::string& host, const std::string& source, const std::string& session);
  sendHooks hooks();
  void syncSub(const std::string& agentID, const std::string& tab, const std::string& host, const std::string& mux,
               const std::string& source, const std::string& session);
  std::function<void()> subscribe(Transcript& t);
  // The question, plan or approval card of a waiting agent.
  void liveCards(ruvo::ui::Context& c);
  bool asyncCard(ruvo::ui::Context& c, const hook::transcript::TranscriptToolCallMessage& tc,
                 const std::vector<transcriptui::AskUserQuestionItem>& items);
  void runAnswer(std::function<base::Error(const base::Context&)> work, std::function<void(base::Error)> done);
  // Runs fn on the UI thread unless the surface has gone by then.
  std::function<void(std::function<void()>)> onUI() const;

  Block& b_;
  std::unique_ptr<chat::Chat> ch_;
  std::unique_ptr<composer::Composer> cm_;
  std::shared_ptr<Transcript> ts_;
  std::string tsKey_;
  std::function<void()> unsub_;
  std::shared_ptr<Transcript> sub_;
  std::string subKey_;
  std::function<void()> subUnsub_;
  std::optional<openThread> agent_;
  std::string agentID_;
  bool composerFocused_ = false;
  chatcards::QuestionForm question_;
  chatcards::PlanPrompt plan_;
  chatcards::ToolApproval approval_;
  // The open asynchronous questions' cards, by tool call.
  std::map<std::string, std::unique_ptr<chatcards::AsyncQuestion>> asyncCards_;
  bool questionsText_ = false;
  std::shared_ptr<const std::vector<logic::TranscriptRow>> mainRows_;
  std::string learnedNode_, learnedSession_, draftKey_;
  std::optional<gw::PendingPrompt> prompt_;
  std::optional<gw::AgentPendingApproval> pending_;
  std::optional<gw::AgentPlanMenu> planMenu_;
  std::optional<localReset> reset_;
  std::optional<sentInterrupt> interrupt_;
  uint64_t interruptSeq_ = 0;
  bool rewindOffered_ = false;

  mutable std::mutex mu_;
  chatTarget tgt_;
  // The surface's scope of the block's runner (none without one): the chat,
  // the cards and the composer's requests run beneath it and what they post
  // back is dropped once the surface has gone. Last.
  std::unique_ptr<base::Runner> tasks_;
};

}  // namespace nadro::screens::session
