// What the session screen needs of a host's daemon and of the transcript
// runtime, as small interfaces: the app implements them over the gateway
// client (internal/wire), tests over recordings.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "hook/gatewayapi/events.h"
#include "hook/gatewayapi/gatewayapi.h"
#include "internal/logic/requests.h"
#include "internal/logic/transcript_session.h"

namespace nadro::screens::session {

// The records a prompt or an answer hands the daemon, the same the gateway
// client's requests take.
using hook::gatewayapi::PromptImage;
using logic::AsyncAnswer;
using logic::AsyncQuestion;
using logic::PaneTarget;
using logic::PlanAnswer;
using logic::PromptInput;
using logic::QuestionAnswer;

// The outcome of a version check: reachable or not, and the reachability
// detail of a host that could not be reached.
struct VersionProbe {
  bool Unreachable = false;
  std::string Detail;
};

// One host's daemon (the local one for host ""). Calls block and run on
// background threads; errors are the gateway's, with their display text.
class Gateway {
 public:
  virtual ~Gateway() = default;
  // The same daemon client addressed to another host.
  virtual std::shared_ptr<Gateway> For(const std::string& host) const = 0;
  virtual const std::string& Host() const = 0;
  // Addresses the chat fetches from: a transcript picture of a session (or
  // of its sub-agent) and a host file a reply names.
  virtual std::string BlobURL(const std::string& source, const std::string& sessionID, int64_t line, int64_t block,
                              const std::string& agent) const = 0;
  virtual std::string FileURL(const std::string& path) const = 0;

  virtual base::Error SendPrompt(const base::Context& ctx, const std::string& sessionID, const std::string& source,
                                 const std::string& text, const std::optional<PaneTarget>& pane,
                                 const std::string& mux, const std::optional<PromptInput>& input) = 0;
  virtual base::Error SendPromptToPane(const base::Context& ctx, const std::string& source, const PaneTarget& pane,
                                       const std::string& mux, const std::string& text,
                                       const std::optional<PromptInput>& input) = 0;
  // Pastes an image into a session (sessionID set) or a pane.
  virtual base::Error PasteImage(const base::Context& ctx, const PromptImage& img, const std::string& source,
                                 const std::string& sessionID, const PaneTarget& pane, const std::string& mux) = 0;
  virtual base::Error SendKeys(const base::Context& ctx, const std::string& source, const std::string& sessionID,
                               const std::vector<std::string>& keys) = 0;
  virtual base::Error AnswerQuestions(const base::Context& ctx, const std::string& source,
                                      const std::string& sessionID, const std::vector<QuestionAnswer>& answers,
                                      const hook::gatewayapi::PendingPrompt& prompt) = 0;
  virtual base::Error AnswerPlan(const base::Context& ctx, const std::string& source, const std::string& sessionID,
                                 const PlanAnswer& answer) = 0;
  // The address a file of the host is downloaded from.
  virtual std::string FilesDownloadURL(const std::string& path) const = 0;
  virtual base::Error AnswerApproval(const base::Context& ctx, const std::string& source,
                                     const std::string& sessionID, const std::string& actionID,
                                     const std::string& decision) = 0;
  // Answers a session's asynchronous questions in the daemon's own form;
  // false when the daemon does not take that form (the caller then sends
  // the answers as a prompt). Without an override no daemon takes it.
  virtual base::Result<bool> AnswerAsyncQuestions(const base::Context& /*ctx*/, const std::string& /*source*/,
                                                  const std::string& /*sessionID*/,
                                                  const std::vector<AsyncQuestion>& /*questions*/,
                                                  const std::vector<AsyncAnswer>& /*answers*/) {
    return false;
  }
  // Whether the agent's input was cleared.
  virtual base::Result<bool> Rewind(const base::Context& ctx, const std::string& source,
                                    const std::string& sessionID, const std::string& promptText,
                                    int64_t occurrence, int64_t promptsAfter, const std::string& restore) = 0;
  // Streams a local file of that size as a raw upload (daemons from 0.4.7
  // on); the host path.
  virtual base::Result<std::string> UploadFile(const base::Context& ctx, const std::string& name,
                                               const std::string& path, int64_t size) = 0;
  // The daemon's version, for an upload's body form.
  virtual base::Result<std::string> DaemonVersion(const base::Context& ctx) = 0;
  // Uploads bytes under a name; the host path.
  virtual base::Result<std::string> Upload(const base::Context& ctx, const std::string& name,
                                           const std::string& bytes, const std::string& daemonVersion) = 0;
  // At most limit composer suggestions of a kind ("commands", "files",
  // "skills") for the query.
  virtual base::Result<std::vector<hook::gatewayapi::ComposerSuggestion>> Suggestions(
      const base::Context& ctx, const std::string& source, const std::string& sessionID, const std::string& kind,
      const std::string& query, int64_t limit) = 0;
  virtual base::Result<std::optional<hook::gatewayapi::SessionOptions>> SessionOptions(
      const base::Context& ctx, const std::string& source, const std::string& sessionID) = 0;
  virtual VersionProbe CheckHostVersion(const base::Context& ctx) = 0;
  virtual base::Result<std::vector<hook::gatewayapi::WorkspacePane>> Panes(const base::Context& ctx,
                                                                          const std::string& groupID,
                                                                          const std::string& childID,
                                                                          const std::string& mux) = 0;
  virtual base::Error FocusNode(const base::Context& ctx, const std::string& workspaceID, const std::string& tabID,
                                const std::string& session, const std::string& window, const std::string& paneID,
                                bool allowParentFallback, const std::string& mux) = 0;
};

// One agent session's transcript; every call is safe from any thread.
class Transcript {
 public:
  virtual ~Transcript() = default;
  virtual logic::TranscriptResult Snapshot() = 0;
  // The listener runs on the transcript runtime's queue; the result
  // unsubscribes.
  virtual std::function<void()> Subscribe(std::function<void()> listener) = 0;
  // A local echo row until the daemon's own user row replaces it.
  virtual void AppendEcho(const std::string& text) = 0;
  virtual bool RewindTo(const std::string& messageID) = 0;
  virtual void Reset() = 0;
  virtual void Resume() = 0;
  virtual void LoadOlder() = 0;
  virtual void SetHostCapabilities(const std::vector<std::string>& capabilities, bool known) = 0;
};

// The transcript runtime: one handle per (tab, host, mux, source, session,
// subagent) while it is cached.
class Transcripts {
 public:
  virtual ~Transcripts() = default;
  virtual std::shared_ptr<Transcript> For(const std::string& tab, const std::string& host, const std::string& mux,
                                          const std::string& source, const std::string& session,
                                          const std::string& agent) = 0;
  virtual void ReleaseTab(const std::string& tab) = 0;
  virtual void DisposeAll() = 0;
};

}  // namespace nadro::screens::session
